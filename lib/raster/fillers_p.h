// The fillers the dispatch chooses from (private to the library): one per
// fill type, shading and depth test, with the conventions of raster/raster.h.
#pragma once

#include <veldo/render/camera.h>
#include <veldo/scene/object.h>

#include <cstdint>

namespace veldo {

void fillSolidFlat(Camera* camera, const Face* face);
void fillSolidFlatZ(Camera* camera, const Face* face);
void fillSolidGouraud(Camera* camera, const Face* face);
void fillSolidGouraudZ(Camera* camera, const Face* face);

void fillTranslucentFlat(Camera* camera, const Face* face);
void fillTranslucentFlatZ(Camera* camera, const Face* face);
void fillTranslucentGouraud(Camera* camera, const Face* face);
void fillTranslucentGouraudZ(Camera* camera, const Face* face);

void fillMappedFlat(Camera* camera, const Face* face, uint8_t useEnv);
void fillMappedFlatZ(Camera* camera, const Face* face, uint8_t useEnv);
void fillMappedGouraud(Camera* camera, const Face* face, uint8_t useEnv);
void fillMappedGouraudZ(Camera* camera, const Face* face, uint8_t useEnv);

/// A mapped filler with its image choice bound, in the signature of the
/// others: withImage<fillMappedFlat, 1> maps the environment, flat shaded.
template <void (*Fill)(Camera*, const Face*, uint8_t), uint8_t UseEnv>
void withImage(Camera* camera, const Face* face) {
  Fill(camera, face, UseEnv);
}

void fillPerspectiveFlat(Camera* camera, const Face* face);
void fillPerspectiveFlatZ(Camera* camera, const Face* face);
void fillPerspectiveGouraud(Camera* camera, const Face* face);
void fillPerspectiveGouraudZ(Camera* camera, const Face* face);

void fillTextureEnv(Camera* camera, const Face* face);
void fillTextureEnvZ(Camera* camera, const Face* face);

}  // namespace veldo
