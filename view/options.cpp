/*
 * Turns the command line into an Options struct, or into a one-line reason why it cannot be used.
 * Two functions register a handler per option on a cli::CommandLine; each handler checks its own
 * value, writes it into the Options it was given, and throws Refusal when the value does not fit.
 * parseOptions owns that Options, runs the parse, then applies the rules that span several
 * options, which must wait until every argument has been seen. The usage text at the end describes
 * the same options by hand.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "command_line.h"
#include "whole_number.h"

namespace veldo::view {
namespace {

using cli::nonEmptyOption;
using cli::Refusal;
using cli::wholeNumberOption;
using Value = const std::string&;

// A number with a fraction, as --orbit and --frame take it; NaN when it is
// not one.
double decimalNumber(const std::string& value) {
  char* end = nullptr;
  // strtod sets errno when a number is out of range but does not clear it on success, so an old
  // error would otherwise condemn a good value.
  errno = 0;
  const double d = std::strtod(value.c_str(), &end);
  // The whole string must be used up: "12.5x" leaves end at the x and gives NaN. The empty string
  // needs its own test, because there end already points at the terminating zero and the result
  // would pass as 0. The finite test drops "inf" and "nan", which strtod accepts as numbers.
  if (value.empty() || *end != 0 || errno != 0 || !std::isfinite(d)) return std::nan("");
  return d;
}

int subSpanOption(const std::string& value) {
  const int64_t n = wholeNumberOption("--sub-span", value, 2, 32);
  // A power of two has a single bit set, so clearing the lowest one leaves zero: 16 & 15 is 0,
  // while 12 & 11 is 8 and is refused. Zero and 1 would pass this test too; the lower bound of 2
  // above is what keeps them out.
  if ((n & (n - 1)) != 0) throw Refusal("--sub-span takes 2, 4, 8, 16 or 32, not '" + value + "'");
  return static_cast<int>(n);
}

// The numbers returned are the ones Settings::shade holds, so they must stay in step with
// shadeName. Names match exactly, in lower case.
int shadeOption(const std::string& value) {
  if (value == "none") return 0;
  if (value == "flat") return 1;
  if (value == "gouraud") return 2;
  throw Refusal("--shade takes none, flat or gouraud, not '" + value + "'");
}

void sizeOption(const std::string& value, Options& o) {
  const size_t x = value.find('x');
  int64_t w = 0, h = 0;
  // The npos test has to come first: npos + 1 wraps to 0, so without it the second substr would
  // take the whole string as the height. "640x480" splits into "640" and "480"; a capital X is not
  // found and is refused.
  if (x == std::string::npos || !cli::parseWholeNumber(value.substr(0, x), 1, 8192, w) ||
      !cli::parseWholeNumber(value.substr(x + 1), 1, 8192, h)) {
    throw Refusal("--size needs WIDTHxHEIGHT, each 1 to 8192, not '" + value + "'");
  }
  // Both sides are stored only once both have parsed, and the limit of 8192 makes the narrowing to
  // int lossless.
  o.width = static_cast<int>(w);
  o.height = static_cast<int>(h);
}

Up upOption(const std::string& value) {
  if (value == "z") return Up::z;
  if (value == "y") return Up::y;
  if (value == "x") return Up::x;
  throw Refusal("--up takes z, y or x, not '" + value + "'");
}

// What the picture shows: the fill, the shading, the size, the model's files.
void declareViewOptions(cli::CommandLine& line, Options& o) {
  // The handlers capture o by reference and run later, during the parse, so the Options passed in
  // must outlive it.
  line.option("--fill", [&](Value v) {
    if (!parseFill(v, o.settings.fill)) {
      throw Refusal(
          "--fill takes solid, translucent, texture, env, perspective or texture-env, "
          "not '" +
          v + "'");
    }
    // Solid is also the default in Settings, so the fill alone cannot show whether the user asked
    // for it.
    o.fillGiven = true;
  });
  // Sets the length only; the fill stays as it was, so this has no visible effect unless a
  // perspective fill is chosen as well.
  line.option("--sub-span", [&](Value v) { o.settings.subSpan = subSpanOption(v); });
  line.option("--shade", [&](Value v) { o.settings.shade = shadeOption(v); });
  line.flag("--sort", [&] { o.settings.depthBuffer = false; });
  line.flag("--no-cull", [&] { o.settings.cull = false; });
  line.option("--size", [&](Value v) { sizeOption(v, o); });
  line.option("--scale",
              [&](Value v) { o.scale = static_cast<int>(wholeNumberOption("--scale", v, 1, 16)); });
  line.option("--textures", [&](Value v) {
    // Appends, so the option can be repeated and the folders keep the order in which they were
    // written.
    o.textureFolders.push_back(nonEmptyOption("--textures", v, "a path"));
  });
  line.option("--up", [&](Value v) {
    o.up = upOption(v);
    // An explicit axis switches the guess off, even when it names z, the default.
    o.guessUp = false;
  });
  line.option("--texture",
              [&](Value v) { o.defaultTexture = nonEmptyOption("--texture", v, "a path"); });
  line.option("--env", [&](Value v) { o.environmentMap = nonEmptyOption("--env", v, "a path"); });
}

// How the run goes and what it writes.
void declareRunOptions(cli::CommandLine& line, Options& o, bool& gifEveryGiven) {
  line.flag("-h,--help", [&] { o.help = true; });
  line.flag("--headless", [&] { o.headless = true; });
  line.flag("-v,--verbose", [&] { o.verbose = true; });
  line.flag("--watch", [&] { o.watch = true; });
  // Starting at 1 keeps 0 free to mean that no count was given, which parseOptions relies on for
  // headless runs.
  line.option("--frames",
              [&](Value v) { o.frames = wholeNumberOption("--frames", v, 1, 2147483647); });
  line.option("--orbit", [&](Value v) {
    o.orbit = decimalNumber(v);
    // Written as a negated <= so that NaN, decimalNumber's sign of failure, is refused too: every
    // ordered comparison with NaN is false, and a plain > 360 would let it through.
    if (!(std::fabs(o.orbit) <= 360)) {
      throw Refusal("--orbit needs degrees per frame from -360 to 360, not '" + v + "'");
    }
  });
  line.option("--frame", [&](Value v) {
    o.frame = decimalNumber(v);
    // The same negated form catches NaN here. Negative and fractional frame numbers are accepted.
    if (!(std::fabs(o.frame) <= 1e9)) {
      throw Refusal("--frame needs a keyframer frame number, not '" + v + "'");
    }
    // Frame 0 is a valid request and also the default value, hence the separate flag.
    o.frameGiven = true;
  });
  line.option("--keys", [&](Value v) {
    std::string error;
    if (!cli::readKeyScript(v, o.keys, error)) throw Refusal(error);
  });
  line.option("--screenshot",
              [&](Value v) { o.screenshot = nonEmptyOption("--screenshot", v, "a path"); });
  line.option("--dump-frames",
              [&](Value v) { o.dumpDir = nonEmptyOption("--dump-frames", v, "a path"); });
  line.option("--gif", [&](Value v) { o.gif = nonEmptyOption("--gif", v, "a path"); });
  line.option("--threads", [&](Value v) {
    o.threads = static_cast<int>(cli::autoOrWholeNumberOption("--threads", v, 1024));
  });
  line.option("--gif-every", [&](Value v) {
    // The default is 1 as well, so the value cannot reveal that the option was used; the flag
    // below lets even --gif-every 1 without --gif be reported.
    o.gifEvery = static_cast<int>(wholeNumberOption("--gif-every", v, 1, 1000));
    gifEveryGiven = true;  // --gif-every means nothing without --gif
  });
  line.operands([&](Value v) {
    // A non-empty model marks that one was already named. An empty operand therefore does not
    // count, and ends in the "no model given" error if nothing follows.
    if (!o.model.empty())
      throw Refusal("one model at a time: '" + v + "' follows '" + o.model + "'");
    o.model = v;
  });
}

}  // namespace

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  // Everything is gathered in a local, so the caller's options stay untouched on each path that
  // returns false. It and gifEveryGiven are declared before line, whose handlers refer to both.
  Options o;
  bool gifEveryGiven = false;
  cli::CommandLine line;
  declareViewOptions(line, o);
  declareRunOptions(line, o, gifEveryGiven);
  if (!line.parse(argc, argv, error)) return false;
  // Asking for help is the one case that needs no model.
  if (!o.help && o.model.empty()) {
    error = "no model given (usage: veldo-view MODEL.3ds [OPTION]..., see --help)";
    return false;
  }
  if (gifEveryGiven && o.gif.empty()) {
    error = "--gif-every needs --gif FILE.gif (see --help)";
    return false;
  }
  // Without a window there is no key or close button to end the run, so a headless run gets one
  // frame unless --frames named a count. Doing this after the parse makes the order of the two
  // options irrelevant.
  if (o.headless && o.frames == 0) o.frames = 1;
  // Several keys may come before one frame, in the order written.
  std::stable_sort(o.keys.begin(), o.keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.frame < b.frame; });
  options = std::move(o);
  return true;
}

void printUsage(std::FILE* out) {
  // fputs prints the text as it stands, so a percent sign would need no escaping. Defaults and
  // ranges are repeated here by hand: a change to Options or to a handler's limits, such as 1 to
  // 16 for --scale, has to be made here too.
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
      "                      (KEY one character or one of esc, space, comma, plus,\n"
      "                      minus, equals, enter, tab)\n"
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
