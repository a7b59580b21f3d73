// The vector span loops of every instruction set this machine has against
// the scalar loops, byte for byte, on random long spans: wrapping fixed-point
// quantities, shades outside the lookup table, tiny and large images, and 1/z
// chains that cross binades, tie on half steps, stand still, or are not
// numbers at all. The buffers are fenced by guard cells.
#include <gtest/gtest.h>
#include <veldo/raster/span_simd_p.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace veldo {
namespace {

using raster::SpanJob;
using raster::SpanKernels;

constexpr int kGuard = 64;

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

/// 1/z at the first pixel: ordinary values, values just beside a power of
/// two (where the chain changes binade), and the odd ones.
float randomZ(Rng& r) {
  const int pick = r.range(0, 99);
  if (pick < 50) return static_cast<float>(std::exp(r.real(std::log(1e-4), std::log(10.0))));
  if (pick < 85) {
    const float p = std::ldexp(1.0f, r.range(-14, 3));
    const float ulp = std::ldexp(1.0f, std::ilogb(p) - 23);
    return (r.chance(50) ? -1.0f : 1.0f) * (p + ulp * static_cast<float>(r.range(-3000, 3000)));
  }
  const float odd[] = {0.0f,
                       -0.0f,
                       std::numeric_limits<float>::denorm_min() * 7,
                       std::numeric_limits<float>::min(),
                       std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN(),
                       -0.5f,
                       std::numeric_limits<float>::max()};
  return odd[r.range(0, 7)];
}

/// The per-pixel step: whole and half grid steps of z's binade (the half
/// steps tie), fractions of one, and the odd ones.
float randomDz(Rng& r, float z) {
  const int e = std::isfinite(z) && z != 0.0f ? std::ilogb(z) : -10;
  const float ulp = std::ldexp(1.0f, e - 23);
  switch (r.range(0, 9)) {
    case 0:
      return 0.0f;
    case 1:
      return ulp * (static_cast<float>(r.range(-3000, 3000)) + 0.5f);
    case 2:
      return ulp * static_cast<float>(r.range(-40, 40)) * 0.25f;
    case 3:
      return ulp * static_cast<float>(r.real(-0.49, 0.49));
    case 4:
      return r.chance(50) ? z * static_cast<float>(r.real(-2, 2))
                          : std::numeric_limits<float>::quiet_NaN();
    case 5:
      return ulp * static_cast<float>(r.range(-300000, 300000));
    default:
      return ulp * static_cast<float>(r.real(-3000, 3000));
  }
}

int32_t randomQuantity(Rng& r) {
  return r.chance(20) ? r.any32() : r.range(-(1 << 24), 1 << 24);
}

int32_t randomStep(Rng& r) {
  if (r.chance(10)) return r.any32();
  if (r.chance(10)) return 0;
  return r.range(-(1 << 17), 1 << 17);
}

/// An image of 2^w x 2^h random texels.
struct Image {
  std::vector<uint8_t> pixels;
  raster::TexelAddress address{};
  Image(Rng& r, uint8_t w, uint8_t h) : pixels(size_t{1} << (w + h)) {
    for (auto& p : pixels) p = static_cast<uint8_t>(r.range(0, 255));
    Texture t{};
    t.widthLog2 = w;
    t.heightLog2 = h;
    t.pixels = pixels.data();
    raster::texelAddress(&t, address);
  }
};

/// Frame and depth buffers for one span, fenced by guard cells.
struct Buffers {
  std::vector<uint8_t> frame;
  std::vector<float> depth;
  Buffers(Rng& r, int32_t n, float z, float dz) : frame(n + 2 * kGuard), depth(n + 2 * kGuard) {
    for (auto& p : frame) p = static_cast<uint8_t>(r.range(0, 255));
    // Stored 1/z near the span's own, sometimes the very value (a tie, not
    // drawn), sometimes empty.
    float zi = z;
    for (int32_t i = 0; i < n + 2 * kGuard; ++i) {
      const int pick = r.range(0, 9);
      depth[i] = pick < 3 ? 0.0f : pick < 5 ? zi : zi * static_cast<float>(r.real(0.9, 1.1));
      if (i >= kGuard) zi += dz;
    }
  }
};

struct Case {
  SpanJob job;
  std::vector<uint8_t> table;
};

/// A random span for kernel `kind` (0 shade, 1 translucent, 2 mapped flat,
/// 3 mapped Gouraud, 4 texture + environment, 5 perspective flat,
/// 6 perspective Gouraud).
void randomJob(Rng& r, int kind, SpanJob& j) {
  j.n = r.chance(80) ? r.range(1, 400) : r.range(400, 2000);
  j.z = randomZ(r);
  j.dz = randomDz(r, j.z);
  for (int k = 0; k < 4; ++k) {
    j.f[k] = randomQuantity(r);
    j.df[k] = randomStep(r);
  }
  const bool shaded = kind == 3 || kind == 6;
  if (shaded && r.chance(70)) {  // a shade mostly inside the table, now and then leaving it
    const int k = kind == 3 ? 2 : 0;
    j.f[k] = r.range(-2000, 67000);
    j.df[k] = r.range(-300, 300);
  }
  if (kind >= 5) {
    const double depth = r.chance(95) ? r.real(0.5, 200) : r.real(-5, 5);
    j.z = static_cast<float>(1.0 / depth);
    j.dz = static_cast<float>(r.real(-1e-4, 1e-4) / depth);
    j.uz = r.real(-2e5, 2e5) / (4096.0 * depth);
    j.vz = r.real(-2e5, 2e5) / (4096.0 * depth);
    j.duz = r.real(-400, 400) / (4096.0 * depth);
    j.dvz = r.real(-400, 400) / (4096.0 * depth);
    j.shift = static_cast<unsigned>(r.range(1, 5));
    if (r.chance(5)) j.z = 0.0f, j.dz = r.chance(50) ? 0.0f : j.dz;  // quotients without bound
  }
  j.base = static_cast<uint8_t>(r.range(0, 255));
}

/// Draws the span with the scalar loops.
template <class D>
void scalarSpan(int kind, const SpanJob& j) {
  switch (kind) {
    case 0:
      raster::shadeSpan<D>(j.fb, j.zb, j.n, j.z, j.dz, j.f[0], j.df[0]);
      break;
    case 1:
      raster::translucentSpan<D>(j.fb, j.zb, j.n, j.z, j.dz, j.table, j.f[0], j.df[0]);
      break;
    case 2:
    case 3: {
      raster::MappedRun run{j.f[0], j.f[1], j.df[0], j.df[1], j.f[2], j.df[2]};
      if (kind == 3) {
        raster::mappedSpan<D, true>(j.fb, j.zb, j.n, j.z, j.dz, j.tex, j.table, j.base, run,
                                    raster::shadeStaysInTable(j.f[2], j.df[2], j.n));
      } else {
        raster::mappedSpan<D, false>(j.fb, j.zb, j.n, j.z, j.dz, j.tex, j.table, j.base, run, true);
      }
      break;
    }
    case 4:
      raster::textureEnvSpan<D>(j.fb, j.zb, j.n, j.z, j.dz, j.tex, j.env, j.table, j.f, j.df);
      break;
    case 5:
      raster::perspectiveSpan<D, false>(j);
      break;
    default:
      raster::perspectiveSpan<D, true>(j);
      break;
  }
}

/// Draws span `j` into `want` with the scalar loops and into `got` (a copy
/// of `want`) with `loop`; true where both leave the same frame and depth
/// bytes.
bool drawsAsScalar(int kind, bool z, const SpanJob& j, raster::SpanFn loop, Buffers& want,
                   Buffers& got) {
  SpanJob sj = j, vj = j;
  sj.fb = want.frame.data() + kGuard;
  vj.fb = got.frame.data() + kGuard;
  sj.zb = z ? want.depth.data() + kGuard : nullptr;
  vj.zb = z ? got.depth.data() + kGuard : nullptr;
  if (z) {
    scalarSpan<raster::DepthTest>(kind, sj);
  } else {
    scalarSpan<raster::NoDepth>(kind, sj);
  }
  loop(vj);
  return want.frame == got.frame &&
         std::memcmp(want.depth.data(), got.depth.data(), want.depth.size() * 4) == 0;
}

raster::SpanFn vectorSpan(const SpanKernels& k, int kind, bool z) {
  switch (kind) {
    case 0:
      return k.shade[z];
    case 1:
      return k.translucent[z];
    case 2:
      return k.mapped[0][z];
    case 3:
      return k.mapped[1][z];
    case 4:
      return k.textureEnv[z];
    case 5:
      return k.perspective[0][z];
    default:
      return k.perspective[1][z];
  }
}

const char* const kKinds[] = {"shade",
                              "translucent",
                              "mapped flat",
                              "mapped Gouraud",
                              "texture + environment",
                              "perspective flat",
                              "perspective Gouraud"};

/// Puts the automatic choice back however a test ends.
struct RestoreTarget {
  ~RestoreTarget() { raster::useSpanTarget(""); }
};

class SpanTargets : public ::testing::TestWithParam<std::string> {};

TEST_P(SpanTargets, GiveTheScalarLoopsBytes) {
  if (GetParam() == "none") GTEST_SKIP() << "built without vector loops";
  RestoreTarget restore;
  ASSERT_TRUE(raster::useSpanTarget(GetParam()));
  const SpanKernels* k = raster::spanKernels();
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(std::string(k->name), GetParam());
  Rng r(2024);
  long drawn = 0;
  for (int kind = 0; kind < 7; ++kind) {
    for (bool z : {false, true}) {
      const raster::SpanFn loop = vectorSpan(*k, kind, z);
      if (loop == nullptr) continue;  // left to the scalar loops on this set
      for (int i = 0; i < 150; ++i) {
        SpanJob j{};
        randomJob(r, kind, j);
        std::vector<uint8_t> table(256);
        for (auto& e : table) e = static_cast<uint8_t>(r.range(0, 255));
        const auto w = static_cast<uint8_t>(r.chance(10) ? r.range(0, 1) : r.range(0, 8));
        const auto h = static_cast<uint8_t>(r.chance(10) ? r.range(0, 1) : r.range(0, 8));
        const Image tex(r, w, h);
        const Image env(r, static_cast<uint8_t>(r.range(0, 7)),
                        static_cast<uint8_t>(r.range(0, 7)));
        j.table = table.data();
        j.tex = tex.address;
        j.env = env.address;
        Buffers want(r, j.n, j.z, j.dz);
        Buffers got = want;
        const std::vector<uint8_t> before = want.frame;
        const bool same = drawsAsScalar(kind, z, j, loop, want, got);
        for (size_t p = 0; p < before.size(); ++p) drawn += before[p] != want.frame[p];
        ASSERT_TRUE(same) << kKinds[kind] << (z ? " with depth" : "") << ", span " << i << ": n "
                          << j.n << " z " << j.z << " dz " << j.dz << " f " << j.f[0] << ","
                          << j.f[1] << "," << j.f[2] << "," << j.f[3] << " df " << j.df[0] << ","
                          << j.df[1] << "," << j.df[2] << "," << j.df[3] << " image " << int{w}
                          << "x" << int{h} << " shift " << j.shift;
      }
    }
  }
  EXPECT_GT(drawn, 20000) << "the spans do draw";
}

// Texture seen at about its own size or larger: steps below a texel a pixel,
// so that a vector's texels lie close together and may be read as a window
// of whole image rows. Images as narrow and as low as such a window (16 x 8)
// and a little larger, spans starting anywhere (near the right and bottom
// edges, across them, far outside), and the tiny images that take the
// scalar loops (4 and 8 bytes).
TEST_P(SpanTargets, TexelsCloseTogetherNearTheImageEdges) {
  if (GetParam() == "none") GTEST_SKIP() << "built without vector loops";
  RestoreTarget restore;
  ASSERT_TRUE(raster::useSpanTarget(GetParam()));
  const SpanKernels* k = raster::spanKernels();
  ASSERT_NE(k, nullptr);
  const std::array<std::array<uint8_t, 2>, 6> sizes = {
      {{4, 3}, {5, 3}, {4, 4}, {6, 5}, {2, 0}, {1, 2}}};  // log2 width, height
  Rng r(77);
  for (int kind = 2; kind < 7; ++kind) {
    for (bool z : {false, true}) {
      const raster::SpanFn loop = vectorSpan(*k, kind, z);
      if (loop == nullptr) continue;
      for (const auto& size : sizes) {
        for (int i = 0; i < 60; ++i) {
          SpanJob j{};
          randomJob(r, kind, j);
          const Image tex(r, size[0], size[1]);
          const Image env(r, size[1] + 1, size[0]);
          const int32_t width = 65536 << size[0], height = 65536 << size[1];
          // Start a few texels from the far edges (or anywhere), step by
          // less than a texel across and less than half a texel down.
          for (int q = 0; q < 4; ++q) {
            const int32_t side = q % 2 == 0 ? width : height;
            j.f[q] = r.chance(70) ? side - r.range(0, 20 * 65536) + side * r.range(-3, 3)
                                  : randomQuantity(r);
            j.df[q] = q % 2 == 0 ? r.range(-65535, 65535) : r.range(-30000, 30000);
            if (r.chance(10)) j.df[q] = 0;
          }
          if (kind >= 5) {  // u/z, v/z near the edges, steps of a fraction of a texel
            const double depth = 1.0 / j.z;
            j.uz = (static_cast<double>(j.f[0]) / 4096.0) / depth;
            j.vz = (static_cast<double>(j.f[1]) / 4096.0) / depth;
            j.duz = (static_cast<double>(j.df[0]) / 4096.0) / depth;
            j.dvz = (static_cast<double>(j.df[1]) / 4096.0) / depth;
          }
          std::vector<uint8_t> table(256);
          for (auto& e : table) e = static_cast<uint8_t>(r.range(0, 255));
          j.table = table.data();
          j.tex = tex.address;
          j.env = env.address;
          Buffers want(r, j.n, j.z, j.dz);
          Buffers got = want;
          const bool same = drawsAsScalar(kind, z, j, loop, want, got);
          ASSERT_TRUE(same) << kKinds[kind] << (z ? " with depth" : "") << ", image "
                            << int{size[0]} << "x" << int{size[1]} << ", span " << i << ": n "
                            << j.n << " f " << j.f[0] << "," << j.f[1] << "," << j.f[2] << ","
                            << j.f[3] << " df " << j.df[0] << "," << j.df[1] << "," << j.df[2]
                            << "," << j.df[3] << " shift " << j.shift;
        }
      }
    }
  }
}

// The short loops (a span of a few vectors, the last stored under a mask) on
// every length from one pixel to a little past the longest they take (which
// they hand to the long loops): random spans whose 1/z crosses binades, ties
// on half steps or the stored values, stands still or is not a number.
TEST_P(SpanTargets, ShortLoopsGiveTheScalarLoopsBytes) {
  if (GetParam() == "none") GTEST_SKIP() << "built without vector loops";
  RestoreTarget restore;
  ASSERT_TRUE(raster::useSpanTarget(GetParam()));
  const SpanKernels* k = raster::spanKernels();
  ASSERT_NE(k, nullptr);
  Rng r(33);
  long drawn = 0;
  for (int kind = 2; kind < 4; ++kind) {
    for (bool z : {false, true}) {
      const raster::SpanFn loop = k->mappedShort[kind - 2][z];
      if (loop == nullptr) continue;  // no short loops on this set
      // Every length up to a few vectors, then the longest ones around.
      std::vector<int32_t> lengths;
      for (int32_t n = 1; n <= 72; ++n) lengths.push_back(n);
      for (int32_t n = k->shortMax - 17; n <= k->shortMax + 2; ++n) lengths.push_back(n);
      for (const int32_t n : lengths) {
        for (int i = 0; i < 16; ++i) {
          SpanJob j{};
          randomJob(r, kind, j);
          j.n = n;
          std::vector<uint8_t> table(256);
          for (auto& e : table) e = static_cast<uint8_t>(r.range(0, 255));
          const Image tex(r, static_cast<uint8_t>(r.range(0, 8)),
                          static_cast<uint8_t>(r.range(0, 8)));
          j.table = table.data();
          j.tex = tex.address;
          Buffers want(r, j.n, j.z, j.dz);
          Buffers got = want;
          const std::vector<uint8_t> before = want.frame;
          const bool same = drawsAsScalar(kind, z, j, loop, want, got);
          for (size_t p = 0; p < before.size(); ++p) drawn += before[p] != want.frame[p];
          ASSERT_TRUE(same) << kKinds[kind] << (z ? " with depth" : "") << ": n " << n << " z "
                            << j.z << " dz " << j.dz << " f " << j.f[0] << "," << j.f[1] << ","
                            << j.f[2] << " df " << j.df[0] << "," << j.df[1] << "," << j.df[2];
        }
      }
    }
  }
  if (k->mappedShort[0][0] != nullptr) {
    EXPECT_GT(drawn, 10000) << "the spans do draw";
  }
}

std::vector<std::string> targets() {
  std::vector<std::string> t = raster::spanTargets();
  if (t.empty()) t.emplace_back("none");  // keeps the suite instantiated
  return t;
}

std::string targetName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, SpanTargets, ::testing::ValuesIn(targets()), targetName);

TEST(SpanTarget, NamesAreCheckedAndScalarHasNoKernels) {
  RestoreTarget restore;
  EXPECT_FALSE(raster::useSpanTarget("no such set"));
  ASSERT_TRUE(raster::useSpanTarget("scalar"));
  EXPECT_EQ(raster::spanKernels(), nullptr);
  ASSERT_TRUE(raster::useSpanTarget(""));
}

}  // namespace
}  // namespace veldo
