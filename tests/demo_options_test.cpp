/*
 * Pins down what the demo's command line means and how a run without a window behaves. Arguments
 * go through parseOptions into an Options, and keySchedule turns its key scripts and frame limit
 * into one list with at most one key per frame. HeadlessPlatform plays such a list back, one frame
 * per waitRetrace. Window scale and row mapping are checked by tables and by counting rows. The
 * last tests write real PNGs into a temporary directory and read them back as palette indices,
 * colours and whole files.
 */
#include <gtest/gtest.h>
#include <spng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "headless_platform.h"
#include "options.h"
#include "support/temp_dir.h"
#include "window_platform.h"

namespace veldo::demo {
namespace {

// Puts a program name in front, where argv holds it, and passes the rest after it. The vector is
// the function's own copy, so the caller's table stays as written. No null pointer follows the
// last argument: the count alone marks the end.
bool parse(std::vector<const char*> args, Options& o, std::string& error) {
  args.insert(args.begin(), "veldo-demo");
  return parseOptions(static_cast<int>(args.size()), args.data(), o, error);
}

std::vector<std::pair<int64_t, int>> asPairs(const std::vector<ScriptedKey>& keys) {
  std::vector<std::pair<int64_t, int>> v;
  for (const ScriptedKey& k : keys) v.emplace_back(k.frame, k.key);
  return v;
}

TEST(DemoOptions, NoArgumentsIsTheWindowedProgram) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse({}, o, error));
  EXPECT_FALSE(o.headless);
  EXPECT_FALSE(o.help);
  EXPECT_EQ(o.frames, 0);
  EXPECT_TRUE(o.keys.empty());
  EXPECT_EQ(o.scale, 0);  // chosen by the window to fit the display
  EXPECT_TRUE(o.vsync);
  EXPECT_TRUE(keySchedule(o).empty());
}

TEST(DemoOptions, EveryOption) {
  Options o;
  std::string error;
  ASSERT_TRUE(parse({"--headless", "--frames", "40", "--keys=10:t,20:e,30:z", "--scale", "2",
                     "--no-vsync", "--screenshot", "a.png", "--dump-frames=out", "--threads", "0"},
                    o, error))
      << error;
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.frames, 40);
  EXPECT_EQ(o.scale, 2);
  EXPECT_FALSE(o.vsync);
  EXPECT_EQ(o.threads, 0);
  EXPECT_EQ(Options{}.threads, 0);
  EXPECT_EQ(o.screenshot, "a.png");
  EXPECT_EQ(o.dumpDir, "out");
  using P = std::vector<std::pair<int64_t, int>>;
  EXPECT_EQ(asPairs(keySchedule(o)), (P{{10, 't'}, {20, 'e'}, {30, 'z'}, {40, 27}}));
}

// Without --scale the window takes the largest factor whose window fits the
// usable area: 4:3 (320 x 240 per factor) by default; with square pixels up
// to 3, so it never opens larger than a small screen.
TEST(DemoOptions, DefaultWindowScaleFitsTheDisplay) {
  struct Case {
    int width, height;
    Aspect aspect;
    int scale;
  };
  constexpr Aspect sq = Aspect::square, fourThree = Aspect::fourThree;
  // The smaller of width / 320 and height / 200 (240 for 4:3) decides, rounded down and kept
  // within 1 to 16, or 1 to 3 for square pixels. So 1599 x 1200 at 4:3 gives min(4, 5) = 4, 1920 x
  // 1050 square gives min(6, 5) = 5 cut to 3, 100 x 50 gives 0 raised to 1, and 20000 x 20000
  // gives 62 cut to 16.
  const Case cases[] = {
      {1920, 1050, sq, 3},        {960, 600, sq, 3},          {1280, 800, sq, 3},
      {1280, 599, sq, 2},         {959, 1200, sq, 2},         {800, 600, sq, 2},
      {640, 400, sq, 2},          {639, 400, sq, 1},          {320, 200, sq, 1},
      {100, 50, sq, 1},           {1920, 1050, fourThree, 4}, {1600, 1200, fourThree, 5},
      {1599, 1200, fourThree, 4}, {800, 600, fourThree, 2},   {640, 479, fourThree, 1},
      {3840, 2100, fourThree, 8}, {100, 50, fourThree, 1},    {20000, 20000, fourThree, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fittingScale(c.width, c.height, c.aspect), c.scale) << c.width << " x " << c.height;
  }
}

// 4:3: every frame row takes a whole number of window rows, the counts differ
// by at most one and follow one another evenly, and every row is shown.
TEST(DemoOptions, FourThreeRowsAreWholeAndEven) {
  for (int scale = 1; scale <= 8; ++scale) {
    const int rows = windowHeight(scale, Aspect::fourThree);
    ASSERT_EQ(rows, 240 * scale);
    std::vector<int> count(displayHeight, 0);
    for (int r = 0; r < rows; ++r) {
      const int from = sourceRow(r, rows);
      ASSERT_GE(from, 0);
      ASSERT_LT(from, displayHeight);
      if (r > 0) {
        ASSERT_LE(from - sourceRow(r - 1, rows), 1) << "a frame row is skipped";
      }
      ++count[from];
    }
    // Whole-number share per frame row: 240 / 200 gives 1 at scale 1, so a row takes 1 or 2 window
    // rows; at scale 5 it is 1200 / 200 = 6 with nothing left over.
    const int low = rows / displayHeight;
    for (int y = 0; y < displayHeight; ++y) {
      EXPECT_TRUE(count[y] == low || count[y] == low + 1) << "scale " << scale << " row " << y;
      // Evenly: the rows up to y take (y + 1) * 1.2 * scale window rows, give or take one.
      int upTo = 0;
      for (int k = 0; k <= y; ++k) upTo += count[k];
      // Multiplied through by displayHeight to stay in whole numbers, so a difference of
      // displayHeight is one window row. If frame row 0 took two window rows at scale 1, against
      // an ideal 1.2, this would be |400 - 240| = 160, within 200.
      EXPECT_LE(std::abs(upTo * displayHeight - (y + 1) * rows), displayHeight);
    }
  }
  EXPECT_EQ(sourceRow(5, 1200), 0);  // 5x: six rows each, exactly
  EXPECT_EQ(sourceRow(6, 1200), 1);
}

struct ScriptCase {
  const char* script;
  std::vector<std::pair<int64_t, int>> keys;
};

TEST(DemoOptions, KeyScripts) {
  // An entry is split at its first colon, so 5:: is the colon key in frame 5. In the second row b
  // finds frame 5 taken and moves to 6, which pushes c on to 7, while d, written last, sorts to
  // the front.
  const ScriptCase cases[] = {
      {"1:t", {{1, 't'}}},
      // Keys for one frame go to the following frames, in the order written.
      {"5:a,5:b,6:c,2:d", {{2, 'd'}, {5, 'a'}, {6, 'b'}, {7, 'c'}}},
      {"1:esc,2:plus,3:minus,4:comma,5:space,6:equals,7:enter,8:tab",
       {{1, 27}, {2, '+'}, {3, '-'}, {4, ','}, {5, ' '}, {6, '='}, {7, 13}, {8, 9}}},
      {"3:+,4:-,5::,6:=", {{3, '+'}, {4, '-'}, {5, ':'}, {6, '='}}},
      {"2147483647:1", {{2147483647, '1'}}},
  };
  for (const ScriptCase& c : cases) {
    std::vector<ScriptedKey> keys;
    std::string error;
    ASSERT_TRUE(parseKeyScript(c.script, keys, error)) << c.script << ": " << error;
    EXPECT_EQ(asPairs(keys), c.keys) << c.script;
  }
}

TEST(DemoOptions, FramesEndTheScript) {
  Options o;
  std::string error;
  // From the second script l finds frame 1 taken by t and moves to 2. The limit puts Esc in frame
  // 3, so e, written for that frame, and z in frame 4 drop out.
  ASSERT_TRUE(parse({"--frames", "3", "--keys", "1:t,3:e,4:z", "--keys", "1:l"}, o, error));
  using P = std::vector<std::pair<int64_t, int>>;
  // Several --keys add up; Esc owns frame 3 and nothing after it is read.
  EXPECT_EQ(asPairs(keySchedule(o)), (P{{1, 't'}, {2, 'l'}, {3, 27}}));
}

struct BadCase {
  std::vector<const char*> args;
  const char* message;  // part of the one-line error
};

TEST(DemoOptions, RejectedCommandLines) {
  // -3 is taken as the value of --frames, not as another option, and then fails the range. A
  // trailing comma leaves an empty last entry, and a semicolon does not separate entries, so the
  // whole text is one bad entry. The last three rows are well formed but lack a partner: a
  // headless run needs an end, either a frame limit or an Esc.
  const BadCase cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"object1.3ds"}, "unknown option 'object1.3ds'"},
      {{"--frames"}, "--frames needs a value"},
      {{"--frames", "0"}, "--frames needs a whole number"},
      {{"--frames", "-3"}, "--frames needs a whole number"},
      {{"--frames", "3x"}, "--frames needs a whole number"},
      {{"--frames", "2147483648"}, "--frames needs a whole number"},
      {{"--scale", "0"}, "--scale needs a whole number"},
      {{"--scale", "17"}, "--scale needs a whole number"},
      {{"--threads", "-1"}, "--threads needs a whole number from 0"},
      {{"--threads", "1025"}, "--threads needs a whole number from 0"},
      {{"--threads", "two"}, "--threads needs a whole number from 0"},
      {{"--keys", ""}, "malformed key script entry ''"},
      {{"--keys", "5"}, "malformed key script entry '5'"},
      {{"--keys", ":t"}, "malformed key script entry ':t'"},
      {{"--keys", "0:t"}, "malformed key script entry '0:t'"},
      {{"--keys", "5:"}, "malformed key script entry '5:'"},
      {{"--keys", "5:tt"}, "malformed key script entry '5:tt'"},
      {{"--keys", "5:t,"}, "malformed key script entry ''"},
      {{"--keys", "5:t;6:e"}, "malformed key script entry '5:t;6:e'"},
      {{"--keys", "x:t"}, "malformed key script entry 'x:t'"},
      {{"--headless=yes"}, "--headless takes no value"},
      {{"--screenshot"}, "--screenshot needs a value"},
      {{"--screenshot="}, "--screenshot needs a file name"},
      {{"--headless"}, "--headless needs --frames N or an esc in --keys"},
      {{"--headless", "--keys", "5:t"}, "--headless needs --frames N or an esc in --keys"},
      {{"--gif-every", "2"}, "--gif-every needs --gif"},
  };
  for (const BadCase& c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(parse(c.args, o, error)) << c.args[0];
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

using testio::TempDir;

TEST(DemoOptions, OutputPathsAreProbedWithoutLeavingFiles) {
  TempDir dir;
  std::string error;
  Options o;
  o.screenshot = (dir.path / "shot.png").string();
  o.dumpDir = (dir.path / "frames").string();
  // The check has a side effect: the frame directory is created and stays, empty, while the
  // screenshot's path is tried without a file remaining there.
  ASSERT_TRUE(checkOutputPaths(o, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(o.screenshot));
  EXPECT_TRUE(std::filesystem::is_directory(o.dumpDir));
  EXPECT_TRUE(std::filesystem::is_empty(o.dumpDir));

  const std::string file = (dir.path / "plain").string();
  std::ofstream(file) << "x";
  const std::pair<std::string, std::string> bad[] = {
      {(dir.path / "missing" / "shot.png").string(), ""},
      {dir.path.string(), ""},  // a directory is no screenshot
      {"", file},               // nor a file a frame directory
      {"", file + "/sub"},
  };
  for (const auto& [shot, frames] : bad) {
    Options b;
    b.screenshot = shot;
    b.dumpDir = frames;
    std::string message;
    EXPECT_FALSE(checkOutputPaths(b, message)) << shot << frames;
    EXPECT_NE(message.find("cannot"), std::string::npos) << message;
  }
}

// Reads an indexed PNG back: pixels and palette.
bool readPng(const std::string& path, std::vector<uint8_t>& pixels, spng_plte& plte) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  spng_ctx* ctx = spng_ctx_new(0);
  // The context reads from bytes while decoding, so the vector has to outlive it. A failure skips
  // the remaining steps through rc, yet the context is freed on both paths.
  spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  size_t size = 0;
  int rc = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &size);
  if (rc == 0) {
    pixels.resize(size);
    rc = spng_decode_image(ctx, pixels.data(), size, SPNG_FMT_RAW, 0);
  }
  if (rc == 0) rc = spng_get_plte(ctx, &plte);
  spng_ctx_free(ctx);
  return rc == 0;
}

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HeadlessPlatform, ScriptedKeysArriveInTheirFrames) {
  Options o;
  o.headless = true;
  o.frames = 4;
  std::vector<ScriptedKey> keys;
  std::string error;
  ASSERT_TRUE(parseKeyScript("2:t,2:e", keys, error));
  o.keys = keys;
  HeadlessPlatform p(o);
  ASSERT_TRUE(p.enterGraphicsMode());
  std::string seen;
  for (int frame = 1; frame <= 4; ++frame) {
    // waitRetrace starts the next frame and makes its key available, so it comes before the key is
    // asked for. The e written for frame 2 arrives in 3, and the Esc in 4 comes from the frame
    // limit.
    p.waitRetrace();
    seen += std::to_string(frame);
    if (p.keyWaiting() != 0) seen += static_cast<char>(p.readKey());
    EXPECT_EQ(p.keyWaiting(), 0);
  }
  EXPECT_EQ(seen, "12t3e4\x1b");
  p.leaveGraphicsMode();
}

TEST(HeadlessPlatform, PicturesHoldScreenAndPaletteAndAreRepeatable) {
  TempDir dir;
  Options o;
  o.headless = true;
  o.frames = 2;
  o.screenshot = (dir.path / "end.png").string();
  o.dumpDir = dir.path.string();
  uint8_t palette[768] = {};
  palette[3] = 0xff;  // entry 1: only the low six bits count: red 63
  palette[4] = 32;
  palette[5] = 1;

  // Each run has a fresh platform but the same paths, so the second overwrites the first. What is
  // drawn after one waitRetrace is presented by the next, and the last frame by leaveGraphicsMode;
  // without that call frame 2 would have no picture.
  auto runOnce = [&]() {
    HeadlessPlatform p(o);
    ASSERT_TRUE(p.enterGraphicsMode());
    p.uploadPalette(palette);
    p.waitRetrace();
    p.screen()[0] = 1;  // presented in frame 1
    p.waitRetrace();
    p.screen()[displayPixels - 1] = 1;  // presented in frame 2
    p.leaveGraphicsMode();
    EXPECT_FALSE(p.outputFailed());
  };
  runOnce();
  const auto first = fileBytes(o.screenshot);
  runOnce();
  EXPECT_EQ(fileBytes(o.screenshot), first);

  std::vector<uint8_t> pixels;
  spng_plte plte{};
  // Also proves that the two equal byte lists above came from a real picture, since a missing file
  // would read as empty both times.
  ASSERT_TRUE(readPng(o.screenshot, pixels, plte));
  ASSERT_EQ(pixels.size(), static_cast<size_t>(displayPixels));
  EXPECT_EQ(pixels[0], 1);
  EXPECT_EQ(pixels[displayPixels - 1], 1);
  ASSERT_EQ(plte.n_entries, 256u);
  // Six bits become eight by shifting up two and filling the gap with the top two bits: 63 gives
  // 252 | 3, 32 gives 128 | 2, and 1 gives 4 | 0.
  EXPECT_EQ(plte.entries[1].red, 255);    // 63 widened
  EXPECT_EQ(plte.entries[1].green, 130);  // 32 -> 128 | 2
  EXPECT_EQ(plte.entries[1].blue, 4);
  EXPECT_EQ(plte.entries[0].red, 0);

  // Each frame's picture is the screen as it was presented.
  ASSERT_TRUE(readPng((dir.path / "frame-0001.png").string(), pixels, plte));
  EXPECT_EQ(pixels[0], 1);
  EXPECT_EQ(pixels[displayPixels - 1], 0);
  ASSERT_TRUE(readPng((dir.path / "frame-0002.png").string(), pixels, plte));
  EXPECT_EQ(pixels[displayPixels - 1], 1);
  EXPECT_FALSE(std::filesystem::exists(dir.path / "frame-0003.png"));
}

}  // namespace
}  // namespace veldo::demo
