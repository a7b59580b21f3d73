// Textures: 8-bit indexed images with power-of-two sides, and the PCX reader.
//
// Conventions
// - Texel (x, y) is pixels[(y << widthLog2) + x]; rows run top to bottom.
// - palette holds 256 RGB triples, each channel 0..255 as stored in the file.
//   After loading, the colours the image uses are packed into entries
//   0 .. colors-1 and the pixels use exactly those indices.
// - colorCount is the number of colours the image uses, stored in 8 bits.
//   An image that uses all 256 indices is stored as colorCount 0 (256 does not
//   fit in a byte; no loaded image uses 0 colours, since every image has at
//   least one texel). Use textureColors() wherever the real count matters:
//   it answers 1..256, so a full-palette image never fits a small material.
// - pixels and palette are allocated with std::malloc and released by
//   freeTexture.
#pragma once

#include <veldo/io/read_error.h>

#include <cstddef>
#include <cstdint>

namespace veldo {

/// An image of colour indices with sides that are powers of two, and its palette.
struct Texture {
  uint8_t* pixels;     ///< (1 << widthLog2) * (1 << heightLog2) colour indices. Owned.
  uint8_t* palette;    ///< 768 bytes: 256 x (red, green, blue). Owned.
  uint8_t heightLog2;  ///< log2 of the height (0..14)
  uint8_t widthLog2;   ///< log2 of the width (0..14)
  uint8_t colorCount;  ///< distinct colours used; 0 means all 256 (see above)
};

/// The number of distinct colours the texture uses, 1..256 (0 for null).
inline uint32_t textureColors(const Texture* t) {
  if (t == nullptr) return 0;
  return t->colorCount == 0 ? 256u : t->colorCount;
}

/// Reads an 8-bit, run-length-encoded, version 5 PCX file whose sides are
/// powers of two. Returns null on any failure, with the file closed and
/// nothing allocated. Prints nothing.
Texture* loadPcxTexture(const char* filename);

/// loadPcxTexture that also says why it refused the file (see
/// read_error.h); `error` may be null.
Texture* loadPcxTexture(const char* filename, ReadError* error);

/// loadPcxTexture on the bytes of a file held in memory.
Texture* loadPcxTextureFromMemory(const uint8_t* data, size_t size, ReadError* error = nullptr);

/// Largest side of a texture, as a power of two (16384 texels).
inline constexpr uint8_t maxTextureSideLog2 = 14;

/// A texture of (1 << widthLog2) x (1 << heightLog2) texels made from
/// pixels in memory: `pixels` holds the texels row by row (null: all 0) and
/// `palette` 768 bytes of red, green, blue (null: all black); both are
/// copied. colorCount is `colors` (1..256, 256 stored as 0), or with
/// `colors` 0 one more than the largest index the pixels use. Null when a
/// side exceeds maxTextureSideLog2, `colors` exceeds 256, or memory runs
/// out. Release with freeTexture.
Texture* newTexture(uint8_t widthLog2, uint8_t heightLog2, const uint8_t* pixels,
                    const uint8_t* palette, uint32_t colors = 0);

/// Releases the pixel block, the palette block and the record. Null is ignored.
void freeTexture(Texture* texture) noexcept;

}  // namespace veldo
