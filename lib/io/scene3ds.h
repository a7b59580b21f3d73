// The 3DS scene reader: everything load3ds and load3dsMaterials take, and
// what the file says about how its meshes are shaded, placed and animated,
// read in one pass front to back (a pipe or a FIFO is read as it comes).
//
// Conventions
// - Positions are in the file's own space, as load3ds gives them (3DS files
//   are right-handed, mostly with z up); nothing here exchanges axes.
// - Frames are the keyframer's frame numbers; angles of the keyframer are
//   radians as the file holds them, matrices are the library's Matrix4.
// - meshes[i].object is exactly what load3ds returns as the i-th mesh of its
//   chain (the same vertices, faces and normals; here each mesh stands
//   alone, its child slot 0 empty), and materials->meshes[i] is its entry of
//   load3dsMaterials. The drawn tree (`root`) is built from them.
//
// The drawn tree, as the scene's author placed it
// - `root` is an Object with no faces. Without a keyframer (chunk 0xB000)
//   its children are the meshes as modelled (their vertices as the file
//   holds them). With one, every keyframer node is an Object in the tree,
//   under the node's parent (under the root when it has none); a node names
//   its mesh, and several nodes naming one mesh (instances) each get a copy
//   of it. A mesh that no node names hangs under the root as modelled.
// - A node's place at a frame is its track values there: world = parent's
//   world x translate(position) x rotate(angle about axis) x scale x
//   translate(-pivot), and a mesh vertex v is drawn at world x inverse(mesh
//   matrix, chunk 0x4160) x v, as 3DS defines it. A rotation key's angle
//   turns against the right-hand rule about its axis (so that a file's first
//   frame gives back the mesh matrices it was modelled with), and each key
//   turns on from the one before.
// - That whole transformation is baked into each node's vertices (and its
//   normals recomputed), so every Object's position and rotation stay 0: an
//   Object's position and three turns cannot express a scale, a pivot or a
//   turn about any axis, and baking everything keeps one rule for every
//   node. A transformation that mirrors (negative determinant) also swaps
//   two corners of every face so that its front stays in front. The caller
//   moves and turns the whole scene with the root's position and rotation.
// - A node may have more children than an Object's 16 slots: slot 15 then
//   holds an Object with no faces that carries the next ones.
// - Smoothing groups (chunk 0x4150): two faces that share a corner share its
//   normal only when their masks have a bit in common; a face with mask 0 is
//   flat; a face the chunk holds no mask for is in every group. The drawn
//   meshes split vertices where normals must differ, so
//   recomputeNormals gives those normals; a mesh without the chunk is smooth
//   everywhere, as load3ds makes it. Corners whose smoothing differs get
//   vertices of their own; when more than 64 different masks meet at one
//   vertex, faces share it only with faces of the same mask.
// - Materials: every face of the tree starts with the material passed to
//   the reader; applySceneMaterials gives them the file's. A drawn mesh any
//   of whose faces uses a two-sided material (0xA081) draws and lights both
//   sides (cullBackfaces 0, lightBackfaces 1).
// - Camera and light nodes are Objects without faces, so that what hangs
//   below them follows them. A camera is placed at its position, looking
//   along its own -z towards its target node (the camera target of the same
//   name) with its own y as near the file's z as it can be, turned by its
//   roll about the line of sight; a camera without a target, and a light,
//   by their position alone.
//
// Animation
// - Tracks are evaluated with the format's tension, continuity and bias
//   splines (Kochanek-Bartels) between keys; rotations (each key turns on
//   from the one before) are joined along the same splines in quaternion
//   space. Ease-to and ease-from are read and not applied. Before the first
//   key a track holds its first value, after the last its last value.
// - poseScene(scene, f) rebuilds the tree's vertices for frame f.
#pragma once

#include <veldo/io/materials3ds.h>
#include <veldo/io/read_error.h>
#include <veldo/scene/matrix.h>
#include <veldo/scene/object.h>

#include <cstddef>
#include <cstdint>

namespace veldo {

/// Limits beyond which load3dsScene refuses a file (ReadErrorKind::tooLarge),
/// besides those of load3ds and load3dsMaterials. A node costs about 300
/// bytes and a key 48; real files hold a few hundred nodes and keys.
inline constexpr uint32_t maxNodesPer3dsFile = 65535;
inline constexpr uint32_t maxKeysPer3dsFile = uint32_t(1) << 20;  ///< all tracks together
/// Vertices and faces of the drawn tree together: a few bytes of node can
/// instance a large mesh once more, so the copies are held to this.
inline constexpr uint32_t maxDrawnEntriesPer3dsScene = uint32_t(1) << 24;

/// Index value meaning "none" for nodes and meshes.
inline constexpr uint32_t noSceneIndex = 0xFFFFFFFF;

/// One key of a track: its frame, spline parameters and value.
struct SceneKey {
  int32_t frame;                    ///< the keyframe the key belongs to
  float tension, continuity, bias;  ///< -1..1 as the file gives them (0 when absent)
  float easeTo, easeFrom;           ///< read, not applied
  float value[4];  ///< position or scale: x, y, z; rotation: angle (radians), axis x, y, z; roll:
                   ///< degrees
};

/// The keys of one animated quantity of a node.
struct SceneTrack {
  uint32_t keyCount;  ///< entries in keys
  SceneKey* keys;     ///< in file order (frames increasing in real files)
  uint16_t flags;     ///< the track's flags word (bits 0-1: 2 repeat, 3 loop; read, not applied)
};

/// What a keyframer node animates, by its chunk.
enum class SceneNodeKind : uint8_t {
  object,        ///< a mesh or a dummy (chunk 0xB002)
  camera,        ///< chunk 0xB003
  cameraTarget,  ///< the point a camera looks at (chunk 0xB004)
  light,         ///< chunk 0xB005
  lightTarget,   ///< the point a spotlight shines at (chunk 0xB006)
  spot,          ///< a spotlight (chunk 0xB007)
  ambient        ///< the ambient light (chunk 0xB001)
};

/// One node of the keyframer: what it animates, its parent and its tracks.
struct SceneNode {
  char name[64];        ///< the object (or camera, light) the node animates
  char instance[64];    ///< the instance name (chunk 0xB011), "" when none
  SceneNodeKind kind;   ///< what the node animates
  uint16_t id;          ///< node id (chunk 0xB030; its place in the file when absent)
  uint32_t parent;      ///< index into nodes, or noSceneIndex
  uint32_t mesh;        ///< index into meshes, or noSceneIndex (cameras, lights, dummies)
  float pivot[3];       ///< chunk 0xB013
  SceneTrack position;  ///< chunk 0xB020
  SceneTrack rotation;  ///< chunk 0xB021
  SceneTrack scale;     ///< chunk 0xB022
  SceneTrack roll;      ///< chunk 0xB024 (cameras): value[0] in degrees
  uint32_t target;      ///< a camera's target node (same name), or noSceneIndex
  Object* object;       ///< its Object in the tree (owned by the tree)
};

/// One mesh of the file with what the scene reader adds to load3ds's.
struct SceneMesh {
  char name[64];        ///< the named object (chunk 0x4000) holding the mesh
  Object* object;       ///< as load3ds reads it (owned)
  uint32_t* smoothing;  ///< per face of object: the smoothing-group mask; null without chunk 0x4150
  Matrix4 matrix;       ///< chunk 0x4160: mesh space to the file's space (identity when absent)
  uint8_t hasMatrix;    ///< non-zero when the file gave the matrix
  uint8_t twoSided;     ///< some face uses a two-sided material
};

struct SceneInternals;

/// A 3DS file's whole scene: meshes, materials, keyframer nodes and the tree
/// they build.
struct Scene3ds {
  uint32_t meshCount;            ///< entries in meshes
  SceneMesh* meshes;             ///< in load3ds's chain order
  FileMaterials* materials;      ///< as load3dsMaterials reads it (owned)
  uint32_t nodeCount;            ///< entries in nodes
  SceneNode* nodes;              ///< in file order
  int32_t frameStart, frameEnd;  ///< chunk 0xB008; without it the first and last key (or 0, 0)
  Object* root;                  ///< the drawn tree, posed at frameStart (owned)
  /// A successful read that did not see all of its file: kind truncated
  /// when the file ends inside a chunk (offset: where it ended), with a
  /// reason such as "file ends at byte 3000 inside chunk 0x4110 at byte
  /// 2950"; kind none otherwise.
  ReadError warning;
  SceneInternals* internals;  ///< what posing needs; the library's own
};

/// Reads a 3DS file's whole scene. Every face starts with `material`. Null
/// when load3ds would give null (no mesh, limits, a read error), or beyond
/// the limits above; `error` (may be null) says why, and lastReadError()
/// too. Prints nothing.
Scene3ds* load3dsScene(const char* filename, Material* material, ReadError* error = nullptr);

/// load3dsScene on the `size` bytes at `data`.
Scene3ds* load3dsSceneFromMemory(const uint8_t* data, size_t size, Material* material,
                                 ReadError* error = nullptr);

/// Releases the scene, its meshes, materials and tree. Null is ignored.
void freeScene3ds(Scene3ds* scene) noexcept;

/// A node's world matrix at `frame` (its parents' included).
void sceneNodeMatrix(const Scene3ds* scene, uint32_t node, double frame, Matrix4& out);

/// Rebuilds the vertices and normals of every node of the tree for `frame`.
/// Nothing changes for a scene without a keyframer.
void poseScene(Scene3ds* scene, double frame);

/// applyFileMaterials for the whole tree and the meshes: each face gets what
/// `map` picks for its file material (see materials3ds.h).
uint32_t applySceneMaterials(Scene3ds* scene, FileMaterialMap map, void* context);

}  // namespace veldo
