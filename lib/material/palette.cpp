// The palette allocator.
#include <veldo/material/palette.h>
#include <veldo/material/palette_p.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

namespace veldo {

// The default builder: constant-initialised, so it is usable from any other
// static initialiser.
constinit PaletteBuilder paletteBuilder;

namespace {

void releaseList(PaletteBuilderInternals b) {
  std::free(b.materials);
  b.materials = nullptr;
  b.materialCount = 0;
  b.materialCapacity = 0;
}

// The material whose (priority + 1) x shadeCount is largest; on equal values
// the later one, so the last of several equal maxima gives up a shade.
Material* heaviest(PaletteBuilderInternals b) {
  Material* chosen = nullptr;
  int32_t best = -1;
  for (int32_t i = 0; i < b.materialCount; ++i) {
    Material* m = b.materials[i];
    const int32_t weight = (int32_t{m->priority} + 1) * m->shadeCount;
    if (weight >= best) {
      best = weight;
      chosen = m;
    }
  }
  return chosen;
}

}  // namespace

PaletteBuilder::~PaletteBuilder() {
  std::free(materials_);
}

void beginPalette(uint8_t* palette, uint8_t first, uint8_t last) noexcept {
  beginPalette(paletteBuilder, palette, first, last);
}
void addPaletteMaterial(Material* material) noexcept {
  addPaletteMaterial(paletteBuilder, material);
}
void endPalette() noexcept {
  endPalette(paletteBuilder);
}

void beginPalette(PaletteBuilder& builder, uint8_t* palette, uint8_t first, uint8_t last) noexcept {
  const PaletteBuilderInternals b = internals(builder);
  releaseList(b);  // a build that was never ended leaves nothing behind
  b.palette = palette;
  b.nextBase = first;
  b.span = static_cast<uint8_t>((last - first) & 0xFF);
}

void addPaletteMaterial(PaletteBuilder& builder, Material* material) noexcept {
  const PaletteBuilderInternals b = internals(builder);
  if (b.materialCount == b.materialCapacity) {
    // Out of memory, or the count would leave its 16 bits: the material is
    // left out of this build and keeps the fields of its last one.
    constexpr int32_t kMax = std::numeric_limits<int16_t>::max();
    if (b.materialCapacity == kMax) return;
    const int32_t grown = b.materialCapacity == 0 ? 8 : b.materialCapacity * 2;
    const int32_t capacity = grown > kMax ? kMax : grown;
    void* block = std::realloc(b.materials, sizeof(Material*) * static_cast<size_t>(capacity));
    if (block == nullptr) return;
    b.materials = static_cast<Material**>(block);
    b.materialCapacity = static_cast<int16_t>(capacity);
  }
  b.materials[b.materialCount] = material;
  b.materialCount = static_cast<int16_t>(b.materialCount + 1);
}

void endPalette(PaletteBuilder& builder) noexcept {
  const PaletteBuilderInternals b = internals(builder);
  const int32_t count = b.materialCount;
  if (count == 0) {
    releaseList(b);
    return;
  }
  // The requested shade counts, restored once the build is done. Without
  // memory for them nothing is built: the palette and every material stay as
  // they were.
  std::unique_ptr<uint8_t[]> requested(new (std::nothrow) uint8_t[static_cast<size_t>(count)]);
  if (requested == nullptr) {
    releaseList(b);
    return;
  }
  for (int32_t i = 0; i < count; ++i) requested[i] = b.materials[i]->shadeCount;

  // Count what every material needs at its requested shade count.
  int32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    prepareMaterial(b.palette, b.materials[i], 0);
    total += b.materials[i]->colorsUsed;
  }

  // Fit: take one shade at a time from the heaviest material. When even that
  // one has no shade left, every shade count is 0 and nothing can shrink any
  // further (only solid unshaded materials still hold an entry each): stop.
  while (total > b.span) {
    Material* m = heaviest(b);
    if (m->shadeCount == 0) break;
    m->shadeCount = static_cast<uint8_t>(m->shadeCount - 1);
    total -= m->colorsUsed;
    prepareMaterial(b.palette, m, 0);
    total += m->colorsUsed;
  }

  // Place and write, in the order added. Materials that still do not fit
  // (only when the fit above could not finish) get no entries of their own:
  // colorsUsed 0 at the first entry of the range, nothing written, so a filler
  // never indexes past the range on their behalf.
  const uint8_t first = b.nextBase;
  const int32_t end = int32_t{first} + b.span;
  int32_t next = first;
  for (int32_t i = 0; i < count; ++i) {
    Material* m = b.materials[i];
    if (next + m->colorsUsed > end) {
      m->paletteBase = first;
      m->colorsUsed = 0;
      continue;
    }
    m->paletteBase = static_cast<uint8_t>(next & 0xFF);
    prepareMaterial(b.palette, m, 1);
    next += m->colorsUsed;
  }
  b.nextBase = static_cast<uint8_t>(next & 0xFF);

  // A translucent lookup maps every palette colour, so it is computed again
  // now that all colours of the build are in place. A translucent material
  // always got its place: when the fit could not finish its shade count is 0
  // and it needs no entries.
  for (int32_t i = 0; i < count; ++i) {
    Material* m = b.materials[i];
    if (m->transparency != 0) prepareMaterial(b.palette, m, 1);
    m->shadeCount = requested[i];
  }

  releaseList(b);
}

}  // namespace veldo
