#include <veldo/scene/fixed_p.h>
#include <veldo/scene/matrix.h>
#include <veldo/scene/object.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace veldo {
namespace {

// The tree operations walk with an explicit stack instead of recursion: a
// mesh file can chain thousands of meshes through child slot 0, and a chain
// that deep must not exhaust the call stack. Popping a node and pushing its
// children in reverse slot order visits the object first and then its
// children from slot 0 to 15, the same order a recursive walk has; along a
// chain the stack never holds more than one entry per level's siblings.
template <typename Visit>
void forEachInTree(Object* root, Visit visit) {
  std::vector<Object*> pending{root};
  while (!pending.empty()) {
    Object* o = pending.back();
    pending.pop_back();
    visit(o);
    for (int slot = objectChildSlots - 1; slot >= 0; --slot) {
      if (o->children[slot] != nullptr) pending.push_back(o->children[slot]);
    }
  }
}

void recomputeOwnNormals(Object* o) {
  for (uint32_t i = 0; i < o->vertexCount; ++i) {
    Vertex& v = o->vertices[i];
    v.nx = v.ny = v.nz = 0.0;
  }
  for (uint32_t i = 0; i < o->faceCount; ++i) {
    Face& f = o->faces[i];
    // A face whose corners have not been filled in yet has no normal to give.
    if (f.vertices[0] == nullptr || f.vertices[1] == nullptr || f.vertices[2] == nullptr) continue;
    const Vertex& p0 = *f.vertices[0];
    const Vertex& p1 = *f.vertices[1];
    const Vertex& p2 = *f.vertices[2];
    const double e1x = p0.x - p1.x, e1y = p0.y - p1.y, e1z = p0.z - p1.z;
    const double e2x = p0.x - p2.x, e2y = p0.y - p2.y, e2z = p0.z - p2.z;
    f.nx = e1y * e2z - e1z * e2y;
    f.ny = e1z * e2x - e1x * e2z;
    f.nz = e1x * e2y - e1y * e2x;
    normalize3(&f.nx, &f.ny, &f.nz);
    for (Vertex* v : f.vertices) {
      v->nx += f.nx;
      v->ny += f.ny;
      v->nz += f.nz;
    }
  }
  for (uint32_t i = 0; i < o->vertexCount; ++i) {
    Vertex& v = o->vertices[i];
    normalize3(&v.nx, &v.ny, &v.nz);
  }
}

// Copies one object without its children. Null when memory runs out.
Object* copyOne(const Object* src) {
  Object* dst = newObject(src->vertexCount, src->faceCount);
  if (dst == nullptr) return nullptr;
  dst->cullBackfaces = src->cullBackfaces;
  dst->lightBackfaces = src->lightBackfaces;
  dst->posX = src->posX;
  dst->posY = src->posY;
  dst->posZ = src->posZ;
  dst->rotX = src->rotX;
  dst->rotY = src->rotY;
  dst->rotZ = src->rotZ;
  if (src->vertexCount != 0) {
    std::memcpy(dst->vertices, src->vertices, sizeof(Vertex) * src->vertexCount);
  }
  // Corners are rebased by index; the address comparison is done on integers
  // so that a corner outside the source's array (a broken object) becomes
  // null instead of a pointer into someone else's memory.
  const auto base = reinterpret_cast<uintptr_t>(src->vertices);
  const uintptr_t span = sizeof(Vertex) * static_cast<uintptr_t>(src->vertexCount);
  for (uint32_t i = 0; i < src->faceCount; ++i) {
    const Face& s = src->faces[i];
    Face& d = dst->faces[i];
    d.nx = s.nx;
    d.ny = s.ny;
    d.nz = s.nz;
    d.material = s.material;
    for (int k = 0; k < 3; ++k) {
      d.texU[k] = s.texU[k];
      d.texV[k] = s.texV[k];
      const uintptr_t offset = reinterpret_cast<uintptr_t>(s.vertices[k]) - base;
      d.vertices[k] = (s.vertices[k] != nullptr && offset < span)
                          ? dst->vertices + offset / sizeof(Vertex)
                          : nullptr;
    }
    d.flatShade = 0.0;
  }
  return dst;
}

}  // namespace

Object* newObject(uint32_t vertexCount, uint32_t faceCount) {
  auto* o = static_cast<Object*>(std::calloc(1, sizeof(Object)));
  if (o == nullptr) return nullptr;
  o->cullBackfaces = 1;
  o->vertexCount = vertexCount;
  o->faceCount = faceCount;
  if (vertexCount != 0) {
    o->vertices = static_cast<Vertex*>(std::calloc(vertexCount, sizeof(Vertex)));
  }
  if (faceCount != 0) {
    o->faces = static_cast<Face*>(std::calloc(faceCount, sizeof(Face)));
  }
  if ((vertexCount != 0 && o->vertices == nullptr) || (faceCount != 0 && o->faces == nullptr)) {
    std::free(o->vertices);
    std::free(o->faces);
    std::free(o);
    return nullptr;
  }
  return o;
}

void freeObject(Object* object) noexcept {
  if (object == nullptr) return;
  // A walk without a stack of its own, so that releasing needs no memory:
  // going down into a child, the slot it came from is made to point back up
  // to the parent's own parent. Children are always entered from the first
  // occupied slot, so on the way back up that slot is the first occupied one
  // again. The root's way up points at a marker, since null means empty.
  Object top{};
  Object* up = &top;
  Object* o = object;
  for (;;) {
    int slot = 0;
    while (slot < objectChildSlots && o->children[slot] == nullptr) ++slot;
    if (slot < objectChildSlots) {
      Object* child = o->children[slot];
      o->children[slot] = up;
      up = o;
      o = child;
      continue;
    }
    // No children left: release this one, then go back up.
    std::free(o->vertices);
    std::free(o->faces);
    std::free(o);
    if (up == &top) return;
    o = up;
    slot = 0;
    while (o->children[slot] == nullptr) ++slot;
    up = o->children[slot];
    o->children[slot] = nullptr;
  }
}

Object* copyObject(const Object* object) noexcept {
  Object* root = copyOne(object);
  if (root == nullptr) return nullptr;
  // Out of memory for the walk itself: the copies made so far stay in the
  // tree and the slots not reached stay empty, as for a child that cannot
  // be copied. Nothing is lost and nothing throws.
  try {
    std::vector<std::pair<const Object*, Object*>> pending{{object, root}};
    while (!pending.empty()) {
      auto [src, dst] = pending.back();
      pending.pop_back();
      for (int slot = objectChildSlots - 1; slot >= 0; --slot) {
        if (src->children[slot] == nullptr) continue;
        // A child that cannot be copied leaves its slot empty.
        dst->children[slot] = copyOne(src->children[slot]);
        if (dst->children[slot] != nullptr)
          pending.emplace_back(src->children[slot], dst->children[slot]);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return root;
}

Object* scaleObject(Object* object, double s) {
  forEachInTree(object, [s](Object* o) {
    for (uint32_t i = 0; i < o->vertexCount; ++i) {
      Vertex& v = o->vertices[i];
      v.x *= s;
      v.y *= s;
      v.z *= s;
    }
  });
  return object;
}

Object* stretchObject(Object* object, double sx, double sy, double sz, uint8_t recalcNormals) {
  // Stretching each object and then computing its normals once gives the
  // same normals as recomputing the whole subtree after every object's
  // stretch: the last computation of any object's normals always follows
  // its own stretch and sees its final positions.
  forEachInTree(object, [=](Object* o) {
    for (uint32_t i = 0; i < o->vertexCount; ++i) {
      Vertex& v = o->vertices[i];
      v.x *= sx;
      v.y *= sy;
      v.z *= sz;
    }
    if (recalcNormals != 0) recomputeOwnNormals(o);
  });
  return object;
}

Object* moveObject(Object* object, double dx, double dy, double dz) {
  forEachInTree(object, [=](Object* o) {
    for (uint32_t i = 0; i < o->vertexCount; ++i) {
      Vertex& v = o->vertices[i];
      v.x += dx;
      v.y += dy;
      v.z += dz;
    }
  });
  return object;
}

Object* flipObject(Object* object) {
  forEachInTree(object, [](Object* o) {
    for (uint32_t i = 0; i < o->vertexCount; ++i) {
      Vertex& v = o->vertices[i];
      v.nx = -v.nx;
      v.ny = -v.ny;
      v.nz = -v.nz;
    }
    for (uint32_t i = 0; i < o->faceCount; ++i) {
      Face& f = o->faces[i];
      f.nx = -f.nx;
      f.ny = -f.ny;
      f.nz = -f.nz;
      std::swap(f.vertices[1], f.vertices[2]);
      std::swap(f.texU[1], f.texU[2]);
      std::swap(f.texV[1], f.texV[2]);
    }
  });
  return object;
}

Object* scaleTexCoords(Object* object, double su, double sv) {
  forEachInTree(object, [=](Object* o) {
    for (uint32_t i = 0; i < o->faceCount; ++i) {
      Face& f = o->faces[i];
      for (int k = 0; k < 3; ++k) {
        f.texU[k] = truncWrap32(su * static_cast<double>(f.texU[k]));
        f.texV[k] = truncWrap32(sv * static_cast<double>(f.texV[k]));
      }
    }
  });
  return object;
}

void assignMaterial(Object* object, Material* material, uint8_t recurse) {
  auto assign = [material](Object* o) {
    for (uint32_t i = 0; i < o->faceCount; ++i) o->faces[i].material = material;
  };
  if (recurse != 0) {
    forEachInTree(object, assign);
  } else {
    assign(object);
  }
}

void recomputeNormals(Object* object) {
  forEachInTree(object, recomputeOwnNormals);
}

}  // namespace veldo
