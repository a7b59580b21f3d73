#include <veldo/render/screen_colors.h>

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(__EMSCRIPTEN__)
#define VELDO_SCREEN_COLORS_VBMI 1
#include <immintrin.h>
#endif

namespace veldo {

namespace {

void lookUpEach(const ScreenColors& table, const uint8_t* indices, uint32_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) out[i] = table.pixels[indices[i]];
}

#if VELDO_SCREEN_COLORS_VBMI

/// Lanes of a and b picked by imm, as _mm512_shuffle_i32x4 (whose plain form
/// starts from an undefined register that GCC 12 warns about).
#define VELDO_SHUFFLE_LANES(a, b, imm) _mm512_maskz_shuffle_i32x4(__mmask16{0xFFFF}, a, b, imm)

/// 64 indices at a time: each of the four bytes of the pixels comes from
/// two 128-entry byte permutes (the index's top bit picks one), and the four
/// byte planes are interleaved into pixels, 128-bit lane by lane.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] void lookUp64(const ScreenColors& table,
                                                             const uint8_t* indices, uint32_t* out,
                                                             int32_t n) {
  __m512i t[4][4];
  for (int k = 0; k < 4; ++k) {
    for (int q = 0; q < 4; ++q) t[k][q] = _mm512_load_si512(table.bytes[k] + 64 * q);
  }
  int32_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i idx = _mm512_loadu_si512(indices + i);
    const __mmask64 high = _mm512_movepi8_mask(idx);
    __m512i c[4];
    for (int k = 0; k < 4; ++k) {
      const __m512i lo = _mm512_permutex2var_epi8(t[k][0], idx, t[k][1]);
      const __m512i hi = _mm512_permutex2var_epi8(t[k][2], idx, t[k][3]);
      c[k] = _mm512_mask_blend_epi8(high, lo, hi);
    }
    // Within each 128-bit lane: bytes 0-3, 4-7, 8-11, 12-15 of the indices.
    const __m512i b01lo = _mm512_unpacklo_epi8(c[0], c[1]);
    const __m512i b01hi = _mm512_unpackhi_epi8(c[0], c[1]);
    const __m512i b23lo = _mm512_unpacklo_epi8(c[2], c[3]);
    const __m512i b23hi = _mm512_unpackhi_epi8(c[2], c[3]);
    const __m512i p0 = _mm512_unpacklo_epi16(b01lo, b23lo);
    const __m512i p1 = _mm512_unpackhi_epi16(b01lo, b23lo);
    const __m512i p2 = _mm512_unpacklo_epi16(b01hi, b23hi);
    const __m512i p3 = _mm512_unpackhi_epi16(b01hi, b23hi);
    // Lane L of p_k holds pixels 16 L + 4 k .. + 3: transpose the lanes.
    const __m512i t0 = VELDO_SHUFFLE_LANES(p0, p1, 0x44);
    const __m512i t1 = VELDO_SHUFFLE_LANES(p2, p3, 0x44);
    const __m512i t2 = VELDO_SHUFFLE_LANES(p0, p1, 0xEE);
    const __m512i t3 = VELDO_SHUFFLE_LANES(p2, p3, 0xEE);
    _mm512_storeu_si512(out + i, VELDO_SHUFFLE_LANES(t0, t1, 0x88));
    _mm512_storeu_si512(out + i + 16, VELDO_SHUFFLE_LANES(t0, t1, 0xDD));
    _mm512_storeu_si512(out + i + 32, VELDO_SHUFFLE_LANES(t2, t3, 0x88));
    _mm512_storeu_si512(out + i + 48, VELDO_SHUFFLE_LANES(t2, t3, 0xDD));
  }
  lookUpEach(table, indices + i, out + i, n - i);
}

const bool hasVbmi = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}();

#undef VELDO_SHUFFLE_LANES

#endif

}  // namespace

void setScreenColors(ScreenColors& table, const uint32_t pixels[256]) noexcept {
  std::memcpy(table.pixels, pixels, sizeof table.pixels);
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 4; ++k) table.bytes[k][i] = static_cast<uint8_t>(pixels[i] >> (8 * k));
  }
}

void toScreenColors(const ScreenColors& table, const uint8_t* indices, uint32_t* out,
                    int32_t n) noexcept {
#if VELDO_SCREEN_COLORS_VBMI
  // Short runs do not pay for loading the tables.
  if (hasVbmi && n >= 128) {
    lookUp64(table, indices, out, n);
    return;
  }
#endif
  lookUpEach(table, indices, out, n);
}

}  // namespace veldo
