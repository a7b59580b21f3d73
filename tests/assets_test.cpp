// The demo's generated meshes and textures: they load with the library's
// readers, their meshes are closed and wound outward (so back-face culling
// shows the outside), their colour counts let every material state the demo
// reaches keep its own filler, and their bytes follow the formats strictly,
// not only as far as our lenient readers need.
#include <gtest/gtest.h>
#include <unistd.h>
#include <veldo/io/load3ds.h>
#include <veldo/io/texture.h>
#include <veldo/material/material.h>
#include <veldo/scene/object.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/io_fixtures.h"

namespace veldo {
namespace {

const std::filesystem::path kAssets = VELDO_ASSET_DIR;

std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le16(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

struct MeshCase {
  const char* file;
  uint32_t minFaces, maxFaces;
};

class AssetMesh : public ::testing::TestWithParam<MeshCase> {
 protected:
  void SetUp() override {
    object_ = load3ds((kAssets / GetParam().file).c_str(), &material_);
    ASSERT_NE(object_, nullptr) << GetParam().file << " was refused";
  }
  void TearDown() override { freeObject(object_); }
  uint32_t index(const Vertex* v) const { return static_cast<uint32_t>(v - object_->vertices); }

  Material material_{};
  Object* object_ = nullptr;
};

TEST_P(AssetMesh, OneMeshOfSensibleSizeWithValidFaces) {
  EXPECT_EQ(object_->children[0], nullptr) << "one mesh per file";
  EXPECT_GE(object_->faceCount, GetParam().minFaces);
  EXPECT_LE(object_->faceCount, GetParam().maxFaces);
  EXPECT_EQ(testio::inconsistency(object_, &material_), "");
  for (uint32_t i = 0; i < object_->faceCount; ++i) {
    const Face& f = object_->faces[i];
    // A degenerate face has no normal to light or cull with.
    EXPECT_GT(f.nx * f.nx + f.ny * f.ny + f.nz * f.nz, 0.5) << "face " << i << " has no area";
  }
  // The demo scales by 20; at 6 to 10 units across the two models fill about
  // a fifth of its screen (demo_coverage_test.cpp measures that).
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (uint32_t i = 0; i < object_->vertexCount; ++i) {
    const double p[3] = {object_->vertices[i].x, object_->vertices[i].y, object_->vertices[i].z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  const double longest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  EXPECT_GE(longest, 6.0);
  EXPECT_LE(longest, 10.0);
}

TEST_P(AssetMesh, ClosedAndConsistentlyWound) {
  // Every directed edge a -> b occurs once, and b -> a once in another face.
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (uint32_t i = 0; i < object_->faceCount; ++i) {
    const Face& f = object_->faces[i];
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = index(f.vertices[k]), b = index(f.vertices[(k + 1) % 3]);
      ASSERT_NE(a, b) << "face " << i << " repeats a corner";
      ASSERT_EQ(++edges[std::make_pair(a, b)], 1)
          << "edge " << a << "-" << b << " twice in one direction";
    }
  }
  for (const auto& [edge, count] : edges) {
    ASSERT_EQ(edges.count(std::make_pair(edge.second, edge.first)), 1u)
        << "edge " << edge.first << "-" << edge.second << " has no opposite: the mesh is open";
  }
}

TEST_P(AssetMesh, WoundOutward) {
  // With outward winding, (P1 - P0) x (P2 - P0) points out of the solid and
  // the enclosed volume comes out positive.
  double volume6 = 0.0;
  for (uint32_t i = 0; i < object_->faceCount; ++i) {
    const Vertex* const* c = object_->faces[i].vertices;
    volume6 += c[0]->x * (c[1]->y * c[2]->z - c[1]->z * c[2]->y) +
               c[0]->y * (c[1]->z * c[2]->x - c[1]->x * c[2]->z) +
               c[0]->z * (c[1]->x * c[2]->y - c[1]->y * c[2]->x);
  }
  EXPECT_GT(volume6, 0.0);
}

TEST_P(AssetMesh, CarriesMappingCoordinates) {
  // The reader ignores a mapping list whose count differs from the vertex
  // count, which would leave every coordinate 0.
  Fixed uLo = 0, uHi = 0, vLo = 0, vHi = 0;
  for (uint32_t i = 0; i < object_->faceCount; ++i) {
    for (int k = 0; k < 3; ++k) {
      uLo = std::min(uLo, object_->faces[i].texU[k]);
      uHi = std::max(uHi, object_->faces[i].texU[k]);
      vLo = std::min(vLo, object_->faces[i].texV[k]);
      vHi = std::max(vHi, object_->faces[i].texV[k]);
    }
  }
  EXPECT_GE(uHi - uLo, 65536 * 3 / 4);
  EXPECT_GE(vHi - vLo, 65536 * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(Demo, AssetMesh,
                         ::testing::Values(MeshCase{"object1.3ds", 200, 800},
                                           MeshCase{"object2.3ds", 800, 1400}),
                         [](const auto& info) { return info.index == 0 ? "Arrowhead" : "Sphere"; });

TEST(AssetMeshFile, ChunkTreeIsWellFormed) {
  // Every chunk lies inside its parent, containers are filled exactly, and
  // the main chunk spans the file: other 3DS readers are less forgiving.
  for (const char* name : {"object1.3ds", "object2.3ds"}) {
    const std::vector<uint8_t> b = readBytes(kAssets / name);
    ASSERT_GE(b.size(), 6u) << name;
    EXPECT_EQ(le16(b, 0), 0x4D4Du) << name;
    EXPECT_EQ(le32(b, 2), b.size()) << name;
    std::vector<std::pair<size_t, size_t>> pending{{0, b.size()}};
    int vertexLists = 0, mappingLists = 0, faceLists = 0;
    while (!pending.empty()) {
      auto [at, end] = pending.back();
      pending.pop_back();
      while (at < end) {
        ASSERT_LE(at + 6, end) << name << ": chunk header at " << at << " runs past its parent";
        const uint32_t id = le16(b, at), length = le32(b, at + 2);
        ASSERT_GE(length, 6u) << name;
        ASSERT_LE(at + length, end) << name << ": chunk " << std::hex << id << " overruns";
        size_t body = at + 6;
        if (id == 0x4000) {
          while (body < at + length && b[body] != 0) ++body;
          ++body;
        }
        if (id == 0x4D4D || id == 0x3D3D || id == 0x4000 || id == 0x4100) {
          pending.push_back({body, at + length});
        }
        if (id == 0x4110) {
          ++vertexLists;
          EXPECT_EQ(length, 8 + 12 * le16(b, body)) << name;
        }
        if (id == 0x4140) {
          ++mappingLists;
          EXPECT_EQ(length, 8 + 8 * le16(b, body)) << name;
        }
        if (id == 0x4120) {
          ++faceLists;
          const size_t faces = le16(b, body);
          EXPECT_LE(8 + 8 * faces, length) << name;
          pending.push_back({body + 2 + 8 * faces, at + length});
        }
        at += length;
      }
    }
    EXPECT_EQ(vertexLists, 1) << name;
    EXPECT_EQ(mappingLists, 1) << name;
    EXPECT_EQ(faceLists, 1) << name;
  }
}

struct ImageCase {
  const char* file;
  uint32_t colors;
};

class AssetImage : public ::testing::TestWithParam<ImageCase> {};

TEST_P(AssetImage, LoadsWithExactColourCount) {
  // Arrowhead material: 200 shades; sphere: 50; palette entries 1..254. The
  // texture or the environment map alone must stay shaded (2 x colours <=
  // 200), and both together must fit (16 x 12 = 192 <= 200, 192 + 50 <= 254).
  Texture* t = loadPcxTexture((kAssets / GetParam().file).c_str());
  ASSERT_NE(t, nullptr) << GetParam().file << " was refused";
  EXPECT_EQ(textureColors(t), GetParam().colors);
  EXPECT_GE(t->widthLog2, 5);
  EXPECT_LE(t->widthLog2, 8);
  EXPECT_GE(t->heightLog2, 5);
  EXPECT_LE(t->heightLog2, 8);
  // The used colours differ from each other, or the pattern would lose detail.
  for (uint32_t i = 0; i < textureColors(t); ++i) {
    for (uint32_t j = 0; j < i; ++j) {
      EXPECT_FALSE(t->palette[3 * i] == t->palette[3 * j] &&
                   t->palette[3 * i + 1] == t->palette[3 * j + 1] &&
                   t->palette[3 * i + 2] == t->palette[3 * j + 2])
          << "colours " << i << " and " << j << " are the same";
    }
  }
  freeTexture(t);
}

TEST_P(AssetImage, FileFollowsTheFormatStrictly) {
  const std::vector<uint8_t> b = readBytes(kAssets / GetParam().file);
  ASSERT_GT(b.size(), 128u + 769u);
  EXPECT_EQ(b[0], 0x0A);
  EXPECT_EQ(b[1], 5) << "version";
  EXPECT_EQ(b[2], 1) << "run-length encoding";
  EXPECT_EQ(b[3], 8) << "bits per pixel";
  const uint32_t width = le16(b, 8) - le16(b, 4) + 1, height = le16(b, 10) - le16(b, 6) + 1;
  EXPECT_EQ(b[65], 1) << "planes";
  EXPECT_EQ(le16(b, 66), width) << "bytes per line";
  // Each row decodes to exactly its width: no run crosses into the next row
  // and every byte of 0xC0 or more is written as a run of one.
  size_t at = 128;
  const size_t dataEnd = b.size() - 769;
  for (uint32_t y = 0; y < height; ++y) {
    uint32_t x = 0;
    while (x < width) {
      ASSERT_LT(at, dataEnd) << "image data ends in row " << y;
      const uint8_t c = b[at++];
      uint32_t run = 1;
      if (c >= 0xC0) {
        run = c & 0x3F;
        ASSERT_GT(run, 0u) << "run of zero in row " << y;
        ASSERT_LT(at, dataEnd);
        ++at;
      }
      x += run;
      ASSERT_LE(x, width) << "run crosses the end of row " << y;
    }
  }
  EXPECT_EQ(at, dataEnd) << "bytes between the image and the palette";
  EXPECT_EQ(b[dataEnd], 0x0C) << "palette marker";
}

INSTANTIATE_TEST_SUITE_P(Demo, AssetImage,
                         ::testing::Values(ImageCase{"texture1.pcx", 16},
                                           ImageCase{"texture2.pcx", 12}),
                         [](const auto& info) {
                           return info.index == 0 ? "Texture" : "EnvironmentMap";
                         });

TEST(AssetWriter, WritesTheSameBytesEveryRun) {
  const std::filesystem::path exe = kAssets / "veldo-make-assets";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "veldo-make-assets not built";
  std::string made = (std::filesystem::temp_directory_path() / "veldo-assets-XXXXXX").string();
  ASSERT_NE(mkdtemp(made.data()), nullptr) << "cannot make a temporary folder";
  const std::filesystem::path dir = made;
  const std::string command = "'" + exe.string() + "' '" + dir.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"object1.3ds", "object2.3ds", "texture1.pcx", "texture2.pcx"}) {
    EXPECT_EQ(readBytes(dir / name), readBytes(kAssets / name)) << name << " differs";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace veldo
