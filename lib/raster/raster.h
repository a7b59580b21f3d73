// Triangle rasterisation: the face dispatch and the fillers.
//
// Conventions
// - Fillers draw a face whose three vertices carry screenX/screenY (16.16
//   pixels, y down) and, as their fill needs, viewZ, shade, envU/envV; the
//   face carries its material and, as needed, flatShade, texU/texV.
// - They write only camera->frameBuffer, camera->zBuffer (Z variants) and
//   camera->spans (when not null), and only inside the clip rectangle.
// - Z variants draw a pixel only when its 1/z is strictly greater than the
//   stored value, and store it. The others never touch the depth buffer.
// - useEnv: 0 maps the material's texture with the face's texU/texV; any
//   other value its envMap with the vertices' envU/envV.
#pragma once

#include <veldo/render/camera.h>
#include <veldo/scene/object.h>

#include <cstdint>

namespace veldo {

/// Chooses the filler from the face's material and the camera's depth buffer
/// and draws the face with it. Draws nothing for fill types or shadings
/// outside the table.
void drawFace(Camera* camera, const Face* face);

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
