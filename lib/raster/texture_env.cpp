// Texture plus environment filler: two images on one face, combined through
// the lookup table into the palette block of (environment, texture) pairs.
#include <veldo/raster/scan_p.h>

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
    const raster::TexelAddress t = tex, e = env;
    const uint8_t* const table = lookup;
    int32_t tu = v.f[0], tv = v.f[1], eu = v.f[2], ev = v.f[3];
    const int32_t dtu = step.f[0], dtv = step.f[1], deu = step.f[2], dev = step.f[3];
    raster::runSpan<D>(
        fb, zb, n, v.z, step.z,
        [&](uint8_t) {
          return static_cast<uint8_t>(table[raster::texel(e, eu, ev)] + raster::texel(t, tu, tv));
        },
        [&] {
          tu = raster::add32(tu, dtu);
          tv = raster::add32(tv, dtv);
          eu = raster::add32(eu, deu);
          ev = raster::add32(ev, dev);
        });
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
