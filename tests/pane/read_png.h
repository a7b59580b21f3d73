// Reads a PNG file as 8-bit RGB, for the checkers that compare what a
// terminal shows with the demo's screenshots.
#pragma once

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <vector>

inline bool readPng(const char* path, std::vector<uint8_t>& rgb, int& width, int& height) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_file(ctx, f);
  spng_ihdr ihdr{};
  size_t size = 0;
  bool ok =
      spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size) == 0;
  if (ok) {
    rgb.resize(size);
    ok = spng_decode_image(ctx, rgb.data(), size, SPNG_FMT_RGB8, 0) == 0;
    width = static_cast<int>(ihdr.width);
    height = static_cast<int>(ihdr.height);
  }
  spng_ctx_free(ctx);
  std::fclose(f);
  return ok;
}
