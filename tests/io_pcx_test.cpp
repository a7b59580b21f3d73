/*
 * Builds small PCX files byte by byte, loads them through the texture reader and compares the
 * result with textures or errors worked out by hand. A test picks header fields and pixel data,
 * pcxFile joins them with a marker byte and a palette, and the bytes then go to the reader from
 * memory, through a temporary file or through a FIFO. The reader renumbers colours so that the
 * ones in use come first, so expected pixels are packed indices and not the bytes in the file.
 * Palette entries follow a formula, which lets a test tell which file entry ended up in which
 * slot.
 */
#include <gtest/gtest.h>
#include <veldo/io/texture.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/io_fixtures.h"

namespace veldo {
namespace {

using namespace testio;

// Textures come from the library and go back through freeTexture. unique_ptr does not call its
// deleter for null, so a refused load needs no special care here.
struct TextureDeleter {
  void operator()(Texture* t) const { freeTexture(t); }
};
using TexturePtr = std::unique_ptr<Texture, TextureDeleter>;

// The defaults describe a file the reader accepts. Bounds are inclusive: a side is max - min + 1,
// so the zeros mean 1 x 1. Tests fill this by position as {xMin, yMin, xMax, yMax}, so the order
// of the fields must not change.
struct Header {
  uint16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  uint8_t version = 5, encoding = 1, bitsPerPixel = 8, marker = 12;
};

// Palette entry i is (i, 255 - i, i / 2), so every entry can be recognised.
Bytes testPalette() {
  Bytes p;
  for (int i = 0; i < 256; ++i) p = cat({p, u8s({uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)})});
  return p;
}

// Lays out a 128-byte header, the data, one marker byte and the palette. The palette has to be 768
// bytes, as the reader looks for the marker 769 bytes before the end.
Bytes pcxFile(const Header& h, const Bytes& data, const Bytes& palette = testPalette()) {
  Bytes header(128, 0);
  header[0] = 10;
  header[1] = h.version;
  header[2] = h.encoding;
  header[3] = h.bitsPerPixel;
  // The bounds are stored low byte first from offset 4: an xMax of 511 (0x01FF) becomes 0xFF at
  // offset 8 and 0x01 at offset 9.
  const uint16_t fields[4] = {h.xMin, h.yMin, h.xMax, h.yMax};
  for (int i = 0; i < 4; ++i) {
    header[4 + 2 * i] = uint8_t(fields[i]);
    header[5 + 2 * i] = uint8_t(fields[i] >> 8);
  }
  header[65] = 1;  // planes, ignored
  return cat({header, data, u8s({h.marker}), palette});
}

// Each pixel on its own: literal below 0xC0, a run of one above.
Bytes encodePlain(const std::vector<uint8_t>& pixels) {
  Bytes out;
  for (uint8_t p : pixels) {
    // A byte of 0xC0 or more would be read as a run count. Pixel 200 (0xC8) is therefore written
    // as 0xC1 0xC8; alone it would mean a run of 8 of whatever byte follows.
    if (p >= 0xC0) out.push_back(0xC1);
    out.push_back(p);
  }
  return out;
}

// The pixels are given row by row, and there must be width * height of them; nothing here checks
// that.
Bytes imageFile(int width, int height, const std::vector<uint8_t>& pixels) {
  Header h;
  h.xMax = uint16_t(width - 1);
  h.yMax = uint16_t(height - 1);
  return pcxFile(h, encodePlain(pixels));
}

// Goes through a real file, so the file reader is tested and not the one from memory. The error,
// if any, is left in lastReadError().
TexturePtr load(const Bytes& file) {
  TempFile f(file, ".pcx");
  return TexturePtr(loadPcxTexture(f.path()));
}

std::vector<uint8_t> pixelsOf(const Texture* t) {
  // The texture stores its sides as powers of two: a 4 x 2 image has logs 2 and 1, and 1 << 3
  // gives its 8 pixels.
  return std::vector<uint8_t>(t->pixels, t->pixels + (size_t(1) << (t->widthLog2 + t->heightLog2)));
}

std::vector<uint8_t> entry(const Texture* t, int i) {
  return {t->palette[3 * i], t->palette[3 * i + 1], t->palette[3 * i + 2]};
}
// The colour that entry i has in the file; must stay in step with the formula in testPalette.
std::vector<uint8_t> original(int i) {
  return {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
}

// The expected numbering moves the highest used index into the lowest unused slot until the used
// ones are contiguous. With 0, 5 and 200 in use, 200 goes to slot 1 and then 5 to slot 2, so the
// palette begins with the file's entries 0, 200, 5. Indices that already run from 0 without a gap
// stay as they are.
TEST(IoPcx, ColourPacking) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(255 - i);
  std::vector<uint8_t> tenColours(16);
  for (int i = 0; i < 16; ++i) tenColours[i] = uint8_t(i % 10);
  struct Case {
    const char* name;
    int width, height;
    std::vector<uint8_t> pixels, packed;
    uint32_t colors;
    std::vector<int> fromEntry;  // packed entry k holds the file's entry fromEntry[k]
  } cases[] = {
      {"0, 5 and 200",
       4,
       2,
       {0, 5, 200, 0, 200, 200, 5, 0},
       {0, 2, 1, 0, 1, 1, 2, 0},
       3,
       {0, 200, 5}},
      {"only 7", 4, 4, std::vector<uint8_t>(16, 7), std::vector<uint8_t>(16, 0), 1, {7}},
      {"0 to 9 stay", 4, 4, tenColours, tenColours, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"top and bottom", 2, 1, {255, 1}, {0, 1}, 2, {255, 1}},
      {"all 256", 16, 16, all, all, 256, {0, 17, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TexturePtr t = load(imageFile(c.width, c.height, c.pixels));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(textureColors(t.get()), c.colors);
    // colorCount has 8 bits, so 256 colours are stored as 0; textureColors gives the real number.
    EXPECT_EQ(t->colorCount, uint8_t(c.colors));
    EXPECT_EQ(pixelsOf(t.get()), c.packed);
    // With all 256 in use nothing moves, and fromEntry is just a sample of entries to look at, not
    // a list by slot.
    if (c.colors == 256) {
      for (int e : c.fromEntry) EXPECT_EQ(entry(t.get(), e), original(e));
    } else {
      for (size_t k = 0; k < c.fromEntry.size(); ++k) {
        EXPECT_EQ(entry(t.get(), int(k)), original(c.fromEntry[k])) << "entry " << k;
      }
    }
  }
}

// Packing copies a colour down and does not swap. Here 200 moves to slot 1, overwriting that
// entry, while slots 2 and 200 still hold the file's colours.
TEST(IoPcx, EntriesBeyondTheCountKeepWhatTheyHeld) {
  TexturePtr t = load(imageFile(2, 1, {0, 200}));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(entry(t.get(), 1), original(200));
  EXPECT_EQ(entry(t.get(), 2), original(2));
  EXPECT_EQ(entry(t.get(), 200), original(200));
}

// A run that is longer than the rest of its row is cut, and the excess is not carried over. In the
// first case 1 and 2 leave room for two pixels, so 0xC3 3 yields two 3s instead of three and the
// next row starts at the following byte, 0.
TEST(IoPcx, RunsEndAtTheRow) {
  struct Case {
    const char* name;
    int width, height;
    Bytes data;
    std::vector<uint8_t> pixels;  // before packing; the cases use 0..n-1 so packing keeps them
  } cases[] = {
      {"0xC3 near the end of a row",
       4,
       2,
       u8s({1, 2, 0xC3, 3, 0, 0xC2, 1, 2}),
       {1, 2, 3, 3, 0, 1, 1, 2}},
      {"0xC0 runs 256, held to the row",
       8,
       2,
       u8s({0xC0, 1, 0xC0, 0}),
       {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"0xC0 fills a 256 row exactly", 256, 1, u8s({0xC0, 0}), std::vector<uint8_t>(256, 0)},
      {"run of a value above 0xC0", 2, 1, u8s({0, 0xC1, 0xC5}), {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Header h;
    h.xMax = uint16_t(c.width - 1);
    h.yMax = uint16_t(c.height - 1);
    TexturePtr t = load(pcxFile(h, c.data));
    ASSERT_NE(t, nullptr);
    // In the last case 0xC5 is a pixel value because it follows a count byte; packing then gives
    // it index 1.
    EXPECT_EQ(pixelsOf(t.get()), c.pixels);
  }
}

// Sides are computed as max - min + 1, so 100 to 115 is 16 wide (log 4). The widest one accepted
// here is 16384, the largest power of two that is still positive in 16 bits.
TEST(IoPcx, Sides) {
  struct Case {
    const char* name;
    uint16_t xMin, yMin, xMax, yMax;
    int widthLog2, heightLog2;  // -1: refused
  } cases[] = {
      {"64 x 32", 0, 0, 63, 31, 6, 5},
      {"1 x 1", 0, 0, 0, 0, 0, 0},
      {"48 x 64", 0, 0, 47, 63, -1, -1},
      {"64 x 48", 0, 0, 63, 47, -1, -1},
      {"origin away from 0", 100, 7, 115, 7, 4, 0},
      {"16384 x 2", 0, 0, 16383, 1, 14, 1},
      {"xMax below xMin", 5, 0, 4, 0, -1, -1},
      {"32768 wide is negative in 16 bits", 0, 0, 32767, 0, -1, -1},
      {"65536 wide is 0 in 16 bits", 0, 0, 65535, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Header h{c.xMin, c.yMin, c.xMax, c.yMax};
    // Enough data for any of the sizes: runs of 0 that fill the rows.
    Bytes data;
    // A 0xC0 run covers at most 256 pixels, so a 16384-wide row takes 64 of them and its two rows
    // use exactly these 128. Narrower images need one run per row and leave the rest unread.
    for (int i = 0; i < 2 * 64; ++i) data = cat({data, u8s({0xC0, 0})});
    TexturePtr t = load(pcxFile(h, data));
    if (c.widthLog2 < 0) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->widthLog2, c.widthLog2);
    EXPECT_EQ(t->heightLog2, c.heightLog2);
    EXPECT_EQ(textureColors(t.get()), 1u);
  }
}

// Every refusal says which check failed and where.
TEST(IoPcx, Refused) {
  // 905 bytes: the header, pixels at 128 to 135, the marker at 136 and the palette. The offsets in
  // the expected reasons depend on this layout. Cutting off the last byte makes the reader look at
  // byte 135, which is pixel value 7.
  const Bytes good = imageFile(4, 2, {0, 1, 2, 3, 4, 5, 6, 7});
  // Changes a copy, so each case differs from the good file only in its own byte.
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  // At best a row takes 64 runs of two bytes, and 16384 rows of 128 bytes make the 2097152 in the
  // expected reason. The data offered is 4096 + 769 = 4865 bytes.
  Header big;
  big.xMax = 16383;
  big.yMax = 16383;
  Header backwards;
  backwards.xMin = 5;
  backwards.xMax = 4;
  // Rows in the reasons count from 0. For 256 x 4 without data, the marker and 768 palette bytes
  // give 769 pixels: rows 0 to 2 are full and the input ends in row 3. With 0xC4 last, 768 pixels
  // are complete and the run lacks its value.
  struct Case {
    const char* name;
    Bytes file;
    ReadErrorKind kind;
    std::string reason;
  } cases[] = {
      {"empty", {}, ReadErrorKind::truncated, "file is empty"},
      {"version 4", with([](Bytes& b) { b[1] = 4; }), ReadErrorKind::unsupported,
       "version is 4, not 5"},
      {"encoding 0", with([](Bytes& b) { b[2] = 0; }), ReadErrorKind::unsupported,
       "encoding is 0, not 1 (run-length)"},
      {"4 bits per pixel", with([](Bytes& b) { b[3] = 4; }), ReadErrorKind::unsupported,
       "bits per pixel is 4, not 8"},
      {"width below 1", pcxFile(backwards, Bytes(8, 0)), ReadErrorKind::malformed,
       "width 0 (xMin 5, xMax 4) is below 1"},
      {"side not a power of two", imageFile(100, 1, std::vector<uint8_t>(100, 1)),
       ReadErrorKind::unsupported, "width 100 is not a power of two"},
      {"marker 11", with([](Bytes& b) { b[b.size() - 769] = 11; }), ReadErrorKind::malformed,
       "no palette marker before the last 769 bytes (byte 136 is 11, not 12)"},
      {"palette cut short", Bytes(good.begin(), good.end() - 1), ReadErrorKind::malformed,
       "no palette marker before the last 769 bytes (byte 135 is 7, not 12)"},
      {"shorter than the header", Bytes(good.begin(), good.begin() + 100), ReadErrorKind::truncated,
       "file ends inside the 128-byte header (100 bytes)"},
      // Decoding reads on through the marker and palette; 769 single pixels
      // do not fill 256 x 4.
      {"data ends before the last row", pcxFile({0, 0, 255, 3}, {}, Bytes(768, 1)),
       ReadErrorKind::truncated, "file ends inside row 3 of 4 of the pixel data at byte 897"},
      {"data ends inside a run", pcxFile({0, 0, 255, 3}, {}, cat({Bytes(767, 1), u8s({0xC4})})),
       ReadErrorKind::truncated, "file ends inside row 3 of 4 of the pixel data at byte 897"},
      // 16384 x 16384 needs at least 2 MB of runs; refused before allocating.
      {"size the data cannot hold", pcxFile(big, Bytes(4096, 0)), ReadErrorKind::truncated,
       "4865 bytes after the header cannot hold 16384 x 16384 pixels (at least 2097152 needed)"},
      {"no palette at all", Bytes(good.begin(), good.begin() + 136), ReadErrorKind::truncated,
       "file too short for a palette (136 bytes, at least 769 needed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadError error;
    // Wrapped in a TexturePtr so that a texture returned by mistake is freed even though the check
    // fails.
    EXPECT_EQ(TexturePtr(loadPcxTextureFromMemory(c.file.data(), c.file.size(), &error)), nullptr);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.reason, c.reason);
    // The file path reads the same bytes through a file and says the same.
    EXPECT_EQ(load(c.file), nullptr);
    EXPECT_EQ(lastReadError().reason, c.reason);
  }
  EXPECT_EQ(loadPcxTexture("/nonexistent/veldo/none.pcx"), nullptr);
  EXPECT_EQ(lastReadError().kind, ReadErrorKind::cannotOpen);
  EXPECT_EQ(lastReadError().reason, "cannot open: No such file or directory");
  EXPECT_EQ(loadPcxTexture(VELDO_SOURCE_DIR), nullptr);
  EXPECT_EQ(lastReadError().reason, "is a directory");
  // A success clears the thread's record.
  ASSERT_NE(load(good), nullptr);
  EXPECT_EQ(lastReadError().kind, ReadErrorKind::none);
  EXPECT_EQ(lastReadError().reason, "");
  // Called directly because TexturePtr never hands null to its deleter.
  freeTexture(nullptr);
  EXPECT_EQ(textureColors(nullptr), 0u);
}

TEST(IoPcx, PixelDataMayRunIntoThePaletteBytes) {
  // No data before the marker: the decoder reads on into the marker and the
  // palette bytes, as a stream reader would. The 4 x 1 pixels are 12 (the
  // marker), 0, and a run (255) of 0.
  TexturePtr t = load(pcxFile({0, 0, 3, 0}, {}));
  // The run byte 255 asks for 63 pixels, but only two are left in the row. The decoded pixels are
  // 12, 0, 0, 0, and packing moves 12 to slot 1.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(pixelsOf(t.get()), std::vector<uint8_t>({1, 0, 0, 0}));
  EXPECT_EQ(entry(t.get(), 1), original(12));
}

// Through a FIFO the reader cannot seek or know the size: it reads to the
// end and takes the palette from the bytes it kept last, also where the
// pixel data ran into them and where the file is larger than its buffer.
// The result is the same as from memory; a refusal is of the same kind.
TEST(IoPcx, StreamsReadLikeFiles) {
  Header wide;
  wide.xMax = 511;
  wide.yMax = 255;
  // Stripes 7 pixels wide using the values 0 to 250. With the padding after them the file exceeds
  // 230000 bytes, and the palette comes only after bytes that belong to no pixel.
  std::vector<uint8_t> stripes(512 * 256);
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = uint8_t((i / 7) % 251);
  const Bytes padded = cat({encodePlain(stripes), Bytes(100000, 0x55)});
  const Bytes good = imageFile(4, 2, {0, 1, 2, 3, 4, 5, 6, 7});
  Bytes badMarker = good;
  badMarker[badMarker.size() - 769] = 11;
  const Bytes files[] = {
      good,
      pcxFile({0, 0, 3, 0}, {}),  // the pixels are the marker and palette bytes
      pcxFile(wide, padded),
      badMarker,
      Bytes(good.begin(), good.begin() + 100),
      pcxFile({0, 0, 255, 3}, {}, Bytes(768, 1)),
      {},
  };
  for (const Bytes& file : files) {
    SCOPED_TRACE("file of " + std::to_string(file.size()) + " bytes");
    ReadError fromMemory, fromStream;
    TexturePtr a(loadPcxTextureFromMemory(file.data(), file.size(), &fromMemory));
    // Declared outside the block so that the texture outlives the FIFO it was read from.
    TexturePtr b;
    {
      FifoFeed fifo(file);
      b.reset(loadPcxTexture(fifo.path(), &fromStream));
    }
    ASSERT_EQ(a == nullptr, b == nullptr) << fromMemory.reason << " / " << fromStream.reason;
    EXPECT_EQ(fromMemory.kind, fromStream.kind) << fromMemory.reason << " / " << fromStream.reason;
    // Both are null here, as the assertion above has made sure they agree; below, both can be
    // dereferenced.
    if (a == nullptr) continue;
    EXPECT_EQ(a->widthLog2, b->widthLog2);
    EXPECT_EQ(a->heightLog2, b->heightLog2);
    EXPECT_EQ(a->colorCount, b->colorCount);
    EXPECT_EQ(pixelsOf(a.get()), pixelsOf(b.get()));
    // Compares the whole palette, including entries beyond the colour count, which must also be
    // equal.
    EXPECT_EQ(0, std::memcmp(a->palette, b->palette, 768));
  }
}

// A damaged file may either be refused or give a texture, but a texture must keep its rules: a
// width of at most 16384 and no pixel index at or above the colour count, which would point past
// the packed colours.
TEST(IoPcx, EveryPrefixAndCorruptionIsSafe) {
  const Bytes file =
      pcxFile({0, 0, 7, 3},
              u8s({0xC3, 7, 1, 2, 3, 4, 5, 0xC8, 9, 0xC0, 1, 0xC2, 200, 0xC4, 3, 1, 2, 3, 4}));
  TempFile f({}, ".pcx");
  auto check = [&](const Bytes& bytes, const std::string& what) {
    f.rewrite(bytes);
    TexturePtr t(loadPcxTexture(f.path()));
    if (t != nullptr) {
      EXPECT_LE(t->widthLog2, 14) << what;
      const uint32_t colors = textureColors(t.get());
      // A failed assertion leaves only the lambda, so the loops below go on with the next input.
      for (uint8_t p : pixelsOf(t.get())) ASSERT_LT(p, colors) << what;
    }
  };
  // Since check accepts a refusal, the undamaged file has to load, or the loops could pass without
  // a texture ever being looked at.
  ASSERT_NE(load(file), nullptr);
  for (size_t n = 0; n < file.size(); ++n) {
    check(Bytes(file.begin(), file.begin() + long(n)), "prefix " + std::to_string(n));
  }
  // The marker sits at byte 147 (128 + 19 bytes of data), so 160 covers the header, the data, the
  // marker and the first four palette entries.
  for (size_t i = 0; i < 160; ++i) {
    // 0x0C is the marker's own value, 0xC0 the longest run and 0xFF a run of 63; in a header
    // field, 0x00 and 0xFF are the extremes of a byte.
    for (uint8_t v : {uint8_t(0x00), uint8_t(0x0C), uint8_t(0xC0), uint8_t(0xFF)}) {
      Bytes b = file;
      b[i] = v;
      check(b, "byte " + std::to_string(i) + " = " + std::to_string(v));
    }
  }
}

}  // namespace
}  // namespace veldo
