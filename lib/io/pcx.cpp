// STUB: replaced by the PCX reader.
#include "io/texture.h"
namespace veldo {
Texture* loadPcxTexture(const char*) { return nullptr; }
void freeTexture(Texture*) {}
}  // namespace veldo
