#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "whole_number.h"

namespace veldo::view {
namespace {

using cli::parseWholeNumber;

// "FRAME:KEY,FRAME:KEY,...": KEY one character or esc.
bool parseKeys(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error) {
  size_t pos = 0;
  while (true) {
    const size_t end = script.find(',', pos);
    const std::string item = script.substr(pos, end == std::string::npos ? end : end - pos);
    const size_t colon = item.find(':');
    int64_t frame = 0;
    const std::string key = colon == std::string::npos ? "" : item.substr(colon + 1);
    if (colon == std::string::npos ||
        !parseWholeNumber(item.substr(0, colon), 1, 2147483647, frame) ||
        !(key.size() == 1 || key == "esc")) {
      error = "malformed key script entry '" + item + "' in --keys (expected FRAME:KEY, e.g. 3:f)";
      return false;
    }
    keys.push_back({frame, key == "esc" ? 27 : static_cast<unsigned char>(key[0])});
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return true;
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  Options o;
  bool gifEveryGiven = false;  // --gif-every means nothing without --gif
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
      hasValue = true;
    }
    auto takeValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= argc) {
        error = "option " + arg + " needs a value (see --help)";
        return false;
      }
      value = argv[++i];
      return true;
    };
    auto flag = [&](bool& target) {
      if (hasValue) {
        error = "option " + arg + " takes no value (see --help)";
        return false;
      }
      target = true;
      return true;
    };
    auto count = [&](int64_t low, int64_t high, int64_t& out) {
      if (!takeValue()) return false;
      if (!parseWholeNumber(value, low, high, out)) {
        error = arg + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + value + "'";
        return false;
      }
      return true;
    };
    auto path = [&](std::string& out) {
      if (!takeValue()) return false;
      if (value.empty()) {
        error = arg + " needs a path";
        return false;
      }
      out = value;
      return true;
    };
    int64_t n = 0;
    bool on = false;
    if (arg == "--help" || arg == "-h") {
      if (!flag(o.help)) return false;
    } else if (arg == "--headless") {
      if (!flag(o.headless)) return false;
    } else if (arg == "--verbose" || arg == "-v") {
      if (!flag(o.verbose)) return false;
    } else if (arg == "--watch") {
      if (!flag(o.watch)) return false;
    } else if (arg == "--fill") {
      if (!takeValue()) return false;
      if (!parseFill(value, o.settings.fill)) {
        error = "--fill takes solid, translucent, texture, env, perspective or texture-env, not '" +
                value + "'";
        return false;
      }
      o.fillGiven = true;
    } else if (arg == "--sub-span") {
      if (!count(2, 32, n)) return false;
      if ((n & (n - 1)) != 0) {
        error = "--sub-span takes 2, 4, 8, 16 or 32, not '" + value + "'";
        return false;
      }
      o.settings.subSpan = static_cast<int>(n);
    } else if (arg == "--shade") {
      if (!takeValue()) return false;
      if (value == "none") {
        o.settings.shade = 0;
      } else if (value == "flat") {
        o.settings.shade = 1;
      } else if (value == "gouraud") {
        o.settings.shade = 2;
      } else {
        error = "--shade takes none, flat or gouraud, not '" + value + "'";
        return false;
      }
    } else if (arg == "--sort") {
      if (!flag(on)) return false;
      o.settings.depthBuffer = false;
    } else if (arg == "--no-cull") {
      if (!flag(on)) return false;
      o.settings.cull = false;
    } else if (arg == "--size") {
      if (!takeValue()) return false;
      const size_t x = value.find('x');
      int64_t w = 0, h = 0;
      if (x == std::string::npos || !parseWholeNumber(value.substr(0, x), 1, 8192, w) ||
          !parseWholeNumber(value.substr(x + 1), 1, 8192, h)) {
        error = "--size needs WIDTHxHEIGHT, each 1 to 8192, not '" + value + "'";
        return false;
      }
      o.width = static_cast<int>(w);
      o.height = static_cast<int>(h);
    } else if (arg == "--scale") {
      if (!count(1, 16, n)) return false;
      o.scale = static_cast<int>(n);
    } else if (arg == "--textures") {
      std::string dir;
      if (!path(dir)) return false;
      o.textureFolders.push_back(dir);
    } else if (arg == "--up") {
      if (!takeValue()) return false;
      if (value != "x" && value != "y" && value != "z") {
        error = "--up takes z, y or x, not '" + value + "'";
        return false;
      }
      o.up = value == "z" ? Up::z : value == "y" ? Up::y : Up::x;
      o.guessUp = false;
    } else if (arg == "--texture") {
      if (!path(o.defaultTexture)) return false;
    } else if (arg == "--env") {
      if (!path(o.environmentMap)) return false;
    } else if (arg == "--frames") {
      if (!count(1, 2147483647, o.frames)) return false;
    } else if (arg == "--orbit") {
      if (!takeValue()) return false;
      char* end = nullptr;
      errno = 0;
      const double d = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != 0 || errno != 0 || !std::isfinite(d) || std::fabs(d) > 360) {
        error = "--orbit needs degrees per frame from -360 to 360, not '" + value + "'";
        return false;
      }
      o.orbit = d;
    } else if (arg == "--frame") {
      if (!takeValue()) return false;
      char* end = nullptr;
      errno = 0;
      const double d = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != 0 || errno != 0 || !std::isfinite(d) || std::fabs(d) > 1e9) {
        error = "--frame needs a keyframer frame number, not '" + value + "'";
        return false;
      }
      o.frame = d;
      o.frameGiven = true;
    } else if (arg == "--keys") {
      if (!takeValue() || !parseKeys(value, o.keys, error)) return false;
    } else if (arg == "--screenshot") {
      if (!path(o.screenshot)) return false;
    } else if (arg == "--dump-frames") {
      if (!path(o.dumpDir)) return false;
    } else if (arg == "--gif") {
      if (!path(o.gif)) return false;
    } else if (arg == "--threads") {
      if (!takeValue()) return false;
      if (value != "0" && !parseWholeNumber(value, 1, 1024, n)) {
        error = "--threads needs a whole number from 0 (auto) to 1024, not '" + value + "'";
        return false;
      }
      o.threads = value == "0" ? 0 : static_cast<int>(n);
    } else if (arg == "--gif-every") {
      if (!count(1, 1000, n)) return false;
      o.gifEvery = static_cast<int>(n);
      gifEveryGiven = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option '" + std::string(argv[i]) + "' (see --help)";
      return false;
    } else if (o.model.empty()) {
      o.model = arg;
    } else {
      error = "one model at a time: '" + arg + "' follows '" + o.model + "'";
      return false;
    }
  }
  if (!o.help && o.model.empty()) {
    error = "no model given (usage: veldo-view MODEL.3ds [OPTION]..., see --help)";
    return false;
  }
  if (gifEveryGiven && o.gif.empty()) {
    error = "--gif-every needs --gif FILE.gif (see --help)";
    return false;
  }
  if (o.headless && o.frames == 0) o.frames = 1;
  std::stable_sort(o.keys.begin(), o.keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.frame < b.frame; });
  options = std::move(o);
  return true;
}

void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: veldo-view MODEL [OPTION]...\n"
      "Shows every mesh of a model with the Veldo software renderer, in any of its\n"
      "fills, with the model's own materials and textures: 3DS through the library's\n"
      "reader; OBJ, glTF (.gltf, .glb), STL, PLY, Collada, FBX and the other kinds\n"
      "Assimp reads through Assimp.\n"
      "\n"
      "Mouse: drag to orbit, wheel to zoom, right button or shift-drag to pan.\n"
      "Keys:  f  next fill: solid, translucent, texture (affine), env (environment\n"
      "          map), perspective (perspective-correct texture), texture-env\n"
      "       p  perspective sub-span length: 2, 4, 8, 16, 32 pixels (and that fill)\n"
      "       s  shading: none, flat, gouraud\n"
      "       z  depth buffer or far-to-near sorting\n"
      "       b  back-face culling on or off (open meshes are always seen from\n"
      "          both sides)\n"
      "       r  reset the view\n"
      "       a  fit the model to the frame, keeping the direction\n"
      "       u  next up axis: z, y, x (shown in the title)\n"
      "       e  edges: the faces' outlines over the picture, on or off\n"
      "       c  screenshot (F12 too): MODEL-001.png, MODEL-002.png, ... in the\n"
      "          current folder, never over a file that is there\n"
      "       i  print the scene: meshes, materials, textures found and missing\n"
      "       k  play or pause a 3DS file's animation (its keyframer, 30 frames a second)\n"
      "       Esc, q or closing the window ends it\n"
      "A model file dropped on the window is opened in its place.\n"
      "The title bar shows the model, the fill, the shading, the up axis, the frame\n"
      "time and rate.\n"
      "\n"
      "Options:\n"
      "  --fill NAME         start with this fill (default: perspective when a\n"
      "                      texture was found, else solid)\n"
      "  --sub-span N        perspective sub-span length 2, 4, 8, 16 or 32 (default 8)\n"
      "  --shade MODE        none, flat or gouraud (default gouraud)\n"
      "  --sort              sort faces far to near instead of the depth buffer\n"
      "  --no-cull           draw back faces too (lit from both sides)\n"
      "  --size WxH          render frames of this size (default: the window's size\n"
      "                      divided by the scale; headless 640x480)\n"
      "  --scale N           window pixels per frame pixel, 1 to 16 (default 2)\n"
      "  --textures DIR      look for textures here too (repeatable). Textures are\n"
      "                      looked for, in any letter case, beside the model and in\n"
      "                      its subfolders textures/, maps/, images/ and tex/, the\n"
      "                      same beside each parent folder up to three levels up,\n"
      "                      then in each DIR; a missing NAME.EXT is replaced by a\n"
      "                      readable image NAME.png, .tga, .jpg, .bmp, .pcx, ...\n"
      "  -v, --verbose       list where each texture was looked for and found\n"
      "  --watch             read the model again when its file changes (window)\n"
      "  --texture IMAGE     the texture of materials that have none (or whose own\n"
      "                      texture is missing)\n"
      "  --env IMAGE         environment map (default: the demo's sky map)\n"
      "  --up z|y|x          the model's up axis (default: z, as 3DS files mostly\n"
      "                      have, unless the model is much flatter along y)\n"
      "  --headless          no window: draw --frames frames in memory\n"
      "  --frames N          stop after N frames (headless default 1)\n"
      "  --orbit DEG         turn the model by DEG degrees each frame\n"
      "  --frame F           show a 3DS file's animation at keyframer frame F first\n"
      "  --keys SCRIPT       press keys before given frames: FRAME:KEY,... e.g. 2:f,3:s\n"
      "                      (KEY one character or esc)"
      "\n"
      "  --screenshot F.png  the last frame as an indexed PNG\n"
      "  --dump-frames DIR   every frame as DIR/frame-0001.png, ...\n"
      "  --gif F.gif         the run as an animated GIF (exact palette frames)\n"
      "  --gif-every K       keep every K-th frame in the GIF (default 1)\n"
      "  --threads N         threads that draw each frame, 0 for as many as each frame\n"
      "                      is worth, up to one per core (default 0; the pictures are\n"
      "                      the same for every count)\n"
      "  -h, --help          show this text\n"
      "\n"
      "Images: PNG, JPEG, TGA, BMP, GIF and more through SDL2_image, PCX through the\n"
      "library's reader; each is reduced to the colours its material can have.\n"
      "Exit status: 0 after a run, 1 when the model cannot be read or no window can be\n"
      "opened, 2 for a bad option or an output that cannot be written.\n",
      out);
}

}  // namespace veldo::view
