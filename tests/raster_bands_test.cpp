// A queue drawn in bands of rows on several threads leaves exactly the
// bytes, depth values and line spans that drawing it on one thread leaves:
// random queues of every fill, at several sizes and clip rectangles, with
// and without depth buffer and span table.
#include <gtest/gtest.h>
#include <veldo/raster/draw_queue.h>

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
  std::vector<DrawPool*> pools;
  for (int n : threadCounts) {
    pools.push_back(newDrawPool(n));
    ASSERT_NE(pools.back(), nullptr);
    EXPECT_EQ(drawPoolThreads(pools.back()), n);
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
  for (DrawPool* p : pools) freeDrawPool(p);
}

TEST(RasterBands, NoPoolForOneThreadAndEmptyQueues) {
  EXPECT_EQ(newDrawPool(1), nullptr);
  EXPECT_EQ(newDrawPool(0), nullptr);
  EXPECT_EQ(drawPoolThreads(nullptr), 1);
  DrawPool* pool = newDrawPool(3);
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
  freeDrawPool(pool);
}

}  // namespace
}  // namespace veldo
