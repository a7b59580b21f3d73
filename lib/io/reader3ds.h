// The one walk over a 3DS file that the mesh, material and scene readers
// share: one table of chunk ids and what each one's treatment is, one set of
// header rules. What a call keeps depends on what it asks for. Not
// installed.
#pragma once

#include <veldo/io/readers_internal.h>
#include <veldo/io/scene3ds.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veldo::read3ds {

struct ObjectRelease {
  void operator()(Object* o) const noexcept { freeObject(o); }
};
using ObjectPtr = std::unique_ptr<Object, ObjectRelease>;

/// What a walk keeps.
enum Keep : unsigned {
  keepMeshes = 1,     ///< the meshes as Objects (load3ds)
  keepMaterials = 2,  ///< materials and face groups (load3dsMaterials)
  keepScene = 4,      ///< names, smoothing, matrices, the keyframer (load3dsScene)
};

struct Group {
  std::string material;
  std::vector<uint32_t> faces;  // face indices of the kept faces
};

/// One mesh as the walk finished it.
struct Mesh {
  ObjectPtr object;        // keepMeshes
  uint32_t faceCount = 0;  // faces kept
  std::vector<Group> groups;
  std::vector<uint32_t> smoothing;  // per kept face; empty without the chunk
  bool hasSmoothing = false;
  std::array<float, 12> matrix{};  // x axis, y axis, z axis, origin
  bool hasMatrix = false;
  std::string name;
};

struct Material {
  FileMaterial m{};
  uint8_t rgb[3][3] = {};
  int rank[3] = {0, 0, 0};  // 0 none, 1 gamma-corrected, 2 plain
};

struct Track {
  std::vector<SceneKey> keys;
  uint16_t flags = 0;
};

struct Node {
  SceneNodeKind kind = SceneNodeKind::object;
  std::string name, instance;
  uint16_t parent = 0xFFFF;
  int32_t id = -1;  // -1: no id chunk
  float pivot[3] = {0, 0, 0};
  Track position, rotation, scale, roll;
};

struct Result {
  Object* first = nullptr;  // keepMeshes without keepScene: the load3ds chain (owned)
  std::vector<Mesh> meshes;
  std::vector<Material> materials;
  std::vector<Node> nodes;
  bool hasKeyframer = false;
  int32_t frameStart = 0, frameEnd = 0;
  bool hasSegment = false;
  ReadError warning;
  ~Result() { freeObject(first); }
};

/// Walks the input. Throws Refusal (or std::bad_alloc). With keepMeshes a
/// file without a mesh is refused as load3ds refuses it.
void walk(ByteSource& in, ::veldo::Material* material, unsigned keep, Result& out);

/// The FileMaterials record of a walk's materials and meshes.
FileMaterials* fileMaterials(const Result& r);

}  // namespace veldo::read3ds
