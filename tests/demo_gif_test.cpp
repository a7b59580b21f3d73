// The demo's GIF capture read back with giflib: every frame is the picture
// the run drew, in the colours it was shown in, for as long as it was shown.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gif_frames.h"
#include "support/temp_dir.h"

namespace veldo {
namespace {

namespace fs = std::filesystem;

using testio::TempDir;

int runDemo(const std::string& args) {
  const std::string command =
      "cd '" VELDO_ASSET_DIR "' && '" VELDO_DEMO_EXE "' " + args + " </dev/null >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Frames 1, 1 + every, ... of a dump (up to n), each shown every / 70 s
// after the one before.
std::vector<testgif::RunFrame> dumpedRun(const fs::path& dump, int every, int n) {
  std::vector<testgif::RunFrame> run;
  for (int frame = 1; frame <= n; frame += every) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", frame);
    testgif::RunFrame f;
    int w = 0, h = 0;
    EXPECT_TRUE(testgif::readIndexedPng((dump / name).string(), w, h, f.pixels, f.palette)) << name;
    f.centiseconds = (frame - 1) * 100.0 / 70.0;
    run.push_back(std::move(f));
  }
  return run;
}

// Material keys (2, l) rebuild the palette mid-run; t and e change the fill.
TEST(DemoGif, FramesPalettesAndDelaysAreTheRunsOwn) {
  TempDir dir;
  const int n = 45;
  const std::string keys = " --keys 5:t,12:2,20:l,30:e --frames " + std::to_string(n);
  for (int every : {1, 4}) {
    SCOPED_TRACE("--gif-every " + std::to_string(every));
    const fs::path gifPath = dir.path / "run.gif";
    const fs::path dump = dir.path / ("frames" + std::to_string(every));
    ASSERT_EQ(runDemo("--headless" + keys + " --gif " + gifPath.string() + " --gif-every " +
                      std::to_string(every) + " --dump-frames " + dump.string()),
              0);
    testgif::Frames gif;
    ASSERT_EQ(testgif::readFrames(gifPath.string(), gif), "");
    EXPECT_TRUE(gif.loopsForever);
    EXPECT_EQ(gif.width, 320);
    EXPECT_EQ(gif.height, 200);
    // 70 refreshes a second, faster than browsers show GIF frames: frames
    // are dropped so that none is shown for less than 2/100 s, and the
    // GIF lasts as long as the run.
    const std::vector<testgif::RunFrame> run = dumpedRun(dump, every, n);
    EXPECT_EQ(testgif::playsLikeRun(gif, run, n * 100.0 / 70.0, 100.0 / 70.0), "");
    if (every == 4) {
      EXPECT_EQ(gif.pictures.size(), run.size());  // 5.7 cs apart: none dropped
    }
    // The palette changed, so some frames carry their own colours, and the
    // spinning scene leaves most of the screen alone, so most frames are
    // only their changed rectangle.
    EXPECT_GT(gif.localMaps, 0);
    EXPECT_GT(gif.partialFrames, static_cast<int>(gif.pictures.size()) / 2);
  }
}

TEST(DemoGif, UnwritablePathIsABadOption) {
  EXPECT_EQ(runDemo("--headless --frames 2 --gif /nonexistent/dir/run.gif"), 2);
  EXPECT_EQ(runDemo("--headless --frames 2 --gif /tmp/x.gif --gif-every 0"), 2);
}

}  // namespace
}  // namespace veldo
