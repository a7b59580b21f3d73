// Bounding boxes of meshes and object trees.
//
// Conventions
// - A box covers the vertices that faces use: a vertex no face names is
//   not drawn and does not widen the box. A vertex is counted once however
//   many faces use it.
// - A vertex with a coordinate that is infinite or NaN is left out of the
//   box and counted in `nonFinite`.
// - An empty box (no finite vertex used) has `vertices` 0 and min/max 0.
#pragma once

#include <veldo/scene/object.h>

#include <cstdint>

namespace veldo {

/// An axis-aligned box around the vertices that faces use.
struct Bounds {
  double min[3];       ///< smallest x, y, z (0 when empty)
  double max[3];       ///< largest x, y, z (0 when empty)
  uint64_t vertices;   ///< used vertices inside the box
  uint64_t nonFinite;  ///< used vertices left out: a coordinate is not finite
};

/// True when no used vertex is finite.
inline bool boundsEmpty(const Bounds& b) {
  return b.vertices == 0;
}

/// The box of the object's own faces, in its own space (children and the
/// object's position and rotation play no part).
Bounds meshBounds(const Object* object);

/// The box of the whole tree in the root's own space: each child placed by
/// its rotation and position on top of its parent's, as the renderer places
/// it (the root's own position and rotation are not applied). Walks the tree
/// without recursion, so any depth is fine; null gives an empty box.
Bounds treeBounds(const Object* root);

}  // namespace veldo
