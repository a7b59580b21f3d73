// The reference rasteriser. Everything is spelled out in the order the
// renderer's rules give it, in plain arithmetic: 32-bit fixed-point values
// are formed in 64 bits and wrapped explicitly, shifts are floor divisions,
// texels are found by modulo rather than masks, and every pixel is visited
// one at a time with all of its quantities. Where the rules leave a choice to
// the implementation, the library's documented choice is followed and named:
// - a conversion of a real number to 32 bits saturates, and NaN gives 0;
// - differences towards a vertex (positions, fixed-point values) are formed
//   in 64 bits before the division by a count; only the step-6 product wraps;
// - edge rounding is done in 64 bits, so an edge near the top of the range
//   does not wrap round to the left;
// - the clip rectangle is kept inside the screen;
// - a flat-top shade divisor w + 2 of 0 gives a step of 0;
// - shade indices (Gouraud texture fills) and the flat texture shade are
//   clamped to the lookup table;
// - an image side beyond 2^14, a missing pixel array, a missing frame
//   buffer, or a depth filler without a depth buffer draw nothing;
// - a perspective value of 0 (never dispatched there) cuts sub-spans of 2.
#include "support/reference_raster.h"

#include <veldo/io/texture.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

namespace veldo::reference {
namespace {

// ---- arithmetic --------------------------------------------------------

/// v modulo 2^32, as a signed 32-bit number.
int32_t wrap(int64_t v) {
  int64_t m = v % 4294967296LL;
  if (m < 0) m += 4294967296LL;
  if (m >= 2147483648LL) m -= 4294967296LL;
  return static_cast<int32_t>(m);
}

/// floor(v / 2^bits): an arithmetic right shift.
int64_t floorShift(int64_t v, int bits) {
  const int64_t d = int64_t{1} << bits;
  int64_t q = v / d;
  if (v % d != 0 && v < 0) q -= 1;
  return q;
}

/// A real number truncated toward zero to 32 bits, saturating; NaN is 0.
int32_t truncate(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t > 2147483647.0) return 2147483647;
  if (t < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(t);
}

/// A fixed-point difference divided by a count, truncating toward zero.
int32_t divide(int64_t num, int64_t count) {
  return wrap(num / count);
}

/// a shifted left by s bits in 32 bits.
int32_t shiftLeft(int32_t a, int s) {
  return wrap(static_cast<int64_t>(a) * (int64_t{1} << s));
}

// ---- images --------------------------------------------------------------

bool usable(const Texture* t) {
  return t != nullptr && t->pixels != nullptr && t->widthLog2 <= 14 && t->heightLog2 <= 14;
}

/// The texel at 16.16 texel coordinates (u, v); the image repeats both ways.
uint8_t texelAt(const Texture& t, int32_t u, int32_t v) {
  const int64_t width = int64_t{1} << t.widthLog2;
  const int64_t height = int64_t{1} << t.heightLog2;
  int64_t col = floorShift(u, 16) % width;
  if (col < 0) col += width;
  int64_t row = floorShift(v, 16) % height;
  if (row < 0) row += height;
  return t.pixels[row * width + col];
}

/// Lookup index of an interpolated shade s (0..65535 for shades 0..1).
int shadeEntry(int32_t s) {
  int64_t i = floorShift(s, 8);
  if (i < 0) i = 0;
  if (i > 255) i = 255;
  return static_cast<int>(i);
}

/// Lookup index of a face shade.
int flatShadeEntry(double shade) {
  int64_t s = truncate(shade * 65536.0);
  if (s > 65535) s = 65535;
  if (s < 0) s = 0;
  return static_cast<int>(s / 256);
}

// ---- the quantities a filler interpolates -------------------------------

struct Vals {
  int32_t f[4] = {0, 0, 0, 0};  // fixed point
  double d[2] = {0.0, 0.0};     // double precision
  float z = 0.0f;               // 1/z
};

/// What a fill interpolates and its values at each face corner.
struct Rule {
  int fixedCount = 0;
  int doubleCount = 0;
  int shadeLane = -1;      // the fixed lane that is a shade, or -1
  bool realShade = false;  // shade lane steps towards real targets
  bool needsZ = false;     // 1/z without a depth test
  Vals corner[3];
  double target[3] = {0.0, 0.0, 0.0};  // real shade targets
};

/// Draws the row span of n pixels at (x, y) from values v with per-pixel
/// steps `step`.
using SpanFn = std::function<void(int32_t y, int32_t x, int32_t n, Vals v, const Vals& step)>;

// ---- the scan conversion ---------------------------------------------------

void scan(const Camera& cam, const Face& face, const Rule& rule, bool depth, const SpanFn& span) {
  const bool withZ = depth || rule.needsZ;

  struct Point {
    int32_t x = 0, y = 0;
    Vals v;
    double target = 0.0;
    double invZ = 0.0;
  };
  Point p[3];
  for (int k = 0; k < 3; ++k) {
    const Vertex& vx = *face.vertices[k];
    p[k].x = vx.screenX;
    p[k].y = vx.screenY;
    p[k].v = rule.corner[k];
    p[k].target = rule.target[k];
    if (rule.realShade) p[k].v.f[rule.shadeLane] = truncate(p[k].target);
    if (withZ) {
      p[k].invZ = 1.0 / vx.viewZ;
      p[k].v.z = static_cast<float>(p[k].invZ);
    }
  }
  // Corner order, three compare-and-swaps on the full screenY; each corner's
  // values travel with it.
  auto order = [&](int a, int b) {
    if (p[a].y > p[b].y) std::swap(p[a], p[b]);
  };
  order(0, 1);
  order(0, 2);
  order(1, 2);
  const Point& T = p[0];
  const Point& M = p[1];
  const Point& B = p[2];

  // Steps towards a point over `rows` rows.
  auto towards = [&](const Vals& from, const Point& to, int32_t rows) {
    Vals s;
    for (int k = 0; k < rule.fixedCount; ++k) {
      if (rule.realShade && k == rule.shadeLane) {
        s.f[k] = truncate((to.target - static_cast<double>(from.f[k])) / rows);
      } else {
        s.f[k] = divide(static_cast<int64_t>(to.v.f[k]) - from.f[k], rows);
      }
    }
    for (int k = 0; k < rule.doubleCount; ++k) s.d[k] = (to.v.d[k] - from.d[k]) / rows;
    if (withZ) s.z = static_cast<float>((to.invZ - static_cast<double>(from.z)) / rows);
    return s;
  };
  auto xTowards = [](int32_t from, int32_t to, int32_t rows) {
    return divide(static_cast<int64_t>(to) - from, rows);
  };

  const int32_t clipTop = cam.clipTop < 0 ? 0 : cam.clipTop;
  const int32_t clipLeft = cam.clipLeft < 0 ? 0 : cam.clipLeft;
  const int32_t clipBottom = cam.clipBottom > cam.screenHeight ? cam.screenHeight : cam.clipBottom;
  const int32_t clipRight = cam.clipRight > cam.screenWidth ? cam.screenWidth : cam.clipRight;

  const auto yT = static_cast<int32_t>(floorShift(T.y, 16));
  const auto yM = static_cast<int32_t>(floorShift(M.y, 16));
  const auto yB = static_cast<int32_t>(floorShift(B.y, 16));
  const int32_t yBEnd = yB == yT ? yT + 1 : yB;
  const int32_t h1 = yM - yT;
  const int32_t hL = yBEnd - yT;

  int32_t lx = 0, rx = 0, lxStep = 0, rxStep = 0;
  Vals left, leftStep, rightStep;
  const Point* leftTop = &T;  // flat top: the left and right top vertices
  const Point* rightTop = &T;
  if (h1 != 0) {
    const int32_t longX = xTowards(T.x, B.x, hL);
    const int32_t shortX = xTowards(T.x, M.x, h1);
    if (shortX <= longX) {  // the short edge is the left one
      lxStep = shortX;
      rxStep = longX;
      leftStep = towards(T.v, M, h1);
      rightStep = towards(T.v, B, hL);
    } else {
      lxStep = longX;
      rxStep = shortX;
      leftStep = towards(T.v, B, hL);
      rightStep = towards(T.v, M, h1);
    }
    lx = rx = T.x;
    left = T.v;
  } else {
    if (T.x < M.x) {
      leftTop = &T;
      rightTop = &M;
    } else {
      leftTop = &M;
      rightTop = &T;
    }
    lx = leftTop->x;
    rx = rightTop->x;
    left = leftTop->v;
  }

  // Per-pixel steps, once for the triangle.
  Vals pix;
  const auto W = static_cast<int32_t>(
      floorShift(wrap(static_cast<int64_t>(wrap(static_cast<int64_t>(lxStep) - rxStep)) * h1), 16));
  if (W != 0) {
    for (int k = 0; k < rule.fixedCount; ++k) {
      const int32_t diff = wrap(static_cast<int64_t>(leftStep.f[k]) - rightStep.f[k]);
      pix.f[k] = divide(wrap(static_cast<int64_t>(diff) * h1), W);
    }
    for (int k = 0; k < rule.doubleCount; ++k) {
      pix.d[k] = (leftStep.d[k] - rightStep.d[k]) * h1 / W;
    }
    if (withZ) {
      pix.z = (leftStep.z - rightStep.z) * static_cast<float>(h1) / static_cast<float>(W);
    }
  } else {
    const auto w = static_cast<int32_t>(floorShift(static_cast<int64_t>(rx) - lx, 16));
    if (w != 0) {
      for (int k = 0; k < rule.fixedCount; ++k) {
        const int32_t div = k == rule.shadeLane ? w + 2 : w;
        if (div != 0) {
          pix.f[k] = divide(static_cast<int64_t>(rightTop->v.f[k]) - leftTop->v.f[k], div);
        }
      }
      for (int k = 0; k < rule.doubleCount; ++k) {
        pix.d[k] = (rightTop->v.d[k] - leftTop->v.d[k]) / w;
      }
      if (withZ) pix.z = (rightTop->v.z - leftTop->v.z) / static_cast<float>(w);
    }
  }

  // Rows from the top, the ones above the clip rectangle walked but not drawn.
  const int32_t yEnd = yBEnd < clipBottom ? yBEnd : clipBottom;
  for (int32_t y = yT; y < yEnd; ++y) {
    if (y == yM) {
      const int32_t h2 = yB - yM;
      if (h2 == 0) break;
      lxStep = xTowards(lx, B.x, h2);
      rxStep = xTowards(rx, B.x, h2);
      leftStep = towards(left, B, h2);
    }
    if (y >= clipTop) {
      auto xl = static_cast<int32_t>(floorShift(static_cast<int64_t>(lx) + 0x8000, 16));
      auto xr = static_cast<int32_t>(floorShift(static_cast<int64_t>(rx) + 0x8000, 16));
      if (xr > clipRight) xr = clipRight;
      Vals v = left;
      if (xl < clipLeft) {
        const int32_t skip = clipLeft - xl;
        for (int k = 0; k < rule.fixedCount; ++k) {
          v.f[k] = wrap(static_cast<int64_t>(v.f[k]) + wrap(static_cast<int64_t>(pix.f[k]) * skip));
        }
        for (int k = 0; k < rule.doubleCount; ++k) v.d[k] += pix.d[k] * skip;
        if (withZ) v.z += pix.z * static_cast<float>(skip);
        xl = clipLeft;
      }
      if (xl < xr) {
        if (cam.spans != nullptr) {
          LineSpan& s = cam.spans[y];
          if (xl < s.curMin) s.curMin = static_cast<uint16_t>(xl);
          if (xr > s.curMax) s.curMax = static_cast<uint16_t>(xr);
        }
        span(y, xl, xr - xl, v, pix);
      }
    }
    lx = wrap(static_cast<int64_t>(lx) + lxStep);
    rx = wrap(static_cast<int64_t>(rx) + rxStep);
    for (int k = 0; k < rule.fixedCount; ++k) {
      left.f[k] = wrap(static_cast<int64_t>(left.f[k]) + leftStep.f[k]);
    }
    for (int k = 0; k < rule.doubleCount; ++k) left.d[k] += leftStep.d[k];
    if (withZ) left.z += leftStep.z;
  }
}

// ---- the pixel loops -------------------------------------------------------

/// The affine pixel loop: `color(old, values)` forms a drawn pixel; the
/// values advance over every pixel, drawn or rejected by the depth test.
SpanFn affineSpan(const Camera& cam, const Rule& rule, bool depth,
                  std::function<uint8_t(uint8_t, const Vals&)> color) {
  return [&cam, &rule, depth, color](int32_t y, int32_t x, int32_t n, Vals v, const Vals& step) {
    for (int32_t i = 0; i < n; ++i) {
      const int64_t at = static_cast<int64_t>(y) * cam.screenWidth + x + i;
      bool drawn = true;
      if (depth) {
        drawn = v.z > cam.zBuffer[at];
        if (drawn) cam.zBuffer[at] = v.z;
      }
      if (drawn) cam.frameBuffer[at] = color(cam.frameBuffer[at], v);
      for (int k = 0; k < rule.fixedCount; ++k) {
        v.f[k] = wrap(static_cast<int64_t>(v.f[k]) + step.f[k]);
      }
      if (depth) v.z += step.z;
    }
  };
}

/// A divided-out texel coordinate: trunc(q) * 4096 in 32 bits.
int32_t dividedCoord(double q) {
  return wrap(static_cast<int64_t>(truncate(q)) * 4096);
}

// ---- the fills -------------------------------------------------------------

void solidFlat(const Camera& cam, const Face& face, bool depth) {
  const Material& m = *face.material;
  const double c = face.flatShade * (static_cast<int>(m.colorsUsed) - 1) + m.paletteBase;
  const auto color = static_cast<uint8_t>(truncate(c) & 0xFF);
  Rule rule;
  scan(cam, face, rule, depth,
       affineSpan(cam, rule, depth, [color](uint8_t, const Vals&) { return color; }));
}

void solidGouraud(const Camera& cam, const Face& face, bool depth) {
  const Material& m = *face.material;
  const double scale = depth ? 65536.0 : 65535.0;
  const double k = (static_cast<int>(m.colorsUsed) - 1) * scale;
  const double base = m.paletteBase * 65536.0;
  Rule rule;
  rule.fixedCount = 1;
  rule.shadeLane = 0;
  rule.realShade = true;
  for (int c = 0; c < 3; ++c) rule.target[c] = k * face.vertices[c]->shade + base;
  scan(cam, face, rule, depth, affineSpan(cam, rule, depth, [](uint8_t, const Vals& v) {
         return static_cast<uint8_t>(floorShift(v.f[0], 16) & 0xFF);
       }));
}

void translucentFlat(const Camera& cam, const Face& face, bool depth) {
  const Material& m = *face.material;
  const int a = truncate(face.flatShade * m.shadeRange) & 0xFF;
  const uint8_t* lookup = m.lookup;
  Rule rule;
  scan(cam, face, rule, depth, affineSpan(cam, rule, depth, [lookup, a](uint8_t old, const Vals&) {
         return static_cast<uint8_t>((lookup[old] + a) & 0xFF);
       }));
}

void translucentGouraud(const Camera& cam, const Face& face, bool depth) {
  const Material& m = *face.material;
  const double k = m.shadeRange * 65535.0;
  const uint8_t* lookup = m.lookup;
  Rule rule;
  rule.fixedCount = 1;
  rule.shadeLane = 0;
  rule.realShade = true;
  for (int c = 0; c < 3; ++c) rule.target[c] = k * face.vertices[c]->shade;
  scan(cam, face, rule, depth, affineSpan(cam, rule, depth, [lookup](uint8_t old, const Vals& v) {
         return static_cast<uint8_t>((lookup[old] + floorShift(v.f[0], 16)) & 0xFF);
       }));
}

void mapped(const Camera& cam, const Face& face, bool depth, bool gouraud, bool useEnv) {
  const Material& m = *face.material;
  const Texture* image = useEnv ? m.envMap : m.texture;
  if (!usable(image)) return;
  Rule rule;
  rule.fixedCount = gouraud ? 3 : 2;  // u, v and the shade
  rule.shadeLane = gouraud ? 2 : -1;
  for (int c = 0; c < 3; ++c) {
    const Vertex& vx = *face.vertices[c];
    if (useEnv) {
      rule.corner[c].f[0] =
          truncate(m.envScale * static_cast<double>(shiftLeft(vx.envU, image->widthLog2)));
      rule.corner[c].f[1] =
          truncate(m.envScale * static_cast<double>(shiftLeft(vx.envV, image->heightLog2)));
    } else {
      rule.corner[c].f[0] = shiftLeft(face.texU[c], image->widthLog2);
      rule.corner[c].f[1] = shiftLeft(face.texV[c], image->heightLog2);
    }
    if (gouraud) rule.corner[c].f[2] = truncate(vx.shade * 65535.0);
  }
  const uint8_t* lookup = m.lookup;
  const uint8_t base = lookup[flatShadeEntry(face.flatShade)];
  scan(cam, face, rule, depth, affineSpan(cam, rule, depth, [=](uint8_t, const Vals& v) {
         const int entry = gouraud ? lookup[shadeEntry(v.f[2])] : base;
         return static_cast<uint8_t>((entry + texelAt(*image, v.f[0], v.f[1])) & 0xFF);
       }));
}

void perspective(const Camera& cam, const Face& face, bool depth, bool gouraud) {
  const Material& m = *face.material;
  const Texture* image = m.texture;
  if (!usable(image)) return;
  int bits = 0;
  for (int p = m.perspective; p > 0; p /= 2) ++bits;
  int k = bits < 5 ? bits : 5;
  if (k == 0) k = 1;
  const int32_t length = 1 << k;

  Rule rule;
  rule.fixedCount = gouraud ? 1 : 0;
  rule.shadeLane = gouraud ? 0 : -1;
  rule.doubleCount = 2;  // u/z, v/z
  rule.needsZ = true;
  for (int c = 0; c < 3; ++c) {
    const Vertex& vx = *face.vertices[c];
    rule.corner[c].d[0] =
        static_cast<double>(shiftLeft(face.texU[c], image->widthLog2)) / (4096.0 * vx.viewZ);
    rule.corner[c].d[1] =
        static_cast<double>(shiftLeft(face.texV[c], image->heightLog2)) / (4096.0 * vx.viewZ);
    if (gouraud) rule.corner[c].f[0] = truncate(vx.shade * 65535.0);
  }
  const uint8_t* lookup = m.lookup;
  const uint8_t base = lookup[flatShadeEntry(face.flatShade)];

  scan(cam, face, rule, depth, [&](int32_t y, int32_t x, int32_t n, Vals v, const Vals& step) {
    const double su = length * step.d[0];
    const double sv = length * step.d[1];
    const double sz = length * static_cast<double>(step.z);
    double uz = v.d[0], vz = v.d[1];
    double zSeg = v.z;
    float zPix = v.z;
    int32_t s = v.f[0];
    int32_t uS = dividedCoord(uz / zSeg);
    int32_t vS = dividedCoord(vz / zSeg);
    int64_t at = static_cast<int64_t>(y) * cam.screenWidth + x;
    while (n > 0) {
      uz += su;
      vz += sv;
      zSeg += sz;
      const double r = 1.0 / zSeg;
      const int32_t uE = dividedCoord(uz * r);
      const int32_t vE = dividedCoord(vz * r);
      const auto du = static_cast<int32_t>(floorShift(wrap(static_cast<int64_t>(uE) - uS), k));
      const auto dv = static_cast<int32_t>(floorShift(wrap(static_cast<int64_t>(vE) - vS), k));
      const int32_t pieces = n < length ? n : length;
      int32_t u = uS, vv = vS;
      for (int32_t j = 0; j < pieces; ++j, ++at) {
        bool drawn = true;
        if (depth) {
          drawn = zPix > cam.zBuffer[at];
          if (drawn) cam.zBuffer[at] = zPix;
        }
        if (drawn) {
          const int entry = gouraud ? lookup[shadeEntry(s)] : base;
          cam.frameBuffer[at] = static_cast<uint8_t>((entry + texelAt(*image, u, vv)) & 0xFF);
        }
        u = wrap(static_cast<int64_t>(u) + du);
        vv = wrap(static_cast<int64_t>(vv) + dv);
        zPix += step.z;
        s = wrap(static_cast<int64_t>(s) + step.f[0]);
      }
      n -= pieces;
      uS = uE;
      vS = vE;
    }
  });
}

void textureEnv(const Camera& cam, const Face& face, bool depth) {
  const Material& m = *face.material;
  const Texture* tex = m.texture;
  const Texture* env = m.envMap;
  if (!usable(tex) || !usable(env)) return;
  Rule rule;
  rule.fixedCount = 4;  // texture u, v; environment u, v
  for (int c = 0; c < 3; ++c) {
    const Vertex& vx = *face.vertices[c];
    rule.corner[c].f[0] = shiftLeft(face.texU[c], tex->widthLog2);
    rule.corner[c].f[1] = shiftLeft(face.texV[c], tex->heightLog2);
    rule.corner[c].f[2] =
        truncate(m.envScale * static_cast<double>(shiftLeft(vx.envU, env->widthLog2)));
    rule.corner[c].f[3] =
        truncate(m.envScale * static_cast<double>(shiftLeft(vx.envV, env->heightLog2)));
  }
  const uint8_t* lookup = m.lookup;
  scan(cam, face, rule, depth, affineSpan(cam, rule, depth, [=](uint8_t, const Vals& v) {
         const uint8_t e = texelAt(*env, v.f[2], v.f[3]);
         const uint8_t t = texelAt(*tex, v.f[0], v.f[1]);
         return static_cast<uint8_t>((lookup[e] + t) & 0xFF);
       }));
}

}  // namespace

void draw(const Camera& camera, const Face& face, const Filler& filler) {
  if (camera.frameBuffer == nullptr) return;
  if (filler.depth && camera.zBuffer == nullptr) return;
  switch (filler.fill) {
    case Fill::SolidFlat:
      return solidFlat(camera, face, filler.depth);
    case Fill::SolidGouraud:
      return solidGouraud(camera, face, filler.depth);
    case Fill::TranslucentFlat:
      return translucentFlat(camera, face, filler.depth);
    case Fill::TranslucentGouraud:
      return translucentGouraud(camera, face, filler.depth);
    case Fill::MappedFlat:
      return mapped(camera, face, filler.depth, false, filler.useEnv);
    case Fill::MappedGouraud:
      return mapped(camera, face, filler.depth, true, filler.useEnv);
    case Fill::PerspectiveFlat:
      return perspective(camera, face, filler.depth, false);
    case Fill::PerspectiveGouraud:
      return perspective(camera, face, filler.depth, true);
    case Fill::TextureEnv:
      return textureEnv(camera, face, filler.depth);
  }
}

}  // namespace veldo::reference
