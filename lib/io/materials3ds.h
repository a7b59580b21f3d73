// The 3DS material reader: what a 3DS file says about its materials and
// which faces use them, read beside the geometry that load3ds takes.
//
// Conventions
// - Colours are 0..255 per channel. A file may give a colour as three bytes
//   or three floats (0..1, clamped, rounded to the nearest byte), each also
//   in a gamma-corrected variant; the plain chunk wins over the
//   gamma-corrected one, since the plain one is the colour the author chose.
// - Percentages (shininess, shininess strength, transparency) are 0..100;
//   the file may give them as 16-bit integers or floats, and values outside
//   the range are clamped (something that is not a number counts as 0).
// - Names are zero-terminated and kept as the file spells them (3DS files
//   come from DOS: compare texture names without regard to case). Names
//   longer than the field are cut.
// - Meshes come in the order load3ds chains them (the first mesh, then child
//   slot 0 of each one), and a mesh's face indices are those of the faces
//   load3ds returns: faces it drops (a corner outside the vertex list) are
//   dropped here too, so `faceMaterial[i]` belongs to `faces[i]`.
#pragma once

#include <veldo/io/read_error.h>

#include <cstdint>

namespace veldo {

/// Index value meaning "no material": a face that no group names, or a group
/// whose material name names no material of the file.
inline constexpr uint16_t noFileMaterial = 0xFFFF;

struct FileMaterial {
  char name[64];            ///< the material's name ("" when the file gives none)
  uint8_t ambient[3];       ///< ambient red, green, blue
  uint8_t diffuse[3];       ///< diffuse red, green, blue
  uint8_t specular[3];      ///< specular red, green, blue
  float shininess;          ///< 0..100
  float shininessStrength;  ///< 0..100: how much of the specular colour shows
  float transparency;       ///< 0 opaque .. 100 fully transparent
  char textureFile[256];    ///< the texture map's file name, "" when none
  uint8_t hasAmbient;       ///< non-zero when the file gave the colour
  uint8_t hasDiffuse;
  uint8_t hasSpecular;
};

/// The faces of one mesh that one face material list names.
struct FileFaceGroup {
  uint16_t material;  ///< index into FileMaterials::materials, or noFileMaterial
  uint32_t faceCount;
  uint32_t* faces;  ///< face indices of the mesh, in file order
};

struct FileMeshMaterials {
  uint32_t faceCount;  ///< the mesh's face count as load3ds returns it
  uint16_t*
      faceMaterial;  ///< per face: material index or noFileMaterial (the last group naming it wins)
  uint32_t groupCount;
  FileFaceGroup* groups;  ///< in file order
};

struct FileMaterials {
  uint32_t materialCount;
  FileMaterial* materials;  ///< in file order; a repeated name resolves to the first
  uint32_t meshCount;       ///< the number of meshes load3ds returns
  FileMeshMaterials* meshes;
};

/// Reads the materials and face groups of a 3DS file. Null when the file
/// cannot be opened or read, or memory runs out; a file without materials or
/// meshes gives a record with counts 0. Prints nothing.
FileMaterials* load3dsMaterials(const char* filename);

/// load3dsMaterials that also says why it gave null (see read_error.h:
/// the file cannot be opened, is a directory or a device, a read failed,
/// or memory ran out); `error` may be null. Sets lastReadError() too.
FileMaterials* load3dsMaterials(const char* filename, ReadError* error);

/// Releases the record and everything it holds. Null is ignored.
void freeFileMaterials(FileMaterials* materials);

}  // namespace veldo
