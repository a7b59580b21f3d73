// Affine texture and environment fillers and the texture-plus-environment
// filler: lookup entries, texel addressing, wrapping and missing images.
#include <gtest/gtest.h>

#include "support/raster_canvas.h"

namespace veldo {
namespace {

using test::Canvas;
using test::fx;
using test::Image;
using test::Tri;

// A triangle over most of a 16 x 16 canvas whose every corner carries the
// same image coordinates, so that every pixel samples one texel.
struct OneTexel : Tri {
  OneTexel() { corners(0.5, 0.5, 15.7, 1.2, 2.1, 15.6); }
  OneTexel& texAll(Fixed u, Fixed v) {
    for (int k = 0; k < 3; ++k) tex(k, u, v);
    return *this;
  }
  OneTexel& envAll(Fixed u, Fixed v) {
    for (Vertex& x : this->v) x.envU = u, x.envV = v;
    return *this;
  }
};

// The colour every drawn pixel holds (all must agree), or -1 when nothing
// was drawn.
int uniformColor(Canvas& c) {
  int color = -1;
  for (int y = 0; y < c.height; ++y) {
    for (int x = c.span(y).curMin; x < c.span(y).curMax; ++x) {
      if (color < 0) color = c.at(x, y);
      EXPECT_EQ(c.at(x, y), color) << x << "," << y;
    }
  }
  return color;
}

int drawOne(void (*fill)(Camera*, const Face*, uint8_t), const Tri& t, uint8_t useEnv,
            bool depth = false) {
  Canvas canvas(16, 16, depth);
  fill(&canvas.camera, &t.face, useEnv);
  return uniformColor(canvas);
}

TEST(RasterMapped, LookupEntryFromTheShade) {
  Image img(0, 0);  // one texel, value 0: a pixel shows its lookup entry
  OneTexel t;
  t.material.texture = &img.texture;
  for (int i = 0; i < 256; ++i) t.material.lookup[i] = static_cast<uint8_t>(i);
  struct Case {
    double shade;
    int flat, gouraud;
  };
  const Case cases[] = {
      {0.0, 0, 0},     {0.5, 128, 127},  // face: trunc(0.5 x 65536) >> 8; vertex: 32767 >> 8
      {1.0, 255, 255},                   // 65536 is held to 65535
      {1.5, 255, 255},                   // beyond the table: held to its last entry
      {-0.25, 0, 0},                     // below it: held to its first
  };
  for (const Case& c : cases) {
    t.face.flatShade = c.shade;
    t.shades(c.shade, c.shade, c.shade);
    SCOPED_TRACE(c.shade);
    EXPECT_EQ(drawOne(fillMappedFlat, t, 0), c.flat);
    EXPECT_EQ(drawOne(fillMappedFlatZ, t, 0, true), c.flat);
    EXPECT_EQ(drawOne(fillMappedGouraud, t, 0), c.gouraud);
    EXPECT_EQ(drawOne(fillMappedGouraudZ, t, 0, true), c.gouraud);
  }
}

TEST(RasterMapped, TexelIndexWrapsRowsAndColumns) {
  // 64 x 32 image sampled at column 5.0625, row 35.25: row 35 wraps to 3,
  // and 3 x 64 + 5 = 197.
  Image img(6, 5);
  img.pixels[197] = 99;
  OneTexel t;
  t.material.texture = t.material.envMap = &img.texture;
  t.texAll(fx(5.0625 / 64), fx(35.25 / 32)).envAll(fx(5.0625 / 64), fx(35.25 / 32));
  EXPECT_EQ(drawOne(fillMappedFlat, t, 0), 99);
  EXPECT_EQ(drawOne(fillMappedGouraudZ, t, 0, true), 99);
  EXPECT_EQ(drawOne(fillMappedFlat, t, 1), 99);
  EXPECT_EQ(drawOne(fillMappedGouraud, t, 1), 99);
}

TEST(RasterMapped, CoordinatesRepeatTheImage) {
  Image img(8, 0);  // 256 x 1, texel c holds c
  for (int c = 0; c < 256; ++c) img.at(c, 0) = static_cast<uint8_t>(c);
  struct Case {
    Fixed coord;
    double envScale;
    int column;
  };
  const Case cases[] = {
      {65536, 1.0, 0},    // 1.0 spans the image once: column 0 again
      {32768, 1.0, 128},  // the middle column
      {-256, 1.0, 255},   // u = -1.0 texel: the last column
      {-65536, 1.0, 0},   // -1.0
      {98304, 1.0, 128},  // 1.5
      {16384, 2.0, 128},  // envScale 2 repeats the image twice
      {49152, 2.0, 128},      {32768, 2.0, 0}, {131073, 1.0, 0},  // 2.0 and a little
      {0x7fffffff, 1.0, 255},
  };
  for (const Case& c : cases) {
    OneTexel t;
    t.material.texture = t.material.envMap = &img.texture;
    t.material.envScale = c.envScale;
    t.texAll(c.coord, 0).envAll(c.coord, 0);
    SCOPED_TRACE(testing::Message() << c.coord << " x " << c.envScale);
    EXPECT_EQ(drawOne(fillMappedFlat, t, 1), c.column);
    if (c.envScale == 1.0) {
      EXPECT_EQ(drawOne(fillMappedFlat, t, 0), c.column);
    }
  }
}

TEST(RasterMapped, TextureShownTwiceAcrossTheFace) {
  // A flat top whose u runs from 0 to 2.0 over 16 columns of an 8-wide image.
  Image img(3, 0);
  for (int c = 0; c < 8; ++c) img.at(c, 0) = static_cast<uint8_t>(c + 1);
  Tri t;
  t.corners(0, 0, 16, 0, 8, 12).tex(0, 0, 0).tex(1, 131072, 0).tex(2, 65536, 0);
  t.material.texture = &img.texture;
  Canvas canvas(16, 16);
  fillMappedFlat(&canvas.camera, &t.face, 0);
  EXPECT_EQ(canvas.row(0), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(RasterMapped, BasePlusTexelWrapsModulo256) {
  Image img(0, 0, 100);
  OneTexel t;
  t.material.texture = &img.texture;
  t.material.lookup[0] = 200;
  EXPECT_EQ(drawOne(fillMappedFlat, t, 0), 44);
}

TEST(RasterMapped, MissingImageDrawsNothing) {
  Image img(2, 2, 5);
  for (int useEnv : {0, 1}) {
    for (auto fill : {fillMappedFlat, fillMappedFlatZ, fillMappedGouraud, fillMappedGouraudZ}) {
      OneTexel t;
      (useEnv ? t.material.texture : t.material.envMap) = &img.texture;  // the other one
      t.material.lookup[0] = 9;
      Canvas canvas(16, 16, true);
      fill(&canvas.camera, &t.face, static_cast<uint8_t>(useEnv));
      EXPECT_EQ(canvas.mask().find('#'), std::string::npos);
      for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(canvas.span(y).curMin, 16);
        EXPECT_EQ(canvas.span(y).curMax, 0);
      }
    }
  }
}

// ---- texture plus environment ------------------------------------------

struct TexEnvCase {
  Image tex{2, 0, 0, 4};  // 4 colours: texel c holds c
  Image env{2, 0, 0, 3};  // 3 colours: texels 0, 1, 2, 0
  OneTexel t;
  TexEnvCase() {
    for (int c = 0; c < 4; ++c) tex.at(c, 0) = static_cast<uint8_t>(c);
    for (int c = 0; c < 4; ++c) env.at(c, 0) = static_cast<uint8_t>(c % 3);
    t.material.texture = &tex.texture;
    t.material.envMap = &env.texture;
    for (int e = 0; e < 3; ++e) t.material.lookup[e] = static_cast<uint8_t>(40 + e * 4);
  }
  int draw(bool depth = false) {
    Canvas canvas(16, 16, depth);
    (depth ? fillTextureEnvZ : fillTextureEnv)(&canvas.camera, &t.face);
    return uniformColor(canvas);
  }
};

TEST(RasterTextureEnv, CombinesEnvironmentAndTextureColours) {
  TexEnvCase c;
  c.t.texAll(fx(3.5 / 4), 0).envAll(fx(2.5 / 4), 0);  // texture 3, environment 2
  EXPECT_EQ(c.draw(), 40 + 2 * 4 + 3);
  EXPECT_EQ(c.draw(true), 51);
  // Shades play no part.
  c.t.face.flatShade = 0.8;
  c.t.shades(0.3, 1, 0.1);
  c.t.material.fillShade = 2;
  EXPECT_EQ(c.draw(), 51);
}

TEST(RasterTextureEnv, CoordinatesWrapAndScale) {
  struct Case {
    Fixed texU, envU;
    double envScale;
    int color;
  };
  const Case cases[] = {
      {65536, 65536, 1.0, 40},      // both wrap to column 0
      {-16384, 0, 1.0, 43},         // texture column 3
      {0, 24576, 2.0, 40 + 4 * 0},  // 2 x 1.5 = column 3: environment 0
      {0, 16384, 1.0, 44},          // environment column 1
      {0, 16384, 2.0, 48},          // scaled to column 2
  };
  for (const Case& k : cases) {
    TexEnvCase c;
    c.t.material.envScale = k.envScale;
    c.t.texAll(k.texU, 0).envAll(k.envU, 0);
    SCOPED_TRACE(testing::Message() << k.texU << " " << k.envU << " " << k.envScale);
    EXPECT_EQ(c.draw(), k.color);
  }
}

TEST(RasterTextureEnv, EitherImageMissingDrawsNothing) {
  for (int missing : {0, 1}) {
    TexEnvCase c;
    (missing ? c.t.material.texture : c.t.material.envMap) = nullptr;
    EXPECT_EQ(c.draw(), -1);
    EXPECT_EQ(c.draw(true), -1);
  }
}

}  // namespace
}  // namespace veldo
