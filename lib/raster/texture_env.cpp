// Texture plus environment filler: two images on one face, combined through
// the lookup table into the palette block of (environment, texture) pairs.
#include <veldo/raster/span_simd_p.h>

namespace veldo {
namespace {

using raster::Lanes;

/// Lanes: 0, 1 texture column and row; 2, 3 environment column and row.
struct TextureEnv : raster::PixelDefaults {
  static constexpr int fixedLanes = 4;
  using L = Lanes<fixedLanes, doubleLanes>;

  raster::TexelAddress tex{}, env{};
  const Texture* texture = nullptr;
  const Texture* envMap = nullptr;
  const uint8_t* lookup = nullptr;
  double envScale = 1.0;

  /// False when either image is missing: nothing is drawn.
  bool prepare(const Face& face) {
    const Material& m = *face.material;
    texture = m.texture;
    envMap = m.envMap;
    if (!raster::texelAddress(texture, tex) || !raster::texelAddress(envMap, env)) return false;
    lookup = m.lookup;
    envScale = m.envScale;
    return true;
  }

  void corner(const Face& face, int k, const Vertex& v, L& out, double&) const {
    out.f[0] = raster::texelCoord(face.texU[k], texture->widthLog2);
    out.f[1] = raster::texelCoord(face.texV[k], texture->heightLog2);
    out.f[2] = raster::envCoord(v.envU, envMap->widthLog2, envScale);
    out.f[3] = raster::envCoord(v.envV, envMap->heightLog2, envScale);
  }

  template <class D>
  void span(uint8_t* fb, float* zb, int32_t n, const L& v, const L& step) const {
    const int32_t f[4] = {v.f[0], v.f[1], v.f[2], v.f[3]};
    const int32_t df[4] = {step.f[0], step.f[1], step.f[2], step.f[3]};
    if (const raster::SpanFn fn = raster::vectorLoop(
            n, [](const raster::SpanKernels& k) { return k.textureEnv[D::enabled]; })) {
      raster::SpanJob j;
      raster::setSpan(j, fb, zb, n, v.z, step.z);
      for (int k = 0; k < 4; ++k) j.f[k] = f[k], j.df[k] = df[k];
      j.table = lookup;
      j.tex = tex;
      j.env = env;
      fn(j);
      return;
    }
    raster::textureEnvSpan<D>(fb, zb, n, v.z, step.z, tex, env, lookup, f, df);
  }
};

template <bool Depth>
void fill(Camera* camera, const Face* face) {
  TextureEnv p;
  if (!p.prepare(*face)) return;
  raster::scanTriangle<TextureEnv, raster::DepthFor<Depth>>(camera, face, p);
}

}  // namespace

void fillTextureEnv(Camera* camera, const Face* face) {
  fill<false>(camera, face);
}
void fillTextureEnvZ(Camera* camera, const Face* face) {
  fill<true>(camera, face);
}

}  // namespace veldo
