// The span loops in vector lanes (private to lib/raster).
//
// Inside a row span every fixed-point quantity is start + i * step, added as
// 32-bit words that wrap, so lane i of a vector holds exactly the value the
// scalar loop reaches at pixel i. 1/z is a chain of rounded float additions;
// its lanes come from the same chain, or, where the chain stays inside one
// binade, from the whole-number walk of its bit patterns that gives the very
// same values (see ZWalk in span_simd.cpp). The scalar loops below stay the
// reference: every vector target must give the same bytes, and the scalar
// loops draw the spans too short to gain from lanes and what is left of a
// span after its whole vectors.
//
// The vector code is compiled for several instruction sets and the best one
// the processor has is chosen once, at the first span (VELDO_SIMD in the
// environment can name another, or "scalar" for none).
#pragma once

#include <veldo/raster/scan_p.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace veldo::raster {

/// One row span as the vector loops take it. It is filled field by field
/// with what its loop reads, and nothing else: clearing the whole record for
/// every span would cost a short span more than its pixels.
struct SpanJob {
  uint8_t* fb;
  float* zb;  // null without a depth test
  int32_t n;  // pixels
  float z, dz;
  int32_t f[4];   // fixed-point quantities at the first pixel
  int32_t df[4];  // and their per-pixel steps
  const uint8_t* table;
  TexelAddress tex, env;
  uint8_t base;  // flat colour base of a mapped span
  // Perspective spans: u/z and v/z at the first pixel and their steps, and
  // the sub-span length 1 << shift.
  double uz, vz, duz, dvz;
  unsigned shift;
};

/// The fields every loop reads.
inline void setSpan(SpanJob& j, uint8_t* fb, float* zb, int32_t n, float z, float dz) {
  j.fb = fb;
  j.zb = zb;
  j.n = n;
  j.z = z;
  j.dz = dz;
}

using SpanFn = void (*)(const SpanJob&);

/// The vector loops of one instruction set, each [without depth, with depth].
struct SpanKernels {
  const char* name;
  int32_t minSpan;           // shorter spans take the short loops or the scalar ones
  int32_t shortSpan;         // spans from shortSpan to shortMax pixels take the short
  int32_t shortMax;          // loops, where there are any
  SpanFn shade[2];           // pixel = acc >> 16 (f[0] acc)
  SpanFn translucent[2];     // pixel = table[old] + (acc >> 16)
  SpanFn mapped[2][2];       // [Gouraud][depth]: lookup entry + texel (f: u, v, s)
  SpanFn textureEnv[2];      // table[env texel] + texture texel (f: tu, tv, eu, ev)
  SpanFn perspective[2][2];  // [Gouraud][depth]
  // Spans of shortSpan to shortMax pixels, vector by vector without the
  // set-up that pays off only over long spans: set only where the last
  // vector can be stored under a mask.
  SpanFn mappedShort[2][2];  // [Gouraud][depth], as mapped
};

namespace detail {
extern std::atomic<const SpanKernels*> chosenSpanKernels;
extern std::atomic<bool> shortSpansOn;
}  // namespace detail

/// The loops chosen for this process, or null where the scalar loops run.
inline const SpanKernels* spanKernels() {
  return detail::chosenSpanKernels.load(std::memory_order_relaxed);
}

/// The vector instruction sets built in and present here, best first.
std::vector<std::string> spanTargets();
/// Runs the spans on the named instruction set from now on ("scalar": none;
/// "": the automatic choice). False, and nothing changed, for a name not in
/// spanTargets(). Not to be called while another thread draws.
bool useSpanTarget(const std::string& name);
/// Lets the short loops draw the short spans (the default) or leaves those to
/// the loops that drew them before there were any (the scalar loops below
/// minSpan, the long ones from there on); both draw the same bytes. For
/// measuring one against the other.
void useShortSpans(bool on);

// ---- the scalar loops, shared by the fillers and the vector tails ---------

/// pixel = acc >> 16.
template <class D>
inline void shadeSpan(uint8_t* fb, float* zb, int32_t n, float z, float dz, int32_t acc,
                      int32_t dacc) {
  runSpan<D>(
      fb, zb, n, z, dz, [&acc](uint8_t) { return static_cast<uint8_t>(acc >> 16); },
      [&acc, dacc] { acc = add32(acc, dacc); });
}

/// pixel = table[old] + (acc >> 16).
template <class D>
inline void translucentSpan(uint8_t* fb, float* zb, int32_t n, float z, float dz,
                            const uint8_t* table, int32_t acc, int32_t dacc) {
  runSpan<D>(
      fb, zb, n, z, dz,
      [table, &acc](uint8_t old) { return static_cast<uint8_t>(table[old] + (acc >> 16)); },
      [&acc, dacc] { acc = add32(acc, dacc); });
}

/// pixel = table[env texel] + texture texel.
template <class D>
inline void textureEnvSpan(uint8_t* fb, float* zb, int32_t n, float z, float dz,
                           const TexelAddress& t, const TexelAddress& e, const uint8_t* table,
                           const int32_t (&f)[4], const int32_t (&df)[4]) {
  int32_t tu = f[0], tv = f[1], eu = f[2], ev = f[3];
  const int32_t dtu = df[0], dtv = df[1], deu = df[2], dev = df[3];
  runSpan<D>(
      fb, zb, n, z, dz,
      [&](uint8_t) { return static_cast<uint8_t>(table[texel(e, eu, ev)] + texel(t, tu, tv)); },
      [&] {
        tu = add32(tu, dtu);
        tv = add32(tv, dtv);
        eu = add32(eu, deu);
        ev = add32(ev, dev);
      });
}

/// A divided-out texel coordinate: trunc(q) * 4096, the quotient kept to
/// the 32-bit range (where extrapolated 1/z nears or passes zero).
inline int32_t perspectiveTexel(double q) {
  return mul32(truncToInt32(q), 4096);
}

/// The walk of a perspective span: u/z, v/z and 1/z are stepped a whole
/// sub-span at a time, the true texel coordinates divided out at each end,
/// and `sub(fb, zb, m, run)` draws the m pixels between with u, v stepped
/// linearly (run.s, the shade, carries on from sub-span to sub-span).
template <class D, bool Gouraud, class Sub>
inline void perspectiveWalk(const SpanJob& j, Sub&& sub) {
  uint8_t* fb = j.fb;
  float* zb = j.zb;
  int32_t n = j.n;
  const unsigned shift = j.shift;
  const int32_t len = int32_t{1} << shift;
  // Whole-sub-span steps (the same for every row of the triangle).
  const double su = len * j.duz;
  const double sv = len * j.dvz;
  const double sz = len * static_cast<double>(j.dz);

  double uz = j.uz, vz = j.vz;
  double zSeg = j.z;
  MappedRun run{0, 0, 0, 0};
  if constexpr (Gouraud) run.s = j.f[0], run.ds = j.df[0];

  int32_t uS = perspectiveTexel(uz / zSeg);
  int32_t vS = perspectiveTexel(vz / zSeg);
  while (n > 0) {
    uz += su;
    vz += sv;
    zSeg += sz;
    const double r = 1.0 / zSeg;  // one reciprocal for both coordinates
    const int32_t uE = perspectiveTexel(uz * r);
    const int32_t vE = perspectiveTexel(vz * r);
    // Texel coordinates repeat every 2^32, so the 32-bit difference is
    // the step towards the divided value even where it has wrapped.
    const int32_t du = sub32(uE, uS) >> shift;
    const int32_t dv = sub32(vE, vS) >> shift;
    // A last, shorter piece keeps the steps of a whole sub-span.
    const int32_t m = n < len ? n : len;
    run.u = uS, run.v = vS, run.du = du, run.dv = dv;
    sub(fb, zb, m, run);
    fb += m;
    if constexpr (D::enabled) zb += m;
    n -= m;
    // The next sub-span restarts from the divided values, not from what
    // the stepping accumulated.
    uS = uE;
    vS = vE;
  }
}

/// The scalar perspective span.
template <class D, bool Gouraud>
inline void perspectiveSpan(const SpanJob& j) {
  const bool inTable = !Gouraud || shadeStaysInTable(j.f[0], j.df[0], j.n);
  float z = j.z;
  perspectiveWalk<D, Gouraud>(j, [&](uint8_t* fb, float* zb, int32_t m, MappedRun& run) {
    z = mappedSpan<D, Gouraud>(fb, zb, m, z, j.dz, j.tex, j.table, j.base, run, inTable);
  });
}

// ---- a span on the chosen loops ---------------------------------------------

/// The vector loop `pick(kernels)` for a span of n pixels, or null where the
/// scalar loop draws it.
template <class Pick>
inline SpanFn vectorLoop(int32_t n, Pick pick) {
  const SpanKernels* k = spanKernels();
  return k != nullptr && n >= k->minSpan ? pick(*k) : nullptr;
}

/// The same with the short loop `pickShort(kernels)` (which may be null) for
/// the short spans.
template <class Pick, class PickShort>
inline SpanFn vectorLoop(int32_t n, Pick pick, PickShort pickShort) {
  const SpanKernels* k = spanKernels();
  if (k == nullptr) return nullptr;
  if (n >= k->shortSpan && n <= k->shortMax &&
      detail::shortSpansOn.load(std::memory_order_relaxed)) {
    if (const SpanFn f = pickShort(*k)) return f;
  }
  return n >= k->minSpan ? pick(*k) : nullptr;
}

template <class D>
inline void drawShade(uint8_t* fb, float* zb, int32_t n, float z, float dz, int32_t acc,
                      int32_t dacc) {
  if (const SpanFn f = vectorLoop(n, [](const SpanKernels& k) { return k.shade[D::enabled]; })) {
    SpanJob j;
    setSpan(j, fb, zb, n, z, dz);
    j.f[0] = acc, j.df[0] = dacc;
    f(j);
    return;
  }
  shadeSpan<D>(fb, zb, n, z, dz, acc, dacc);
}

template <class D>
inline void drawTranslucent(uint8_t* fb, float* zb, int32_t n, float z, float dz,
                            const uint8_t* table, int32_t acc, int32_t dacc) {
  if (const SpanFn f =
          vectorLoop(n, [](const SpanKernels& k) { return k.translucent[D::enabled]; })) {
    SpanJob j;
    setSpan(j, fb, zb, n, z, dz);
    j.f[0] = acc, j.df[0] = dacc;
    j.table = table;
    f(j);
    return;
  }
  translucentSpan<D>(fb, zb, n, z, dz, table, acc, dacc);
}

}  // namespace veldo::raster
