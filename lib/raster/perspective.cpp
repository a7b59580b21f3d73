// Perspective-correct texture fillers: u/z, v/z and 1/z are interpolated
// across the screen; the true texel coordinates are divided out at the ends
// of short sub-spans and stepped linearly in between. The material's
// perspective value sets the sub-span length: the more bits it has, the
// longer the sub-spans (2 to 32 pixels), the fewer divisions per row.
#include <veldo/raster/span_simd_p.h>

namespace veldo {
namespace {

using raster::Lanes;

/// Lanes: fixed 0 (Gouraud) shade s; double 0 u/z, 1 v/z (texel units over
/// 4096 * viewZ); and 1/z, which the divisions need with or without depth.
template <bool Gouraud>
struct Perspective : raster::PixelDefaults {
  static constexpr int fixedLanes = Gouraud ? 1 : 0;
  static constexpr int shadeLane = Gouraud ? 0 : -1;
  static constexpr int doubleLanes = 2;
  static constexpr bool needsZ = true;
  using L = Lanes<fixedLanes, doubleLanes>;

  raster::TexelAddress image{};
  const uint8_t* lookup = nullptr;
  uint8_t base = 0;  // flat colour base
  uint8_t widthLog2 = 0, heightLog2 = 0;
  unsigned k = 1;  // log2 of the sub-span length

  /// False when the material has no texture: nothing is drawn.
  bool prepare(const Face& face) {
    const Material& m = *face.material;
    const Texture* t = m.texture;
    if (!raster::texelAddress(t, image)) return false;
    widthLog2 = t->widthLog2;
    heightLog2 = t->heightLog2;
    lookup = m.lookup;
    if constexpr (!Gouraud) base = m.lookup[raster::flatShadeIndex(face.flatShade)];
    // length = 2 to the power of the perspective value's bit count, at most 32.
    unsigned bits = 0;
    for (unsigned p = m.perspective; p != 0; p >>= 1) ++bits;
    k = bits < 5 ? bits : 5;
    if (k == 0) k = 1;  // perspective 0 is dispatched to the affine fillers
    return true;
  }

  void corner(const Face& face, int c, const Vertex& v, L& out, double&) const {
    const double depth = 4096.0 * v.viewZ;
    out.d[0] = static_cast<double>(raster::texelCoord(face.texU[c], widthLog2)) / depth;
    out.d[1] = static_cast<double>(raster::texelCoord(face.texV[c], heightLog2)) / depth;
    if constexpr (Gouraud) out.f[0] = raster::truncToInt32(v.shade * 65535.0);
  }

  template <class D>
  void span(uint8_t* fb, float* zb, int32_t n, const L& v, const L& step) const {
    raster::SpanJob j;
    raster::setSpan(j, fb, zb, n, v.z, step.z);
    if constexpr (Gouraud) j.f[0] = v.f[0], j.df[0] = step.f[0];
    j.table = lookup;
    j.tex = image;
    j.base = base;
    j.uz = v.d[0], j.vz = v.d[1], j.duz = step.d[0], j.dvz = step.d[1];
    j.shift = k;
    if (const raster::SpanFn f = raster::vectorLoop(
            n, [](const raster::SpanKernels& k) { return k.perspective[Gouraud][D::enabled]; })) {
      f(j);
      return;
    }
    raster::perspectiveSpan<D, Gouraud>(j);
  }
};

template <bool Gouraud, bool Depth>
void fill(Camera* camera, const Face* face) {
  Perspective<Gouraud> p;
  if (!p.prepare(*face)) return;
  raster::scanTriangle<Perspective<Gouraud>, raster::DepthFor<Depth>>(camera, face, p);
}

}  // namespace

void fillPerspectiveFlat(Camera* camera, const Face* face) {
  fill<false, false>(camera, face);
}
void fillPerspectiveFlatZ(Camera* camera, const Face* face) {
  fill<false, true>(camera, face);
}
void fillPerspectiveGouraud(Camera* camera, const Face* face) {
  fill<true, false>(camera, face);
}
void fillPerspectiveGouraudZ(Camera* camera, const Face* face) {
  fill<true, true>(camera, face);
}

}  // namespace veldo
