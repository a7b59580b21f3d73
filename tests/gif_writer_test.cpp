// The GIF writer's timing on its own: frames at any rate, from 1000 a second
// to a few, come out with no delay under 2/100 s and the run's length.
#include "gif_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/gif_frames.h"

namespace veldo {
namespace {

namespace fs = std::filesystem;

TEST(GifWriterTiming, NoDelayUnderTwoHundredthsAndTheRunsLength) {
  char name[] = "/tmp/veldo-gif-writer-XXXXXX";
  const fs::path dir = ::mkdtemp(name);
  struct Case {
    const char* what;
    double step;  // seconds between frames (0: the irregular times below)
    int frames;
  };
  const std::vector<double> irregular = {0, 0.004, 0.011, 0.1, 0.1005, 0.13, 0.131, 0.5};
  for (const Case& c :
       {Case{"1000 Hz", 0.001, 40}, Case{"70 Hz", 1 / 70.0, 30}, Case{"60 Hz", 1 / 60.0, 30},
        Case{"50 Hz", 0.02, 10}, Case{"3 Hz", 1 / 3.0, 4}, Case{"irregular", 0, 8}}) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "t.gif";
    gif::GifWriter w;
    std::string error;
    ASSERT_TRUE(w.open(path.string(), 4, 2, error)) << error;
    std::vector<testgif::RunFrame> run;
    double t = 0;
    for (int i = 0; i < c.frames; ++i) {
      t = c.step > 0 ? i * c.step : irregular[i];
      testgif::RunFrame f;
      f.pixels.assign(8, static_cast<uint8_t>(i));  // every frame differs
      for (int k = 0; k < 768; ++k) f.palette[k] = static_cast<uint8_t>(k);
      f.centiseconds = t * 100;
      ASSERT_TRUE(w.addFrame(f.pixels.data(), f.palette.data(), t, error)) << error;
      run.push_back(std::move(f));
    }
    const double end = t + (c.step > 0 ? c.step : 0.001);
    ASSERT_TRUE(w.close(end, error)) << error;
    testgif::Frames g;
    ASSERT_EQ(testgif::readFrames(path.string(), g), "");
    EXPECT_EQ(testgif::playsLikeRun(g, run, end * 100, c.step > 0 ? c.step * 100 : 1.0), "");
    // Frames at least 2/100 s apart are all kept.
    if (c.step >= 0.02) {
      EXPECT_EQ(g.pictures.size(), run.size());
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veldo
