#include <veldo/io/load3ds.h>
#include <veldo/io/readers_internal.h>
#include <veldo/scene/fixed.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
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

// Out of memory: unwinds to load3dsFromMemory, which releases everything.
[[noreturn]] void outOfMemory() {
  throw std::bad_alloc();
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size, Material* material)
      : data_(data), size_(size), material_(material) {}

  Object* read() {
    walk(0, size_, 0);
    return first_.release();
  }

 private:
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(data_[at] | (data_[at + 1] << 8)); }
  uint32_t u32(size_t at) const {
    return static_cast<uint32_t>(data_[at]) | static_cast<uint32_t>(data_[at + 1]) << 8 |
           static_cast<uint32_t>(data_[at + 2]) << 16 | static_cast<uint32_t>(data_[at + 3]) << 24;
  }
  float f32(size_t at) const { return std::bit_cast<float>(u32(at)); }

  // Walks the chunks in [pos, end). `end` never lies beyond the enclosing
  // chunk or the file, and every step moves forward by at least one header,
  // so the walk ends and never leaves its parent.
  void walk(size_t pos, size_t end, int depth) {
    while (pos < end) {
      // A header that does not fit in what is left ends this level, as the
      // end of the file does.
      if (end - pos < kHeaderSize) return;
      const uint16_t id = u16(pos);
      const uint32_t length = u32(pos + 2);
      // Length 0 ends the level; so does a length shorter than the header
      // itself, which would otherwise send the walk back into its own header.
      if (length < kHeaderSize) return;
      const size_t chunkEnd = std::min<size_t>(end, pos + static_cast<size_t>(length));
      if (depth < kMaxDepth) treat(id, pos + kHeaderSize, chunkEnd, depth);
      pos = chunkEnd;
    }
  }

  void treat(uint16_t id, size_t pos, size_t end, int depth) {
    switch (id) {
      case kMain:
      case kMeshData:
      case kMaterialBlock:
      case kAmbientColor:
      case kDiffuseColor:
      case kSpecularColor:
      case kTextureMap:
        walk(pos, end, depth + 1);
        break;
      case kNamedObject:
        walk(skipName(pos, end), end, depth + 1);
        break;
      case kTriangleMesh:
        readMesh(pos, end, depth);
        break;
      case kVertexList:
        readVertices(pos, end);
        break;
      case kFaceList:
        readFaces(pos, end, depth);
        break;
      case kMappingCoords:
        readMapping(pos, end);
        break;
      case kFaceMaterials:  // every face keeps the caller's material
      case kColorFloats:
      case kColorBytes:
      default:
        break;
    }
  }

  // A name ends with a zero byte (or 0xFF); the position after it is returned.
  size_t skipName(size_t pos, size_t end) const {
    while (pos < end) {
      const uint8_t b = data_[pos++];
      if (b == 0 || b == 0xFF) break;
    }
    return pos;
  }

  void readMesh(size_t pos, size_t end, int depth) {
    MeshInProgress m{ObjectPtr(newObject(0, 0)), {}, current_};
    if (!m.mesh) outOfMemory();
    // Lists inside fill this mesh; once it is done, an enclosing mesh (in a
    // malformed file) is the current one again.
    current_ = &m;
    walk(pos, end, depth + 1);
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
  static void resolveCorners(Object* mesh, const std::vector<std::array<uint16_t, 3>>& corners) {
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
    mesh->faceCount = kept;
    if (kept == 0) {
      std::free(mesh->faces);
      mesh->faces = nullptr;
    }
  }

  // Vertex and face lists take as many entries as their chunk holds
  // completely, at most the declared count: a count that promises more than
  // the chunk holds cannot make the reader allocate for entries that are not
  // there.
  void readVertices(size_t pos, size_t end) {
    if (current_ == nullptr || end - pos < 2) return;
    Object* mesh = current_->mesh.get();
    const uint32_t n = std::min<size_t>(u16(pos), (end - pos - 2) / kVertexSize);
    pos += 2;
    std::free(mesh->vertices);
    mesh->vertices = nullptr;
    mesh->vertexCount = 0;
    if (n == 0) return;
    mesh->vertices = static_cast<Vertex*>(std::calloc(n, sizeof(Vertex)));
    if (mesh->vertices == nullptr) outOfMemory();
    mesh->vertexCount = n;
    for (uint32_t i = 0; i < n; ++i, pos += kVertexSize) {
      Vertex& v = mesh->vertices[i];
      v.x = f32(pos);
      v.y = f32(pos + 4);
      v.z = f32(pos + 8);
    }
  }

  void readFaces(size_t pos, size_t end, int depth) {
    if (current_ == nullptr || end - pos < 2) return;
    MeshInProgress& m = *current_;
    Object* mesh = m.mesh.get();
    const uint16_t declared = u16(pos);
    const uint32_t n = std::min<size_t>(declared, (end - pos - 2) / kFaceSize);
    pos += 2;
    std::free(mesh->faces);
    mesh->faces = nullptr;
    mesh->faceCount = 0;
    m.corners.clear();
    if (n != 0) {
      m.corners.resize(n);
      mesh->faces = static_cast<Face*>(std::calloc(n, sizeof(Face)));
      if (mesh->faces == nullptr) outOfMemory();
      mesh->faceCount = n;
    }
    for (uint32_t i = 0; i < n; ++i, pos += kFaceSize) {
      m.corners[i] = {u16(pos), u16(pos + 2), u16(pos + 4)};
      mesh->faces[i].material = material_;
    }
    // A list cut short ends its chunk: what would follow it is not there.
    if (n == declared) walk(pos, end, depth + 1);
  }

  void readMapping(size_t pos, size_t end) {
    if (current_ == nullptr || end - pos < 2) return;
    Object* mesh = current_->mesh.get();
    const uint16_t declared = u16(pos);
    if (declared != mesh->vertexCount) return;
    const size_t n = std::min<size_t>(declared, (end - pos - 2) / kMappingSize);
    pos += 2;
    for (size_t i = 0; i < n; ++i, pos += kMappingSize) {
      mesh->vertices[i].envU = truncWrap32(static_cast<double>(f32(pos)) * 65536.0);
      mesh->vertices[i].envV = truncWrap32(static_cast<double>(f32(pos + 4)) * 65536.0);
    }
  }

  const uint8_t* data_;
  size_t size_;
  Material* material_;
  ObjectPtr first_;                    // the result; owns the chain below it
  Object* last_ = nullptr;             // where the next finished mesh is hung
  MeshInProgress* current_ = nullptr;  // innermost mesh being read
};

}  // namespace

Object* load3dsFromMemory(const uint8_t* data, size_t size, Material* material) {
  if (data == nullptr) return nullptr;
  try {
    return Reader(data, size, material).read();
  } catch (const std::bad_alloc&) {
    return nullptr;  // every partial mesh has been released by its owner
  }
}

Object* load3ds(const char* filename, Material* material) {
  std::vector<uint8_t> bytes;
  if (!readWholeFile(filename, bytes)) return nullptr;
  return load3dsFromMemory(bytes.data(), bytes.size(), material);
}

}  // namespace veldo
