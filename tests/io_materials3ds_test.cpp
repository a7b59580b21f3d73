#include <gtest/gtest.h>
#include <veldo/io/load3ds.h>
#include <veldo/io/materials3ds.h>
#include <veldo/io/readers_internal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/io_fixtures.h"

namespace veldo {
namespace {

using namespace testio;

struct Deleter {
  void operator()(FileMaterials* m) const { freeFileMaterials(m); }
  void operator()(Object* o) const { freeObject(o); }
};
using MaterialsPtr = std::unique_ptr<FileMaterials, Deleter>;
using ObjectPtr = std::unique_ptr<Object, Deleter>;

MaterialsPtr read(const Bytes& b) {
  return MaterialsPtr(load3dsMaterialsFromMemory(b.data(), b.size()));
}

Bytes zstring(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
Bytes rgb24(uint16_t id, uint8_t r, uint8_t g, uint8_t b) {
  return chunk(id, {u8s({r, g, b})});
}
Bytes rgbFloat(uint16_t id, float r, float g, float b) {
  return chunk(id, {f32le(r), f32le(g), f32le(b)});
}
Bytes percentInt(uint16_t id, int16_t p) {
  return chunk(id, {chunk(0x0030, {u16le(uint16_t(p))})});
}
Bytes percentFloat(uint16_t id, float p) {
  return chunk(id, {chunk(0x0031, {f32le(p)})});
}
Bytes materialBlock(const std::string& name, std::initializer_list<Bytes> parts) {
  Bytes body = chunk(0xA000, {zstring(name)});
  for (const Bytes& p : parts) body = cat({body, p});
  return chunk(0xAFFF, {body});
}

std::string rgbText(const uint8_t* c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

TEST(IoMaterials3ds, ColoursPercentagesAndTextureName) {
  const Bytes file = mainChunk({meshData({
      materialBlock(
          "Flint",
          {
              chunk(0xA010, {rgb24(0x0011, 10, 20, 30)}),
              // Floats are clamped to 0..1 and rounded to the nearest byte.
              chunk(0xA020, {rgbFloat(0x0010, 0.5f, 1.5f, -0.25f)}),
              // Only the gamma-corrected kind: it is taken.
              chunk(0xA030, {rgb24(0x0012, 7, 8, 9)}),
              percentInt(0xA040, 35),
              percentFloat(0xA041, 250.0f),  // clamped
              percentInt(0xA050, -4),        // clamped
              // A file name inside another map (here the opacity map) is not
              // the texture; the texture map's name keeps its case.
              chunk(0xA210, {chunk(0xA300, {zstring("MASK.PCX")})}),
              chunk(0xA200, {percentInt(0x0030, 100), chunk(0xA300, {zstring("FlInT~1.Pcx")})}),
          }),
      materialBlock("Glass",
                    {
                        // Plain and gamma-corrected in either order: the plain one wins.
                        chunk(0xA010, {rgb24(0x0012, 1, 1, 1), rgb24(0x0011, 40, 50, 60)}),
                        chunk(0xA020, {rgbFloat(0x0010, 0, 0, 1), rgbFloat(0x0013, 1, 0, 0)}),
                        percentFloat(0xA050, 62.5f),
                    }),
      // A colour outside any material block belongs to nobody.
      chunk(0xA010, {rgb24(0x0011, 99, 99, 99)}),
  })});
  MaterialsPtr m = read(file);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->materialCount, 2u);
  const FileMaterial& flint = m->materials[0];
  EXPECT_STREQ(flint.name, "Flint");
  EXPECT_EQ(rgbText(flint.ambient), "10,20,30");
  EXPECT_EQ(rgbText(flint.diffuse), "128,255,0");
  EXPECT_EQ(rgbText(flint.specular), "7,8,9");
  EXPECT_TRUE(flint.hasAmbient && flint.hasDiffuse && flint.hasSpecular);
  EXPECT_EQ(flint.shininess, 35.0f);
  EXPECT_EQ(flint.shininessStrength, 100.0f);
  EXPECT_EQ(flint.transparency, 0.0f);
  EXPECT_STREQ(flint.textureFile, "FlInT~1.Pcx");

  const FileMaterial& glass = m->materials[1];
  EXPECT_STREQ(glass.name, "Glass");
  EXPECT_EQ(rgbText(glass.ambient), "40,50,60");
  EXPECT_EQ(rgbText(glass.diffuse), "0,0,255");
  EXPECT_FALSE(glass.hasSpecular);
  EXPECT_EQ(rgbText(glass.specular), "0,0,0");
  EXPECT_EQ(glass.transparency, 62.5f);
  EXPECT_STREQ(glass.textureFile, "");
  EXPECT_EQ(m->meshCount, 0u);
}

// Groups name faces of the mesh as the mesh reader returns it: a face that
// reader drops (a corner outside the vertex list) is dropped here too, and
// the faces after it are renumbered.
TEST(IoMaterials3ds, FaceGroupsFollowTheMeshReadersFaces) {
  const std::vector<V3> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const Bytes file = mainChunk({meshData({
      materialBlock("red", {chunk(0xA020, {rgb24(0x0011, 255, 0, 0)})}),
      named("a", {mesh({
                     vertexList(square),
                     faceList({{0, 1, 2}, {0, 9, 2}, {0, 2, 3}, {1, 2, 3}},
                              {
                                  faceMaterials("red", {3, 1, 40}),
                                  faceMaterials("nowhere", {0}),
                                  faceMaterials("blue", {2}),
                              }),
                 })}),
      named("b", {mesh({vertexList(square), faceList({{0, 1, 2}})})}),
      // Defined after the mesh that uses it.
      materialBlock("blue", {}), materialBlock("red", {}),  // a repeated name: the first one counts
  })});
  MaterialsPtr m = read(file);
  ObjectPtr o(load3dsFromMemory(file.data(), file.size(), nullptr));
  ASSERT_NE(m, nullptr);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(m->materialCount, 3u);
  ASSERT_EQ(m->meshCount, 2u);
  EXPECT_EQ(chainCounts(o.get()), "4/3;4/1");
  const FileMeshMaterials& a = m->meshes[0];
  ASSERT_EQ(a.faceCount, 3u);
  ASSERT_EQ(a.groupCount, 3u);
  EXPECT_EQ(a.groups[0].material, 0);
  ASSERT_EQ(a.groups[0].faceCount, 1u);  // file face 3 is face 2; 1 dropped; 40 is none
  EXPECT_EQ(a.groups[0].faces[0], 2u);
  EXPECT_EQ(a.groups[1].material, noFileMaterial);
  EXPECT_EQ(a.groups[2].material, 1);
  EXPECT_EQ(a.groups[2].faces[0], 1u);
  const std::vector<uint16_t> perFace(a.faceMaterial, a.faceMaterial + a.faceCount);
  EXPECT_EQ(perFace, (std::vector<uint16_t>{noFileMaterial, 1, 0}));
  EXPECT_EQ(m->meshes[1].faceCount, 1u);
  EXPECT_EQ(m->meshes[1].groupCount, 0u);
  EXPECT_EQ(m->meshes[1].faceMaterial[0], noFileMaterial);
}

// Meshes and their face counts match what the mesh reader makes of every
// prefix of a file (and of single-byte corruptions), so a caller can always
// pair the two results; and nothing reads outside the bytes.
TEST(IoMaterials3ds, EveryPrefixAndCorruptionPairsWithTheMeshReader) {
  const Bytes file = mainChunk({meshData({
      materialBlock("m1",
                    {chunk(0xA010, {rgbFloat(0x0013, 0.25f, 0.5f, 1)}), percentFloat(0xA040, 12.5f),
                     chunk(0xA200, {chunk(0xA300, {zstring("tex.png")})})}),
      named("a", {mesh({vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                        faceList({{0, 1, 2}, {2, 1, 0}}, {faceMaterials("m1", {1, 0})})})}),
      named("b", {mesh({faceList({{0, 1, 2}}), vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}})})}),
  })});
  auto check = [](const Bytes& bytes, const std::string& what) {
    MaterialsPtr m = read(bytes);
    ObjectPtr o(load3dsFromMemory(bytes.data(), bytes.size(), nullptr));
    ASSERT_NE(m, nullptr) << what;
    uint32_t i = 0;
    for (const Object* mesh = o.get(); mesh != nullptr; mesh = mesh->children[0], ++i) {
      ASSERT_LT(i, m->meshCount) << what;
      EXPECT_EQ(m->meshes[i].faceCount, mesh->faceCount) << what;
      for (uint32_t g = 0; g < m->meshes[i].groupCount; ++g) {
        const FileFaceGroup& group = m->meshes[i].groups[g];
        for (uint32_t k = 0; k < group.faceCount; ++k) EXPECT_LT(group.faces[k], mesh->faceCount);
        EXPECT_TRUE(group.material == noFileMaterial || group.material < m->materialCount);
      }
    }
    EXPECT_EQ(i, m->meshCount) << what;
  };
  for (size_t n = 0; n <= file.size(); ++n) {
    check(Bytes(file.begin(), file.begin() + long(n)), "prefix " + std::to_string(n));
  }
  for (size_t i = 0; i < file.size(); ++i) {
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(file[i] ^ 0x40)}) {
      Bytes b = file;
      b[i] = v;
      check(b, "byte " + std::to_string(i) + " = " + std::to_string(v));
    }
  }
  // The whole file, read as it is.
  MaterialsPtr m = read(file);
  ASSERT_EQ(m->materialCount, 1u);
  EXPECT_EQ(rgbText(m->materials[0].ambient), "64,128,255");
  EXPECT_EQ(m->materials[0].shininess, 12.5f);
  EXPECT_STREQ(m->materials[0].textureFile, "tex.png");
  EXPECT_EQ(m->meshes[0].faceMaterial[1], 0);
}

TEST(IoMaterials3ds, FilesThatCannotBeReadGiveNull) {
  ReadError error;
  EXPECT_EQ(load3dsMaterials("/nonexistent/model.3ds", &error), nullptr);
  EXPECT_EQ(error.kind, ReadErrorKind::cannotOpen);
  EXPECT_EQ(error.reason, "cannot open: No such file or directory");
  EXPECT_EQ(load3dsMaterials(VELDO_SOURCE_DIR), nullptr);
  EXPECT_EQ(lastReadError().reason, "is a directory");
  EXPECT_EQ(load3dsMaterials(nullptr), nullptr);
  // Bytes that are not a 3DS file hold no materials and no meshes.
  MaterialsPtr m = read(u8s({'G', 'I', 'F', '8', '9', 'a'}));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->materialCount, 0u);
  EXPECT_EQ(m->meshCount, 0u);
}

// The reader takes in only what the top-level chunks hold: through a FIFO
// whose data goes on after a zero-length header, the result is the one from
// memory. A device is no file.
TEST(IoMaterials3ds, ReadsOnlyWhatTheChunksHold) {
  EXPECT_EQ(load3dsMaterials("/dev/zero"), nullptr);
  const Bytes file = cat({mainChunk({materialBlock("m1", {}),
                                     mesh({vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}),
                                           faceList({{0, 1, 2}}, {faceMaterials("m1", {0})})})}),
                          chunkWithLength(0, 0, {}), Bytes(100000, 0x4D)});
  FifoFeed fifo(file);
  MaterialsPtr m(load3dsMaterials(fifo.path()));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->materialCount, 1u);
  ASSERT_EQ(m->meshCount, 1u);
  EXPECT_EQ(m->meshes[0].faceMaterial[0], 0);
}

// On the third-party files the meshes pair with the mesh reader's, and the
// files that name materials give them names.
TEST(IoMaterials3ds, TestDataPairsWithTheMeshReader) {
  const std::filesystem::path dir = testdataDir();
  if (dir.empty()) GTEST_SKIP() << "no third-party test data";
  int named = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "3ds")) {
    const std::string path = entry.path().string();
    if (entry.path().extension() == ".txt") continue;
    MaterialsPtr m(load3dsMaterials(path.c_str()));
    ObjectPtr o(load3ds(path.c_str(), nullptr));
    ASSERT_NE(m, nullptr) << path;
    uint32_t i = 0;
    for (const Object* mesh = o.get(); mesh != nullptr; mesh = mesh->children[0], ++i) {
      ASSERT_LT(i, m->meshCount) << path;
      EXPECT_EQ(m->meshes[i].faceCount, mesh->faceCount) << path;
    }
    EXPECT_EQ(i, m->meshCount) << path;
    for (uint32_t k = 0; k < m->materialCount; ++k) named += m->materials[k].name[0] != 0;
  }
  EXPECT_GT(named, 10);
}

}  // namespace
}  // namespace veldo
