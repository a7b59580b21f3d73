// The dispatch table as the queue drawing uses it (private to the library).
#pragma once

#include <veldo/material/material.h>
#include <veldo/render/camera.h>
#include <veldo/scene/object.h>

namespace veldo {

/// A filler as the dispatch table holds it.
using Filler = void (*)(Camera*, const Face*);

/// The filler of a material's faces (with or without the depth test), or
/// null when its fill type or shading is outside the table.
Filler fillerFor(const Material* material, bool depth);

/// drawFace for a run of faces: neighbouring faces mostly share a material,
/// and drawing changes neither a material nor the camera's depth buffer, so
/// the filler is chosen again only when the material changes.
class FillerCache {
 public:
  explicit FillerCache(bool depth) noexcept : depth_(depth) {}

  void draw(Camera* camera, const Face* face) {
    if (face->material != material_) {
      material_ = face->material;
      filler_ = fillerFor(material_, depth_);
    }
    if (filler_ != nullptr) filler_(camera, face);
  }

 private:
  const Material* material_ = nullptr;
  Filler filler_ = nullptr;
  bool depth_;
};

}  // namespace veldo
