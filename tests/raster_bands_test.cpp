// A queue drawn in bands of rows on several threads leaves exactly the
// bytes, depth values and line spans that drawing it on one thread leaves:
// random queues of every fill, at several sizes and clip rectangles, with
// and without depth buffer and span table. Drawing and presenting in one
// pass gives every row the calls that drawing and then presenting gives it.
#include <gtest/gtest.h>
#include <veldo/render/draw_queue_p.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/raster_canvas.h"

namespace veldo {
namespace {

using test::Canvas;
using test::fx;
using test::Image;

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  int32_t range(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(gen);
  }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
};

/// Triangles over a w x h screen (some reaching far outside it), each with a
/// material of one of every fill type, shading and perspective setting.
struct Scene {
  Image texture{5, 5}, envMap{4, 6};
  std::vector<Material> materials;
  std::vector<Vertex> vertices;
  std::vector<Face> faces;
  std::vector<QueuedFace> queue;

  Scene(Rng& r, int w, int h, int count) {
    for (auto& p : texture.pixels) p = static_cast<uint8_t>(r.range(0, 255));
    for (auto& p : envMap.pixels) p = static_cast<uint8_t>(r.range(0, 255));
    for (uint8_t type = 0; type <= 4; ++type) {
      for (uint8_t shade = 0; shade <= 2; ++shade) {
        for (uint8_t perspective : {0, 9}) {
          Material m{};
          m.fillType = type;
          m.fillShade = shade;
          m.perspective = perspective;
          m.texture = &texture.texture;
          m.envMap = &envMap.texture;
          m.envScale = 1.25;
          m.colorsUsed = static_cast<uint8_t>(r.range(2, 200));
          m.paletteBase = static_cast<uint8_t>(r.range(0, 50));
          m.shadeRange = static_cast<uint8_t>(r.range(1, 40));
          for (auto& e : m.lookup) e = static_cast<uint8_t>(r.range(0, 255));
          materials.push_back(m);
        }
      }
    }
    vertices.resize(static_cast<size_t>(count) * 3);
    faces.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      Face& f = faces[static_cast<size_t>(i)];
      // Mostly small faces, some across the screen and beyond its edges.
      const double size = r.range(0, 9) == 0 ? 3.0 * (w + h) : r.real(1.0, 0.3 * (w + h));
      const double cx = r.real(-0.2 * w, 1.2 * w), cy = r.real(-0.2 * h, 1.2 * h);
      for (int k = 0; k < 3; ++k) {
        Vertex& v = vertices[static_cast<size_t>(i) * 3 + k];
        v.screenX = fx(cx + r.real(-size, size));
        v.screenY = fx(cy + r.real(-size, size));
        v.viewZ = std::exp(r.real(std::log(0.5), std::log(500.0)));
        v.shade = r.real(-0.1, 1.1);
        v.envU = fx(r.real(-2, 2));
        v.envV = fx(r.real(-2, 2));
        f.vertices[k] = &v;
        f.texU[k] = fx(r.real(-2, 2));
        f.texV[k] = fx(r.real(-2, 2));
      }
      f.flatShade = r.real(0, 1);
      // Runs of faces share a material, as meshes do.
      f.material = &materials[static_cast<size_t>((i / 5) * 7 % materials.size())];
      queue.push_back({0.0, &f});
    }
  }
};

void expectSameCanvas(Canvas& want, Canvas& got, const char* what) {
  ASSERT_TRUE(got.guardsIntact()) << what;
  ASSERT_EQ(std::memcmp(want.frame.data(), got.frame.data(), want.frame.size()), 0) << what;
  ASSERT_EQ(want.depth.size(), got.depth.size());
  if (!want.depth.empty()) {
    ASSERT_EQ(std::memcmp(want.depth.data(), got.depth.data(), want.depth.size() * sizeof(float)),
              0)
        << what;
  }
  for (size_t i = 0; i < want.spans.size(); ++i) {
    ASSERT_EQ(want.spans[i].curMin, got.spans[i].curMin) << what << " span " << i;
    ASSERT_EQ(want.spans[i].curMax, got.spans[i].curMax) << what << " span " << i;
  }
}

TEST(RasterBands, EveryThreadCountDrawsTheSameBytes) {
  struct Size {
    int w, h, faces;
  };
  const Size sizes[] = {{37, 23, 300}, {160, 100, 900}, {320, 200, 400}, {7, 301, 200}, {1, 1, 20}};
  const int threadCounts[] = {2, 3, 7, 16};
  std::vector<ThreadPool*> pools;
  for (int n : threadCounts) {
    pools.push_back(newThreadPool(n));
    ASSERT_NE(pools.back(), nullptr);
    EXPECT_EQ(threadPoolThreads(pools.back()), n);
  }
  Rng r(4242);
  for (const Size& size : sizes) {
    Scene scene(r, size.w, size.h, size.faces);
    for (bool depth : {false, true}) {
      for (bool spans : {false, true}) {
        for (int clip = 0; clip < 2; ++clip) {
          Canvas want(size.w, size.h, depth, spans, 3);
          if (clip == 1) {
            want.setClip(size.h / 5, size.w / 7, size.h - size.h / 4, size.w - size.w / 6);
          }
          drawQueued(&want.camera, scene.queue.data(), static_cast<int32_t>(scene.queue.size()));
          for (size_t p = 0; p < pools.size(); ++p) {
            Canvas got(size.w, size.h, depth, spans, 3);
            got.setClip(want.camera.clipTop, want.camera.clipLeft, want.camera.clipBottom,
                        want.camera.clipRight);
            drawQueuedInBands(pools[p], &got.camera, scene.queue.data(),
                              static_cast<int32_t>(scene.queue.size()));
            const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) +
                                     " threads " + std::to_string(threadCounts[p]) +
                                     (depth ? " depth" : "") + (spans ? " spans" : "") +
                                     (clip ? " clipped" : "");
            expectSameCanvas(want, got, what.c_str());
          }
        }
      }
    }
  }
  for (ThreadPool* p : pools) freeThreadPool(p);
}

TEST(RasterBands, NoPoolForOneThreadAndEmptyQueues) {
  EXPECT_EQ(newThreadPool(1), nullptr);
  EXPECT_EQ(newThreadPool(0), nullptr);
  EXPECT_EQ(threadPoolThreads(nullptr), 1);
  ThreadPool* pool = newThreadPool(3);
  ASSERT_NE(pool, nullptr);
  Canvas c(10, 10, true, true, 5);
  drawQueuedInBands(pool, &c.camera, nullptr, 0);
  // A clip rectangle with no rows draws nothing.
  Rng r(1);
  Scene scene(r, 10, 10, 50);
  c.setClip(6, 0, 6, 10);
  drawQueuedInBands(pool, &c.camera, scene.queue.data(), 50);
  std::string untouched;
  for (int y = 0; y < 10; ++y) untouched += "..........\n";
  EXPECT_EQ(c.mask(5), untouched);
  freeThreadPool(pool);
}

/// A screen the present copies to, and the calls each row received.
struct Presented {
  Canvas& canvas;
  std::vector<uint8_t> screen;
  struct Call {
    bool clear;
    int32_t offset, length;
    bool operator==(const Call&) const = default;
  };
  std::vector<std::vector<Call>> calls;  // per row: each row is presented by one thread

  explicit Presented(Canvas& c)
      : canvas(c),
        screen(static_cast<size_t>(c.width) * c.height, 0),
        calls(static_cast<size_t>(c.height)) {}

  static void copy(void* user, int32_t offset, int32_t length) {
    auto& p = *static_cast<Presented*>(user);
    p.calls.at(static_cast<size_t>(offset / p.canvas.width)).push_back({false, offset, length});
    std::memcpy(p.screen.data() + offset, p.canvas.camera.frameBuffer + offset,
                static_cast<size_t>(length));
  }
  static void clear(void* user, int32_t offset, int32_t length) {
    auto& p = *static_cast<Presented*>(user);
    p.calls.at(static_cast<size_t>(offset / p.canvas.width)).push_back({true, offset, length});
    std::memset(p.canvas.camera.frameBuffer + offset, 0, static_cast<size_t>(length));
    if (p.canvas.camera.zBuffer != nullptr) {
      std::memset(p.canvas.camera.zBuffer + offset, 0, sizeof(float) * static_cast<size_t>(length));
    }
  }
};

TEST(RasterBands, OnePassPresentsWhatDrawingThenPresentingDoes) {
  struct Size {
    int w, h, faces;
  };
  // 1000 x 90 with a depth buffer has bands of fewer rows than its share of
  // a thread (the cache decides); 7 x 301 has more rows than any band.
  const Size sizes[] = {{37, 23, 150}, {160, 100, 300}, {1000, 90, 150}, {7, 301, 100}, {1, 1, 20}};
  const int threadCounts[] = {1, 2, 3, 7, 16};  // 1: the calling thread, no pool
  std::vector<ThreadPool*> pools;
  for (int n : threadCounts) pools.push_back(n == 1 ? nullptr : newThreadPool(n));
  Rng r(977);
  for (const Size& size : sizes) {
    // Three frames, so that each frame's copies depend on the last one's spans.
    std::vector<std::unique_ptr<Scene>> frames;  // each holds pointers into itself
    for (int f = 0; f < 3; ++f)
      frames.push_back(std::make_unique<Scene>(r, size.w, size.h, size.faces));
    for (bool depth : {false, true}) {
      for (bool spans : {false, true}) {
        for (int clip = 0; clip < 3; ++clip) {
          for (size_t p = 0; p < pools.size(); ++p) {
            Canvas want(size.w, size.h, depth, spans, 0), got(size.w, size.h, depth, spans, 0);
            for (Canvas* c : {&want, &got}) {
              if (clip == 1)
                c->setClip(size.h / 5, size.w / 7, size.h - size.h / 4, size.w - size.w / 6);
              if (clip == 2) c->setClip(size.h / 2, 0, size.h / 2, size.w);  // no rows
            }
            Presented shownWant(want), shownGot(got);
            for (const auto& scene : frames) {
              const auto count = static_cast<int32_t>(scene->queue.size());
              drawQueued(&want.camera, scene->queue.data(), count);
              presentSpans(&want.camera, Presented::copy, Presented::clear, &shownWant);
              drawAndPresentInBands(pools[p], &got.camera, scene->queue.data(), count,
                                    Presented::copy, Presented::clear, &shownGot);
            }
            const std::string what = std::to_string(size.w) + "x" + std::to_string(size.h) +
                                     " threads " + std::to_string(threadCounts[p]) +
                                     (depth ? " depth" : "") + (spans ? " spans" : "") + " clip " +
                                     std::to_string(clip);
            expectSameCanvas(want, got, what.c_str());
            for (size_t i = 0; i < want.spans.size(); ++i) {
              ASSERT_EQ(want.spans[i].prevMin, got.spans[i].prevMin) << what << " span " << i;
              ASSERT_EQ(want.spans[i].prevMax, got.spans[i].prevMax) << what << " span " << i;
            }
            ASSERT_EQ(shownWant.screen, shownGot.screen) << what;
            ASSERT_EQ(shownWant.calls, shownGot.calls) << what;
          }
        }
      }
    }
  }
  for (ThreadPool* p : pools) freeThreadPool(p);
}

}  // namespace
}  // namespace veldo
