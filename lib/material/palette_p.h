// The palette builder's fields, for the library's own use; not installed.
#pragma once

#include <veldo/material/palette.h>

#include <cstdint>

namespace veldo {

/// A builder's fields: the palette being built (the caller's, 768 bytes),
/// the index the next material receives when placed, the entries available
/// ((last - first) mod 256), and the materials of the build in the order
/// added (not owned) with their count and allocated room.
struct PaletteBuilderInternals {
  uint8_t*& palette;
  uint8_t& nextBase;
  uint8_t& span;
  Material**& materials;
  int16_t& materialCount;
  int16_t& materialCapacity;
};

inline PaletteBuilderInternals internals(PaletteBuilder& builder) noexcept {
  return {builder.palette_,   builder.nextBase_,      builder.span_,
          builder.materials_, builder.materialCount_, builder.materialCapacity_};
}

}  // namespace veldo
