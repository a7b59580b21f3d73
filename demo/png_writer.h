// Screen pictures as indexed PNG files.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

namespace veldo::demo {

/// Writes `width` x `height` palette indices as an 8-bit indexed PNG whose
/// 256-entry palette comes from the 6-bit components in `palette6` (768
/// bytes, low six bits used), widened to 8 bits as the display does. The
/// file holds nothing but the picture, so equal screens give equal files.
/// `shape` is the pixel shape recorded (pHYs), none for square pixels.
/// False with a message in `error` when the file cannot be written.
bool writeIndexedPng(const std::string& path, const uint8_t* pixels, int width, int height,
                     const uint8_t* palette6, std::string& error,
                     PixelShape shape = pixelShape(Aspect::square));

/// A 6-bit colour component widened to 8 bits: 0 stays 0 and 63 becomes 255.
inline uint8_t widenComponent(uint8_t v) {
  v &= 63;
  return static_cast<uint8_t>((v << 2) | (v >> 4));
}

}  // namespace veldo::demo
