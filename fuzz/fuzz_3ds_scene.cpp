// Feeds arbitrary bytes to the 3DS scene reader and pairs what it returns
// with what the mesh reader makes of the same bytes: the scene exists
// exactly when the meshes do (unless a scene limit refuses it), its meshes
// are load3ds's vertex for vertex, and the drawn tree is safe to hand to
// the renderer at any frame.
#include <veldo/io/load3ds.h>
#include <veldo/io/scene3ds.h>
#include <veldo/scene/bounds.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Every face's corners lie in its own object's vertex array, every array is
// null exactly when its count is 0, and no object occurs twice.
void checkTree(const veldo::Object* root, std::vector<const veldo::Object*>& seen) {
  std::vector<const veldo::Object*> stack{root};
  while (!stack.empty()) {
    const veldo::Object* o = stack.back();
    stack.pop_back();
    for (const veldo::Object* s : seen) {
      if (s == o) std::abort();
    }
    seen.push_back(o);
    if ((o->vertices == nullptr) != (o->vertexCount == 0)) std::abort();
    if ((o->faces == nullptr) != (o->faceCount == 0)) std::abort();
    for (uint32_t f = 0; f < o->faceCount; ++f) {
      for (const veldo::Vertex* v : o->faces[f].vertices) {
        if (v < o->vertices || v >= o->vertices + o->vertexCount) std::abort();
      }
    }
    for (const veldo::Object* c : o->children) {
      if (c != nullptr) stack.push_back(c);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veldo::ReadError why;
  veldo::Scene3ds* s = veldo::load3dsSceneFromMemory(data, size, nullptr, &why);
  veldo::Object* chain = veldo::load3dsFromMemory(data, size, nullptr);
  if (s == nullptr) {
    if (chain != nullptr && why.kind != veldo::ReadErrorKind::tooLarge &&
        why.kind != veldo::ReadErrorKind::outOfMemory) {
      std::abort();
    }
    veldo::freeObject(chain);
    return 0;
  }
  if (chain == nullptr) std::abort();
  uint32_t i = 0;
  for (const veldo::Object* o = chain; o != nullptr; o = o->children[0], ++i) {
    if (i >= s->meshCount) std::abort();
    const veldo::Object* m = s->meshes[i].object;
    if (m->vertexCount != o->vertexCount || m->faceCount != o->faceCount) std::abort();
    if (o->vertexCount != 0 &&
        std::memcmp(m->vertices, o->vertices, sizeof(veldo::Vertex) * o->vertexCount) != 0) {
      std::abort();
    }
    for (uint32_t f = 0; f < o->faceCount; ++f) {
      for (int k = 0; k < 3; ++k) {
        if (m->faces[f].vertices[k] - m->vertices != o->faces[f].vertices[k] - o->vertices) {
          std::abort();
        }
      }
    }
    if (s->materials->meshes[i].faceCount != o->faceCount) std::abort();
  }
  if (i != s->meshCount || s->materials->meshCount != s->meshCount) std::abort();
  for (uint32_t n = 0; n < s->nodeCount; ++n) {
    const veldo::SceneNode& node = s->nodes[n];
    if (node.object == nullptr) std::abort();
    if (node.mesh != veldo::noSceneIndex && node.mesh >= s->meshCount) std::abort();
    // Parents form a forest: following them always ends.
    uint32_t steps = 0;
    for (uint32_t up = node.parent; up != veldo::noSceneIndex; up = s->nodes[up].parent) {
      if (up >= s->nodeCount || ++steps > s->nodeCount) std::abort();
    }
  }
  std::vector<const veldo::Object*> seen;
  checkTree(s->root, seen);
  veldo::treeBounds(s->root);
  for (double frame : {-1.0, 0.5, 1e9}) {
    veldo::poseScene(s, frame);
    seen.clear();
    checkTree(s->root, seen);
  }
  veldo::freeObject(chain);
  veldo::freeScene3ds(s);
  return 0;
}
