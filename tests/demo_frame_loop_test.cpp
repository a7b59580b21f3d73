#include <gtest/gtest.h>
#include <veldo/version.h>

#include <cstring>
#include <string>
#include <vector>

#include "demo_fake_platform.h"
#include "frame_loop.h"
#include "scene.h"

namespace veldo::demo {
namespace {

using testing::FakePlatform;

// What the recording scene saw when each frame began to be drawn.
struct DrawRecord {
  int litFrameBuffer;  // non-zero bytes of the frame buffer
  int litDepth;        // non-zero floats of the program's depth buffer
  bool depthAttached;
  int sortOrder;
  double fov;
  bool spansEmpty;  // every row of the span table empty
};

// A scene that draws one pixel per frame, each frame in a new column of
// row 10 (frame buffer, depth buffer and span), and records what it saw.
struct Recorder {
  bool loadSucceeds = true;
  std::string calls;  // l load, d describe, s start, r release
  std::vector<DrawRecord> draws;
  std::vector<int> keys;
  float* depthBuffer = nullptr;  // the program's, seen while attached
  // Writes, in frame 1, a pixel and a depth value that no span covers, so
  // only an explicit clear of the whole buffer removes them.
  bool markUnspanned = false;
};
Recorder* rec = nullptr;

int countLit(const uint8_t* p, size_t n) {
  int c = 0;
  for (size_t i = 0; i < n; ++i) c += p[i] != 0;
  return c;
}
int countLit(const float* p, size_t n) {
  int c = 0;
  for (size_t i = 0; i < n; ++i) c += p[i] != 0.0f;
  return c;
}

Scene recordingScene() {
  Scene s;
  s.loadScene = [] {
    rec->calls += 'l';
    return rec->loadSucceeds;
  };
  s.describeScene = [] {
    rec->calls += 'd';
    std::fputs("Scene line\n", stdout);
  };
  s.startScene = [](Camera* camera, Platform&) {
    rec->calls += 's';
    rec->depthBuffer = camera->zBuffer;
    EXPECT_EQ(countLit(camera->frameBuffer, displayPixels), 0);
    if (camera->zBuffer != nullptr) {
      EXPECT_EQ(countLit(camera->zBuffer, displayPixels), 0);
    }
  };
  s.drawScene = [](Camera* camera, FrameEnd&) {
    DrawRecord d{};
    d.litFrameBuffer = countLit(camera->frameBuffer, displayPixels);
    d.litDepth = rec->depthBuffer != nullptr ? countLit(rec->depthBuffer, displayPixels) : -1;
    d.depthAttached = camera->zBuffer != nullptr;
    d.sortOrder = camera->sortOrder;
    d.fov = camera->fov;
    d.spansEmpty = true;
    for (int r = 0; r < camera->screenHeight; ++r) {
      const LineSpan& sp = camera->spans[r];
      if (sp.curMin != camera->screenWidth || sp.curMax != 0 || sp.prevMin != camera->screenWidth ||
          sp.prevMax != 0) {
        d.spansEmpty = false;
      }
    }
    rec->draws.push_back(d);

    const int frame = static_cast<int>(rec->draws.size());
    const int col = 10 * frame;
    const int offset = 10 * camera->screenWidth + col;
    camera->frameBuffer[offset] = static_cast<uint8_t>(frame);
    if (camera->zBuffer != nullptr) camera->zBuffer[offset] = 0.5f;
    LineSpan& sp = camera->spans[10];
    sp.curMin = std::min<uint16_t>(sp.curMin, static_cast<uint16_t>(col));
    sp.curMax = std::max<uint16_t>(sp.curMax, static_cast<uint16_t>(col + 1));
    if (rec->markUnspanned && frame == 1) {
      camera->frameBuffer[displayPixels - 1] = 9;
      if (camera->zBuffer != nullptr) camera->zBuffer[0] = 1.0f;
    }
  };
  s.sceneKey = [](Camera*, int key, Platform&) { rec->keys.push_back(key); };
  s.releaseScene = [] { rec->calls += 'r'; };
  return s;
}

struct FrameLoopTest : ::testing::Test {
  Recorder recorder;
  FakePlatform platform;
  std::string out;
  void SetUp() override { rec = &recorder; }
  void TearDown() override { rec = nullptr; }
  int run(const Scene& scene) {
    ::testing::internal::CaptureStdout();
    int status = runFrameLoop(platform, scene);
    out = ::testing::internal::GetCapturedStdout();
    return status;
  }
  int run() { return run(recordingScene()); }
};

std::string banner() {
  return std::string(versionString) + "\n" + noticeString + "\n\n";
}

TEST_F(FrameLoopTest, EmptySceneShowsBlackScreenUntilEscAndReports) {
  platform.keys = {{1, 'x'}, {2, keyEsc}};
  ASSERT_EQ(run(emptyScene()), 0);
  EXPECT_EQ(out, banner() +
                     "Keys: \n"
                     "  t : toggles texturemapping of arrowhead & sphere (default on)\n"
                     "  e : toggles envmapping of arrowhead (default off)\n"
                     "  z : toggles zbuffering (default on)\n"
                     "  1 : cycles shading mode of arrowhead (default gouraud)\n"
                     "  2 : cycles shading mode of sphere (default none)\n"
                     "  c : toggles framebuffer erasing (default on)\n"
                     "  -,+: zoom in,out\n"
                     "  l : toggle translucent sphere (default on)\n"
                     "\n"
                     "Hit any key to begin"
                     "There were: 0.0 seconds and 2 frames\n"
                     "0.0 fps\n");
  // Start key in text mode, then ticks, two frames of retrace and key, ticks.
  EXPECT_EQ(platform.log, "SETWKWKTL");
  EXPECT_EQ(platform.litPixels(), 0);
}

TEST_F(FrameLoopTest, StartUpAndEndFollowTheirOrder) {
  platform.keys = {{1, keyEsc}};
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(recorder.calls, "ldsr");
  EXPECT_EQ(out.rfind(banner() + "Scene line\nKeys: \n", 0), 0u) << out;
  // The prompt is the last thing before the report.
  EXPECT_NE(out.find("Hit any key to beginThere were: "), std::string::npos) << out;
}

TEST_F(FrameLoopTest, FailedLoadExitsAtOnceSilently) {
  recorder.loadSucceeds = false;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(platform.log, "");
  EXPECT_EQ(recorder.calls, "l");
}

TEST_F(FrameLoopTest, NoDisplayEndsWithStatusOneAfterTheStartKey) {
  platform.enterSucceeds = false;
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(platform.log, "SE");  // the layer went back to text mode itself
  EXPECT_EQ(recorder.calls, "ldr");
  EXPECT_EQ(out.find("There were"), std::string::npos);
}

// The pieces a host that cannot block (a browser page) calls one by one: the
// start key is left to the host, and a frame reads a key only when one waits.
TEST_F(FrameLoopTest, PiecesRunOneFrameAtATimeWithoutBlocking) {
  platform.keys = {{3, keyEsc}};
  Scene scene = recordingScene();
  FrameLoop loop{platform, scene};
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(beginRun(loop));
  EXPECT_EQ(platform.log, "");  // no start key read
  ASSERT_TRUE(startFrames(loop));
  std::vector<bool> more;
  for (int i = 0; i < 3; ++i) more.push_back(stepFrame(loop));
  EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(platform.log, "ETWWWK");
  endRun(loop);
  out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(recorder.calls, "ldsr");
  EXPECT_NE(out.find("Hit any key to beginThere were: 0.0 seconds and 3 frames\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(loop.camera, nullptr);
}

struct ReportCase {
  int64_t frames;
  int32_t elapsed;
  const char* text;
};

TEST(FrameLoopReport, Arithmetic) {
  const ReportCase cases[] = {
      {5, 0, "There were: 0.0 seconds and 5 frames\n0.0 fps\n"},  // shorter than a tick
      {364, 182, "There were: 10.0 seconds and 364 frames\n36.4 fps\n"},
      {3, 1, "There were: 0.0 seconds and 3 frames\n54.6 fps\n"},
      {100, 91, "There were: 5.0 seconds and 100 frames\n20.0 fps\n"},
      {7, 19, "There were: 1.0 seconds and 7 frames\n6.7 fps\n"},  // 190/182 -> 1.0; 1274/19 = 67
      {1, 200, "There were: 10.9 seconds and 1 frames\n0.0 fps\n"},
      // Long runs: products beyond 32 bits still give the right figures.
      {3000000000, 2000000000, "There were: 109890109.8 seconds and 3000000000 frames\n27.3 fps\n"},
  };
  for (const ReportCase& c : cases) {
    char text[192];
    formatReport(text, sizeof text, c.frames, c.elapsed);
    EXPECT_STREQ(text, c.text) << c.frames << " frames in " << c.elapsed << " ticks";
  }
}

TEST_F(FrameLoopTest, ReportsTicksBetweenFirstAndLastFrame) {
  // The tick counter wraps during the run: 96 ticks before the wrap, 86 after.
  platform.ticks = {4294967200u, 86u};
  platform.keys = {{364, keyEsc}};
  ASSERT_EQ(run(), 0);
  EXPECT_NE(out.find("There were: 10.0 seconds and 364 frames\n36.4 fps\n"), std::string::npos)
      << out;
}

TEST_F(FrameLoopTest, EscFrameIsDrawnAndPresented) {
  platform.keys = {{3, keyEsc}};
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(recorder.draws.size(), 3u);
  EXPECT_EQ(platform.retraces, 3);
  // Frame 3's pixel reached the screen; frame 2's was erased there.
  EXPECT_EQ(platform.screenMemory[10 * displayWidth + 30], 3);
  EXPECT_EQ(platform.screenMemory[10 * displayWidth + 20], 0);
  EXPECT_EQ(platform.litPixels(), 1);
  EXPECT_EQ(platform.log.substr(platform.log.size() - 3), "KTL");
}

TEST_F(FrameLoopTest, OneKeyPerFrameAndZoomKeys) {
  // All typed before the first frame ends; one is taken per frame.
  platform.keys = {{1, '-'}, {1, '-'}, {1, '+'}, {1, 'x'}, {1, '='}, {1, keyEsc}};
  ASSERT_EQ(run(), 0);
  std::vector<double> fov;
  for (const DrawRecord& d : recorder.draws) fov.push_back(d.fov);
  EXPECT_EQ(fov, (std::vector<double>{40, 41, 42, 41, 41, 40}));
  // Only the key that the view does not know reaches the scene.
  EXPECT_EQ(recorder.keys, std::vector<int>{'x'});
}

TEST_F(FrameLoopTest, ZoomIsNotLimited) {
  for (int i = 0; i < 150; ++i) platform.keys.push_back({1, '-'});
  platform.keys.push_back({1, keyEsc});
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(recorder.draws.size(), 151u);
  EXPECT_EQ(recorder.draws.back().fov, 190.0);
}

TEST_F(FrameLoopTest, EraseKeyPressedTwice) {
  platform.keys = {{1, 'c'}, {3, 'c'}, {5, keyEsc}};
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(recorder.draws.size(), 5u);
  const auto& d = recorder.draws;
  // Frame 1 was still erased; frames 2 and 3 persist in both buffers.
  EXPECT_EQ(d[1].litFrameBuffer, 0);
  EXPECT_EQ(d[2].litFrameBuffer, 1);
  EXPECT_EQ(d[2].litDepth, 1);
  // The second press clears frame buffer, screen and spans, but not depth.
  EXPECT_EQ(d[3].litFrameBuffer, 0);
  EXPECT_TRUE(d[3].spansEmpty);
  EXPECT_EQ(d[3].litDepth, 2);
  EXPECT_EQ(platform.screenLitAtRetrace, (std::vector<int>{0, 1, 1, 0, 1}));
  // Erasing is back on: frame 4's pixel is gone again in frame 5.
  EXPECT_EQ(d[4].litFrameBuffer, 0);
  EXPECT_EQ(d[4].litDepth, 2);
  EXPECT_FALSE(d[4].spansEmpty);
}

TEST_F(FrameLoopTest, DepthKeyPressedTwice) {
  recorder.markUnspanned = true;
  platform.keys = {{1, 'z'}, {2, 'z'}, {3, keyEsc}};
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(recorder.draws.size(), 3u);
  const auto& d = recorder.draws;
  EXPECT_TRUE(d[0].depthAttached);
  EXPECT_EQ(d[0].sortOrder, 0);
  // Detached: sorted far to near.
  EXPECT_FALSE(d[1].depthAttached);
  EXPECT_EQ(d[1].sortOrder, 1);
  EXPECT_EQ(d[1].litDepth, 1);  // the unspanned depth value is still there
  // Attached again, cleared to 0.0; the frame buffer is not cleared by it.
  EXPECT_TRUE(d[2].depthAttached);
  EXPECT_EQ(d[2].sortOrder, 0);
  EXPECT_EQ(d[2].litDepth, 0);
  EXPECT_EQ(d[2].litFrameBuffer, 1);
}

}  // namespace
}  // namespace veldo::demo
