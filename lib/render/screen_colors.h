// Palette indices to a screen's 32-bit pixels.
//
// A window or texture in 32-bit colour shows the frame buffer through a
// table of 256 pixels, one per palette index. ScreenColors holds that table
// as given and also cut into its four bytes, each a table of 256 bytes, so
// that where the CPU permutes bytes across a whole vector register
// (AVX-512 VBMI) every 64 indices are looked up with a few instructions;
// elsewhere each pixel is read from the table one by one. Both give the
// same pixels.
#pragma once

#include <cstdint>

namespace veldo {

/// The 256 screen pixels of a palette, ready for toScreenColors.
struct ScreenColors {
  alignas(64) uint8_t bytes[4][256];  ///< byte k (lowest first) of each pixel
  uint32_t pixels[256];               ///< the pixels as given
};

/// Fills `table` from 256 pixels.
void setScreenColors(ScreenColors& table, const uint32_t pixels[256]) noexcept;

/// out[i] = table.pixels[indices[i]] for i in [0, n); n <= 0 writes
/// nothing. The two runs must not overlap.
void toScreenColors(const ScreenColors& table, const uint8_t* indices, uint32_t* out,
                    int32_t n) noexcept;

}  // namespace veldo
