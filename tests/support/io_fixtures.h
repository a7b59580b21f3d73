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
