// How the default demo uses its 320 x 200 screen over 400 frames: the two
// objects fill a fair share of it, stay whole on screen nearly always, and
// the arrowhead passes both in front of and behind the sphere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "demo_fake_platform.h"
#include "frame_loop.h"
#include "scene.h"

namespace veldo::demo {
namespace {

constexpr int kFrames = 400;

struct Extent {
  double left = 1e30, right = -1e30, top = 1e30, bottom = -1e30, depth = 0.0;
};

// The object's projected bounding box and mean camera-space depth in the
// frame just drawn.
Extent extentOf(const Object* o) {
  Extent e;
  for (uint32_t i = 0; i < o->vertexCount; ++i) {
    const Vertex& v = o->vertices[i];
    e.left = std::min(e.left, v.screenX / 65536.0);
    e.right = std::max(e.right, v.screenX / 65536.0);
    e.top = std::min(e.top, v.screenY / 65536.0);
    e.bottom = std::max(e.bottom, v.screenY / 65536.0);
    e.depth += v.viewZ;
  }
  e.depth /= o->vertexCount;
  return e;
}

// At each refresh: the screen holds the frame presented before it, and the
// objects the frame just drawn.
class CoveragePlatform : public testing::FakePlatform {
 public:
  int64_t litSum = 0;
  int pictures = 0;
  int touchingEdge = 0;
  int arrowheadInFront = 0, arrowheadBehind = 0;

  void waitRetrace() override {
    const bool edge = litOnBorder();  // the frame shown until this refresh
    FakePlatform::waitRetrace();
    if (retraces > 1) {
      ++pictures;
      litSum += screenLitAtRetrace.back();
      if (edge) ++touchingEdge;
    }
    if (retraces > kFrames) return;
    const Extent a = extentOf(demoSceneState.object1), s = extentOf(demoSceneState.object2);
    // Overlapping on screen by a few pixels both ways.
    const double w = std::min(a.right, s.right) - std::max(a.left, s.left);
    const double h = std::min(a.bottom, s.bottom) - std::max(a.top, s.top);
    if (w > 4 && h > 4) ++(a.depth < s.depth ? arrowheadInFront : arrowheadBehind);
  }

 private:
  bool litOnBorder() const {
    for (int x = 0; x < displayWidth; ++x) {
      if (screenMemory[x] != 0 || screenMemory[(displayHeight - 1) * displayWidth + x] != 0) {
        return true;
      }
    }
    for (int y = 0; y < displayHeight; ++y) {
      if (screenMemory[y * displayWidth] != 0 ||
          screenMemory[y * displayWidth + displayWidth - 1] != 0) {
        return true;
      }
    }
    return false;
  }
};

TEST(DemoSceneCoverage, ObjectsFillTheScreenAndStayOnIt) {
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(VELDO_ASSET_DIR);
  CoveragePlatform platform;
  platform.keys.push_back({kFrames + 1, keyEsc});  // the picture of frame 400 is presented in 401
  ::testing::internal::CaptureStdout();
  const int status = runFrameLoop(platform, demoScene());
  ::testing::internal::GetCapturedStdout();
  std::filesystem::current_path(saved);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(platform.pictures, kFrames);

  const double lit = static_cast<double>(platform.litSum) / (double{kFrames} * displayPixels);
  std::printf(
      "lit %.1f %% on average; %d of %d frames touch the border; arrowhead in front of "
      "the sphere in %d frames, behind it in %d\n",
      100.0 * lit, platform.touchingEdge, kFrames, platform.arrowheadInFront,
      platform.arrowheadBehind);
  EXPECT_GE(lit, 0.15);
  EXPECT_LE(lit, 0.25);
  EXPECT_LE(platform.touchingEdge, kFrames / 10) << "an object is cut by the screen's edge";
  EXPECT_GE(platform.arrowheadInFront, 20);
  EXPECT_GE(platform.arrowheadBehind, 20);
}

}  // namespace
}  // namespace veldo::demo
