// Feeds arbitrary bytes to the PCX reader. A texture it returns must have
// power-of-two sides within range and pixels that use only its packed colours.
#include <veldo/io/texture.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veldo::Texture* t = veldo::loadPcxTextureFromMemory(data, size);
  if (t != nullptr) {
    if (t->widthLog2 > 14 || t->heightLog2 > 14) std::abort();
    const uint32_t colors = veldo::textureColors(t);
    const size_t count = size_t(1) << (t->widthLog2 + t->heightLog2);
    for (size_t i = 0; i < count; ++i) {
      if (t->pixels[i] >= colors) std::abort();
    }
    unsigned sum = 0;
    for (int i = 0; i < 768; ++i) sum += t->palette[i];
    if (sum == 0xFFFFFFFFu) std::abort();  // reads every palette byte
  }
  veldo::freeTexture(t);
  return 0;
}
