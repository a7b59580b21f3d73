/*
 * Encodes palette indices to a PNG through libspng. One result code runs through the steps: the
 * first failure skips the later libspng calls, yet control still reaches the shared cleanup, which
 * frees the context, closes the file and deletes it on error.
 */
#include "indexed_png.h"

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veldo::png {

bool writeIndexedPng(const std::string& path, const uint8_t* pixels, int width, int height,
                     const uint8_t* palette, std::string& error, uint32_t perUnitX,
                     uint32_t perUnitY, int paletteEntries) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  int rc = ctx == nullptr ? SPNG_EMEM : spng_set_png_file(ctx, file);

  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(width);
  ihdr.height = static_cast<uint32_t>(height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
  if (rc == 0) rc = spng_set_ihdr(ctx, &ihdr);

  spng_plte plte{};
  plte.n_entries = static_cast<uint32_t>(paletteEntries);
  for (int i = 0; i < paletteEntries; ++i) {
    // Colours are packed triples, so entry 2 comes from bytes 6, 7 and 8; the entry array holds
    // 256, the limit for paletteEntries.
    plte.entries[i].red = palette[3 * i];
    plte.entries[i].green = palette[3 * i + 1];
    plte.entries[i].blue = palette[3 * i + 2];
  }
  if (rc == 0) rc = spng_set_plte(ctx, &plte);
  if (rc == 0 && perUnitX != 0 && perUnitY != 0) {
    spng_phys phys{perUnitX, perUnitY, 0};  // unit 0: the ratio alone
    rc = spng_set_phys(ctx, &phys);
  }
  if (rc == 0) {
    // At 8 bits an index fills one byte, so the length is width times height: 320 x 200 gives
    // 64000.
    rc = spng_encode_image(ctx, pixels, static_cast<size_t>(width) * static_cast<size_t>(height),
                           SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  spng_ctx_free(ctx);
  // Closing flushes buffered bytes, so a full disk may show only here.
  const bool closed = std::fclose(file) == 0;
  if (rc != 0 || !closed) {
    error = "cannot write " + path + ": " +
            (rc != 0 ? std::string(spng_strerror(rc)) : std::string(std::strerror(errno)));
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace veldo::png
