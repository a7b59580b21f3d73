// The palette allocator: fits the colours of several materials into one
// range of a 256-entry palette, lowering shade counts until they fit.
//
// A build: beginPalette, any number of addPaletteMaterial, endPalette, all on
// one PaletteBuilder. The functions that take no builder use the default one
// (paletteBuilder); separate builders are independent and may build at the
// same time (on different threads too) as long as they share no material
// and no palette.
#pragma once

#include <veldo/material/material.h>

#include <cstdint>

namespace veldo {

struct PaletteBuilderInternals;

/// One palette build; its fields are private to the library. The destructor
/// releases a build that was never ended. Not copyable.
struct PaletteBuilder {
  constexpr PaletteBuilder() = default;
  PaletteBuilder(const PaletteBuilder&) = delete;
  PaletteBuilder& operator=(const PaletteBuilder&) = delete;
  ~PaletteBuilder();

 private:
  friend PaletteBuilderInternals internals(PaletteBuilder& builder) noexcept;
  uint8_t* palette_ = nullptr;      // the palette being built (caller's, 768 bytes)
  uint8_t nextBase_ = 0;            // index the next material receives when placed
  uint8_t span_ = 0;                // entries available: (last - first) mod 256
  Material** materials_ = nullptr;  // materials of this build, in order added (not owned)
  int16_t materialCount_ = 0;       // entries in materials_
  int16_t materialCapacity_ = 0;    // allocated entries of materials_
};

/// The builder of the functions that take none.
extern PaletteBuilder paletteBuilder;

// Out of memory: nothing here throws (see each function).

/// Starts a build into palette entries first .. last - 1 (first <= last).
void beginPalette(PaletteBuilder& builder, uint8_t* palette, uint8_t first, uint8_t last) noexcept;
/// Appends a material to the build. When memory runs out the material is not
/// added (it is then drawn as if it had not been added).
void addPaletteMaterial(PaletteBuilder& builder, Material* material) noexcept;
/// Fits, places and writes all materials, then empties the builder. When
/// memory runs out nothing is built: the palette and every material stay as
/// they were.
void endPalette(PaletteBuilder& builder) noexcept;

// The same on the default builder.

/// beginPalette on paletteBuilder.
void beginPalette(uint8_t* palette, uint8_t first, uint8_t last) noexcept;
/// addPaletteMaterial on paletteBuilder.
void addPaletteMaterial(Material* material) noexcept;
/// endPalette on paletteBuilder.
void endPalette() noexcept;

}  // namespace veldo
