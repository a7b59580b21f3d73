// prepareMaterial: the fill a material can have, and the colours and lookup
// tables its builders write. Expected colours are worked out by hand from the
// ramp formulas. The quarter-turn constant lies just above pi/2, so cos() of it
// is about -1e-13: the first ramp entry sits a hair below the ambient level and
// truncates one lower whenever the diffuse term is positive.
#include <gtest/gtest.h>
#include <veldo/material/material.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace veldo {
namespace {

using Rgb = std::array<int, 3>;

// A hand-made texture: colorCount as the reader stores it (256 becomes 0) and
// a palette whose first entries are given, the rest a neutral grey.
struct TextureFixture {
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 77);
  uint8_t pixel = 0;
  Texture texture{};
  explicit TextureFixture(uint32_t colors, const std::vector<Rgb>& colours = {}) {
    for (size_t t = 0; t < colours.size(); ++t)
      for (int k = 0; k < 3; ++k) palette[3 * t + k] = static_cast<uint8_t>(colours[t][k]);
    texture.pixels = &pixel;
    texture.palette = palette.data();
    texture.colorCount = static_cast<uint8_t>(colors & 0xFF);
  }
};

Material colourModel(uint8_t ambient, Rgb diffuse, Rgb specular, int16_t shininess) {
  Material m{};
  m.ambient = ambient;
  for (int k = 0; k < 3; ++k) {
    m.diffuse[k] = static_cast<int16_t>(diffuse[k]);
    m.specular[k] = static_cast<int16_t>(specular[k]);
  }
  m.shininess = shininess;
  m.envScale = 1.0;
  return m;
}

Rgb entryAt(const std::vector<uint8_t>& palette, int e) {
  return {palette[3 * e], palette[3 * e + 1], palette[3 * e + 2]};
}

// A palette whose entry i is the grey (i, i, i), brightness 3i.
std::vector<uint8_t> greyPalette() {
  std::vector<uint8_t> p(768);
  for (int i = 0; i < 256; ++i) p[3 * i] = p[3 * i + 1] = p[3 * i + 2] = static_cast<uint8_t>(i);
  return p;
}

constexpr uint8_t kUntouched = 0xA5;

// ---- derivation rules --------------------------------------------------

struct DeriveCase {
  const char* name;
  uint32_t textureColors;  // 0: no texture; 256 is stored as colorCount 0
  uint32_t envColors;      // 0: no environment map
  uint8_t shadeCount;
  uint8_t shadeMode;
  uint8_t transparency;
  uint8_t fillType;
  uint8_t fillShade;
  uint8_t colorsUsed;
};

void PrintTo(const DeriveCase& c, std::ostream* os) {
  *os << c.name;
}

const DeriveCase kDeriveCases[] = {
    // A 17-colour texture around its thresholds 17 (fits) and 34 (two levels).
    {"tex17_shades16_solid_shaded", 17, 0, 16, 2, 0, 0, 2, 16},
    {"tex17_shades16_solid_unshaded", 17, 0, 16, 0, 0, 0, 0, 1},
    {"tex17_shades17_unshaded_map", 17, 0, 17, 2, 0, 1, 0, 17},
    {"tex17_shades33_unshaded_map", 17, 0, 33, 1, 0, 1, 0, 17},
    {"tex17_shades34_two_levels", 17, 0, 34, 1, 0, 1, 1, 34},
    {"tex17_shades50_still_two_levels", 17, 0, 50, 2, 0, 1, 2, 34},
    {"tex17_shademode0_stays_unshaded", 17, 0, 50, 0, 0, 1, 0, 17},
    {"tex17_no_shades", 17, 0, 0, 2, 0, 0, 2, 0},
    {"env17_shades16_solid", 0, 17, 16, 1, 0, 0, 1, 16},
    {"env17_shades33_unshaded_map", 0, 17, 33, 2, 0, 2, 0, 17},
    {"env17_shades34_two_levels", 0, 17, 34, 2, 0, 2, 2, 34},
    // 8 x 16 = 128 colours for texture plus environment.
    {"tex8_env16_shades127_texture_alone", 8, 16, 127, 2, 0, 1, 2, 120},
    {"tex8_env16_shades128_both", 8, 16, 128, 2, 0, 3, 0, 128},
    {"tex8_env16_shades255_both", 8, 16, 255, 1, 0, 3, 0, 128},
    {"tex16_env16_product_256_never_fits", 16, 16, 255, 0, 0, 1, 0, 16},
    // A 256-colour map never fits any shade count.
    {"tex256_solid_shaded", 256, 0, 255, 2, 0, 0, 2, 255},
    {"tex256_solid_unshaded", 256, 0, 255, 0, 0, 0, 0, 1},
    {"env256_solid_shaded", 0, 256, 255, 1, 0, 0, 1, 255},
    {"tex256_env4_solid", 256, 4, 255, 2, 0, 0, 2, 255},
    {"tex4_env256_texture_alone", 4, 256, 255, 2, 0, 1, 2, 252},
    {"tex255_shades255", 255, 0, 255, 2, 0, 1, 0, 255},
    {"tex1_shades2_two_levels", 1, 0, 2, 1, 0, 1, 1, 2},
    // Translucency overrides texture and environment map.
    {"translucent_ignores_maps", 8, 16, 200, 1, 1, 4, 1, 200},
    {"translucent_unshaded", 0, 0, 30, 0, 1, 4, 0, 30},
    {"translucent_one_shade_stays_shaded", 0, 0, 1, 2, 1, 4, 2, 1},
    {"translucent_no_shades", 0, 0, 0, 2, 3, 4, 2, 0},
    // Solid materials.
    {"solid_one_shade_unshaded", 0, 0, 1, 2, 0, 0, 0, 1},
    {"solid_two_shades", 0, 0, 2, 2, 0, 0, 2, 2},
    {"solid_no_shades_shaded", 0, 0, 0, 1, 0, 0, 1, 0},
    {"solid_no_shades_unshaded_keeps_one", 0, 0, 0, 0, 0, 0, 0, 1},
    {"solid_unshaded_many_shades_one_entry", 0, 0, 200, 0, 0, 0, 0, 1},
};

class DeriveTest : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(DeriveTest, FillTypeShadingAndColours) {
  const DeriveCase& c = GetParam();
  TextureFixture tex(c.textureColors);
  TextureFixture env(c.envColors);
  Material m = colourModel(10, {100, 100, 100}, {50, 50, 50}, 4);
  m.texture = c.textureColors != 0 ? &tex.texture : nullptr;
  m.envMap = c.envColors != 0 ? &env.texture : nullptr;
  m.shadeCount = c.shadeCount;
  m.shadeMode = c.shadeMode;
  m.transparency = c.transparency;
  std::vector<uint8_t> palette(768, kUntouched);
  prepareMaterial(palette.data(), &m, 0);
  EXPECT_EQ(m.fillType, c.fillType);
  EXPECT_EQ(m.fillShade, c.fillShade);
  EXPECT_EQ(m.colorsUsed, c.colorsUsed);
  EXPECT_EQ(m.shadeCount, c.shadeCount);
}

INSTANTIATE_TEST_SUITE_P(Rules, DeriveTest, ::testing::ValuesIn(kDeriveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// shadeRange is the shade count times the reciprocal, in floating point:
// 49 x (1/49) is just under 1 and truncates to 0, not 49 / 49 = 1.
TEST(MaterialShadeRange, ReciprocalProductTruncated) {
  struct Case {
    uint8_t shadeCount, transparency, shadeRange;
  };
  const Case cases[] = {{50, 1, 25},   {50, 2, 16},   {49, 48, 0}, {98, 48, 1},
                        {255, 1, 127}, {255, 255, 0}, {1, 1, 0}};
  for (const Case& c : cases) {
    Material m = colourModel(0, {10, 10, 10}, {0, 0, 0}, 1);
    m.shadeCount = c.shadeCount;
    m.shadeMode = 1;
    m.transparency = c.transparency;
    m.shadeRange = 200;
    std::vector<uint8_t> palette(768);
    prepareMaterial(palette.data(), &m, 0);  // also without writing
    EXPECT_EQ(m.shadeRange, c.shadeRange) << int(c.shadeCount) << " / " << int(c.transparency);
  }
}

// ---- builders ------------------------------------------------------------

struct Written {
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, kUntouched);
  Material* m;
  explicit Written(Material* material, uint8_t base) : m(material) {
    std::memset(m->lookup, kUntouched, sizeof m->lookup);
    m->paletteBase = base;
    prepareMaterial(palette.data(), m, 1);
  }
  Rgb at(int e) const { return entryAt(palette, e); }
  // Every entry outside from .. from + count - 1 (8-bit indices) still holds
  // the fill byte.
  void expectOnlyWritten(int from, int count) const {
    for (int e = 0; e < 256; ++e) {
      if (((e - from) & 0xFF) < count) continue;
      EXPECT_EQ(at(e), (Rgb{kUntouched, kUntouched, kUntouched})) << "entry " << e;
    }
  }
  void expectLookupUntouchedFrom(int n) const {
    for (int i = n; i < 256; ++i) EXPECT_EQ(m->lookup[i], kUntouched) << "lookup " << i;
  }
};

TEST(MaterialSingleColour, LowEightBitsOfDiffuse) {
  Material m = colourModel(90, {300, -1, 65}, {100, 100, 100}, 3);
  m.shadeCount = 1;
  m.shadeMode = 2;
  Written w(&m, 7);
  EXPECT_EQ(m.fillType, 0);
  EXPECT_EQ(m.fillShade, 0);
  EXPECT_EQ(m.colorsUsed, 1);
  EXPECT_EQ(w.at(7), (Rgb{44, 255, 65}));
  w.expectOnlyWritten(7, 1);
  w.expectLookupUntouchedFrom(0);
}

// Two entries: cos(a) ~ -1e-13 for the first, exactly 1 for the second
// (a = 1.570796326795 - 3.14159265359 / 2 = 0).
TEST(MaterialShadedRamp, TwoShadesDarkAndFullWithClamping) {
  Material m = colourModel(35, {100, 200, -50}, {30, 100, 0}, 1);
  m.shadeCount = 2;
  m.shadeMode = 1;
  Written w(&m, 10);
  EXPECT_EQ(m.colorsUsed, 2);
  // 35 + c x 100 is just under 35; 35 + c x (-50) just over it.
  EXPECT_EQ(w.at(10), (Rgb{34, 34, 35}));
  // 30 + 100 + 35; 100 + 200 + 35 = 335 -> 255; 0 - 50 + 35 = -15 -> 0.
  EXPECT_EQ(w.at(11), (Rgb{165, 255, 0}));
  w.expectOnlyWritten(10, 2);
  w.expectLookupUntouchedFrom(0);
}

// Three entries, shininess 2: the middle angle is 0.7853981633975, a hair past
// a quarter of pi, so c = 0.70710678118651 and p = c^2 = 0.49999999999995:
// trunc(p x 100) = 49 and trunc(p x 200) = 99, the specular term truncated
// before the diffuse term c x 100 = 70.71 joins.
TEST(MaterialShadedRamp, ThreeShadesSpecularTruncatedFirst) {
  Material m = colourModel(0, {100, 0, 255}, {100, 200, 0}, 2);
  m.shadeCount = 3;
  m.shadeMode = 2;
  Written w(&m, 0);
  EXPECT_EQ(w.at(0), (Rgb{0, 0, 0}));
  EXPECT_EQ(w.at(1), (Rgb{119, 99, 180}));
  EXPECT_EQ(w.at(2), (Rgb{200, 200, 255}));
  w.expectOnlyWritten(0, 3);
}

// Negative shininess makes p huge (or infinite) at the dark end, where c is
// about -1e-13: the colour still comes out as a clamped channel.
TEST(MaterialShadedRamp, HugeSpecularProductsClampBothWays) {
  struct Case {
    int16_t shininess;
    Rgb specular;
    Rgb first;
  };
  const Case cases[] = {
      {-2, {10, -10, 0}, {255, 0, 20}},     // p = +1e26
      {-3, {10, -10, 0}, {0, 255, 20}},     // p = -1e39
      {-32768, {10, -10, 0}, {255, 0, 0}},  // p = +inf; inf x 0 is not a number: dark
  };
  for (const Case& c : cases) {
    Material m = colourModel(20, {0, 0, 0}, c.specular, c.shininess);
    m.shadeCount = 2;
    m.shadeMode = 1;
    Written w(&m, 100);
    EXPECT_EQ(w.at(100), c.first) << "shininess " << c.shininess;
  }
}

TEST(MaterialTranslucent, OneShadeIsTheFullColourClamped) {
  Material m = colourModel(5, {200, 10, -100}, {100, 10, 20}, 7);
  m.shadeCount = 1;
  m.shadeMode = 2;
  m.transparency = 1;
  Written w(&m, 3);
  EXPECT_EQ(m.fillType, 4);
  EXPECT_EQ(m.fillShade, 2);
  EXPECT_EQ(m.colorsUsed, 1);
  EXPECT_EQ(w.at(3), (Rgb{255, 25, 0}));
  w.expectOnlyWritten(3, 1);
}

TEST(MaterialUnshadedMap, MapColoursLiftedAndClamped) {
  TextureFixture tex(2, {{10, 20, 30}, {250, 0, 5}});
  Material m = colourModel(3, {4, -30, 0}, {99, 99, 99}, 1);
  m.texture = &tex.texture;
  m.shadeCount = 3;  // below 2 x 2: unshaded
  m.shadeMode = 2;
  Written w(&m, 20);
  EXPECT_EQ(m.fillType, 1);
  EXPECT_EQ(m.fillShade, 0);
  EXPECT_EQ(m.colorsUsed, 2);
  EXPECT_EQ(w.at(20), (Rgb{17, 0, 33}));
  EXPECT_EQ(w.at(21), (Rgb{255, 0, 8}));
  w.expectOnlyWritten(20, 2);
  EXPECT_EQ(m.lookup[0], 20);
  w.expectLookupUntouchedFrom(1);
}

// Two map colours, shade count 6: three light levels at the angles
// 1.570796326795, 0.7853981633975 and 0 (c ~ -1e-13, 0.7071, 1).
TEST(MaterialShadedMap, LevelsAndSineLookup) {
  TextureFixture env(2, {{10, 20, 30}, {40, 50, 60}});
  Material m = colourModel(5, {100, 0, 0}, {0, 0, 50}, 1);
  m.envMap = &env.texture;
  m.shadeCount = 6;
  m.shadeMode = 1;
  Written w(&m, 30);
  EXPECT_EQ(m.fillType, 2);
  EXPECT_EQ(m.fillShade, 1);
  EXPECT_EQ(m.colorsUsed, 6);
  const Rgb expected[] = {{14, 25, 35},   {44, 55, 65},  {85, 25, 70},
                          {115, 55, 100}, {115, 25, 85}, {145, 55, 115}};
  for (int e = 0; e < 6; ++e) EXPECT_EQ(w.at(30 + e), expected[e]) << "entry " << 30 + e;
  w.expectOnlyWritten(30, 6);
  // Level trunc(3 sin b): 1 from sin b >= 1/3 (b >= 0.33984, index 56), 2 from
  // sin b >= 2/3 (b >= 0.72973, index 119); sin stays below 1 up to index 255.
  for (int n = 0; n < 256; ++n) {
    const int level = n < 56 ? 0 : n < 119 ? 1 : 2;
    EXPECT_EQ(m.lookup[n], 30 + 2 * level) << "light index " << n;
  }
}

// With shininess 0 or less the sine curve reaches (or passes) 1; the lookup
// stops at the brightest level instead of pointing past the material.
TEST(MaterialShadedMap, NonPositiveShininessStaysOnBrightestLevel) {
  for (int16_t shininess : {0, -1, -5}) {
    TextureFixture tex(1, {{0, 0, 0}});
    Material m = colourModel(0, {50, 50, 50}, {0, 0, 0}, shininess);
    m.texture = &tex.texture;
    m.shadeCount = 5;  // five levels of one colour
    m.shadeMode = 2;
    Written w(&m, 250);
    ASSERT_EQ(m.colorsUsed, 5);
    for (int n = 0; n < 256; ++n) EXPECT_EQ(m.lookup[n], 254) << "shininess " << shininess;
  }
}

// Entries and lookup values past 255 wrap like every palette index: three
// levels of three colours from base 250 end on entries 0..2.
TEST(MaterialShadedMap, LookupWrapsInEightBits) {
  TextureFixture tex(3, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  Material m = colourModel(0, {0, 0, 0}, {0, 0, 0}, 1);
  m.texture = &tex.texture;
  m.shadeCount = 9;
  m.shadeMode = 1;
  Written w(&m, 250);
  ASSERT_EQ(m.colorsUsed, 9);
  EXPECT_EQ(m.lookup[0], 250);
  EXPECT_EQ(m.lookup[100], 253);
  EXPECT_EQ(m.lookup[255], 0);  // 250 + 3 x 2 = 256
  EXPECT_EQ(w.at(0), (Rgb{1, 1, 1}));
  EXPECT_EQ(w.at(2), (Rgb{3, 3, 3}));
  w.expectOnlyWritten(250, 9);
}

TEST(MaterialTextureEnv, SaturatedSumsRowPerEnvironmentColour) {
  TextureFixture tex(2, {{10, 20, 30}, {200, 100, 0}});
  TextureFixture env(3, {{0, 0, 0}, {100, 200, 255}, {60, 60, 60}});
  Material m = colourModel(250, {-500, 500, 0}, {300, 300, 300}, 9);  // plays no part
  m.texture = &tex.texture;
  m.envMap = &env.texture;
  m.shadeCount = 6;
  m.shadeMode = 2;
  Written w(&m, 40);
  EXPECT_EQ(m.fillType, 3);
  EXPECT_EQ(m.fillShade, 0);
  EXPECT_EQ(m.colorsUsed, 6);
  const Rgb expected[] = {{10, 20, 30},    {200, 100, 0}, {110, 220, 255},
                          {255, 255, 255}, {70, 80, 90},  {255, 160, 60}};
  for (int e = 0; e < 6; ++e) EXPECT_EQ(w.at(40 + e), expected[e]) << "entry " << 40 + e;
  w.expectOnlyWritten(40, 6);
  EXPECT_EQ(m.lookup[0], 40);
  EXPECT_EQ(m.lookup[1], 42);
  EXPECT_EQ(m.lookup[2], 44);
  w.expectLookupUntouchedFrom(3);
}

// Translucent lookups read the palette after the ramp is written: a black ramp
// over a grey palette maps its own entries to the darkest step.
TEST(MaterialTranslucent, ShadedLookupUsesBrightnessBelowShadeRange) {
  std::vector<uint8_t> palette = greyPalette();
  Material m = colourModel(0, {0, 0, 0}, {0, 0, 0}, 1);
  m.shadeCount = 4;
  m.shadeMode = 2;
  m.transparency = 1;
  m.paletteBase = 200;
  prepareMaterial(palette.data(), &m, 1);
  EXPECT_EQ(m.shadeRange, 2);
  for (int e = 200; e < 204; ++e) EXPECT_EQ(entryAt(palette, e), (Rgb{0, 0, 0}));
  // 200 + (3i x 2) div 768: step 1 from grey 128 on.
  for (int i = 0; i < 256; ++i) {
    const int step = (i >= 200 && i < 204) ? 0 : (i >= 128 ? 1 : 0);
    EXPECT_EQ(m.lookup[i], 200 + step) << "palette index " << i;
  }
}

TEST(MaterialTranslucent, UnshadedLookupSpansAllShadesAndZeroRange) {
  std::vector<uint8_t> palette = greyPalette();
  Material m = colourModel(0, {0, 0, 0}, {0, 0, 0}, 1);
  m.shadeCount = 4;
  m.shadeMode = 0;
  m.transparency = 1;
  m.shadeRange = 9;
  m.paletteBase = 200;
  prepareMaterial(palette.data(), &m, 1);
  EXPECT_EQ(m.fillShade, 0);
  EXPECT_EQ(m.shadeRange, 0);
  // 200 + (3i x 4) div 768 = 200 + i div 64.
  for (int i = 0; i < 256; ++i) {
    const int step = (i >= 200 && i < 204) ? 0 : i / 64;
    EXPECT_EQ(m.lookup[i], 200 + step) << "palette index " << i;
  }
}

TEST(MaterialTranslucent, LookupWrapsInEightBits) {
  std::vector<uint8_t> palette = greyPalette();
  Material m = colourModel(0, {0, 0, 0}, {0, 0, 0}, 1);
  m.shadeCount = 4;
  m.transparency = 1;
  m.paletteBase = 254;  // the ramp takes 254, 255, 0, 1
  prepareMaterial(palette.data(), &m, 1);
  EXPECT_EQ(m.lookup[2], 254);  // grey 2
  EXPECT_EQ(m.lookup[253], 1);  // 254 + 3 = 257
  EXPECT_EQ(m.lookup[1], 254);  // now black
  EXPECT_EQ(entryAt(palette, 2), (Rgb{2, 2, 2}));
}

// ---- write switch --------------------------------------------------------

TEST(MaterialWriteZero, LeavesPaletteAndLookupUntouched) {
  TextureFixture tex(4, {{1, 2, 3}});
  TextureFixture env(3, {{4, 5, 6}});
  struct Case {
    const char* name;
    bool texture, envMap;
    uint8_t shadeCount, shadeMode, transparency, fillType;
  };
  const Case cases[] = {
      {"single", false, false, 1, 0, 0, 0},
      {"ramp", false, false, 9, 2, 0, 0},
      {"unshaded map", true, false, 7, 1, 0, 1},
      {"shaded map", false, true, 9, 2, 0, 2},
      {"texture env", true, true, 12, 0, 0, 3},
      {"translucent", false, false, 9, 1, 2, 4},
      {"translucent unshaded", false, false, 9, 0, 2, 4},
  };
  for (const Case& c : cases) {
    Material m = colourModel(20, {100, 90, 80}, {30, 30, 30}, 3);
    m.texture = c.texture ? &tex.texture : nullptr;
    m.envMap = c.envMap ? &env.texture : nullptr;
    m.shadeCount = c.shadeCount;
    m.shadeMode = c.shadeMode;
    m.transparency = c.transparency;
    m.paletteBase = 10;
    std::memset(m.lookup, kUntouched, sizeof m.lookup);
    std::vector<uint8_t> palette(768, kUntouched);
    prepareMaterial(palette.data(), &m, 0);
    EXPECT_EQ(m.fillType, c.fillType) << c.name;
    EXPECT_EQ(palette, std::vector<uint8_t>(768, kUntouched)) << c.name;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(m.lookup[i], kUntouched) << c.name << " lookup " << i;
    EXPECT_EQ(m.paletteBase, 10) << c.name;
  }
}

}  // namespace
}  // namespace veldo
