/*
 * Builds small 3DS files in memory as nested chunks, loads them and compares the resulting
 * objects, or the reason for refusal, with what the bytes should give. A chunk is a 2-byte id, a
 * 4-byte length that includes this 6-byte header, and a body that may hold further chunks. Input
 * reaches the reader from a temporary file, straight from memory or through a FIFO, and the tests
 * expect the same outcome by each route. Results are checked through chainCounts, which gives
 * vertex and face counts mesh by mesh, and inconsistency, where an empty string means a sound
 * tree. Refusals are read from a ReadError passed in or from lastReadError(), which later loads
 * overwrite, so it must be read before the next load.
 */
#include <gtest/gtest.h>
#include <veldo/io/load3ds.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/io_fixtures.h"

namespace veldo {
namespace {

using namespace testio;

// A made-up address with no Material behind it. It serves only to be recognised again in the
// loaded objects, so nothing these tests reach may dereference it.
Material* const kMaterial = reinterpret_cast<Material*>(0x5A5A0);

// Lets unique_ptr release an object with freeObject instead of delete. The tests own only the
// first object of a chain and never free the ones reached through children themselves.
struct ObjectDeleter {
  void operator()(Object* o) const { freeObject(o); }
};
using ObjectPtr = std::unique_ptr<Object, ObjectDeleter>;

// Loads through a real path. The temporary file is gone when this returns, so the object must not
// depend on it. No ReadError is passed; callers that want the reason of a failure ask
// lastReadError() next.
ObjectPtr load(const Bytes& file) {
  TempFile f(file, ".3ds");
  return ObjectPtr(load3ds(f.path(), kMaterial));
}

// The vertex index of corner k of face i.
long cornerIndex(const Object* o, uint32_t i, int k) {
  // Faces hold pointers into their object's vertex array, so the distance from its start is the
  // index. This is meaningful only when face i belongs to o and the pointer lies within that
  // array.
  return static_cast<long>(o->faces[i].vertices[k] - o->vertices);
}

// Corners run counter-clockwise seen from +z, which is why the tests expect nz of 1 for faces in
// this order and -1 for the reversed 3, 2, 1.
const std::vector<V3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// The fourth numbers differ on purpose and show up in no expected result.
const std::vector<Tri> kTwoTris = {{0, 1, 2, 7}, {0, 2, 3, 0xFFFF}};

// The extra chunks go after both lists but inside the same 0x4100 chunk, so they are read when the
// vertices are already known.
Bytes squareMesh(std::initializer_list<Bytes> extra = {}) {
  Bytes body = cat({vertexList(kSquare), faceList(kTwoTris)});
  for (const Bytes& e : extra) body = cat({body, e});
  return chunk(0x4100, {body});
}

TEST(IoLoad3ds, ThreeMeshesChainThroughSlotZero) {
  const Bytes file = mainChunk({
      chunk(0x0002, {u32le(3)}),  // version: unknown, skipped
      meshData({
          chunk(0xAFFF, {chunk(0xA020, {chunk(0x0011, {u8s({1, 2, 3})})})}),
          named("first", {squareMesh()}),
          named("second",
                {mesh({vertexList({{0, 0, 5}, {1, 0, 5}, {0, 1, 5}}), faceList({{0, 1, 2}})})}),
          named("third", {mesh({vertexList(kSquare), faceList({{3, 2, 1}})})}),
      }),
  });
  ObjectPtr o = load(file);
  ASSERT_NE(o, nullptr);
  // In file order: four vertices and two faces, then 3/1, then 4/1. The first mesh is the root,
  // and each further one hangs in children[0] of the one before.
  EXPECT_EQ(chainCounts(o.get()), "4/2;3/1;4/1");
  EXPECT_EQ(inconsistency(o.get(), kMaterial), "");
  for (int slot = 1; slot < objectChildSlots; ++slot) {
    EXPECT_EQ(o->children[slot], nullptr);
    EXPECT_EQ(o->children[0]->children[slot], nullptr);
  }
  const Object* third = o->children[0]->children[0];
  EXPECT_EQ(third->children[0], nullptr);
  // The third mesh's face was written as 3, 2, 1, and its corners must keep that order because the
  // order decides which way the normal points.
  EXPECT_EQ(cornerIndex(third, 0, 0), 3);
  EXPECT_EQ(cornerIndex(third, 0, 2), 1);
  // Positions as stored, normals computed per mesh, defaults of a new object.
  EXPECT_EQ(o->children[0]->vertices[1].z, 5.0);
  EXPECT_EQ(o->faces[1].nz, 1.0);
  EXPECT_EQ(o->vertices[3].nz, 1.0);
  EXPECT_EQ(third->faces[0].nz, -1.0);
  EXPECT_EQ(o->cullBackfaces, 1);
  EXPECT_EQ(o->lightBackfaces, 0);
}

// One file and what it must load as. An empty cornerUV or corners means that part is not checked
// for the case, not that it is expected to be empty.
struct MeshCase {
  const char* name;
  Bytes file;
  std::string counts;                // chainCounts of the result
  std::vector<Fixed> cornerUV = {};  // texU, texV of corners 0..2 of face 0, when given
  std::vector<long> corners = {};    // vertex indices of the faces in order, when given
};

std::vector<MeshCase> meshCases() {
  // Coordinates become 16.16 fixed point, that is, times 65536: 0.5 gives 32768, 2.0 gives 131072,
  // and the tiny negative value is exactly -1/65536 and gives -1.
  const std::vector<UV> uvs = {
      {0.5f, 0.25f}, {-0.5f, 1.0f}, {2.0f, -0.0000152587890625f}, {0.75f, 0.125f}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Order matters for mapping but not for faces: a mapping read before the vertices, or with
  // another count than theirs, leaves all coordinates 0, while faces read first still find their
  // vertices. Out of range values keep the low 32 bits: 32768.25 * 65536 is 0x80004000, which is
  // negative as a Fixed, and -32769 * 65536 wraps to 32767 * 65536. Corner indices must be below
  // the vertex count, so with four vertices the faces naming 4 and 65535 go and the others close
  // up in order.
  return {
      {"mapping after the vertex list",
       mainChunk({squareMesh({mapping(uvs)})}),
       "4/2",
       {32768, 16384, -32768, 65536, 131072, -1}},
      {"mapping before the vertex list",
       mesh({mapping(uvs), vertexList(kSquare), faceList(kTwoTris)}),
       "4/2",
       {0, 0, 0, 0, 0, 0}},
      {"mapping with the wrong count",
       mesh({vertexList(kSquare), mapping({uvs[0], uvs[1], uvs[2]}), faceList(kTwoTris)}),
       "4/2",
       {0, 0, 0, 0, 0, 0}},
      {"mapping out of range wraps, not a number is 0",
       mesh({vertexList(kSquare), faceList(kTwoTris),
             mapping({{32768.25f, nan}, {-32769.0f, 0}, {0, 0}, {0, 0}})}),
       "4/2",
       {Fixed(0x80004000u), 0, 65536 * 32767, 0, 0, 0}},
      {"face list before the vertex list",
       mesh({faceList(kTwoTris), vertexList(kSquare)}),
       "4/2",
       {},
       {0, 1, 2, 0, 2, 3}},
      {"face materials and flags change nothing",
       mesh({vertexList(kSquare), faceList(kTwoTris, {faceMaterials("red", {1, 0})})}),
       "4/2",
       {},
       {0, 1, 2, 0, 2, 3}},
      {"a lone mesh chunk without main chunk", mesh({vertexList(kSquare), faceList(kTwoTris)}),
       "4/2"},
      {"mesh with no lists", mainChunk({meshData({named("empty", {mesh({})})})}), "0/0"},
      {"vertices but no faces", mesh({vertexList(kSquare)}), "4/0"},
      {"corners outside the vertex array drop their face",
       mesh({vertexList(kSquare), faceList({{0, 1, 4}, {0, 2, 3}, {65535, 0, 1}, {3, 2, 1}})}),
       "4/2",
       {},
       {0, 2, 3, 3, 2, 1}},
      {"faces without any vertices are all dropped", mesh({faceList(kTwoTris)}), "0/0"},
      {"name ended by 0xFF",
       chunkWithLength(0x4000, uint32_t(6 + 3 + squareMesh().size()),
                       cat({u8s({'a', 'b', 0xFF}), squareMesh()})),
       "4/2"},
      {"unknown chunks are skipped whole", mainChunk({chunk(0x1234, {squareMesh()}), squareMesh()}),
       "4/2"},
      {"a second vertex list replaces the first",
       mesh({vertexList({{9, 9, 9}}), faceList(kTwoTris), vertexList(kSquare)}), "4/2"},
      {"a mesh nested in a mesh is chained after it",
       mesh({vertexList(kSquare), mesh({vertexList({{0, 0, 0}}), faceList({{0, 0, 0}})}),
             faceList(kTwoTris)}),
       "1/1;4/2"},
      {"lists outside any mesh are ignored",
       mainChunk({vertexList(kSquare), faceList(kTwoTris), mapping(uvs), squareMesh()}), "4/2"},
  };
}

TEST(IoLoad3ds, MeshContents) {
  for (const MeshCase& c : meshCases()) {
    SCOPED_TRACE(c.name);
    ObjectPtr o = load(c.file);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(chainCounts(o.get()), c.counts);
    EXPECT_EQ(inconsistency(o.get(), kMaterial), "");
    // Looks at face 0 without checking faceCount, so a case may give cornerUV only if its mesh
    // keeps at least one face.
    if (!c.cornerUV.empty()) {
      const Face& f = o->faces[0];
      EXPECT_EQ(
          std::vector<Fixed>({f.texU[0], f.texV[0], f.texU[1], f.texV[1], f.texU[2], f.texV[2]}),
          c.cornerUV);
    }
    if (!c.corners.empty()) {
      std::vector<long> got;
      for (uint32_t i = 0; i < o->faceCount; ++i) {
        for (int k = 0; k < 3; ++k) got.push_back(cornerIndex(o.get(), i, k));
      }
      EXPECT_EQ(got, c.corners);
    }
  }
}

TEST(IoLoad3ds, VerticesWithoutFacesHaveZeroNormals) {
  ObjectPtr o = load(mesh({vertexList(kSquare)}));
  ASSERT_NE(o, nullptr);
  for (uint32_t i = 0; i < o->vertexCount; ++i) {
    // With no face to add to it, a vertex normal stays a zero vector. Dividing that by its length
    // would give NaN, which equals nothing and would fail here.
    EXPECT_EQ(o->vertices[i].nx, 0.0);
    EXPECT_EQ(o->vertices[i].nz, 0.0);
  }
  EXPECT_EQ(o->faces, nullptr);
}

TEST(IoLoad3ds, MappingStaysInTheVertices) {
  ObjectPtr o = load(squareMesh({mapping({{0.5f, 0.25f}, {0, 0}, {0, 0}, {0.125f, 1}})}));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->vertices[0].envU, 32768);
  EXPECT_EQ(o->vertices[3].envV, 65536);
  // Corner 2 of face 1 is vertex 3, whose u of 0.125 is 8192 in fixed point: the faces get copies
  // while the vertices keep their own values.
  EXPECT_EQ(o->faces[1].texU[2], 8192);
}

// n must not exceed the size of b.
Bytes prefix(const Bytes& b, size_t n) {
  return Bytes(b.begin(), b.begin() + long(n));
}

// Every refusal says why: what ended the walk before any mesh was found.
TEST(IoLoad3ds, Refused) {
  // Offsets in the reasons count from the start of the file, so the first chunk inside the main
  // chunk is at byte 6. Length 0 and length 5 both end the level before the mesh, but only the
  // second counts as malformed. Cutting at 9 leaves three bytes of the header that starts at 6.
  struct Case {
    const char* name;
    Bytes file;
    ReadErrorKind kind;
    std::string reason;
  } cases[] = {
      {"empty file", {}, ReadErrorKind::truncated, "file is empty"},
      {"shorter than a header", u8s({0x4D, 0x4D, 6, 0, 0}), ReadErrorKind::truncated,
       "file ends inside the first chunk header (5 bytes)"},
      {"no triangle mesh", mainChunk({meshData({named("light", {chunk(0x4600, {f32le(1)})})})}),
       ReadErrorKind::noMesh, "no triangle mesh (chunk 0x4100) in the file"},
      {"mesh only inside an unknown chunk", chunk(0x7777, {squareMesh()}), ReadErrorKind::noMesh,
       "no triangle mesh (chunk 0x4100) in the file"},
      {"zero length ends the level before the mesh",
       mainChunk({chunkWithLength(0x1234, 0, {}), squareMesh()}), ReadErrorKind::noMesh,
       "no triangle mesh: chunk 0x1234 at byte 6 has length 0, which ends its level"},
      {"length inside its own header ends the level",
       mainChunk({chunkWithLength(0x1234, 5, u8s({0, 0, 0, 0, 0, 0})), squareMesh()}),
       ReadErrorKind::malformed,
       "no triangle mesh: chunk 0x1234 at byte 6 has length 5, shorter than its header"},
      {"main chunk cut inside a header", prefix(mainChunk({squareMesh()}), 9),
       ReadErrorKind::truncated, "no triangle mesh: file ends inside a chunk header at byte 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadError error;
    // Wrapped in ObjectPtr so that an object returned against expectation is still freed.
    EXPECT_EQ(ObjectPtr(load3dsFromMemory(c.file.data(), c.file.size(), kMaterial, &error)),
              nullptr);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.reason, c.reason);
    // The same bytes by path must be refused for the same reason, this time reported through
    // lastReadError().
    EXPECT_EQ(load(c.file), nullptr);
    EXPECT_EQ(lastReadError().reason, c.reason);
  }
  EXPECT_EQ(load3ds("/nonexistent/veldo/none.3ds", kMaterial), nullptr);
  EXPECT_EQ(lastReadError().reason, "cannot open: No such file or directory");
  EXPECT_EQ(lastReadError().systemError, ENOENT);
  // A directory exists, so it must be refused as not being a file rather than as missing.
  EXPECT_EQ(load3ds(VELDO_SOURCE_DIR, kMaterial), nullptr);
  EXPECT_EQ(lastReadError().kind, ReadErrorKind::notAFile);
  // A successful load clears the error left by the failed one before it.
  ASSERT_NE(load(squareMesh()), nullptr);
  EXPECT_EQ(lastReadError().kind, ReadErrorKind::none);
}

TEST(IoLoad3ds, LengthsBeyondTheParentAreHeldToIt) {
  // The main chunk claims only its first mesh; the mesh claims far more than
  // the file. Its lists are read up to the main chunk's end, and the walk
  // then goes on at the top level with the mesh that follows.
  const Bytes inner = squareMesh();
  // Bytes 2 to 5 of a chunk are its length, lowest byte first.
  Bytes overlong = inner;
  overlong[2] = 0xFF;  // length 0xFFFFFFFF
  overlong[3] = 0xFF;
  overlong[4] = 0xFF;
  overlong[5] = 0xFF;
  // The outer length covers its header and the first mesh only, which makes the second mesh a
  // neighbour of the main chunk, not a child.
  const Bytes file =
      cat({chunkWithLength(0x4D4D, uint32_t(6 + overlong.size()), overlong),
           mesh({vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), faceList({{0, 1, 2}})})});
  ObjectPtr o = load(file);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(chainCounts(o.get()), "4/2;3/1");

  // A vertex list that claims more than it holds keeps what it holds.
  o = load(mesh({vertexList(kSquare, 65535), faceList(kTwoTris)}));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(chainCounts(o.get()), "4/2");
}

TEST(IoLoad3ds, DeepNestingIsSkippedNotFollowed) {
  // Wraps a mesh in the given number of main chunks. Each header's length counts itself, the
  // headers after it and the mesh: for two levels around n bytes, 12 + n and then 6 + n.
  auto nested = [](int levels) {
    const Bytes inner = squareMesh();
    Bytes b;
    for (int i = 0; i < levels; ++i) {
      for (const Bytes& part : {u16le(0x4D4D), u32le(uint32_t(6 * (levels - i) + inner.size()))}) {
        b.insert(b.end(), part.begin(), part.end());  // in place: 20000 levels stay quick
      }
    }
    return cat({b, inner});
  };
  EXPECT_EQ(chainCounts(load(nested(40)).get()), "4/2");
  // Following every level here could exhaust the stack, so the reader has to stop at some depth
  // between 40 and 20000. The mesh at the bottom is then not found and the result is null.
  EXPECT_EQ(load(nested(20000)), nullptr);
}

// A two-mesh file and, for cuts at its chunk boundaries, what survives. A cut
// vertex list keeps its declared count with the missing vertices zero; a cut
// face list keeps the faces that are complete and walks no subchunks.
TEST(IoLoad3ds, TruncatedAtChunkBoundaries) {
  const Bytes vl = vertexList(kSquare);
  const Bytes fl = faceList(kTwoTris, {faceMaterials("m", {0, 1})});
  const Bytes ml = mapping({{0.5f, 0}, {0.5f, 0}, {0.5f, 0}, {0.5f, 0}});
  const Bytes mesh1 = chunk(0x4100, {vl, ml, fl});
  const Bytes obj1 = named("a", {mesh1});
  const Bytes obj2 =
      named("b", {mesh({vertexList({{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}), faceList({{0, 1, 2}})})});
  const Bytes file = mainChunk({meshData({obj1, obj2})});
  // Offsets of the chunks in the file.
  const size_t mesh1At = 6 + 6 + 6 + 2;
  // mesh1At is 20: three headers of 6 bytes and the name "a" with its ending zero. The vertex list
  // therefore starts at 26.
  const size_t vlAt = mesh1At + 6, mlAt = vlAt + vl.size(), flAt = mlAt + ml.size();
  const size_t obj2At = mesh1At + mesh1.size();
  // The sums in the table follow the layout: a list has a 6-byte header and a 2-byte count, then
  // 12 bytes per vertex, 8 per mapping pair or 8 per face. A mesh whose header is complete already
  // counts, so the cut at vlAt gives 0/0 where the one at mesh1At gives nothing.
  struct Cut {
    size_t at;
    std::string counts;  // "" for no mesh at all
    Fixed u0 = 0;        // texU of face 0 corner 0 when there is a face
  } cuts[] = {
      {0, ""},
      {mesh1At, ""},
      {vlAt, "0/0"},
      {vlAt + 6 + 2 + 12 * 2 + 5, "4/0"},  // two vertices complete
      {mlAt, "4/0"},
      {mlAt + 6 + 2 + 8 * 3, "4/0"},
      {flAt + 6 + 2 + 8 + 3, "4/1", 32768},  // one face complete
      {flAt + 6 + 2 + 16, "4/2", 32768},     // faces complete, subchunk missing
      {obj2At, "4/2", 32768},
      {obj2At + 6 + 2 + 6 + 6 + 2 + 12 * 3, "4/2;3/0"},
      {file.size() - 1, "4/2;3/0"},
      {file.size(), "4/2;3/1"},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(c.at));
    // Only the bytes are cut; the lengths of the enclosing chunks stay as they were and now reach
    // past the end of the file.
    ObjectPtr o = load(Bytes(file.begin(), file.begin() + long(c.at)));
    if (c.counts.empty()) {
      EXPECT_EQ(o, nullptr);
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(chainCounts(o.get()), c.counts);
    EXPECT_EQ(inconsistency(o.get(), kMaterial), "");
    // The cut leaves 5 bytes of vertex 2, enough for its whole x of 1.0. Expecting 0 there shows
    // that a vertex is taken complete or not at all.
    if (c.at == vlAt + 6 + 2 + 12 * 2 + 5) {
      EXPECT_EQ(o->vertices[1].x, 1.0);
      EXPECT_EQ(o->vertices[2].x, 0.0);  // never read: zero-filled
      EXPECT_EQ(o->vertices[2].y, 0.0);
    }
    if (o->faceCount > 0 && c.u0 != 0) {
      EXPECT_EQ(o->faces[0].texU[0], c.u0);
    }
  }
}

// Through a FIFO the reader skips by reading, not seeking; it gives what it
// gives from memory, for whole files, cut ones and one with a large chunk to
// skip (larger than the reader's buffer).
TEST(IoLoad3ds, StreamsReadLikeFiles) {
  const Bytes two = mainChunk(
      {meshData({named("a", {squareMesh()}), named("b", {mesh({vertexList(kSquare)})})})});
  // The fifth file's main chunk claims 20 bytes, so it ends inside the mesh, just after the vertex
  // count, and the walk resumes at the top level in the middle of the coordinates. The empty file
  // gives a FIFO that ends without a byte.
  const Bytes files[] = {
      two,
      prefix(two, 40),
      prefix(two, two.size() - 3),
      mainChunk({chunk(0x7777, {Bytes(300000, 0x4D)}), squareMesh()}),
      cat({chunkWithLength(0x4D4D, 20, {}), squareMesh()}),
      {},
  };
  for (const Bytes& file : files) {
    SCOPED_TRACE("file of " + std::to_string(file.size()) + " bytes");
    ReadError fromMemory, fromStream;
    ObjectPtr a(load3dsFromMemory(file.data(), file.size(), kMaterial, &fromMemory));
    ObjectPtr b;
    {
      // The feeder must live until the load has returned, since it supplies the bytes while they
      // are being read.
      FifoFeed fifo(file);
      b.reset(load3ds(fifo.path(), kMaterial, &fromStream));
    }
    // Refused files give null on both sides, so chainCounts has to accept null.
    EXPECT_EQ(chainCounts(a.get()), chainCounts(b.get()));
    EXPECT_EQ(fromMemory.reason, fromStream.reason);
    if (b != nullptr) {
      EXPECT_EQ(inconsistency(b.get(), kMaterial), "");
    }
  }
}

// A file may hold 65536 meshes; one more is refused, after 393 KB of input
// and before the objects take more than 15 MB.
TEST(IoLoad3ds, LimitsPerFile) {
  Bytes many;
  const Bytes empty = chunk(0x4100, {});
  for (uint32_t i = 0; i < maxMeshesPer3dsFile; ++i)
    many.insert(many.end(), empty.begin(), empty.end());
  // Exactly the limit must still load; only the next mesh is one too many.
  ObjectPtr o(load3dsFromMemory(many.data(), many.size(), kMaterial));
  ASSERT_NE(o, nullptr);
  many.insert(many.end(), empty.begin(), empty.end());
  ReadError error;
  EXPECT_EQ(ObjectPtr(load3dsFromMemory(many.data(), many.size(), kMaterial, &error)), nullptr);
  EXPECT_EQ(error.kind, ReadErrorKind::tooLarge);
  EXPECT_EQ(error.reason, "more than 65536 meshes in the file (mesh chunk at byte 393216)");
  // An empty mesh chunk is just its 6-byte header, so the one over the limit starts at 65536 * 6 =
  // 393216.
  EXPECT_EQ(error.offset, 393216u);
}

// Every prefix and every single-byte corruption of a small file gives null or
// a tree that is safe to draw.
TEST(IoLoad3ds, EveryPrefixAndCorruptionIsSafe) {
  // The second mesh has its faces before its vertices, so damage also reaches indices that can
  // only be checked once the vertices are known.
  const Bytes file = mainChunk({meshData({
      named("a", {squareMesh({mapping({{0.5f, 0}, {1, 1}, {0, 0}, {0, 0.5f}})})}),
      chunk(0xAFFF, {chunk(0xA010, {chunk(0x0010, {f32le(1), f32le(0), f32le(0)})})}),
      named("b", {mesh({faceList({{0, 1, 2}}), vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})})}),
  })});
  TempFile f({}, ".3ds");
  // Either outcome is accepted, null or an object, but an object must be consistent. One temporary
  // file is rewritten for every input.
  auto check = [&](const Bytes& bytes, const std::string& what) {
    f.rewrite(bytes);
    ObjectPtr o(load3ds(f.path(), kMaterial));
    if (o != nullptr) {
      EXPECT_EQ(inconsistency(o.get(), kMaterial), "") << what;
    }
  };
  for (size_t n = 0; n <= file.size(); ++n) {
    check(Bytes(file.begin(), file.begin() + long(n)), "prefix " + std::to_string(n));
  }
  for (size_t i = 0; i < file.size(); ++i) {
    // In the low byte of a small length, 0x00 and 0x05 give lengths below the header's own size,
    // while 0xFF makes lengths and counts too large. Flipping one bit with 0x40 always changes the
    // byte, even where a fixed value happens to equal it.
    for (uint8_t v : {uint8_t(0x00), uint8_t(0x05), uint8_t(0xFF), uint8_t(file[i] ^ 0x40)}) {
      Bytes b = file;
      b[i] = v;
      check(b, "byte " + std::to_string(i) + " = " + std::to_string(v));
    }
  }
}

}  // namespace
}  // namespace veldo
