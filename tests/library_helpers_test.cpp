// What the library does for its callers: boxes over what faces use, textures
// from pixels, and file materials given to faces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>
#include <veldo/veldo.hpp>

#include "support/io_fixtures.h"

namespace veldo {
namespace {

using namespace testio;

// A mesh with the given vertices and faces (corner indices).
ObjectPtr meshOf(const std::vector<V3>& vs, const std::vector<Tri>& fs) {
  ObjectPtr o = makeObject(uint32_t(vs.size()), uint32_t(fs.size()));
  for (size_t i = 0; i < vs.size(); ++i) {
    o->vertices[i].x = vs[i].x;
    o->vertices[i].y = vs[i].y;
    o->vertices[i].z = vs[i].z;
  }
  for (size_t i = 0; i < fs.size(); ++i) {
    o->faces[i].vertices[0] = &o->vertices[fs[i].a];
    o->faces[i].vertices[1] = &o->vertices[fs[i].b];
    o->faces[i].vertices[2] = &o->vertices[fs[i].c];
  }
  return o;
}

void expectBox(const Bounds& b, V3 lo, V3 hi) {
  EXPECT_NEAR(b.min[0], lo.x, 1e-9);
  EXPECT_NEAR(b.min[1], lo.y, 1e-9);
  EXPECT_NEAR(b.min[2], lo.z, 1e-9);
  EXPECT_NEAR(b.max[0], hi.x, 1e-9);
  EXPECT_NEAR(b.max[1], hi.y, 1e-9);
  EXPECT_NEAR(b.max[2], hi.z, 1e-9);
}

// Only vertices that faces use count, each once; non-finite ones are left
// out and counted; a mesh of such vertices has an empty box.
TEST(Bounds, CoverTheUsedFiniteVertices) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ObjectPtr o = meshOf({{100, 100, 100}, {0, 0, 0}, {1, 2, 3}, {-1, 0, inf}, {0, -4, 1}},
                       {{1, 2, 3}, {1, 2, 4}});
  const Bounds b = meshBounds(o.get());
  EXPECT_EQ(b.vertices, 3u);
  EXPECT_EQ(b.nonFinite, 1u);
  expectBox(b, {0, -4, 0}, {1, 2, 3});

  ObjectPtr bad = meshOf({{nan, 0, 0}, {0, 0, 0}}, {{0, 0, 0}});
  EXPECT_TRUE(boundsEmpty(meshBounds(bad.get())));
  ObjectPtr bare = meshOf({{5, 5, 5}}, {});
  EXPECT_TRUE(boundsEmpty(meshBounds(bare.get())));
  EXPECT_TRUE(boundsEmpty(treeBounds(nullptr)));
}

// A child is placed as the renderer places it: turned about x, y, z, then
// moved, on top of its parent; the root's own place is not applied.
TEST(Bounds, TreePlacesChildrenAsTheRendererDoes) {
  ObjectPtr root = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  root->posX = 1000;  // not applied
  ObjectPtr child = meshOf({{0, 0, 0}, {2, 0, 0}, {0, 0, 1}}, {{0, 1, 2}});
  child->rotZ = 90;  // the renderer's turn: (x, y, z) to (y, -x, z)
  child->posX = 10;
  ObjectPtr grandchild = meshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  grandchild->posZ = 5;
  child->children[3] = grandchild.release();
  root->children[7] = child.release();
  // Child: (10, 0, 0), (10, -2, 0), (10, 0, 1); grandchild: (10, 0, 5),
  // (10, -1, 5), (11, 0, 5).
  const Bounds b = treeBounds(root.get());
  EXPECT_EQ(b.vertices, 9u);
  expectBox(b, {0, -2, 0}, {11, 1, 5});
  // The renderer agrees about the turn.
  double x, y, z;
  transformPoint(rotation(Axis::z, 90), 2, 0, 0, &x, &y, &z);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, -2, 1e-12);
}

TEST(TextureFromPixels, CopiesAndCountsColours) {
  const std::vector<uint8_t> pixels = {0, 3, 1, 2, 2, 1, 0, 3};  // 4 x 2
  std::vector<uint8_t> palette(768);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint8_t(i * 7);
  TexturePtr t = textureFromPixels(2, 1, pixels, palette);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->widthLog2, 2);
  EXPECT_EQ(t->heightLog2, 1);
  EXPECT_EQ(textureColors(t.get()), 4u);
  EXPECT_EQ(std::vector<uint8_t>(t->pixels, t->pixels + 8), pixels);
  EXPECT_EQ(std::vector<uint8_t>(t->palette, t->palette + 768), palette);

  // Given colours win; 256 is stored as 0; nothing given is zeros.
  Texture* all = newTexture(0, 0, nullptr, nullptr, 256);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->colorCount, 0);
  EXPECT_EQ(textureColors(all), 256u);
  EXPECT_EQ(all->pixels[0], 0);
  EXPECT_EQ(all->palette[767], 0);
  freeTexture(all);
  Texture* one = newTexture(3, 3, nullptr, nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(textureColors(one), 1u);
  freeTexture(one);

  EXPECT_EQ(newTexture(15, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(newTexture(0, 15, nullptr, nullptr), nullptr);
  EXPECT_EQ(newTexture(0, 0, nullptr, nullptr, 257), nullptr);
  EXPECT_FALSE(textureFromPixels(2, 1, std::span(pixels).first(7), palette));
  EXPECT_FALSE(textureFromPixels(2, 1, pixels, std::span(palette).first(767)));
}

// Two meshes: the first names materials "b" (faces 1, 2) and "a" (face 0);
// the second has a face without a material and one naming a missing one.
Bytes twoMeshesWithMaterials() {
  const Bytes tri = vertexList({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  auto material = [](const std::string& name, uint8_t red) {
    Bytes n(name.begin(), name.end());
    n.push_back(0);
    return chunk(0xAFFF, {chunk(0xA000, {n}), chunk(0xA020, {chunk(0x0011, {u8s({red, 0, 0})})})});
  };
  return mainChunk({meshData(
      {material("a", 10), material("b", 20),
       named("one", {mesh({tri, faceList({{0, 1, 2}, {0, 2, 1}, {1, 2, 0}},
                                         {faceMaterials("b", {1, 2}), faceMaterials("a", {0})})})}),
       named("two",
             {mesh({tri, faceList({{0, 1, 2}, {0, 2, 1}}, {faceMaterials("nothing", {1})})})})})});
}

TEST(ApplyFileMaterials, MapsEachIndexOnceInTheOrderFacesUseIt) {
  const Bytes bytes = twoMeshesWithMaterials();
  Material fallback{};
  Loaded<ObjectPtr> mesh = loadMesh(std::as_bytes(std::span(bytes)), &fallback);
  ASSERT_TRUE(mesh);
  FileMaterialsPtr file(load3dsMaterialsFromMemory(bytes.data(), bytes.size()));
  ASSERT_TRUE(file);
  ASSERT_EQ(file->materialCount, 2u);

  Material library[2] = {};
  std::vector<uint16_t> asked;
  const uint32_t met = applyFileMaterials(*mesh, *file, [&](uint16_t index) -> Material* {
    asked.push_back(index);
    return index == noFileMaterial ? nullptr : &library[index];
  });
  EXPECT_EQ(met, 3u);
  EXPECT_EQ(asked, (std::vector<uint16_t>{0, 1, noFileMaterial}));
  Object* one = mesh.get();
  Object* two = one->children[0];
  EXPECT_EQ(one->faces[0].material, &library[0]);
  EXPECT_EQ(one->faces[1].material, &library[1]);
  EXPECT_EQ(one->faces[2].material, &library[1]);
  EXPECT_EQ(two->faces[0].material, &fallback);  // null from the map: left as it was
  EXPECT_EQ(two->faces[1].material, &fallback);

  // The table mapping: by index, the fallback for the rest.
  Material other{};
  FileMaterialTable table{library, &other};
  applyFileMaterials(mesh.get(), *file, mapFileMaterialByIndex, &table);
  EXPECT_EQ(one->faces[0].material, &library[0]);
  EXPECT_EQ(two->faces[1].material, &other);

  // A mesh whose faces are not those the file lists uses no file material.
  two->faceCount = 1;
  std::vector<uint16_t> again;
  applyFileMaterials(*two, *file, [&](uint16_t index) -> Material* {
    again.push_back(index);
    return nullptr;
  });
  EXPECT_EQ(again, (std::vector<uint16_t>{noFileMaterial}));
  two->faceCount = 2;
}

TEST(ApplyFileMaterials, MaterialFromFileConvertsColoursAndPercentages) {
  FileMaterial s{};
  s.diffuse[0] = 200;
  s.diffuse[1] = 100;
  s.diffuse[2] = 50;
  s.specular[0] = s.specular[1] = s.specular[2] = 200;
  s.shininessStrength = 50;
  s.ambient[0] = 30;
  s.ambient[1] = 60;
  s.ambient[2] = 90;
  s.shininess = 31;
  struct Case {
    float transparency;
    uint8_t expected;
  };
  for (const Case c :
       {Case{0, 0}, Case{10, 1}, Case{50, 1}, Case{75, 3}, Case{99, 99}, Case{100, 255}}) {
    s.transparency = c.transparency;
    Material m{};
    m.shadeCount = 77;
    materialFromFile(s, m);
    EXPECT_EQ(m.transparency, c.expected) << c.transparency;
    EXPECT_EQ(m.diffuse[0], 200);
    EXPECT_EQ(m.diffuse[2], 50);
    EXPECT_EQ(m.specular[1], 100);
    EXPECT_EQ(m.ambient, 12);
    EXPECT_EQ(m.shininess, 16);
    EXPECT_EQ(m.shadeCount, 77);  // not the conversion's business
  }
  s.shininess = 1;
  Material m{};
  materialFromFile(s, m);
  EXPECT_EQ(m.shininess, 2);
}

}  // namespace
}  // namespace veldo
