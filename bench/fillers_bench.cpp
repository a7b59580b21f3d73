// Every filler, with and without the span table, on a fixed seeded set of
// triangles whose rows average about 16, 64 or 320 pixels, each beside the
// machine's own limit for its work (not a copy of the filler):
// - bw_ns_px: the frame- and depth-buffer bytes it reads and writes per pixel
//   (bytes_px) at the bandwidth memset (write only) or memcpy (read and
//   write) reach over buffers of the same size, measured once per run;
// - add_ns_px: for the depth-tested fillers, the latency of one
//   single-precision addition that depends on the one before, since each
//   pixel's 1/z is the previous pixel's plus the step, rounded.
// Reported per row: ns_px (the filler, set-up and edge walk included), both
// limits, x_limit (ns_px over the larger limit), the label naming the larger
// limit, span (the mean row length actually drawn) and tris (triangles in
// the set).
//
// With --ratios the program runs no benchmark but compares, inside this one
// process, the scalar span loops with the vector loops on the same
// triangles: for each filler and row length it alternates blocks (one pass
// over the set each) of the two, in the order scalar-vector, vector-scalar,
// ..., and prints the median of the block-by-block time ratios with their
// range, beside the median ns per pixel of each. Options:
//   --ratios[=SUBSTRING]   only the fillers whose name holds SUBSTRING
//   --ratio-blocks=N       block pairs per filler and row length (default 21)
//   --ratio-target=NAME    the vector loops of NAME (default: the automatic
//                          choice; see VELDO_SIMD)
//   --ratio-spans=16,64    the row lengths (default 16,64,320; also 8, 12, 24)
//   --ratio-short          the vector loops without their short loops (spans
//                          too short for the others left to the scalar loops)
//                          against the same with them, in place of scalar
//                          against vector
// Before timing, one pass of each is drawn from the same buffers and the two
// results compared byte for byte; a difference is reported as DIFFERENT.
#include <benchmark/benchmark.h>
#include <veldo/raster/fillers_p.h>
#include <veldo/raster/span_simd_p.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"

namespace veldo::bench {
namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 1024;
// The first three are benchmarked; the short ones after them, around the
// vector widths, are for --ratios.
constexpr int kSpanSizes[] = {16, 64, 320, 8, 12, 24};
constexpr int kSpanSizeCount = 6;
constexpr int kBenchmarkedSizes = 3;
/// Pixels drawn per pass over a set, roughly: enough to leave the caches.
constexpr double kPixelsPerPass = 2.0e6;
/// Texels per pixel along a row, as on a texture seen at about its own size.
constexpr double kTexelsPerPixel = 0.75;
constexpr double kTexAngle = 0.5;

using Clock = std::chrono::steady_clock;

// ---- the fillers -------------------------------------------------------------

enum class Look { Solid, Translucent, Texture, Env, Perspective, TextureEnv };

struct FillerInfo {
  const char* name;
  Look look;
  uint8_t fillShade;
  bool z;
  void (*fill)(Camera*, const Face*);
};

// The mapped fillers are run twice: on the texture and on the environment map.
const FillerInfo kFillers[] = {
    {"fillSolidFlat", Look::Solid, 1, false, fillSolidFlat},
    {"fillSolidFlatZ", Look::Solid, 1, true, fillSolidFlatZ},
    {"fillSolidGouraud", Look::Solid, 2, false, fillSolidGouraud},
    {"fillSolidGouraudZ", Look::Solid, 2, true, fillSolidGouraudZ},
    {"fillTranslucentFlat", Look::Translucent, 1, false, fillTranslucentFlat},
    {"fillTranslucentFlatZ", Look::Translucent, 1, true, fillTranslucentFlatZ},
    {"fillTranslucentGouraud", Look::Translucent, 2, false, fillTranslucentGouraud},
    {"fillTranslucentGouraudZ", Look::Translucent, 2, true, fillTranslucentGouraudZ},
    {"fillMappedFlat", Look::Texture, 1, false,
     [](Camera* c, const Face* f) { fillMappedFlat(c, f, 0); }},
    {"fillMappedFlatZ", Look::Texture, 1, true,
     [](Camera* c, const Face* f) { fillMappedFlatZ(c, f, 0); }},
    {"fillMappedGouraud", Look::Texture, 2, false,
     [](Camera* c, const Face* f) { fillMappedGouraud(c, f, 0); }},
    {"fillMappedGouraudZ", Look::Texture, 2, true,
     [](Camera* c, const Face* f) { fillMappedGouraudZ(c, f, 0); }},
    {"fillMappedFlat(env)", Look::Env, 1, false,
     [](Camera* c, const Face* f) { fillMappedFlat(c, f, 1); }},
    {"fillMappedFlatZ(env)", Look::Env, 1, true,
     [](Camera* c, const Face* f) { fillMappedFlatZ(c, f, 1); }},
    {"fillMappedGouraud(env)", Look::Env, 2, false,
     [](Camera* c, const Face* f) { fillMappedGouraud(c, f, 1); }},
    {"fillMappedGouraudZ(env)", Look::Env, 2, true,
     [](Camera* c, const Face* f) { fillMappedGouraudZ(c, f, 1); }},
    {"fillPerspectiveFlat", Look::Perspective, 1, false, fillPerspectiveFlat},
    {"fillPerspectiveFlatZ", Look::Perspective, 1, true, fillPerspectiveFlatZ},
    {"fillPerspectiveGouraud", Look::Perspective, 2, false, fillPerspectiveGouraud},
    {"fillPerspectiveGouraudZ", Look::Perspective, 2, true, fillPerspectiveGouraudZ},
    {"fillTextureEnv", Look::TextureEnv, 0, false, fillTextureEnv},
    {"fillTextureEnvZ", Look::TextureEnv, 0, true, fillTextureEnvZ},
};

// ---- the scene the fillers draw ------------------------------------------------

/// One row of one triangle as the scan conversion drew it.
struct SpanRecord {
  uint32_t offset;    // pixel index of the first column
  uint16_t length;    // pixels
  uint16_t triangle;  // index of the triangle in its set
};

struct TriangleSet {
  std::vector<Vertex> vertices;  // three per face; never resized after the faces point in
  std::vector<Face> faces;
  std::vector<SpanRecord> spans;  // every row of every triangle, in drawing order
  int64_t pixels = 0;             // per pass
  int64_t rows = 0;               // rows with at least one pixel, per pass
};

struct Fixture {
  Buffers buffers{kWidth, kHeight};
  Camera* camera = nullptr;
  Texture* texture = nullptr;    // 256 x 256, 64 colours
  Texture* envMap = nullptr;     // 128 x 128, 32 colours
  Texture* teTexture = nullptr;  // 256 x 256, 16 colours, for texture plus environment
  Texture* teEnv = nullptr;      // 128 x 128, 8 colours
  Material materials[6][3]{};    // [look][fillShade]
  TriangleSet sets[kSpanSizeCount];
  ~Fixture() {
    freeCamera(camera);
    for (Texture* t : {texture, envMap, teTexture, teEnv}) freeTexture(t);
  }
};

Material makeMaterial(Look look, uint8_t fillShade, const Fixture& fx) {
  Material m{};
  m.fillShade = fillShade;
  m.shadeMode = fillShade;
  m.envScale = 1.0;
  m.paletteBase = 16;
  Rng rng(77 + static_cast<int>(look));
  switch (look) {
    case Look::Solid:
      m.fillType = 0;
      m.colorsUsed = 64;
      break;
    case Look::Translucent:
      m.fillType = 4;
      m.colorsUsed = 64;
      m.shadeRange = 8;
      for (auto& e : m.lookup) e = static_cast<uint8_t>(16 + rng.next() % 56);
      break;
    case Look::Texture:
    case Look::Perspective:
      m.fillType = 1;
      m.texture = fx.texture;
      m.perspective = look == Look::Perspective ? 12 : 0;  // 16-pixel sub-spans
      m.colorsUsed = 192;
      for (int n = 0; n < 256; ++n) m.lookup[n] = static_cast<uint8_t>(16 + (n >> 7) * 64);
      break;
    case Look::Env:
      m.fillType = 2;
      m.envMap = fx.envMap;
      m.colorsUsed = 192;
      for (int n = 0; n < 256; ++n) m.lookup[n] = static_cast<uint8_t>(16 + (n >> 6) * 32);
      break;
    case Look::TextureEnv:
      m.fillType = 3;
      m.fillShade = 0;
      m.texture = fx.teTexture;
      m.envMap = fx.teEnv;
      m.colorsUsed = 128;
      for (int e = 0; e < 8; ++e) m.lookup[e] = static_cast<uint8_t>(16 + e * 16);
      break;
  }
  return m;
}

Fixed toFixed(double v) {
  return static_cast<Fixed>(std::lround(v * 65536.0));
}

/// Triangles whose widest row is twice the target span, so that the mean
/// row holds about `span` pixels; heights from 2 to 4 spans (at least 48
/// rows, at most 400). Each triangle lies nearer than every one before it, so
/// that every pixel passes the depth test.
void buildSet(TriangleSet& set, int span, uint32_t seed) {
  Rng rng(seed);
  const double meanHeight = std::clamp(3.0 * span, 72.0, 300.0);
  const int count = std::max(4, static_cast<int>(kPixelsPerPass / (span * meanHeight)));
  set.vertices.assign(static_cast<size_t>(count) * 3, Vertex{});
  set.faces.assign(static_cast<size_t>(count), Face{});
  const double ca = std::cos(kTexAngle), sa = std::sin(kTexAngle);
  double depth = 2000.0;
  for (int i = 0; i < count; ++i) {
    const double h = std::clamp(rng.uniform(2.0 * span, 4.0 * span), 48.0, 400.0);
    const double slope = rng.uniform(-0.5, 0.5);
    const double midY = h * rng.uniform(0.25, 0.75);
    const double side = (rng.next() & 1) != 0 ? 2.0 * span : -2.0 * span;
    double px[3] = {0.0, slope * h, slope * midY + side};
    double py[3] = {0.0, h, midY};
    const double minX = std::min({px[0], px[1], px[2]});
    const double maxX = std::max({px[0], px[1], px[2]});
    const double x0 = rng.uniform(1.0 - minX, kWidth - 1.0 - maxX);
    const double y0 = rng.uniform(1.0, kHeight - 1.0 - h);
    Face& f = set.faces[static_cast<size_t>(i)];
    const int rot = static_cast<int>(rng.next() % 3);  // corner order varies
    for (int k = 0; k < 3; ++k) {
      const int c = (k + rot) % 3;
      Vertex& v = set.vertices[static_cast<size_t>(i) * 3 + k];
      const double x = x0 + px[c] + rng.uniform(0.0, 1.0);
      const double y = y0 + py[c] + rng.uniform(0.0, 1.0);
      v.screenX = toFixed(x);
      v.screenY = toFixed(y);
      v.viewZ = depth * (1.0 - 0.001 * rng.uniform(0.0, 1.0));
      v.shade = rng.uniform(0.0, 1.0);
      // Both maps are seen at about kTexelsPerPixel texels per pixel.
      const double tu = kTexelsPerPixel * (x * ca - y * sa);
      const double tv = kTexelsPerPixel * (x * sa + y * ca);
      v.envU = static_cast<Fixed>(tu / 128.0 * 65536.0);
      v.envV = static_cast<Fixed>(tv / 128.0 * 65536.0);
      f.vertices[k] = &v;
      f.texU[k] = static_cast<Fixed>(tu / 256.0 * 65536.0);
      f.texV[k] = static_cast<Fixed>(tv / 256.0 * 65536.0);
    }
    f.flatShade = rng.uniform(0.0, 1.0);
    depth *= 0.998;
  }
}

/// The rows each triangle of the set covers, read from the span table after
/// drawing it alone (one span a row, since a triangle is convex).
void measureSet(TriangleSet& set, Fixture& fx, Material* solid) {
  Camera* cam = fx.camera;
  cam->zBuffer = nullptr;
  set.pixels = set.rows = 0;
  set.spans.clear();
  for (size_t i = 0; i < set.faces.size(); ++i) {
    Face& f = set.faces[i];
    f.material = solid;
    resetSpans(cam);
    if (cam->spans == nullptr) return;
    fillSolidFlat(cam, &f);
    for (int32_t r = 0; r < cam->screenHeight; ++r) {
      const LineSpan& s = cam->spans[r];
      if (s.curMax > s.curMin) {
        set.pixels += s.curMax - s.curMin;
        set.rows += 1;
        set.spans.push_back({static_cast<uint32_t>(r * cam->screenWidth + s.curMin),
                             static_cast<uint16_t>(s.curMax - s.curMin), static_cast<uint16_t>(i)});
      }
    }
  }
}

Fixture& fixture() {
  static std::unique_ptr<Fixture> fx;
  if (fx) return *fx;
  fx = std::make_unique<Fixture>();
  fx->camera = newCamera(kWidth, kHeight, demoAspect, demoFov, 1, fx->buffers.frame.data(),
                         fx->buffers.depth.data());
  fx->texture = makeTexture(8, 8, 64, 1);
  fx->envMap = makeTexture(7, 7, 32, 2);
  fx->teTexture = makeTexture(8, 8, 16, 3);
  fx->teEnv = makeTexture(7, 7, 8, 4);
  for (int look = 0; look < 6; ++look) {
    for (uint8_t shade = 0; shade < 3; ++shade) {
      fx->materials[look][shade] = makeMaterial(static_cast<Look>(look), shade, *fx);
    }
  }
  for (int i = 0; i < kSpanSizeCount; ++i) {
    buildSet(fx->sets[i], kSpanSizes[i], 1000 + kSpanSizes[i]);
    measureSet(fx->sets[i], *fx, &fx->materials[static_cast<int>(Look::Solid)][1]);
  }
  return *fx;
}

// ---- the machine's own limits -------------------------------------------------

/// What the machine can do at most for a filler's work, measured once over
/// buffers of the fillers' own size: frame and depth buffer together.
struct Limits {
  double writeGBs;  // memset
  double copyGBs;   // memcpy, bytes read plus bytes written
  double addNs;     // one single-precision addition that depends on the one before
};

template <class F>
double bestSeconds(int repeats, F f) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = Clock::now();
    f();
    const auto t1 = Clock::now();
    benchmark::ClobberMemory();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

/// Keeps the compiler from folding the additions while v stays in a
/// register (a memory round trip per addition would add its own latency).
inline void keepInRegister(float& v) {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("" : "+x"(v));
#elif defined(__aarch64__)
  asm volatile("" : "+w"(v));
#else
  benchmark::DoNotOptimize(v);
#endif
}

const Limits& limits() {
  static const Limits l = [] {
    Limits out{};
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * (1 + sizeof(float));
    std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
    const double ws = bestSeconds(20, [&] {
      std::memset(a.data(), 3, bytes);
      benchmark::DoNotOptimize(a.data());
    });
    out.writeGBs = static_cast<double>(bytes) / ws * 1e-9;
    const double cs = bestSeconds(20, [&] {
      std::memcpy(b.data(), a.data(), bytes);
      benchmark::DoNotOptimize(b.data());
    });
    out.copyGBs = 2.0 * static_cast<double>(bytes) / cs * 1e-9;
    // The exact 1/z sequence: every pixel's value is the previous one plus the
    // step, rounded; nothing can run ahead of that chain.
    constexpr int adds = 20000000;
    float z = 0.25f;
    const float dz = 1e-9f;
    const double as = bestSeconds(5, [&] {
      float v = z;
      for (int i = 0; i < adds; ++i) {
        v += dz;
        keepInRegister(v);
      }
      z = v;
    });
    out.addNs = as * 1e9 / adds;
    return out;
  }();
  return l;
}

/// Bytes of the frame and depth buffers that a filler reads and writes per
/// drawn pixel (texel and lookup reads hit the caches and are left out).
struct PixelBytes {
  int read, written;
};

PixelBytes pixelBytes(const FillerInfo& info) {
  const bool readsFrame = info.look == Look::Translucent;
  PixelBytes b{readsFrame ? 1 : 0, 1};
  if (info.z) b.read += 4, b.written += 4;
  return b;
}

/// Zeroes the depth buffer under the set's rows (what presenting a frame
/// would clear), so the next pass passes every depth test again.
void clearDepth(const TriangleSet& set, Fixture& fx) {
  float* zb = fx.buffers.depth.data();
  for (const SpanRecord& rec : set.spans) std::fill_n(zb + rec.offset, rec.length, 0.0f);
}

void benchFiller(benchmark::State& state, const FillerInfo* info, int setIndex, bool table) {
  Fixture& fx = fixture();
  TriangleSet& set = fx.sets[setIndex];
  if (set.pixels == 0) {
    state.SkipWithError("the fillers drew nothing: no real rasteriser in this build");
    return;
  }
  Material* material = &fx.materials[static_cast<int>(info->look)][info->fillShade];
  for (Face& f : set.faces) f.material = material;
  Camera* cam = fx.camera;
  if (table) {
    resetSpans(cam);
  } else {
    dropSpans(cam);
  }
  cam->zBuffer = info->z ? fx.buffers.depth.data() : nullptr;
  std::fill(fx.buffers.frame.begin(), fx.buffers.frame.end(), 0);
  std::fill(fx.buffers.depth.begin(), fx.buffers.depth.end(), 0.0f);

  double total = 0.0;
  for (auto _ : state) {
    if (info->z) clearDepth(set, fx);
    const auto t0 = Clock::now();
    for (const Face& f : set.faces) info->fill(cam, &f);
    const auto t1 = Clock::now();
    benchmark::ClobberMemory();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  const double pixels = static_cast<double>(state.iterations()) * set.pixels;
  const double ns = total * 1e9 / pixels;
  // The two limits: moving the filler's bytes at the measured bandwidth, and
  // for the depth-tested fillers the chain of 1/z additions.
  const Limits& lim = limits();
  const PixelBytes bytes = pixelBytes(*info);
  const double bandwidthNs =
      bytes.read == 0 ? bytes.written / lim.writeGBs : (bytes.read + bytes.written) / lim.copyGBs;
  const double addNs = info->z ? lim.addNs : 0.0;
  const double limit = std::max(bandwidthNs, addNs);
  state.counters["ns_px"] = ns;
  state.counters["bytes_px"] = bytes.read + bytes.written;
  state.counters["bw_ns_px"] = bandwidthNs;
  state.counters["add_ns_px"] = addNs;
  state.counters["x_limit"] = limit > 0.0 ? ns / limit : 0.0;
  state.SetLabel(addNs > bandwidthNs ? "1/z additions" : "bandwidth");
  state.counters["span"] = static_cast<double>(set.pixels) / static_cast<double>(set.rows);
  state.counters["tris"] = static_cast<double>(set.faces.size());
  state.SetItemsProcessed(static_cast<int64_t>(pixels));
  resetSpans(cam);
}

// ---- a triangle whose top lies far above the screen -----------------------------

// A narrow triangle with 20 rows on a 320 x 200 screen, its middle vertex on
// screen at row 10 and its bottom at row 20, and its top at row `top`: the
// rows above the screen are not drawn, so what they cost shows as the
// difference to top 0 (px: the pixels drawn, at most 8 a row).
void benchOffscreenTop(benchmark::State& state, const FillerInfo* info, int top) {
  Fixture& fx = fixture();
  static Buffers buffers(320, 200);
  static Camera* cam =
      newCamera(320, 200, demoAspect, demoFov, 1, buffers.frame.data(), buffers.depth.data());
  cam->zBuffer = info->z ? buffers.depth.data() : nullptr;
  resetSpans(cam);
  Vertex v[3]{};
  const double xy[3][2] = {{150.0, static_cast<double>(top)}, {146.0, 10.5}, {154.0, 20.0}};
  const double tex[3][2] = {{0.1, 0.2}, {0.9, 0.3}, {0.5, 0.95}};
  Face f{};
  for (int k = 0; k < 3; ++k) {
    v[k].screenX = toFixed(xy[k][0]);
    v[k].screenY = toFixed(xy[k][1]);
    v[k].viewZ = 10.0 + 3.0 * k;
    v[k].shade = 0.2 + 0.3 * k;
    v[k].envU = toFixed(tex[k][0]);
    v[k].envV = toFixed(tex[k][1]);
    f.vertices[k] = &v[k];
    f.texU[k] = toFixed(tex[k][0]);
    f.texV[k] = toFixed(tex[k][1]);
  }
  f.flatShade = 0.5;
  f.material = &fx.materials[static_cast<int>(info->look)][info->fillShade];
  for (auto _ : state) {
    info->fill(cam, &f);
    benchmark::ClobberMemory();
  }
  state.counters["rows_above"] = top < 0 ? -top : 0;
  state.counters["px"] = static_cast<double>(spanPixels(cam));
}

int registerAll() {
  for (int s = 0; s < kBenchmarkedSizes; ++s) {
    const int span = kSpanSizes[s];
    for (const FillerInfo& info : kFillers) {
      for (bool table : {false, true}) {
        const std::string name = std::string(info.name) + "/span:" + std::to_string(span) +
                                 "/table:" + (table ? "1" : "0");
        benchmark::RegisterBenchmark(name.c_str(), benchFiller, &info, s, table)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
  for (const char* name : {"fillSolidFlat", "fillSolidGouraudZ", "fillMappedGouraud(env)",
                           "fillPerspectiveGouraudZ", "fillTextureEnvZ"}) {
    const FillerInfo* info = nullptr;
    for (const FillerInfo& i : kFillers) {
      if (std::string(i.name) == name) info = &i;
    }
    for (int top : {0, -1000, -4000, -32000}) {
      const std::string label = std::string("offscreenTop/") + name + "/top:" + std::to_string(top);
      benchmark::RegisterBenchmark(label.c_str(), benchOffscreenTop, info, top)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return 0;
}

// ---- scalar against vector loops, block by block -------------------------------

struct RatioOptions {
  bool enabled = false;
  std::string filter;
  int blocks = 21;
  std::string target;
  std::vector<int> spans;   // indices into kSpanSizes
  bool shortLoops = false;  // without short loops against with them
};

/// Takes the --ratio options out of argv (the rest goes to the benchmark
/// library).
RatioOptions ratioOptions(int& argc, char** argv) {
  RatioOptions o;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view key, std::string_view& v) {
      if (a.substr(0, key.size()) != key) return false;
      v = a.substr(key.size());
      return true;
    };
    std::string_view v;
    if (a == "--ratios") {
      o.enabled = true;
    } else if (value("--ratios=", v)) {
      o.enabled = true;
      o.filter = v;
    } else if (value("--ratio-blocks=", v)) {
      o.blocks = std::max(1, std::atoi(std::string(v).c_str()));
    } else if (a == "--ratio-short") {
      o.shortLoops = true;
    } else if (value("--ratio-target=", v)) {
      o.target = v;
    } else if (value("--ratio-spans=", v)) {
      std::string list(v);
      for (size_t at = 0; at < list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const int span = std::atoi(list.substr(at, comma - at).c_str());
        for (int k = 0; k < kSpanSizeCount; ++k) {
          if (kSpanSizes[k] == span) o.spans.push_back(k);
        }
        at = comma + 1;
      }
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  if (o.spans.empty()) o.spans = {0, 1, 2};
  return o;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

/// The loops one side of a comparison draws with: an instruction set
/// ("scalar" or a vector set), with or without its short loops.
struct Loops {
  std::string target;
  bool shortLoops;
};

/// One pass over the set with `loops`, in seconds.
double ratioPass(const FillerInfo& info, TriangleSet& set, Fixture& fx, const Loops& loops) {
  raster::useSpanTarget(loops.target);
  raster::useShortSpans(loops.shortLoops);
  if (info.z) clearDepth(set, fx);
  Camera* cam = fx.camera;
  const auto t0 = Clock::now();
  for (const Face& f : set.faces) info.fill(cam, &f);
  const auto t1 = Clock::now();
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(t1 - t0).count();
}

/// Clears both buffers and the span table to the state every pass starts
/// from when the check compares them.
void resetBuffers(Fixture& fx) {
  std::fill(fx.buffers.frame.begin(), fx.buffers.frame.end(), 0);
  std::fill(fx.buffers.depth.begin(), fx.buffers.depth.end(), 0.0f);
  resetSpans(fx.camera);
}

int runRatios(const RatioOptions& o) {
  const std::vector<std::string> targets = raster::spanTargets();
  std::string vector = o.target;
  if (vector.empty()) {
    raster::useSpanTarget("");
    const raster::SpanKernels* k = raster::spanKernels();
    if (k == nullptr) {
      std::fprintf(stderr, "no vector loops here (or VELDO_SIMD=scalar): nothing to compare\n");
      return 1;
    }
    vector = k->name;
  } else if (std::find(targets.begin(), targets.end(), vector) == targets.end()) {
    std::fprintf(stderr, "no vector loops named %s here\n", vector.c_str());
    return 1;
  }
  Fixture& fx = fixture();
  Camera* cam = fx.camera;
  // The base side and the side measured against it.
  const Loops base = o.shortLoops ? Loops{vector, false} : Loops{"scalar", true};
  const Loops measured{vector, true};
  if (o.shortLoops) {
    std::printf("%s without its short loops against %s with them", vector.c_str(), vector.c_str());
  } else {
    std::printf("scalar loops against %s", vector.c_str());
  }
  std::printf(", %d block pairs of one pass each, span table on\n", o.blocks);
  std::printf("%-26s %5s %10s %10s %8s %15s  %s\n", "filler", "span",
              o.shortLoops ? "long_ns" : "scalar_ns", o.shortLoops ? "short_ns" : "vector_ns",
              "ratio", "ratio_range", "bytes");
  int failures = 0;
  for (int s : o.spans) {
    TriangleSet& set = fx.sets[s];
    if (set.pixels == 0) {
      std::fprintf(stderr, "the fillers drew nothing: no real rasteriser in this build\n");
      return 1;
    }
    for (const FillerInfo& info : kFillers) {
      if (!o.filter.empty() && std::string(info.name).find(o.filter) == std::string::npos) {
        continue;
      }
      Material* material = &fx.materials[static_cast<int>(info.look)][info.fillShade];
      for (Face& f : set.faces) f.material = material;
      cam->zBuffer = info.z ? fx.buffers.depth.data() : nullptr;
      // The same bytes from the same start (the translucent fillers read the
      // frame, so both start from a cleared one).
      resetBuffers(fx);
      ratioPass(info, set, fx, base);
      const std::vector<uint8_t> frame = fx.buffers.frame;
      const std::vector<float> depth = fx.buffers.depth;
      resetBuffers(fx);
      ratioPass(info, set, fx, measured);
      const bool same =
          frame == fx.buffers.frame &&
          std::memcmp(depth.data(), fx.buffers.depth.data(), depth.size() * sizeof(float)) == 0;
      failures += same ? 0 : 1;
      std::vector<double> ratios, scalarNs, vectorNs;
      const double pixels = static_cast<double>(set.pixels);
      for (int b = 0; b < o.blocks; ++b) {
        double ts = 0.0, tv = 0.0;
        if (b % 2 == 0) {
          ts = ratioPass(info, set, fx, base);
          tv = ratioPass(info, set, fx, measured);
        } else {
          tv = ratioPass(info, set, fx, measured);
          ts = ratioPass(info, set, fx, base);
        }
        ratios.push_back(ts / tv);
        scalarNs.push_back(ts * 1e9 / pixels);
        vectorNs.push_back(tv * 1e9 / pixels);
      }
      const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
      char range[32];
      std::snprintf(range, sizeof range, "%.2f-%.2f", *lo, *hi);
      std::printf("%-26s %5d %10.3f %10.3f %8.2f %15s  %s\n", info.name, kSpanSizes[s],
                  median(scalarNs), median(vectorNs), median(ratios), range,
                  same ? "same" : "DIFFERENT");
      std::fflush(stdout);
    }
  }
  raster::useSpanTarget("");
  raster::useShortSpans(true);
  resetSpans(cam);
  return failures == 0 ? 0 : 2;
}

const int registered = registerAll();

}  // namespace
}  // namespace veldo::bench

int main(int argc, char** argv) {
  const veldo::bench::RatioOptions ratios = veldo::bench::ratioOptions(argc, argv);
  if (ratios.enabled) return veldo::bench::runRatios(ratios);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
