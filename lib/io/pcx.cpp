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

// Decodes `height` rows of `width` pixels from the source. A run never
// continues into the next row. False when the input ends first (or a read
// fails); `row` is then the row that was being decoded.
bool decodeRows(ByteSource& in, uint8_t* pixels, size_t width, size_t height, size_t& row) {
  for (row = 0; row < height; ++row) {
    uint8_t* out = pixels + row * width;
    size_t x = 0;
    while (x < width) {
      // Pixels stored as themselves (below 0xC0) are copied straight from
      // the bytes at hand, up to the row's end or the next run code.
      size_t available = 0;
      const uint8_t* p = in.peek(available);
      const size_t limit = available < width - x ? available : width - x;
      size_t n = 0;
      while (n < limit && p[n] < 0xC0) {
        out[x + n] = p[n];
        ++n;
      }
      if (n > 0) {
        in.advance(n);
        x += n;
        continue;
      }
      uint8_t b;
      if (!in.readByte(b)) return false;
      if (b >= 0xC0) {
        uint8_t value;
        if (!in.readByte(value)) return false;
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

using Ull = unsigned long long;

// Why the input ended early inside `what`: a read error, or the end of the
// file.
Refusal cutShort(ByteSource& in, const char* what) {
  if (in.failed()) return Refusal{readFailure(in)};
  return Refusal{readError(ReadErrorKind::truncated, in.position(),
                           "file ends inside %s at byte %llu", what, Ull(in.position()))};
}

Refusal noMarker(uint64_t at, uint8_t found) {
  return Refusal{readError(ReadErrorKind::malformed, at,
                           "no palette marker before the last %zu bytes (byte %llu is %u, not %u)",
                           kPaletteTail, Ull(at), found, kPaletteMarker)};
}

// The picture's sides, each a power of two.
struct Sides {
  size_t width, height;
  uint8_t widthLog2, heightLog2;
};

// Reads and checks the 128-byte header: version 5, run-length encoded, 8
// bits per pixel, sides powers of two.
Sides readHeader(ByteSource& in) {
  uint8_t header[kHeaderSize];
  const size_t got = in.read(header, kHeaderSize);
  if (got < kHeaderSize) {
    if (in.failed()) throw Refusal{readFailure(in)};
    if (got == 0) throw Refusal{readError(ReadErrorKind::truncated, 0, "file is empty")};
    throw Refusal{readError(ReadErrorKind::truncated, got,
                            "file ends inside the %zu-byte header (%zu bytes)", kHeaderSize, got)};
  }
  const uint8_t version = header[1];
  const uint8_t encoding = header[2];
  const uint8_t bitsPerPixel = header[3];
  if (version != 5) {
    throw Refusal{readError(ReadErrorKind::unsupported, 1, "version is %u, not 5", version)};
  }
  if (encoding != 1) {
    throw Refusal{
        readError(ReadErrorKind::unsupported, 2, "encoding is %u, not 1 (run-length)", encoding)};
  }
  if (bitsPerPixel != 8) {
    throw Refusal{
        readError(ReadErrorKind::unsupported, 3, "bits per pixel is %u, not 8", bitsPerPixel)};
  }
  auto u16 = [&header](size_t at) {
    return static_cast<uint16_t>(header[at] | (header[at + 1] << 8));
  };
  // Sides are worked out in 16 bits, so xMax below xMin gives a side below 1.
  const int16_t width = static_cast<int16_t>(u16(8) - u16(4) + 1);
  const int16_t height = static_cast<int16_t>(u16(10) - u16(6) + 1);
  if (width < 1) {
    throw Refusal{readError(ReadErrorKind::malformed, 8, "width %d (xMin %u, xMax %u) is below 1",
                            width, u16(4), u16(8))};
  }
  if (height < 1) {
    throw Refusal{readError(ReadErrorKind::malformed, 10, "height %d (yMin %u, yMax %u) is below 1",
                            height, u16(6), u16(10))};
  }
  const uint8_t widthLog2 = log2Of(width);
  const uint8_t heightLog2 = log2Of(height);
  if ((1 << widthLog2) != width) {
    throw Refusal{
        readError(ReadErrorKind::unsupported, 8, "width %d is not a power of two", width)};
  }
  if ((1 << heightLog2) != height) {
    throw Refusal{
        readError(ReadErrorKind::unsupported, 10, "height %d is not a power of two", height)};
  }
  return {static_cast<size_t>(width), static_cast<size_t>(height), widthLog2, heightLog2};
}

// When the size is known, the marker and palette that close the file and
// enough bytes to encode the declared size at all are checked before the
// pixel block is allocated; the source is left at the pixel data.
void checkFileSize(ByteSource& in, const Sides& sides) {
  const uint64_t size = in.size();
  if (size < kPaletteTail) {
    throw Refusal{readError(ReadErrorKind::truncated, size,
                            "file too short for a palette (%llu bytes, at least %zu needed)",
                            Ull(size), kPaletteTail)};
  }
  const uint64_t need = static_cast<uint64_t>(minimumRowBytes(sides.width)) * sides.height;
  if (need > size - kHeaderSize) {
    throw Refusal{readError(ReadErrorKind::truncated, size,
                            "%llu bytes after the header cannot hold %zu x %zu pixels (at least "
                            "%llu needed)",
                            Ull(size - kHeaderSize), sides.width, sides.height, Ull(need))};
  }
  uint8_t marker = 0;
  if (!in.seekTo(size - kPaletteTail) || in.read(&marker, 1) != 1)
    throw cutShort(in, "the palette");
  if (marker != kPaletteMarker) throw noMarker(size - kPaletteTail, marker);
  in.seekTo(kHeaderSize);
}

// The 768 palette bytes that end the file, after its marker.
Block readPalette(ByteSource& in) {
  Block palette(static_cast<uint8_t*>(std::malloc(kPaletteSize)));
  if (!palette) throw Refusal{readError(ReadErrorKind::outOfMemory, 0, "out of memory")};
  if (in.sizeKnown()) {
    if (!in.seekTo(in.size() - kPaletteSize) ||
        in.read(palette.get(), kPaletteSize) != kPaletteSize) {
      throw cutShort(in, "the palette");
    }
    return palette;
  }
  // A stream's end is found by reading to it; the look-behind keeps the
  // bytes the palette is made of, even where the pixel data ran into them.
  in.skipToEnd();
  if (in.failed()) throw Refusal{readFailure(in)};
  const uint8_t* tail = in.before(kPaletteTail);
  if (tail == nullptr) {
    throw Refusal{readError(ReadErrorKind::truncated, in.position(),
                            "file too short for a palette (%llu bytes, at least %zu needed)",
                            Ull(in.position()), kPaletteTail)};
  }
  if (tail[0] != kPaletteMarker) throw noMarker(in.position() - kPaletteTail, tail[0]);
  std::memcpy(palette.get(), tail + 1, kPaletteSize);
  return palette;
}

// The reader proper. Every refusal throws its reason; the blocks it holds
// are released by their owners.
Texture* readPcx(ByteSource& in) {
  const Sides sides = readHeader(in);
  const size_t w = sides.width, h = sides.height;
  if (in.sizeKnown()) checkFileSize(in, sides);

  Block pixels(static_cast<uint8_t*>(std::malloc(w * h)));
  if (!pixels) {
    throw Refusal{readError(ReadErrorKind::outOfMemory, kHeaderSize,
                            "out of memory for %zu x %zu pixels", w, h)};
  }
  size_t row = 0;
  if (!decodeRows(in, pixels.get(), w, h, row)) {
    if (in.failed()) throw Refusal{readFailure(in)};
    throw Refusal{readError(ReadErrorKind::truncated, in.position(),
                            "file ends inside row %zu of %zu of the pixel data at byte %llu", row,
                            h, Ull(in.position()))};
  }
  Block palette = readPalette(in);
  auto* texture = static_cast<Texture*>(std::malloc(sizeof(Texture)));
  if (texture == nullptr) throw Refusal{readError(ReadErrorKind::outOfMemory, 0, "out of memory")};
  // All 256 colours are stored as 0, which no loaded image can mean.
  texture->colorCount = static_cast<uint8_t>(packColors(palette.get(), pixels.get(), w * h));
  texture->pixels = pixels.release();
  texture->palette = palette.release();
  texture->widthLog2 = sides.widthLog2;
  texture->heightLog2 = sides.heightLog2;
  return texture;
}

Texture* loadFrom(ByteSource& in, ReadError* error) {
  return runRead(in, error, [&] { return readPcx(in); });
}

}  // namespace

Texture* loadPcxTextureFromMemory(const uint8_t* data, size_t size, ReadError* error) {
  ByteSource in(data, size);
  return loadFrom(in, error);
}

Texture* loadPcxTexture(const char* filename, ReadError* error) {
  ByteSource in(filename);
  return loadFrom(in, error);
}

Texture* loadPcxTexture(const char* filename) {
  return loadPcxTexture(filename, nullptr);
}

void freeTexture(Texture* texture) noexcept {
  if (texture == nullptr) return;
  std::free(texture->pixels);
  std::free(texture->palette);
  std::free(texture);
}

}  // namespace veldo
