// The palette allocator: fitting shade counts into a range, placing and
// writing the materials, the translucent second pass, and builds that cannot
// fit at all.
#include <gtest/gtest.h>
#include <veldo/material/palette.h>
#include <veldo/material/palette_p.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <vector>

namespace veldo {
namespace {

using Rgb = std::array<int, 3>;
constexpr uint8_t kUntouched = 0xA5;

struct TextureFixture {
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
  uint8_t pixel = 0;
  Texture texture{};
  explicit TextureFixture(uint32_t colors) {
    for (uint32_t t = 0; t < colors; ++t) {
      palette[3 * t] = static_cast<uint8_t>(16 * t);
      palette[3 * t + 1] = static_cast<uint8_t>(255 - 16 * t);
      palette[3 * t + 2] = static_cast<uint8_t>(7 * t + 1);
    }
    texture.pixels = &pixel;
    texture.palette = palette.data();
    texture.colorCount = static_cast<uint8_t>(colors & 0xFF);
  }
};

void setRgb(int16_t* channels, int r, int g, int b) {
  channels[0] = static_cast<int16_t>(r);
  channels[1] = static_cast<int16_t>(g);
  channels[2] = static_cast<int16_t>(b);
}

Material shaded(uint8_t shadeCount, uint8_t shadeMode, uint8_t priority = 0) {
  Material m{};
  m.shadeCount = shadeCount;
  m.shadeMode = shadeMode;
  m.priority = priority;
  m.ambient = 12;
  setRgb(m.diffuse, 180, 90, 40);
  setRgb(m.specular, 60, 60, 60);
  m.shininess = 5;
  m.envScale = 1.0;
  return m;
}

Material single(int r, int g, int b, uint8_t shadeCount = 50) {
  Material m{};
  m.shadeCount = shadeCount;
  setRgb(m.diffuse, r, g, b);
  return m;
}

Rgb entryAt(const std::vector<uint8_t>& palette, int e) {
  return {palette[3 * e], palette[3 * e + 1], palette[3 * e + 2]};
}

void build(std::vector<uint8_t>& palette, uint8_t first, uint8_t last,
           std::initializer_list<Material*> materials) {
  beginPalette(palette.data(), first, last);
  for (Material* m : materials) addPaletteMaterial(m);
  endPalette();
}

void expectBuilderEmpty() {
  EXPECT_EQ(internals(paletteBuilder).materialCount, 0);
  EXPECT_EQ(internals(paletteBuilder).materials, nullptr);
}

// What the material writes on its own at the fitted count and its base: the
// entries the build must have put there.
std::vector<Rgb> standalone(const Material& placed, uint8_t shadeCount) {
  Material m = placed;
  m.shadeCount = shadeCount;
  std::vector<uint8_t> palette(768, 0);
  prepareMaterial(palette.data(), &m, 1);
  std::vector<Rgb> out;
  for (int i = 0; i < m.colorsUsed; ++i)
    out.push_back(entryAt(palette, (m.paletteBase + i) & 0xFF));
  return out;
}

// ---- fitting ---------------------------------------------------------------

struct FitCase {
  const char* name;
  uint8_t secondPriority;
  uint8_t firstFitted, secondFitted;
};

void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.name;
}

class FitTest : public ::testing::TestWithParam<FitCase> {};

// 200 + 100 shades into entries 1..254. With equal priorities the first gives
// up 46 shades; with priority 1 on the second the first choice is a tie
// (200 against 2 x 100), which goes to the later material.
TEST_P(FitTest, LowersTheHeaviestUntilItFits) {
  const FitCase& c = GetParam();
  Material a = shaded(200, 1);
  Material b = shaded(100, 1, c.secondPriority);
  std::vector<uint8_t> palette(768, kUntouched);
  build(palette, 1, 255, {&a, &b});
  expectBuilderEmpty();
  EXPECT_EQ(a.colorsUsed, c.firstFitted);
  EXPECT_EQ(b.colorsUsed, c.secondFitted);
  EXPECT_EQ(a.paletteBase, 1);
  EXPECT_EQ(b.paletteBase, 1 + c.firstFitted);
  EXPECT_EQ(a.shadeCount, 200);  // requested counts restored
  EXPECT_EQ(b.shadeCount, 100);
  EXPECT_EQ(entryAt(palette, 0), (Rgb{kUntouched, kUntouched, kUntouched}));
  EXPECT_EQ(entryAt(palette, 255), (Rgb{kUntouched, kUntouched, kUntouched}));
  const std::vector<Rgb> rampA = standalone(a, c.firstFitted);
  const std::vector<Rgb> rampB = standalone(b, c.secondFitted);
  for (int i = 0; i < c.firstFitted; ++i) EXPECT_EQ(entryAt(palette, 1 + i), rampA[i]) << i;
  for (int i = 0; i < c.secondFitted; ++i)
    EXPECT_EQ(entryAt(palette, b.paletteBase + i), rampB[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Allocator, FitTest,
                         ::testing::Values(FitCase{"equal_priority", 0, 154, 100},
                                           FitCase{"tie_goes_to_later", 1, 170, 84}),
                         [](const auto& info) { return std::string(info.param.name); });

// Materials that fit from the start keep their counts; each base follows the
// colours of those added before it; nothing outside the placed entries moves.
TEST(PaletteBuild, FittingMaterialsPlacedInOrder) {
  TextureFixture tex(4);
  Material solid = single(1, 2, 3);
  Material ramp = shaded(10, 2);
  Material mapped = shaded(7, 1);
  mapped.texture = &tex.texture;
  std::vector<uint8_t> palette(768, kUntouched);
  build(palette, 20, 60, {&solid, &ramp, &mapped});
  EXPECT_EQ(solid.paletteBase, 20);
  EXPECT_EQ(ramp.paletteBase, 21);
  EXPECT_EQ(mapped.paletteBase, 31);
  EXPECT_EQ(solid.colorsUsed, 1);
  EXPECT_EQ(ramp.colorsUsed, 10);
  EXPECT_EQ(mapped.colorsUsed, 4);
  EXPECT_EQ(mapped.fillType, 1);
  EXPECT_EQ(mapped.lookup[0], 31);
  EXPECT_EQ(entryAt(palette, 20), (Rgb{1, 2, 3}));
  const std::vector<Rgb> rampEntries = standalone(ramp, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(entryAt(palette, 21 + i), rampEntries[i]);
  for (int e = 0; e < 256; ++e) {
    if (e >= 20 && e < 35) continue;
    EXPECT_EQ(entryAt(palette, e), (Rgb{kUntouched, kUntouched, kUntouched})) << "entry " << e;
  }
  EXPECT_EQ(internals(paletteBuilder).nextBase, 35);
}

TEST(PaletteBuild, EmptyListWritesNothing) {
  std::vector<uint8_t> palette(768, kUntouched);
  build(palette, 0, 255, {});
  EXPECT_EQ(palette, std::vector<uint8_t>(768, kUntouched));
  expectBuilderEmpty();
}

// The translucent lookup is computed again once every colour is in place, so a
// translucent material added first still sees the opaque one after it.
TEST(PaletteBuild, TranslucentSeesColoursAddedAfterIt) {
  Material glass = single(0, 0, 0, 4);
  glass.shadeMode = 1;
  glass.transparency = 1;  // shade range 2: background in steps 0..1
  Material white = single(255, 255, 255);
  std::vector<uint8_t> palette(768, 0);
  build(palette, 1, 255, {&glass, &white});
  ASSERT_EQ(glass.paletteBase, 1);
  ASSERT_EQ(white.paletteBase, 5);
  EXPECT_EQ(glass.shadeCount, 4);
  EXPECT_EQ(glass.shadeRange, 2);
  EXPECT_EQ(glass.lookup[5], 2);  // 1 + (765 x 2) div 768
  EXPECT_EQ(glass.lookup[0], 1);
  EXPECT_EQ(glass.lookup[6], 1);
}

// A second build starts again from the requested counts and gives the same.
TEST(PaletteBuild, RebuildGivesTheSameResult) {
  Material a = shaded(200, 2);
  Material b = shaded(100, 1, 1);
  std::vector<uint8_t> first(768, 0);
  build(first, 1, 255, {&a, &b});
  const Material a1 = a;
  const Material b1 = b;
  const auto same = [](const Material& x, const Material& y) {
    return x.fillType == y.fillType && x.fillShade == y.fillShade && x.colorsUsed == y.colorsUsed &&
           x.paletteBase == y.paletteBase && x.shadeRange == y.shadeRange &&
           x.shadeCount == y.shadeCount && std::memcmp(x.lookup, y.lookup, sizeof x.lookup) == 0;
  };
  std::vector<uint8_t> second(768, 0);
  // A build begun and never ended is dropped by the next beginPalette.
  beginPalette(second.data(), 3, 9);
  addPaletteMaterial(&a);
  build(second, 1, 255, {&a, &b});
  EXPECT_EQ(first, second);
  EXPECT_TRUE(same(a, a1));
  EXPECT_TRUE(same(b, b1));
}

// ---- builds that cannot fit --------------------------------------------------

// Checks that every material's entries lie in first .. first + span - 1 and that
// nothing outside that range was written.
void expectWithinRange(const std::vector<uint8_t>& palette, int first, int span,
                       std::initializer_list<const Material*> materials) {
  for (const Material* m : materials) {
    const int offset = (m->paletteBase - first) & 0xFF;
    EXPECT_LE(offset + m->colorsUsed, span) << "base " << int(m->paletteBase);
  }
  for (int e = 0; e < 256; ++e) {
    if (((e - first) & 0xFF) < span) continue;
    EXPECT_EQ(entryAt(palette, e), (Rgb{kUntouched, kUntouched, kUntouched})) << "entry " << e;
  }
}

// Three materials that keep one entry each, two entries: the fit lowers every
// shade count to 0, stops, and the third material gets no entry.
TEST(PaletteCannotFit, MoreSingleEntriesThanTheRangeHolds) {
  Material a = single(10, 11, 12);
  Material b = single(20, 21, 22);
  Material c = single(30, 31, 32);
  Material ramp = shaded(100, 2);
  std::vector<uint8_t> palette(768, kUntouched);
  build(palette, 5, 7, {&ramp, &a, &b, &c});
  expectBuilderEmpty();
  expectWithinRange(palette, 5, 2, {&ramp, &a, &b, &c});
  EXPECT_EQ(ramp.colorsUsed, 0);
  EXPECT_EQ(a.paletteBase, 5);
  EXPECT_EQ(b.paletteBase, 6);
  EXPECT_EQ(entryAt(palette, 5), (Rgb{10, 11, 12}));
  EXPECT_EQ(entryAt(palette, 6), (Rgb{20, 21, 22}));
  EXPECT_EQ(c.colorsUsed, 0);
  EXPECT_EQ(c.paletteBase, 5);
  for (const Material* m : {&a, &b, &c}) EXPECT_EQ(m->shadeCount, 50);
  EXPECT_EQ(ramp.shadeCount, 100);
}

TEST(PaletteCannotFit, EmptyRange) {
  Material a = single(10, 11, 12, 0);
  std::vector<uint8_t> palette(768, kUntouched);
  build(palette, 9, 9, {&a});
  EXPECT_EQ(palette, std::vector<uint8_t>(768, kUntouched));
  EXPECT_EQ(a.colorsUsed, 0);
  EXPECT_EQ(a.paletteBase, 9);
}

TEST(PaletteCannotFit, EveryShadeCountZero) {
  Material a = shaded(0, 1);
  Material b = shaded(0, 2);
  b.transparency = 1;
  std::vector<uint8_t> palette(768, kUntouched);
  build(palette, 0, 0, {&a, &b});
  EXPECT_EQ(palette, std::vector<uint8_t>(768, kUntouched));
  EXPECT_EQ(a.colorsUsed, 0);
  EXPECT_EQ(b.colorsUsed, 0);
}

// More materials than the list's first allocation and than the range holds.
TEST(PaletteCannotFit, ManyMaterials) {
  std::deque<Material> materials;
  std::vector<uint8_t> palette(768, kUntouched);
  beginPalette(palette.data(), 0, 255);
  for (int i = 0; i < 300; ++i) {
    materials.push_back(single(i & 0xFF, 0, 0, static_cast<uint8_t>(i)));
    addPaletteMaterial(&materials.back());
  }
  EXPECT_EQ(internals(paletteBuilder).materialCount, 300);
  endPalette();
  expectBuilderEmpty();
  for (int i = 0; i < 300; ++i) {
    const Material& m = materials[i];
    if (i < 255) {
      EXPECT_EQ(m.paletteBase, i);
      EXPECT_EQ(m.colorsUsed, 1);
    } else {
      EXPECT_EQ(m.colorsUsed, 0);
      EXPECT_EQ(m.paletteBase, 0);
    }
    EXPECT_EQ(m.shadeCount, i & 0xFF);
  }
  EXPECT_EQ(entryAt(palette, 254), (Rgb{254, 0, 0}));
  EXPECT_EQ(entryAt(palette, 255), (Rgb{kUntouched, kUntouched, kUntouched}));
}

// A range whose bounds run past 255 (last below first) wraps like every
// palette index: span (4 - 250) mod 256 = 10.
TEST(PaletteBuild, RangeWrapsPastTheLastEntry) {
  Material ramp = shaded(10, 1);
  std::vector<uint8_t> palette(768, kUntouched);
  build(palette, 250, 4, {&ramp});
  EXPECT_EQ(ramp.paletteBase, 250);
  EXPECT_EQ(ramp.colorsUsed, 10);
  expectWithinRange(palette, 250, 10, {&ramp});
  const std::vector<Rgb> entries = standalone(ramp, 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(entryAt(palette, (250 + i) & 0xFF), entries[i]);
}

}  // namespace
}  // namespace veldo
