// Perspective-correct texture fillers: sub-span lengths, the division at the
// ends of sub-spans and the shade stepping.
#include <gtest/gtest.h>

#include <cmath>

#include "support/raster_canvas.h"

namespace veldo {
namespace {

using test::Canvas;
using test::fx;
using test::Image;
using test::Tri;

struct Ramp256 : Image {
  Ramp256() : Image(8, 0) {
    for (int c = 0; c < 256; ++c) at(c, 0) = static_cast<uint8_t>(c);
  }
};

// The texel columns of the top row of a flat-topped triangle n pixels wide,
// left corner u = a at depth zl, right corner u = b at depth zr, on a
// 256-wide image, worked out step by step: u/z and 1/z stepped per sub-span
// of `length` pixels, u and v divided out at each sub-span end, multiples of 4096,
// linear in between; a last short piece keeps the whole sub-span's steps.
std::vector<int> expectedRow(Fixed a, Fixed b, double zl, double zr, int n, int length) {
  const double uzL = static_cast<double>(int64_t{a} << 8) / (4096 * zl);
  const double uzR = static_cast<double>(int64_t{b} << 8) / (4096 * zr);
  const double duz = (uzR - uzL) / n;
  const float zLf = static_cast<float>(1 / zl), zRf = static_cast<float>(1 / zr);
  const float dz = (zRf - zLf) / static_cast<float>(n);
  const int k = static_cast<int>(std::log2(length));
  double uz = uzL, zSeg = zLf;
  auto divided = [](double q) { return static_cast<int32_t>(std::trunc(q)) * 4096; };
  int32_t uS = divided(uz / zSeg);
  std::vector<int> out;
  for (int left = n; left > 0;) {
    uz += length * duz;
    zSeg += length * static_cast<double>(dz);
    const int32_t uE = divided(uz * (1 / zSeg));
    const int32_t du = (uE - uS) >> k;
    int32_t u = uS;
    for (int i = 0; i < std::min(length, left); ++i, u += du) out.push_back((u >> 16) & 255);
    left -= std::min(length, left);
    uS = uE;
  }
  return out;
}

std::vector<int> drawnRow(uint8_t perspective, Fixed a, Fixed b, double zl, double zr, int n,
                          bool depth = false) {
  Ramp256 ramp;
  Tri t;
  t.corners(0, 0, n, 0, n / 2.0, 12).tex(0, a, 0).tex(1, b, 0).tex(2, a, 0).depths(zl, zr, zl);
  t.material.texture = &ramp.texture;
  t.material.perspective = perspective;
  Canvas canvas(48, 16, depth);
  (depth ? fillPerspectiveFlatZ : fillPerspectiveFlat)(&canvas.camera, &t.face);
  std::vector<int> row = canvas.row(0);
  row.resize(static_cast<size_t>(n));
  return row;
}

const Fixed u200 = fx(200.0 / 256);  // 200 texels

TEST(RasterPerspective, SubSpanLengthFromThePerspectiveValue) {
  // The rows for different lengths differ, so each case pins its length.
  for (int l1 : {2, 4, 8, 16, 32}) {
    for (int l2 : {2, 4, 8, 16, 32}) {
      if (l1 < l2) {
        ASSERT_NE(expectedRow(0, u200, 1, 8, 40, l1), expectedRow(0, u200, 1, 8, 40, l2));
      }
    }
  }
  struct Case {
    uint8_t perspective;
    int length;
  };
  for (const Case& c : {Case{1, 2}, Case{2, 4}, Case{3, 4}, Case{4, 8}, Case{7, 8}, Case{8, 16},
                        Case{12, 16}, Case{15, 16}, Case{16, 32}, Case{200, 32}, Case{255, 32}}) {
    SCOPED_TRACE(int(c.perspective));
    EXPECT_EQ(drawnRow(c.perspective, 0, u200, 1, 8, 40), expectedRow(0, u200, 1, 8, 40, c.length));
    EXPECT_EQ(drawnRow(c.perspective, 0, u200, 1, 8, 40, true),
              expectedRow(0, u200, 1, 8, 40, c.length));
  }
}

TEST(RasterPerspective, ShortSpansKeepWholeSubSpanSteps) {
  // Sub-spans of 4 pixels: a 5-pixel span is a piece of 4 and a piece of 1 that starts at
  // the divided value; a 3-pixel span is one piece aimed 4 pixels on.
  for (int n : {5, 3, 9, 1}) {
    SCOPED_TRACE(n);
    const Fixed b = fx(n * 10.0 / 256);
    EXPECT_EQ(drawnRow(3, fx(3.0 / 256), b, 1, 6, n), expectedRow(fx(3.0 / 256), b, 1, 6, n, 4));
  }
}

TEST(RasterPerspective, ShadeStepsAcrossSubSpansLikeTheAffineFiller) {
  // An all-zero texture shows only lookup[s >> 8]: the Gouraud shade of the
  // perspective filler steps exactly like that of the affine one.
  Image zero(4, 4);
  Tri t;
  t.corners(1.3, 0.4, 46.2, 9.8, 6.6, 15.1).shades(0.05, 1, 0.45).depths(1, 9, 3);
  t.tex(1, fx(3), fx(1)).tex(2, fx(-1), fx(2));
  t.material.texture = &zero.texture;
  t.material.perspective = 5;
  for (int i = 0; i < 256; ++i) t.material.lookup[i] = static_cast<uint8_t>(i);
  for (bool depth : {false, true}) {
    Canvas affine(48, 16, depth), perspective(48, 16, depth);
    (depth ? fillMappedGouraudZ : fillMappedGouraud)(&affine.camera, &t.face, 0);
    (depth ? fillPerspectiveGouraudZ : fillPerspectiveGouraud)(&perspective.camera, &t.face);
    EXPECT_EQ(perspective.frame, affine.frame);
    EXPECT_EQ(perspective.depth, affine.depth);
    EXPECT_GT(affine.at(30, 6), 100);
  }
}

TEST(RasterPerspective, DepthNearZeroBeyondTheSpanDoesNotFault) {
  // The right corner lies almost at infinity: the sub-span end extrapolated
  // past it has 1/z below zero. The row is still drawn from the image.
  for (double zr : {1e30, 1e6, 50.0}) {
    SCOPED_TRACE(zr);
    const std::vector<int> row = drawnRow(200, fx(0.5), fx(1e4), 1, zr, 5);
    EXPECT_EQ(row[0], 128);
    const std::vector<int> z = drawnRow(200, fx(0.5), fx(1e4), 1, zr, 5, true);
    EXPECT_EQ(z, row);
  }
}

TEST(RasterPerspective, MissingTextureDrawsNothing) {
  Image img(2, 2, 7);
  for (auto fill : {fillPerspectiveFlat, fillPerspectiveFlatZ, fillPerspectiveGouraud,
                    fillPerspectiveGouraudZ}) {
    Tri t;
    t.corners(0, 0, 15, 2, 3, 14).shades(1, 1, 1);
    t.material.envMap = &img.texture;  // not used by these fillers
    t.material.perspective = 4;
    t.material.lookup[0] = t.material.lookup[255] = 9;
    Canvas canvas(16, 16, true);
    fill(&canvas.camera, &t.face);
    EXPECT_EQ(canvas.mask().find('#'), std::string::npos);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(canvas.span(y).curMax, 0);
  }
}

}  // namespace
}  // namespace veldo
