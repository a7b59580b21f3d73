// The face dispatch: one filler per face, chosen from the material's fill
// type, its shading, its perspective byte and the camera's depth buffer.
#include "material/material.h"
#include "raster/raster.h"

namespace veldo {
namespace {

using Filler = void (*)(Camera*, const Face*);

// The mapped fillers take the image choice as an argument; the table holds
// them bound to it.
void textureFlat(Camera* c, const Face* f) {
  fillMappedFlat(c, f, 0);
}
void textureFlatZ(Camera* c, const Face* f) {
  fillMappedFlatZ(c, f, 0);
}
void textureGouraud(Camera* c, const Face* f) {
  fillMappedGouraud(c, f, 0);
}
void textureGouraudZ(Camera* c, const Face* f) {
  fillMappedGouraudZ(c, f, 0);
}
void envFlat(Camera* c, const Face* f) {
  fillMappedFlat(c, f, 1);
}
void envFlatZ(Camera* c, const Face* f) {
  fillMappedFlatZ(c, f, 1);
}
void envGouraud(Camera* c, const Face* f) {
  fillMappedGouraud(c, f, 1);
}
void envGouraudZ(Camera* c, const Face* f) {
  fillMappedGouraudZ(c, f, 1);
}

// Rows: fill types 0 to 4, then fill type 1 with perspective correction.
constexpr int perspectiveRow = 5;

// [row][flat (fillShade 0 or 1), Gouraud (fillShade 2)][no depth, depth]
constexpr Filler fillers[6][2][2] = {
    {{fillSolidFlat, fillSolidFlatZ}, {fillSolidGouraud, fillSolidGouraudZ}},
    {{textureFlat, textureFlatZ}, {textureGouraud, textureGouraudZ}},
    {{envFlat, envFlatZ}, {envGouraud, envGouraudZ}},
    {{fillTextureEnv, fillTextureEnvZ}, {fillTextureEnv, fillTextureEnvZ}},
    {{fillTranslucentFlat, fillTranslucentFlatZ},
     {fillTranslucentGouraud, fillTranslucentGouraudZ}},
    {{fillPerspectiveFlat, fillPerspectiveFlatZ},
     {fillPerspectiveGouraud, fillPerspectiveGouraudZ}},
};

}  // namespace

void drawFace(Camera* camera, const Face* face) {
  const Material* m = face->material;
  if (m == nullptr) return;
  const unsigned type = m->fillType;
  if (type > 4) return;
  unsigned shading = 0;  // texture plus environment ignores the shading
  if (type != 3) {
    if (m->fillShade > 2) return;
    shading = m->fillShade == 2 ? 1 : 0;
  }
  const unsigned row = type == 1 && m->perspective != 0 ? perspectiveRow : type;
  fillers[row][shading][camera->zBuffer != nullptr ? 1 : 0](camera, face);
}

}  // namespace veldo
