// Feeds arbitrary bytes to the 3DS reader. Whatever it returns must be safe
// to draw: every face has the caller's material and three corners inside its
// own vertex array.
#include <veldo/io/load3ds.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

veldo::Material* const kMaterial = reinterpret_cast<veldo::Material*>(0x1000);

// Returns the bytes the tree's records and arrays take.
size_t checkTree(const veldo::Object* root) {
  std::vector<const veldo::Object*> pending{root};
  size_t visited = 0;
  size_t bytes = 0;
  while (!pending.empty()) {
    const veldo::Object* o = pending.back();
    pending.pop_back();
    if (++visited > (size_t(1) << 24)) std::abort();  // a cycle
    if ((o->vertexCount == 0) != (o->vertices == nullptr)) std::abort();
    if ((o->faceCount == 0) != (o->faces == nullptr)) std::abort();
    bytes += sizeof(veldo::Object) + sizeof(veldo::Vertex) * o->vertexCount +
             sizeof(veldo::Face) * o->faceCount;
    for (uint32_t i = 0; i < o->faceCount; ++i) {
      const veldo::Face& f = o->faces[i];
      if (f.material != kMaterial) std::abort();
      for (const veldo::Vertex* v : f.vertices) {
        const auto offset =
            reinterpret_cast<uintptr_t>(v) - reinterpret_cast<uintptr_t>(o->vertices);
        if (offset >= sizeof(veldo::Vertex) * o->vertexCount) std::abort();
        (void)v->x;  // the sanitizer checks the read
      }
    }
    for (const veldo::Object* c : o->children) {
      if (c != nullptr) pending.push_back(c);
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veldo::Object* o = veldo::load3dsFromMemory(data, size, kMaterial);
  if (o != nullptr) {
    // What a file makes the reader hold follows its size: a mesh record for
    // each 6-byte chunk, a vertex or face for each entry the file holds,
    // and at most one list of 65535 zero vertices that the end cut short.
    if (checkTree(o) > 40 * size + 65535 * sizeof(veldo::Vertex)) std::abort();
    veldo::Object* copy = veldo::copyObject(o);
    if (copy != nullptr) checkTree(copy);
    veldo::freeObject(copy);
  }
  veldo::freeObject(o);
  return 0;
}
