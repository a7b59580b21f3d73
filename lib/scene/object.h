// Triangle meshes: vertices, faces and trees of objects.
//
// Conventions
// - Object space positions are doubles; camera space has the camera at the
//   origin looking along +z, +x right, +y up.
// - Screen positions and texture/environment coordinates are 16.16 fixed
//   point (Fixed): 65536 is 1.0. Screen y grows downward.
// - screenX == noProjection marks a vertex without a valid projection.
// - Light values (shade, flatShade, baseShade) are doubles of at most 1.
// - An Object owns its two arrays (allocated with std::calloc, released with
//   std::free by freeObject) and the objects in its child slots. Materials are
//   shared and owned by the application. A null child slot is empty.
// - Operations marked recursive apply to the object, then to every non-null
//   child in slot order 0..15.
#pragma once

#include <cstdint>

namespace veldo {

/// A signed 16.16 fixed-point number.
using Fixed = int32_t;

/// screenX value of a vertex that could not be projected.
inline constexpr Fixed noProjection = 0x40000000;

/// Number of child slots of an Object.
inline constexpr int objectChildSlots = 16;

struct Material;

/// A corner of a mesh: its place and normal, and what each frame works out for it.
struct Vertex {
  double x, y, z;              ///< position in object space
  double nx, ny, nz;           ///< unit normal in object space (recomputeNormals)
  double viewX, viewY, viewZ;  ///< per frame: camera-space position
  double shade;                ///< per frame: light at the vertex, at most 1
  double baseShade;            ///< light level the vertex's light sum starts from
  Fixed screenX, screenY;      ///< per frame: projected position (16.16 pixels)
  Fixed envU, envV;            ///< per frame: environment coordinates, 0..65536
};

/// A triangle of a mesh: three corners, their texture coordinates, a material.
struct Face {
  double nx, ny, nz;    ///< unit face normal in object space
  Vertex* vertices[3];  ///< corners, pointing into the owning object's vertex array
  Material* material;   ///< shared, not owned
  Fixed texU[3];        ///< texture u of corner k (65536 spans the image once)
  Fixed texV[3];        ///< texture v of corner k
  double flatShade;     ///< per frame: light of the face, 0..1
};

/// A mesh and the tree of objects below it (see the conventions at the top of this header).
struct Object {
  uint32_t vertexCount;                ///< entries in vertices
  uint32_t faceCount;                  ///< entries in faces
  Vertex* vertices;                    ///< owned; null when vertexCount is 0
  Face* faces;                         ///< owned; null when faceCount is 0
  Object* children[objectChildSlots];  ///< owned; null marks an empty slot
  uint8_t cullBackfaces;    ///< non-zero: faces turned away are not drawn (1 when created)
  uint8_t lightBackfaces;   ///< non-zero: lights behind a surface add their magnitude
  double posX, posY, posZ;  ///< position, applied by the renderer
  double rotX, rotY, rotZ;  ///< rotation about x, y, z in degrees
};

// Create and release.

/// New object with zero-filled arrays of the given sizes, cullBackfaces 1,
/// everything else 0. Null when memory runs out (nothing is left allocated).
Object* newObject(uint32_t vertexCount, uint32_t faceCount);
/// Releases the whole tree: children first (slot 0 first), then the arrays
/// and the record. Recursive. Allocates nothing and never throws, however
/// deep the tree. Null is ignored.
void freeObject(Object* object) noexcept;
/// Deep copy of the tree; face corners are rebased into the copy's vertex
/// array, materials are shared, flatShade starts at 0. Null when the root
/// cannot be created; a child whose copy fails (out of memory) leaves its
/// slot null. Never throws.
Object* copyObject(const Object* object) noexcept;

// Reshape (all recursive; each returns the object).

/// Multiplies every vertex position by s.
Object* scaleObject(Object* object, double s);
/// Multiplies vertex positions by sx, sy and sz; recomputes the normals when
/// recalcNormals is non-zero.
Object* stretchObject(Object* object, double sx, double sy, double sz, uint8_t recalcNormals);
/// Adds (dx, dy, dz) to every vertex position.
Object* moveObject(Object* object, double dx, double dy, double dz);
/// Negates every normal and swaps corners 1 and 2 of every face, texture
/// coordinates included, so each corner keeps its own coordinates.
Object* flipObject(Object* object);
/// Multiplies every face's texture u by su and v by sv (truncated toward zero,
/// wrapping in 32 bits).
Object* scaleTexCoords(Object* object, double su, double sv);

/// Sets every face's material; descends into the children only when recurse
/// is non-zero.
void assignMaterial(Object* object, Material* material, uint8_t recurse);

/// Face normals from the corners, vertex normals as the normalised sum of the
/// unit normals of the faces using them. Recursive.
void recomputeNormals(Object* object);

}  // namespace veldo
