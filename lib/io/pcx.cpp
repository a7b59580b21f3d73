#include <veldo/io/readers_internal.h>
#include <veldo/io/texture.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace veldo {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteSize = 768;
constexpr size_t kPaletteTail = kPaletteSize + 1;  // marker byte + palette
constexpr uint8_t kPaletteMarker = 12;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<uint8_t, FreeDeleter>;

// Index (16 down to 0) of the highest set bit among bits 16..0; 0 when none.
uint8_t log2Of(int32_t v) {
  for (int bit = 16; bit > 0; --bit) {
    if ((v >> bit) & 1) return static_cast<uint8_t>(bit);
  }
  return 0;
}

// The fewest encoded bytes a row of `width` pixels can take: a run code and
// its value cover at most 256 pixels, and a lone pixel takes one byte.
size_t minimumRowBytes(size_t width) {
  const size_t rest = width % 256;
  return 2 * (width / 256) + (rest == 0 ? 0 : rest == 1 ? 1 : 2);
}

// Decodes `height` rows of `width` pixels starting at data[pos]. A run never
// continues into the next row. False when the data ends first.
bool decodeRows(const uint8_t* data, size_t size, size_t pos, uint8_t* pixels, size_t width,
                size_t height) {
  for (size_t row = 0; row < height; ++row) {
    uint8_t* out = pixels + row * width;
    size_t x = 0;
    while (x < width) {
      if (pos >= size) return false;
      const uint8_t b = data[pos++];
      if (b >= 0xC0) {
        if (pos >= size) return false;
        const uint8_t value = data[pos++];
        const size_t run = (b & 0x3F) == 0 ? 256 : (b & 0x3F);
        const size_t n = run < width - x ? run : width - x;
        std::memset(out + x, value, n);
        x += n;
      } else {
        out[x++] = b;
      }
    }
  }
  return true;
}

// Packs the colours the pixels use into the lowest palette entries: the
// highest used index moves to the lowest free one until no free index lies
// below a used one. Answers the number of colours used (256 when all are).
uint32_t packColors(uint8_t* palette, uint8_t* pixels, size_t count) {
  bool used[256] = {};
  for (size_t i = 0; i < count; ++i) used[pixels[i]] = true;
  // A moved index lands below every index still to move, so no index moves
  // twice: the moves are collected in a table and the pixels rewritten once.
  uint8_t remap[256];
  for (int i = 0; i < 256; ++i) remap[i] = static_cast<uint8_t>(i);
  uint32_t result = 0;
  for (;;) {
    int f = 0;
    while (f < 256 && used[f]) ++f;
    if (f == 256) {
      result = 256;
      break;
    }
    int u = 255;
    while (u >= 0 && !used[u]) --u;
    if (u < 0) break;  // no pixels at all
    if (f > u) {
      result = static_cast<uint32_t>(u) + 1;
      break;
    }
    std::memcpy(palette + 3 * f, palette + 3 * u, 3);
    used[u] = false;
    used[f] = true;
    remap[u] = static_cast<uint8_t>(f);
  }
  for (size_t i = 0; i < count; ++i) pixels[i] = remap[pixels[i]];
  return result;
}

}  // namespace

Texture* loadPcxTextureFromMemory(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kHeaderSize) return nullptr;
  const uint8_t version = data[1];
  const uint8_t encoding = data[2];
  const uint8_t bitsPerPixel = data[3];
  if (version != 5 || encoding != 1 || bitsPerPixel != 8) return nullptr;
  auto u16 = [data](size_t at) { return static_cast<uint16_t>(data[at] | (data[at + 1] << 8)); };
  // Sides are worked out in 16 bits, so xMax below xMin gives a side below 1.
  const int16_t width = static_cast<int16_t>(u16(8) - u16(4) + 1);
  const int16_t height = static_cast<int16_t>(u16(10) - u16(6) + 1);
  if (width < 1 || height < 1) return nullptr;
  const uint8_t widthLog2 = log2Of(width);
  const uint8_t heightLog2 = log2Of(height);
  if ((1 << widthLog2) != width || (1 << heightLog2) != height) return nullptr;
  // The marker and palette close the file; without them, or without enough
  // bytes to encode the declared size at all, the image is refused before
  // its pixel block is allocated.
  if (size < kPaletteTail || data[size - kPaletteTail] != kPaletteMarker) return nullptr;
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  if (minimumRowBytes(w) * h > size - kHeaderSize) return nullptr;

  Block pixels(static_cast<uint8_t*>(std::malloc(w * h)));
  if (!pixels) return nullptr;
  if (!decodeRows(data, size, kHeaderSize, pixels.get(), w, h)) return nullptr;
  Block palette(static_cast<uint8_t*>(std::malloc(kPaletteSize)));
  if (!palette) return nullptr;
  std::memcpy(palette.get(), data + size - kPaletteSize, kPaletteSize);
  auto* texture = static_cast<Texture*>(std::malloc(sizeof(Texture)));
  if (texture == nullptr) return nullptr;
  // All 256 colours are stored as 0, which no loaded image can mean.
  texture->colorCount = static_cast<uint8_t>(packColors(palette.get(), pixels.get(), w * h));
  texture->pixels = pixels.release();
  texture->palette = palette.release();
  texture->widthLog2 = widthLog2;
  texture->heightLog2 = heightLog2;
  return texture;
}

Texture* loadPcxTexture(const char* filename) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(filename, bytes)) return nullptr;
  return loadPcxTextureFromMemory(bytes.data(), bytes.size());
}

void freeTexture(Texture* texture) noexcept {
  if (texture == nullptr) return;
  std::free(texture->pixels);
  std::free(texture->palette);
  std::free(texture);
}

}  // namespace veldo
