// Properties that hold for every triangle: nothing is written outside the
// buffers or the clip rectangle, every drawn pixel lies in its row's span,
// and a mesh of triangles sharing edges covers its area exactly once.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>

#include "support/raster_canvas.h"

namespace veldo {
namespace {

using test::Canvas;
using test::fx;
using test::Image;
using test::Tri;

// The engine's sequence is fixed by the standard but the distributions are not, so one seed can
// give different triangles under another standard library.
struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  // Both ends are included, so range(0, 4) can index an array of five.
  int32_t range(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(gen);
  }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  bool chance(int percent) { return range(0, 99) < percent; }
  int32_t any32() { return static_cast<int32_t>(gen()); }
};

// A screen coordinate: mostly near the canvas, sometimes far outside it,
// near the ends of the 16.16 range, or anywhere in it.
Fixed randomPosition(Rng& r, int size) {
  switch (r.range(0, 9)) {
    case 0:
      return r.any32();
    case 1:
      // 0x30000 is three pixels in 16.16, and stepping inwards from the limit cannot overflow.
      return r.chance(50) ? std::numeric_limits<int32_t>::max() - r.range(0, 0x30000)
                          : std::numeric_limits<int32_t>::min() + r.range(0, 0x30000);
    case 2:
      return fx(r.real(-3000, 3000));
    case 3:
      return fx(r.real(-60, 60));
    default:
      return fx(r.real(-6, size + 6));
  }
}

double randomShade(Rng& r) {
  if (r.chance(90)) return r.real(0, 1);
  const double odd[] = {-3.0, 1.7, 1e12, -1e12, std::numeric_limits<double>::quiet_NaN()};
  return odd[r.range(0, 4)];
}

double randomDepth(Rng& r) {
  // Uniform in the logarithm, so each power of ten is equally likely: about a third of these
  // depths fall below 1, where a plain uniform draw would give hardly any.
  if (r.chance(85)) return std::exp(r.real(std::log(0.01), std::log(1e4)));
  const double odd[] = {1e-30, 1e30, 0.0, -2.0, 8e30};
  return odd[r.range(0, 4)];
}

Fixed randomCoord(Rng& r) {
  if (r.chance(20)) return r.any32();
  return fx(r.real(-4, 4));
}

// The material in tri holds raw pointers into the two images, so they must live as long as the
// triangle is drawn.
struct Scene {
  std::unique_ptr<Image> texture, envMap;
  Tri tri;
};

void randomize(Rng& r, Scene& s, int w, int h) {
  // The arguments are log2 sizes, so each side runs from 1 to 256 texels.
  s.texture = std::make_unique<Image>(r.range(0, 8), r.range(0, 8));
  s.envMap = std::make_unique<Image>(r.range(0, 8), r.range(0, 8));
  for (auto& p : s.texture->pixels) p = static_cast<uint8_t>(r.range(0, 255));
  for (auto& p : s.envMap->pixels) p = static_cast<uint8_t>(r.range(0, 255));
  Tri& t = s.tri;
  for (int k = 0; k < 3; ++k) {
    t.v[k].screenX = randomPosition(r, w);
    t.v[k].screenY = randomPosition(r, h);
    t.v[k].viewZ = randomDepth(r);
    t.v[k].shade = randomShade(r);
    t.v[k].envU = randomCoord(r);
    t.v[k].envV = randomCoord(r);
    t.face.texU[k] = randomCoord(r);
    t.face.texV[k] = randomCoord(r);
  }
  // Sharing only x makes an edge vertical; sharing y as well makes two corners coincide, which
  // leaves no area.
  if (r.chance(15)) {  // degenerate: a repeated corner or a line
    const int a = r.range(0, 2), b = (a + 1) % 3;
    t.v[a].screenX = t.v[b].screenX;
    if (r.chance(50)) t.v[a].screenY = t.v[b].screenY;
  }
  t.face.flatShade = randomShade(r);
  Material& m = t.material;
  m.texture = r.chance(90) ? &s.texture->texture : nullptr;
  m.envMap = r.chance(90) ? &s.envMap->texture : nullptr;
  const double scales[] = {1.0, 2.0, 0.5, -3.0, 1e9};
  m.envScale = scales[r.range(0, 4)];
  m.colorsUsed = static_cast<uint8_t>(r.range(0, 255));
  m.paletteBase = static_cast<uint8_t>(r.range(0, 255));
  m.shadeRange = static_cast<uint8_t>(r.range(0, 255));
  m.perspective = static_cast<uint8_t>(r.range(0, 255));
  m.fillType = static_cast<uint8_t>(r.range(0, 6));
  m.fillShade = static_cast<uint8_t>(r.range(0, 3));
  for (auto& e : m.lookup) e = static_cast<uint8_t>(r.range(0, 255));
}

// Draws the scene's triangle once into a fresh random canvas and checks it;
// adds the number of pixels that changed to `drawn`.
void checkOneDraw(Rng& r, const Scene& s, void (*fill)(Camera*, const Face*), bool depth,
                  bool spans, const char* name, long& drawn) {
  const int w = r.chance(10) ? r.range(1, 4) : r.range(16, 24);
  const int h = r.chance(10) ? r.range(1, 4) : r.range(14, 20);
  Canvas canvas(w, h, depth, spans);
  int top = 0, bottom = h, left = 0, right = w;
  // The upper ends are drawn from the lower ones, so the rectangle is never inverted but can be
  // empty, and then no pixel may change.
  if (r.chance(50)) {
    top = r.range(0, h), bottom = r.range(top, h);
    left = r.range(0, w), right = r.range(left, w);
  }
  // The order is top, left, bottom, right, not the pairs in which the values were drawn above.
  canvas.setClip(top, left, bottom, right);
  std::vector<uint8_t> before(static_cast<size_t>(w * h));
  for (auto& p : before) p = static_cast<uint8_t>(r.range(0, 255));
  std::copy(before.begin(), before.end(), canvas.camera.frameBuffer);
  std::vector<float> depthBefore(static_cast<size_t>(w * h), 0.0f);
  if (depth) {
    for (auto& z : depthBefore) z = r.chance(50) ? 0.0f : static_cast<float>(r.real(0, 2));
    std::copy(depthBefore.begin(), depthBefore.end(), canvas.camera.zBuffer);
  }

  fill(&canvas.camera, &s.tri.face);

  ASSERT_TRUE(canvas.guardsIntact()) << name;
  for (int y = 0; y < h; ++y) {
    const bool rowInClip = y >= top && y < bottom;
    if (spans) {
      const LineSpan& sp = canvas.span(y);
      // An empty span is min = w and max = 0. Fillers may touch only the current pair, so the
      // previous one must still read empty.
      ASSERT_EQ(sp.prevMin, w) << name;
      ASSERT_EQ(sp.prevMax, 0) << name;
      // A span that is no longer empty must be a proper half-open range inside the clip, even if
      // no changed pixel is found in the row.
      if (sp.curMax != 0 || sp.curMin != w) {
        ASSERT_TRUE(rowInClip) << name << " row " << y;
        ASSERT_GE(sp.curMin, left) << name;
        ASSERT_LE(sp.curMax, right) << name;
        ASSERT_LT(sp.curMin, sp.curMax) << name;
      }
    }
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y * w + x);
      // A pixel rewritten with its old value goes unnoticed, so drawn is a lower bound, and the
      // checks below can miss a write but not invent one.
      const bool changed = canvas.camera.frameBuffer[i] != before[i] ||
                           (depth && canvas.camera.zBuffer[i] != depthBefore[i]);
      if (!changed) continue;
      ++drawn;
      ASSERT_TRUE(rowInClip && x >= left && x < right)
          << name << " drew (" << x << "," << y << ") outside the clip rectangle";
      if (spans) {
        // On an untouched row curMin is still w, so a pixel drawn without recording its span fails
        // here.
        ASSERT_GE(x, canvas.span(y).curMin) << name;
        ASSERT_LT(x, canvas.span(y).curMax) << name;
      }
    }
  }
}

void drawFaceFiller(Camera* c, const Face* f) {
  drawFace(c, f);
}

TEST(RasterProperty, RandomTrianglesStayInsideBuffersClipAndSpans) {
  Rng r(20261222);
  std::vector<test::FillerCase> fillers = test::allFillers();
  // The same function is listed twice because the last member decides whether the canvas gets a
  // depth buffer.
  fillers.push_back({"drawFace", drawFaceFiller, false});
  fillers.push_back({"drawFaceZ", drawFaceFiller, true});
  long drawn = 0;
  for (int n = 0; n < 300; ++n) {
    Scene s;
    // 24 by 20 is the largest canvas checkOneDraw makes, so positions spread over the whole of
    // each canvas and past the smaller ones.
    randomize(r, s, 24, 20);
    for (const auto& f : fillers) {
      for (bool spans : {false, true}) {
        checkOneDraw(r, s, f.fill, f.depth, spans, f.name, drawn);
        // A fatal assertion returns only from checkOneDraw, so the loop has to stop here itself;
        // the corners are printed as raw 16.16 values.
        if (HasFatalFailure()) {
          const Tri& t = s.tri;
          FAIL() << "triangle " << n << ": " << t.v[0].screenX << "," << t.v[0].screenY << " "
                 << t.v[1].screenX << "," << t.v[1].screenY << " " << t.v[2].screenX << ","
                 << t.v[2].screenY;
        }
      }
    }
  }
  // Without this the test would also pass if the fillers drew nothing.
  EXPECT_GT(drawn, 200000);  // the triangles do reach the canvas
}

TEST(RasterProperty, SharedEdgesCoverEveryPixelOnce) {
  // A grid of quads, each split into two triangles along a random diagonal,
  // with the inner grid points moved sideways by quarter pixels. Every grid
  // row lies on a multiple of 8 rows, so the edge walks are exact and two
  // triangles meet on the same edge positions. A translucent filler whose
  // lookup adds one counts how often each pixel is drawn.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    Rng r(seed);
    constexpr int cols = 6, rows = 5;
    double gx[rows][cols];
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < cols; ++i) {
        gx[j][i] = 4 + i * 6.4;
        if (i == 0) gx[j][i] = 4;
        if (i == cols - 1) gx[j][i] = 36;
        // Rounding to quarters keeps the positions exact in 16.16, and a shift of at most 2 pixels
        // keeps the columns in order: column 1 goes from 10.4 to 10.5 and stays within 8.5 to
        // 12.5, column 2 within 14.75 to 18.75. Crossed columns would make quads overlap and spoil
        // the count.
        if (i > 0 && i < cols - 1) gx[j][i] = std::round(gx[j][i] * 4) / 4 + r.range(-8, 8) / 4.0;
      }
    }
    const bool clip = seed % 2 == 0;
    Canvas canvas(40, 44);
    if (clip) canvas.setClip(9, 7, 30, 33);
    Material counter{};
    // Drawing over value n leaves n + 1, so on a canvas that starts at zero each pixel holds its
    // number of draws.
    for (int i = 0; i < 256; ++i) counter.lookup[i] = static_cast<uint8_t>(i + 1);
    Vertex grid[rows][cols]{};
    for (int j = 0; j < rows; ++j) {
      for (int i = 0; i < cols; ++i) {
        grid[j][i].screenX = fx(gx[j][i]);
        grid[j][i].screenY = fx(4 + 8 * j);
        grid[j][i].viewZ = 1;
      }
    }
    // The corners are shared grid vertices, so neighbours get identical edge positions. Flat and
    // Gouraud fillers are mixed at random, so the two must also agree with each other along an
    // edge.
    auto draw = [&](Vertex* a, Vertex* b, Vertex* c) {
      Face f{};
      f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = c;
      f.material = &counter;
      (r.chance(50) ? fillTranslucentFlat : fillTranslucentGouraud)(&canvas.camera, &f);
    };
    for (int j = 0; j + 1 < rows; ++j) {
      for (int i = 0; i + 1 < cols; ++i) {
        Vertex *a = &grid[j][i], *b = &grid[j][i + 1], *c = &grid[j + 1][i],
               *d = &grid[j + 1][i + 1];
        // The diagonal runs either a to d or b to c; both ways the two triangles together fill the
        // quad.
        if (r.chance(50)) {
          draw(a, b, d);
          draw(a, d, c);
        } else {
          draw(a, b, c);
          draw(b, d, c);
        }
      }
    }
    for (int y = 0; y < 44; ++y) {
      for (int x = 0; x < 40; ++x) {
        // Left and top edges belong to the mesh, right and bottom ones do not: the grid spans 4 to
        // 36 both ways, so pixel 4 is drawn and pixel 36 is not.
        bool inside = y >= 4 && y < 36 && x >= 4 && x < 36;
        if (clip) inside = inside && y >= 9 && y < 30 && x >= 7 && x < 33;
        // A 0 inside the mesh is a gap between triangles, and a 2 is an edge pixel drawn by both
        // neighbours.
        ASSERT_EQ(canvas.at(x, y), inside ? 1 : 0) << "seed " << seed << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace veldo
