#include "reader3ds.h"

#include <veldo/scene/fixed_p.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace veldo::read3ds {
namespace {

// ---- the chunk table -----------------------------------------------------------

// What the walk does with a chunk. Containers walk their subchunks; the
// others read the chunk's data (or, for skip, nothing).
enum class Treat : uint8_t {
  skip,
  container,
  namedObject,  // a name, then subchunks
  mesh,
  vertices,
  faces,  // the faces, then subchunks
  faceGroup,
  mapping,
  smoothing,
  meshMatrix,
  material,
  materialName,
  ambient,
  diffuse,
  specular,
  colorFloats,
  colorBytes,
  gammaColorFloats,
  gammaColorBytes,
  shininess,
  shininessStrength,
  transparency,
  twoSided,
  textureMap,
  mapFileName,
  mapUScale,
  mapVScale,
  mapUOffset,
  mapVOffset,
  mapRotation,
  keyframer,
  segment,
  node,
  nodeHeader,
  instanceName,
  pivot,
  positionTrack,
  rotationTrack,
  scaleTrack,
  rollTrack,
  nodeId,
};

// Which readers a chunk is part of. The mesh walk is the 15 ids load3ds
// knows and acts on exactly as it always has: only its containers are ever
// walked for meshes and materials, so every reader finds the same meshes in
// the same order. The other ids are leaves inside those containers, or the
// keyframer, which only the scene reader walks.
enum Part : uint8_t { meshWalk = 1, materialPart = 2, scenePart = 4 };

struct Entry {
  uint16_t id;
  Treat treat;
  uint8_t parts;
  SceneNodeKind kind;  // for node containers
};

constexpr Entry kTable[] = {
    {0x4D4D, Treat::container, meshWalk, {}},  // main chunk
    {0x3D3D, Treat::container, meshWalk, {}},  // mesh data section
    {0x4000, Treat::namedObject, meshWalk, {}},
    {0x4100, Treat::mesh, meshWalk, {}},
    {0x4110, Treat::vertices, meshWalk, {}},
    {0x4120, Treat::faces, meshWalk, {}},
    {0x4130, Treat::faceGroup, meshWalk, {}},  // read and discarded by load3ds
    {0x4140, Treat::mapping, meshWalk, {}},
    {0x4150, Treat::smoothing, scenePart, {}},
    {0x4160, Treat::meshMatrix, scenePart, {}},
    {0xAFFF, Treat::material, meshWalk, {}},
    {0xA000, Treat::materialName, materialPart, {}},
    {0xA010, Treat::ambient, meshWalk, {}},
    {0xA020, Treat::diffuse, meshWalk, {}},
    {0xA030, Treat::specular, meshWalk, {}},
    {0xA040, Treat::shininess, materialPart, {}},
    {0xA041, Treat::shininessStrength, materialPart, {}},
    {0xA050, Treat::transparency, materialPart, {}},
    {0xA081, Treat::twoSided, materialPart, {}},
    {0xA200, Treat::textureMap, meshWalk, {}},
    {0xA300, Treat::mapFileName, materialPart, {}},
    {0xA354, Treat::mapUScale, materialPart, {}},
    {0xA356, Treat::mapVScale, materialPart, {}},
    {0xA358, Treat::mapUOffset, materialPart, {}},
    {0xA35A, Treat::mapVOffset, materialPart, {}},
    {0xA35C, Treat::mapRotation, materialPart, {}},
    {0x0010, Treat::colorFloats, meshWalk, {}},  // read and discarded by load3ds
    {0x0011, Treat::colorBytes, meshWalk, {}},   // read and discarded by load3ds
    {0x0012, Treat::gammaColorBytes, materialPart, {}},
    {0x0013, Treat::gammaColorFloats, materialPart, {}},
    {0xB000, Treat::keyframer, scenePart, {}},
    {0xB008, Treat::segment, scenePart, {}},
    {0xB001, Treat::node, scenePart, SceneNodeKind::ambient},
    {0xB002, Treat::node, scenePart, SceneNodeKind::object},
    {0xB003, Treat::node, scenePart, SceneNodeKind::camera},
    {0xB004, Treat::node, scenePart, SceneNodeKind::cameraTarget},
    {0xB005, Treat::node, scenePart, SceneNodeKind::light},
    {0xB006, Treat::node, scenePart, SceneNodeKind::lightTarget},
    {0xB007, Treat::node, scenePart, SceneNodeKind::spot},
    {0xB010, Treat::nodeHeader, scenePart, {}},
    {0xB011, Treat::instanceName, scenePart, {}},
    {0xB013, Treat::pivot, scenePart, {}},
    {0xB020, Treat::positionTrack, scenePart, {}},
    {0xB021, Treat::rotationTrack, scenePart, {}},
    {0xB022, Treat::scaleTrack, scenePart, {}},
    {0xB024, Treat::rollTrack, scenePart, {}},
    {0xB030, Treat::nodeId, scenePart, {}},
};

const Entry* lookup(uint16_t id) {
  for (const Entry& e : kTable) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

constexpr size_t kHeaderSize = 6;
constexpr size_t kVertexSize = 12;  // x, y, z floats
constexpr size_t kFaceSize = 8;     // a, b, c, flags
constexpr size_t kMappingSize = 8;  // u, v floats
constexpr size_t kNameCapacity = sizeof FileMaterial{}.name;
// Real files nest a handful of levels; anything deeper is skipped whole, so
// that a file of nested headers cannot exhaust the stack.
constexpr int kMaxDepth = 64;
// The walk is not bounded by the size of the input: a chunk runs to the end
// its header declares, and the end of the input ends every level (the next
// header cannot be read). So a list whose chunk is cut by the end of the
// file keeps its declared count, the entries that never came staying zero.
constexpr uint64_t kUnbounded = UINT64_MAX;

// A mesh whose chunk is being walked. Corner indices are kept aside and
// become pointers only once the whole chunk has been read, since the lists
// may come in any order.
struct MeshInProgress {
  ObjectPtr mesh;  // keepMeshes
  uint32_t vertexCount = 0;
  std::vector<std::array<uint16_t, 3>> corners;  // one per face read
  std::vector<Group> groups;                     // of the current face list, file face indices
  std::vector<uint32_t> smoothing;               // per face of the current face list
  bool hasSmoothing = false;
  std::array<float, 12> matrix{};
  bool hasMatrix = false;
  std::string name;
  MeshInProgress* outer = nullptr;  // the mesh this one is nested in
};

enum class ColorSlot { none, ambient, diffuse, specular };

using Ull = unsigned long long;

uint16_t u16(const uint8_t* b) {
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t u32(const uint8_t* b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}
float f32(const uint8_t* b) {
  return std::bit_cast<float>(u32(b));
}

uint8_t colorByte(float c) {
  if (!(c > 0.0f)) return 0;  // also NaN
  if (c >= 1.0f) return 255;
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

float percent(float p) {
  if (!(p > 0.0f)) return 0.0f;
  return std::min(p, 100.0f);
}

class Walker {
 public:
  Walker(ByteSource& in, ::veldo::Material* material, unsigned keep, Result& out)
      : in_(in), material_(material), keep_(keep), out_(out) {}

  void run() {
    walk(kUnbounded, 0);
    if (in_.failed()) throw Refusal{readFailure(in_)};
    if ((keep_ & keepMeshes) && meshes_ == 0) throw Refusal{whyNoMesh()};
    out_.warning = warning_;
    out_.first = first_.release();
  }

 private:
  bool keeps(unsigned what) const { return (keep_ & what) != 0; }

  // Why the file gave no mesh: what ended the walk, when something did.
  ReadError whyNoMesh() const {
    const uint64_t end = in_.position();
    if (end == 0) return readError(ReadErrorKind::truncated, 0, "file is empty");
    if (end < kHeaderSize && firstNote_.kind == ReadErrorKind::truncated) {
      return readError(ReadErrorKind::truncated, end,
                       "file ends inside the first chunk header (%llu bytes)", Ull(end));
    }
    if (firstNote_.reason.empty()) {
      return readError(ReadErrorKind::noMesh, 0, "no triangle mesh (chunk 0x4100) in the file");
    }
    ReadError e = firstNote_;
    if (e.kind == ReadErrorKind::none) e.kind = ReadErrorKind::noMesh;
    e.reason = "no triangle mesh: " + e.reason;
    return e;
  }

  // Remembers the first irregularity the mesh walk met, for the reason given
  // when the file turns out to hold no mesh. Irregularities that the walk
  // steps over do not refuse a file that has meshes; those inside chunks
  // only the scene reader walks do not count.
  [[gnu::format(printf, 4, 5)]] void note(ReadErrorKind kind, uint64_t at, const char* format,
                                          ...) {
    if (!firstNote_.reason.empty() || !meshVisible_) return;
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    firstNote_.kind = kind;
    firstNote_.offset = at;
    firstNote_.reason = text;
  }

  // The end of the input inside something, or a read error.
  void cutShort(const char* what, uint64_t chunkAt) {
    if (in_.failed()) throw Refusal{readFailure(in_)};
    note(ReadErrorKind::truncated, in_.position(), "file ends inside %s at byte %llu", what,
         Ull(chunkAt));
  }

  // The first place where the input ended inside a chunk: the warning of a
  // read that succeeds.
  void endedInside(uint16_t id, uint64_t chunkAt) {
    if (warning_.kind != ReadErrorKind::none) return;
    const uint64_t end = in_.position();
    warning_ = readError(ReadErrorKind::truncated, end,
                         "file ends at byte %llu inside chunk 0x%04x at byte %llu", Ull(end), id,
                         Ull(chunkAt));
  }

  bool readBytes(uint8_t* out, size_t n) { return in_.read(out, n) == n; }

  // Reads n bytes of a leaf that must fit in its chunk; false (nothing
  // read) when they do not fit or the input ends first.
  bool readLeaf(uint64_t end, uint8_t* out, size_t n) {
    if (end - in_.position() < n) return false;
    if (readBytes(out, n)) return true;
    if (in_.failed()) throw Refusal{readFailure(in_)};
    return false;
  }

  // Walks the chunks from the position up to `end`. `end` never lies beyond
  // the enclosing chunk, and every step moves forward by at least one
  // header, so the walk ends and never leaves its parent.
  void walk(uint64_t end, int depth) {
    for (;;) {
      const uint64_t start = in_.position();
      if (start >= end) return;
      // A header that does not fit in what is left ends this level, as the
      // end of the file does.
      if (end - start < kHeaderSize) {
        note(ReadErrorKind::malformed, start,
             "%llu bytes at byte %llu are too few for a chunk header", Ull(end - start),
             Ull(start));
        return;
      }
      uint8_t header[kHeaderSize];
      const size_t got = in_.read(header, kHeaderSize);
      if (got < kHeaderSize) {
        if (got > 0) {
          cutShort("a chunk header", start);
          endedInside(got >= 2 ? u16(header) : 0, start);
        } else if (in_.failed()) {
          throw Refusal{readFailure(in_)};
        } else if (end != kUnbounded) {
          note(ReadErrorKind::truncated, start,
               "file ends at byte %llu, before the end its chunk declares", Ull(start));
        }
        return;
      }
      const uint16_t id = u16(header);
      const uint32_t length = u32(header + 2);
      // Length 0 ends the level; so does a length shorter than the header
      // itself, which would otherwise send the walk back into its own header.
      if (length == 0) {
        note(ReadErrorKind::none, start,
             "chunk 0x%04x at byte %llu has length 0, which ends its level", id, Ull(start));
        return;
      }
      if (length < kHeaderSize) {
        note(ReadErrorKind::malformed, start,
             "chunk 0x%04x at byte %llu has length %u, shorter than its header", id, Ull(start),
             length);
        return;
      }
      uint64_t chunkEnd = start + length;
      if (chunkEnd > end) {
        note(ReadErrorKind::malformed, start, "chunk 0x%04x at byte %llu runs past its parent", id,
             Ull(start));
        chunkEnd = end;
      }
      if (depth < kMaxDepth) {
        treat(id, start, chunkEnd, depth);
      } else {
        note(ReadErrorKind::malformed, start,
             "chunk at byte %llu is nested deeper than %d levels and skipped", Ull(start),
             kMaxDepth);
      }
      // The end of the input stops the walk at the next header.
      if (!in_.seekTo(chunkEnd)) {
        if (in_.failed()) throw Refusal{readFailure(in_)};
        endedInside(id, start);
      }
    }
  }

  // Walks a container's subchunks; `visible` says whether they still belong
  // to the mesh walk.
  void walkInside(uint64_t end, int depth, bool visible) {
    const bool outer = meshVisible_;
    meshVisible_ = outer && visible;
    walk(end, depth + 1);
    meshVisible_ = outer;
  }

  void treat(uint16_t id, uint64_t start, uint64_t end, int depth) {
    const Entry* e = lookup(id);
    if (e == nullptr) return;
    // Which reader acts on what: load3ds sees only its own ids; the
    // material reader the materials' leaves too; the scene reader all.
    const bool mine = (e->parts & meshWalk) ||
                      ((e->parts & materialPart) && keeps(keepMaterials)) ||
                      ((e->parts & scenePart) && keeps(keepScene));
    if (!mine) return;
    // Meshes and materials count only where load3ds would find them; the
    // keyframer's chunks only inside the keyframer.
    const bool meshChunk = e->treat < Treat::keyframer;
    if (meshChunk && !meshVisible_) return;
    if (!meshChunk && e->treat != Treat::keyframer && !inKeyframer_) return;
    switch (e->treat) {
      case Treat::skip:
        break;
      case Treat::container:
        walkInside(end, depth, true);
        break;
      case Treat::namedObject:
        readNamedObject(end, depth);
        break;
      case Treat::mesh:
        readMesh(start, end, depth);
        break;
      case Treat::vertices:
        readVertices(start, end);
        break;
      case Treat::faces:
        readFaces(start, end, depth);
        break;
      case Treat::faceGroup:
        if (keeps(keepMaterials)) readFaceGroup(start, end);
        break;
      case Treat::mapping:
        if (keeps(keepMeshes)) readMapping(start, end);
        break;
      case Treat::smoothing:
        readSmoothing(end);
        break;
      case Treat::meshMatrix:
        readMeshMatrix(end);
        break;
      case Treat::material:
        readMaterial(start, end, depth);
        break;
      case Treat::ambient:
        walkColor(ColorSlot::ambient, end, depth);
        break;
      case Treat::diffuse:
        walkColor(ColorSlot::diffuse, end, depth);
        break;
      case Treat::specular:
        walkColor(ColorSlot::specular, end, depth);
        break;
      case Treat::colorFloats:
      case Treat::gammaColorFloats:
        if (keeps(keepMaterials)) {
          uint8_t b[12];
          if (readLeaf(end, b, 12)) {
            setColor({colorByte(f32(b)), colorByte(f32(b + 4)), colorByte(f32(b + 8))},
                     e->treat == Treat::colorFloats ? 2 : 1);
          }
        }
        break;
      case Treat::colorBytes:
      case Treat::gammaColorBytes:
        if (keeps(keepMaterials)) {
          uint8_t b[3];
          if (readLeaf(end, b, 3))
            setColor({b[0], b[1], b[2]}, e->treat == Treat::colorBytes ? 2 : 1);
        }
        break;
      case Treat::materialName:
        if (materialIndex_ != kNone) {
          readName(end, materials()[materialIndex_].m.name, kNameCapacity);
        }
        break;
      case Treat::shininess:
      case Treat::shininessStrength:
      case Treat::transparency:
        readPercent(e->treat, end);
        break;
      case Treat::twoSided:
        if (materialIndex_ != kNone) materials()[materialIndex_].m.twoSided = 1;
        break;
      case Treat::textureMap: {
        // A texture map belongs to the material whose block holds it.
        const bool outer = inTextureMap_;
        inTextureMap_ = keeps(keepMaterials);
        walkInside(end, depth, true);
        inTextureMap_ = outer;
        break;
      }
      case Treat::mapFileName:
        if (materialIndex_ != kNone && inTextureMap_) {
          FileMaterial& m = materials()[materialIndex_].m;
          readName(end, m.textureFile, sizeof m.textureFile);
        }
        break;
      case Treat::mapUScale:
      case Treat::mapVScale:
      case Treat::mapUOffset:
      case Treat::mapVOffset:
      case Treat::mapRotation:
        readMapParameter(e->treat, end);
        break;
      case Treat::keyframer: {
        out_.hasKeyframer = true;
        const bool outer = inKeyframer_;
        inKeyframer_ = true;
        walkInside(end, depth, false);
        inKeyframer_ = outer;
        break;
      }
      case Treat::segment: {
        uint8_t b[8];
        if (readLeaf(end, b, 8)) {
          out_.frameStart = static_cast<int32_t>(u32(b));
          out_.frameEnd = static_cast<int32_t>(u32(b + 4));
          out_.hasSegment = true;
        }
        break;
      }
      case Treat::node:
        readNode(e->kind, start, end, depth);
        break;
      case Treat::nodeHeader:
        readNodeHeader(end);
        break;
      case Treat::instanceName:
        if (node_ != kNone) {
          char name[kNameCapacity];
          readName(end, name, sizeof name);
          out_.nodes[node_].instance = name;
        }
        break;
      case Treat::pivot:
        if (node_ != kNone) {
          uint8_t b[12];
          if (readLeaf(end, b, 12)) {
            for (int k = 0; k < 3; ++k) out_.nodes[node_].pivot[k] = f32(b + 4 * k);
          }
        }
        break;
      case Treat::positionTrack:
      case Treat::rotationTrack:
      case Treat::scaleTrack:
      case Treat::rollTrack:
        readTrack(e->treat, start, end);
        break;
      case Treat::nodeId:
        if (node_ != kNone) {
          uint8_t b[2];
          if (readLeaf(end, b, 2)) out_.nodes[node_].id = u16(b);
        }
        break;
    }
  }

  std::vector<Material>& materials() { return out_.materials; }

  // ---- names -----------------------------------------------------------------

  // Reads a name that ends with a zero byte (or 0xFF), or with the chunk,
  // into out (cut to fit, always terminated). False when the input ends
  // first.
  bool readName(uint64_t end, char* out, size_t capacity) {
    size_t n = 0;
    bool complete = true;
    while (in_.position() < end) {
      uint8_t b;
      if (!in_.readByte(b)) {
        complete = false;
        break;
      }
      if (b == 0 || b == 0xFF) break;
      if (out != nullptr && n + 1 < capacity) out[n++] = static_cast<char>(b);
    }
    if (out != nullptr) out[n] = 0;
    return complete;
  }

  void readNamedObject(uint64_t end, int depth) {
    const uint64_t start = in_.position();
    char name[kNameCapacity];
    if (!readName(end, name, sizeof name)) {
      cutShort("an object name", start);
      return;
    }
    const std::string outer = std::move(objectName_);
    objectName_ = name;
    walkInside(end, depth, true);
    objectName_ = outer;
  }

  // ---- meshes ------------------------------------------------------------------

  // The count that opens a list, or false when the chunk or the input has
  // no room for it.
  bool readCount(uint64_t end, const char* what, uint64_t start, uint16_t& count) {
    if (end - in_.position() < 2) return false;
    uint8_t b[2];
    if (!readBytes(b, 2)) {
      cutShort(what, start);
      return false;
    }
    count = u16(b);
    return true;
  }

  // Entries of `entrySize` bytes that fit between the position and `end`.
  uint32_t room(uint64_t end, size_t entrySize) const {
    return static_cast<uint32_t>(std::min<uint64_t>((end - in_.position()) / entrySize, 65535));
  }

  // Keeps the whole file within the documented limits; `released` are the
  // entries of a list that the new one replaces.
  void holdEntries(uint64_t start, uint32_t added, uint32_t released, const char* what) {
    heldEntries_ = heldEntries_ - released + added;
    if (heldEntries_ > maxEntriesPer3dsFile) {
      throw Refusal{readError(ReadErrorKind::tooLarge, start,
                              "more than %u vertices and faces in the file (%s at byte %llu)",
                              maxEntriesPer3dsFile, what, Ull(start))};
    }
  }

  void readMesh(uint64_t start, uint64_t end, int depth) {
    if (++meshes_ > maxMeshesPer3dsFile) {
      throw Refusal{readError(ReadErrorKind::tooLarge, start,
                              "more than %u meshes in the file (mesh chunk at byte %llu)",
                              maxMeshesPer3dsFile, Ull(start))};
    }
    MeshInProgress m;
    if (keeps(keepMeshes)) {
      m.mesh.reset(newObject(0, 0));
      if (!m.mesh) throw std::bad_alloc();
    }
    m.name = objectName_;
    m.outer = current_;
    // Lists inside fill this mesh; once it is done, an enclosing mesh (in a
    // malformed file) is the current one again.
    current_ = &m;
    walkInside(end, depth, true);
    current_ = m.outer;
    finishMesh(m);
  }

  void finishMesh(MeshInProgress& m) {
    // Which faces stay: those whose corners all lie inside the vertex list.
    const uint32_t faces = static_cast<uint32_t>(m.corners.size());
    std::vector<uint32_t> kept;
    const bool renumber = keeps(keepMaterials | keepScene);
    if (renumber) kept.assign(faces, UINT32_MAX);
    uint32_t keptCount = 0;
    for (uint32_t i = 0; i < faces; ++i) {
      const std::array<uint16_t, 3>& c = m.corners[i];
      if (c[0] < m.vertexCount && c[1] < m.vertexCount && c[2] < m.vertexCount) {
        if (renumber) kept[i] = keptCount;
        ++keptCount;
      }
    }
    Object* mesh = m.mesh.get();
    if (mesh != nullptr) {
      resolveCorners(mesh, m.corners);
      recomputeNormals(mesh);
    } else {
      heldEntries_ -= faces - keptCount;
    }
    if (renumber) {
      Mesh done;
      done.faceCount = keptCount;
      for (const Group& g : m.groups) {
        Group out{g.material, {}};
        for (uint32_t f : g.faces) {
          if (f < kept.size() && kept[f] != UINT32_MAX) out.faces.push_back(kept[f]);
        }
        done.groups.push_back(std::move(out));
      }
      if (m.hasSmoothing) {
        done.hasSmoothing = true;
        done.smoothing.assign(keptCount, 0);
        for (uint32_t i = 0; i < faces; ++i) {
          if (kept[i] != UINT32_MAX) done.smoothing[kept[i]] = m.smoothing[i];
        }
      }
      done.matrix = m.matrix;
      done.hasMatrix = m.hasMatrix;
      done.name = std::move(m.name);
      if (keeps(keepScene)) done.object = std::move(m.mesh);
      out_.meshes.push_back(std::move(done));
    }
    if (!m.mesh) return;
    if (!first_) {
      first_ = std::move(m.mesh);
    } else {
      last_->children[0] = m.mesh.release();
    }
    last_ = mesh;
  }

  // Turns corner indices into pointers and copies each corner's mapping
  // coordinates into the face. A face with a corner outside the vertex array
  // is dropped; the others keep their order.
  void resolveCorners(Object* mesh, const std::vector<std::array<uint16_t, 3>>& corners) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < mesh->faceCount; ++i) {
      const std::array<uint16_t, 3>& c = corners[i];
      if (c[0] >= mesh->vertexCount || c[1] >= mesh->vertexCount || c[2] >= mesh->vertexCount) {
        continue;
      }
      Face& f = mesh->faces[kept++];
      f = mesh->faces[i];
      for (int k = 0; k < 3; ++k) {
        f.vertices[k] = &mesh->vertices[c[k]];
        f.texU[k] = f.vertices[k]->envU;
        f.texV[k] = f.vertices[k]->envV;
      }
    }
    heldEntries_ -= mesh->faceCount - kept;
    mesh->faceCount = kept;
    if (kept == 0) {
      std::free(mesh->faces);
      mesh->faces = nullptr;
    }
  }

  // A vertex list keeps its declared count (entries that the file ends
  // before stay zero-filled), but never more than its chunk has room for: a
  // count that promises more than the chunk's own length holds cannot make
  // the reader allocate for entries that are not there. So only the one
  // list that the end of the file cuts can hold entries the file did not
  // give, at most 65535 of them.
  void readVertices(uint64_t start, uint64_t end) {
    uint16_t declared = 0;
    if (current_ == nullptr || !readCount(end, "a vertex list", start, declared)) return;
    const uint32_t n = std::min<uint32_t>(declared, room(end, kVertexSize));
    holdEntries(start, n, current_->vertexCount, "vertex list");
    current_->vertexCount = n;
    Object* mesh = current_->mesh.get();
    if (mesh == nullptr) return;
    std::free(mesh->vertices);
    mesh->vertices = nullptr;
    mesh->vertexCount = 0;
    if (n == 0) return;
    mesh->vertices = static_cast<Vertex*>(std::calloc(n, sizeof(Vertex)));
    if (mesh->vertices == nullptr) throw std::bad_alloc();
    mesh->vertexCount = n;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b[kVertexSize];
      if (!readBytes(b, kVertexSize)) {
        cutShort("a vertex list", start);
        return;
      }
      Vertex& v = mesh->vertices[i];
      v.x = f32(b);
      v.y = f32(b + 4);
      v.z = f32(b + 8);
    }
  }

  // A face list keeps the faces that are complete, at most as many as its
  // chunk has room for; a face that never came would have no corners and no
  // material. A list cut short walks no subchunks: they are not there.
  void readFaces(uint64_t start, uint64_t end, int depth) {
    uint16_t declared = 0;
    if (current_ == nullptr || !readCount(end, "a face list", start, declared)) return;
    MeshInProgress& m = *current_;
    Object* mesh = m.mesh.get();
    const uint32_t n = std::min<uint32_t>(declared, room(end, kFaceSize));
    holdEntries(start, n, static_cast<uint32_t>(m.corners.size()), "face list");
    if (mesh != nullptr) {
      std::free(mesh->faces);
      mesh->faces = nullptr;
      mesh->faceCount = 0;
    }
    m.corners.clear();
    m.groups.clear();
    m.smoothing.clear();
    m.hasSmoothing = false;
    if (n == 0) {
      if (declared == 0) walkInside(end, depth, true);
      return;
    }
    m.corners.resize(n);
    if (mesh != nullptr) {
      mesh->faces = static_cast<Face*>(std::calloc(n, sizeof(Face)));
      if (mesh->faces == nullptr) throw std::bad_alloc();
      mesh->faceCount = n;
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b[kFaceSize];
      if (!readBytes(b, kFaceSize)) {
        cutShort("a face list", start);
        // The room for faces that never came is given back.
        heldEntries_ -= n - i;
        m.corners.resize(i);
        if (mesh == nullptr) return;
        mesh->faceCount = i;
        if (i == 0) {
          std::free(mesh->faces);
          mesh->faces = nullptr;
        } else if (void* shrunk = std::realloc(mesh->faces, sizeof(Face) * i)) {
          mesh->faces = static_cast<Face*>(shrunk);
        }
        return;
      }
      m.corners[i] = {u16(b), u16(b + 2), u16(b + 4)};
      if (mesh != nullptr) mesh->faces[i].material = material_;
    }
    if (n == declared) walkInside(end, depth, true);
  }

  void readMapping(uint64_t start, uint64_t end) {
    uint16_t declared = 0;
    if (current_ == nullptr || !readCount(end, "a mapping list", start, declared)) return;
    Object* mesh = current_->mesh.get();
    if (declared != mesh->vertexCount) return;
    const uint32_t n = std::min<uint32_t>(declared, room(end, kMappingSize));
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b[kMappingSize];
      if (!readBytes(b, kMappingSize)) {
        cutShort("a mapping list", start);
        return;
      }
      mesh->vertices[i].envU = truncWrap32(static_cast<double>(f32(b)) * 65536.0);
      mesh->vertices[i].envV = truncWrap32(static_cast<double>(f32(b + 4)) * 65536.0);
    }
  }

  // Face material list: a material name, a count and that many face indices;
  // a count that promises more than the chunk holds takes what is there.
  void readFaceGroup(uint64_t start, uint64_t end) {
    if (current_ == nullptr) return;
    if (++groups_ > maxFaceGroupsPer3dsFile) {
      throw Refusal{readError(ReadErrorKind::tooLarge, start,
                              "more than %u face material lists in the file (chunk at byte %llu)",
                              maxFaceGroupsPer3dsFile, Ull(start))};
    }
    char name[kNameCapacity];
    Group g;
    if (readName(end, name, sizeof name)) {
      uint8_t b[2];
      if (readLeaf(end, b, 2)) {
        const uint32_t n = std::min<uint32_t>(u16(b), room(end, 2));
        holdGroupFaces(start, n);
        g.faces.reserve(n);
        for (uint32_t i = 0; i < n && readLeaf(end, b, 2); ++i) g.faces.push_back(u16(b));
      }
    }
    g.material = name;
    current_->groups.push_back(std::move(g));
  }

  void holdGroupFaces(uint64_t start, uint32_t n) {
    groupFaces_ += n;
    if (groupFaces_ > maxGroupFacesPer3dsFile) {
      throw Refusal{readError(ReadErrorKind::tooLarge, start,
                              "more than %u faces in face material lists (chunk at byte %llu)",
                              maxGroupFacesPer3dsFile, Ull(start))};
    }
  }

  // Smoothing groups: one 32-bit mask per face of the face list it follows.
  // Faces the chunk has no entry for belong to every group.
  void readSmoothing(uint64_t end) {
    if (current_ == nullptr) return;
    MeshInProgress& m = *current_;
    m.hasSmoothing = true;
    m.smoothing.assign(m.corners.size(), UINT32_MAX);
    uint8_t b[4];
    for (size_t i = 0; i < m.smoothing.size() && readLeaf(end, b, 4); ++i) m.smoothing[i] = u32(b);
  }

  void readMeshMatrix(uint64_t end) {
    if (current_ == nullptr) return;
    uint8_t b[48];
    if (!readLeaf(end, b, 48)) return;
    for (int k = 0; k < 12; ++k) current_->matrix[k] = f32(b + 4 * k);
    current_->hasMatrix = true;
  }

  // ---- materials ---------------------------------------------------------------

  void readMaterial(uint64_t start, uint64_t end, int depth) {
    if (!keeps(keepMaterials)) {
      walkInside(end, depth, true);
      return;
    }
    if (materials().size() >= maxMaterialsPer3dsFile) {
      throw Refusal{readError(ReadErrorKind::tooLarge, start,
                              "more than %u materials in the file (material at byte %llu)",
                              maxMaterialsPer3dsFile, Ull(start))};
    }
    Material fresh;
    fresh.m.mapUScale = fresh.m.mapVScale = 1.0f;
    materials().push_back(fresh);
    // A material block nested in another (malformed) starts its own material;
    // the outer one goes on receiving what follows the inner block.
    const size_t outer = materialIndex_;
    const ColorSlot outerSlot = colorSlot_;
    const bool outerMap = inTextureMap_;
    materialIndex_ = materials().size() - 1;
    colorSlot_ = ColorSlot::none;
    inTextureMap_ = false;
    walkInside(end, depth, true);
    materialIndex_ = outer;
    colorSlot_ = outerSlot;
    inTextureMap_ = outerMap;
  }

  void walkColor(ColorSlot slot, uint64_t end, int depth) {
    const ColorSlot outer = colorSlot_;
    colorSlot_ = slot;
    walkInside(end, depth, true);
    colorSlot_ = outer;
  }

  // A plain chunk beats a gamma-corrected one; among chunks of one kind the
  // last one read counts.
  void setColor(std::array<uint8_t, 3> rgb, int rank) {
    if (materialIndex_ == kNone || colorSlot_ == ColorSlot::none) return;
    Material& m = materials()[materialIndex_];
    const int k = static_cast<int>(colorSlot_) - 1;
    if (rank < m.rank[k]) return;
    std::memcpy(m.rgb[k], rgb.data(), 3);
    m.rank[k] = rank;
  }

  // A percentage chunk holds one integer or float percentage chunk; only its
  // direct contents are looked at (the mesh walk does not walk into it).
  void readPercent(Treat which, uint64_t end) {
    if (materialIndex_ == kNone) return;
    while (end - in_.position() >= kHeaderSize) {
      uint8_t header[kHeaderSize];
      if (!readLeaf(end, header, kHeaderSize)) return;
      const uint64_t at = in_.position() - kHeaderSize;
      const uint16_t id = u16(header);
      const uint32_t length = u32(header + 2);
      if (length < kHeaderSize) return;
      const uint64_t chunkEnd = std::min<uint64_t>(end, at + length);
      float value = -1.0f;
      bool found = false;
      uint8_t b[4];
      if (id == 0x0030 && readLeaf(chunkEnd, b, 2)) {
        value = static_cast<float>(static_cast<int16_t>(u16(b)));
        found = true;
      } else if (id == 0x0031 && readLeaf(chunkEnd, b, 4)) {
        value = f32(b);
        found = true;
      }
      if (found) {
        FileMaterial& m = materials()[materialIndex_].m;
        const float p = percent(value);
        if (which == Treat::shininess) m.shininess = p;
        if (which == Treat::shininessStrength) m.shininessStrength = p;
        if (which == Treat::transparency) m.transparency = p;
        return;
      }
      if (!in_.seekTo(chunkEnd)) return;
    }
  }

  void readMapParameter(Treat which, uint64_t end) {
    if (materialIndex_ == kNone || !inTextureMap_) return;
    uint8_t b[4];
    if (!readLeaf(end, b, 4)) return;
    const float v = f32(b);
    FileMaterial& m = materials()[materialIndex_].m;
    if (which == Treat::mapUScale) m.mapUScale = v;
    if (which == Treat::mapVScale) m.mapVScale = v;
    if (which == Treat::mapUOffset) m.mapUOffset = v;
    if (which == Treat::mapVOffset) m.mapVOffset = v;
    if (which == Treat::mapRotation) m.mapRotation = v;
  }

  // ---- the keyframer -----------------------------------------------------------

  void readNode(SceneNodeKind kind, uint64_t start, uint64_t end, int depth) {
    if (out_.nodes.size() >= maxNodesPer3dsFile) {
      throw Refusal{readError(ReadErrorKind::tooLarge, start,
                              "more than %u keyframer nodes in the file (node at byte %llu)",
                              maxNodesPer3dsFile, Ull(start))};
    }
    out_.nodes.emplace_back();
    out_.nodes.back().kind = kind;
    const size_t outer = node_;
    node_ = out_.nodes.size() - 1;
    walkInside(end, depth, false);
    node_ = outer;
  }

  void readNodeHeader(uint64_t end) {
    if (node_ == kNone) return;
    char name[kNameCapacity];
    if (!readName(end, name, sizeof name)) return;
    Node& n = out_.nodes[node_];
    n.name = name;
    uint8_t b[6];  // flags 1, flags 2, parent
    if (readLeaf(end, b, 6)) n.parent = u16(b + 4);
  }

  // flags, 8 bytes unused, key count; then each key: frame, the spline
  // flags and a float for each bit set among tension, continuity, bias,
  // ease to and ease from; then the value.
  void readTrack(Treat which, uint64_t start, uint64_t end) {
    if (node_ == kNone) return;
    Node& n = out_.nodes[node_];
    Track& t = which == Treat::positionTrack   ? n.position
               : which == Treat::rotationTrack ? n.rotation
               : which == Treat::rollTrack     ? n.roll
                                               : n.scale;
    const int values = which == Treat::rotationTrack ? 4 : which == Treat::rollTrack ? 1 : 3;
    uint8_t b[14];
    if (!readLeaf(end, b, 14)) return;
    t.flags = u16(b);
    t.keys.clear();
    // A key takes at least 6 bytes and its value.
    const uint64_t fit = (end - in_.position()) / (6 + 4 * values);
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(u32(b + 10), fit));
    keys_ += count;
    if (keys_ > maxKeysPer3dsFile) {
      throw Refusal{readError(ReadErrorKind::tooLarge, start,
                              "more than %u keyframer keys in the file (track at byte %llu)",
                              maxKeysPer3dsFile, Ull(start))};
    }
    t.keys.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t kb[6];
      if (!readLeaf(end, kb, 6)) return;
      SceneKey k{};
      k.frame = static_cast<int32_t>(u32(kb));
      const uint16_t spline = u16(kb + 4);
      float* params[5] = {&k.tension, &k.continuity, &k.bias, &k.easeTo, &k.easeFrom};
      for (int bit = 0; bit < 5; ++bit) {
        if (!(spline & (1u << bit))) continue;
        uint8_t f[4];
        if (!readLeaf(end, f, 4)) return;
        *params[bit] = f32(f);
      }
      uint8_t v[16];
      if (!readLeaf(end, v, 4 * static_cast<size_t>(values))) return;
      for (int c = 0; c < values; ++c) k.value[c] = f32(v + 4 * c);
      t.keys.push_back(k);
    }
  }

  static constexpr size_t kNone = SIZE_MAX;

  ByteSource& in_;
  ::veldo::Material* material_;
  unsigned keep_;
  Result& out_;
  ObjectPtr first_;                    // the load3ds chain; owns the meshes below it
  Object* last_ = nullptr;             // where the next finished mesh is hung
  MeshInProgress* current_ = nullptr;  // innermost mesh being read
  uint32_t meshes_ = 0;                // mesh chunks met so far
  uint64_t heldEntries_ = 0;           // vertices and faces held by all meshes
  uint32_t groups_ = 0;                // face material lists met
  uint64_t groupFaces_ = 0;            // face indices they hold
  uint64_t keys_ = 0;                  // keyframer keys held
  ReadError firstNote_;                // the first irregularity met
  ReadError warning_;                  // where the input ended inside a chunk
  bool meshVisible_ = true;            // every enclosing chunk is one the mesh walk walks
  bool inKeyframer_ = false;
  std::string objectName_;  // of the innermost named object
  size_t materialIndex_ = kNone;
  ColorSlot colorSlot_ = ColorSlot::none;
  bool inTextureMap_ = false;
  size_t node_ = kNone;
};

uint16_t findMaterial(const FileMaterials& all, const std::string& name) {
  const uint32_t n = std::min<uint32_t>(all.materialCount, noFileMaterial);
  for (uint32_t i = 0; i < n; ++i) {
    if (name == all.materials[i].name) return static_cast<uint16_t>(i);
  }
  return noFileMaterial;
}

}  // namespace

void walk(ByteSource& in, ::veldo::Material* material, unsigned keep, Result& out) {
  Walker(in, material, keep, out).run();
}

FileMaterials* fileMaterials(const Result& r) {
  std::unique_ptr<FileMaterials, void (*)(FileMaterials*)> out(new FileMaterials{},
                                                               &freeFileMaterials);
  out->materials = new FileMaterial[r.materials.size()]{};
  out->materialCount = static_cast<uint32_t>(r.materials.size());
  for (size_t i = 0; i < r.materials.size(); ++i) {
    const Material& mp = r.materials[i];
    FileMaterial& m = out->materials[i];
    m = mp.m;
    uint8_t* slots[3] = {m.ambient, m.diffuse, m.specular};
    uint8_t* has[3] = {&m.hasAmbient, &m.hasDiffuse, &m.hasSpecular};
    for (int k = 0; k < 3; ++k) {
      std::memcpy(slots[k], mp.rgb[k], 3);
      *has[k] = mp.rank[k] != 0;
    }
  }
  out->meshes = new FileMeshMaterials[r.meshes.size()]{};
  out->meshCount = static_cast<uint32_t>(r.meshes.size());
  for (size_t i = 0; i < r.meshes.size(); ++i) {
    const Mesh& done = r.meshes[i];
    FileMeshMaterials& mesh = out->meshes[i];
    mesh.faceMaterial = new uint16_t[done.faceCount];
    mesh.faceCount = done.faceCount;
    std::fill_n(mesh.faceMaterial, done.faceCount, noFileMaterial);
    mesh.groups = new FileFaceGroup[done.groups.size()]{};
    mesh.groupCount = static_cast<uint32_t>(done.groups.size());
    for (size_t g = 0; g < done.groups.size(); ++g) {
      const Group& in = done.groups[g];
      FileFaceGroup& group = mesh.groups[g];
      group.material = findMaterial(*out, in.material);
      group.faces = new uint32_t[in.faces.size()];
      group.faceCount = static_cast<uint32_t>(in.faces.size());
      std::copy(in.faces.begin(), in.faces.end(), group.faces);
      for (uint32_t f : in.faces) mesh.faceMaterial[f] = group.material;
    }
  }
  return out.release();
}

}  // namespace veldo::read3ds
