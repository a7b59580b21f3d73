/*
 * Puts the materials read from a 3DS file on the faces of objects. applyFileMaterials numbers a
 * chain of meshes in order, and applyFileMaterialsTo pairs each object with its mesh record and
 * asks the caller's map for a Material once per distinct index. mapFileMaterialByIndex is a map
 * that looks in a table, while materialFromFile converts one record's values. Faces keep the
 * pointers the map returns, so those materials must outlive them.
 */
#include <veldo/io/materials3ds.h>
#include <veldo/io/readers_internal.h>
#include <veldo/material/material.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace veldo {
namespace {

uint8_t clampByte(double v) {
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

uint32_t applyFileMaterialsTo(Object* const* objects, const uint32_t* meshIndex, size_t count,
                              const FileMaterials& file, FileMaterialMap map, void* context) {
  // Per index: whether it was met, and what the map gave for it. The last
  // entry stands for noFileMaterial.
  const uint32_t materials = std::min<uint32_t>(file.materialCount, noFileMaterial);
  std::vector<uint8_t> met(materials + 1, 0);
  std::vector<Material*> chosen(materials + 1, nullptr);
  uint32_t distinct = 0;
  for (size_t n = 0; n < count; ++n) {
    Object* o = objects[n];
    if (o == nullptr) continue;
    const uint32_t mesh = meshIndex[n];
    // A mesh index out of range or a differing face count gives null, so faceMaterial is never
    // read past its end; every face then counts as noFileMaterial.
    const FileMeshMaterials* m =
        mesh < file.meshCount && file.meshes[mesh].faceCount == o->faceCount ? &file.meshes[mesh]
                                                                             : nullptr;
    for (uint32_t i = 0; i < o->faceCount; ++i) {
      uint16_t index = m != nullptr ? m->faceMaterial[i] : noFileMaterial;
      if (index != noFileMaterial && index >= materials) index = noFileMaterial;
      const size_t slot = index == noFileMaterial ? materials : index;
      if (!met[slot]) {
        met[slot] = 1;
        ++distinct;
        chosen[slot] = map != nullptr ? map(context, file, index) : nullptr;
      }
      // A null from the map leaves the face's material as it was, though its index still counts as
      // distinct.
      if (chosen[slot] != nullptr) o->faces[i].material = chosen[slot];
    }
  }
  return distinct;
}

uint32_t applyFileMaterials(Object* meshes, const FileMaterials& file, FileMaterialMap map,
                            void* context) {
  std::vector<Object*> objects;
  std::vector<uint32_t> index;
  for (Object* o = meshes; o != nullptr; o = o->children[0]) {
    index.push_back(static_cast<uint32_t>(objects.size()));
    objects.push_back(o);
  }
  return applyFileMaterialsTo(objects.data(), index.data(), objects.size(), file, map, context);
}

void materialFromFile(const FileMaterial& s, Material& m) {
  const double strength = s.shininessStrength / 100.0;
  for (int k = 0; k < 3; ++k) {
    m.diffuse[k] = s.diffuse[k];
    m.specular[k] = static_cast<int16_t>(s.specular[k] * strength);
  }
  m.ambient = clampByte((s.ambient[0] + s.ambient[1] + s.ambient[2]) / 3.0 * 0.2);
  // Halves the value with a floor of 2: 50 gives 25, 3 or less gives 2.
  m.shininess = static_cast<int16_t>(std::max(2.0, std::round(s.shininess / 2.0)));
  const double p = s.transparency;
  m.transparency = 0;
  if (p > 0) {
    // 75 gives 75 / 25 = 3, and 10 rounds to 0 but is raised to 1, since 0 is the value for no
    // transparency. 100 is handled apart to avoid dividing by zero.
    m.transparency = p >= 100 ? 255 : clampByte(std::max(1.0, std::round(p / (100.0 - p))));
  }
}

Material* mapFileMaterialByIndex(void* context, const FileMaterials& file, uint16_t index) {
  const auto* table = static_cast<const FileMaterialTable*>(context);
  if (table == nullptr) return nullptr;
  if (index == noFileMaterial || index >= file.materialCount || table->materials == nullptr) {
    return table->fallback;
  }
  return &table->materials[index];
}

}  // namespace veldo
