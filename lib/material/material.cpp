// Material preparation: the fill a material can actually have, and its colours.
//
// All lighting of colours happens here, once per palette build. The fillers
// read the ramps and lookup tables byte for byte, so the arithmetic below is
// deliberately literal: the angle constants as written, double precision,
// truncation toward zero at the stated points and 8-bit wrap where indices
// are formed.
#include <veldo/material/material.h>

#include <cmath>
#include <cstdint>

namespace veldo {
namespace {

// A quarter turn and a half turn, exactly as the ramps have always used them.
// They are not the closest doubles to pi/2 and pi: cos(kQuarterTurn) is a tiny
// negative number, which makes the first ramp entry fall just below the
// ambient level. Keep them.
constexpr double kQuarterTurn = 1.570796326795;
constexpr double kHalfTurn = 3.14159265359;
// Angle step of the shaded-map lookup: a quarter turn over 256 light indices.
constexpr double kLookupStep = kQuarterTurn / 256.0;
static_assert(kLookupStep == 0.006135923151542969);

// Palette entries are addressed with 8-bit indices, as the fillers do; an index
// past 255 wraps instead of leaving the 768-byte palette.
uint8_t* entry(uint8_t* palette, uint32_t index) {
  return palette + 3u * (index & 0xFFu);
}

uint8_t low8(uint32_t v) {
  return static_cast<uint8_t>(v & 0xFFu);
}

// A colour channel from an integer sum, limited to 0..255.
uint8_t clampChannel(int32_t v) {
  if (v < 0) return 0;
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}

// A colour channel from a real sum: truncated toward zero, then limited to
// 0..255. Written on the double so that huge or non-finite sums (a negative
// shininess near the dark end of a ramp) still give a defined colour; NaN
// counts as dark. For sums in range this equals trunc-then-clamp.
uint8_t clampChannel(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

// trunc(p x specular) as the ramps add it: truncated toward zero before the
// diffuse and ambient terms join. Kept in double so that it cannot overflow.
double specularTerm(double p, int16_t specular) {
  return std::trunc(p * specular);
}

// The shaded ramp: n entries from paletteBase, darkest first.
void writeShadedRamp(uint8_t* palette, const Material& m) {
  const uint32_t n = m.shadeCount;
  if (n == 0) return;
  const double s = n == 1 ? 0.0 : -kHalfTurn / static_cast<double>(2 * n - 2);
  double a = kQuarterTurn;
  for (uint32_t i = 0; i < n; ++i) {
    const double c = n == 1 ? 1.0 : std::cos(a);
    const double p = std::pow(c, static_cast<double>(m.shininess));
    uint8_t* e = entry(palette, m.paletteBase + i);
    for (int k = 0; k < 3; ++k) {
      const double v = specularTerm(p, m.specular[k]) + c * m.diffuse[k] + m.ambient;
      e[k] = clampChannel(v);
    }
    a += s;
  }
}

// Unshaded map: each map colour once, lifted by ambient and diffuse.
void writeUnshadedMap(uint8_t* palette, Material& m, const Texture& map, uint32_t cc) {
  for (uint32_t t = 0; t < cc; ++t) {
    uint8_t* e = entry(palette, m.paletteBase + t);
    const uint8_t* src = map.palette + 3u * t;
    for (int k = 0; k < 3; ++k) e[k] = clampChannel(int32_t{m.ambient} + m.diffuse[k] + src[k]);
  }
  m.lookup[0] = m.paletteBase;
}

// Shaded map: levels light levels of cc map colours each, and a lookup from
// light index (0..255) to the first entry of a level.
void writeShadedMap(uint8_t* palette, Material& m, const Texture& map, uint32_t cc) {
  const uint32_t levels = m.shadeCount / cc;  // at least 2 by the derivation rules
  const double s = -kQuarterTurn / static_cast<double>(levels - 1);
  double a = kQuarterTurn;
  for (uint32_t j = 0; j < levels; ++j) {
    const double c = std::cos(a);
    const double p = std::pow(c, static_cast<double>(m.shininess));
    for (uint32_t t = 0; t < cc; ++t) {
      uint8_t* e = entry(palette, m.paletteBase + j * cc + t);
      const uint8_t* src = map.palette + 3u * t;
      for (int k = 0; k < 3; ++k) {
        const double v = specularTerm(p, m.specular[k]) + c * m.diffuse[k] + m.ambient + src[k];
        e[k] = clampChannel(v);
      }
    }
    a += s;
  }
  // The light index picks a level along a sine curve raised to the shininess.
  // For a positive shininess the curve stays below 1 and the level below
  // `levels`; a shininess of 0 or less would reach `levels` (or infinity at
  // index 0) and point past the material's entries, so the level stops at the
  // brightest one.
  double b = 0.0;
  for (uint32_t n = 0; n < 256; ++n) {
    const double x = levels * std::pow(std::sin(b), static_cast<double>(m.shininess));
    const uint32_t level = x >= levels ? levels - 1 : static_cast<uint32_t>(x);
    m.lookup[n] = low8(m.paletteBase + cc * level);
    b += kLookupStep;
  }
}

// Texture plus environment: every pairing of a texture colour with an
// environment colour, saturated; lookup[e] is the first entry of row e.
void writeTextureEnv(uint8_t* palette, Material& m, const Texture& tex, uint32_t tc,
                     const Texture& env, uint32_t ec) {
  for (uint32_t e = 0; e < ec; ++e) {
    const uint8_t* envColour = env.palette + 3u * e;
    for (uint32_t t = 0; t < tc; ++t) {
      uint8_t* dst = entry(palette, m.paletteBase + e * tc + t);
      const uint8_t* texColour = tex.palette + 3u * t;
      for (int k = 0; k < 3; ++k) dst[k] = clampChannel(int32_t{texColour[k]} + envColour[k]);
    }
    m.lookup[e] = low8(m.paletteBase + e * tc);
  }
}

// Translucent lookup: every palette colour, by its brightness, onto one of the
// lowest `steps` entries of the ramp. Reads the palette as it is now, the
// material's own ramp included.
void writeTranslucentLookup(const uint8_t* palette, Material& m, uint32_t steps) {
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t* e = palette + 3u * i;
    const uint32_t brightness = uint32_t{e[0]} + e[1] + e[2];
    m.lookup[i] = low8(m.paletteBase + brightness * steps / 768u);
  }
}

// Derives fillType and fillShade. Each step sees the result of the one before;
// colour counts are compared as unsigned values, a 256-colour map counting as
// 256 so that it never fits.
void deriveFill(Material& m) {
  const uint32_t shades = m.shadeCount;
  const uint32_t tc = textureColors(m.texture);
  const uint32_t ec = textureColors(m.envMap);
  uint8_t type =
      static_cast<uint8_t>((m.envMap != nullptr ? 2 : 0) + (m.texture != nullptr ? 1 : 0));
  uint8_t shade = m.shadeMode;
  if (m.transparency != 0) type = 4;
  if (type == 3 && tc * ec > shades) type = 1;
  if (type == 1 && tc > shades) type = 0;
  if (type == 2 && ec > shades) type = 0;
  if (type == 1 && 2 * tc > shades) shade = 0;
  if (type == 2 && 2 * ec > shades) shade = 0;
  if (type == 0 && shades == 1) shade = 0;
  if (type == 3) shade = 0;
  m.fillType = type;
  m.fillShade = shade;
}

}  // namespace

void prepareMaterial(uint8_t* palette, Material* material, uint8_t write) {
  Material& m = *material;
  deriveFill(m);
  switch (m.fillType) {
    case 0:
      if (m.fillShade == 0) {
        m.colorsUsed = 1;
        if (write != 0) {
          // The plain diffuse colour, taken as its low eight bits.
          uint8_t* e = entry(palette, m.paletteBase);
          for (int k = 0; k < 3; ++k) e[k] = static_cast<uint8_t>(m.diffuse[k]);
        }
      } else {
        m.colorsUsed = m.shadeCount;
        if (write != 0) writeShadedRamp(palette, m);
      }
      break;
    case 1:
    case 2: {
      const Texture& map = m.fillType == 1 ? *m.texture : *m.envMap;
      const uint32_t cc = textureColors(&map);  // 1..255 here: 256 never fits
      if (m.fillShade == 0) {
        m.colorsUsed = static_cast<uint8_t>(cc);
        if (write != 0) writeUnshadedMap(palette, m, map, cc);
      } else {
        m.colorsUsed = static_cast<uint8_t>(cc * (m.shadeCount / cc));
        if (write != 0) writeShadedMap(palette, m, map, cc);
      }
      break;
    }
    case 3: {
      const uint32_t tc = textureColors(m.texture);
      const uint32_t ec = textureColors(m.envMap);
      m.colorsUsed = low8(tc * ec);
      if (write != 0) writeTextureEnv(palette, m, *m.texture, tc, *m.envMap, ec);
      break;
    }
    default: {  // 4: translucent
      m.colorsUsed = m.shadeCount;
      if (m.fillShade != 0) {
        m.shadeRange = static_cast<uint8_t>(
            std::trunc(m.shadeCount * (1.0 / (static_cast<int32_t>(m.transparency) + 1))));
        if (write != 0) {
          writeShadedRamp(palette, m);
          writeTranslucentLookup(palette, m, uint32_t{m.shadeCount} - m.shadeRange);
        }
      } else if (write != 0) {
        writeShadedRamp(palette, m);
        writeTranslucentLookup(palette, m, m.shadeCount);
        m.shadeRange = 0;
      }
      break;
    }
  }
}

}  // namespace veldo
