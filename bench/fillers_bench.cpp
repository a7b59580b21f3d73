// Every filler, with and without the span table, on a fixed seeded set of
// triangles whose rows average about 16, 64 or 320 pixels, each beside the
// minimal loop that does only that filler's per-pixel work (its ceiling).
//
// The ceiling runs over exactly the rows that the triangles cover, in the
// same order, so both touch the same pixels and memory; the difference is
// the triangle set-up, the edge walk and the per-row work.
//
// Every iteration times a pass of the filler, then a pass of its minimal
// loop, so the two are measured side by side. Reported per row: ns_px (the
// filler, set-up and edge walk included), ceil_ns_px (the minimal loop),
// ratio (ns_px / ceil_ns_px), span (the mean row length actually drawn) and
// tris (triangles in the set).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace veldo::bench {
namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 1024;
constexpr int kSpanSizes[] = {16, 64, 320};
constexpr int kSpanSizeCount = 3;
/// Pixels drawn per pass over a set, roughly: enough to leave the caches.
constexpr double kPixelsPerPass = 2.0e6;
/// Texels per pixel along a row, as on a texture seen at about its own size.
constexpr double kTexelsPerPixel = 0.75;
constexpr double kTexAngle = 0.5;

using Clock = std::chrono::steady_clock;

// ---- the fillers -------------------------------------------------------------

enum class Kernel {
  SolidFlat,
  SolidGouraud,
  TranslucentFlat,
  TranslucentGouraud,
  MappedFlat,
  MappedGouraud,
  PerspectiveFlat,
  PerspectiveGouraud,
  TextureEnv
};

enum class Look { Solid, Translucent, Texture, Env, Perspective, TextureEnv };

struct FillerInfo {
  const char* name;
  Kernel kernel;
  Look look;
  uint8_t fillShade;
  bool z;
  void (*fill)(Camera*, const Face*);
};

// The mapped fillers are run twice: on the texture and on the environment map.
const FillerInfo kFillers[] = {
    {"fillSolidFlat", Kernel::SolidFlat, Look::Solid, 1, false, fillSolidFlat},
    {"fillSolidFlatZ", Kernel::SolidFlat, Look::Solid, 1, true, fillSolidFlatZ},
    {"fillSolidGouraud", Kernel::SolidGouraud, Look::Solid, 2, false, fillSolidGouraud},
    {"fillSolidGouraudZ", Kernel::SolidGouraud, Look::Solid, 2, true, fillSolidGouraudZ},
    {"fillTranslucentFlat", Kernel::TranslucentFlat, Look::Translucent, 1, false,
     fillTranslucentFlat},
    {"fillTranslucentFlatZ", Kernel::TranslucentFlat, Look::Translucent, 1, true,
     fillTranslucentFlatZ},
    {"fillTranslucentGouraud", Kernel::TranslucentGouraud, Look::Translucent, 2, false,
     fillTranslucentGouraud},
    {"fillTranslucentGouraudZ", Kernel::TranslucentGouraud, Look::Translucent, 2, true,
     fillTranslucentGouraudZ},
    {"fillMappedFlat", Kernel::MappedFlat, Look::Texture, 1, false,
     [](Camera* c, const Face* f) { fillMappedFlat(c, f, 0); }},
    {"fillMappedFlatZ", Kernel::MappedFlat, Look::Texture, 1, true,
     [](Camera* c, const Face* f) { fillMappedFlatZ(c, f, 0); }},
    {"fillMappedGouraud", Kernel::MappedGouraud, Look::Texture, 2, false,
     [](Camera* c, const Face* f) { fillMappedGouraud(c, f, 0); }},
    {"fillMappedGouraudZ", Kernel::MappedGouraud, Look::Texture, 2, true,
     [](Camera* c, const Face* f) { fillMappedGouraudZ(c, f, 0); }},
    {"fillMappedFlat(env)", Kernel::MappedFlat, Look::Env, 1, false,
     [](Camera* c, const Face* f) { fillMappedFlat(c, f, 1); }},
    {"fillMappedFlatZ(env)", Kernel::MappedFlat, Look::Env, 1, true,
     [](Camera* c, const Face* f) { fillMappedFlatZ(c, f, 1); }},
    {"fillMappedGouraud(env)", Kernel::MappedGouraud, Look::Env, 2, false,
     [](Camera* c, const Face* f) { fillMappedGouraud(c, f, 1); }},
    {"fillMappedGouraudZ(env)", Kernel::MappedGouraud, Look::Env, 2, true,
     [](Camera* c, const Face* f) { fillMappedGouraudZ(c, f, 1); }},
    {"fillPerspectiveFlat", Kernel::PerspectiveFlat, Look::Perspective, 1, false,
     fillPerspectiveFlat},
    {"fillPerspectiveFlatZ", Kernel::PerspectiveFlat, Look::Perspective, 1, true,
     fillPerspectiveFlatZ},
    {"fillPerspectiveGouraud", Kernel::PerspectiveGouraud, Look::Perspective, 2, false,
     fillPerspectiveGouraud},
    {"fillPerspectiveGouraudZ", Kernel::PerspectiveGouraud, Look::Perspective, 2, true,
     fillPerspectiveGouraudZ},
    {"fillTextureEnv", Kernel::TextureEnv, Look::TextureEnv, 0, false, fillTextureEnv},
    {"fillTextureEnvZ", Kernel::TextureEnv, Look::TextureEnv, 0, true, fillTextureEnvZ},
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

// ---- the ceilings: only the per-pixel work, on spans of one length -------------

struct SpanArgs {
  uint8_t color;
  uint32_t acc, accStep;
  float z, dz;
  uint32_t u, v, du, dv, eu, ev, deu, dev;
  double uz, vz, su, sv, sz;
  const uint8_t* lookup;
  const uint8_t* tex;
  uint32_t colMask, rowMask;
  int rowShift;
  const uint8_t* env;
  uint32_t envColMask, envRowMask;
  int envRowShift;
};

// Arithmetic shift of a 16.16 value kept in a uint32_t (which wraps without UB).
inline int32_t sar(uint32_t v, int s) {
  return static_cast<int32_t>(v) >> s;
}

inline uint32_t texel(const uint8_t* tex, uint32_t u, uint32_t v, uint32_t colMask,
                      uint32_t rowMask, int rowShift) {
  return tex[(static_cast<uint32_t>(sar(u, 16)) & colMask) +
             (static_cast<uint32_t>(sar(v, rowShift)) & rowMask)];
}

template <bool Z>
__attribute__((noinline)) void ceilSolidFlat(const SpanArgs& a, uint8_t* p, float* zb, int n) {
  const uint8_t c = a.color;
  float z = a.z;
  const float dz = a.dz;
  for (int i = 0; i < n; ++i) {
    if constexpr (Z) {
      if (z > zb[i]) {
        zb[i] = z;
        p[i] = c;
      }
      z += dz;
    } else {
      p[i] = c;
    }
  }
}

template <bool Z>
__attribute__((noinline)) void ceilSolidGouraud(const SpanArgs& a, uint8_t* p, float* zb, int n) {
  uint32_t acc = a.acc;
  const uint32_t step = a.accStep;
  float z = a.z;
  const float dz = a.dz;
  for (int i = 0; i < n; ++i) {
    if constexpr (Z) {
      if (z > zb[i]) {
        zb[i] = z;
        p[i] = static_cast<uint8_t>(acc >> 16);
      }
      z += dz;
    } else {
      p[i] = static_cast<uint8_t>(acc >> 16);
    }
    acc += step;
  }
}

template <bool Z>
__attribute__((noinline)) void ceilTranslucentFlat(const SpanArgs& a, uint8_t* p, float* zb,
                                                   int n) {
  const uint8_t* lut = a.lookup;
  const uint8_t add = a.color;
  float z = a.z;
  const float dz = a.dz;
  for (int i = 0; i < n; ++i) {
    if constexpr (Z) {
      if (z > zb[i]) {
        zb[i] = z;
        p[i] = static_cast<uint8_t>(lut[p[i]] + add);
      }
      z += dz;
    } else {
      p[i] = static_cast<uint8_t>(lut[p[i]] + add);
    }
  }
}

template <bool Z>
__attribute__((noinline)) void ceilTranslucentGouraud(const SpanArgs& a, uint8_t* p, float* zb,
                                                      int n) {
  const uint8_t* lut = a.lookup;
  uint32_t acc = a.acc;
  const uint32_t step = a.accStep;
  float z = a.z;
  const float dz = a.dz;
  for (int i = 0; i < n; ++i) {
    if constexpr (Z) {
      if (z > zb[i]) {
        zb[i] = z;
        p[i] = static_cast<uint8_t>(lut[p[i]] + (acc >> 16));
      }
      z += dz;
    } else {
      p[i] = static_cast<uint8_t>(lut[p[i]] + (acc >> 16));
    }
    acc += step;
  }
}

template <bool Z, bool Gouraud>
__attribute__((noinline)) void ceilMapped(const SpanArgs& a, uint8_t* p, float* zb, int n) {
  const uint8_t* tex = a.tex;
  const uint8_t* lut = a.lookup;
  const uint32_t colMask = a.colMask, rowMask = a.rowMask;
  const int rowShift = a.rowShift;
  const uint8_t base = a.color;
  uint32_t u = a.u, v = a.v, s = a.acc;
  const uint32_t du = a.du, dv = a.dv, ds = a.accStep;
  float z = a.z;
  const float dz = a.dz;
  for (int i = 0; i < n; ++i) {
    if (!Z || z > zb[i]) {
      if constexpr (Z) zb[i] = z;
      const uint32_t t = texel(tex, u, v, colMask, rowMask, rowShift);
      if constexpr (Gouraud) {
        p[i] = static_cast<uint8_t>(lut[(s >> 8) & 0xFF] + t);
      } else {
        p[i] = static_cast<uint8_t>(base + t);
      }
    }
    u += du;
    v += dv;
    if constexpr (Gouraud) s += ds;
    if constexpr (Z) z += dz;
  }
}

template <bool Z, bool Gouraud>
__attribute__((noinline)) void ceilPerspective(const SpanArgs& a, uint8_t* p, float* zb, int n) {
  constexpr int k = 4;  // 16-pixel sub-spans
  constexpr int len = 1 << k;
  const uint8_t* tex = a.tex;
  const uint8_t* lut = a.lookup;
  const uint32_t colMask = a.colMask, rowMask = a.rowMask;
  const int rowShift = a.rowShift;
  const uint8_t base = a.color;
  double uz = a.uz, vz = a.vz, zSeg = a.z;
  const double su = a.su, sv = a.sv, sz = a.sz;
  float zPix = a.z;
  const float dz = a.dz;
  uint32_t s = a.acc;
  const uint32_t ds = a.accStep;
  uint32_t uS = static_cast<uint32_t>(static_cast<int32_t>(uz / zSeg)) * 4096u;
  uint32_t vS = static_cast<uint32_t>(static_cast<int32_t>(vz / zSeg)) * 4096u;
  int x = 0;
  while (x < n) {
    uz += su;
    vz += sv;
    zSeg += sz;
    const double r = 1.0 / zSeg;
    const uint32_t uE = static_cast<uint32_t>(static_cast<int32_t>(uz * r)) * 4096u;
    const uint32_t vE = static_cast<uint32_t>(static_cast<int32_t>(vz * r)) * 4096u;
    const uint32_t du = static_cast<uint32_t>(sar(uE - uS, k));
    const uint32_t dv = static_cast<uint32_t>(sar(vE - vS, k));
    const int end = std::min(n, x + len);
    uint32_t u = uS, v = vS;
    for (; x < end; ++x) {
      if (!Z || zPix > zb[x]) {
        if constexpr (Z) zb[x] = zPix;
        const uint32_t t = texel(tex, u, v, colMask, rowMask, rowShift);
        if constexpr (Gouraud) {
          p[x] = static_cast<uint8_t>(lut[(s >> 8) & 0xFF] + t);
        } else {
          p[x] = static_cast<uint8_t>(base + t);
        }
      }
      u += du;
      v += dv;
      if constexpr (Z) zPix += dz;
      if constexpr (Gouraud) s += ds;
    }
    uS = uE;
    vS = vE;
  }
}

template <bool Z>
__attribute__((noinline)) void ceilTextureEnv(const SpanArgs& a, uint8_t* p, float* zb, int n) {
  const uint8_t* tex = a.tex;
  const uint8_t* env = a.env;
  const uint8_t* lut = a.lookup;
  const uint32_t colMask = a.colMask, rowMask = a.rowMask;
  const uint32_t eColMask = a.envColMask, eRowMask = a.envRowMask;
  const int rowShift = a.rowShift, eRowShift = a.envRowShift;
  uint32_t u = a.u, v = a.v, eu = a.eu, ev = a.ev;
  const uint32_t du = a.du, dv = a.dv, deu = a.deu, dev = a.dev;
  float z = a.z;
  const float dz = a.dz;
  for (int i = 0; i < n; ++i) {
    if (!Z || z > zb[i]) {
      if constexpr (Z) zb[i] = z;
      const uint32_t e = texel(env, eu, ev, eColMask, eRowMask, eRowShift);
      const uint32_t t = texel(tex, u, v, colMask, rowMask, rowShift);
      p[i] = static_cast<uint8_t>(lut[e] + t);
    }
    u += du;
    v += dv;
    eu += deu;
    ev += dev;
    if constexpr (Z) z += dz;
  }
}

/// Zeroes the depth buffer under the set's rows (what presenting a frame
/// would clear), so the next pass passes every depth test again.
void clearDepth(const TriangleSet& set, Fixture& fx) {
  float* zb = fx.buffers.depth.data();
  for (const SpanRecord& rec : set.spans) std::fill_n(zb + rec.offset, rec.length, 0.0f);
}

using SpanFn = void (*)(const SpanArgs&, uint8_t*, float*, int);

SpanFn ceilingFor(Kernel k, bool z) {
  switch (k) {
    case Kernel::SolidFlat:
      return z ? ceilSolidFlat<true> : ceilSolidFlat<false>;
    case Kernel::SolidGouraud:
      return z ? ceilSolidGouraud<true> : ceilSolidGouraud<false>;
    case Kernel::TranslucentFlat:
      return z ? ceilTranslucentFlat<true> : ceilTranslucentFlat<false>;
    case Kernel::TranslucentGouraud:
      return z ? ceilTranslucentGouraud<true> : ceilTranslucentGouraud<false>;
    case Kernel::MappedFlat:
      return z ? ceilMapped<true, false> : ceilMapped<false, false>;
    case Kernel::MappedGouraud:
      return z ? ceilMapped<true, true> : ceilMapped<false, true>;
    case Kernel::PerspectiveFlat:
      return z ? ceilPerspective<true, false> : ceilPerspective<false, false>;
    case Kernel::PerspectiveGouraud:
      return z ? ceilPerspective<true, true> : ceilPerspective<false, true>;
    case Kernel::TextureEnv:
      return z ? ceilTextureEnv<true> : ceilTextureEnv<false>;
  }
  return nullptr;
}

/// One pass of the minimal loop over exactly the rows that the set's
/// triangles cover, in the same order: the same pixels and memory traffic,
/// without set-up, edge walk or per-row work. Each triangle's rows lie nearer
/// than the ones before. Returns the seconds spent.
double ceilingPass(SpanFn fn, bool z, const TriangleSet& set, Fixture& fx) {
  const Material& te = fx.materials[static_cast<int>(Look::TextureEnv)][0];
  const Material& tx = fx.materials[static_cast<int>(Look::Texture)][2];
  const Material& tl = fx.materials[static_cast<int>(Look::Translucent)][2];
  uint8_t* fb = fx.buffers.frame.data();
  float* zb = fx.buffers.depth.data();
  if (z) clearDepth(set, fx);
  SpanArgs a{};
  a.color = 3;
  a.accStep = 0x3A0;
  a.dz = 1.0f / 65536.0f;
  const double ca = std::cos(kTexAngle), sa = std::sin(kTexAngle);
  a.du = static_cast<uint32_t>(static_cast<int32_t>(kTexelsPerPixel * ca * 65536.0));
  a.dv = static_cast<uint32_t>(static_cast<int32_t>(kTexelsPerPixel * sa * 65536.0));
  a.deu = a.du, a.dev = a.dv;
  a.tex = fx.texture->pixels;
  a.colMask = 255, a.rowMask = 255u << 8, a.rowShift = 8;
  a.env = fx.teEnv->pixels;
  a.envColMask = 127, a.envRowMask = 127u << 7, a.envRowShift = 9;
  a.lookup = tl.lookup;
  if (fn == ceilTextureEnv<true> || fn == ceilTextureEnv<false>) {
    a.tex = fx.teTexture->pixels;
    a.lookup = te.lookup;
  } else if (fn != ceilTranslucentFlat<true> && fn != ceilTranslucentFlat<false> &&
             fn != ceilTranslucentGouraud<true> && fn != ceilTranslucentGouraud<false>) {
    a.lookup = tx.lookup;
  }
  const auto t0 = Clock::now();
  const int spans = static_cast<int>(set.spans.size());
  for (int i = 0; i < spans; ++i) {
    const SpanRecord& rec = set.spans[static_cast<size_t>(i)];
    a.acc = 0x100000u + static_cast<uint32_t>(i & 0xFF) * 0x100u;
    a.z = static_cast<float>(rec.triangle + 1);
    a.u = static_cast<uint32_t>(i) * 0x13579u;
    a.v = static_cast<uint32_t>(i) * 0x2468Au;
    a.eu = a.u >> 1, a.ev = a.v >> 1;
    // u/z and v/z of a span at depth 1/a.z whose texels step like a.du, a.dv.
    a.uz = (static_cast<double>(i & 0xFFF) * 65536.0 / 4096.0) * a.z;
    a.vz = (static_cast<double>((i * 7) & 0xFFF) * 65536.0 / 4096.0) * a.z;
    a.sz = 16.0 * a.dz;
    a.su = 16.0 * (static_cast<int32_t>(a.du) / 4096.0) * a.z;
    a.sv = 16.0 * (static_cast<int32_t>(a.dv) / 4096.0) * a.z;
    fn(a, fb + rec.offset, zb + rec.offset, rec.length);
  }
  const auto t1 = Clock::now();
  benchmark::ClobberMemory();
  return std::chrono::duration<double>(t1 - t0).count();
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

  // Each iteration times one pass of the filler and then one of its minimal
  // loop, so that both see the same machine state and the ratio is paired.
  const SpanFn ceilingFn = ceilingFor(info->kernel, info->z);
  double total = 0.0, ceilingTotal = 0.0;
  for (auto _ : state) {
    if (info->z) clearDepth(set, fx);
    const auto t0 = Clock::now();
    for (const Face& f : set.faces) info->fill(cam, &f);
    const auto t1 = Clock::now();
    benchmark::ClobberMemory();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    total += s;
    ceilingTotal += ceilingPass(ceilingFn, info->z, set, fx);
  }
  const double pixels = static_cast<double>(state.iterations()) * set.pixels;
  const double ns = total * 1e9 / pixels;
  const double ceiling = ceilingTotal * 1e9 / pixels;
  state.counters["ns_px"] = ns;
  state.counters["ceil_ns_px"] = ceiling;
  state.counters["ratio"] = ceiling > 0.0 ? ns / ceiling : 0.0;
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
  for (int s = 0; s < kSpanSizeCount; ++s) {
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

const int registered = registerAll();

}  // namespace
}  // namespace veldo::bench

BENCHMARK_MAIN();
