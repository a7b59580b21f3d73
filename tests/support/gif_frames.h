// Reads an animated GIF back as the pictures a viewer shows, for checking a
// capture against the frames the run drew.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veldo::testgif {

struct Frames {
  int width = 0;
  int height = 0;
  bool loopsForever = false;
  std::vector<std::vector<uint8_t>> pictures;      // whole-screen indices after each frame
  std::vector<std::array<uint8_t, 768>> palettes;  // the colours each frame is shown in
  std::vector<int> delays;                         // centiseconds
  int localMaps = 0;                               // frames with their own colour table
  int partialFrames = 0;                           // frames smaller than the screen
};

/// Reads `path` with giflib and composes every frame over the one before.
/// "" on success, else why the file cannot be read or is not an exact
/// recording (a disposal other than none, a transparent colour, a partial
/// frame whose colours differ from the frame before it).
std::string readFrames(const std::string& path, Frames& out);

/// A frame the run drew: its picture, its colours and when it was shown
/// (centiseconds from the first frame).
struct RunFrame {
  std::vector<uint8_t> pixels;
  std::array<uint8_t, 768> palette{};
  double centiseconds = 0;
};

/// "" when the GIF plays the run as browsers show it: no delay under
/// 2/100 s, each GIF frame one of the run's frames (in order, none twice)
/// starting within 2/100 s of when the run showed it, and the whole as long
/// as the run (which ended at `endCentiseconds`) to within one frame of it
/// (`frameCentiseconds`); else what is wrong.
std::string playsLikeRun(const Frames& gif, const std::vector<RunFrame>& run,
                         double endCentiseconds, double frameCentiseconds);

/// Reads an 8-bit indexed PNG: indices and 256 RGB triples (missing entries 0).
bool readIndexedPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels,
                    std::array<uint8_t, 768>& palette);

}  // namespace veldo::testgif
