// Triangle rasterisation: the face dispatch. The fillers it chooses from are
// the library's own (raster/fillers_p.h).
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

}  // namespace veldo
