// The span loops in vector lanes, compiled once per instruction set (see
// span_simd_p.h). Every lane computes what the scalar loop computes at its
// pixel: fixed-point quantities as start + i * step in unsigned 32-bit lanes
// (which wrap as the scalar add32 does), table and texel reads through
// gathers of the 32-bit word holding the byte, and 1/z from ZWalk.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "veldo/raster/span_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>
#include <veldo/raster/span_simd_p.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace veldo::raster {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DU = hn::ScalableTag<uint32_t>;
using DI = hn::RebindToSigned<DU>;
using DF = hn::RebindToFloat<DU>;
using D8 = hn::Rebind<uint8_t, DU>;
using VU = hn::Vec<DU>;
using VF = hn::Vec<DF>;

/// The 1/z of successive pixels, vector by vector, exactly as the chain
/// z += dz gives them. While three successive values z0, z1, z2 share one
/// binade (sign and exponent, normal numbers), every exact sum z + dz lies on
/// that binade's grid plus the same fraction of a grid step, so from the
/// second step on each rounded addition adds the same whole number of steps
/// (where dz lies exactly halfway, the first step made the value even and
/// every later one keeps it so): the bit patterns from z1 on are
/// b1 + (i - 1) * (b2 - b1), as long as the exact sums stay half a step inside
/// the binade. The bound is the one addRepeated (scan_p.h) uses. Elsewhere, and
/// near the binade's ends, the values come from the chain itself.
class ZWalk {
 public:
  /// `pixels`: how many values the span will ask for at most. It only bounds
  /// how far ahead the walk looks when it starts; any count gives the same
  /// values.
  ZWalk(float z, float dz, int64_t pixels) : z_(z), dz_(dz), rest_(pixels) {}

  /// The next Lanes(df) values; the walk moves on by `count` of them (fewer
  /// for a span's last, partial vector).
  VF next(DF df, int64_t count) {
    const DU du;
    const auto lanes = static_cast<int64_t>(hn::Lanes(du));
    if (left_ <= lanes) {
      leave();
      if (!enter() || left_ <= lanes) {
        left_ = 0;
        fixFirst_ = false;
        HWY_ALIGN float buf[HWY_MAX_BYTES / sizeof(float)];
        float z = z_;
        for (int64_t i = 0; i < lanes; ++i) {
          buf[i] = z;
          z += dz_;
          if (i + 1 == count) z_ = z;
        }
        rest_ -= count;
        return hn::Load(df, buf);
      }
    }
    auto v = hn::Add(hn::Set(du, bits_), ramp_);
    if (fixFirst_) {
      v = hn::IfThenElse(hn::FirstN(du, 1), hn::Set(du, first_), v);
      fixFirst_ = false;
    }
    bits_ += static_cast<uint32_t>(count) * step_;
    left_ -= count;
    rest_ -= count;
    return hn::BitCast(df, v);
  }
  VF next(DF df) { return next(df, static_cast<int64_t>(hn::Lanes(df))); }

  /// The next pixel's value, for the scalar chain to carry on from.
  float chain() {
    leave();
    return z_;
  }
  /// Carries on after the scalar chain, from the next pixel's value z.
  void resume(float z) { z_ = z; }

 private:
  /// From the whole-number walk back to the chain.
  void leave() {
    if (left_ > 0) {
      z_ = std::bit_cast<float>(fixFirst_ ? first_ : bits_);
      left_ = 0;
      fixFirst_ = false;
    }
  }

  /// Starts the whole-number walk at the next pixel where it holds.
  bool enter() {
    constexpr uint32_t exponentMask = 0x7F800000u;
    constexpr uint32_t fractionMask = 0x007FFFFFu;
    constexpr int64_t low = int64_t{1} << 23;  // a binade in grid units: [low, 2 low)
    const float z0 = z_;
    const float z1 = z0 + dz_;
    const float z2 = z1 + dz_;
    const auto b0 = std::bit_cast<uint32_t>(z0), b1 = std::bit_cast<uint32_t>(z1);
    const auto b2 = std::bit_cast<uint32_t>(z2);
    const uint32_t e2 = b2 & exponentMask;
    if (e2 == exponentMask || e2 == 0) return false;  // NaN, infinity, zero, subnormal
    if ((b0 >> 23) != (b2 >> 23) || (b1 >> 23) != (b2 >> 23)) return false;
    const auto m1 = static_cast<int64_t>((b1 & fractionMask) | (uint32_t{1} << 23));
    const auto m2 = static_cast<int64_t>((b2 & fractionMask) | (uint32_t{1} << 23));
    const int64_t d = m2 - m1;
    if (d == 0) {
      // z1 + dz rounds back to z1 = z2: so does every later step.
      left_ = std::numeric_limits<int64_t>::max();
    } else {
      // j = room / |d| steps keep the exact sums inside the binade. A span
      // needs no more than the pixels it has left (and one vector's lanes,
      // so that its last vector stays on the walk), and checking that many
      // with one multiplication saves a short span the division.
      const int64_t room = d > 0 ? 2 * low - 1 - m2 : m2 - low - 1;
      const int64_t ad = d > 0 ? d : -d;
      const int64_t want = (rest_ > 0 ? rest_ : 0) + static_cast<int64_t>(hn::Lanes(DU()));
      const int64_t j = want * ad <= room ? want : room / ad;
      if (j <= 0) return false;
      left_ = j + 3;  // z0, z1, z2 and j more
    }
    step_ = b2 - b1;
    ramp_ = hn::Mul(hn::Iota(DU(), 0), hn::Set(DU(), step_));
    bits_ = b1 - step_;
    first_ = b0;
    fixFirst_ = b0 != bits_;
    return true;
  }

  float z_, dz_;              // the chain: the next pixel's value and the step
  uint32_t bits_ = 0;         // the walk: the next pixel's bits by the formula
  uint32_t step_ = 0;         // and their step
  VU ramp_ = hn::Zero(DU());  // i * step in lane i
  uint32_t first_ = 0;        // the next pixel's bits where they differ from it
  bool fixFirst_ = false;
  int64_t left_ = 0;  // values the walk still gives, from the next pixel
  int64_t rest_;      // values the span may still ask for
};

/// A fixed-point field of a span job, read by a load of its own. The filler
/// stores the fields one by one just before the call; a load that spans
/// several of them (which the compiler likes to make of neighbouring fields)
/// cannot take its bytes from those stores while they are pending and waits
/// until they reach the cache, which costs a short span about as much as its
/// pixels.
HWY_INLINE int32_t field(const int32_t& x) {
  int32_t v = x;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
  asm("" : "+r"(v));  // in a general register: no wider load merged from its neighbours
#endif
  return v;
}

/// start + i * step in lane i.
HWY_INLINE VU ramp(DU du, int32_t start, int32_t step) {
  return hn::Add(hn::Set(du, static_cast<uint32_t>(start)),
                 hn::Mul(hn::Iota(du, 0), hn::Set(du, static_cast<uint32_t>(step))));
}

/// Bytes at indices below a power of two of at least 4: each read as
/// the aligned 32-bit word that holds it, which lies inside the table. The
/// byte lands in the low 8 bits of its lane; the bits above are left as they
/// come, since every use adds bytes modulo 256 or looks them up again.
HWY_INLINE VU byteAt(DU du, const uint8_t* bytes, VU idx) {
  const DI di;
  const VU off = hn::And(idx, hn::Set(du, ~3u));
  const VU shift = hn::And(hn::ShiftLeft<3>(idx), hn::Set(du, 24u));
  const VU words =
      hn::GatherOffset(du, reinterpret_cast<const uint32_t*>(bytes), hn::BitCast(di, off));
  return hn::Shr(words, shift);
}

/// A 256-entry byte table (a lookup or translucency table), looked up by the
/// low 8 bits of each lane. Where the processor permutes bytes across a whole
/// vector, the table is held in four registers and looked up without reading
/// memory.
class ByteTable {
 public:
  explicit ByteTable(const uint8_t* table) : table_(table) {
#if HWY_TARGET == HWY_AVX3_DL
    for (int k = 0; k < 4; ++k) q_[k] = _mm512_loadu_si512(table + 64 * k);
#endif
  }
  VU operator()(DU du, VU idx) const {
#if HWY_TARGET == HWY_AVX3_DL
    (void)du;
    const __m512i i = idx.raw;
    const __m512i low = _mm512_permutex2var_epi8(q_[0], i, q_[1]);   // entries 0..127
    const __m512i high = _mm512_permutex2var_epi8(q_[2], i, q_[3]);  // 128..255
    return VU{_mm512_mask_blend_epi8(_mm512_movepi8_mask(i), low, high)};
#else
    return byteAt(du, table_, hn::And(idx, hn::Set(du, 0xFFu)));
#endif
  }

 private:
  const uint8_t* table_;
#if HWY_TARGET == HWY_AVX3_DL
  __m512i q_[4];
#endif
};

/// Bytes in an image.
inline uint32_t imageSize(const TexelAddress& a) {
  return static_cast<uint32_t>(a.rowMask) + static_cast<uint32_t>(a.colMask) + 1u;
}

/// The texels at (u, v), as texel() reads them.
HWY_INLINE VU texels(DU du, const TexelAddress& a, VU u, VU v) {
  const VU col = hn::And(hn::ShiftRight<16>(u), hn::Set(du, static_cast<uint32_t>(a.colMask)));
  const VU row = hn::And(hn::ShiftRightSame(v, static_cast<int>(a.rowShift)),
                         hn::Set(du, static_cast<uint32_t>(a.rowMask)));
  return byteAt(du, a.pixels, hn::Add(col, row));
}

/// The texels of whole vectors whose lanes step by (du, dv) from lane 0.
/// A hardware gather reads each lane's texel by itself, which costs about
/// as much as all the other work of a textured pixel. Where the processor
/// permutes bytes across two registers, a vector whose texels all lie in a
/// window of 8 rows by 16 columns (as on a texture seen at about its own size
/// or larger) loads those rows instead, 16 bytes each, and picks every lane's
/// byte from them. The window must lie inside the image, without wrapping
/// round its right or bottom edge; a vector whose texels do not fit takes
/// the gather. Both give the texel that texel() reads.
class TexelReader {
 public:
  /// Gathers only.
  explicit TexelReader(const TexelAddress& a) : a_(a) {}
  HWY_INLINE TexelReader(const TexelAddress& a, int32_t du, int32_t dv) : a_(a) {
#if HWY_TARGET == HWY_AVX3_DL
    const auto last = static_cast<int64_t>(hn::Lanes(DU())) - 1;
    widthLog2_ = 16 - static_cast<int>(a.rowShift);
    width_ = static_cast<uint32_t>(a.colMask) + 1u;
    height_ = (static_cast<uint32_t>(a.rowMask) >> widthLog2_) + 1u;
    // The lanes' unwrapped columns floor(u / 2^16) run from the first lane
    // to the last (u is linear in the lane); so do the rows. A reach below
    // kCols - 1 whole texels keeps them within kCols columns wherever the
    // first lane starts, and likewise for the rows.
    const int64_t uReach = last * du, vReach = last * dv;
    windowed_ = width_ >= kCols && height_ >= kRows &&
                (uReach < 0 ? -uReach : uReach) < (int64_t{kCols - 1} << 16) &&
                (vReach < 0 ? -vReach : vReach) < (int64_t{kRows - 1} << 16);
    uLow_ = uReach < 0 ? uReach : 0;  // from the first lane to the lowest column
    vLow_ = vReach < 0 ? vReach : 0;
#else
    (void)du;
    (void)dv;
#endif
  }

  /// The texels at (u, v), lane 0 at (u0, v0), lane i at (u0 + i du,
  /// v0 + i dv), all wrapped to 32 bits.
  HWY_INLINE VU operator()(DU du, VU u, VU v, int32_t u0, int32_t v0) const {
#if HWY_TARGET == HWY_AVX3_DL
    if (windowed_) {
      // The lowest column and row of the lanes, unwrapped. A lane's wrapped
      // coordinate differs from its unwrapped one by a multiple of 2^32,
      // which moves floor(u / 2^16) by a multiple of 2^16: the same column
      // in every image (sides up to 2^14), and the same offset modulo
      // kCols (or kRows) from the lowest one below.
      const auto c0 = static_cast<uint32_t>((int64_t{u0} + uLow_) >> 16);
      const auto r0 = static_cast<uint32_t>((int64_t{v0} + vLow_) >> 16);
      const uint32_t col = c0 & (width_ - 1u);
      const uint32_t row = r0 & (height_ - 1u);
      // The window, kRows rows of kCols bytes from (col, row), lies inside
      // the image.
      if (col + kCols <= width_ && row + kRows <= height_) {
        const uint8_t* p = a_.pixels + ((static_cast<size_t>(row) << widthLog2_) + col);
        const size_t pitch = width_;
        const __m512i top = fourRows(p, pitch);                 // window rows 0-3
        const __m512i bottom = fourRows(p + 4 * pitch, pitch);  // 4-7
        const VU rowIn =
            hn::And(hn::Sub(hn::ShiftRight<16>(v), hn::Set(du, r0)), hn::Set(du, kRows - 1));
        const VU colIn =
            hn::And(hn::Sub(hn::ShiftRight<16>(u), hn::Set(du, c0)), hn::Set(du, kCols - 1));
        const VU at = hn::Or(hn::ShiftLeft<4>(rowIn), colIn);  // byte 16 row + column
        return VU{_mm512_permutex2var_epi8(top, at.raw, bottom)};
      }
    }
#else
    (void)u0;
    (void)v0;
#endif
    return texels(du, a_, u, v);
  }

 private:
  static constexpr uint32_t kRows = 8, kCols = 16;  // 128 bytes: two registers
#if HWY_TARGET == HWY_AVX3_DL
  /// Four rows of 16 bytes from p on, `pitch` bytes apart, in one register.
  static HWY_INLINE __m512i fourRows(const uint8_t* p, size_t pitch) {
    const auto* r0 = reinterpret_cast<const __m128i*>(p);
    const auto* r1 = reinterpret_cast<const __m128i*>(p + pitch);
    const auto* r2 = reinterpret_cast<const __m128i*>(p + 2 * pitch);
    const auto* r3 = reinterpret_cast<const __m128i*>(p + 3 * pitch);
    __m512i w = _mm512_castsi128_si512(_mm_loadu_si128(r0));
    w = _mm512_inserti32x4(w, _mm_loadu_si128(r1), 1);
    w = _mm512_inserti32x4(w, _mm_loadu_si128(r2), 2);
    return _mm512_inserti32x4(w, _mm_loadu_si128(r3), 3);
  }
#endif
  TexelAddress a_;
#if HWY_TARGET == HWY_AVX3_DL
  bool windowed_ = false;
  int widthLog2_ = 0;
  uint32_t width_ = 0, height_ = 0;
  int64_t uLow_ = 0, vLow_ = 0;
#endif
};

/// The light index of shades s, held to the table as shadeIndex() does.
HWY_INLINE VU shadeIndices(DU du, VU s) {
  const DI di;
  const auto i = hn::ShiftRight<8>(hn::BitCast(di, s));
  return hn::BitCast(du, hn::Min(hn::Max(i, hn::Zero(di)), hn::Set(di, 255)));
}

// With AVX-512 a vector's lanes can be loaded and stored under a mask without
// touching the others, so the vector loops draw a span's last pixels too, and
// spans shorter than a vector.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define VELDO_MASKED_TAIL 1
#else
#define VELDO_MASKED_TAIL 0
#endif

#if VELDO_MASKED_TAIL
/// A mask over the lanes' bytes from one over their 1/z (both one bit a lane).
HWY_INLINE hn::Mask<D8> byteMask(hn::Mask<DF> m) {
  return hn::Mask<D8>{m.raw};
}
#endif

/// The low byte of every lane. (Highway 1.0.3's TruncateTo picks whole words
/// instead of bytes on AVX3_DL, so that target narrows with vpmovdb.)
HWY_INLINE hn::Vec<D8> lowBytes(D8 d8, VU v) {
#if HWY_TARGET == HWY_AVX3_DL
  (void)d8;
  return hn::Vec<D8>{_mm512_cvtepi32_epi8(v.raw)};
#else
  return hn::TruncateTo(d8, v);
#endif
}

#ifndef VELDO_MINSPAN
#define VELDO_MINSPAN 32
#endif

#ifndef VELDO_DEPTH_AHEAD
#define VELDO_DEPTH_AHEAD 64
#endif
constexpr int32_t kDepthAhead = VELDO_DEPTH_AHEAD;

/// The whole vectors of a span: `colour(old)` gives the lanes' pixels from
/// the bytes they replace (NeedsOld) and steps its own quantities by one
/// vector. With Z a lane is drawn only where its 1/z beats the stored one,
/// as in runSpan. Returns the pixels done.
template <bool Z, bool NeedsOld, class Colour>
HWY_INLINE int32_t vectorPixels(uint8_t* fb, float* zb, int32_t n, ZWalk& zw, Colour&& colour) {
  const DU du;
  const DF df;
  const D8 d8;
  const auto lanes = static_cast<int32_t>(hn::Lanes(du));
  int32_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    if constexpr (Z) {
      __builtin_prefetch(zb + i + kDepthAhead);
      const VF z = zw.next(df);
      const VF stored = hn::LoadU(df, zb + i);
      const auto pass = hn::Gt(z, stored);
#if VELDO_MASKED_TAIL
      // Only the lanes that pass are written, so the frame bytes are read
      // only where the colour needs them.
      hn::BlendedStore(z, pass, df, zb + i);
      const VU old = NeedsOld ? hn::PromoteTo(du, hn::LoadU(d8, fb + i)) : hn::Zero(du);
      hn::BlendedStore(lowBytes(d8, colour(old)), byteMask(pass), d8, fb + i);
#else
      hn::StoreU(hn::IfThenElse(pass, z, stored), df, zb + i);
      const VU old = hn::PromoteTo(du, hn::LoadU(d8, fb + i));
      const VU c = colour(old);
      hn::StoreU(lowBytes(d8, hn::IfThenElse(hn::RebindMask(du, pass), c, old)), d8, fb + i);
#endif
    } else if constexpr (NeedsOld) {
      const VU old = hn::PromoteTo(du, hn::LoadU(d8, fb + i));
      hn::StoreU(lowBytes(d8, colour(old)), d8, fb + i);
    } else {
      hn::StoreU(lowBytes(d8, colour(hn::Zero(du))), d8, fb + i);
    }
  }
#if VELDO_MASKED_TAIL
  // The last, partial vector: lanes past the span are neither read nor
  // written (masked loads and stores do not touch them).
  if (i < n) {
    const auto rest = static_cast<size_t>(n - i);
    const auto in8 = hn::FirstN(d8, rest);
    if constexpr (Z) {
      const auto inF = hn::FirstN(df, rest);
      const VF z = zw.next(df, static_cast<int64_t>(rest));
      const VF stored = hn::MaskedLoad(inF, df, zb + i);
      const auto pass = hn::And(hn::Gt(z, stored), inF);
      hn::BlendedStore(z, pass, df, zb + i);
      const VU old = NeedsOld ? hn::PromoteTo(du, hn::MaskedLoad(in8, d8, fb + i)) : hn::Zero(du);
      hn::BlendedStore(lowBytes(d8, colour(old)), byteMask(pass), d8, fb + i);
    } else if constexpr (NeedsOld) {
      const VU old = hn::PromoteTo(du, hn::MaskedLoad(in8, d8, fb + i));
      hn::BlendedStore(lowBytes(d8, colour(old)), in8, d8, fb + i);
    } else {
      hn::BlendedStore(lowBytes(d8, colour(hn::Zero(du))), in8, d8, fb + i);
    }
    i = n;
  }
#endif
  return i;
}

/// Where the scalar loop takes over after `done` pixels.
template <bool Z>
HWY_INLINE float* depthAt(float* zb, int32_t done) {
  if constexpr (Z) {
    return zb + done;
  } else {
    return nullptr;
  }
}

template <bool Z>
void ShadeSpan(const SpanJob& j) {
  const DU du;
  ZWalk zw(j.z, j.dz, j.n);
  VU acc = ramp(du, j.f[0], j.df[0]);
  const VU dacc = hn::Set(du, static_cast<uint32_t>(j.df[0]) * hn::Lanes(du));
  const int32_t done = vectorPixels<Z, false>(j.fb, j.zb, j.n, zw, [&](VU) {
    const VU c = hn::ShiftRight<16>(acc);
    acc = hn::Add(acc, dacc);
    return c;
  });
  if (done < j.n) {
    shadeSpan<DepthFor<Z>>(j.fb + done, depthAt<Z>(j.zb, done), j.n - done, zw.chain(), j.dz,
                           add32(j.f[0], mul32(j.df[0], done)), j.df[0]);
  }
}

template <bool Z>
void TranslucentSpan(const SpanJob& j) {
  const DU du;
  ZWalk zw(j.z, j.dz, j.n);
  VU acc = ramp(du, j.f[0], j.df[0]);
  const VU dacc = hn::Set(du, static_cast<uint32_t>(j.df[0]) * hn::Lanes(du));
  const uint8_t* const table = j.table;
  const ByteTable lookup(table);
  const int32_t done = vectorPixels<Z, true>(j.fb, j.zb, j.n, zw, [&](VU old) {
    const VU c = hn::Add(lookup(du, old), hn::ShiftRight<16>(acc));
    acc = hn::Add(acc, dacc);
    return c;
  });
  if (done < j.n) {
    translucentSpan<DepthFor<Z>>(j.fb + done, depthAt<Z>(j.zb, done), j.n - done, zw.chain(), j.dz,
                                 table, add32(j.f[0], mul32(j.df[0], done)), j.df[0]);
  }
}

/// n mapped pixels, as mappedSpan draws them; `run` is left at the values
/// after them.
template <bool Z, bool Gouraud>
HWY_INLINE void mappedPixels(uint8_t* fb, float* zb, int32_t n, float dz, ZWalk& zw,
                             const TexelAddress& image, const uint8_t* lookup,
                             const ByteTable& entries, uint8_t base, MappedRun& run, bool inTable) {
  const DU du;
  const TexelAddress a = image;  // in registers: the byte stores may alias anything
  const auto lanes = static_cast<uint32_t>(hn::Lanes(du));
  int32_t done = 0;
  if (VELDO_MASKED_TAIL || n >= static_cast<int32_t>(lanes)) {
    VU u = ramp(du, run.u, run.du), v = ramp(du, run.v, run.dv);
    const VU stepU = hn::Set(du, static_cast<uint32_t>(run.du) * lanes);
    const VU stepV = hn::Set(du, static_cast<uint32_t>(run.dv) * lanes);
    const TexelReader read(a, run.du, run.dv);
    int32_t u0 = run.u, v0 = run.v;  // lane 0
    const int32_t stepU0 = mul32(run.du, static_cast<int32_t>(lanes));
    const int32_t stepV0 = mul32(run.dv, static_cast<int32_t>(lanes));
    if constexpr (Gouraud) {
      VU s = ramp(du, run.s, run.ds);
      const VU stepS = hn::Set(du, static_cast<uint32_t>(run.ds) * lanes);
      done = vectorPixels<Z, false>(fb, zb, n, zw, [&](VU) {
        const VU c = hn::Add(entries(du, shadeIndices(du, s)), read(du, u, v, u0, v0));
        u = hn::Add(u, stepU);
        v = hn::Add(v, stepV);
        u0 = add32(u0, stepU0);
        v0 = add32(v0, stepV0);
        s = hn::Add(s, stepS);
        return c;
      });
    } else {
      const VU b = hn::Set(du, base);
      done = vectorPixels<Z, false>(fb, zb, n, zw, [&](VU) {
        const VU c = hn::Add(b, read(du, u, v, u0, v0));
        u = hn::Add(u, stepU);
        v = hn::Add(v, stepV);
        u0 = add32(u0, stepU0);
        v0 = add32(v0, stepV0);
        return c;
      });
    }
    run.u = add32(run.u, mul32(run.du, done));
    run.v = add32(run.v, mul32(run.dv, done));
    if constexpr (Gouraud) run.s = add32(run.s, mul32(run.ds, done));
  }
  if (done < n) {
    zw.resume(mappedSpan<DepthFor<Z>, Gouraud>(fb + done, depthAt<Z>(zb, done), n - done,
                                               zw.chain(), dz, a, lookup, base, run, inTable));
  }
}

template <bool Gouraud, bool Z>
void MappedSpan(const SpanJob& j) {
  MappedRun run{field(j.f[0]), field(j.f[1]), field(j.df[0]), field(j.df[1])};
  bool inTable = true;
  if constexpr (Gouraud) {
    run.s = field(j.f[2]), run.ds = field(j.df[2]);
    inTable = shadeStaysInTable(run.s, run.ds, j.n);
  }
  if (imageSize(j.tex) < 4) {  // too small for a 32-bit read
    mappedSpan<DepthFor<Z>, Gouraud>(j.fb, j.zb, j.n, j.z, j.dz, j.tex, j.table, j.base, run,
                                     inTable);
    return;
  }
  ZWalk zw(j.z, j.dz, j.n);
  mappedPixels<Z, Gouraud>(j.fb, j.zb, j.n, j.dz, zw, j.tex, j.table, ByteTable(j.table), j.base,
                           run, inTable);
}

#if VELDO_MASKED_TAIL
#ifndef VELDO_SHORT_VECTORS
#define VELDO_SHORT_VECTORS 16
#endif
/// The most vectors a short span has.
constexpr int32_t kShortVectors = VELDO_SHORT_VECTORS;

/// The 1/z of a short span, vector by vector, without the state ZWalk keeps
/// for a span of any length: its whole-number walk from the first pixel (b0,
/// b1, then b1 + (i - 1) * (b2 - b1)), where that holds for all n values.
class ShortZ {
 public:
  HWY_INLINE ShortZ(DF df, float z0, float dz, int32_t n) {
    constexpr uint32_t exponentMask = 0x7F800000u;
    constexpr uint32_t fractionMask = 0x007FFFFFu;
    constexpr int64_t grid = int64_t{1} << 23;  // a binade in grid units: [grid, 2 grid)
    const DU du;
    const float z1 = z0 + dz;
    const float z2 = z1 + dz;
    const auto b0 = std::bit_cast<uint32_t>(z0), b1 = std::bit_cast<uint32_t>(z1);
    const auto b2 = std::bit_cast<uint32_t>(z2);
    const uint32_t e2 = b2 & exponentMask;
    holds_ = e2 != exponentMask && e2 != 0 && (b0 >> 23) == (b2 >> 23) && (b1 >> 23) == (b2 >> 23);
    if (!holds_) return;
    const auto m1 = static_cast<int64_t>((b1 & fractionMask) | (uint32_t{1} << 23));
    const auto m2 = static_cast<int64_t>((b2 & fractionMask) | (uint32_t{1} << 23));
    const int64_t d = m2 - m1;
    // The n - 3 steps after z2 keep the exact sums inside the binade (the
    // bound of ZWalk::enter); a step that no longer moves z never leaves it.
    const int64_t room = d > 0 ? 2 * grid - 1 - m2 : m2 - grid - 1;
    holds_ = d == 0 || static_cast<int64_t>(n - 3) * (d > 0 ? d : -d) <= room;
    const uint32_t step = b2 - b1;
    bits_ = hn::Add(hn::Set(du, b1 - step), hn::Mul(hn::Iota(du, 0), hn::Set(du, step)));
    stride_ = hn::Set(du, step * static_cast<uint32_t>(hn::Lanes(du)));
    first_ = hn::BitCast(df, hn::IfThenElse(hn::FirstN(du, 1), hn::Set(du, b0), bits_));
    bits_ = hn::Add(bits_, stride_);
  }

  /// False where the walk does not give the chain's values (another binade
  /// on the way, values that are not normal numbers): nothing else may be
  /// asked then.
  bool holds() const { return holds_; }

  /// The values of vector k (0, 1, ... in turn), pixels k Lanes(df) on;
  /// lanes past the span are left undefined.
  HWY_INLINE VF next(DF df, int32_t k) {
    if (k == 0) return first_;
    const VF z = hn::BitCast(df, bits_);
    bits_ = hn::Add(bits_, stride_);
    return z;
  }

 private:
  bool holds_;
  VU bits_ = hn::Zero(DU()), stride_ = hn::Zero(DU());
  VF first_ = hn::Zero(DF());
};

/// A span of n pixels, 0 < n <= kShortVectors Lanes(du), as vectorPixels
/// draws it, its last vector stored under a mask; with Z, the 1/z from `zs`,
/// whose walk holds.
template <bool Z, bool NeedsOld, class Colour>
HWY_INLINE void shortPixels(uint8_t* fb, float* zb, int32_t n, ShortZ& zs, Colour&& colour) {
  const DU du;
  const DF df;
  const D8 d8;
  const auto lanes = static_cast<int32_t>(hn::Lanes(du));
  for (int32_t at = 0, k = 0; at < n; at += lanes, ++k) {
    const auto count = static_cast<size_t>(n - at < lanes ? n - at : lanes);
    const auto in8 = hn::FirstN(d8, count);
    if constexpr (Z) {
      __builtin_prefetch(zb + at + kDepthAhead);  // as vectorPixels does
      const VF zv = zs.next(df, k);
      const auto inF = hn::FirstN(df, count);
      const VF stored = hn::MaskedLoad(inF, df, zb + at);
      const auto pass = hn::And(hn::Gt(zv, stored), inF);
      hn::BlendedStore(zv, pass, df, zb + at);
      const VU old = NeedsOld ? hn::PromoteTo(du, hn::MaskedLoad(in8, d8, fb + at)) : hn::Zero(du);
      hn::BlendedStore(lowBytes(d8, colour(old)), byteMask(pass), d8, fb + at);
    } else {
      (void)zs;
      const VU old = NeedsOld ? hn::PromoteTo(du, hn::MaskedLoad(in8, d8, fb + at)) : hn::Zero(du);
      hn::BlendedStore(lowBytes(d8, colour(old)), in8, d8, fb + at);
    }
  }
}

/// A mapped span of at most kShortVectors vectors; longer ones, spans whose
/// 1/z the short walk does not give, and images too small for a 32-bit read
/// go to MappedSpan.
template <bool Gouraud, bool Z>
void MappedShortSpan(const SpanJob& j) {
  const DU du;
  const DF df;
  const auto lanes = static_cast<int32_t>(hn::Lanes(du));
  ShortZ zs(df, Z ? j.z : 1.0f, Z ? j.dz : 0.0f, j.n);
  if (j.n > kShortVectors * lanes || imageSize(j.tex) < 4 || (Z && !zs.holds())) {
    MappedSpan<Gouraud, Z>(j);
    return;
  }
  const TexelAddress a = j.tex;  // in registers: the byte stores may alias anything
  int32_t u0 = field(j.f[0]), v0 = field(j.f[1]);  // lane 0
  const int32_t du0 = field(j.df[0]), dv0 = field(j.df[1]);
  VU u = ramp(du, u0, du0), v = ramp(du, v0, dv0);
  const VU stepU = hn::Set(du, static_cast<uint32_t>(du0) * static_cast<uint32_t>(lanes));
  const VU stepV = hn::Set(du, static_cast<uint32_t>(dv0) * static_cast<uint32_t>(lanes));
  const int32_t stepU0 = mul32(du0, lanes), stepV0 = mul32(dv0, lanes);
  const TexelReader read(a, du0, dv0);
  if constexpr (Gouraud) {
    const int32_t s0 = field(j.f[2]), ds0 = field(j.df[2]);
    VU s = ramp(du, s0, ds0);
    const VU stepS = hn::Set(du, static_cast<uint32_t>(ds0) * static_cast<uint32_t>(lanes));
    const ByteTable entries(j.table);
    shortPixels<Z, false>(j.fb, j.zb, j.n, zs, [&](VU) {
      const VU c = hn::Add(entries(du, shadeIndices(du, s)), read(du, u, v, u0, v0));
      u = hn::Add(u, stepU);
      v = hn::Add(v, stepV);
      s = hn::Add(s, stepS);
      u0 = add32(u0, stepU0);
      v0 = add32(v0, stepV0);
      return c;
    });
  } else {
    const VU b = hn::Set(du, j.base);
    shortPixels<Z, false>(j.fb, j.zb, j.n, zs, [&](VU) {
      const VU c = hn::Add(b, read(du, u, v, u0, v0));
      u = hn::Add(u, stepU);
      v = hn::Add(v, stepV);
      u0 = add32(u0, stepU0);
      v0 = add32(v0, stepV0);
      return c;
    });
  }
}
#endif  // VELDO_MASKED_TAIL

#if HWY_HAVE_FLOAT64
using DD = hn::ScalableTag<double>;
using VD = hn::Vec<DD>;
using DI32 = hn::Rebind<int32_t, DD>;

/// perspectiveTexel in lanes: trunc(q) held to the 32-bit range (0 for NaN),
/// times 4096 with wrapping.
HWY_INLINE hn::Vec<DI32> perspectiveTexels(VD q) {
  const DD dd;
  const DI32 di;
  const hn::RebindToUnsigned<DI32> du;
  q = hn::IfThenZeroElse(hn::IsNaN(q), q);
  q = hn::Min(hn::Max(q, hn::Set(dd, -2147483648.0)), hn::Set(dd, 2147483647.0));
  return hn::BitCast(di, hn::ShiftLeft<12>(hn::BitCast(du, hn::DemoteTo(di, q))));
}
#endif

/// The walk of perspectiveWalk (span_simd_p.h), with the same additions in the
/// same order, but the texel coordinates at the sub-spans' ends divided out a
/// batch at a time, and then the batch's pixels drawn as whole vectors across
/// the sub-spans: pixel t of sub-span s has u = uS[s] + t du[s] (wrapping),
/// as the scalar stepping gives it, while the shade and 1/z run on over the
/// whole span.
template <bool Gouraud, bool Z>
void PerspectiveSpan(const SpanJob& j) {
  if (imageSize(j.tex) < 4) {  // too small for a 32-bit read
    perspectiveSpan<DepthFor<Z>, Gouraud>(j);
    return;
  }
  const bool inTable = !Gouraud || shadeStaysInTable(j.f[0], j.df[0], j.n);
  ZWalk zw(j.z, j.dz, j.n);
  uint8_t* fb = j.fb;
  float* zb = j.zb;
  int32_t n = j.n;
  const unsigned shift = j.shift;
  const int32_t len = int32_t{1} << shift;
  const double su = len * j.duz;
  const double sv = len * j.dvz;
  const double sz = len * static_cast<double>(j.dz);
  double uz = j.uz, vz = j.vz;
  double zSeg = j.z;
  MappedRun run{0, 0, 0, 0};
  if constexpr (Gouraud) run.s = j.f[0], run.ds = j.df[0];

  const DU du;
  const DI di;
  const auto lanes = static_cast<int32_t>(hn::Lanes(du));
  const TexelAddress a = j.tex;
  const uint8_t* const lookup = j.table;
  const ByteTable entries(lookup);
  [[maybe_unused]] const VU b = hn::Set(du, j.base);
  VU shades = ramp(du, run.s, run.ds);  // of the next vector
  [[maybe_unused]] const VU stepS =
      hn::Set(du, static_cast<uint32_t>(run.ds) * static_cast<uint32_t>(lanes));
  // Lane i's pixel within the vector's sub-spans (several sub-spans a vector
  // when they are shorter than it).
  const VU iota = hn::Iota(du, 0);
  const VU within = hn::And(iota, hn::Set(du, static_cast<uint32_t>(len - 1)));
  const VU which = hn::ShiftRightSame(iota, static_cast<int>(shift));

  constexpr int32_t batch = 32;
  // Room for whole vectors read past the batch's last sub-span.
  int32_t us[batch + 1 + HWY_MAX_BYTES / 4], vs[batch + 1 + HWY_MAX_BYTES / 4];
  int32_t dus[batch + HWY_MAX_BYTES / 4], dvs[batch + HWY_MAX_BYTES / 4];
  double uzs[batch + 1], vzs[batch + 1], zs[batch + 1];
  us[0] = perspectiveTexel(uz / zSeg);
  vs[0] = perspectiveTexel(vz / zSeg);
  while (n > 0) {
    const int32_t pieces = (n + len - 1) >> shift;
    const int32_t count = pieces < batch ? pieces : batch;
    // The additions one after another, as the scalar walk makes them; the
    // divisions and products, each rounded alone, in lanes.
    for (int32_t s = 1; s <= count; ++s) {
      uz += su;
      vz += sv;
      zSeg += sz;
      uzs[s] = uz, vzs[s] = vz, zs[s] = zSeg;
    }
    int32_t s = 1;
#if HWY_HAVE_FLOAT64
    const DD dd;
    const auto dLanes = static_cast<int32_t>(hn::Lanes(dd));
    for (; s + dLanes <= count + 1; s += dLanes) {
      const VD r = hn::Div(hn::Set(dd, 1.0), hn::LoadU(dd, zs + s));
      hn::StoreU(perspectiveTexels(hn::Mul(hn::LoadU(dd, uzs + s), r)), DI32(), us + s);
      hn::StoreU(perspectiveTexels(hn::Mul(hn::LoadU(dd, vzs + s), r)), DI32(), vs + s);
    }
#endif
    for (; s <= count; ++s) {
      const double r = 1.0 / zs[s];
      us[s] = perspectiveTexel(uzs[s] * r);
      vs[s] = perspectiveTexel(vzs[s] * r);
    }
    // The sub-spans' steps, (end - start) >> shift (lanes past the batch
    // compute what they like from what the arrays hold; nothing reads them).
    for (int32_t k = count + 1; k < count + 1 + lanes; ++k) us[k] = vs[k] = 0;
    for (int32_t k = 0; k < count; k += lanes) {
      const auto step = [&](const int32_t* at, int32_t* out) {
        const auto d = hn::Sub(hn::LoadU(di, at + 1), hn::LoadU(di, at));
        hn::StoreU(hn::ShiftRightSame(d, static_cast<int>(shift)), di, out);
      };
      step(us + k, dus + k);
      step(vs + k, dvs + k);
    }
    const int32_t m = n < (count << shift) ? n : (count << shift);  // the batch's pixels
    int32_t p = 0;  // the next vector's first pixel in the batch
    auto colour = [&](VU u, VU v, const TexelReader& read, int32_t u0, int32_t v0) {
      VU c = read(du, u, v, u0, v0);
      if constexpr (Gouraud) {
        c = hn::Add(c, entries(du, shadeIndices(du, shades)));
        shades = hn::Add(shades, stepS);
      } else {
        c = hn::Add(c, b);
      }
      p += lanes;
      return c;
    };
    int32_t done;
    if (len >= lanes) {
      // Every vector lies inside one sub-span: its lanes step evenly.
      done = vectorPixels<Z, false>(fb, zb, m, zw, [&](VU) {
        const int32_t sub = p >> shift;
        const int32_t t = p & (len - 1);
        const int32_t u0 = add32(us[sub], mul32(t, dus[sub]));
        const int32_t v0 = add32(vs[sub], mul32(t, dvs[sub]));
        const VU u = ramp(du, u0, dus[sub]), v = ramp(du, v0, dvs[sub]);
        return colour(u, v, TexelReader(a, dus[sub], dvs[sub]), u0, v0);
      });
    } else {
      // Several sub-spans a vector, each lane from its own.
      const TexelReader read(a);  // lanes that do not step evenly: gathers
      done = vectorPixels<Z, false>(fb, zb, m, zw, [&](VU) {
        const int32_t first = p >> shift;  // the vector's first sub-span
        const VU sub = hn::Add(which, hn::Set(du, static_cast<uint32_t>(first & (lanes - 1))));
        const int32_t group = first & ~(lanes - 1);  // a register's worth of sub-spans
        const auto pick = [&](const int32_t* at) {
          return hn::TableLookupLanes(hn::BitCast(du, hn::LoadU(di, at + group)),
                                      hn::IndicesFromVec(du, sub));
        };
        const VU u = hn::Add(pick(us), hn::Mul(within, pick(dus)));
        const VU v = hn::Add(pick(vs), hn::Mul(within, pick(dvs)));
        return colour(u, v, read, 0, 0);
      });
    }
    if constexpr (Gouraud) run.s = add32(run.s, mul32(run.ds, done));
    // What the whole vectors left (targets without masked stores): sub-span
    // by sub-span with the scalar loop.
    for (int32_t at = done; at < m;) {
      const int32_t sub = at >> shift;
      const int32_t t = at & (len - 1);
      const int32_t piece = (len - t) < (m - at) ? (len - t) : (m - at);
      run.du = dus[sub], run.dv = dvs[sub];
      run.u = add32(us[sub], mul32(t, run.du));
      run.v = add32(vs[sub], mul32(t, run.dv));
      zw.resume(mappedSpan<DepthFor<Z>, Gouraud>(fb + at, depthAt<Z>(zb, at), piece, zw.chain(),
                                                 j.dz, a, lookup, j.base, run, inTable));
      at += piece;
    }
    if constexpr (Gouraud) shades = ramp(du, run.s, run.ds);
    fb += m;
    if constexpr (Z) zb += m;
    n -= m;
    us[0] = us[count];
    vs[0] = vs[count];
  }
}

template <bool Z>
void TextureEnvSpan(const SpanJob& j) {
  const uint32_t tSize = imageSize(j.tex), eSize = imageSize(j.env);
  if (tSize < 4 || eSize < 4) {
    textureEnvSpan<DepthFor<Z>>(j.fb, j.zb, j.n, j.z, j.dz, j.tex, j.env, j.table, j.f, j.df);
    return;
  }
  const DU du;
  const auto lanes = static_cast<uint32_t>(hn::Lanes(du));
  ZWalk zw(j.z, j.dz, j.n);
  VU q[4], dq[4];
  for (int k = 0; k < 4; ++k) {
    q[k] = ramp(du, j.f[k], j.df[k]);
    dq[k] = hn::Set(du, static_cast<uint32_t>(j.df[k]) * lanes);
  }
  const uint8_t* const table = j.table;
  const ByteTable lookup(table);
  const TexelReader readT(j.tex, j.df[0], j.df[1]), readE(j.env, j.df[2], j.df[3]);
  int32_t q0[4], dq0[4];  // lane 0
  for (int k = 0; k < 4; ++k) q0[k] = j.f[k], dq0[k] = mul32(j.df[k], static_cast<int32_t>(lanes));
  const int32_t done = vectorPixels<Z, false>(j.fb, j.zb, j.n, zw, [&](VU) {
    const VU c = hn::Add(lookup(du, readE(du, q[2], q[3], q0[2], q0[3])),
                         readT(du, q[0], q[1], q0[0], q0[1]));
    for (int k = 0; k < 4; ++k) {
      q[k] = hn::Add(q[k], dq[k]);
      q0[k] = add32(q0[k], dq0[k]);
    }
    return c;
  });
  if (done < j.n) {
    int32_t f[4];
    for (int k = 0; k < 4; ++k) f[k] = add32(j.f[k], mul32(j.df[k], done));
    textureEnvSpan<DepthFor<Z>>(j.fb + done, depthAt<Z>(j.zb, done), j.n - done, zw.chain(), j.dz,
                                j.tex, j.env, table, f, j.df);
  }
}

/// The shortest span worth the vector loops.
inline int32_t minSpan() {
  return VELDO_MINSPAN;
}

#ifndef VELDO_SHORTSPAN
#define VELDO_SHORTSPAN 16
#endif
/// The shortest span worth the short loops.
inline int32_t shortSpan() {
  return VELDO_SHORTSPAN;
}

const SpanKernels* Kernels() {
#if HWY_TARGET == HWY_SSE4
  // Without hardware gathers the table and texel reads cost more in lanes
  // than one by one: only the shades run in lanes.
  static const SpanKernels k{
      hwy::TargetName(HWY_TARGET),
      minSpan(),
      0,
      0,
      {ShadeSpan<false>, ShadeSpan<true>},
      {},
      {},
      {},
      {},
      {},
  };
#else
  static const SpanKernels k = [] {
    SpanKernels s{
        hwy::TargetName(HWY_TARGET),
        minSpan(),
        0,
        0,
        {ShadeSpan<false>, ShadeSpan<true>},
        {TranslucentSpan<false>, TranslucentSpan<true>},
        {{MappedSpan<false, false>, MappedSpan<false, true>},
         {MappedSpan<true, false>, MappedSpan<true, true>}},
        {TextureEnvSpan<false>, TextureEnvSpan<true>},
        {{PerspectiveSpan<false, false>, PerspectiveSpan<false, true>},
         {PerspectiveSpan<true, false>, PerspectiveSpan<true, true>}},
        {},
    };
#if VELDO_MASKED_TAIL
    s.shortSpan = shortSpan();
    s.shortMax = kShortVectors * static_cast<int32_t>(hn::Lanes(DU()));
    s.mappedShort[0][0] = MappedShortSpan<false, false>;
    s.mappedShort[0][1] = MappedShortSpan<false, true>;
    s.mappedShort[1][0] = MappedShortSpan<true, false>;
    s.mappedShort[1][1] = MappedShortSpan<true, true>;
#endif
    return s;
  }();
#endif
  return &k;
}
#undef VELDO_MASKED_TAIL

}  // namespace HWY_NAMESPACE
}  // namespace veldo::raster
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <atomic>

namespace veldo::raster {

static_assert(std::endian::native == std::endian::little,
              "the gathers take a byte from the 32-bit word that holds it");

HWY_EXPORT(Kernels);

namespace {

/// The loops of one instruction set.
const SpanKernels* kernelsFor(int64_t target) {
  hwy::SetSupportedTargetsForTest(target);
  const SpanKernels* k = HWY_DYNAMIC_DISPATCH(Kernels)();
  hwy::SetSupportedTargetsForTest(0);
  return k;
}

/// The best instruction set; none where that is only the portable fallback,
/// which the scalar loops beat.
const SpanKernels* automatic() {
  const SpanKernels* k = HWY_DYNAMIC_DISPATCH(Kernels)();
  const std::string name = k->name;
  return name == hwy::TargetName(HWY_EMU128) || name == hwy::TargetName(HWY_SCALAR) ? nullptr : k;
}

/// The loops for a name (see useSpanTarget); `found` false for an unknown one.
const SpanKernels* named(const std::string& name, bool& found) {
  found = true;
  if (name.empty()) return automatic();
  if (name == "scalar") return nullptr;
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) {
    if (name == hwy::TargetName(t)) return kernelsFor(t);
  }
  found = false;
  return nullptr;
}

/// The loops for this process: VELDO_SIMD names the instruction set,
/// "scalar" none; an unknown name leaves the automatic choice.
const SpanKernels* fromEnvironment() {
  const char* env = std::getenv("VELDO_SIMD");
  bool found = false;
  const SpanKernels* chosen = named(env != nullptr ? env : "", found);
  return found ? chosen : automatic();
}

// Chosen while the program starts; a span drawn before that (by another
// file's static initialisation) takes the scalar loops, which draw the same.
const bool chosenAtStart = [] {
  detail::chosenSpanKernels.store(fromEnvironment(), std::memory_order_relaxed);
  return true;
}();

}  // namespace

namespace detail {
constinit std::atomic<const SpanKernels*> chosenSpanKernels{nullptr};
constinit std::atomic<bool> shortSpansOn{true};
}  // namespace detail

std::vector<std::string> spanTargets() {
  std::vector<std::string> names;
  for (int64_t t : hwy::SupportedAndGeneratedTargets()) names.emplace_back(hwy::TargetName(t));
  return names;
}

bool useSpanTarget(const std::string& name) {
  bool found = false;
  const SpanKernels* k = named(name, found);
  if (found) detail::chosenSpanKernels.store(k, std::memory_order_relaxed);
  return found;
}

void useShortSpans(bool on) {
  detail::shortSpansOn.store(on, std::memory_order_relaxed);
}

}  // namespace veldo::raster
#endif  // HWY_ONCE
