// Rows above the clip rectangle are stepped over in one go, not walked one by
// one: the rows that are drawn must still hold exactly what a walk from the
// triangle's top gives, for every filler, with and without depth buffer and
// span table.
#include <gtest/gtest.h>
#include <veldo/raster/scan_p.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "support/raster_canvas.h"

namespace veldo {
namespace {

using test::Canvas;
using test::fx;
using test::Image;
using test::Tri;

template <class T>
T stepped(T z, T s, int64_t n) {
  for (int64_t i = 0; i < n; ++i) z += s;
  return z;
}

template <class T>
bool sameValue(T a, T b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class T>
void expectRepeatedMatchesSteps(T z, T s, int64_t n) {
  const T want = stepped(z, s, n);
  const T got = raster::addRepeated(z, s, n);
  EXPECT_TRUE(sameValue(want, got)) << std::hexfloat << "z " << z << " s " << s << " n " << n
                                    << ": stepped " << want << ", jumped " << got;
}

template <class T>
void repeatedAdditionCases() {
  using L = std::numeric_limits<T>;
  const T inf = L::infinity();
  struct Case {
    T z, s;
    int64_t n;
  };
  const T ulp1 = L::epsilon();  // the grid just above 1
  const Case cases[] = {
      {T(1), T(0.001), 70000},             // up through several binades
      {T(1), T(-0.001), 70000},            // down through zero and below
      {T(-3), T(0.0001), 65536},           // negative values shrinking, then growing
      {T(1), ulp1 / 2, 1000},              // exactly half a grid step: ties to even
      {T(1) + ulp1, ulp1 / 2, 1000},       // the same from an odd value
      {T(1), ulp1 * T(1.5), 5000},         // one and a half steps: 2, 2, ...
      {T(1) + ulp1, ulp1 * T(2.5), 5000},  // two and a half from an odd value
      {T(1), ulp1 / 4, 100000},            // too small to move the value
      {T(2) - ulp1, ulp1, 30},             // straight onto the binade's end
      // Steps of about one grid unit up to and across the binade's ends.
      {T(2) - 100 * ulp1, ulp1 * T(0.75), 200},
      {T(2) - 101 * ulp1, ulp1 * T(1.5), 200},
      {T(1) + 100 * ulp1, -ulp1 * T(0.75), 200},
      {T(1) + 101 * ulp1, -ulp1 * T(1.25), 200},
      {T(0), T(1e-3), 9000},                     // from zero
      {L::denorm_min(), L::denorm_min(), 5000},  // subnormal steps
      {L::min(), -L::denorm_min() * 3, 5000},    // down into the subnormals
      {T(1), inf, 20},                           // infinite and NaN steps
      {inf, T(1), 20},
      {-inf, inf, 20},
      {L::quiet_NaN(), T(1), 20},
      {T(1e30), T(3e29), 200},  // large steps
      {T(1), T(0.001), 0},
      {T(1), T(0.001), 7},
  };
  for (const Case& c : cases) expectRepeatedMatchesSteps(c.z, c.s, c.n);

  std::mt19937 gen(1234);
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> expo(-30, 30), count(0, 40000);
  for (int i = 0; i < 400; ++i) {
    const T z = static_cast<T>(std::ldexp(mant(gen), expo(gen)));
    // Steps from far below the value's own grid to larger than the value.
    const T s = static_cast<T>(z * std::ldexp(mant(gen), -expo(gen) / 2 - 12));
    expectRepeatedMatchesSteps(z, s, count(gen));
  }
  // Steps of a few grid units near either end of a binade.
  std::uniform_real_distribution<double> units(0.3, 3.5);
  std::uniform_int_distribution<int> offset(0, 3000);
  for (int i = 0; i < 400; ++i) {
    const int e = expo(gen);
    const bool up = i % 2 == 0;
    const T start = up ? T(2) - offset(gen) * ulp1 : T(1) + offset(gen) * ulp1;
    const T step = static_cast<T>((up ? 1 : -1) * units(gen) * ulp1);
    expectRepeatedMatchesSteps(std::ldexp(start, e), std::ldexp(step, e), 6000);
  }
}

TEST(RasterClipTop, RepeatedAdditionMatchesStepByStep) {
  repeatedAdditionCases<float>();
  repeatedAdditionCases<double>();
}

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  int32_t range(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(gen);
  }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  bool chance50() { return range(0, 1) == 1; }
};

// The triangle drawn on `canvas` (whose rows start at `firstRow` of the
// triangle's own coordinates): its screenY moved by -firstRow rows.
void drawShifted(const test::FillerCase& filler, Tri& tri, Canvas& canvas, int32_t firstRow) {
  Fixed saved[3];
  for (int k = 0; k < 3; ++k) {
    saved[k] = tri.v[k].screenY;
    tri.v[k].screenY = raster::sub32(saved[k], raster::shl32(firstRow, 16));
  }
  filler.fill(&canvas.camera, &tri.face);
  for (int k = 0; k < 3; ++k) tri.v[k].screenY = saved[k];
}

TEST(RasterClipTop, RowsBelowAFarTopMatchAWalkFromTheTop) {
  // Each triangle's top lies from 1 to 32000 rows above a small canvas
  // (log-uniform), its middle vertex above the clip rectangle or inside it.
  // The reference is the same triangle moved down so that its top is the
  // first row of a canvas tall enough for all of it: every row is walked.
  Rng r(77);
  Image texture(5, 4), envMap(4, 5);
  for (auto& p : texture.pixels) p = static_cast<uint8_t>(r.range(0, 255));
  for (auto& p : envMap.pixels) p = static_cast<uint8_t>(r.range(0, 255));
  constexpr int w = 24, h = 16;
  for (int n = 0; n < 40; ++n) {
    Tri tri;
    const int32_t clipTop = r.range(0, 8);
    const auto above = static_cast<int32_t>(std::exp(r.real(0.0, std::log(32000.0))));
    const int32_t yT = clipTop - above;
    const int32_t yB = r.range(clipTop + 1, h + 4);
    const int32_t yM = r.chance50() ? r.range(yT, clipTop) : r.range(clipTop, yB);
    const int32_t rows[3] = {yT, yM, yB};
    const int order = r.range(0, 2);  // the top is not always the first corner
    for (int k = 0; k < 3; ++k) {
      Vertex& v = tri.v[(k + order) % 3];
      v.screenX = fx(r.real(-8, w + 8));
      v.screenY = raster::add32(raster::shl32(rows[k], 16), r.range(0, 0xFFFF));
      v.viewZ = n % 10 == 9 ? r.real(-1, 1) : std::exp(r.real(std::log(0.05), std::log(5e3)));
      v.shade = r.real(-0.2, 1.2);
      v.envU = fx(r.real(-3, 3));
      v.envV = fx(r.real(-3, 3));
      tri.face.texU[k] = fx(r.real(-3, 3));
      tri.face.texV[k] = fx(r.real(-3, 3));
    }
    tri.face.flatShade = r.real(0, 1);
    Material& m = tri.material;
    m.texture = &texture.texture;
    m.envMap = &envMap.texture;
    m.envScale = 1.5;
    m.colorsUsed = static_cast<uint8_t>(r.range(1, 255));
    m.paletteBase = static_cast<uint8_t>(r.range(0, 255));
    m.shadeRange = static_cast<uint8_t>(r.range(0, 255));
    m.perspective = static_cast<uint8_t>(r.range(1, 255));
    for (auto& e : m.lookup) e = static_cast<uint8_t>(r.range(0, 255));
    const int left = r.range(0, 4), right = r.range(w - 4, w);
    for (const auto& filler : test::allFillers()) {
      for (bool spans : {false, true}) {
        Canvas small(w, h, filler.depth, spans, 7);
        small.setClip(clipTop, left, h, right);
        drawShifted(filler, tri, small, 0);
        Canvas tall(w, h - yT, filler.depth, spans, 7);
        tall.setClip(0, left, h - yT, right);
        drawShifted(filler, tri, tall, yT);
        ASSERT_TRUE(small.guardsIntact());
        for (int y = 0; y < h; ++y) {
          const int ty = y - yT;
          for (int x = 0; x < w; ++x) {
            const uint8_t want = y < clipTop ? 7 : tall.at(x, ty);
            ASSERT_EQ(small.at(x, y), want)
                << filler.name << " triangle " << n << " top " << yT << " pixel " << x << "," << y;
            if (filler.depth) {
              const float wantZ = y < clipTop ? 0.0f : tall.z(x, ty);
              ASSERT_TRUE(sameValue(small.z(x, y), wantZ)) << filler.name << " triangle " << n;
            }
          }
          if (spans) {
            const LineSpan want =
                y < clipTop ? LineSpan{uint16_t{w}, 0, uint16_t{w}, 0} : tall.span(ty);
            ASSERT_EQ(small.span(y).curMin, want.curMin) << filler.name << " triangle " << n;
            ASSERT_EQ(small.span(y).curMax, want.curMax) << filler.name << " triangle " << n;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace veldo
