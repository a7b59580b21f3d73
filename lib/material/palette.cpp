// STUB: replaced by the palette allocator.
#include "material/palette.h"
namespace veldo {
PaletteBuilder paletteBuilder{};
void beginPalette(uint8_t*, uint8_t, uint8_t) {}
void addPaletteMaterial(Material*) {}
void endPalette() {}
}  // namespace veldo
