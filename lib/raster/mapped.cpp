// Affine texture and environment fillers: texel coordinates interpolated
// linearly across the screen, the texel added to a lookup entry chosen by the
// face's shade (flat) or an interpolated vertex shade (Gouraud).
#include <veldo/raster/span_simd_p.h>

namespace veldo {
namespace {

using raster::Lanes;

/// Lanes: 0 texel column u, 1 texel row v, 2 (Gouraud) shade s, 0..65535.
template <bool Gouraud>
struct Mapped : raster::PixelDefaults {
  static constexpr int fixedLanes = Gouraud ? 3 : 2;
  // Marking the shade lane makes a flat-top triangle divide its shade difference by w + 2 instead
  // of w; realShade stays false, so the shade steps towards integer corner values.
  static constexpr int shadeLane = Gouraud ? 2 : -1;
  using L = Lanes<fixedLanes, doubleLanes>;

  raster::TexelAddress image{};
  const uint8_t* lookup = nullptr;
  uint8_t base = 0;  // flat colour base
  bool useEnv = false;
  uint8_t widthLog2 = 0, heightLog2 = 0;
  double envScale = 1.0;

  /// False when the selected image is missing: nothing is drawn.
  bool prepare(const Face& face, uint8_t env) {
    const Material& m = *face.material;
    useEnv = env != 0;
    const Texture* t = useEnv ? m.envMap : m.texture;
    // Must come before t is read: it also rejects a null texture, null pixels and sides beyond
    // 2^14.
    if (!raster::texelAddress(t, image)) return false;
    widthLog2 = t->widthLog2;
    heightLog2 = t->heightLog2;
    envScale = m.envScale;
    lookup = m.lookup;
    // One entry serves the whole face: a flatShade of 0.5 gives 32768 >> 8, index 128.
    if constexpr (!Gouraud) base = m.lookup[raster::flatShadeIndex(face.flatShade)];
    return true;
  }

  // k is the corner's index in the face before sorting by screen y, so texU[k] and texV[k] still
  // belong to v. The unnamed target is needed only by realShade policies.
  void corner(const Face& face, int k, const Vertex& v, L& out, double&) const {
    if (useEnv) {
      out.f[0] = raster::envCoord(v.envU, widthLog2, envScale);
      out.f[1] = raster::envCoord(v.envV, heightLog2, envScale);
    } else {
      // With widthLog2 8, a fraction of 0x8000 (one half) becomes 0x800000, which is column 128 of
      // 256.
      out.f[0] = raster::texelCoord(face.texU[k], widthLog2);
      out.f[1] = raster::texelCoord(face.texV[k], heightLog2);
    }
    // Scaling by 65535 keeps shade 1.0 at index 255, the last one the clamp allows.
    if constexpr (Gouraud) out.f[2] = raster::truncToInt32(v.shade * 65535.0);
  }

  template <class D>
  void span(uint8_t* fb, float* zb, int32_t n, const L& v, const L& step) const {
    if (const raster::SpanFn f = raster::vectorLoop(
            n, [](const raster::SpanKernels& k) { return k.mapped[Gouraud][D::enabled]; },
            [](const raster::SpanKernels& k) { return k.mappedShort[Gouraud][D::enabled]; })) {
      raster::SpanJob j;
      raster::setSpan(j, fb, zb, n, v.z, step.z);
      j.f[0] = v.f[0], j.f[1] = v.f[1], j.df[0] = step.f[0], j.df[1] = step.f[1];
      if constexpr (Gouraud) j.f[2] = v.f[2], j.df[2] = step.f[2];
      j.table = lookup;
      j.tex = image;
      j.base = base;
      f(j);
      return;
    }
    raster::MappedRun run{v.f[0], v.f[1], step.f[0], step.f[1]};
    bool inTable = true;
    if constexpr (Gouraud) {
      run.s = v.f[2], run.ds = step.f[2];
      // Both ends decide: s 60000 with ds 100 ends at 64900 over 50 pixels and needs no clamp, but
      // at 65900 over 60 pixels, so each index is clamped.
      inTable = raster::shadeStaysInTable(run.s, run.ds, n);
    }
    raster::mappedSpan<D, Gouraud>(fb, zb, n, v.z, step.z, image, lookup, base, run, inTable);
  }
};

template <bool Gouraud, bool Depth>
void fillMapped(Camera* camera, const Face* face, uint8_t useEnv) {
  Mapped<Gouraud> p;
  // corner and span read the fields set here, so the scan may start only after this succeeds.
  if (!p.prepare(*face, useEnv)) return;
  raster::scanTriangle<Mapped<Gouraud>, raster::DepthFor<Depth>>(camera, face, p);
}

}  // namespace

void fillMappedFlat(Camera* c, const Face* f, uint8_t useEnv) {
  fillMapped<false, false>(c, f, useEnv);
}
void fillMappedFlatZ(Camera* c, const Face* f, uint8_t useEnv) {
  fillMapped<false, true>(c, f, useEnv);
}
void fillMappedGouraud(Camera* c, const Face* f, uint8_t useEnv) {
  fillMapped<true, false>(c, f, useEnv);
}
void fillMappedGouraudZ(Camera* c, const Face* f, uint8_t useEnv) {
  fillMapped<true, true>(c, f, useEnv);
}

}  // namespace veldo
