// The shared scan conversion, seen through the fillers: rows, edges, column
// rounding, clipping, line spans, per-pixel steps, the depth test and the
// face dispatch.
#include <gtest/gtest.h>

#include <functional>

#include "support/raster_canvas.h"

namespace veldo {
namespace {

using test::Canvas;
using test::fx;
using test::Image;
using test::Tri;

// A texture one row high whose texel c holds c: with lookup[0] = 0 a
// texture-mapped pixel shows the integer part of its interpolated u.
struct Ramp256 : Image {
  Ramp256() : Image(8, 0) {
    for (int c = 0; c < 256; ++c) at(c, 0) = static_cast<uint8_t>(c);
  }
};

// u = q texels at a corner of a 256-wide texture.
Fixed texelsU(double q) {
  return fx(q / 256.0);
}

TEST(RasterScan, WorkedExample) {
  Canvas canvas(32, 24);
  Ramp256 ramp;
  Tri t;
  t.corners(10, 0, 20, 10, 10, 20);
  t.tex(0, texelsU(0), 0).tex(1, texelsU(10), 0).tex(2, texelsU(0), 0);
  t.material.texture = &ramp.texture;
  canvas.at(0, 20) = 0;
  fillMappedFlat(&canvas.camera, &t.face, 0);

  // Row 5: columns 10..14 hold 0..4; row 10: columns 10..19 hold 0..9;
  // row 19: column 10 alone; row 20 is not drawn.
  EXPECT_EQ(canvas.span(5).curMin, 10);
  EXPECT_EQ(canvas.span(5).curMax, 15);
  for (int x = 10; x < 15; ++x) EXPECT_EQ(canvas.at(x, 5), x - 10) << x;
  EXPECT_EQ(canvas.span(10).curMin, 10);
  EXPECT_EQ(canvas.span(10).curMax, 20);
  for (int x = 10; x < 20; ++x) EXPECT_EQ(canvas.at(x, 10), x - 10) << x;
  EXPECT_EQ(canvas.span(19).curMin, 10);
  EXPECT_EQ(canvas.span(19).curMax, 11);
  EXPECT_EQ(canvas.span(20).curMin, 32);
  EXPECT_EQ(canvas.span(20).curMax, 0);
  EXPECT_EQ(canvas.span(0).curMax, 0);  // row 0 has the single point x = 10.0: empty
}

// The covered pixels of one solid triangle as a mask.
std::string solidMask(int w, int h, double x0, double y0, double x1, double y1, double x2,
                      double y2) {
  Canvas canvas(w, h);
  Tri t;
  t.corners(x0, y0, x1, y1, x2, y2);
  t.material.paletteBase = 1;
  t.material.colorsUsed = 1;
  fillSolidFlat(&canvas.camera, &t.face);
  return canvas.mask();
}

TEST(RasterScan, CoverageMasks) {
  // Rows run from the top vertex's row to the bottom vertex's row,
  // exclusive; each edge is rounded to the nearest pixel boundary.
  EXPECT_EQ(solidMask(8, 8, 1, 1, 7, 1, 1, 7),
            "........\n"
            ".######.\n"
            ".#####..\n"
            ".####...\n"
            ".###....\n"
            ".##.....\n"
            ".#......\n"
            "........\n");
  // Flat bottom: stops after the row above yM = yB.
  EXPECT_EQ(solidMask(8, 8, 4, 1, 1, 7, 7, 7),
            "........\n"
            "........\n"
            "....#...\n"
            "...##...\n"
            "...###..\n"
            "..####..\n"
            "..#####.\n"
            "........\n");
  // A right-pointing triangle: the short edge is re-aimed at the middle row.
  EXPECT_EQ(solidMask(8, 8, 1, 0, 7, 4, 1, 8),
            "........\n"
            ".##.....\n"
            ".###....\n"
            ".#####..\n"
            ".######.\n"
            ".#####..\n"
            ".###....\n"
            ".##.....\n");
  // Degenerate triangles draw nothing: one row, one point, a vertical line.
  std::string blank;
  for (int r = 0; r < 8; ++r) blank += "........\n";
  EXPECT_EQ(solidMask(8, 8, 1, 3, 7, 3.9, 4, 3.5), blank);
  EXPECT_EQ(solidMask(8, 8, 3, 3, 3, 3, 3, 3), blank);
  EXPECT_EQ(solidMask(8, 8, 3, 1, 3, 4, 3, 7), blank);
}

TEST(RasterScan, OneRowTriangleLeavesSpansAlone) {
  Canvas canvas(16, 8);
  Tri t;
  t.corners(1, 3.0, 14, 3.2, 7, 3.99);
  t.material.colorsUsed = 1;
  t.material.paletteBase = 9;
  fillSolidFlat(&canvas.camera, &t.face);
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(canvas.span(y).curMin, 16);
    EXPECT_EQ(canvas.span(y).curMax, 0);
  }
  EXPECT_EQ(canvas.mask().find('#'), std::string::npos);
}

TEST(RasterScan, RowsStopAboveTheBottomVertex) {
  struct Case {
    double x0, y0, x1, y1, x2, y2;
  };
  // yT = 10, yB = 20 with the middle vertex between; and a flat bottom.
  for (const Case& c : {Case{2, 10, 12, 15.5, 3, 20.7}, Case{6, 10.2, 1, 20, 12, 20.9}}) {
    Canvas canvas(16, 24);
    Tri t;
    t.corners(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2);
    t.material.colorsUsed = 1;
    t.material.paletteBase = 3;
    fillSolidFlat(&canvas.camera, &t.face);
    EXPECT_LT(canvas.span(19).curMin, canvas.span(19).curMax) << c.y1;
    for (int y : {9, 20, 21}) {
      EXPECT_EQ(canvas.span(y).curMax, 0) << y;
      EXPECT_EQ(canvas.span(y).curMin, 16) << y;
    }
  }
}

TEST(RasterScan, ColumnRounding) {
  struct Case {
    double left, right;
    int xl, xr;  // expected columns xl <= x < xr of the top row
  };
  for (const Case& c : {Case{10.5, 20.5, 11, 21}, Case{10.4, 10.49, 0, 0},
                        Case{10.49, 20.49, 10, 20}, Case{-3.5, 5.5, 0, 6}}) {
    Canvas canvas(32, 8);
    Tri t;
    // Flat top: row 0 runs from the left vertex's x to the right vertex's x.
    t.corners(c.left, 0, c.right, 0, (c.left + c.right) / 2, 6);
    t.material.colorsUsed = 1;
    t.material.paletteBase = 1;
    fillSolidFlat(&canvas.camera, &t.face);
    if (c.xr == 0) {
      EXPECT_EQ(canvas.span(0).curMax, 0) << c.left;
      EXPECT_EQ(canvas.span(0).curMin, 32) << c.left;
      continue;
    }
    EXPECT_EQ(canvas.span(0).curMin, c.xl) << c.left;
    EXPECT_EQ(canvas.span(0).curMax, c.xr) << c.left;
    for (int x = 0; x < 32; ++x) EXPECT_EQ(canvas.at(x, 0), x >= c.xl && x < c.xr) << x;
  }
}

TEST(RasterScan, CornerOrderCarriesTextureCoordinates) {
  // The same textured triangle, its corners listed in every order (each with
  // its own coordinates), gives the same picture.
  const double xs[3] = {3.3, 27.6, 12.2}, ys[3] = {1.7, 9.2, 22.8};
  const Fixed us[3] = {texelsU(5), texelsU(90), texelsU(40)};
  const Fixed vs[3] = {0, 0, 0};
  const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  Ramp256 ramp;
  std::vector<uint8_t> first;
  for (const auto& p : perms) {
    Canvas canvas(32, 24);
    Tri t;
    for (int k = 0; k < 3; ++k) t.at(k, xs[p[k]], ys[p[k]]).tex(k, us[p[k]], vs[p[k]]);
    t.material.texture = &ramp.texture;
    fillMappedFlat(&canvas.camera, &t.face, 0);
    if (first.empty()) {
      first = canvas.frame;
    } else {
      EXPECT_EQ(canvas.frame, first) << p[0] << p[1] << p[2];
    }
  }
}

TEST(RasterScan, HugeTrianglesAroundTheScreenCoverIt) {
  // Corners tens of thousands of pixels away: their differences exceed the
  // 32-bit 16.16 range, yet the edges must still pass on either side of the
  // screen.
  struct Case {
    double x0, y0, x1, y1, x2, y2;
  };
  for (const Case& c :
       {Case{-32000, -32000, 32000, 0, -32000, 32000}, Case{32700, -32700, -32700, 8, 32700, 32700},
        Case{-20000, -5, 20000, -5, 8, 30000}}) {
    for (auto fill : {fillSolidFlat, fillSolidGouraudZ}) {
      Canvas canvas(16, 16, fill == fillSolidGouraudZ);
      Tri t;
      t.corners(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2).shades(0.5, 0.5, 0.5);
      t.material.colorsUsed = 3;
      t.material.paletteBase = 1;
      fill(&canvas.camera, &t.face);
      EXPECT_TRUE(canvas.guardsIntact());
      EXPECT_EQ(canvas.mask().find('.'), std::string::npos) << c.x0 << "\n" << canvas.mask();
      for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(canvas.span(y).curMin, 0);
        EXPECT_EQ(canvas.span(y).curMax, 16);
      }
    }
  }
}

TEST(RasterScan, ClipBottomAndTop) {
  Tri t;
  t.material.colorsUsed = 1;
  t.material.paletteBase = 1;
  {
    // Starting at clipBottom: nothing.
    Canvas canvas(16, 16);
    canvas.setClip(0, 0, 8, 16);
    t.corners(2, 8, 12, 9, 5, 15);
    fillSolidFlat(&canvas.camera, &t.face);
    EXPECT_EQ(canvas.mask().find('#'), std::string::npos);
  }
  {
    // Wholly above clipTop: nothing.
    Canvas canvas(16, 16);
    canvas.setClip(8, 0, 16, 16);
    t.corners(2, 0, 12, 3, 5, 8);
    fillSolidFlat(&canvas.camera, &t.face);
    EXPECT_EQ(canvas.mask().find('#'), std::string::npos);
  }
}

// Draws the same triangle unclipped and clipped; inside the clip rectangle
// the two must agree exactly, outside the clipped one must be untouched.
void expectClipInvariant(void (*fill)(Camera*, const Face*), Tri& t, bool depth) {
  Canvas full(40, 32, depth), clipped(40, 32, depth);
  clipped.setClip(7, 9, 25, 30);
  fill(&full.camera, &t.face);
  fill(&clipped.camera, &t.face);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inside = y >= 7 && y < 25 && x >= 9 && x < 30;
      EXPECT_EQ(clipped.at(x, y), inside ? full.at(x, y) : 0) << x << "," << y;
      if (depth) {
        // 1/z is a float: the jump over the clipped columns rounds differently
        // from stepping pixel by pixel.
        EXPECT_NEAR(clipped.z(x, y), inside ? full.z(x, y) : 0.0f, 1e-6) << x << "," << y;
      }
    }
    if (y >= 7 && y < 25 && full.span(y).curMax > full.span(y).curMin) {
      EXPECT_EQ(clipped.span(y).curMin, std::max<int>(full.span(y).curMin, 9)) << y;
      EXPECT_EQ(clipped.span(y).curMax, std::min<int>(full.span(y).curMax, 30)) << y;
    }
  }
}

TEST(RasterScan, ClippedSpansHoldTheUnclippedValues) {
  Image img(5, 5);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) img.at(x, y) = static_cast<uint8_t>(x * 7 + y * 3);
  for (const auto& f : test::allFillers()) {
    // A clipped perspective row starts its sub-spans at the clip column, so
    // its texels legitimately differ from the unclipped row's.
    if (std::string(f.name).find("Perspective") != std::string::npos) continue;
    Tri t;
    t.corners(-6.3, -4.1, 45.2, 11.7, 3.9, 38.4).shades(0.1, 0.9, 0.5).depths(2, 5, 9);
    t.tex(0, fx(-0.3), fx(0.2)).tex(1, fx(1.7), fx(0.4)).tex(2, fx(0.5), fx(2.1));
    t.v[0].envU = fx(0.1), t.v[0].envV = fx(0.9);
    t.v[1].envU = fx(0.8), t.v[1].envV = fx(0.3);
    t.v[2].envU = fx(0.4), t.v[2].envV = fx(0.6);
    t.face.flatShade = 0.6;
    t.material.texture = t.material.envMap = &img.texture;
    t.material.colorsUsed = 20;
    t.material.paletteBase = 30;
    t.material.shadeRange = 6;
    for (int i = 0; i < 256; ++i) t.material.lookup[i] = static_cast<uint8_t>(i * 5 + 1);
    SCOPED_TRACE(f.name);
    expectClipInvariant(f.fill, t, f.depth);
  }
}

TEST(RasterScan, DepthTestIsStrict) {
  Canvas canvas(16, 16, true);
  Tri t;
  t.corners(1, 1, 15, 2, 4, 15);
  t.material.colorsUsed = 1;
  t.material.paletteBase = 5;
  // All vertices at viewZ 2: every pixel's 1/z is 0.5 exactly.
  t.depths(2, 2, 2);
  fillSolidFlatZ(&canvas.camera, &t.face);  // an empty buffer accepts everything
  EXPECT_EQ(canvas.at(5, 5), 5);
  EXPECT_EQ(canvas.z(5, 5), 0.5f);
  t.material.paletteBase = 6;
  fillSolidFlatZ(&canvas.camera, &t.face);  // equal 1/z: rejected
  EXPECT_EQ(canvas.at(5, 5), 5);
  t.depths(1.5, 1.5, 1.5);
  fillSolidFlatZ(&canvas.camera, &t.face);  // nearer: drawn
  EXPECT_EQ(canvas.at(5, 5), 6);
  EXPECT_EQ(canvas.z(5, 5), static_cast<float>(1 / 1.5));
}

TEST(RasterScan, SpansGrowEvenWhenEveryPixelFailsTheDepthTest) {
  Canvas canvas(16, 16, true);
  std::fill(canvas.depth.begin() + Canvas::guard, canvas.depth.end() - Canvas::guard, 100.0f);
  Tri t;
  t.corners(2, 2, 14, 3, 5, 14);
  t.material.colorsUsed = 1;
  t.material.paletteBase = 5;
  fillSolidFlatZ(&canvas.camera, &t.face);
  EXPECT_EQ(canvas.mask().find('#'), std::string::npos);
  EXPECT_EQ(canvas.span(5).curMin, 3);
  EXPECT_GT(canvas.span(5).curMax, 10);
}

TEST(RasterScan, EveryDepthVariantAdvancesOverRejectedPixels) {
  // Draw with an empty depth buffer, then again over a buffer in which every
  // third pixel is in front: the pixels that are still drawn must match.
  Image img(4, 4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) img.at(x, y) = static_cast<uint8_t>(x * 11 + y * 5);
  for (const auto& f : test::allFillers()) {
    if (!f.depth) continue;
    SCOPED_TRACE(f.name);
    Tri t;
    t.corners(0.7, 0.2, 23.4, 6.6, 4.2, 19.7).shades(0.05, 0.95, 0.4).depths(1.5, 7, 3);
    t.tex(0, fx(0.1), fx(-0.7)).tex(1, fx(2.3), fx(0.4)).tex(2, fx(-0.5), fx(1.9));
    t.v[0].envU = fx(0.2), t.v[1].envU = fx(0.9), t.v[2].envU = fx(0.5);
    t.v[0].envV = fx(0.7), t.v[1].envV = fx(0.1), t.v[2].envV = fx(0.8);
    t.material.texture = t.material.envMap = &img.texture;
    t.material.colorsUsed = 30;
    t.material.paletteBase = 7;
    t.material.shadeRange = 9;
    t.material.perspective = 3;
    for (int i = 0; i < 256; ++i) t.material.lookup[i] = static_cast<uint8_t>(i + 3);
    Canvas open(24, 20, true), blocked(24, 20, true);
    for (int i = 0; i < 24 * 20; i += 3) blocked.camera.zBuffer[i] = 1e9f;
    f.fill(&open.camera, &t.face);
    f.fill(&blocked.camera, &t.face);
    int drawn = 0;
    for (int i = 0; i < 24 * 20; ++i) {
      if (i % 3 == 0) {
        EXPECT_EQ(blocked.camera.frameBuffer[i], 0) << i;
        EXPECT_EQ(blocked.camera.zBuffer[i], 1e9f) << i;
      } else {
        EXPECT_EQ(blocked.camera.frameBuffer[i], open.camera.frameBuffer[i]) << i;
        EXPECT_EQ(blocked.camera.zBuffer[i], open.camera.zBuffer[i]) << i;
        drawn += open.camera.zBuffer[i] != 0.0f;
      }
    }
    EXPECT_GT(drawn, 100);
  }
}

TEST(RasterScan, DispatchPicksOneFillerPerMaterial) {
  Image img(3, 3);
  for (int i = 0; i < 64; ++i) img.pixels[i] = static_cast<uint8_t>(i % 5);
  struct Case {
    uint8_t fillType, fillShade, perspective;
    std::function<void(Camera*, const Face*)> plain, depth;  // expected; null: nothing
  };
  const auto none = std::function<void(Camera*, const Face*)>();
  const std::vector<Case> cases = {
      {0, 0, 0, fillSolidFlat, fillSolidFlatZ},
      {0, 1, 9, fillSolidFlat, fillSolidFlatZ},
      {0, 2, 0, fillSolidGouraud, fillSolidGouraudZ},
      {0, 3, 0, none, none},
      {1, 1, 0, withImage<fillMappedFlat, 0>, withImage<fillMappedFlatZ, 0>},
      {1, 2, 0, withImage<fillMappedGouraud, 0>, withImage<fillMappedGouraudZ, 0>},
      {1, 0, 4, fillPerspectiveFlat, fillPerspectiveFlatZ},
      {1, 2, 4, fillPerspectiveGouraud, fillPerspectiveGouraudZ},
      {1, 3, 4, none, none},
      {2, 0, 4, withImage<fillMappedFlat, 1>, withImage<fillMappedFlatZ, 1>},
      {2, 2, 0, withImage<fillMappedGouraud, 1>, withImage<fillMappedGouraudZ, 1>},
      {3, 0, 0, fillTextureEnv, fillTextureEnvZ},
      {3, 2, 7, fillTextureEnv, fillTextureEnvZ},
      {3, 9, 0, fillTextureEnv, fillTextureEnvZ},
      {4, 1, 0, fillTranslucentFlat, fillTranslucentFlatZ},
      {4, 2, 0, fillTranslucentGouraud, fillTranslucentGouraudZ},
      {4, 3, 0, none, none},
      {5, 0, 0, none, none},
      {255, 2, 0, none, none},
  };
  for (const Case& c : cases) {
    for (bool depth : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(c.fillType) << "/" << int(c.fillShade) << "/"
                                      << int(c.perspective) << (depth ? " Z" : ""));
      Tri t;
      t.corners(1, 1, 30, 9, 6, 22).shades(0.2, 0.9, 0.6).depths(2, 3, 4);
      t.tex(1, fx(1.5), fx(0.3)).tex(2, fx(0.2), fx(1.1));
      t.v[1].envU = fx(0.7), t.v[2].envV = fx(0.9);
      t.face.flatShade = 0.7;
      t.material.texture = t.material.envMap = &img.texture;
      t.material.fillType = c.fillType;
      t.material.fillShade = c.fillShade;
      t.material.perspective = c.perspective;
      t.material.colorsUsed = 12;
      t.material.paletteBase = 40;
      t.material.shadeRange = 4;
      for (int i = 0; i < 256; ++i) t.material.lookup[i] = static_cast<uint8_t>(i / 2 + 9);
      Canvas got(32, 24, depth), want(32, 24, depth);
      drawFace(&got.camera, &t.face);
      const auto& expected = depth ? c.depth : c.plain;
      if (expected) expected(&want.camera, &t.face);
      EXPECT_EQ(got.frame, want.frame);
      EXPECT_EQ(got.depth, want.depth);
      if (expected) {
        EXPECT_NE(got.mask().find('#'), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace veldo
