#include <veldo/scene/bounds.h>
#include <veldo/scene/matrix.h>

#include <cmath>
#include <vector>

namespace veldo {
namespace {

Bounds emptyBounds() {
  return Bounds{{0, 0, 0}, {0, 0, 0}, 0, 0};
}

void include(Bounds& b, double x, double y, double z) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    ++b.nonFinite;
    return;
  }
  const double p[3] = {x, y, z};
  for (int k = 0; k < 3; ++k) {
    if (b.vertices == 0 || p[k] < b.min[k]) b.min[k] = p[k];
    if (b.vertices == 0 || p[k] > b.max[k]) b.max[k] = p[k];
  }
  ++b.vertices;
}

// Adds the object's used vertices, each through m (null: as they are).
// `seen` is scratch space, one flag per vertex.
void addMesh(Bounds& b, const Object& o, const Matrix4* m, std::vector<uint8_t>& seen) {
  if (o.vertexCount == 0 || o.faceCount == 0 || o.vertices == nullptr || o.faces == nullptr) return;
  seen.assign(o.vertexCount, 0);
  for (uint32_t f = 0; f < o.faceCount; ++f) {
    for (const Vertex* v : o.faces[f].vertices) {
      // A corner that points outside the array (never made by the library)
      // is not followed.
      if (v < o.vertices || v >= o.vertices + o.vertexCount) continue;
      uint8_t& mark = seen[static_cast<size_t>(v - o.vertices)];
      if (mark) continue;
      mark = 1;
      if (m == nullptr) {
        include(b, v->x, v->y, v->z);
      } else {
        double x, y, z;
        transformPoint(*m, v->x, v->y, v->z, &x, &y, &z);
        include(b, x, y, z);
      }
    }
  }
}

// Turn about x, then y, then z, then move: the child's place in its parent.
Matrix4 placement(const Object& o) {
  Matrix4 m, step;
  buildRotation(m, 1, o.rotX);
  buildRotation(step, 2, o.rotY);
  composeMatrix(m, step);
  buildRotation(step, 3, o.rotZ);
  composeMatrix(m, step);
  buildTranslation(step, o.posX, o.posY, o.posZ);
  composeMatrix(m, step);
  return m;
}

}  // namespace

Bounds meshBounds(const Object* object) {
  Bounds b = emptyBounds();
  if (object == nullptr) return b;
  std::vector<uint8_t> seen;
  addMesh(b, *object, nullptr, seen);
  return b;
}

Bounds treeBounds(const Object* root) {
  Bounds b = emptyBounds();
  if (root == nullptr) return b;
  struct Entry {
    const Object* object;
    Matrix4 toRoot;
  };
  std::vector<uint8_t> seen;
  Matrix4 identity;
  buildTranslation(identity, 0, 0, 0);
  std::vector<Entry> stack{{root, identity}};
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    addMesh(b, *e.object, e.object == root ? nullptr : &e.toRoot, seen);
    for (int slot = objectChildSlots - 1; slot >= 0; --slot) {
      const Object* child = e.object->children[slot];
      if (child == nullptr) continue;
      Matrix4 m = placement(*child);
      composeMatrix(m, e.toRoot);
      stack.push_back({child, m});
    }
  }
  return b;
}

}  // namespace veldo
