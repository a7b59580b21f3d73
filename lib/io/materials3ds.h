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
#include <veldo/scene/object.h>

#include <cstddef>
#include <cstdint>

namespace veldo {

struct Material;

/// Index value meaning "no material": a face that no group names, or a group
/// whose material name names no material of the file.
inline constexpr uint16_t noFileMaterial = 0xFFFF;

/// One material of a 3DS file, as the file describes it.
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
  uint8_t hasDiffuse;       ///< non-zero when the file gave the colour
  uint8_t hasSpecular;      ///< non-zero when the file gave the colour
  uint8_t twoSided;         ///< non-zero: both sides of the faces are drawn (chunk 0xA081)
  float mapUScale;          ///< texture map: u scale (1 when the file gives none)
  float mapVScale;          ///< texture map: v scale (1 when the file gives none)
  float mapUOffset;         ///< texture map: u offset (0 when the file gives none)
  float mapVOffset;         ///< texture map: v offset (0 when the file gives none)
  float mapRotation;        ///< texture map: rotation in degrees (0 when the file gives none)
};

/// The faces of one mesh that one face material list names.
struct FileFaceGroup {
  uint16_t material;   ///< index into FileMaterials::materials, or noFileMaterial
  uint32_t faceCount;  ///< entries in faces
  uint32_t* faces;     ///< face indices of the mesh, in file order
};

/// The face groups of one mesh and the file material of each of its faces.
struct FileMeshMaterials {
  uint32_t faceCount;  ///< the mesh's face count as load3ds returns it
  uint16_t*
      faceMaterial;  ///< per face: material index or noFileMaterial (the last group naming it wins)
  uint32_t groupCount;    ///< entries in groups
  FileFaceGroup* groups;  ///< in file order
};

/// What load3dsMaterials reads: the file's materials and, per mesh, its face
/// groups.
struct FileMaterials {
  uint32_t materialCount;     ///< entries in materials
  FileMaterial* materials;    ///< in file order; a repeated name resolves to the first
  uint32_t meshCount;         ///< the number of meshes load3ds returns
  FileMeshMaterials* meshes;  ///< meshCount records, in load3ds's chain order
};

/// Limits beyond which the 3DS readers refuse a file (ReadErrorKind::tooLarge),
/// besides load3ds's own: real files hold a few hundred materials and as many
/// face material lists, and each costs about 600 bytes held.
inline constexpr uint32_t maxMaterialsPer3dsFile = 4096;
/// Face material lists in the whole file.
inline constexpr uint32_t maxFaceGroupsPer3dsFile = 65536;
/// Face indices held by all face material lists together (4 bytes each).
inline constexpr uint32_t maxGroupFacesPer3dsFile = uint32_t(1) << 24;

/// Reads the materials and face groups of a 3DS file, in one pass front to
/// back (a pipe or a FIFO is read as it comes). Null when the file cannot
/// be opened or read, holds more than the limits allow, or memory runs out;
/// a file without materials or meshes gives a record with counts 0. Prints
/// nothing.
FileMaterials* load3dsMaterials(const char* filename);

/// load3dsMaterials that also says why it gave null (see read_error.h:
/// the file cannot be opened, is a directory or a device, a read failed,
/// or memory ran out); `error` may be null. Sets lastReadError() too.
FileMaterials* load3dsMaterials(const char* filename, ReadError* error);

/// load3dsMaterials on the `size` bytes at `data`.
FileMaterials* load3dsMaterialsFromMemory(const uint8_t* data, size_t size,
                                          ReadError* error = nullptr);

/// Releases the record and everything it holds. Null is ignored.
void freeFileMaterials(FileMaterials* materials);

// ---- giving faces the file's materials --------------------------------------

/// Picks the library material for the faces that use file material `index`
/// (noFileMaterial: faces the file gives no material). Null leaves those
/// faces' material as it is.
using FileMaterialMap = Material* (*)(void* context, const FileMaterials& file, uint16_t index);

/// Sets the material of every face of a mesh chain as load3ds returns it
/// (the root, then child slot 0 of each mesh; mesh i is file.meshes[i]).
/// `map` is called once for each index the faces use, in the order the faces
/// first use it (meshes in chain order, faces in order), and its answer is
/// given to every face with that index. A mesh whose face count is not the
/// file's (the file changed between the two reads) or that the file does not
/// list counts as using no file material. Returns the number of distinct
/// indices met, noFileMaterial included.
uint32_t applyFileMaterials(Object* meshes, const FileMaterials& file, FileMaterialMap map,
                            void* context);

/// The colours, highlight and transparency a file material describes, as the
/// library's material fields (the others are left as they are):
/// - diffuse: the file's diffuse colour;
/// - specular: the specular colour times the shininess strength (0..100 %);
/// - ambient: a fifth of the mean of the ambient colour's channels;
/// - shininess: half the file's shininess, at least 2;
/// - transparency: a file transparency of p % lets p parts in 100 of the
///   background through, so the face's own light spans (100 - p) % of the
///   ramp: round(p / (100 - p)), at least 1, and 255 for 100 %; 0 stays 0.
void materialFromFile(const FileMaterial& source, Material& out);

/// The mapping applyFileMaterials uses when the caller keeps one library
/// material per file material: `context` points to a FileMaterialTable.
struct FileMaterialTable {
  Material* materials;  ///< file.materialCount records, by file index
  Material* fallback;   ///< for faces without a file material (null: left as they are)
};
/// The FileMaterialTable's material for `index`, or its fallback for
/// noFileMaterial and indices beyond the file's materials.
Material* mapFileMaterialByIndex(void* context, const FileMaterials& file, uint16_t index);

}  // namespace veldo
