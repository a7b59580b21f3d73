// The scan converter that every filler shares (private to lib/raster).
//
// One function template, scanTriangle<Pixel, Depth>, walks a triangle: it
// orders the corners by screen y, walks a left and a right edge in 16.16
// fixed point row by row, re-aims both edges at the bottom vertex on the
// middle vertex's row, rounds each edge to a pixel boundary, clips rows and
// columns to the camera's clip rectangle, keeps the line spans and hands every
// non-empty row span to the pixel policy together with the interpolated
// quantities at its first pixel and their per-pixel steps.
//
// A pixel policy (the PixelPolicy concept below) states what it
// interpolates at compile time and draws one row span; PixelDefaults gives
// the statements a policy that interpolates nothing would make, so a policy
// names only what it adds.
//
// Wrapping: positions and fixed-point quantities are added, multiplied and
// shifted as 32-bit two's-complement values (through uint32_t, so that
// wrapping is defined). Differences towards a vertex are formed in 64 bits
// before the division by a row or pixel count, so that two corners more than
// 32767 pixels apart still give the right step; the product in the per-pixel
// step is 32-bit. Whatever the input, rows are clipped to the clip rectangle
// and the screen, and columns likewise, so no write leaves the buffers.
//
// A depth policy is NoDepth or DepthTest. With DepthTest 1/z is one more
// quantity, and the pixel loops test and write it; with NoDepth the depth
// code is compiled out.
//
// All decisions that hold for the whole triangle are made before the row
// loop. Nothing is allocated; all state lives in locals.
#pragma once

#include <veldo/material/material.h>
#include <veldo/prefetch_p.h>
#include <veldo/raster/fillers_p.h>
#include <veldo/raster/raster.h>
#include <veldo/render/camera.h>
#include <veldo/scene/fixed_p.h>
#include <veldo/scene/object.h>

#include <array>
#include <atomic>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace veldo::raster {

namespace detail {
inline constinit std::atomic<bool> frameFetchOn{true};
}  // namespace detail

/// Lets the rows that fetch the depth values below them ask for the frame's
/// bytes below too (the default), or not; both draw the same bytes. For
/// measuring one against the other.
inline void useFrameFetch(bool on) {
  detail::frameFetchOn.store(on, std::memory_order_relaxed);
}

struct NoDepth {
  static constexpr bool enabled = false;
};
struct DepthTest {
  static constexpr bool enabled = true;
};

template <class D>
concept DepthPolicy = std::same_as<D, NoDepth> || std::same_as<D, DepthTest>;

// ---- 32-bit arithmetic that wraps without undefined behaviour -------------

using veldo::add32;
using veldo::mul32;
using veldo::shl32;
using veldo::sub32;
using veldo::truncToInt32;
using veldo::wrap32;

/// Truncating division of a 64-bit numerator by a non-zero count, narrowed to
/// 32 bits (also covers INT32_MIN / -1, which wraps).
inline int32_t divTrunc(int64_t num, int64_t den) {
  return wrap32(num / den);
}

/// A 16.16 edge position rounded to the nearest pixel boundary, halves up:
/// (x + 0x8000) >> 16, formed in 64 bits so that x near the top of the range
/// cannot wrap round to the far left.
inline int32_t roundColumn(int32_t x) {
  return static_cast<int32_t>((static_cast<int64_t>(x) + 0x8000) >> 16);
}

/// The value of `z` after n steps of `z += s`, each rounded as a single
/// addition is, in far fewer than n additions. While z stays within one
/// binade (one exponent, one sign, normal numbers) the sum is rounded to that
/// binade's grid, so from the second step on every step adds the same amount
/// (where s lies exactly halfway between grid points, a first step made the
/// value even and every later one keeps it so). The jump stops short of the
/// binade's ends, where the steps are taken one by one again; NaN, infinity,
/// subnormal values and steps as large as the value itself are stepped too.
template <class T>
T addRepeated(T z, const T s, int64_t n) {
  static_assert(std::numeric_limits<T>::is_iec559 && std::numeric_limits<T>::radix == 2);
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  static_assert(sizeof(T) == sizeof(Bits));
  constexpr int digits = std::numeric_limits<T>::digits;  // with the hidden bit
  constexpr int fraction = digits - 1;
  constexpr Bits fractionMask = (Bits{1} << fraction) - 1;
  constexpr Bits exponentMask = (~Bits{0} >> 1) & ~fractionMask;
  constexpr int64_t low = int64_t{1} << fraction;  // a binade in grid units: [low, 2 low)
  while (n > 0) {
    if (n < 8) {
      for (; n > 0; --n) z += s;
      break;
    }
    const T z0 = z;
    const T z1 = z0 + s;
    const T z2 = z1 + s;
    n -= 2;
    z = z2;
    const Bits b0 = std::bit_cast<Bits>(z0), b1 = std::bit_cast<Bits>(z1);
    const Bits b2 = std::bit_cast<Bits>(z2);
    const Bits e2 = b2 & exponentMask;
    if (e2 == exponentMask) return z2;  // NaN or infinity stays so
    if ((b0 >> fraction) != (b2 >> fraction) || (b1 >> fraction) != (b2 >> fraction) || e2 == 0) {
      continue;  // another binade (or sign) on the way, or subnormal
    }
    // Magnitudes in units of the grid, and the step in the same units.
    const auto m1 = static_cast<int64_t>((b1 & fractionMask) | (Bits{1} << fraction));
    const auto m2 = static_cast<int64_t>((b2 & fractionMask) | (Bits{1} << fraction));
    const int64_t d = m2 - m1;
    if (d == 0) return z2;  // the step no longer moves z
    // Steps whose exact sums keep a half unit inside the binade.
    int64_t j = d > 0 ? (2 * low - 1 - m2) / d : (m2 - low - 1) / -d;
    if (j > n) j = n;
    if (j <= 0) continue;
    z = z2 + static_cast<T>(j) * (z2 - z1);  // exact: lands on the grid inside the binade
    n -= j;
  }
  return z;
}

// ---- interpolated quantities ---------------------------------------------

// No default member initialisers here or in Corner: zeroing three corners
// would cost a 144-byte store per triangle. Value-initialise ({}) where zeros
// are wanted; scanTriangle fills every corner field before use.
template <int NF, int ND>
struct Lanes {
  std::array<int32_t, NF> f;  // fixed-point quantities
  std::array<double, ND> d;   // double-precision quantities
  float z;                    // 1/z, when interpolated
};

template <int NF, int ND>
struct Corner {
  Lanes<NF, ND> v;  // value at the corner (the shade lane's truncated target)
  double target;    // real target of the shade lane (realShade policies)
  double invZ;      // 1 / viewZ in double precision
  int32_t x;        // screenX
};

// ---- the pixel policy ----------------------------------------------------

/// What a pixel policy states unless it says otherwise: no fixed-point and no
/// double lanes, no shade lane, and 1/z only under a depth test.
struct PixelDefaults {
  /// Number of signed 32-bit fixed-point quantities (colour, shade, texel
  /// coordinates). They wrap modulo 2^32.
  static constexpr int fixedLanes = 0;
  /// Index of the one fixed lane that is a shade (its flat-top per-pixel
  /// divisor is w + 2 instead of w), or -1.
  static constexpr int shadeLane = -1;
  /// True when the shade lane is stepped towards real-valued targets (the
  /// solid and translucent accumulators) instead of integer vertex values.
  static constexpr bool realShade = false;
  /// Number of double-precision quantities (u/z and v/z).
  static constexpr int doubleLanes = 0;
  /// True when 1/z is interpolated even without a depth test.
  static constexpr bool needsZ = false;
};

/// The interpolated quantities of policy P.
template <class P>
using LanesOf = Lanes<P::fixedLanes, P::doubleLanes>;

/// A pixel policy: the five statements above as constants, and
///   corner(face, cornerIndex, vertex, values, target), which fills every
///     lane of `values` at one corner (and, for realShade, the shade lane's
///     real target),
///   span<Depth>(fb, zb, n, values, steps), the pixel loop over one row span
///     of n pixels from the values at its first pixel, for both depth
///     policies.
template <class P>
concept PixelPolicy = requires {
  typename std::integral_constant<int, P::fixedLanes>;
  typename std::integral_constant<int, P::shadeLane>;
  typename std::integral_constant<bool, P::realShade>;
  typename std::integral_constant<int, P::doubleLanes>;
  typename std::integral_constant<bool, P::needsZ>;
}
&&(P::fixedLanes >= 0) && (P::doubleLanes >= 0) &&
    (P::shadeLane >= -1 && P::shadeLane < P::fixedLanes) && (!P::realShade || P::shadeLane >= 0) &&
    requires(const P& p, const Face& face, int k, const Vertex& vertex, LanesOf<P>& values,
             const LanesOf<P>& steps, double& target, uint8_t* fb, float* zb, int32_t n) {
  p.corner(face, k, vertex, values, target);
  p.template span<NoDepth>(fb, zb, n, steps, steps);
  p.template span<DepthTest>(fb, zb, n, steps, steps);
};

// ---- the scan -------------------------------------------------------------

/// scanTriangle's walk; with FetchAhead each row also asks for the depth
/// values and the frame bytes under it on the next row (see scanTriangle).
template <PixelPolicy P, DepthPolicy D, bool FetchAhead>
[[gnu::noinline]] void scanRows(Camera* camera, const Face* face, const P& pixel) {
  constexpr int NF = P::fixedLanes;
  constexpr int ND = P::doubleLanes;
  constexpr bool withZ = D::enabled || P::needsZ;
  using L = Lanes<NF, ND>;
  using C = Corner<NF, ND>;

  uint8_t* const frame = camera->frameBuffer;
  float* const depth = camera->zBuffer;
  if (frame == nullptr) return;
  if constexpr (D::enabled) {
    if (depth == nullptr) return;
  }

  // Order the corners by screenY with three compare-and-swaps; the corner
  // index travels along so that per-corner face data stays with its vertex.
  const Vertex* vx[3] = {face->vertices[0], face->vertices[1], face->vertices[2]};
  int corner[3] = {0, 1, 2};
  auto order = [&](int a, int b) {
    if (vx[a]->screenY > vx[b]->screenY) {
      std::swap(vx[a], vx[b]);
      std::swap(corner[a], corner[b]);
    }
  };
  order(0, 1);
  order(0, 2);
  order(1, 2);

  C c[3];
  for (int i = 0; i < 3; ++i) {
    // Every policy writes all of its lanes; the rest is set here.
    c[i].v.z = 0.0f;
    c[i].target = 0.0;
    c[i].invZ = 0.0;
    pixel.corner(*face, corner[i], *vx[i], c[i].v, c[i].target);
    if constexpr (P::realShade) c[i].v.f[P::shadeLane] = truncToInt32(c[i].target);
    if constexpr (withZ) {
      c[i].invZ = 1.0 / vx[i]->viewZ;
      c[i].v.z = static_cast<float>(c[i].invZ);
    }
    c[i].x = vx[i]->screenX;
  }

  // Edge step `s` of every quantity from the values `from` towards corner
  // `to` over `rows` rows. It is written lane by lane into its final place:
  // returning a set of lanes would copy it with one wide load right after the
  // narrow stores that made it, which stalls.
  auto edgeSteps = [](L& s, const L& from, const C& to, int32_t rows) {
    for (int k = 0; k < NF; ++k) {
      if (P::realShade && k == P::shadeLane) {
        s.f[k] = truncToInt32((to.target - static_cast<double>(from.f[k])) / rows);
      } else {
        s.f[k] = divTrunc(static_cast<int64_t>(to.v.f[k]) - from.f[k], rows);
      }
    }
    for (int k = 0; k < ND; ++k) s.d[k] = (to.v.d[k] - from.d[k]) / rows;
    if constexpr (withZ) {
      s.z = static_cast<float>((to.invZ - static_cast<double>(from.z)) / rows);
    } else {
      s.z = 0.0f;
    }
  };
  auto xStep = [](int32_t from, int32_t to, int32_t rows) {
    return divTrunc(static_cast<int64_t>(to) - from, rows);
  };

  // The drawable rectangle: the clip rectangle, kept inside the buffers.
  const int32_t clipTop = camera->clipTop > 0 ? camera->clipTop : 0;
  const int32_t clipLeft = camera->clipLeft > 0 ? camera->clipLeft : 0;
  const int32_t clipBottom =
      camera->clipBottom < camera->screenHeight ? camera->clipBottom : camera->screenHeight;
  const int32_t clipRight =
      camera->clipRight < camera->screenWidth ? camera->clipRight : camera->screenWidth;

  // Rows and the initial edges: the long edge T -> B and, unless the top is
  // flat, the short edge T -> M; the one with the smaller x step is the left.
  const int32_t yT = vx[0]->screenY >> 16;
  const int32_t yM = vx[1]->screenY >> 16;
  const int32_t yB = vx[2]->screenY >> 16;
  const int32_t yEndTri = yB == yT ? yT + 1 : yB;
  const int32_t h1 = yM - yT;
  const int32_t hL = yEndTri - yT;

  int32_t lx, rx;  // edge positions, 16.16
  int32_t lxStep = 0, rxStep = 0;
  L left{};                   // quantities carried by the left edge
  L leftStep{}, rightStep{};  // their per-row steps on both edges
  int li = 0, ri = 0;         // left and right vertex of a flat top

  if (h1 != 0) {
    const int32_t longX = xStep(c[0].x, c[2].x, hL);
    const int32_t shortX = xStep(c[0].x, c[1].x, h1);
    // The quantities' steps go straight to their side, without a branch.
    const bool shortLeft = shortX <= longX;
    lxStep = shortLeft ? shortX : longX;
    rxStep = shortLeft ? longX : shortX;
    edgeSteps(leftStep, c[0].v, c[shortLeft ? 1 : 2], shortLeft ? h1 : hL);
    edgeSteps(rightStep, c[0].v, c[shortLeft ? 2 : 1], shortLeft ? hL : h1);
    lx = rx = c[0].x;
    left = c[0].v;
  } else {
    // Flat top: T and M share the first row; the steps are set when the row
    // loop meets the middle vertex on that very row.
    if (c[0].x < c[1].x) {
      li = 0, ri = 1;
    } else {
      li = 1, ri = 0;
    }
    lx = c[li].x;
    rx = c[ri].x;
    left = c[li].v;
  }

  // Per-pixel steps, once per triangle. W is the negated width in pixels of
  // the row through the middle vertex; where it is 0 (always for a flat top)
  // the steps come from the top row's width w instead.
  L pix{};
  const int32_t W = mul32(sub32(lxStep, rxStep), h1) >> 16;
  if (W != 0) {
    for (int k = 0; k < NF; ++k) {
      pix.f[k] = divTrunc(mul32(sub32(leftStep.f[k], rightStep.f[k]), h1), W);
    }
    for (int k = 0; k < ND; ++k) {
      pix.d[k] = (leftStep.d[k] - rightStep.d[k]) * h1 / W;
    }
    if constexpr (withZ) pix.z = (leftStep.z - rightStep.z) * static_cast<float>(h1) / W;
  } else {
    const auto w = static_cast<int32_t>((static_cast<int64_t>(rx) - lx) >> 16);
    if (w != 0) {
      for (int k = 0; k < NF; ++k) {
        const int32_t div = k == P::shadeLane ? w + 2 : w;
        if (div != 0) {
          pix.f[k] = divTrunc(static_cast<int64_t>(c[ri].v.f[k]) - c[li].v.f[k], div);
        }
      }
      for (int k = 0; k < ND; ++k) pix.d[k] = (c[ri].v.d[k] - c[li].v.d[k]) / w;
      if constexpr (withZ) pix.z = (c[ri].v.z - c[li].v.z) / static_cast<float>(w);
    }
  }

  // Rows above clipTop are not drawn, but the first drawn row must hold
  // exactly the values of a walk from the top. The walk over them is done in
  // one step per quantity: positions and fixed-point quantities wrap, so n
  // row steps are start + n * step; the floating-point ones follow their
  // row-by-row rounding through addRepeated. The middle vertex's re-aim
  // happens on its own row, as in the row loop below.
  LineSpan* const spans = camera->spans;
  const auto pitch = static_cast<ptrdiff_t>(camera->screenWidth);
  const int32_t yEnd = yEndTri < clipBottom ? yEndTri : clipBottom;
  auto walk = [&](int32_t rows) {
    lx = add32(lx, mul32(lxStep, rows));
    rx = add32(rx, mul32(rxStep, rows));
    for (int k = 0; k < NF; ++k) left.f[k] = add32(left.f[k], mul32(leftStep.f[k], rows));
    for (int k = 0; k < ND; ++k) left.d[k] = addRepeated(left.d[k], leftStep.d[k], rows);
    if constexpr (withZ) left.z = addRepeated(left.z, leftStep.z, rows);
  };
  auto reaim = [&](int32_t h2) {
    lxStep = xStep(lx, c[2].x, h2);
    rxStep = xStep(rx, c[2].x, h2);
    edgeSteps(leftStep, left, c[2], h2);
  };
  if (yEnd <= clipTop) return;
  int32_t y = yT;
  const int32_t yFirst = clipTop;  // the first row drawn, when the top lies above it
  if (yT < yFirst) {
    if (yM < yFirst) {
      walk(yM - yT);
      const int32_t h2 = yB - yM;
      if (h2 == 0) return;
      reaim(h2);
      y = yM;
    }
    walk(yFirst - y);
    y = yFirst;
  }

  // Row loop. On the middle vertex's row both edges are re-aimed at B from
  // where they stand.
  for (; y < yEnd; ++y) {
    if (y == yM) {
      const int32_t h2 = yB - yM;
      if (h2 == 0) break;
      reaim(h2);
    }
    // Row span, rounded and clipped.
    int32_t xl = roundColumn(lx);
    int32_t xr = roundColumn(rx);
    if (xr > clipRight) xr = clipRight;
    const int32_t skip = clipLeft - xl;
    if (skip > 0) xl = clipLeft;
    if (xl < xr) {
      // A span that starts on its left edge takes the edge's values as they
      // are. Copying them (`L v = left`) would read them with one wide load
      // right after the narrow stores of the row step below, which stalls the
      // load until the stores have gone to the cache.
      L clipped;
      const L* v = &left;
      if (skip > 0) {
        for (int k = 0; k < NF; ++k) clipped.f[k] = add32(left.f[k], mul32(pix.f[k], skip));
        for (int k = 0; k < ND; ++k) clipped.d[k] = left.d[k] + pix.d[k] * skip;
        if constexpr (withZ) {
          clipped.z = left.z + pix.z * static_cast<float>(skip);
        } else {
          clipped.z = left.z;
        }
        v = &clipped;
      }
      // Line spans, whatever the depth test later decides.
      if (spans != nullptr) {
        LineSpan& s = spans[y];
        if (xl < s.curMin) s.curMin = static_cast<uint16_t>(xl);
        if (xr > s.curMax) s.curMax = static_cast<uint16_t>(xr);
      }
      const ptrdiff_t at = y * pitch + xl;
      float* zRow = nullptr;
      if constexpr (D::enabled) {
        zRow = depth + at;
        // The next row's span lies about below this one's: ask for its
        // depth lines now, all of them, which the pixel loop would otherwise
        // wait for (the loops' own requests run only a few vectors ahead,
        // too close to hide a trip to memory).
        if (FetchAhead && y + 1 < yEnd) {
          const float* const below = zRow + pitch;
          const int32_t n = xr - xl;
          for (int32_t p = 0; p < n; p += 16) VELDO_PREFETCH(below + p);
          VELDO_PREFETCH(below + (n - 1));
          // The frame's bytes below as well, for writing: every drawn pixel
          // stores into them, and at large sizes their lines are no longer
          // near the core when the next row comes, so the stores back up
          // behind the missing lines.
          if (detail::frameFetchOn.load(std::memory_order_relaxed)) {
            const uint8_t* const frameBelow = frame + at + pitch;
            for (int32_t p = 0; p < n; p += 64) VELDO_PREFETCH_WRITE(frameBelow + p);
            VELDO_PREFETCH_WRITE(frameBelow + (n - 1));
          }
        }
      }
      pixel.template span<D>(frame + at, zRow, xr - xl, *v, pix);
    }
    lx = add32(lx, lxStep);
    rx = add32(rx, rxStep);
    for (int k = 0; k < NF; ++k) left.f[k] = add32(left.f[k], leftStep.f[k]);
    for (int k = 0; k < ND; ++k) left.d[k] += leftStep.d[k];
    if constexpr (withZ) left.z += leftStep.z;
  }
}

/// Scan-converts one triangle (see the top of this file). A depth buffer
/// larger than a core's cache (a million bytes and more) comes from memory
/// row after row, so its rows are asked for one row ahead; smaller ones stay
/// in the cache and are walked without.
template <PixelPolicy P, DepthPolicy D>
void scanTriangle(Camera* camera, const Face* face, const P& pixel) {
  if constexpr (D::enabled) {
    if (static_cast<int64_t>(camera->screenWidth) * camera->screenHeight > (int64_t{1} << 18)) {
      scanRows<P, D, true>(camera, face, pixel);
      return;
    }
  }
  scanRows<P, D, false>(camera, face, pixel);
}

// ---- the pixel loop shared by the affine fillers -------------------------

/// Runs over n pixels; `color(old)` forms a pixel from the byte it replaces
/// and `advance()` steps the policy's quantities. With DepthTest a pixel is
/// drawn only where z beats the stored 1/z, and the quantities advance over
/// rejected pixels as well.
/// Returns z after the last pixel.
template <class D, class Color, class Advance>
inline float runSpan(uint8_t* fb, float* zb, int32_t n, float z, float dz, Color color,
                     Advance advance) {
  for (int32_t i = 0; i < n; ++i) {
    if constexpr (D::enabled) {
      if (z > zb[i]) {
        zb[i] = z;
        fb[i] = color(fb[i]);
      }
      z += dz;
    } else {
      fb[i] = color(fb[i]);
    }
    advance();
  }
  return z;
}

// ---- texel addressing and colour, shared by mapped and perspective -------

/// Addressing constants of one image, formed once per triangle.
struct TexelAddress {
  const uint8_t* pixels;
  int32_t colMask;    // width - 1
  int32_t rowMask;    // (height - 1) << widthLog2
  uint32_t rowShift;  // 16 - widthLog2
};

/// False for a missing image and for sides beyond 2^14, which no image has.
inline bool texelAddress(const Texture* t, TexelAddress& a) {
  if (t == nullptr || t->pixels == nullptr || t->widthLog2 > 14 || t->heightLog2 > 14) {
    return false;
  }
  a.pixels = t->pixels;
  a.colMask = (1 << t->widthLog2) - 1;
  a.rowMask = ((1 << t->heightLog2) - 1) << t->widthLog2;
  a.rowShift = 16u - t->widthLog2;
  return true;
}

/// The texel at 16.16 texel coordinates (u, v); the masks wrap both ways.
/// Same as pixels[((v >> 16) mod height) * width + ((u >> 16) mod width)].
inline uint8_t texel(const TexelAddress& a, int32_t u, int32_t v) {
  return a.pixels[((u >> 16) & a.colMask) + ((v >> a.rowShift) & a.rowMask)];
}

/// Light index of an interpolated shade s (0..65535 for shades 0..1),
/// clamped to the table.
inline int32_t shadeIndex(int32_t s) {
  const int32_t i = s >> 8;
  return i < 0 ? 0 : (i > 255 ? 255 : i);  // branch-free: two conditional moves
}

/// True when a shade s stepped by ds over n pixels stays within 0..65535, so
/// that s >> 8 needs no clamping anywhere on the span (s is linear in the
/// pixel, so its two ends decide). Checked once per span.
inline bool shadeStaysInTable(int32_t s, int32_t ds, int32_t n) {
  const int64_t last = s + static_cast<int64_t>(ds) * (n - 1);
  return s >= 0 && s <= 65535 && last >= 0 && last <= 65535;
}

/// Light index of a face shade: trunc(shade * 65536) kept to 0..65535, >> 8.
inline int32_t flatShadeIndex(double shade) {
  int32_t s = truncToInt32(shade * 65536.0);
  if (s > 65535) s = 65535;
  if (s < 0) s = 0;
  return s >> 8;
}

/// Colour of a mapped pixel: a lookup entry (the first index of one light
/// level's block) plus the texel, modulo 256.
inline uint8_t mappedColor(uint8_t entry, const TexelAddress& a, int32_t u, int32_t v) {
  return static_cast<uint8_t>(entry + texel(a, u, v));
}

/// Texel coordinates and, when shaded, the shade of a run of mapped pixels.
struct MappedRun {
  int32_t u, v, du, dv;
  int32_t s = 0, ds = 0;  // shade 0..65535 (Gouraud only)
};

/// Draws n mapped pixels, shared by the affine and the perspective fillers.
/// Flat: every pixel is base + texel. Gouraud: lookup[s >> 8] + texel, the
/// index held to the table unless `inTable` says the run never leaves it.
/// u, v and s advance over every pixel, drawn or rejected, and are left at
/// their values after the run. Returns z after the run.
template <class D, bool Gouraud>
inline float mappedSpan(uint8_t* fb, float* zb, int32_t n, float z, float dz,
                        const TexelAddress& img, const uint8_t* lookup, uint8_t base,
                        MappedRun& run, bool inTable) {
  const TexelAddress a = img;
  int32_t u = run.u, v = run.v, s = run.s;
  const int32_t du = run.du, dv = run.dv, ds = run.ds;
  if constexpr (Gouraud) {
    auto draw = [&](auto index) {
      return runSpan<D>(
          fb, zb, n, z, dz, [&](uint8_t) { return mappedColor(lookup[index(s)], a, u, v); },
          [&] {
            u = add32(u, du);
            v = add32(v, dv);
            s = add32(s, ds);
          });
    };
    z = inTable ? draw([](int32_t x) { return x >> 8; })
                : draw([](int32_t x) { return shadeIndex(x); });
  } else {
    z = runSpan<D>(
        fb, zb, n, z, dz, [&](uint8_t) { return mappedColor(base, a, u, v); },
        [&] {
          u = add32(u, du);
          v = add32(v, dv);
        });
  }
  run.u = u, run.v = v, run.s = s;
  return z;
}

/// Texel coordinate of a face corner: the 16.16 image fraction scaled to
/// texels by a 32-bit left shift.
inline int32_t texelCoord(Fixed fraction, uint8_t log2) {
  return shl32(fraction, log2);
}

/// Texel coordinate of an environment coordinate, scaled by envScale in
/// double precision and truncated.
inline int32_t envCoord(Fixed fraction, uint8_t log2, double envScale) {
  return truncToInt32(envScale * static_cast<double>(shl32(fraction, log2)));
}

/// The depth policy of a filler variant.
template <bool Z>
using DepthFor = std::conditional_t<Z, DepthTest, NoDepth>;

}  // namespace veldo::raster
