// Solid fillers: one ramp colour per face, or a colour accumulator
// interpolated from the vertex shades.
#include <veldo/raster/span_simd_p.h>

#include <cstring>

namespace veldo {
namespace {

using raster::DepthTest;
using raster::Lanes;
using raster::NoDepth;

/// One colour for the whole face: flatShade across the material's ramp.
struct SolidFlat : raster::PixelDefaults {
  using L = Lanes<fixedLanes, doubleLanes>;

  uint8_t color;

  explicit SolidFlat(const Face& face) {
    const Material& m = *face.material;
    const double c = face.flatShade * (m.colorsUsed - 1) + m.paletteBase;
    color = static_cast<uint8_t>(raster::truncToInt32(c));
  }

  void corner(const Face&, int, const Vertex&, L&, double&) const {}

  template <class D>
  void span(uint8_t* fb, float* zb, int32_t n, const L& v, const L& step) const {
    if constexpr (D::enabled) {
      // A shade that does not move: acc >> 16 is the colour on every pixel.
      raster::drawShade<D>(fb, zb, n, v.z, step.z, raster::shl32(color, 16), 0);
    } else {
      std::memset(fb, color, static_cast<size_t>(n));
    }
  }
};

/// A 16.16 colour accumulator whose integer part is the palette index:
/// K * shade + paletteBase * 65536 at each vertex, K = (colorsUsed - 1) * scale.
template <int Scale>
struct SolidGouraud : raster::PixelDefaults {
  static constexpr int fixedLanes = 1;
  static constexpr int shadeLane = 0;
  static constexpr bool realShade = true;
  using L = Lanes<fixedLanes, doubleLanes>;

  double k;
  double base;

  explicit SolidGouraud(const Face& face)
      : k(static_cast<double>(face.material->colorsUsed - 1) * Scale),
        base(static_cast<double>(face.material->paletteBase * 65536)) {}

  void corner(const Face&, int, const Vertex& v, L&, double& target) const {
    target = k * v.shade + base;
  }

  template <class D>
  void span(uint8_t* fb, float* zb, int32_t n, const L& v, const L& step) const {
    raster::drawShade<D>(fb, zb, n, v.z, step.z, v.f[0], step.f[0]);
  }
};

}  // namespace

void fillSolidFlat(Camera* camera, const Face* face) {
  raster::scanTriangle<SolidFlat, NoDepth>(camera, face, SolidFlat(*face));
}
void fillSolidFlatZ(Camera* camera, const Face* face) {
  raster::scanTriangle<SolidFlat, DepthTest>(camera, face, SolidFlat(*face));
}
// Without the depth buffer the ramp is scaled by 65535, with it by 65536: all
// shades 1 then give the second brightest and the brightest entry.
void fillSolidGouraud(Camera* camera, const Face* face) {
  raster::scanTriangle<SolidGouraud<65535>, NoDepth>(camera, face, SolidGouraud<65535>(*face));
}
void fillSolidGouraudZ(Camera* camera, const Face* face) {
  raster::scanTriangle<SolidGouraud<65536>, DepthTest>(camera, face, SolidGouraud<65536>(*face));
}

}  // namespace veldo
