// Palette-indexed pictures as PNG files.
#pragma once

#include <cstdint>
#include <string>

namespace veldo::png {

/// Writes `width` x `height` palette indices as an 8-bit indexed PNG whose
/// palette is the first `paletteEntries` (1 to 256) colours of `palette`
/// (8-bit red, green, blue each); the pixels must use no index beyond. The
/// file holds nothing but the picture, so equal screens give equal files.
/// `perUnitX` : `perUnitY`, when not 0 : 0, is the pixel shape, written as
/// a pHYs chunk of unknown unit (6 : 5 is a pixel 1.2 times taller than wide).
/// False with a message in `error` when the file cannot be written, and
/// then no part of it is left behind.
bool writeIndexedPng(const std::string& path, const uint8_t* pixels, int width, int height,
                     const uint8_t* palette, std::string& error, uint32_t perUnitX = 0,
                     uint32_t perUnitY = 0, int paletteEntries = 256);

}  // namespace veldo::png
