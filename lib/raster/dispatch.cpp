// The face dispatch: one filler per face, chosen from the material's fill
// type, its shading, its perspective byte and the camera's depth buffer.
#include <veldo/material/material.h>
#include <veldo/raster/dispatch_p.h>
#include <veldo/raster/fillers_p.h>
#include <veldo/raster/raster.h>

namespace veldo {
namespace {

// Rows: fill types 0 to 4, then fill type 1 with perspective correction.
constexpr int perspectiveRow = 5;

// [row][flat (fillShade 0 or 1), Gouraud (fillShade 2)][no depth, depth]
constexpr Filler fillers[6][2][2] = {
    {{fillSolidFlat, fillSolidFlatZ}, {fillSolidGouraud, fillSolidGouraudZ}},
    // The mapped fillers take the image choice as an argument; the table
    // holds them bound to it: 0 the texture, 1 the environment map.
    {{withImage<fillMappedFlat, 0>, withImage<fillMappedFlatZ, 0>},
     {withImage<fillMappedGouraud, 0>, withImage<fillMappedGouraudZ, 0>}},
    {{withImage<fillMappedFlat, 1>, withImage<fillMappedFlatZ, 1>},
     {withImage<fillMappedGouraud, 1>, withImage<fillMappedGouraudZ, 1>}},
    {{fillTextureEnv, fillTextureEnvZ}, {fillTextureEnv, fillTextureEnvZ}},
    {{fillTranslucentFlat, fillTranslucentFlatZ},
     {fillTranslucentGouraud, fillTranslucentGouraudZ}},
    {{fillPerspectiveFlat, fillPerspectiveFlatZ},
     {fillPerspectiveGouraud, fillPerspectiveGouraudZ}},
};

}  // namespace

Filler fillerFor(const Material* m, bool depth) {
  if (m == nullptr) return nullptr;
  const unsigned type = m->fillType;
  if (type > 4) return nullptr;
  unsigned shading = 0;  // texture plus environment ignores the shading
  if (type != 3) {
    if (m->fillShade > 2) return nullptr;
    shading = m->fillShade == 2 ? 1 : 0;
  }
  const unsigned row = type == 1 && m->perspective != 0 ? perspectiveRow : type;
  return fillers[row][shading][depth ? 1 : 0];
}

void drawFace(Camera* camera, const Face* face) {
  const Filler filler = fillerFor(face->material, camera->zBuffer != nullptr);
  if (filler != nullptr) filler(camera, face);
}

}  // namespace veldo
