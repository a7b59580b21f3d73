// Models in the formats Assimp reads (OBJ with MTL, glTF 2, STL, PLY,
// Collada, FBX and more) brought into the library's records: each mesh
// placed by its nodes' transforms into an Object, the Objects chained in
// child slot 0 as the library's 3DS reader chains them, and the materials
// as FileMaterial records (diffuse colour and texture, opacity). The
// library itself never links this: only the programs do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>
#include <veldo/veldo.hpp>

namespace veldo::import {

struct ImportedMaterial {
  FileMaterial file{};  ///< textureFile: a file name, "" when none or embedded
  /// An embedded texture, as the file keeps it: compressed image bytes
  /// (PNG, JPEG, ...), or rgba pixels of width x height when uncompressed.
  std::vector<uint8_t> embedded;
  int embeddedWidth = 0, embeddedHeight = 0;  ///< 0: `embedded` is compressed
};

struct ImportedScene {
  ObjectPtr root;  ///< the meshes, chained in child slot 0
  std::vector<ImportedMaterial> materials;
  std::vector<uint32_t> meshMaterial;  ///< per Object of the chain: index into materials
  std::vector<std::string> meshNames;  ///< per Object: its node's name and the mesh's
  std::string format;                  ///< what read it, e.g. "glTF2 Importer"
};

/// Whether the file's name is one of the kinds imported here (any case).
/// 3DS is not: the library reads those itself.
bool importable(const std::string& path);

/// Reads the file. Faces of more than three corners are cut into
/// triangles; points and lines are left out. False with a one-line reason
/// when the file cannot be read or holds no faces.
bool importScene(const std::string& path, ImportedScene& out, std::string& error);

}  // namespace veldo::import
