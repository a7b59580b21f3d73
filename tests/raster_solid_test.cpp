// Solid and translucent fillers: the colour of a pixel.
#include <gtest/gtest.h>

#include "support/raster_canvas.h"

namespace veldo {
namespace {

using test::Canvas;
using test::Tri;

// A triangle covering most of a 16 x 16 canvas.
void bigTriangle(Tri& t) {
  t.corners(0.5, 0.5, 15.7, 1.2, 2.1, 15.6);
}

// Every drawn pixel of the canvas holds `color`, and (5, 5) was drawn.
void expectUniform(Canvas& c, int color, uint8_t background = 0) {
  ASSERT_NE(c.at(5, 5), background);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x)
      if (c.at(x, y) != background) {
        ASSERT_EQ(c.at(x, y), color) << x << "," << y;
      }
}

TEST(RasterSolid, FlatColourFromTheFaceShade) {
  struct Case {
    double shade;
    uint8_t colorsUsed, base;
    int color;
  };
  const Case cases[] = {
      {0.0, 16, 10, 10}, {1.0, 16, 10, 25},  {0.5, 16, 10, 17},  // 7.5 truncated
      {0.7, 1, 10, 10},  {1.0, 1, 200, 200}, {1.0, 16, 250, 9},  // low 8 bits of 265
  };
  for (const Case& c : cases) {
    for (auto fill : {fillSolidFlat, fillSolidFlatZ}) {
      Canvas canvas(16, 16, fill == fillSolidFlatZ);
      Tri t;
      bigTriangle(t);
      t.face.flatShade = c.shade;
      t.material.colorsUsed = c.colorsUsed;
      t.material.paletteBase = c.base;
      fill(&canvas.camera, &t.face);
      SCOPED_TRACE(testing::Message() << c.shade << " " << int(c.colorsUsed));
      expectUniform(canvas, c.color);
    }
  }
}

TEST(RasterSolid, GouraudScaleDiffersWithAndWithoutDepth) {
  struct Case {
    double shade;
    uint8_t colorsUsed;
    int plain, depth;  // colour above paletteBase
  };
  // All shades 1: 15 x 65535 is just under 15 whole steps, 15 x 65536 is 15.
  const Case cases[] = {{1.0, 16, 14, 15}, {0.0, 16, 0, 0}, {1.0, 1, 0, 0}, {0.5, 16, 7, 7}};
  for (const Case& c : cases) {
    Canvas plain(16, 16), depth(16, 16, true);
    Tri t;
    bigTriangle(t);
    t.shades(c.shade, c.shade, c.shade);
    t.material.colorsUsed = c.colorsUsed;
    t.material.paletteBase = 100;
    fillSolidGouraud(&plain.camera, &t.face);
    fillSolidGouraudZ(&depth.camera, &t.face);
    SCOPED_TRACE(c.shade);
    expectUniform(plain, 100 + c.plain);
    expectUniform(depth, 100 + c.depth);
  }
}

TEST(RasterSolid, FlatTopShadeStepDividesByWidthPlusTwo) {
  // Top vertices 10 columns apart with shades 0 and 1: the accumulator rises
  // by (15 x 65535) / 12 per pixel along the top row.
  Canvas canvas(16, 16);
  Tri t;
  t.corners(0, 0, 10, 0, 5, 12).shades(0, 1, 0.5);
  t.material.colorsUsed = 16;
  t.material.paletteBase = 100;
  fillSolidGouraud(&canvas.camera, &t.face);
  const std::vector<int> top = {100, 101, 102, 103, 104, 106, 107, 108, 109, 111, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(canvas.row(0), top);
}

TEST(RasterSolid, GouraudFollowsTheVertexShades) {
  // Along the worked example's middle row the colour climbs one step per
  // column: shade 0 at the left edge, 1 at the middle vertex 10 columns on.
  Canvas canvas(32, 24, true);
  Tri t;
  t.corners(10, 0, 20, 10, 10, 20).shades(0, 1, 0);
  t.material.colorsUsed = 11;
  t.material.paletteBase = 50;
  fillSolidGouraudZ(&canvas.camera, &t.face);
  for (int x = 10; x < 20; ++x) EXPECT_EQ(canvas.at(x, 10), 50 + x - 10) << x;
}

// ---- translucent ------------------------------------------------------

struct RasterTranslucent : ::testing::Test {
  Tri t;
  void SetUp() override {
    bigTriangle(t);
    for (int i = 0; i < 256; ++i) t.material.lookup[i] = static_cast<uint8_t>(i * 3 + 1);
  }
  // A canvas whose pixel (x, y) holds x + 16 y before drawing.
  static void paint(Canvas& c) {
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) c.at(x, y) = static_cast<uint8_t>(x + 16 * y);
  }
  // Every drawn pixel holds lookup[old] + offset (mod 256).
  void expectOffset(Canvas& c, int offset) {
    Canvas before(16, 16);
    paint(before);
    int drawn = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const uint8_t old = before.at(x, y);
        if (c.span(y).curMin <= x && x < c.span(y).curMax) {
          ASSERT_EQ(c.at(x, y), static_cast<uint8_t>(t.material.lookup[old] + offset))
              << x << "," << y;
          ++drawn;
        } else {
          ASSERT_EQ(c.at(x, y), old);
        }
      }
    }
    EXPECT_GT(drawn, 80);
  }
};

TEST_F(RasterTranslucent, LightOffsets) {
  struct Case {
    uint8_t shadeRange;
    double shade;
    int flat, gouraud;
  };
  const Case cases[] = {
      {8, 1.0, 8, 7},  // 8 x 65535 lies just under 8 whole steps
      {5, 0.5, 2, 2},  // 2.5 truncated
      {0, 1.0, 0, 0},  // unshaded: lookup[old] alone
      {90, 1.0, 90, 89},
  };
  for (const Case& c : cases) {
    t.material.shadeRange = c.shadeRange;
    t.face.flatShade = c.shade;
    t.shades(c.shade, c.shade, c.shade);
    struct Fill {
      void (*fill)(Camera*, const Face*);
      bool depth;
      int offset;
    };
    for (const Fill& f :
         {Fill{fillTranslucentFlat, false, c.flat}, Fill{fillTranslucentFlatZ, true, c.flat},
          Fill{fillTranslucentGouraud, false, c.gouraud},
          Fill{fillTranslucentGouraudZ, true, c.gouraud}}) {
      Canvas canvas(16, 16, f.depth);
      paint(canvas);
      f.fill(&canvas.camera, &t.face);
      SCOPED_TRACE(testing::Message() << int(c.shadeRange) << " " << c.shade << " " << f.depth);
      expectOffset(canvas, f.offset);
    }
  }
}

TEST_F(RasterTranslucent, OverlappingFacesBlendTwice) {
  t.material.shadeRange = 8;
  t.face.flatShade = 0.5;  // offset 4
  Canvas canvas(16, 16);
  paint(canvas);
  fillTranslucentFlat(&canvas.camera, &t.face);
  fillTranslucentFlat(&canvas.camera, &t.face);
  const auto& lk = t.material.lookup;
  const uint8_t old = 5 + 16 * 5;
  EXPECT_EQ(canvas.at(5, 5), static_cast<uint8_t>(lk[static_cast<uint8_t>(lk[old] + 4)] + 4));
}

TEST_F(RasterTranslucent, DepthHidesWhatLiesBehindTheTranslucentFace) {
  // A translucent face at z = 2 over an opaque face drawn before it at z = 4
  // blends over it; an opaque face at z = 3 drawn afterwards fails the depth
  // test wherever the translucent face was drawn.
  Canvas canvas(16, 16, true);
  Tri before, after;
  before.corners(0, 0, 16, 0, 0, 16).depths(4, 4, 4);
  before.material.colorsUsed = 1;
  before.material.paletteBase = 10;
  after.corners(6, 0, 16, 0, 16, 16).depths(3, 3, 3);
  after.material.colorsUsed = 1;
  after.material.paletteBase = 20;
  t.depths(2, 2, 2);
  t.material.shadeRange = 0;
  fillSolidFlatZ(&canvas.camera, &before.face);
  fillTranslucentFlatZ(&canvas.camera, &t.face);
  fillSolidFlatZ(&canvas.camera, &after.face);
  EXPECT_EQ(canvas.at(5, 5), t.material.lookup[10]);   // blended over `before`
  EXPECT_EQ(canvas.z(5, 5), 0.5f);                     // and its depth written
  EXPECT_EQ(canvas.at(15, 14), 20);                    // outside it, `after` shows
  EXPECT_EQ(canvas.at(12, 3), t.material.lookup[10]);  // inside, `after` is hidden
}

TEST_F(RasterTranslucent, SumWrapsModulo256) {
  for (int i = 0; i < 256; ++i) t.material.lookup[i] = 250;
  t.material.shadeRange = 8;
  t.face.flatShade = 1.0;
  Canvas canvas(16, 16);
  fillTranslucentFlat(&canvas.camera, &t.face);
  EXPECT_EQ(canvas.at(5, 5), 2);
}

}  // namespace
}  // namespace veldo
