// Byte builders for reader tests: 3DS chunks and PCX files written by hand,
// so each test shows exactly which bytes the reader sees.
#pragma once

#include <veldo/scene/object.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace veldo::testio {

using Bytes = std::vector<uint8_t>;

inline Bytes u8s(std::initializer_list<uint8_t> b) {
  return Bytes(b);
}
inline Bytes u16le(uint16_t v) {
  return {uint8_t(v), uint8_t(v >> 8)};
}
inline Bytes u32le(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline Bytes f32le(float f) {
  return u32le(std::bit_cast<uint32_t>(f));
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A chunk whose header states `length` whatever the body holds.
inline Bytes chunkWithLength(uint16_t id, uint32_t length, const Bytes& body) {
  return cat({u16le(id), u32le(length), body});
}
// A well-formed chunk: header plus the parts, length counted.
inline Bytes chunk(uint16_t id, std::initializer_list<Bytes> parts) {
  const Bytes body = cat(parts);
  return chunkWithLength(id, uint32_t(body.size() + 6), body);
}

struct V3 {
  float x, y, z;
};
struct Tri {
  uint16_t a, b, c, flags = 0;
};
struct UV {
  float u, v;
};

inline Bytes mainChunk(std::initializer_list<Bytes> parts) {
  return chunk(0x4D4D, parts);
}
inline Bytes meshData(std::initializer_list<Bytes> parts) {
  return chunk(0x3D3D, parts);
}
inline Bytes named(const std::string& name, std::initializer_list<Bytes> parts) {
  Bytes n(name.begin(), name.end());
  n.push_back(0);
  Bytes all = n;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return chunkWithLength(0x4000, uint32_t(all.size() + 6), all);
}
inline Bytes mesh(std::initializer_list<Bytes> parts) {
  return chunk(0x4100, parts);
}
inline Bytes vertexList(const std::vector<V3>& vs, int declared = -1) {
  Bytes b = u16le(uint16_t(declared < 0 ? vs.size() : declared));
  for (const V3& v : vs) b = cat({b, f32le(v.x), f32le(v.y), f32le(v.z)});
  return chunk(0x4110, {b});
}
inline Bytes faceList(const std::vector<Tri>& fs, std::initializer_list<Bytes> sub = {},
                      int declared = -1) {
  Bytes b = u16le(uint16_t(declared < 0 ? fs.size() : declared));
  for (const Tri& f : fs) b = cat({b, u16le(f.a), u16le(f.b), u16le(f.c), u16le(f.flags)});
  for (const Bytes& s : sub) b = cat({b, s});
  return chunk(0x4120, {b});
}
inline Bytes mapping(const std::vector<UV>& uvs, int declared = -1) {
  Bytes b = u16le(uint16_t(declared < 0 ? uvs.size() : declared));
  for (const UV& t : uvs) b = cat({b, f32le(t.u), f32le(t.v)});
  return chunk(0x4140, {b});
}
inline Bytes faceMaterials(const std::string& name, const std::vector<uint16_t>& faces) {
  Bytes b(name.begin(), name.end());
  b.push_back(0);
  b = cat({b, u16le(uint16_t(faces.size()))});
  for (uint16_t f : faces) b = cat({b, u16le(f)});
  return chunk(0x4130, {b});
}

// ---- scenes: smoothing, mesh matrices and the keyframer ----

// The unit cube [0,1]^3 moved by (ox, oy, oz): 8 corners, 12 faces wound
// outwards, faces 2k and 2k + 1 on one side.
inline Bytes cubeLists(float ox = 0, float oy = 0, float oz = 0,
                       std::initializer_list<Bytes> sub = {}) {
  std::vector<V3> v;
  for (int i = 0; i < 8; ++i) v.push_back({ox + (i & 1), oy + ((i >> 1) & 1), oz + ((i >> 2) & 1)});
  const std::vector<Tri> f = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  return cat({vertexList(v), faceList(f, sub)});
}

inline Bytes smoothing(const std::vector<uint32_t>& masks) {
  Bytes b;
  for (uint32_t m : masks) b = cat({b, u32le(m)});
  return chunk(0x4150, {b});
}

// Mesh matrix: x axis, y axis, z axis, origin.
inline Bytes meshMatrix(std::initializer_list<float> twelve) {
  Bytes b;
  for (float f : twelve) b = cat({b, f32le(f)});
  return chunk(0x4160, {b});
}

inline Bytes cstr(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

struct Key {
  int32_t frame;
  std::vector<float> value;
  std::vector<float> tcb = {};  // tension, continuity, bias when given
};

inline Bytes track(uint16_t id, const std::vector<Key>& keys) {
  Bytes b = cat({u16le(0), u32le(0), u32le(0), u32le(uint32_t(keys.size()))});
  for (const Key& k : keys) {
    const uint16_t flags = k.tcb.empty() ? 0 : 7;
    b = cat({b, u32le(uint32_t(k.frame)), u16le(flags)});
    for (float f : k.tcb) b = cat({b, f32le(f)});
    for (float f : k.value) b = cat({b, f32le(f)});
  }
  return chunk(id, {b});
}
inline Bytes position(const std::vector<Key>& keys) {
  return track(0xB020, keys);
}
inline Bytes rotation(const std::vector<Key>& keys) {
  return track(0xB021, keys);
}
inline Bytes scale(const std::vector<Key>& keys) {
  return track(0xB022, keys);
}

inline Bytes objectNode(const std::string& name, uint16_t id, uint16_t parent,
                        std::initializer_list<Bytes> parts) {
  Bytes header = chunk(0xB010, {cstr(name), u16le(0), u16le(0), u16le(parent)});
  return chunk(0xB002, {chunk(0xB030, {u16le(id)}), header, cat(parts)});
}
inline Bytes pivot(float x, float y, float z) {
  return chunk(0xB013, {f32le(x), f32le(y), f32le(z)});
}
inline Bytes keyframer(std::initializer_list<Bytes> nodes) {
  return chunk(0xB000, {chunk(0xB008, {u32le(0), u32le(100)}), cat(nodes)});
}

// A temporary file that is removed with the object; the name is unique per
// process so tests may run in parallel.
class TempFile {
 public:
  explicit TempFile(const Bytes& contents, const std::string& suffix = ".bin");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* path() const { return path_.c_str(); }
  void rewrite(const Bytes& contents) const;

 private:
  std::string path_;
};

// A FIFO that a thread fills with `contents` once a reader opens it: the
// reader sees a stream with no size that cannot seek, as from a pipe. The
// writer stops quietly if the reader closes early. The destructor waits for
// the writer; the FIFO must have been opened by then.
class FifoFeed {
 public:
  explicit FifoFeed(const Bytes& contents);
  ~FifoFeed();
  FifoFeed(const FifoFeed&) = delete;
  FifoFeed& operator=(const FifoFeed&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
  std::thread writer_;
};

// Runs fn in a child process and answers by how much the child's peak
// resident memory grew while fn ran, in KiB; -1 when the child failed.
long peakGrowthKiB(const std::function<void()>& fn);

// Why an object tree is not safe to hand to the renderer, or "" when it is:
// every face has a material and three corners inside its own vertex array,
// arrays are null exactly when their count is 0, and no object occurs twice.
std::string inconsistency(const Object* root, const Material* expectedMaterial);

// Vertex/face counts along the chain of child slot 0, as "v/f;v/f;...".
std::string chainCounts(const Object* root);

// The folder of third-party test files, or "" when it is not there.
// VELDO_TESTDATA_DIR in the environment overrides the built-in location.
std::filesystem::path testdataDir();

// MD5 of the bytes, as 32 lowercase hex digits.
std::string md5Hex(const Bytes& data);

}  // namespace veldo::testio
