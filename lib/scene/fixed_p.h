// 32-bit fixed-point arithmetic that wraps modulo 2^32 instead of overflowing.
//
// Screen positions, texel coordinates and shades are 16.16 values whose sums,
// products and shifts are allowed to wrap, as two's-complement hardware does.
// Signed overflow is undefined in C++, so every such operation goes through
// uint32_t, where wrapping is defined. Private to the library.
#pragma once

#include <veldo/scene/object.h>

#include <cmath>
#include <cstdint>

namespace veldo {

/// The low 32 bits of v as a signed value.
inline int32_t wrap32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}
inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
/// a << (s mod 32), bits shifted out of the top are lost.
inline int32_t shl32(int32_t a, unsigned s) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) << (s & 31u));
}

/// v truncated toward zero into 32 bits. Values beyond the range saturate
/// and NaN becomes 0, where a plain conversion would be undefined.
inline int32_t truncToInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

/// trunc(v) as a wrapping coordinate: a value beyond the 32-bit range keeps
/// its value modulo 2^32 (for a texture coordinate, the same texel); one that
/// is not a number at all (NaN, an infinity) becomes 0.
inline Fixed truncWrap32(double v) {
  const double t = std::trunc(v);
  if (t >= -2147483648.0 && t < 2147483648.0) return static_cast<Fixed>(t);
  if (!std::isfinite(t)) return 0;
  const double wrapped = std::fmod(t, 4294967296.0);  // exact, |wrapped| < 2^32
  return static_cast<Fixed>(static_cast<uint32_t>(static_cast<int64_t>(wrapped)));
}

}  // namespace veldo
