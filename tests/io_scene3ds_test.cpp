// The 3DS scene reader: hand-built scenes whose placement is worked out by
// hand, smoothing groups, the keyframer's splines, and reading once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <set>
#include <string>
#include <vector>
#include <veldo/veldo.hpp>

#include "support/io_fixtures.h"

namespace veldo {
namespace {

using namespace testio;

struct SceneRelease {
  void operator()(Scene3ds* s) const noexcept { freeScene3ds(s); }
};
using ScenePtr = std::unique_ptr<Scene3ds, SceneRelease>;

ScenePtr readScene(const Bytes& bytes, ReadError* error = nullptr, Material* m = nullptr) {
  return ScenePtr(load3dsSceneFromMemory(bytes.data(), bytes.size(), m, error));
}

// ---- fixtures ----------------------------------------------------------------

// Angles in the file turn against the right-hand rule: -pi/2 turns x to y.
constexpr float kQuarterTurn = -std::numbers::pi_v<float> / 2;

void expectBox(const Bounds& b, V3 lo, V3 hi, const std::string& what) {
  const double want[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
  const double got[6] = {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << what << " coordinate " << k;
}

// ---- placement -------------------------------------------------------------------

// Three nodes instance one cube at known offsets: each gets a copy of it,
// moved there; the tree holds them below the root.
TEST(Scene3ds, InstancedCubeAtKnownOffsets) {
  const Bytes file =
      mainChunk({meshData({named("cube", {mesh({cubeLists()})})}),
                 keyframer({objectNode("cube", 0, 0xFFFF, {position({{0, {10, 0, 0}}})}),
                            objectNode("cube", 1, 0xFFFF, {position({{0, {0, 20, 0}}})}),
                            objectNode("cube", 2, 0xFFFF, {position({{0, {0, 0, 30}}})})})});
  ReadError error;
  ScenePtr s = readScene(file, &error);
  ASSERT_TRUE(s) << error.reason;
  EXPECT_EQ(s->warning.kind, ReadErrorKind::none);
  ASSERT_EQ(s->meshCount, 1u);
  EXPECT_STREQ(s->meshes[0].name, "cube");
  ASSERT_EQ(s->nodeCount, 3u);
  std::set<const Object*> objects;
  const V3 offsets[3] = {{10, 0, 0}, {0, 20, 0}, {0, 0, 30}};
  for (uint32_t i = 0; i < 3; ++i) {
    const SceneNode& n = s->nodes[i];
    EXPECT_EQ(n.mesh, 0u);
    EXPECT_EQ(n.parent, noSceneIndex);
    ASSERT_NE(n.object, nullptr);
    objects.insert(n.object);
    EXPECT_EQ(n.object->posX, 0.0);
    const V3 o = offsets[i];
    expectBox(meshBounds(n.object), o, {o.x + 1, o.y + 1, o.z + 1}, "node " + std::to_string(i));
  }
  EXPECT_EQ(objects.size(), 3u);  // copies, not one object three times
  expectBox(treeBounds(s->root), {0, 0, 0}, {11, 21, 31}, "tree");

  // The renderer draws it as a hand-placed scene of the same cubes.
  Material material{};
  material.shadeCount = 32;
  setShading(material, Shading::gouraud);
  material.diffuse[0] = material.diffuse[1] = material.diffuse[2] = 200;
  Palette palette{};
  buildPalette(palette, 1, 255, {&material});
  ScenePtr drawn = readScene(file, nullptr, &material);
  ASSERT_TRUE(drawn);
  Loaded<ObjectPtr> cube =
      loadMesh(std::as_bytes(std::span(file)), &material);  // as modelled, at the origin
  ASSERT_TRUE(cube);
  ObjectPtr reference = makeObject(0, 0);
  for (int i = 0; i < 3; ++i) {
    ObjectPtr c = copy(*cube);
    moveObject(c.get(), offsets[i].x, offsets[i].y, offsets[i].z);
    reference->children[i] = c.release();
  }
  auto frame = [&](Object* root) {
    root->posZ = 50;
    root->posX = -5;
    root->posY = -10;
    root->rotX = 20;
    root->rotY = 30;
    OwnedCamera camera(160, 100, 1.0, 60.0, CameraOptions{.trackSpans = false, .depthTest = true});
    LightPtr light = makeVectorLight(LightAngles{30, -40, 0}, 0.9);
    FrameContext fc;
    beginFrame(fc, camera.get());
    addLight(fc, light.get());
    addObject(fc, root);
    endFrame(fc);
    const auto px = camera.frameBuffer();
    return std::vector<uint8_t>(px.begin(), px.end());
  };
  const std::vector<uint8_t> got = frame(drawn->root);
  const std::vector<uint8_t> want = frame(reference.get());
  EXPECT_EQ(got, want);
  // Three small cubes, some 3 by 3 pixels each, all drawn.
  EXPECT_GT(std::count_if(got.begin(), got.end(), [](uint8_t p) { return p != 0; }), 30);
}

// A child under a turned, scaled parent with a pivot: the child's cube
// [0,1]^3 goes through translate(1,0,0) (its own position), then the
// parent's translate(-pivot) = (-1,0,0), scale 2, a quarter turn about z
// (x to y) and translate(5,0,0): [3,5] x [0,2] x [0,2].
TEST(Scene3ds, ChildOfTurnedScaledParentWithPivot) {
  const Bytes file = mainChunk(
      {meshData({named("parent", {mesh({cubeLists(0, 0, 0)})}),
                 named("child", {mesh({cubeLists(0, 0, 0)})})}),
       keyframer({objectNode("parent", 7, 0xFFFF,
                             {pivot(1, 0, 0), position({{0, {5, 0, 0}}}),
                              rotation({{0, {kQuarterTurn, 0, 0, 1}}}), scale({{0, {2, 2, 2}}})}),
                  objectNode("child", 9, 7, {position({{0, {1, 0, 0}}})})})});
  ScenePtr s = readScene(file);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->nodeCount, 2u);
  EXPECT_EQ(s->nodes[1].parent, 0u);
  EXPECT_EQ(s->nodes[1].id, 9);
  // The parent's own cube: translate(-1,0,0), scale 2, turn, move:
  // [-1,0] -> [-2,0] in x; turned: x' = -y in [-2,0], y' = x in [-2,0].
  expectBox(meshBounds(s->nodes[0].object), {3, -2, 0}, {5, 0, 2}, "parent");
  expectBox(meshBounds(s->nodes[1].object), {3, 0, 0}, {5, 2, 2}, "child");
  // The child hangs below its parent in the tree.
  bool below = false;
  for (Object* c : s->nodes[0].object->children) below = below || c == s->nodes[1].object;
  EXPECT_TRUE(below);
  Matrix4 w;
  sceneNodeMatrix(s.get(), 1, 0, w);
  double x, y, z;
  transformPoint(w, 1, 1, 1, &x, &y, &z);
  EXPECT_NEAR(x, 3, 1e-5);
  EXPECT_NEAR(y, 2, 1e-5);
  EXPECT_NEAR(z, 2, 1e-5);
}

// A mesh whose matrix is not the identity: its axes turned a quarter about
// z (x axis (0,1,0), y axis (-1,0,0)), its origin at (100,0,0); the file
// holds the cube where it was modelled, [100,101] x [0,1] x [0,1]. Without
// a keyframer it stays there; a node at (0,0,50) draws
// node x inverse(matrix) x v: (y, -x, z) of v - origin, moved by 50 in z.
TEST(Scene3ds, MeshMatrixThatIsNotTheIdentity) {
  const Bytes mesh1 =
      named("turned",
            {mesh({cubeLists(100, 0, 0), meshMatrix({0, 1, 0, -1, 0, 0, 0, 0, 1, 100, 0, 0})})});
  ScenePtr modelled = readScene(mainChunk({meshData({mesh1})}));
  ASSERT_TRUE(modelled);
  EXPECT_EQ(modelled->nodeCount, 0u);
  EXPECT_TRUE(modelled->meshes[0].hasMatrix);
  EXPECT_EQ(modelled->meshes[0].matrix.m[3], 100.0);
  EXPECT_EQ(modelled->meshes[0].matrix.m[4], 1.0);  // x axis's y in column 0
  expectBox(treeBounds(modelled->root), {100, 0, 0}, {101, 1, 1}, "as modelled");

  ScenePtr placed = readScene(
      mainChunk({meshData({mesh1}),
                 keyframer({objectNode("turned", 0, 0xFFFF, {position({{0, {0, 0, 50}}})})})}));
  ASSERT_TRUE(placed);
  expectBox(meshBounds(placed->nodes[0].object), {0, -1, 50}, {1, 0, 51}, "placed");
}

// A mirroring node keeps its faces' fronts outwards: the corners swap.
TEST(Scene3ds, MirroredNodeKeepsItsFrontsOutside) {
  const Bytes file =
      mainChunk({meshData({named("cube", {mesh({cubeLists()})})}),
                 keyframer({objectNode("cube", 0, 0xFFFF, {scale({{0, {-1, 1, 1}}})})})});
  ScenePtr s = readScene(file);
  ASSERT_TRUE(s);
  const Object* o = s->nodes[0].object;
  for (uint32_t f = 0; f < o->faceCount; ++f) {
    const Face& face = o->faces[f];
    double c[3] = {0, 0, 0};
    for (const Vertex* v : face.vertices) c[0] += v->x / 3, c[1] += v->y / 3, c[2] += v->z / 3;
    // The cube is [-1,0] x [0,1] x [0,1]: its centre (-0.5, 0.5, 0.5).
    const double out = (c[0] + 0.5) * face.nx + (c[1] - 0.5) * face.ny + (c[2] - 0.5) * face.nz;
    EXPECT_GT(out, 0) << "face " << f;
  }
}

// ---- smoothing groups ----------------------------------------------------------------

// A cube whose sides are in six groups: every corner's normal is its face's,
// so Gouraud shading lights each side evenly; without the chunk the corners
// average three sides, as load3ds makes them.
TEST(Scene3ds, CubeInSixGroupsHasFlatSides) {
  const auto cubeWith = [](std::initializer_list<Bytes> sub) {
    return mainChunk({meshData({named("cube", {mesh({cubeLists(0, 0, 0, sub)})})})});
  };
  ScenePtr grouped = readScene(cubeWith({smoothing({1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 32, 32})}));
  ScenePtr plain = readScene(cubeWith({}));
  ASSERT_TRUE(grouped && plain);
  ASSERT_NE(grouped->meshes[0].smoothing, nullptr);
  EXPECT_EQ(grouped->meshes[0].smoothing[5], 4u);
  EXPECT_EQ(plain->meshes[0].smoothing, nullptr);
  // The meshes as read are load3ds's either way: 8 shared corners.
  EXPECT_EQ(grouped->meshes[0].object->vertexCount, 8u);
  const Object* flat = grouped->root->children[0];
  const Object* round = plain->root->children[0];
  EXPECT_EQ(flat->vertexCount, 24u);  // 4 corners for each of 6 sides
  EXPECT_EQ(round->vertexCount, 8u);
  for (uint32_t f = 0; f < flat->faceCount; ++f) {
    const Face& face = flat->faces[f];
    for (const Vertex* v : face.vertices) {
      EXPECT_NEAR(v->nx, face.nx, 1e-12);
      EXPECT_NEAR(v->ny, face.ny, 1e-12);
      EXPECT_NEAR(v->nz, face.nz, 1e-12);
    }
    // Smooth: a corner's normal leans away from its face's.
    const Vertex* v = round->faces[f].vertices[0];
    const Face& r = round->faces[f];
    EXPECT_LT(v->nx * r.nx + v->ny * r.ny + v->nz * r.nz, 0.9);
  }

  // Drawn with Gouraud shading, each visible side is one colour: at most
  // three colours and the background, against many on the smooth cube.
  Material material{};
  material.shadeCount = 64;
  setShading(material, Shading::gouraud);
  material.diffuse[0] = material.diffuse[1] = material.diffuse[2] = 220;
  Palette palette{};
  buildPalette(palette, 1, 255, {&material});
  auto colours = [&](const Bytes& bytes) {
    ScenePtr s = readScene(bytes, nullptr, &material);
    s->root->posZ = 4;
    s->root->posX = -0.5;
    s->root->posY = -0.5;
    s->root->rotX = 25;
    s->root->rotY = 35;
    OwnedCamera camera(200, 200, 1.0, 60.0, CameraOptions{.trackSpans = false, .depthTest = true});
    LightPtr light = makeVectorLight(LightAngles{20, -30, 0}, 0.9);
    FrameContext fc;
    beginFrame(fc, camera.get());
    addLight(fc, light.get());
    addObject(fc, s->root);
    endFrame(fc);
    const auto px = camera.frameBuffer();
    return std::set<uint8_t>(px.begin(), px.end()).size();
  };
  EXPECT_LE(colours(cubeWith({smoothing({1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 32, 32})})), 4u);
  EXPECT_GT(colours(cubeWith({})), 10u);
}

// A cylinder with one group round its side and others on its caps: the
// side's corners point straight out (smooth round), the caps' along the
// axis (flat); a face with mask 0 is flat among smooth neighbours.
TEST(Scene3ds, CylinderSmoothSideFlatCaps) {
  constexpr int kSides = 12;
  std::vector<V3> v;
  for (int i = 0; i < kSides; ++i) {
    const double a = 2 * std::numbers::pi * i / kSides;
    v.push_back({float(std::cos(a)), float(std::sin(a)), 0});
    v.push_back({float(std::cos(a)), float(std::sin(a)), 2});
  }
  v.push_back({0, 0, 0});  // 24: bottom centre
  v.push_back({0, 0, 2});  // 25: top centre
  std::vector<Tri> f;
  std::vector<uint32_t> masks;
  for (int i = 0; i < kSides; ++i) {
    const uint16_t b0 = uint16_t(2 * i), t0 = uint16_t(2 * i + 1);
    const uint16_t b1 = uint16_t(2 * ((i + 1) % kSides)), t1 = uint16_t(b1 + 1);
    f.push_back({b0, b1, t1});
    f.push_back({b0, t1, t0});
    masks.push_back(1);
    masks.push_back(i == 3 ? 0 : 1);  // one flat face on the side
  }
  for (int i = 0; i < kSides; ++i) {
    const uint16_t b0 = uint16_t(2 * i), b1 = uint16_t(2 * ((i + 1) % kSides));
    f.push_back({24, b1, b0});
    masks.push_back(2);
    f.push_back({25, uint16_t(b0 + 1), uint16_t(b1 + 1)});
    masks.push_back(4);
  }
  const Bytes file = mainChunk(
      {meshData({named("cyl", {mesh({vertexList(v), faceList(f, {smoothing(masks)})})})})});
  ScenePtr s = readScene(file);
  ASSERT_TRUE(s);
  const Object* o = s->root->children[0];
  for (uint32_t i = 0; i < o->faceCount; ++i) {
    const Face& face = o->faces[i];
    const bool cap = i >= 2 * kSides;
    for (const Vertex* c : face.vertices) {
      if (cap || masks[i] == 0) {
        EXPECT_NEAR(c->nx, face.nx, 1e-9) << i;
        EXPECT_NEAR(c->nz, face.nz, 1e-9) << i;
      } else {
        // Out from the axis, near where the corner is; not along it.
        EXPECT_NEAR(c->nz, 0, 1e-9) << i;
        EXPECT_GT(c->nx * c->x + c->ny * c->y, 0.95) << i;
      }
    }
  }
}

// More than 64 different masks at one vertex: faces share it only with
// faces of their own mask. A fan of 70 faces with masks 1..70 round one
// centre gives the centre 70 vertices; two faces of one mask share theirs.
TEST(Scene3ds, ManyMasksAtOneVertex) {
  constexpr int kFaces = 70;
  std::vector<V3> v = {{0, 0, 0}};
  for (int i = 0; i <= kFaces; ++i) {
    const double a = 3.0 * i / kFaces;
    v.push_back({float(std::cos(a)), float(std::sin(a)), 0});
  }
  std::vector<Tri> f;
  std::vector<uint32_t> masks;
  for (int i = 0; i < kFaces; ++i) {
    f.push_back({0, uint16_t(i + 1), uint16_t(i + 2)});
    masks.push_back(uint32_t(i + 1));
  }
  f.push_back({0, 1, 2});  // a second face of mask 1
  masks.push_back(1);
  ScenePtr s = readScene(mainChunk(
      {meshData({named("fan", {mesh({vertexList(v), faceList(f, {smoothing(masks)})})})})}));
  ASSERT_TRUE(s);
  const Object* o = s->root->children[0];
  std::set<const Vertex*> centres;
  for (uint32_t i = 0; i < o->faceCount; ++i) centres.insert(o->faces[i].vertices[0]);
  EXPECT_EQ(centres.size(), size_t(kFaces));
  EXPECT_EQ(o->faces[0].vertices[0], o->faces[kFaces].vertices[0]);
}

// ---- animation ---------------------------------------------------------------------------

// Two position keys with plain splines move along the straight line; three
// pass through every key; before the first and after the last the ends hold.
// A turn of a quarter between two keys is halfway at the middle frame.
TEST(Scene3ds, TracksFollowTheirSplines) {
  const Bytes file = mainChunk(
      {meshData({named("cube", {mesh({cubeLists()})})}),
       keyframer({objectNode("cube", 0, 0xFFFF,
                             {position({{10, {0, 0, 0}}, {20, {10, 0, 0}}, {40, {10, 20, 0}}}),
                              rotation({{10, {0, 0, 0, 1}}, {20, {kQuarterTurn, 0, 0, 1}}})})})});
  ScenePtr s = readScene(file);
  ASSERT_TRUE(s);
  auto at = [&](double frame, V3 p) {
    Matrix4 w;
    sceneNodeMatrix(s.get(), 0, frame, w);
    double x, y, z;
    transformPoint(w, p.x, p.y, p.z, &x, &y, &z);
    return V3{float(x), float(y), float(z)};
  };
  auto near = [](V3 a, V3 b) {
    return std::fabs(a.x - b.x) < 1e-4 && std::fabs(a.y - b.y) < 1e-4 &&
           std::fabs(a.z - b.z) < 1e-4;
  };
  EXPECT_TRUE(near(at(0, {0, 0, 0}), {0, 0, 0}));
  EXPECT_TRUE(near(at(20, {0, 0, 0}), {10, 0, 0}));
  EXPECT_TRUE(near(at(40, {0, 0, 0}), {10, 20, 0}));
  EXPECT_TRUE(near(at(99, {0, 0, 0}), {10, 20, 0}));
  const V3 mid = at(15, {0, 0, 0});
  EXPECT_GT(mid.x, 2);
  EXPECT_LT(mid.x, 8);
  // The turn: (1,0,0) goes to (cos 45, sin 45, 0) at frame 15, to (0,1,0) at 20.
  const V3 t15 = at(15, {1, 0, 0}), p15 = at(15, {0, 0, 0});
  EXPECT_NEAR(t15.x - p15.x, std::sqrt(0.5), 1e-4);
  EXPECT_NEAR(t15.y - p15.y, std::sqrt(0.5), 1e-4);
  const V3 t20 = at(20, {1, 0, 0});
  EXPECT_NEAR(t20.x, 10, 1e-4);
  EXPECT_NEAR(t20.y, 1, 1e-4);

  // Two keys: the straight line, evenly.
  const Bytes line = mainChunk(
      {meshData({named("cube", {mesh({cubeLists()})})}),
       keyframer({objectNode("cube", 0, 0xFFFF, {position({{0, {0, 0, 0}}, {10, {10, 0, 0}}})})})});
  ScenePtr l = readScene(line);
  ASSERT_TRUE(l);
  for (int f = 0; f <= 10; ++f) {
    Matrix4 w;
    sceneNodeMatrix(l.get(), 0, f, w);
    EXPECT_NEAR(w.m[3], f, 1e-9);
  }
  EXPECT_EQ(l->frameStart, 0);
  EXPECT_EQ(l->frameEnd, 100);  // the segment chunk
  // Without the segment chunk the animation spans its keys.
  ScenePtr bare = readScene(mainChunk(
      {meshData({named("cube", {mesh({cubeLists()})})}),
       chunk(0xB000,
             {objectNode("cube", 0, 0xFFFF, {position({{5, {0, 0, 0}}, {25, {1, 0, 0}}})})})}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->frameStart, 5);
  EXPECT_EQ(bare->frameEnd, 25);
  // poseScene moves the drawn vertices.
  poseScene(l.get(), 5);
  expectBox(meshBounds(l->nodes[0].object), {5, 0, 0}, {6, 1, 1}, "frame 5");
  poseScene(l.get(), 0);
  expectBox(meshBounds(l->nodes[0].object), {0, 0, 0}, {1, 1, 1}, "frame 0");
}

// Tension 1 stops at every key (zero tangents); bias pulls the curve.
TEST(Scene3ds, TensionContinuityAndBiasShapeTheCurve) {
  auto xAt = [](const std::vector<float>& tcb, double frame) {
    const Bytes file = mainChunk(
        {meshData({named("cube", {mesh({cubeLists()})})}),
         keyframer({objectNode(
             "cube", 0, 0xFFFF,
             {position({{0, {0, 0, 0}, tcb}, {10, {10, 0, 0}, tcb}, {20, {10, 10, 0}, tcb}})})})});
    ScenePtr s = readScene(file);
    Matrix4 w;
    sceneNodeMatrix(s.get(), 0, frame, w);
    return std::pair<double, double>(w.m[3], w.m[7]);
  };
  // Tension 1: a Hermite curve with no tangents, so at a quarter of the way
  // it is at h2(0.25) = 0.15625 of the chord.
  EXPECT_NEAR(xAt({1, 0, 0}, 2.5).first, 1.5625, 1e-5);
  // Plain keys overshoot nothing on the way into the corner but bend: at
  // frame 15 y lies between the chord's 5 and the key's 10 or below.
  const auto plain = xAt({0, 0, 0}, 15);
  EXPECT_GT(plain.first, 10);  // carried on past x = 10 by the incoming tangent
  const auto biased = xAt({0, 0, 1}, 15);
  EXPECT_GT(biased.first, plain.first);  // bias 1 follows the first chord further
}

// ---- reading -------------------------------------------------------------------------------

// Materials, groups, two-sided flags and texture-map parameters come from
// the same single pass, also from a FIFO that is written once.
TEST(Scene3ds, OnePassReadsMaterialsFromAFifo) {
  auto f32c = [](uint16_t id, float v) { return chunk(id, {f32le(v)}); };
  const Bytes material = chunk(
      0xAFFF, {chunk(0xA000, {cstr("red")}), chunk(0xA020, {chunk(0x0011, {u8s({200, 10, 10})})}),
               chunk(0xA081, {}),
               chunk(0xA200, {chunk(0xA300, {cstr("BRICK.PCX")}), f32c(0xA354, 2), f32c(0xA356, 3),
                              f32c(0xA358, 0.25f), f32c(0xA35A, 0.5f), f32c(0xA35C, 45)})});
  const Bytes file = mainChunk({meshData(
      {material, named("cube", {mesh({cubeLists(0, 0, 0, {faceMaterials("red", {0, 1, 2})})})})})});
  FifoFeed fifo(file);
  Material fallback{};
  ReadError error;
  ScenePtr s(load3dsScene(fifo.path(), &fallback, &error));
  ASSERT_TRUE(s) << error.reason;
  ASSERT_EQ(s->materials->materialCount, 1u);
  const FileMaterial& m = s->materials->materials[0];
  EXPECT_STREQ(m.name, "red");
  EXPECT_EQ(m.diffuse[0], 200);
  EXPECT_EQ(m.twoSided, 1);
  EXPECT_STREQ(m.textureFile, "BRICK.PCX");
  EXPECT_EQ(m.mapUScale, 2);
  EXPECT_EQ(m.mapVScale, 3);
  EXPECT_EQ(m.mapUOffset, 0.25f);
  EXPECT_EQ(m.mapVOffset, 0.5f);
  EXPECT_EQ(m.mapRotation, 45);
  EXPECT_EQ(s->materials->meshes[0].faceMaterial[2], 0);
  EXPECT_EQ(s->materials->meshes[0].faceMaterial[3], noFileMaterial);
  EXPECT_EQ(s->meshes[0].twoSided, 1);
  const Object* drawn = s->root->children[0];
  EXPECT_EQ(drawn->cullBackfaces, 0);
  EXPECT_EQ(drawn->lightBackfaces, 1);

  Material red{};
  FileMaterialTable table{&red, nullptr};
  EXPECT_EQ(applySceneMaterials(s.get(), mapFileMaterialByIndex, &table), 2u);
  EXPECT_EQ(drawn->faces[0].material, &red);
  EXPECT_EQ(drawn->faces[3].material, &fallback);
  EXPECT_EQ(s->meshes[0].object->faces[1].material, &red);
}

// A file cut inside a chunk still gives what it holds, with a warning that
// says where it ended; a whole file gives none.
TEST(Scene3ds, PartialReadIsAWarningBesideTheResult) {
  const Bytes two = mainChunk(
      {meshData({named("a", {mesh({cubeLists()})}), named("b", {mesh({cubeLists(5, 0, 0)})})})});
  ScenePtr whole = readScene(two);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->warning.kind, ReadErrorKind::none);
  EXPECT_EQ(whole->meshCount, 2u);
  // The second mesh's vertex list starts at byte 248 (main, mesh data and
  // the first named object of 234 bytes, the second's header and name).
  const Bytes cut(two.begin(), two.begin() + 260);
  ScenePtr part = readScene(cut);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->meshCount, 2u);
  EXPECT_EQ(part->warning.kind, ReadErrorKind::truncated);
  EXPECT_EQ(part->warning.offset, 260u);
  EXPECT_EQ(part->warning.reason, "file ends at byte 260 inside chunk 0x4110 at byte 248");
}

// The meshes are load3ds's, chain order and all.
TEST(Scene3ds, MeshesAreWhatLoad3dsReads) {
  const std::filesystem::path dir = testdataDir();
  if (dir.empty()) GTEST_SKIP() << "third-party test files not found";
  int compared = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "3ds")) {
    ReadError why;
    ObjectPtr chain(load3ds(e.path().c_str(), nullptr, &why));
    ScenePtr s(load3dsScene(e.path().c_str(), nullptr, nullptr));
    ASSERT_EQ(chain != nullptr, s != nullptr) << e.path() << ": " << why.reason;
    if (!chain) continue;
    uint32_t i = 0;
    for (const Object* o = chain.get(); o != nullptr; o = o->children[0], ++i) {
      ASSERT_LT(i, s->meshCount) << e.path();
      const Object* m = s->meshes[i].object;
      ASSERT_EQ(m->vertexCount, o->vertexCount) << e.path();
      ASSERT_EQ(m->faceCount, o->faceCount) << e.path();
      EXPECT_EQ(std::memcmp(m->vertices, o->vertices, sizeof(Vertex) * o->vertexCount), 0);
      for (uint32_t f = 0; f < o->faceCount; ++f) {
        ASSERT_EQ(m->faces[f].vertices[1] - m->vertices, o->faces[f].vertices[1] - o->vertices);
        ASSERT_EQ(m->faces[f].texU[2], o->faces[f].texU[2]);
      }
    }
    EXPECT_EQ(i, s->meshCount) << e.path();
    ++compared;
  }
  EXPECT_GT(compared, 20);
}

// Beyond the documented limits the reader refuses, saying which.
TEST(Scene3ds, LimitsAreRefusedWithTheirReason) {
  Bytes many;
  const Bytes empty = chunk(0xAFFF, {});
  for (uint32_t i = 0; i <= maxMaterialsPer3dsFile; ++i)
    many.insert(many.end(), empty.begin(), empty.end());
  ReadError error;
  const Bytes file = mainChunk({meshData({many, named("a", {mesh({cubeLists()})})})});
  EXPECT_FALSE(readScene(file, &error));
  EXPECT_EQ(error.kind, ReadErrorKind::tooLarge);
  EXPECT_NE(error.reason.find("more than 4096 materials"), std::string::npos) << error.reason;
  // load3ds has no such limit: materials are nothing to it.
  EXPECT_TRUE(ObjectPtr(load3dsFromMemory(file.data(), file.size(), nullptr)));
  EXPECT_FALSE(FileMaterialsPtr(load3dsMaterialsFromMemory(file.data(), file.size(), &error)));
  EXPECT_EQ(error.kind, ReadErrorKind::tooLarge);
}

}  // namespace
}  // namespace veldo
