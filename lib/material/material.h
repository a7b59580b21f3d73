// Materials: how a surface is coloured, and what the fillers need from it.
//
// Conventions
// - A palette is 256 entries of (red, green, blue), 768 bytes, each 0..255;
//   entry e lies at bytes 3e, 3e+1, 3e+2.
// - The user fields (shadeCount .. envMap) are set by the application; the
//   derived fields (lookup .. colorsUsed) by prepareMaterial and paletteBase
//   by the palette allocator. They are the contract with the fillers.
// - fillType: 0 solid, 1 texture, 2 environment map, 3 texture plus
//   environment map, 4 translucent. fillShade: 0 none, 1 flat, 2 Gouraud.
// - A zero-initialised Material is valid and draws as a solid colour.
#pragma once

#include <veldo/io/texture.h>

#include <cstdint>

namespace veldo {

/// How a surface is coloured (the user fields) and what the fillers use (the
/// derived fields); see the conventions at the top of this header.
struct Material {
  uint8_t shadeCount;    ///< requested number of shades
  uint8_t priority;      ///< weight in palette fitting: larger gives up shades sooner
  uint8_t ambient;       ///< ambient level added to every channel
  int16_t diffuse[3];    ///< diffuse red, green, blue
  int16_t specular[3];   ///< specular red, green, blue
  int16_t shininess;     ///< specular exponent
  double envScale;       ///< multiplies environment coordinates (1.0 leaves them)
  uint8_t shadeMode;     ///< requested shading: 0 none, 1 flat, 2 Gouraud
  uint8_t transparency;  ///< 0 opaque; non-zero translucent
  uint8_t perspective;   ///< non-zero: perspective-correct texture (fill type 1)
  Texture* texture;      ///< texture map or null; not owned
  Texture* envMap;       ///< environment map or null; not owned
  uint8_t lookup[256];   ///< lookup table; content depends on the fill type
  uint8_t fillShade;     ///< shading actually used
  uint8_t fillType;      ///< fill actually used
  uint8_t shadeRange;    ///< translucent: ramp steps spanned by the face's own light
  uint8_t colorsUsed;    ///< palette entries used from paletteBase on
  uint8_t paletteBase;   ///< first palette index of the material's colours
};

/// Derives fillType, fillShade, colorsUsed (and shadeRange) from the user
/// fields; with write non-zero also writes the lookup table and palette
/// entries paletteBase to paletteBase + colorsUsed - 1. With write zero nothing
/// but the derived fields changes. Called by the palette allocator.
void prepareMaterial(uint8_t* palette, Material* material, uint8_t write);

}  // namespace veldo
