// Drawing a face queue chooses the filler again only when the material
// changes: a queue whose material changes between faces of one fill type
// (shading, perspective, fill type, an unknown fill) must draw exactly what
// drawFace draws face by face.
#include <gtest/gtest.h>
#include <veldo/raster/raster.h>
#include <veldo/render/draw_queue_p.h>

#include <array>
#include <memory>
#include <vector>

#include "support/raster_canvas.h"

namespace veldo {
namespace {

using test::Canvas;
using test::fx;
using test::Image;
using test::Tri;

struct Look {
  uint8_t fillType, fillShade, perspective, paletteBase;
};

// Neighbours differ in one thing that picks another filler, or in nothing
// but their colours (the same filler must then read the face's own
// material), and the first material comes back after others.
constexpr std::array<Look, 14> looks = {{
    {1, 0, 0, 10},   // affine texture
    {1, 0, 0, 10},   // the same material again (another record)
    {1, 0, 4, 10},   // perspective: same fill type, another filler
    {1, 2, 4, 10},   // perspective Gouraud
    {1, 2, 0, 10},   // affine Gouraud
    {0, 0, 0, 60},   // solid flat
    {0, 0, 0, 90},   // solid flat, other ramp
    {0, 2, 0, 90},   // solid Gouraud
    {7, 0, 0, 90},   // no filler
    {0, 2, 0, 120},  // solid Gouraud after nothing
    {2, 0, 0, 30},   // environment
    {3, 0, 0, 30},   // texture plus environment
    {4, 2, 0, 30},   // translucent Gouraud
    {1, 0, 0, 10},   // back to the first: its very record, below
}};

TEST(RasterDrawQueued, MaterialChangesChooseTheFillerAgain) {
  Image img(4, 4);
  for (int i = 0; i < 256; ++i) img.pixels[i] = static_cast<uint8_t>((i * 7) % 13);
  constexpr int rowsPerFace = 5;
  constexpr int w = 40, h = rowsPerFace * 2 * static_cast<int>(looks.size());

  // Each look gets two faces, one band of rows each, so that every face's
  // pixels stay visible; queue order: a0 a1 b0 b1 ... with the two faces of
  // one look sharing its material, and look 1 a separate record equal to 0.
  std::vector<std::unique_ptr<Tri>> tris;
  std::vector<Material> materials(looks.size());
  std::vector<QueuedFace> queue;
  for (size_t i = 0; i < looks.size(); ++i) {
    Material& m = materials[i];
    m = Material{};
    m.fillType = looks[i].fillType;
    m.fillShade = looks[i].fillShade;
    m.perspective = looks[i].perspective;
    m.paletteBase = looks[i].paletteBase;
    m.colorsUsed = 16;
    m.shadeRange = 3;
    m.envScale = 1.0;
    m.texture = m.envMap = &img.texture;
    for (int e = 0; e < 256; ++e) m.lookup[e] = static_cast<uint8_t>(looks[i].paletteBase + e / 4);
  }
  int band = 0;
  for (size_t i = 0; i < looks.size(); ++i) {
    for (int k = 0; k < 2; ++k, ++band) {
      const double y = band * rowsPerFace;
      auto t = std::make_unique<Tri>();
      t->corners(1, y, 38, y + 1.5, 4, y + rowsPerFace).shades(0.1, 0.9, 0.5).depths(1, 4, 2);
      t->tex(0, 0, 0).tex(1, fx(2.5), fx(0.5)).tex(2, fx(0.3), fx(1.7));
      t->v[0].envU = fx(0.1), t->v[1].envU = fx(0.8), t->v[2].envV = fx(0.6);
      t->face.flatShade = 0.6;
      // The queue ends with the material it starts with, so that a call
      // begins with the material the one before it ended with.
      t->face.material = &materials[i + 1 == looks.size() ? 0 : i];
      queue.push_back({0.0, &t->face});
      tris.push_back(std::move(t));
    }
  }

  // With and without the depth buffer, twice each in turn: nothing chosen
  // for one call may linger into the next.
  for (bool depth : {false, true, false, true}) {
    SCOPED_TRACE(depth ? "depth buffer" : "no depth buffer");
    Canvas got(w, h, depth), want(w, h, depth);
    drawQueued(&got.camera, queue.data(), static_cast<int32_t>(queue.size()));
    for (const QueuedFace& q : queue) drawFace(&want.camera, q.face);
    ASSERT_EQ(got.frame, want.frame);
    ASSERT_EQ(got.depth, want.depth);
    for (int y = 0; y < h; ++y) {
      EXPECT_EQ(got.span(y).curMin, want.span(y).curMin) << y;
      EXPECT_EQ(got.span(y).curMax, want.span(y).curMax) << y;
    }
  }
}

}  // namespace
}  // namespace veldo
