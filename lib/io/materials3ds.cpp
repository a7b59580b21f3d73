#include <veldo/io/materials3ds.h>
#include <veldo/io/readers_internal.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace veldo {
namespace {

enum ChunkId : uint16_t {
  kMain = 0x4D4D,
  kMeshData = 0x3D3D,
  kNamedObject = 0x4000,
  kTriangleMesh = 0x4100,
  kVertexList = 0x4110,
  kFaceList = 0x4120,
  kFaceMaterials = 0x4130,
  kMaterialBlock = 0xAFFF,
  kMaterialName = 0xA000,
  kAmbientColor = 0xA010,
  kDiffuseColor = 0xA020,
  kSpecularColor = 0xA030,
  kShininess = 0xA040,
  kShininessStrength = 0xA041,
  kTransparency = 0xA050,
  kTextureMap = 0xA200,
  kMapFileName = 0xA300,
  kColorFloats = 0x0010,
  kColorBytes = 0x0011,
  kGammaColorBytes = 0x0012,
  kGammaColorFloats = 0x0013,
  kPercentInt = 0x0030,
  kPercentFloat = 0x0031,
};

// The walk has to visit exactly the chunks the mesh reader visits, so that
// the meshes found here are the meshes it returns, in the same order: the
// same header rules, the same depth limit, the same containers. The chunks
// only this reader looks at (names, percentages, file names, gamma colours)
// are leaves to the mesh reader and are read here without walking into them.
constexpr size_t kHeaderSize = 6;
constexpr size_t kVertexSize = 12;
constexpr size_t kFaceSize = 8;
constexpr int kMaxDepth = 64;

struct Group {
  std::string material;
  std::vector<uint32_t> faces;  // file face indices
};

struct MeshInProgress {
  uint32_t vertexCount = 0;
  std::vector<std::array<uint16_t, 3>> corners;  // faces read completely
  std::vector<Group> groups;                     // of the current face list
  MeshInProgress* outer = nullptr;
};

struct MeshDone {
  uint32_t faceCount = 0;
  std::vector<Group> groups;  // face indices already those of the kept faces
};

enum class ColorSlot { kNone, kAmbient, kDiffuse, kSpecular };
enum class PercentSlot { kShininess, kStrength, kTransparency };

// One colour as the file gave it; a plain chunk beats a gamma-corrected one,
// and among chunks of one kind the last one read counts.
struct ColorSeen {
  uint8_t rgb[3] = {0, 0, 0};
  int rank = 0;  // 0 none, 1 gamma-corrected, 2 plain
};

struct MaterialInProgress {
  FileMaterial m{};
  ColorSeen colors[3];
};

uint8_t colorByte(float c) {
  if (!(c > 0.0f)) return 0;  // also NaN
  if (c >= 1.0f) return 255;
  return static_cast<uint8_t>(c * 255.0f + 0.5f);
}

float percent(float p) {
  if (!(p > 0.0f)) return 0.0f;
  return std::min(p, 100.0f);
}

class Reader {
 public:
  // `in` must know its size (memory or a regular file). The walk reads it
  // front to back, each byte where the bounds checks against that size
  // allow, so a file's skipped chunks are seeked over and never held.
  explicit Reader(ByteSource& in) : in_(in), size_(static_cast<size_t>(in.size())) {}

  FileMaterials* read() {
    walk(0, size_, 0);
    if (in_.failed()) return nullptr;
    return finish();
  }

 private:
  uint8_t byte(size_t at) const {
    uint8_t b = 0;
    if (in_.seekTo(at)) in_.readByte(b);
    return b;
  }
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(byte(at) | (byte(at + 1) << 8)); }
  uint32_t u32(size_t at) const {
    return static_cast<uint32_t>(byte(at)) | static_cast<uint32_t>(byte(at + 1)) << 8 |
           static_cast<uint32_t>(byte(at + 2)) << 16 | static_cast<uint32_t>(byte(at + 3)) << 24;
  }
  float f32(size_t at) const { return std::bit_cast<float>(u32(at)); }

  void walk(size_t pos, size_t end, int depth) {
    const uint64_t levelEnd = declaredEnd_;
    while (pos < end) {
      if (end - pos < kHeaderSize) return;
      const uint16_t id = u16(pos);
      const uint32_t length = u32(pos + 2);
      if (length < kHeaderSize) return;
      const size_t chunkEnd = std::min<size_t>(end, pos + static_cast<size_t>(length));
      declaredEnd_ = std::min<uint64_t>(levelEnd, uint64_t{pos} + length);
      if (depth < kMaxDepth) treat(id, pos + kHeaderSize, chunkEnd, depth);
      declaredEnd_ = levelEnd;
      pos = chunkEnd;
    }
  }

  void treat(uint16_t id, size_t pos, size_t end, int depth) {
    switch (id) {
      case kMain:
      case kMeshData:
        walk(pos, end, depth + 1);
        break;
      case kNamedObject:
        walk(skipName(pos, end), end, depth + 1);
        break;
      case kMaterialBlock:
        readMaterial(pos, end, depth);
        break;
      case kAmbientColor:
        walkColor(ColorSlot::kAmbient, pos, end, depth);
        break;
      case kDiffuseColor:
        walkColor(ColorSlot::kDiffuse, pos, end, depth);
        break;
      case kSpecularColor:
        walkColor(ColorSlot::kSpecular, pos, end, depth);
        break;
      case kTextureMap: {
        const bool outer = inTextureMap_;
        inTextureMap_ = true;
        walk(pos, end, depth + 1);
        inTextureMap_ = outer;
        break;
      }
      case kColorFloats:
        if (end - pos >= 12)
          setColor({colorByte(f32(pos)), colorByte(f32(pos + 4)), colorByte(f32(pos + 8))}, 2);
        break;
      case kColorBytes:
        if (end - pos >= 3) setColor({byte(pos), byte(pos + 1), byte(pos + 2)}, 2);
        break;
      case kGammaColorFloats:
        if (end - pos >= 12)
          setColor({colorByte(f32(pos)), colorByte(f32(pos + 4)), colorByte(f32(pos + 8))}, 1);
        break;
      case kGammaColorBytes:
        if (end - pos >= 3) setColor({byte(pos), byte(pos + 1), byte(pos + 2)}, 1);
        break;
      case kMaterialName:
        if (material_ != nullptr) copyName(pos, end, material_->m.name, sizeof material_->m.name);
        break;
      case kShininess:
        readPercent(PercentSlot::kShininess, pos, end);
        break;
      case kShininessStrength:
        readPercent(PercentSlot::kStrength, pos, end);
        break;
      case kTransparency:
        readPercent(PercentSlot::kTransparency, pos, end);
        break;
      case kMapFileName:
        if (material_ != nullptr && inTextureMap_) {
          copyName(pos, end, material_->m.textureFile, sizeof material_->m.textureFile);
        }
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
      case kFaceMaterials:
        readFaceGroup(pos, end);
        break;
      default:
        break;
    }
  }

  size_t skipName(size_t pos, size_t end) const {
    while (pos < end) {
      const uint8_t b = byte(pos++);
      if (b == 0 || b == 0xFF) break;
    }
    return pos;
  }

  // Copies the name that starts at pos (ending as skipName ends it, or at the
  // chunk's end) into out, cut to fit, always terminated.
  void copyName(size_t pos, size_t end, char* out, size_t capacity) const {
    size_t n = 0;
    for (; pos < end; ++pos) {
      const uint8_t b = byte(pos);
      if (b == 0 || b == 0xFF) break;
      if (n + 1 < capacity) out[n++] = static_cast<char>(b);
    }
    out[n] = 0;
  }

  void readMaterial(size_t pos, size_t end, int depth) {
    materials_.emplace_back();
    const size_t index = materials_.size() - 1;
    // A material block nested in another (malformed) starts its own material;
    // the outer one goes on receiving what follows the inner block.
    const size_t outer = materialIndex_;
    const ColorSlot outerSlot = colorSlot_;
    const bool outerMap = inTextureMap_;
    materialIndex_ = index;
    material_ = &materials_[index];
    colorSlot_ = ColorSlot::kNone;
    inTextureMap_ = false;
    walk(pos, end, depth + 1);
    materialIndex_ = outer;
    material_ = outer == kNone ? nullptr : &materials_[outer];
    colorSlot_ = outerSlot;
    inTextureMap_ = outerMap;
  }

  void walkColor(ColorSlot slot, size_t pos, size_t end, int depth) {
    const ColorSlot outer = colorSlot_;
    colorSlot_ = slot;
    walk(pos, end, depth + 1);
    colorSlot_ = outer;
  }

  void setColor(std::array<uint8_t, 3> rgb, int rank) {
    if (material_ == nullptr || colorSlot_ == ColorSlot::kNone) return;
    ColorSeen& seen = material_->colors[static_cast<int>(colorSlot_) - 1];
    if (rank < seen.rank) return;
    std::memcpy(seen.rgb, rgb.data(), 3);
    seen.rank = rank;
  }

  // A percentage chunk holds one integer or float percentage chunk; only its
  // direct contents are looked at (the mesh reader does not walk into it).
  void readPercent(PercentSlot slot, size_t pos, size_t end) {
    if (material_ == nullptr) return;
    while (end - pos >= kHeaderSize) {
      const uint16_t id = u16(pos);
      const uint32_t length = u32(pos + 2);
      if (length < kHeaderSize) return;
      const size_t chunkEnd = std::min<size_t>(end, pos + static_cast<size_t>(length));
      const size_t body = pos + kHeaderSize;
      float value = -1.0f;
      bool found = false;
      if (id == kPercentInt && chunkEnd - body >= 2) {
        value = static_cast<float>(static_cast<int16_t>(u16(body)));
        found = true;
      } else if (id == kPercentFloat && chunkEnd - body >= 4) {
        value = f32(body);
        found = true;
      }
      if (found) {
        FileMaterial& m = material_->m;
        const float p = percent(value);
        if (slot == PercentSlot::kShininess) m.shininess = p;
        if (slot == PercentSlot::kStrength) m.shininessStrength = p;
        if (slot == PercentSlot::kTransparency) m.transparency = p;
        return;
      }
      pos = chunkEnd;
    }
  }

  void readMesh(size_t pos, size_t end, int depth) {
    MeshInProgress m;
    m.outer = current_;
    current_ = &m;
    walk(pos, end, depth + 1);
    current_ = m.outer;
    meshes_.push_back(resolve(m));
  }

  // Drops the faces the mesh reader drops (a corner outside the vertex list)
  // and renumbers the groups' faces to the kept faces.
  static MeshDone resolve(const MeshInProgress& m) {
    MeshDone done;
    std::vector<uint32_t> kept(m.corners.size(), UINT32_MAX);
    for (size_t i = 0; i < m.corners.size(); ++i) {
      const std::array<uint16_t, 3>& c = m.corners[i];
      if (c[0] < m.vertexCount && c[1] < m.vertexCount && c[2] < m.vertexCount) {
        kept[i] = done.faceCount++;
      }
    }
    for (const Group& g : m.groups) {
      Group out{g.material, {}};
      for (uint32_t f : g.faces) {
        if (f < kept.size() && kept[f] != UINT32_MAX) out.faces.push_back(kept[f]);
      }
      done.groups.push_back(std::move(out));
    }
    return done;
  }

  // As the mesh reader counts: the declared count, held to the room that
  // the chunk's declared end (not the end of the file) leaves.
  void readVertices(size_t pos, size_t end) {
    if (current_ == nullptr || end - pos < 2) return;
    current_->vertexCount =
        static_cast<uint32_t>(std::min<uint64_t>(u16(pos), (declaredEnd_ - pos - 2) / kVertexSize));
  }

  void readFaces(size_t pos, size_t end, int depth) {
    if (current_ == nullptr || end - pos < 2) return;
    MeshInProgress& m = *current_;
    const uint16_t declared = u16(pos);
    const size_t n = std::min<size_t>(declared, (end - pos - 2) / kFaceSize);
    pos += 2;
    m.corners.clear();
    m.groups.clear();
    m.corners.reserve(n);
    for (size_t i = 0; i < n; ++i, pos += kFaceSize) {
      m.corners.push_back({u16(pos), u16(pos + 2), u16(pos + 4)});
    }
    if (n == declared) walk(pos, end, depth + 1);
  }

  // Face material list: a material name, a count and that many face indices;
  // a count that promises more than the chunk holds takes what is there.
  void readFaceGroup(size_t pos, size_t end) {
    if (current_ == nullptr) return;
    Group g;
    const size_t afterName = skipName(pos, end);
    char name[sizeof FileMaterial{}.name];
    copyName(pos, end, name, sizeof name);
    g.material = name;
    pos = afterName;
    if (end - pos >= 2) {
      const size_t n = std::min<size_t>(u16(pos), (end - pos - 2) / 2);
      pos += 2;
      g.faces.reserve(n);
      for (size_t i = 0; i < n; ++i, pos += 2) g.faces.push_back(u16(pos));
    }
    current_->groups.push_back(std::move(g));
  }

  FileMaterials* finish() {
    std::unique_ptr<FileMaterials, void (*)(FileMaterials*)> out(new FileMaterials{},
                                                                 &freeFileMaterials);
    out->materialCount = static_cast<uint32_t>(materials_.size());
    out->materials = new FileMaterial[materials_.size()]{};
    for (size_t i = 0; i < materials_.size(); ++i) {
      MaterialInProgress& mp = materials_[i];
      FileMaterial& m = out->materials[i];
      m = mp.m;
      uint8_t* slots[3] = {m.ambient, m.diffuse, m.specular};
      uint8_t* has[3] = {&m.hasAmbient, &m.hasDiffuse, &m.hasSpecular};
      for (int k = 0; k < 3; ++k) {
        std::memcpy(slots[k], mp.colors[k].rgb, 3);
        *has[k] = mp.colors[k].rank != 0;
      }
    }
    out->meshCount = static_cast<uint32_t>(meshes_.size());
    out->meshes = new FileMeshMaterials[meshes_.size()]{};
    for (size_t i = 0; i < meshes_.size(); ++i) {
      const MeshDone& done = meshes_[i];
      FileMeshMaterials& mesh = out->meshes[i];
      mesh.faceCount = done.faceCount;
      mesh.faceMaterial = new uint16_t[done.faceCount];
      std::fill_n(mesh.faceMaterial, done.faceCount, noFileMaterial);
      mesh.groups = new FileFaceGroup[done.groups.size()]{};
      mesh.groupCount = static_cast<uint32_t>(done.groups.size());
      for (size_t g = 0; g < done.groups.size(); ++g) {
        const Group& in = done.groups[g];
        FileFaceGroup& group = mesh.groups[g];
        group.material = lookup(*out, in.material);
        group.faces = new uint32_t[in.faces.size()];
        group.faceCount = static_cast<uint32_t>(in.faces.size());
        std::copy(in.faces.begin(), in.faces.end(), group.faces);
        for (uint32_t f : in.faces) mesh.faceMaterial[f] = group.material;
      }
    }
    return out.release();
  }

  static uint16_t lookup(const FileMaterials& all, const std::string& name) {
    const uint32_t n = std::min<uint32_t>(all.materialCount, noFileMaterial);
    for (uint32_t i = 0; i < n; ++i) {
      if (name == all.materials[i].name) return static_cast<uint16_t>(i);
    }
    return noFileMaterial;
  }

  static constexpr size_t kNone = SIZE_MAX;

  ByteSource& in_;
  size_t size_;
  std::vector<MaterialInProgress> materials_;
  // The material being read, by index since the vector may move; material_
  // is refreshed from it whenever the vector may have grown.
  size_t materialIndex_ = kNone;
  MaterialInProgress* material_ = nullptr;
  ColorSlot colorSlot_ = ColorSlot::kNone;
  bool inTextureMap_ = false;
  std::vector<MeshDone> meshes_;
  MeshInProgress* current_ = nullptr;
  // Where the chunk being treated ends by its own header and its parents',
  // which may lie beyond the end of the file.
  uint64_t declaredEnd_ = UINT64_MAX;
};

}  // namespace

FileMaterials* load3dsMaterialsFromMemory(const uint8_t* data, size_t size, ReadError* error) {
  FileMaterials* result = nullptr;
  if (data != nullptr || size == 0) {
    try {
      ByteSource in(data, size);
      result = Reader(in).read();
    } catch (const std::bad_alloc&) {
      result = nullptr;
    }
  }
  reportReadOutcome(
      result != nullptr ? ReadError{} : readError(ReadErrorKind::outOfMemory, 0, "out of memory"),
      error);
  return result;
}

FileMaterials* load3dsMaterials(const char* filename, ReadError* error) {
  ByteSource in(filename);
  FileMaterials* result = nullptr;
  ReadError outcome = in.openError();
  if (in.opened()) {
    try {
      if (in.sizeKnown()) {
        result = Reader(in).read();
      } else {
        // A pipe cannot seek back: what its top-level chunks hold is taken
        // in first and read from memory.
        std::vector<uint8_t> bytes;
        if (read3dsChunks(in, bytes))
          result = load3dsMaterialsFromMemory(bytes.data(), bytes.size(), nullptr);
      }
      if (result == nullptr && in.failed()) outcome = readFailure(in);
    } catch (const std::bad_alloc&) {
      result = nullptr;
    }
    if (result == nullptr && outcome.kind == ReadErrorKind::none) {
      outcome = readError(ReadErrorKind::outOfMemory, in.position(), "out of memory at byte %llu",
                          static_cast<unsigned long long>(in.position()));
    }
  }
  reportReadOutcome(result != nullptr ? ReadError{} : outcome, error);
  return result;
}

FileMaterials* load3dsMaterials(const char* filename) {
  return load3dsMaterials(filename, nullptr);
}

void freeFileMaterials(FileMaterials* materials) {
  if (materials == nullptr) return;
  for (uint32_t i = 0; i < materials->meshCount; ++i) {
    FileMeshMaterials& mesh = materials->meshes[i];
    for (uint32_t g = 0; g < mesh.groupCount; ++g) delete[] mesh.groups[g].faces;
    delete[] mesh.groups;
    delete[] mesh.faceMaterial;
  }
  delete[] materials->meshes;
  delete[] materials->materials;
  delete materials;
}

}  // namespace veldo
