// Feeds arbitrary bytes to the 3DS material reader. Whatever it returns must
// pair with what the mesh reader makes of the same bytes: one entry per
// mesh, the same face counts, and group faces and materials in range.
#include <veldo/io/readers_internal.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veldo::FileMaterials* m = veldo::load3dsMaterialsFromMemory(data, size);
  if (m == nullptr) return 0;
  veldo::Object* o = veldo::load3dsFromMemory(data, size, nullptr);
  uint32_t i = 0;
  for (const veldo::Object* mesh = o; mesh != nullptr; mesh = mesh->children[0], ++i) {
    if (i >= m->meshCount || m->meshes[i].faceCount != mesh->faceCount) std::abort();
  }
  if (i != m->meshCount) std::abort();
  for (uint32_t k = 0; k < m->materialCount; ++k) {
    const veldo::FileMaterial& mat = m->materials[k];
    if (std::memchr(mat.name, 0, sizeof mat.name) == nullptr) std::abort();
    if (std::memchr(mat.textureFile, 0, sizeof mat.textureFile) == nullptr) std::abort();
    if (!(mat.shininess >= 0 && mat.shininess <= 100 && mat.transparency >= 0 &&
          mat.transparency <= 100 && mat.shininessStrength >= 0 && mat.shininessStrength <= 100)) {
      std::abort();
    }
  }
  for (uint32_t k = 0; k < m->meshCount; ++k) {
    const veldo::FileMeshMaterials& mesh = m->meshes[k];
    for (uint32_t f = 0; f < mesh.faceCount; ++f) {
      if (mesh.faceMaterial[f] != veldo::noFileMaterial &&
          mesh.faceMaterial[f] >= m->materialCount) {
        std::abort();
      }
    }
    for (uint32_t g = 0; g < mesh.groupCount; ++g) {
      for (uint32_t f = 0; f < mesh.groups[g].faceCount; ++f) {
        if (mesh.groups[g].faces[f] >= mesh.faceCount) std::abort();
      }
    }
  }
  veldo::freeObject(o);
  veldo::freeFileMaterials(m);
  return 0;
}
