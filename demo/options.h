// The demonstration's command line. Run without arguments the program opens
// a window and behaves like the original; every option only chooses or
// scripts the platform layer that runs the frame loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "key_script.h"

namespace veldo::demo {

/// A key that the platform hands to the frame loop in a given frame
/// (frames count from 1).
using cli::ScriptedKey;

/// --terminal: off, the best way the terminal can show the screen, or one forced.
enum class TerminalOption { off, best, symbols, sixels, kitty };

/// --aspect: how a screen pixel is shown. The 320 x 200 frame was made for a
/// 4:3 screen, where each pixel is 1.2 times taller than wide; square shows
/// each pixel as a square (a 16:10 picture).
enum class Aspect { fourThree, square };

/// The pixel shape a picture file records for `aspect` (PNG's pHYs, the GIF
/// screen's aspect byte): pixels per unit across and down, 6 : 5 for 4:3
/// (a pixel 6/5 as tall as wide); 0 : 0 for square, which records nothing.
struct PixelShape {
  uint32_t perUnitX, perUnitY;
};
constexpr PixelShape pixelShape(Aspect aspect) {
  return aspect == Aspect::fourThree ? PixelShape{6, 5} : PixelShape{0, 0};
}

struct Options {
  bool help = false;              ///< --help: print the usage and do nothing else
  bool headless = false;          ///< --headless: no window, keys from the script only
  int64_t frames = 0;             ///< --frames N: Esc is read in frame N; 0 means no limit
  std::vector<ScriptedKey> keys;  ///< --keys, in frame order, at most one key per frame
  std::string screenshot;         ///< --screenshot FILE: the screen at the end, as PNG
  std::string dumpDir;            ///< --dump-frames DIR: every frame as DIR/frame-NNNN.png
  std::string gif;                ///< --gif FILE: the run as an animated GIF
  int gifEvery = 1;               ///< --gif-every K: keep every K-th frame in the GIF
  int scale = 0;                  ///< --scale N: window pixels per screen pixel; 0: fit the display
  Aspect aspect = Aspect::fourThree;  ///< --aspect 4:3|square: the window's pixel shape
  std::string dataDir;                ///< --data DIR: the folder of the meshes and textures
  bool vsync = true;                  ///< --no-vsync clears it: no waiting for the display
  TerminalOption terminal = TerminalOption::off;  ///< --terminal[=MODE]: draw in the terminal
  int threads = 0;  ///< --threads N: threads drawing each frame; 0: as the frame needs
};

/// Parses the arguments (argv[0] is the program). On failure returns false
/// with a one-line message (no trailing newline) in `error`. Output paths
/// are not checked here; see checkOutputPaths.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);

/// Parses a key script "FRAME:KEY[,FRAME:KEY...]" into keys sorted by frame;
/// keys given for the same frame move to the following frames, in the order
/// written. False with a message when the script is malformed.
bool parseKeyScript(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error);

/// The keys the platform delivers: the script, and with --frames N an Esc
/// in frame N (which ends the run, so scripted keys from frame N on are
/// dropped).
std::vector<ScriptedKey> keySchedule(const Options& options);

/// Sorts keys by frame and moves a key whose frame is taken to the next free
/// one, keeping the order in which keys of the same frame were given.
void oneKeyPerFrame(std::vector<ScriptedKey>& keys);

/// Checks that the screenshot file and the frame directory (created when
/// missing) can be written, without leaving a file behind. False with a
/// message otherwise.
bool checkOutputPaths(const Options& options, std::string& error);

/// Writes the --help text.
void printUsage(std::FILE* out);

}  // namespace veldo::demo
