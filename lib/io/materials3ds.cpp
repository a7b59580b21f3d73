/*
 * Builds a heap record of a 3DS file's materials and face groups, and releases it.
 */
#include <veldo/io/materials3ds.h>

#include "reader3ds.h"

namespace veldo {
namespace {

FileMaterials* loadFrom(ByteSource& in, ReadError* error) {
  return runRead(in, error, [&]() -> FileMaterials* {
    read3ds::Result r;
    // Without keepMeshes no objects are built, so the null material goes unused and a file without
    // meshes is not refused.
    read3ds::walk(in, nullptr, read3ds::keepMaterials, r);
    return read3ds::fileMaterials(r);
  });
}

}  // namespace

FileMaterials* load3dsMaterialsFromMemory(const uint8_t* data, size_t size, ReadError* error) {
  ByteSource in(data, size);
  return loadFrom(in, error);
}

FileMaterials* load3dsMaterials(const char* filename, ReadError* error) {
  ByteSource in(filename);
  return loadFrom(in, error);
}

FileMaterials* load3dsMaterials(const char* filename) {
  return load3dsMaterials(filename, nullptr);
}

// fileMaterials also runs this on a half-built record when an allocation throws: counts are set
// after their arrays exist, and unfilled pointers are null.
void freeFileMaterials(FileMaterials* materials) {
  if (materials == nullptr) return;
  for (uint32_t i = 0; i < materials->meshCount; ++i) {
    FileMeshMaterials& mesh = materials->meshes[i];
    for (uint32_t g = 0; g < mesh.groupCount; ++g) delete[] mesh.groups[g].faces;
    delete[] mesh.groups;
    delete[] mesh.faceMaterial;
  }
  delete[] materials->meshes;
  delete[] materials->materials;
  delete materials;
}

}  // namespace veldo
