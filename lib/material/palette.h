// The palette allocator: fits the colours of several materials into one
// range of a 256-entry palette, lowering shade counts until they fit.
//
// One build at a time: beginPalette, any number of addPaletteMaterial,
// endPalette. The builder is process-wide (paletteBuilder).
#pragma once

#include <veldo/material/material.h>

#include <cstdint>

namespace veldo {

struct PaletteBuilder {
  uint8_t* palette;          ///< the palette being built (caller's, 768 bytes)
  uint8_t nextBase;          ///< index the next material receives when placed
  uint8_t span;              ///< entries available: (last - first) mod 256
  Material** materials;      ///< materials of this build, in order added (not owned)
  int16_t materialCount;     ///< entries in materials
  int16_t materialCapacity;  ///< allocated entries of materials
};

/// The process-wide builder.
extern PaletteBuilder paletteBuilder;

/// Starts a build into palette entries first .. last - 1 (first <= last).
void beginPalette(uint8_t* palette, uint8_t first, uint8_t last);
/// Appends a material to the build. When memory runs out the material is not
/// added (it is then drawn as if it had not been added).
void addPaletteMaterial(Material* material);
/// Fits, places and writes all materials, then empties the builder.
void endPalette();

}  // namespace veldo
