// The face dispatch: one filler per face, chosen from the material's fill
// type, its shading, its perspective byte and the camera's depth buffer.
#include <veldo/material/material.h>
#include <veldo/raster/draw_queue_p.h>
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

void drawQueued(Camera* camera, const QueuedFace* queue, int32_t count) {
  const bool depth = camera->zBuffer != nullptr;
  // Neighbouring faces mostly share a material, and drawing changes neither
  // a material nor the camera: the filler is chosen again only when the
  // material changes.
  const Material* material = nullptr;
  Filler filler = nullptr;
  // Sorted, the faces come in an order unrelated to memory: fetch each face
  // well ahead, and its corners once the face itself has arrived.
  constexpr int32_t faceAhead = 16;
  constexpr int32_t cornersAhead = 8;
  for (int32_t i = 0; i < count; ++i) {
    if (i + faceAhead < count) __builtin_prefetch(queue[i + faceAhead].face);
    if (i + cornersAhead < count) {
      const Face* f = queue[i + cornersAhead].face;
      // The fillers read a corner from viewZ to envV, which may straddle two
      // cache lines.
      for (const Vertex* v : f->vertices) {
        __builtin_prefetch(&v->viewZ);
        __builtin_prefetch(&v->envV);
      }
      __builtin_prefetch(f->material);
    }
    const Face* face = queue[i].face;
    if (face->material != material) {
      material = face->material;
      filler = fillerFor(material, depth);
    }
    if (filler != nullptr) filler(camera, face);
  }
}

}  // namespace veldo
