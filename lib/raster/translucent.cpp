// Translucent fillers: each pixel maps the colour already in the frame buffer
// through the material's lookup table (the brightness of what lies behind)
// and raises it by the face's own light.
#include <veldo/raster/span_simd_p.h>

namespace veldo {
namespace {

using raster::DepthTest;
using raster::Lanes;
using raster::NoDepth;

/// One light offset for the whole face: trunc(flatShade * shadeRange).
struct TranslucentFlat : raster::PixelDefaults {
  using L = Lanes<fixedLanes, doubleLanes>;

  const uint8_t* lookup;
  uint8_t offset;

  explicit TranslucentFlat(const Face& face)
      : lookup(face.material->lookup),
        offset(static_cast<uint8_t>(
            raster::truncToInt32(face.flatShade * face.material->shadeRange))) {}

  void corner(const Face&, int, const Vertex&, L&, double&) const {}

  template <class D>
  void span(uint8_t* fb, float* zb, int32_t n, const L& v, const L& step) const {
    // A light that does not move: (acc >> 16) is the offset on every pixel.
    raster::drawTranslucent<D>(fb, zb, n, v.z, step.z, lookup, raster::shl32(offset, 16), 0);
  }
};

/// A 16.16 light accumulator in ramp steps: shadeRange * 65535 * shade at
/// each vertex.
struct TranslucentGouraud : raster::PixelDefaults {
  static constexpr int fixedLanes = 1;
  static constexpr int shadeLane = 0;
  static constexpr bool realShade = true;
  using L = Lanes<fixedLanes, doubleLanes>;

  const uint8_t* lookup;
  double k;

  explicit TranslucentGouraud(const Face& face)
      : lookup(face.material->lookup), k(face.material->shadeRange * 65535.0) {}

  void corner(const Face&, int, const Vertex& v, L&, double& target) const { target = k * v.shade; }

  template <class D>
  void span(uint8_t* fb, float* zb, int32_t n, const L& v, const L& step) const {
    raster::drawTranslucent<D>(fb, zb, n, v.z, step.z, lookup, v.f[0], step.f[0]);
  }
};

}  // namespace

void fillTranslucentFlat(Camera* camera, const Face* face) {
  raster::scanTriangle<TranslucentFlat, NoDepth>(camera, face, TranslucentFlat(*face));
}
void fillTranslucentFlatZ(Camera* camera, const Face* face) {
  raster::scanTriangle<TranslucentFlat, DepthTest>(camera, face, TranslucentFlat(*face));
}
void fillTranslucentGouraud(Camera* camera, const Face* face) {
  raster::scanTriangle<TranslucentGouraud, NoDepth>(camera, face, TranslucentGouraud(*face));
}
void fillTranslucentGouraudZ(Camera* camera, const Face* face) {
  raster::scanTriangle<TranslucentGouraud, DepthTest>(camera, face, TranslucentGouraud(*face));
}

}  // namespace veldo
