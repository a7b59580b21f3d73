/*
 * Builds a texture in memory as one record owning two heap blocks, copying the caller's texels and
 * palette so both inputs stay the caller's.
 */
#include <veldo/io/texture.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace veldo {

Texture* newTexture(uint8_t widthLog2, uint8_t heightLog2, const uint8_t* pixels,
                    const uint8_t* palette, uint32_t colors) {
  if (widthLog2 > maxTextureSideLog2 || heightLog2 > maxTextureSideLog2 || colors > 256) {
    return nullptr;
  }
  const size_t n = size_t{1} << (widthLog2 + heightLog2);
  // The record and both blocks come from malloc, as freeTexture releases them.
  auto* t = static_cast<Texture*>(std::calloc(1, sizeof(Texture)));
  if (t == nullptr) return nullptr;
  t->pixels = static_cast<uint8_t*>(pixels != nullptr ? std::malloc(n) : std::calloc(n, 1));
  t->palette = static_cast<uint8_t*>(std::calloc(768, 1));
  if (t->pixels == nullptr || t->palette == nullptr) {
    // The record began zeroed, so whichever block failed is null here and the other is still
    // released.
    freeTexture(t);
    return nullptr;
  }
  if (pixels != nullptr) std::memcpy(t->pixels, pixels, n);
  if (palette != nullptr) std::memcpy(t->palette, palette, 768);
  t->widthLog2 = widthLog2;
  t->heightLog2 = heightLog2;
  if (colors == 0) {
    uint8_t* end = t->pixels + n;
    // Counts up to the largest index, gaps included: texels 0 and 3 alone give 4, and index 255
    // gives 256.
    colors = 1u + *std::max_element(t->pixels, end);
  }
  t->colorCount = static_cast<uint8_t>(colors);  // 256 is stored as 0
  return t;
}

}  // namespace veldo
