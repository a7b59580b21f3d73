/*
 * Widens the palette into a local copy, then passes it with the unchanged indices to the png
 * namespace's writer.
 */
#include "png_writer.h"

#include "indexed_png.h"

namespace veldo::demo {

bool writeIndexedPng(const std::string& path, const uint8_t* pixels, int width, int height,
                     const uint8_t* palette6, std::string& error, PixelShape shape) {
  uint8_t palette[768];
  // The top two bits refill the low two: 32 gives 128 | 2 = 130.
  for (int i = 0; i < 768; ++i) palette[i] = widenComponent(palette6[i]);
  return png::writeIndexedPng(path, pixels, width, height, palette, error, shape.perUnitX,
                              shape.perUnitY);
}

}  // namespace veldo::demo
