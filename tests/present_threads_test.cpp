// Presenting on a frame context's threads gives every row the calls the
// serial present gives it, in the same order, and leaves the same screen,
// frame, depth buffer and span table: random tables over several frames,
// with and without a table, at several sizes and thread counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>
#include <veldo/veldo.hpp>

namespace veldo {
namespace {

/// A camera with its buffers, a screen, and the calls each row received.
struct Target {
  int32_t width, height;
  std::vector<uint8_t> frame, screen;
  std::vector<float> depth;
  CameraPtr camera;
  struct Call {
    bool clear;
    int32_t offset, length;
    bool operator==(const Call&) const = default;
  };
  std::vector<std::vector<Call>> calls;  // per row

  Target(int32_t w, int32_t h, bool spans)
      : width(w),
        height(h),
        frame(static_cast<size_t>(w) * h),
        screen(static_cast<size_t>(w) * h, 0),
        depth(static_cast<size_t>(w) * h),
        camera(newCamera(w, h, 1.0, 60.0, spans ? 1 : 0, frame.data(), depth.data())),
        calls(static_cast<size_t>(h)) {}

  // Each call touches its own row's entry of `calls` and its own pixels.
  void copy(int32_t offset, int32_t length) {
    calls[static_cast<size_t>(offset / width)].push_back({false, offset, length});
    std::memcpy(screen.data() + offset, frame.data() + offset, static_cast<size_t>(length));
  }
  void clear(int32_t offset, int32_t length) {
    calls[static_cast<size_t>(offset / width)].push_back({true, offset, length});
    std::memset(frame.data() + offset, 0, static_cast<size_t>(length));
    std::memset(depth.data() + offset, 0, sizeof(float) * static_cast<size_t>(length));
  }
};

/// What one frame's drawing leaves: random pixels, depths and, with a
/// table, random drawn columns per row (some rows untouched).
void drawRandom(Target& t, std::mt19937& gen) {
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t i = 0; i < t.frame.size(); ++i) {
    t.frame[i] = static_cast<uint8_t>(byte(gen));
    t.depth[i] = static_cast<float>(byte(gen));
  }
  if (t.camera->spans == nullptr) return;
  std::uniform_int_distribution<int32_t> col(0, t.width);
  for (int32_t r = 0; r < t.height; ++r) {
    if (byte(gen) < 64) continue;  // nothing drawn on this row
    int32_t lo = col(gen), hi = col(gen);
    if (lo > hi) std::swap(lo, hi);
    t.camera->spans[r].curMin = static_cast<uint16_t>(lo);
    t.camera->spans[r].curMax = static_cast<uint16_t>(hi);
  }
}

void expectSame(const Target& a, const Target& b) {
  EXPECT_EQ(a.screen, b.screen);
  EXPECT_EQ(a.frame, b.frame);
  EXPECT_EQ(0, std::memcmp(a.depth.data(), b.depth.data(), a.depth.size() * sizeof(float)));
  EXPECT_EQ(a.calls, b.calls);
  if (a.camera->spans != nullptr) {
    ASSERT_NE(b.camera->spans, nullptr);
    EXPECT_EQ(0, std::memcmp(a.camera->spans, b.camera->spans,
                             sizeof(LineSpan) * static_cast<size_t>(a.height)));
  }
}

TEST(PresentThreads, SameCallsAndBytesAsSerial) {
  struct Case {
    int32_t w, h;
    bool spans;
    int32_t clipTop, clipLeft, clipBottom, clipRight;  // without a table; -1: whole screen
  };
  const Case cases[] = {
      {37, 23, true, -1, 0, 0, 0},      {320, 200, true, -1, 0, 0, 0},
      {7, 301, true, -1, 0, 0, 0},      {1, 1, true, -1, 0, 0, 0},
      {640, 3, true, -1, 0, 0, 0},      {160, 100, false, -1, 0, 0, 0},
      {160, 100, false, 9, 5, 91, 150}, {64, 40, false, 20, 0, 20, 64},  // empty clip
  };
  for (const Case& c : cases) {
    for (int32_t threads : {1, 2, 3, 7, 16}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " spans " << c.spans << " clip "
                                      << c.clipTop << " threads " << threads);
      Target serial(c.w, c.h, c.spans), banded(c.w, c.h, c.spans);
      for (Target* t : {&serial, &banded}) {
        if (c.clipTop >= 0) {
          t->camera->clipTop = c.clipTop;
          t->camera->clipLeft = c.clipLeft;
          t->camera->clipBottom = c.clipBottom;
          t->camera->clipRight = c.clipRight;
        }
      }
      FrameContext context;
      context.setThreads(threads);
      std::mt19937 genA(c.w * 131 + c.h), genB(c.w * 131 + c.h);
      // Several frames: the table's roll-over feeds the next frame's copies.
      for (int f = 0; f < 3; ++f) {
        drawRandom(serial, genA);
        drawRandom(banded, genB);
        presentSpans(
            *serial.camera, [&](int32_t o, int32_t l) { serial.copy(o, l); },
            [&](int32_t o, int32_t l) { serial.clear(o, l); });
        presentSpans(
            context, *banded.camera, [&](int32_t o, int32_t l) { banded.copy(o, l); },
            [&](int32_t o, int32_t l) { banded.clear(o, l); });
        expectSame(serial, banded);
      }
    }
  }
}

}  // namespace
}  // namespace veldo

namespace veldo {
namespace {

// On "auto" a small frame is not worth a thread: every call of the present,
// in one pass or after endFrame, comes from the calling thread.
TEST(PresentThreads, AutoKeepsSmallFramesOnTheCallingThread) {
  Target t(64, 48, true);
  FrameContext context;
  context.setThreads(0);
  std::mt19937 gen(7);
  const std::thread::id self = std::this_thread::get_id();
  bool elsewhere = false;
  auto copy = [&](int32_t at, int32_t n) {
    elsewhere |= std::this_thread::get_id() != self;
    t.copy(at, n);
  };
  auto clear = [&](int32_t at, int32_t n) {
    elsewhere |= std::this_thread::get_id() != self;
    t.clear(at, n);
  };
  for (int f = 0; f < 80; ++f) {
    beginFrame(context, t.camera.get());
    drawRandom(t, gen);
    if (f % 2 == 0) {
      endFrameAndPresent(context, copy, clear);
    } else {
      endFrame(context);
      presentSpans(context, *t.camera, copy, clear);
    }
  }
  EXPECT_FALSE(elsewhere);
}

// Paced apart on "auto", a frame drawn and then presented in two calls
// presents on no more threads than its drawing was found thrifty on: the
// first paced frame is drawn on one thread, and its present stays there,
// though presenting a frame this large would be worth several.
TEST(PresentThreads, AutoPresentsAPacedFrameOnTheThreadsItWasDrawnOn) {
  if (threadPoolThreads(sharedThreadPool()) < 2) GTEST_SKIP() << "no workers here";
  Target t(1920, 1080, false);  // no span table: the whole frame is presented
  std::vector<Vertex> corners(3);
  const double at[3][2] = {{-4, -3}, {4, -3}, {0, 3}};
  for (int i = 0; i < 3; ++i) {
    corners[static_cast<size_t>(i)] = Vertex{};
    corners[static_cast<size_t>(i)].x = at[i][0];
    corners[static_cast<size_t>(i)].y = at[i][1];
    corners[static_cast<size_t>(i)].z = 2;
  }
  // Both windings, so that one of them faces the camera.
  Face faces[2] = {};
  for (int k = 0; k < 2; ++k) {
    faces[k].vertices[0] = &corners[0];
    faces[k].vertices[1] = &corners[k == 0 ? 1 : 2];
    faces[k].vertices[2] = &corners[k == 0 ? 2 : 1];
    faces[k].nz = k == 0 ? -1 : 1;
  }
  Object object{};
  object.vertexCount = 3;
  object.faceCount = 2;
  object.vertices = corners.data();
  object.faces = faces;
  FrameContext context;
  context.setThreads(0);
  const std::thread::id self = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};  // the first frame's present runs on threads
  auto copy = [&](int32_t at, int32_t n) {
    if (std::this_thread::get_id() != self) elsewhere = true;
    t.copy(at, n);
  };
  auto clear = [&](int32_t at, int32_t n) { t.clear(at, n); };
  for (int f = 0; f < 2; ++f) {
    // The second frame comes long after the first, its thread asleep.
    if (f == 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    elsewhere = false;
    beginFrame(context, t.camera.get());
    addObject(context, &object);
    endFrame(context);
    ASSERT_GT(context.stats().drawn, 0u);
    presentSpans(context, *t.camera, copy, clear);
  }
  EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace veldo
