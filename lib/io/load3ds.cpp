#include <veldo/io/load3ds.h>
#include <veldo/io/readers_internal.h>
#include <veldo/scene/fixed_p.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace veldo {
namespace {

// Chunk ids the reader acts on; every other id is skipped whole.
enum ChunkId : uint16_t {
  kMain = 0x4D4D,
  kMeshData = 0x3D3D,
  kNamedObject = 0x4000,
  kTriangleMesh = 0x4100,
  kVertexList = 0x4110,
  kFaceList = 0x4120,
  kFaceMaterials = 0x4130,
  kMappingCoords = 0x4140,
  kMaterialBlock = 0xAFFF,
  kAmbientColor = 0xA010,
  kDiffuseColor = 0xA020,
  kSpecularColor = 0xA030,
  kTextureMap = 0xA200,
  kColorFloats = 0x0010,
  kColorBytes = 0x0011,
};

constexpr size_t kHeaderSize = 6;
constexpr size_t kVertexSize = 12;  // x, y, z floats
constexpr size_t kFaceSize = 8;     // a, b, c, flags
constexpr size_t kMappingSize = 8;  // u, v floats
// Real files nest a handful of levels; anything deeper is skipped whole, so
// that a file of nested headers cannot exhaust the stack.
constexpr int kMaxDepth = 64;
// The walk is not bounded by the size of the input: a chunk runs to the end
// its header declares, and the end of the input ends every level (the next
// header cannot be read). So a list whose chunk is cut by the end of the
// file keeps its declared count, the entries that never came staying zero.
constexpr uint64_t kUnbounded = UINT64_MAX;

struct ObjectDeleter {
  void operator()(Object* o) const { freeObject(o); }
};
using ObjectPtr = std::unique_ptr<Object, ObjectDeleter>;

// A mesh whose chunk is being walked. Corner indices are kept aside and
// become pointers only once the whole chunk has been read, since the lists
// may come in any order.
struct MeshInProgress {
  ObjectPtr mesh;
  std::vector<std::array<uint16_t, 3>> corners;  // one per face read
  MeshInProgress* outer;                         // the mesh this one is nested in
};

// A refusal: unwinds to the entry point, which releases everything (each
// partial mesh is owned by its MeshInProgress, the chain by the first mesh).
struct Refusal {
  ReadError error;
};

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

class Reader {
 public:
  Reader(ByteSource& in, Material* material) : in_(in), material_(material) {}

  Object* read() {
    walk(kUnbounded, 0);
    if (in_.failed()) throw Refusal{readFailure(in_)};
    if (!first_) throw Refusal{whyNoMesh()};
    return first_.release();
  }

 private:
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

  // Remembers the first irregularity the walk met, for the reason given when
  // the file turns out to hold no mesh. Irregularities that the walk steps
  // over do not refuse a file that has meshes.
  [[gnu::format(printf, 4, 5)]] void note(ReadErrorKind kind, uint64_t at, const char* format,
                                          ...) {
    if (!firstNote_.reason.empty()) return;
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

  bool readBytes(uint8_t* out, size_t n) { return in_.read(out, n) == n; }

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
      if (!in_.seekTo(chunkEnd) && in_.failed()) throw Refusal{readFailure(in_)};
    }
  }

  void treat(uint16_t id, uint64_t start, uint64_t end, int depth) {
    switch (id) {
      case kMain:
      case kMeshData:
      case kMaterialBlock:
      case kAmbientColor:
      case kDiffuseColor:
      case kSpecularColor:
      case kTextureMap:
        walk(end, depth + 1);
        break;
      case kNamedObject:
        if (skipName(end)) walk(end, depth + 1);
        break;
      case kTriangleMesh:
        readMesh(start, end, depth);
        break;
      case kVertexList:
        readVertices(start, end);
        break;
      case kFaceList:
        readFaces(start, end, depth);
        break;
      case kMappingCoords:
        readMapping(start, end);
        break;
      case kFaceMaterials:  // every face keeps the caller's material
      case kColorFloats:
      case kColorBytes:
      default:
        break;
    }
  }

  // A name ends with a zero byte (or 0xFF). False when the input ends first.
  bool skipName(uint64_t end) {
    const uint64_t start = in_.position();
    while (in_.position() < end) {
      uint8_t b;
      if (!in_.readByte(b)) {
        cutShort("an object name", start);
        return false;
      }
      if (b == 0 || b == 0xFF) break;
    }
    return true;
  }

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
    MeshInProgress m{ObjectPtr(newObject(0, 0)), {}, current_};
    if (!m.mesh) throw std::bad_alloc();
    // Lists inside fill this mesh; once it is done, an enclosing mesh (in a
    // malformed file) is the current one again.
    current_ = &m;
    walk(end, depth + 1);
    current_ = m.outer;
    Object* mesh = m.mesh.get();
    resolveCorners(mesh, m.corners);
    recomputeNormals(mesh);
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
  // before stay zero-filled), but never more than its chunk has room for: a count that promises
  // more than the chunk's own length holds cannot make the reader allocate for entries that are not
  // there. So only the one list that the end of the file cuts can hold
  // entries the file did not give, at most 65535 of them.
  void readVertices(uint64_t start, uint64_t end) {
    uint16_t declared = 0;
    if (current_ == nullptr || !readCount(end, "a vertex list", start, declared)) return;
    Object* mesh = current_->mesh.get();
    const uint32_t n = std::min<uint32_t>(declared, room(end, kVertexSize));
    holdEntries(start, n, mesh->vertexCount, "vertex list");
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
    holdEntries(start, n, mesh->faceCount, "face list");
    std::free(mesh->faces);
    mesh->faces = nullptr;
    mesh->faceCount = 0;
    m.corners.clear();
    if (n == 0) {
      if (declared == 0) walk(end, depth + 1);
      return;
    }
    m.corners.resize(n);
    mesh->faces = static_cast<Face*>(std::calloc(n, sizeof(Face)));
    if (mesh->faces == nullptr) throw std::bad_alloc();
    mesh->faceCount = n;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t b[kFaceSize];
      if (!readBytes(b, kFaceSize)) {
        cutShort("a face list", start);
        // The room for faces that never came is given back.
        heldEntries_ -= n - i;
        mesh->faceCount = i;
        m.corners.resize(i);
        if (i == 0) {
          std::free(mesh->faces);
          mesh->faces = nullptr;
        } else if (void* shrunk = std::realloc(mesh->faces, sizeof(Face) * i)) {
          mesh->faces = static_cast<Face*>(shrunk);
        }
        return;
      }
      m.corners[i] = {u16(b), u16(b + 2), u16(b + 4)};
      mesh->faces[i].material = material_;
    }
    if (n == declared) walk(end, depth + 1);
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

  ByteSource& in_;
  Material* material_;
  ObjectPtr first_;                    // the result; owns the chain below it
  Object* last_ = nullptr;             // where the next finished mesh is hung
  MeshInProgress* current_ = nullptr;  // innermost mesh being read
  uint32_t meshes_ = 0;                // mesh chunks met so far
  uint64_t heldEntries_ = 0;           // vertices and faces held by all meshes
  ReadError firstNote_;                // the first irregularity met
};

Object* loadFrom(ByteSource& in, Material* material, ReadError* error) {
  if (!in.opened()) {
    reportReadOutcome(in.openError(), error);
    return nullptr;
  }
  try {
    Object* result = Reader(in, material).read();
    reportReadOutcome(ReadError{}, error);
    return result;
  } catch (const Refusal& r) {
    reportReadOutcome(r.error, error);
  } catch (const std::bad_alloc&) {
    reportReadOutcome(readError(ReadErrorKind::outOfMemory, in.position(),
                                "out of memory at byte %llu", Ull(in.position())),
                      error);
  }
  return nullptr;
}

}  // namespace

Object* load3dsFromMemory(const uint8_t* data, size_t size, Material* material, ReadError* error) {
  ByteSource in(data, size);
  return loadFrom(in, material, error);
}

Object* load3ds(const char* filename, Material* material, ReadError* error) {
  ByteSource in(filename);
  return loadFrom(in, material, error);
}

Object* load3ds(const char* filename, Material* material) {
  return load3ds(filename, material, nullptr);
}

}  // namespace veldo
