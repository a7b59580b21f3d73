// A reference rasteriser for the tests: the common scan conversion and every
// filler's pixel rule written out plainly, one step after another, with none
// of the library's raster code. It is slow on purpose; the fillers are
// compared with it byte for byte.
#pragma once

#include <veldo/material/material.h>
#include <veldo/render/camera.h>
#include <veldo/scene/object.h>

namespace veldo::reference {

enum class Fill {
  SolidFlat,
  SolidGouraud,
  TranslucentFlat,
  TranslucentGouraud,
  MappedFlat,  // the affine fillers; useEnv picks the image
  MappedGouraud,
  PerspectiveFlat,
  PerspectiveGouraud,
  TextureEnv,
};

/// Which filler to imitate: the fill, whether it is the depth-tested
/// variant, and for the mapped fills the image choice.
struct Filler {
  Fill fill;
  bool depth;
  bool useEnv = false;
};

/// Draws `face` into the camera's frame buffer, depth buffer and span table
/// as `filler` would.
void draw(const Camera& camera, const Face& face, const Filler& filler);

}  // namespace veldo::reference
