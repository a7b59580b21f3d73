/*
 * Turns the command line into an Options value and tests, before the run, that the requested
 * output can be written. declareOptions ties each option to a lambda that stores its value in a
 * local Options; a value that does not fit is refused with cli::Refusal. parseOptions then checks
 * the combinations, puts the scripted keys in frame order and hands the result over, so a failed
 * parse leaves the caller's options alone. checkOutputPaths is a separate step because it touches
 * the file system: main calls it after a successful parse and after --help has been dealt with.
 */
#include "options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "command_line.h"
#include "whole_number.h"

namespace veldo::demo {
namespace {

constexpr int64_t maxFrame = 2147483647;  // the frame counter's signed 32-bit range
// Upper limits for the option values. They fit an int, which the narrowing casts in declareOptions
// count on.
constexpr int maxScale = 16;
constexpr int maxThreads = 1024;
constexpr int maxGifEvery = 1000;

// Probes that `path` can be created or opened for writing; a file that did
// not exist before is removed again.
bool probeWritable(const std::string& path, std::string& error) {
  struct stat st;
  // Looked up before the open, because O_CREAT would make a missing file exist and the answer
  // decides whether the probe is deleted afterwards.
  bool existed = ::stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    error = "cannot write " + path + ": it is a directory";
    return false;
  }
  // Without O_TRUNC an existing file keeps its contents, so a run that is refused later has not
  // emptied an earlier picture.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  if (!existed) ::unlink(path.c_str());
  return true;
}

// Matches the spelling exactly; any other text, the empty string included, throws. No value leads
// to TerminalOption::off, so giving the option at all selects the terminal.
TerminalOption terminalMode(const std::string& value) {
  if (value == "best") return TerminalOption::best;  // --terminal alone
  if (value == "symbols") return TerminalOption::symbols;
  if (value == "sixels") return TerminalOption::sixels;
  if (value == "kitty") return TerminalOption::kitty;
  throw cli::Refusal("--terminal=MODE needs symbols, sixels or kitty, not '" + value + "'");
}

Aspect aspectOption(const std::string& value) {
  if (value == "4:3") return Aspect::fourThree;
  if (value == "square") return Aspect::square;
  throw cli::Refusal("--aspect needs 4:3 or square, not '" + value + "'");
}

// The options, each with what its value does to `o`.
void declareOptions(cli::CommandLine& line, Options& o, bool& gifEveryGiven) {
  using cli::nonEmptyOption;
  using cli::wholeNumberOption;
  using Value = const std::string&;
  // The lambdas hold references to `o` and `gifEveryGiven`, so both must stay alive until the
  // parse is over; parseOptions keeps them as locals beside the command line.
  line.flag("-h,--help", [&] { o.help = true; });
  line.flag("--headless", [&] { o.headless = true; });
  line.flag("--no-vsync", [&] { o.vsync = false; });
  // The mode is optional, so only "--terminal=MODE" gives one.
  line.optionalValue("--terminal", "best", [&](Value v) { o.terminal = terminalMode(v); });
  // The minimum of 1 keeps 0 free to mean "no limit", as checkCombinations and keySchedule read
  // it. With --frames 3, keySchedule drops scripted keys from frame 3 on and puts Esc there.
  line.option("--frames",
              [&](Value v) { o.frames = wholeNumberOption("--frames", v, 1, maxFrame); });
  line.option("--scale", [&](Value v) {
    o.scale = static_cast<int>(wholeNumberOption("--scale", v, 1, maxScale));
  });
  line.option("--aspect", [&](Value v) { o.aspect = aspectOption(v); });
  // Unlike --scale, this passes no lower bound, since 0 is a valid request: as many threads as
  // each frame is worth.
  line.option("--threads", [&](Value v) {
    o.threads = static_cast<int>(cli::autoOrWholeNumberOption("--threads", v, maxThreads));
  });
  line.option("--keys", [&](Value v) {
    // Several --keys options add up.
    std::string error;
    // Keys collect in the order given, so frames may run backwards across two --keys options until
    // parseOptions sorts them.
    if (!cli::readKeyScript(v, o.keys, error)) throw cli::Refusal(error);
  });
  // An empty name is refused here because an empty string in Options means that the output was not
  // asked for; the same holds for --gif and --dump-frames.
  line.option("--screenshot",
              [&](Value v) { o.screenshot = nonEmptyOption("--screenshot", v, "a file name"); });
  line.option("--data", [&](Value v) { o.dataDir = nonEmptyOption("--data", v, "a directory"); });
  line.option("--dump-frames",
              [&](Value v) { o.dumpDir = nonEmptyOption("--dump-frames", v, "a directory"); });
  line.option("--gif", [&](Value v) { o.gif = nonEmptyOption("--gif", v, "a file name"); });
  // A separate flag records that the option was given: an explicit 1 equals the default, so the
  // value alone could not show it.
  line.option("--gif-every", [&](Value v) {
    o.gifEvery = static_cast<int>(wholeNumberOption("--gif-every", v, 1, maxGifEvery));
    gifEveryGiven = true;  // --gif-every means nothing without --gif
  });
}

// The options that only make sense together.
bool checkCombinations(const Options& o, bool gifEveryGiven, std::string& error) {
  // The rules are tried in order and the first one broken supplies the message.
  if (gifEveryGiven && o.gif.empty()) {
    error = "--gif-every needs --gif FILE.gif";
  } else if (o.headless && o.terminal != TerminalOption::off) {
    error = "--headless and --terminal exclude each other";
  } else if (o.headless && o.frames == 0 &&
             std::none_of(o.keys.begin(), o.keys.end(),
                          [](const ScriptedKey& k) { return k.key == 27; })) {
    // Headless keys come from the script alone, and once it is used up no key is ever due. So
    // "--keys 10:t" is refused, while "--keys 30:esc" passes, as does "--frames 5", for which
    // keySchedule adds the Esc (code 27).
    error = "--headless needs --frames N or an esc in --keys, or the run would never end";
  } else {
    return true;
  }
  return false;
}

}  // namespace

// Replaces `keys` rather than adding to it, and only on success: the script is read into a local
// list first.
bool parseKeyScript(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error) {
  std::vector<ScriptedKey> parsed;
  if (!cli::readKeyScript(script, parsed, error)) return false;
  // Keys sharing a frame move to later ones in the order written: 5:a,5:b,6:c becomes frames 5, 6
  // and 7.
  oneKeyPerFrame(parsed);
  keys = std::move(parsed);
  return true;
}

// On false, `options` is unchanged and `error` holds the reason. On true the keys have strictly
// rising frames, which keySchedule needs because it stops at the first key past the frame limit.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  Options o;
  bool gifEveryGiven = false;
  cli::CommandLine line;
  declareOptions(line, o, gifEveryGiven);
  if (!line.parse(argc, argv, error) || !checkCombinations(o, gifEveryGiven, error)) return false;
  // Keys from several --keys options.
  oneKeyPerFrame(o.keys);
  options = std::move(o);
  return true;
}

// Stops at the first path that fails. Probed files that were missing are removed again, but a dump
// directory created here stays.
bool checkOutputPaths(const Options& options, std::string& error) {
  if (!options.screenshot.empty() && !probeWritable(options.screenshot, error)) return false;
  if (!options.gif.empty() && !probeWritable(options.gif, error)) return false;
  if (!options.dumpDir.empty()) {
    const std::string& dir = options.dumpDir;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
      // Creates one level only, so the parent directory must already exist.
      if (::mkdir(dir.c_str(), 0777) != 0) {
        error = "cannot create directory " + dir + ": " + std::strerror(errno);
        return false;
      }
    } else if (!S_ISDIR(st.st_mode)) {
      error = "cannot write frames to " + dir + ": not a directory";
      return false;
    }
    // The name matches what HostPlatform writes for frame 1. Later frames can still fail, for
    // instance on a full disk; that is reported during the run and gives exit status 2.
    if (!probeWritable(dir + "/frame-0001.png", error)) return false;
  }
  return true;
}

// Limits and defaults are written out by hand in this text, such as 1 to 16 for maxScale, so a
// changed constant needs a change here too.
void printUsage(std::FILE* out) {
  std::fputs(
      "Usage: veldo-demo [OPTION]...\n"
      "Spins a textured arrowhead and a translucent sphere until Esc, then reports\n"
      "the time, the frames drawn and the frame rate. Reads object1.3ds, object2.3ds,\n"
      "texture1.pcx and texture2.pcx from the current directory, or when none of them\n"
      "is there from the installed data folder (../share/veldo beside the program).\n"
      "\n"
      "Options (none are needed; they choose and script the display):\n"
      "  --headless          no window: the screen is kept in memory and the frame rate\n"
      "                      is the renderer's own; needs --frames or an esc in --keys\n"
      "  --terminal[=MODE]   draw in this terminal instead of a window, with keys from\n"
      "                      it; MODE forces symbols (coloured block characters),\n"
      "                      sixels or kitty (pictures), else the terminal decides\n"
      "  --frames N          read Esc in frame N, so exactly N frames are drawn\n"
      "  --keys SCRIPT       press keys in given frames: FRAME:KEY,FRAME:KEY,...\n"
      "                      e.g. 10:t,20:e,30:z. KEY is one character or one of esc,\n"
      "                      space, comma, plus, minus, equals, enter, tab. Keys given for\n"
      "                      the same frame are read in the following frames, one per\n"
      "                      frame. In the window they come in addition to real keys.\n"
      "  --screenshot FILE   write the screen as it stands at the end as an indexed PNG\n"
      "  --dump-frames DIR   write every frame as DIR/frame-0001.png, frame-0002.png, ...\n"
      "                      (DIR is created when missing)\n"
      "  --gif FILE.gif      record the run as an animated GIF, looping: every frame as\n"
      "                      drawn, with its palette and its time on the display\n"
      "  --gif-every K       keep every K-th frame only (default 1). Browsers show delays\n"
      "                      under 2/100 s as 1/10 s: K = 2 or more suits a web page\n"
      "  --aspect A          4:3 (default): the window is 4:3, as the screen the frame\n"
      "                      was made for, each frame row taking 1.2 window rows on\n"
      "                      average (whole rows, spread evenly); square: square\n"
      "                      pixels, a 16:10 window. Pictures written stay 320 x 200\n"
      "                      and record the pixel shape (PNG pHYs, GIF aspect byte)\n"
      "  --scale N           window pixels across per screen pixel, 1 to 16 (default:\n"
      "                      the largest whose window fits the display; with square\n"
      "                      pixels the largest of 1, 2 and 3)\n"
      "  --data DIR          read the meshes and textures from DIR\n"
      "  --no-vsync          the window neither waits for the display nor paces to 70 Hz\n"
      "                      (nor does the terminal)\n"
      "  --threads N         threads that draw each frame, 0 for as many as each frame\n"
      "                      is worth, up to one per core (default 0); the pictures are\n"
      "                      the same for every count\n"
      "  -h, --help          show this text\n"
      "\n"
      "Exit status: 0 after a run, 1 when a mesh cannot be read or no window can be\n"
      "opened, 2 for a bad option, an output file that cannot be written, or\n"
      "--terminal with standard output not a terminal or with a TERM that cannot\n"
      "place the cursor (unset, unknown, dumb).\n",
      out);
}

}  // namespace veldo::demo
