// veldo-view's command line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "key_script.h"
#include "model_view.h"

namespace veldo::view {

/// A key pressed before the frame of the given number (frames count from 1).
using cli::ScriptedKey;

struct Options {
  bool help = false;
  std::string model;
  Settings settings;
  bool fillGiven = false;                   ///< --fill named the fill
  bool verbose = false;                     ///< --verbose
  bool watch = false;                       ///< --watch: read the model again when it changes
  int width = 0, height = 0;                ///< --size: the frame's size; 0 follows the window
  int scale = 2;                            ///< --scale: window pixels per frame pixel
  std::vector<std::string> textureFolders;  ///< --textures, in order
  std::string environmentMap;               ///< --env; empty: the demo's sky map
  std::string defaultTexture;               ///< --texture
  bool guessUp = true;                      ///< no --up: guessed from the model's extent
  Up up = Up::z;                            ///< --up
  bool headless = false;
  int64_t frames = 0;             ///< --frames: stop after N frames; 0: until Esc
  double orbit = 0;               ///< --orbit: degrees of turn per frame
  std::vector<ScriptedKey> keys;  ///< --keys, in frame order
  std::string screenshot, dumpDir, gif;
  int gifEvery = 1;
  int threads = 0;          ///< --threads: threads that draw each frame, 0 as the frame needs
  bool frameGiven = false;  ///< --frame
  double frame = 0;         ///< --frame: the keyframer's frame to show first
};

/// False with a one-line message when the arguments are not usable.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);
void printUsage(std::FILE* out);

}  // namespace veldo::view
