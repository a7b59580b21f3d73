// The demo's GIF capture read back with giflib: every frame is the picture
// the run drew, in the colours it was shown in, for as long as it was shown.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>

#include "support/gif_frames.h"

namespace veldo {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char name[] = "/tmp/veldo-gif-test-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
};

int runDemo(const std::string& args) {
  const std::string command =
      "cd '" VELDO_ASSET_DIR "' && '" VELDO_DEMO_EXE "' " + args + " </dev/null >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Frames 1 .. n of a dump, as (pixels, palette).
void expectFramesMatchDump(const testgif::Frames& gif, const fs::path& dump, int every, int n) {
  size_t g = 0;
  for (int frame = 1; frame <= n; frame += every, ++g) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.png", frame);
    int w = 0, h = 0;
    std::vector<uint8_t> pixels;
    std::array<uint8_t, 768> palette{};
    ASSERT_TRUE(testgif::readIndexedPng((dump / name).string(), w, h, pixels, palette)) << name;
    ASSERT_LT(g, gif.pictures.size());
    EXPECT_EQ(w, gif.width);
    EXPECT_EQ(h, gif.height);
    EXPECT_TRUE(gif.pictures[g] == pixels) << "picture of frame " << frame;
    EXPECT_TRUE(gif.palettes[g] == palette) << "palette of frame " << frame;
  }
  EXPECT_EQ(g, gif.pictures.size());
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
    expectFramesMatchDump(gif, dump, every, n);
    // The palette changed, so some frames carry their own colours, and the
    // spinning scene leaves most of the screen alone, so most frames are
    // only their changed rectangle.
    EXPECT_GT(gif.localMaps, 0);
    EXPECT_GT(gif.partialFrames, static_cast<int>(gif.pictures.size()) / 2);
    // 70 refreshes a second: the delays add up to the run's length, each
    // within one centisecond of the frames it stands for.
    const int total = std::accumulate(gif.delays.begin(), gif.delays.end(), 0);
    EXPECT_EQ(total, static_cast<int>(std::lround(n * 100.0 / 70.0)));
    for (size_t i = 0; i + 1 < gif.delays.size(); ++i) {
      EXPECT_LE(std::abs(gif.delays[i] - every * 100.0 / 70.0), 1.0) << i;
    }
  }
}

TEST(DemoGif, UnwritablePathIsABadOption) {
  EXPECT_EQ(runDemo("--headless --frames 2 --gif /nonexistent/dir/run.gif"), 2);
  EXPECT_EQ(runDemo("--headless --frames 2 --gif /tmp/x.gif --gif-every 0"), 2);
}

}  // namespace
}  // namespace veldo
