// Every filler against the reference rasteriser, byte for byte: frame buffer,
// depth buffer and line spans, on seeded random triangles drawn one after
// another into one canvas (so that translucent fills and the depth test read
// what earlier triangles left). The canvases are compared after every
// triangle, so a failure names the first triangle that differs; that one is
// drawn once more alone on a fresh canvas, and printed whole.
#include <gtest/gtest.h>
#include <veldo/raster/fillers_p.h>
#include <veldo/raster/raster.h>
#include <veldo/raster/span_simd_p.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/raster_canvas.h"
#include "support/reference_raster.h"

namespace veldo {
namespace {

using reference::Fill;
using test::Canvas;
using test::fx;
using test::Image;
using test::Tri;

struct FillerCase {
  const char* name;
  void (*fill)(Camera*, const Face*);
  reference::Filler ref;
};

// The 18 fillers, the mapped ones with both images.
const FillerCase fillers[] = {
    {"fillSolidFlat", fillSolidFlat, {Fill::SolidFlat, false}},
    {"fillSolidFlatZ", fillSolidFlatZ, {Fill::SolidFlat, true}},
    {"fillSolidGouraud", fillSolidGouraud, {Fill::SolidGouraud, false}},
    {"fillSolidGouraudZ", fillSolidGouraudZ, {Fill::SolidGouraud, true}},
    {"fillTranslucentFlat", fillTranslucentFlat, {Fill::TranslucentFlat, false}},
    {"fillTranslucentFlatZ", fillTranslucentFlatZ, {Fill::TranslucentFlat, true}},
    {"fillTranslucentGouraud", fillTranslucentGouraud, {Fill::TranslucentGouraud, false}},
    {"fillTranslucentGouraudZ", fillTranslucentGouraudZ, {Fill::TranslucentGouraud, true}},
    {"fillMappedFlat(texture)", withImage<fillMappedFlat, 0>, {Fill::MappedFlat, false, false}},
    {"fillMappedFlatZ(texture)", withImage<fillMappedFlatZ, 0>, {Fill::MappedFlat, true, false}},
    {"fillMappedGouraud(texture)",
     withImage<fillMappedGouraud, 0>,
     {Fill::MappedGouraud, false, false}},
    {"fillMappedGouraudZ(texture)",
     withImage<fillMappedGouraudZ, 0>,
     {Fill::MappedGouraud, true, false}},
    {"fillMappedFlat(env)", withImage<fillMappedFlat, 1>, {Fill::MappedFlat, false, true}},
    {"fillMappedFlatZ(env)", withImage<fillMappedFlatZ, 1>, {Fill::MappedFlat, true, true}},
    {"fillMappedGouraud(env)", withImage<fillMappedGouraud, 1>, {Fill::MappedGouraud, false, true}},
    {"fillMappedGouraudZ(env)",
     withImage<fillMappedGouraudZ, 1>,
     {Fill::MappedGouraud, true, true}},
    {"fillPerspectiveFlat", fillPerspectiveFlat, {Fill::PerspectiveFlat, false}},
    {"fillPerspectiveFlatZ", fillPerspectiveFlatZ, {Fill::PerspectiveFlat, true}},
    {"fillPerspectiveGouraud", fillPerspectiveGouraud, {Fill::PerspectiveGouraud, false}},
    {"fillPerspectiveGouraudZ", fillPerspectiveGouraudZ, {Fill::PerspectiveGouraud, true}},
    {"fillTextureEnv", fillTextureEnv, {Fill::TextureEnv, false}},
    {"fillTextureEnvZ", fillTextureEnvZ, {Fill::TextureEnv, true}},
};

void PrintTo(const FillerCase& f, std::ostream* os) {
  *os << f.name;
}

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  int32_t range(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(gen);
  }
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  bool chance(int percent) { return range(0, 99) < percent; }
  int32_t any32() { return static_cast<int32_t>(gen()); }
};

// Screen positions: mostly on and around the canvas, in whole, half and odd
// fractions of pixels; now and then far off it or anywhere in the range.
Fixed randomPosition(Rng& r, int size) {
  switch (r.range(0, 19)) {
    case 0:
      return r.any32();
    case 1:
      return fx(r.real(-2000, 2000));
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      return fx(r.range(-8, size + 8) + 0.5);
    case 7:
    case 8:
    case 9:
      return fx(r.range(-8, size + 8));
    default:
      return fx(r.real(-8, size + 8));
  }
}

double randomShade(Rng& r) {
  if (r.chance(10)) return r.range(0, 1);
  if (r.chance(20)) return r.range(0, 256) / 256.0;  // the lookup's own steps
  if (r.chance(95)) return r.real(0, 1);
  const double odd[] = {-0.25, 1.5, 1e12, -1e12, std::numeric_limits<double>::quiet_NaN()};
  return odd[r.range(0, 4)];
}

// Depths whose 1/z lands in the range of the depth buffer's starting values.
double randomDepth(Rng& r) {
  if (r.chance(95)) return std::exp(r.real(std::log(0.3), std::log(30.0)));
  const double odd[] = {1e-30, 1e30, 0.0, -2.0, 1e-3};
  return odd[r.range(0, 4)];
}

Fixed randomCoord(Rng& r) {
  if (r.chance(5)) return r.any32();
  return fx(r.real(-3, 3));
}

/// One canvas's worth of random surroundings: sizes, clip, images, and the
/// buffers' starting contents.
struct World {
  int width = 0, height = 0;
  int top = 0, left = 0, bottom = 0, right = 0;
  std::vector<uint8_t> frame;
  std::vector<float> depth;
  std::vector<LineSpan> spans;
  std::unique_ptr<Image> texture, envMap;
};

World randomWorld(Rng& r) {
  World w;
  w.width = r.chance(10) ? r.range(1, 3) : r.range(8, 40);
  w.height = r.chance(10) ? r.range(1, 3) : r.range(8, 32);
  w.top = 0, w.left = 0, w.bottom = w.height, w.right = w.width;
  if (r.chance(40)) {  // a narrower clip, or one reaching past the screen
    w.top = r.range(-4, w.height), w.bottom = r.range(w.top, w.height + 4);
    w.left = r.range(-4, w.width), w.right = r.range(w.left, w.width + 4);
  }
  const auto n = static_cast<size_t>(w.width * w.height);
  w.frame.resize(n);
  for (auto& p : w.frame) p = static_cast<uint8_t>(r.range(0, 255));
  w.depth.resize(n);
  for (auto& z : w.depth) z = r.chance(40) ? 0.0f : static_cast<float>(r.real(0, 1.5));
  w.spans.resize(static_cast<size_t>(w.height));
  for (auto& s : w.spans) {
    const auto empty = static_cast<uint16_t>(w.width);
    s = LineSpan{empty, 0, empty, 0};
    if (r.chance(30)) {
      s.curMin = static_cast<uint16_t>(r.range(0, w.width));
      s.curMax = static_cast<uint16_t>(r.range(s.curMin, w.width));
      s.prevMin = static_cast<uint16_t>(r.range(0, w.width));
      s.prevMax = static_cast<uint16_t>(r.range(0, w.width));
    }
  }
  w.texture = std::make_unique<Image>(r.range(0, 6), r.range(0, 6));
  w.envMap = std::make_unique<Image>(r.range(0, 6), r.range(0, 6));
  for (auto& p : w.texture->pixels) p = static_cast<uint8_t>(r.range(0, 255));
  for (auto& p : w.envMap->pixels) p = static_cast<uint8_t>(r.range(0, 255));
  return w;
}

/// A random triangle and material; with `again` only the material and the
/// shades change, so that the depth test meets equal values.
void randomTriangle(Rng& r, const World& w, Tri& t, bool again) {
  for (int k = 0; k < 3 && !again; ++k) {
    t.v[k].screenX = randomPosition(r, w.width);
    t.v[k].screenY = randomPosition(r, w.height);
    t.v[k].viewZ = randomDepth(r);
    t.v[k].envU = randomCoord(r);
    t.v[k].envV = randomCoord(r);
    t.face.texU[k] = randomCoord(r);
    t.face.texV[k] = randomCoord(r);
  }
  if (!again && r.chance(20)) {  // shared rows or columns: flat tops, flat bottoms, ties
    const int a = r.range(0, 2), b = (a + 1 + r.range(0, 1)) % 3;
    if (r.chance(70)) t.v[a].screenY = t.v[b].screenY + r.range(-0xFFFF, 0xFFFF);
    if (r.chance(30)) t.v[a].screenX = t.v[b].screenX;
  }
  const bool bright = r.chance(15);  // shades at and near 1: the lookup's last entry
  for (auto& v : t.v) v.shade = bright ? (r.chance(50) ? 1.0 : r.real(0.95, 1)) : randomShade(r);
  t.face.flatShade = randomShade(r);
  Material& m = t.material;
  m.texture = r.chance(95) ? &w.texture->texture : nullptr;
  m.envMap = r.chance(95) ? &w.envMap->texture : nullptr;
  const double scales[] = {1.0, 1.0, 2.0, 0.5, r.real(-3, 3)};
  m.envScale = scales[r.range(0, 4)];
  m.colorsUsed = static_cast<uint8_t>(r.chance(80) ? r.range(1, 32) : r.range(0, 255));
  m.paletteBase = static_cast<uint8_t>(r.range(0, 255));
  m.shadeRange = static_cast<uint8_t>(r.chance(80) ? r.range(0, 16) : r.range(0, 255));
  m.perspective = static_cast<uint8_t>(r.chance(10) ? 0 : r.range(1, r.chance(50) ? 255 : 8));
  for (auto& e : m.lookup) e = static_cast<uint8_t>(r.range(0, 255));
}

/// The canvas with the world's starting contents and clip.
std::unique_ptr<Canvas> makeCanvas(const World& w, bool depth, bool spans) {
  auto c = std::make_unique<Canvas>(w.width, w.height, depth, spans);
  c->setClip(w.top, w.left, w.bottom, w.right);
  std::memcpy(c->camera.frameBuffer, w.frame.data(), w.frame.size());
  if (depth) std::memcpy(c->camera.zBuffer, w.depth.data(), w.depth.size() * sizeof(float));
  if (spans) std::memcpy(c->camera.spans, w.spans.data(), w.spans.size() * sizeof(LineSpan));
  return c;
}

/// The first difference between two canvases, or "" when they are equal.
std::string firstDifference(Canvas& got, Canvas& want) {
  std::ostringstream out;
  for (int y = 0; y < got.height; ++y) {
    for (int x = 0; x < got.width; ++x) {
      if (got.at(x, y) != want.at(x, y)) {
        out << "frame (" << x << "," << y << "): filler " << int{got.at(x, y)} << ", reference "
            << int{want.at(x, y)} << "\n  row " << y << " filler   ";
        for (int v : got.row(y)) out << v << ' ';
        out << "\n  row " << y << " reference ";
        for (int v : want.row(y)) out << v << ' ';
        return out.str();
      }
      if (!got.depth.empty() && std::memcmp(&got.z(x, y), &want.z(x, y), sizeof(float)) != 0) {
        out.precision(9);
        out << "depth (" << x << "," << y << "): filler " << got.z(x, y) << ", reference "
            << want.z(x, y);
        return out.str();
      }
    }
    if (!got.spans.empty()) {
      const LineSpan a = got.span(y), b = want.span(y);
      if (a.curMin != b.curMin || a.curMax != b.curMax || a.prevMin != b.prevMin ||
          a.prevMax != b.prevMax) {
        out << "span of row " << y << ": filler " << a.curMin << ".." << a.curMax << ", reference "
            << b.curMin << ".." << b.curMax;
        return out.str();
      }
    }
  }
  if (!got.guardsIntact()) return "the filler wrote outside its buffers";
  return "";
}

std::string describe(const Tri& t, const World& w, bool depth, bool spans) {
  std::ostringstream out;
  out.precision(17);
  out << "canvas " << w.width << "x" << w.height << " clip top " << w.top << " left " << w.left
      << " bottom " << w.bottom << " right " << w.right << (depth ? ", depth buffer" : "")
      << (spans ? ", spans" : "") << "\n";
  for (int k = 0; k < 3; ++k) {
    const Vertex& v = t.v[k];
    out << "  corner " << k << ": screen " << v.screenX << "," << v.screenY << " ("
        << v.screenX / 65536.0 << "," << v.screenY / 65536.0 << ") viewZ " << v.viewZ << " shade "
        << v.shade << " env " << v.envU << "," << v.envV << " tex " << t.face.texU[k] << ","
        << t.face.texV[k] << "\n";
  }
  const Material& m = t.material;
  out << "  flatShade " << t.face.flatShade << "; material colorsUsed " << int{m.colorsUsed}
      << " paletteBase " << int{m.paletteBase} << " shadeRange " << int{m.shadeRange}
      << " perspective " << int{m.perspective} << " envScale " << m.envScale;
  if (m.texture != nullptr) {
    out << " texture " << (1 << m.texture->widthLog2) << "x" << (1 << m.texture->heightLog2);
  }
  if (m.envMap != nullptr) {
    out << " envMap " << (1 << m.envMap->widthLog2) << "x" << (1 << m.envMap->heightLog2);
  }
  return out.str();
}

// Seeds and triangles per filler and buffer set: enough that every filler
// meets flat tops, clipped spans, sub-span remainders and depth ties many
// times, and quick under the sanitizers.
constexpr uint32_t seedsPerCase = 12;
constexpr int trianglesPerWorld = 40;

/// Compares one filler with the reference on every seed; adds the number of
/// frame pixels that its triangles changed to `changed`.
void compareFiller(const FillerCase& f, bool depth, bool spans, long& changed,
                   uint32_t seeds = seedsPerCase) {
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    Rng r(seed * 7919u + (depth ? 1u : 0u) + (spans ? 2u : 0u));
    const World w = randomWorld(r);
    auto got = makeCanvas(w, depth, spans);
    auto want = makeCanvas(w, depth, spans);
    Tri t;
    for (int i = 0; i < trianglesPerWorld; ++i) {
      randomTriangle(r, w, t, i > 0 && r.chance(10));
      const std::vector<uint8_t> frameBefore = got->frame;
      f.fill(&got->camera, &t.face);
      reference::draw(want->camera, t.face, f.ref);
      for (size_t k = 0; k < frameBefore.size(); ++k) changed += frameBefore[k] != got->frame[k];
      const std::string diff = firstDifference(*got, *want);
      if (diff.empty()) continue;
      // Drawn alone on a fresh canvas, does it still differ?
      auto alone = makeCanvas(w, depth, spans);
      auto aloneRef = makeCanvas(w, depth, spans);
      f.fill(&alone->camera, &t.face);
      reference::draw(aloneRef->camera, t.face, f.ref);
      const bool failsAlone = !firstDifference(*alone, *aloneRef).empty();
      FAIL() << f.name << " differs from the reference at triangle " << i << " of seed " << seed
             << (failsAlone ? " (also drawn alone on a fresh canvas)"
                            : " (only after the triangles before it)")
             << ":\n  " << diff << "\n"
             << describe(t, w, depth, spans);
    }
  }
}

class RasterReference : public ::testing::TestWithParam<FillerCase> {};

TEST_P(RasterReference, MatchesByteForByte) {
  const FillerCase& f = GetParam();
  long changed = 0;
  for (bool spans : {true, false}) {
    compareFiller(f, f.ref.depth, spans, changed);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(changed, 5000) << "the triangles do reach the canvas";
  // The plain fillers leave a depth buffer alone; the depth fillers draw
  // nothing without one.
  compareFiller(f, !f.ref.depth, true, changed);
}

std::string fillerName(const ::testing::TestParamInfo<FillerCase>& info) {
  std::string s;
  for (const char* c = info.param.name; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) s += *c;
    if (*c == '(') s += '_';
  }
  return s;
}

INSTANTIATE_TEST_SUITE_P(AllFillers, RasterReference, ::testing::ValuesIn(fillers), fillerName);

// The same comparison, on fewer seeds, with the span loops of each other
// vector instruction set the machine has (the tests above run the one chosen
// for it), and with the scalar loops alone. (Long spans meet every set in
// raster_simd_test.cpp.)
class RasterReferenceOnTarget : public ::testing::TestWithParam<std::string> {};

TEST_P(RasterReferenceOnTarget, EveryFillerMatches) {
  struct Restore {
    ~Restore() { raster::useSpanTarget(""); }
  } restore;
  ASSERT_TRUE(raster::useSpanTarget(GetParam()));
  constexpr uint32_t seeds = 4;
  for (const FillerCase& f : fillers) {
    long changed = 0;
    for (bool spans : {true, false}) {
      compareFiller(f, f.ref.depth, spans, changed, seeds);
      if (HasFatalFailure()) return;
    }
    compareFiller(f, !f.ref.depth, true, changed, seeds);
    if (HasFatalFailure()) return;
  }
}

std::vector<std::string> otherTargetsAndScalar() {
  std::vector<std::string> t = raster::spanTargets();
  const char* chosen = raster::spanKernels() != nullptr ? raster::spanKernels()->name : "scalar";
  std::erase(t, std::string(chosen));
  t.emplace_back("scalar");
  if (std::string(chosen) == "scalar") t.pop_back();
  if (t.empty()) t.emplace_back("scalar");
  return t;
}

INSTANTIATE_TEST_SUITE_P(Spans, RasterReferenceOnTarget,
                         ::testing::ValuesIn(otherTargetsAndScalar()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace veldo
