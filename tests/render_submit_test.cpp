#include <gtest/gtest.h>
#include <veldo/material/material.h>
#include <veldo/render/frame.h>
#include <veldo/render/render_p.h>
#include <veldo/render/submit.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace veldo {
namespace {

// A mesh whose arrays live in vectors, so a test needs no object operations.
// With the camera at the origin and unturned and the object unturned at the
// origin, camera space equals object space exactly.
struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<Face> faces;
  Object object{};

  Mesh(std::vector<std::array<double, 3>> points, std::vector<std::array<int, 3>> corners,
       Material* material) {
    for (const auto& p : points) {
      Vertex v{};
      v.x = p[0];
      v.y = p[1];
      v.z = p[2];
      v.nz = -1.0;  // towards the camera
      vertices.push_back(v);
    }
    for (const auto& c : corners) {
      Face f{};
      f.nz = -1.0;
      for (int k = 0; k < 3; ++k) f.vertices[k] = &vertices[static_cast<size_t>(c[k])];
      f.material = material;
      faces.push_back(f);
    }
    object.vertexCount = static_cast<uint32_t>(vertices.size());
    object.faceCount = static_cast<uint32_t>(faces.size());
    object.vertices = vertices.empty() ? nullptr : vertices.data();
    object.faces = faces.empty() ? nullptr : faces.data();
    object.cullBackfaces = 1;
  }
  Mesh(const Mesh&) = delete;
};

double below(double v) {
  return std::nextafter(v, -std::numeric_limits<double>::infinity());
}
double above(double v) {
  return std::nextafter(v, std::numeric_limits<double>::infinity());
}

struct SubmitFixture : ::testing::Test {
  std::vector<uint8_t> frame = std::vector<uint8_t>(320 * 200);
  Material material{};  // solid, unshaded
  Camera* cam = nullptr;

  void SetUp() override {
    cam = newCamera(320, 200, 1.0, 90.0, 0, frame.data(), nullptr);
    ASSERT_NE(cam, nullptr);
  }
  void TearDown() override {
    // The meshes of the frame are gone by now: release it without drawing.
    renderState.queuedCount = 0;
    endFrame();
    freeCamera(cam);
  }
  // Depth at which one unit of x or y projects to exactly one pixel.
  double unitDepth() const { return renderState.projScale; }
};

TEST_F(SubmitFixture, DepthLimitsMarkVerticesAndSkipTheirFaces) {
  beginFrame(cam);
  struct Case {
    double z;
    bool projected;
  };
  const Case cases[] = {
      {0.01, false},       {above(0.01), true}, {8e30, false},
      {below(8e30), true}, {-5.0, false},       {std::nan(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    Mesh m({{0, 0, c.z}, {1, 0, 10}, {0, 1, 10}}, {{0, 1, 2}}, &material);
    m.object.cullBackfaces = 0;
    m.vertices[0].screenY = 12345;
    const int32_t before = renderState.queuedCount;
    addObject(&m.object);
    EXPECT_EQ(m.vertices[0].viewZ == c.z, !std::isnan(c.z));
    if (c.projected) {
      EXPECT_EQ(m.vertices[0].screenX, renderState.centerX16);
      EXPECT_EQ(m.vertices[0].screenY, renderState.centerY16);
      EXPECT_EQ(renderState.queuedCount, before + 1);
    } else {
      EXPECT_EQ(m.vertices[0].screenX, noProjection);
      EXPECT_EQ(m.vertices[0].screenY, 12345);  // not written
      EXPECT_EQ(renderState.queuedCount, before);
    }
  }
}

// Infinite depths and NaN clips never reach the queue, so no key is NaN and
// sorting always has a strict weak order to work with. A triangle with one
// corner at +infinity and one at -infinity would have the key inf + -inf.
TEST_F(SubmitFixture, NoQueuedKeyIsNaN) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  struct Case {
    const char* name;
    double nearClip, farClip;
    std::array<double, 3> z;
    int queued;
  } cases[] = {
      {"NaN clips", nan, nan, {inf, -inf, 10}, 0},
      {"NaN near clip", nan, 8e30, {10, 10, 10}, 0},
      {"NaN far clip", 0.01, nan, {10, 10, 10}, 0},
      {"infinite clips", -inf, inf, {inf, -inf, 10}, 0},
      {"infinite clips, finite depths", -inf, inf, {-1e308, -1e308, 10}, 1},  // key -inf
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cam->nearClip = c.nearClip;
    cam->farClip = c.farClip;
    beginFrame(cam);
    Mesh m({{0, 0, c.z[0]}, {0, 0, c.z[1]}, {0, 0, c.z[2]}}, {{0, 1, 2}}, &material);
    m.object.cullBackfaces = 0;
    addObject(&m.object);
    EXPECT_EQ(renderState.queuedCount, c.queued);
    for (int32_t i = 0; i < renderState.queuedCount; ++i) {
      EXPECT_FALSE(std::isnan(renderState.queue[i].key));
    }
    renderState.queuedCount = 0;
    endFrame();
  }
  // A rotated object whose finite coordinates overflow in the transformation.
  cam->nearClip = -inf;
  cam->farClip = inf;
  beginFrame(cam);
  Mesh m({{1.7e308, 1.7e308, 1.7e308}, {-1.7e308, -1.7e308, 1.7e308}, {0, 0, 10}}, {{0, 1, 2}},
         &material);
  m.object.cullBackfaces = 0;
  m.object.rotX = 30;
  m.object.rotY = 40;
  addObject(&m.object);
  for (int32_t i = 0; i < renderState.queuedCount; ++i) {
    EXPECT_FALSE(std::isnan(renderState.queue[i].key));
  }
}

TEST_F(SubmitFixture, GuardBandIsExclusiveAndProjectionIsTruncated) {
  cam->aspect = 0.8;  // vertical offsets are 1.25 times larger on screen
  beginFrame(cam);
  const double gx = renderState.guardX;
  const double gy = renderState.guardY;
  ASSERT_EQ(gx, 6400.0);
  ASSERT_EQ(gy, 4000.0);
  const double z = unitDepth();
  const double yScale = 65536.0 * renderState.invAspect;
  struct Case {
    double x, y;
    bool projected;
    int32_t screenX, screenY;  // offsets from the centre, 16.16
  };
  const Case cases[] = {
      {gx, 0, false, 0, 0},
      {-gx, 0, false, 0, 0},
      {0, gy, false, 0, 0},
      {0, -gy, false, 0, 0},
      {below(gx), 0, true, static_cast<int32_t>(below(gx) * 65536.0), 0},
      {above(-gx), 0, true, static_cast<int32_t>(above(-gx) * 65536.0), 0},
      // py is tested before the aspect: 3999.99 is inside although it lands
      // 5000 pixels above the centre.
      {0, below(gy), true, 0, -static_cast<int32_t>(below(gy) * yScale)},
      // Truncation toward zero on both sides of the centre.
      {1.75 / 65536.0, -1.75 / 65536.0, true, 1, static_cast<int32_t>(1.75 / 65536.0 * yScale)},
      {-1.75 / 65536.0, 1.75 / 65536.0, true, -1, -static_cast<int32_t>(1.75 / 65536.0 * yScale)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    Mesh m({{c.x, c.y, z}}, {{0, 0, 0}}, &material);
    addObject(&m.object);
    if (c.projected) {
      EXPECT_EQ(m.vertices[0].screenX, renderState.centerX16 + c.screenX);
      EXPECT_EQ(m.vertices[0].screenY, renderState.centerY16 + c.screenY);
    } else {
      EXPECT_EQ(m.vertices[0].screenX, noProjection);
    }
  }
}

// A camera far larger than the 20-screen guard band can serve: every
// accepted vertex must still have its exact 16.16 position, not a wrapped one.
TEST(SubmitGuardBand, HugeCameraNeverProducesAnOverflowedPosition) {
  struct Size {
    int32_t width, height;
    double aspect;
  };
  for (const Size size : {Size{30000, 30000, 0.25}, Size{30000, 30000, 3.0}, Size{1600, 1600, 1.0},
                          Size{320, 200, 0.05}}) {
    SCOPED_TRACE(size.width);
    Camera* cam = newCamera(size.width, size.height, size.aspect, 90.0, 0, nullptr, nullptr);
    ASSERT_NE(cam, nullptr);
    cam->vertexLighting = 0;
    cam->envMapping = 0;
    beginFrame(cam);
    const double z = renderState.projScale;  // one unit, one pixel
    const double yScale = 65536.0 * renderState.invAspect;
    const double gx = renderState.guardX;
    const double gy = renderState.guardY;
    std::mt19937 rng(7);
    // Offsets in and beyond the band on both axes, the exact edges of the
    // band, and offsets at 20 screens, which would overflow here.
    std::uniform_real_distribution<double> ox(-1.5 * gx, 1.5 * gx);
    std::uniform_real_distribution<double> oy(-1.5 * gy, 1.5 * gy);
    std::vector<std::array<double, 3>> points;
    for (int i = 0; i < 4000; ++i) points.push_back({ox(rng), oy(rng), z});
    for (double sx : {-1.0, 1.0}) {
      for (double sy : {-1.0, 1.0}) {
        points.push_back({sx * below(gx), sy * below(gy), z});
        points.push_back({sx * gx, 0.0, z});
        points.push_back({0.0, sy * gy, z});
        points.push_back({sx * below(20.0 * size.width), sy * below(20.0 * size.height), z});
      }
    }
    Material material{};
    Mesh m(points, {{0, 1, 2}}, &material);
    addObject(&m.object);
    int accepted = 0;
    for (const Vertex& v : m.vertices) {
      const double px = v.viewX;
      const double py = v.viewY;
      const bool inside = -gx < px && px < gx && -gy < py && py < gy;
      ASSERT_EQ(v.screenX != noProjection, inside);
      if (!inside) continue;
      ++accepted;
      const int64_t wantX = int64_t{renderState.centerX16} + static_cast<int64_t>(px * 65536.0);
      const int64_t wantY = int64_t{renderState.centerY16} - static_cast<int64_t>(py * yScale);
      ASSERT_EQ(v.screenX, wantX);
      ASSERT_EQ(v.screenY, wantY);
      // One pixel of headroom on every side.
      ASSERT_LE(std::abs(wantX), int64_t{32767} << 16);
      ASSERT_LE(std::abs(wantY), int64_t{32767} << 16);
    }
    EXPECT_GT(accepted, 1000);
    // The band still reaches well beyond the screen on every side.
    EXPECT_GT(gx, cam->centerX);
    EXPECT_GT(gy * std::fabs(renderState.invAspect), cam->centerY);
    renderState.queuedCount = 0;  // the camera has no frame buffer to draw into
    endFrame();
    freeCamera(cam);
  }
}

TEST_F(SubmitFixture, ScreenOutcodeUsesWholePixelsAgainstTheClipRectangle) {
  cam->clipLeft = 10;
  cam->clipTop = 20;
  cam->clipRight = 300;
  cam->clipBottom = 180;
  beginFrame(cam);
  auto at = [](int32_t column, int32_t fraction) { return column * 65536 + fraction; };
  struct Case {
    int32_t x, y;
    int8_t bits;
  };
  const Case cases[] = {
      {at(10, 0), at(20, 0), 0},
      {at(9, 65535), at(20, 0), 1},
      {at(300, 65535), at(180, 65535), 0},  // exactly on clipRight / clipBottom
      {at(301, 0), at(50, 0), 2},
      {at(50, 0), at(181, 0), 4},
      {at(50, 0), at(19, 65535), 8},
      {-1, -1, 1 | 8},  // a fraction left of and above the origin is column -1
      {INT32_MAX, INT32_MIN, 2 | 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(screenOutcode(c.x, c.y), c.bits);
  }
}

TEST_F(SubmitFixture, FacesBeyondOneClipEdgeAreSkipped) {
  beginFrame(cam);
  const double z = unitDepth();
  // Pixel offsets from the centre (160, 100); y up.
  struct Case {
    const char* what;
    std::array<std::array<double, 3>, 3> corners;
    bool queued;
  };
  const Case cases[] = {
      {"all left", {{{-200, 0, z}, {-190, 5, z}, {-195, -5, z}}}, false},
      {"all above", {{{-10, 150, z}, {10, 150, z}, {0, 160, z}}}, false},
      {"all right", {{{170, 0, z}, {180, 5, z}, {175, -5, z}}}, false},
      {"all below", {{{-10, -101, z}, {10, -101, z}, {0, -120, z}}}, false},
      {"left, right and above", {{{-200, 0, z}, {200, 0, z}, {0, 150, z}}}, true},
      // Around the top-left corner without touching the screen.
      {"corner, no pixel", {{{-210, 90, z}, {-150, 150, z}, {-210, 150, z}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh m({c.corners[0], c.corners[1], c.corners[2]}, {{0, 1, 2}}, &material);
    const int32_t before = renderState.queuedCount;
    addObject(&m.object);
    EXPECT_EQ(renderState.queuedCount - before, c.queued ? 1 : 0);
  }
}

TEST_F(SubmitFixture, BackfacesAreCulledAtTheThreshold) {
  beginFrame(cam);
  // d = the camera-space face normal (1, 0, 0) dotted with the first corner.
  struct Case {
    double x;
    uint8_t cull;
    bool queued;
  };
  const Case cases[] = {
      {-0.001, 1, false}, {below(-0.001), 1, true}, {0.5, 1, false},
      {0.0, 1, false},    {-0.001, 0, true},        {0.5, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " cull " << int{c.cull});
    Mesh m({{c.x, 0, 10}, {1, 0, 10}, {0, 1, 10}}, {{0, 1, 2}}, &material);
    m.faces[0].nx = 1.0;
    m.faces[0].nz = 0.0;
    m.object.cullBackfaces = c.cull;
    const int32_t before = renderState.queuedCount;
    addObject(&m.object);
    EXPECT_EQ(renderState.queuedCount - before, c.queued ? 1 : 0);
  }
}

TEST_F(SubmitFixture, LightingRuleSumsClampsAndHonoursLightBackfaces) {
  Light a{}, b{};
  setLight(&a, 1, 0, 0, 0, 0.77);  // (0, 0, -1): towards the camera
  setLight(&b, 1, 0, 0, 0, 0.69);
  struct Case {
    const char* what;
    double nz;          // vertex normal, along z
    uint8_t lightBack;  // object's lightBackfaces
    double intensityB;
    double shade;
  };
  const Case cases[] = {
      {"two full lights clamp", -1.0, 0, 0.69, 1.0},
      {"one light under 1", -1.0, 0, 0.0, 0.125 + 0.77},  // base 0.125
      {"facing away keeps base", 1.0, 0, 0.69, 0.125},
      {"facing away, lit from behind", 1.0, 1, 0.0, 0.125 - (-0.77)},
      {"edge-on adds nothing", 0.0, 1, 0.69, 0.125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.intensity = c.intensityB;
    beginFrame(cam);
    addLight(&a);
    addLight(&b);
    Mesh m({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}, {{0, 1, 2}}, &material);
    for (Vertex& v : m.vertices) {
      v.baseShade = 0.125;
      v.nz = c.nz;
    }
    m.vertices[2].nz = 0.0;
    m.vertices[2].nx = 1.0;  // sideways: no light reaches it
    m.object.lightBackfaces = c.lightBack;
    addObject(&m.object);
    EXPECT_EQ(m.vertices[0].shade, c.shade);
    EXPECT_EQ(m.vertices[2].shade, 0.125);
    endFrame();
  }
  // Behind the surface with lightBackfaces, a light counts as if in front.
  b.intensity = 0.69;
  beginFrame(cam);
  addLight(&a);
  Mesh front({{0, 0, 10}}, {{0, 0, 0}}, &material);
  Mesh back({{0, 0, 10}}, {{0, 0, 0}}, &material);
  back.vertices[0].nz = 1.0;
  back.object.lightBackfaces = 1;
  addObject(&front.object);
  addObject(&back.object);
  EXPECT_EQ(front.vertices[0].shade, back.vertices[0].shade);
  EXPECT_EQ(front.vertices[0].shade, 0.77);
}

TEST_F(SubmitFixture, PointLightsAreAimedFromThePointBeingLit) {
  Light p{};
  setLight(&p, 2, 0.0, 0.0, 0.0, 0.5);  // at the camera
  beginFrame(cam);
  addLight(&p);
  // Facing the camera from (3, 0, 4): the light comes from (-0.6, 0, -0.8).
  Mesh m({{3, 0, 4}, {0, 1, 10}, {0, 0, 10}}, {{0, 1, 2}}, &material);
  addObject(&m.object);
  EXPECT_DOUBLE_EQ(m.vertices[0].shade, 0.8 * 0.5);
  EXPECT_DOUBLE_EQ(m.vertices[2].shade, 0.5);
  // The scratch direction holds the last point lit: straight back to the camera.
  EXPECT_EQ(renderState.lightDirs[0], 0.0);
  EXPECT_EQ(renderState.lightDirs[1], 0.0);
  EXPECT_EQ(renderState.lightDirs[2], -1.0);
}

TEST_F(SubmitFixture, FlatShadeOnlyForOddShadings) {
  Light a{};
  setLight(&a, 1, 0, 0, 0, 0.6);
  beginFrame(cam);
  addLight(&a);
  for (uint8_t fillShade : {0, 1, 2, 3}) {
    SCOPED_TRACE(int{fillShade});
    Material mat{};
    mat.fillShade = fillShade;
    Mesh m({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}, {{0, 1, 2}}, &mat);
    m.faces[0].flatShade = 0.9;
    m.vertices[0].baseShade = 0.3;  // vertices only: faces start from 0
    addObject(&m.object);
    EXPECT_EQ(m.faces[0].flatShade, (fillShade & 1) != 0 ? 0.6 : 0.0);
  }
}

TEST_F(SubmitFixture, SwitchedOffVertexWorkLeavesFieldsAlone) {
  Light a{};
  setLight(&a, 1, 0, 0, 0, 0.6);
  struct Case {
    uint8_t lighting, env;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    SCOPED_TRACE(testing::Message() << int{c.lighting} << int{c.env});
    cam->vertexLighting = c.lighting;
    cam->envMapping = c.env;
    beginFrame(cam);
    addLight(&a);
    Mesh m({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}, {{0, 1, 2}}, &material);
    m.vertices[0].nx = 1.0;  // environment (1, 0) of the normal's x and y
    m.vertices[0].nz = 0.0;
    m.vertices[1].nx = -0.5;
    m.vertices[1].ny = 0.25;
    for (Vertex& v : m.vertices) {
      v.shade = 0.125;
      v.envU = v.envV = 777;
    }
    addObject(&m.object);
    if (c.lighting != 0) {
      EXPECT_EQ(m.vertices[0].shade, 0.0);
      EXPECT_EQ(m.vertices[2].shade, 0.6);
    } else {
      EXPECT_EQ(m.vertices[0].shade, 0.125);
    }
    if (c.env != 0) {
      EXPECT_EQ(m.vertices[0].envU, 65536);
      EXPECT_EQ(m.vertices[0].envV, 32768);
      EXPECT_EQ(m.vertices[1].envU, 16384);
      EXPECT_EQ(m.vertices[1].envV, 40960);
    } else {
      EXPECT_EQ(m.vertices[0].envU, 777);
      EXPECT_EQ(m.vertices[0].envV, 777);
    }
    endFrame();
  }
}

// Normals that are not unit vectors must not turn into undefined conversions.
TEST_F(SubmitFixture, WildNormalsGiveSaturatedEnvironmentCoordinates) {
  beginFrame(cam);
  Mesh m({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}, {{0, 1, 2}}, &material);
  m.vertices[0].nx = 1e300;
  m.vertices[0].ny = -1e300;
  m.vertices[1].nx = std::nan("");
  addObject(&m.object);
  EXPECT_EQ(m.vertices[0].envU, INT32_MAX);
  EXPECT_EQ(m.vertices[0].envV, INT32_MIN);
  EXPECT_EQ(m.vertices[1].envU, 0);
}

TEST_F(SubmitFixture, ChildrenAreQueuedFirstWithTheirParentsTransform) {
  beginFrame(cam);
  Mesh parent({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {{0, 1, 2}}, &material);
  Mesh child0({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, &material);
  Mesh child5({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, &material);
  Mesh grandchild({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, &material);
  parent.object.posZ = 10.0;
  parent.object.rotZ = 90.0;
  parent.object.children[5] = &child5.object;
  parent.object.children[0] = &child0.object;
  child0.object.children[2] = &grandchild.object;
  child0.object.posX = 1.0;
  for (Mesh* m : {&parent, &child0, &child5, &grandchild}) m->object.cullBackfaces = 0;
  addObject(&parent.object);
  ASSERT_EQ(renderState.queuedCount, 4);
  EXPECT_EQ(renderState.queue[0].face, &grandchild.faces[0]);
  EXPECT_EQ(renderState.queue[1].face, &child0.faces[0]);
  EXPECT_EQ(renderState.queue[2].face, &child5.faces[0]);
  EXPECT_EQ(renderState.queue[3].face, &parent.faces[0]);
  // The child's origin, moved by 1 along x, then turned 90 degrees about the
  // parent's z (x' = c x + s y, y' = -s x + c y) and moved to depth 10.
  EXPECT_NEAR(child0.vertices[0].viewX, 0.0, 1e-12);
  EXPECT_NEAR(child0.vertices[0].viewY, -1.0, 1e-12);
  EXPECT_EQ(child0.vertices[0].viewZ, 10.0);
  // The grandchild inherits both transforms.
  EXPECT_NEAR(grandchild.vertices[1].viewX, 0.0, 1e-12);
  EXPECT_NEAR(grandchild.vertices[1].viewY, -2.0, 1e-12);
  // Keys are the sum of the three depths, in corner order.
  EXPECT_EQ(renderState.queue[3].key, 30.0);
}

TEST_F(SubmitFixture, ObjectWithoutFacesSubmitsOnlyItsChildren) {
  beginFrame(cam);
  Mesh holder({{0, 0, 10}}, {}, &material);
  Mesh child({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}, {{0, 1, 2}}, &material);
  holder.object.children[15] = &child.object;
  holder.vertices[0].screenX = 42;
  addObject(&holder.object);
  EXPECT_EQ(renderState.queuedCount, 1);
  EXPECT_EQ(renderState.queue[0].face, &child.faces[0]);
  EXPECT_EQ(holder.vertices[0].screenX, 42);  // its vertices are not touched
}

TEST_F(SubmitFixture, SameMeshTwiceIsQueuedTwiceAtItsLastPose) {
  beginFrame(cam);
  Mesh m({{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}, {{0, 1, 2}}, &material);
  addObject(&m.object);
  m.object.posZ = 5.0;
  addObject(&m.object);
  ASSERT_EQ(renderState.queuedCount, 2);
  EXPECT_EQ(renderState.queue[0].face, &m.faces[0]);
  EXPECT_EQ(renderState.queue[1].face, &m.faces[0]);
  EXPECT_EQ(m.vertices[0].viewZ, 15.0);  // both entries draw from these
}

TEST_F(SubmitFixture, CameraPositionAndTurnApplyToObjects) {
  cam->posX = 2.0;
  cam->posZ = -5.0;
  cam->pan = 90.0;  // looking along world -x
  beginFrame(cam);
  Mesh m({{-8, 0, -5}, {-8, 1, -5}, {-8, 0, -4}}, {{0, 1, 2}}, &material);
  m.object.cullBackfaces = 0;
  addObject(&m.object);
  EXPECT_NEAR(m.vertices[0].viewX, 0.0, 1e-11);
  EXPECT_NEAR(m.vertices[0].viewY, 0.0, 1e-11);
  EXPECT_NEAR(m.vertices[0].viewZ, 10.0, 1e-11);
  EXPECT_EQ(renderState.queuedCount, 1);
}

TEST_F(SubmitFixture, QueueGrowsAcrossObjectsAndKeepsEarlierEntries) {
  beginFrame(cam);
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<int, 3>> corners;
  for (int i = 0; i < 300; ++i) {
    points.push_back({0, 0, 10.0 + i});
    points.push_back({1, 0, 10.0 + i});
    points.push_back({0, 1, 10.0 + i});
    corners.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  Mesh big(points, corners, &material);
  for (int k = 0; k < 3; ++k) {
    addObject(&big.object);
    ASSERT_EQ(renderState.queuedCount, 300 * (k + 1));
  }
  for (int i = 0; i < 900; ++i) {
    ASSERT_EQ(renderState.queue[i].face, &big.faces[static_cast<size_t>(i % 300)]);
    ASSERT_EQ(renderState.queue[i].key, 3.0 * (10.0 + i % 300));
  }
}

}  // namespace
}  // namespace veldo

namespace veldo {
namespace {

// Straightforward submission of one object without children, written with
// the library's vector operations, to compare the renderer with bit for bit.
struct Reference {
  struct VertexOut {
    double viewX, viewY, viewZ, shade;
    Fixed screenX, screenY, envU, envV;
  };
  std::vector<VertexOut> vertices;
  std::vector<std::pair<double, const Face*>> queued;
  std::vector<double> flatShade;
  uint64_t culled = 0, clipped = 0;

  static double light(double s, double nx, double ny, double nz, double px, double py, double pz,
                      uint8_t lightBackfaces) {
    double sum = s;
    for (int i = 0; i < renderState.lightCount; ++i) {
      double* d = renderState.lightDirs + 3 * i;
      if (renderState.lights[i]->type == 2) {
        const double* p = renderState.lightPoints + 3 * i;
        d[0] = p[0] - px;
        d[1] = p[1] - py;
        d[2] = p[2] - pz;
        normalize3(&d[0], &d[1], &d[2]);
      }
      const double t = dot3(nx, ny, nz, d[0], d[1], d[2]) * renderState.lights[i]->intensity;
      if (t > 0) {
        sum = sum + t;
      } else if (lightBackfaces != 0) {
        sum = sum - t;
      }
    }
    return sum <= 1 ? sum : 1;
  }

  explicit Reference(const Object& o) {
    const Camera& cam = *renderState.camera;
    Matrix4 r, m, t;
    buildRotation(r, 1, o.rotX);
    buildRotation(t, 2, o.rotY);
    composeMatrix(r, t);
    buildRotation(t, 3, o.rotZ);
    composeMatrix(r, t);
    m = r;
    buildTranslation(t, o.posX, o.posY, o.posZ);
    composeMatrix(m, t);
    buildTranslation(t, -cam.posX, -cam.posY, -cam.posZ);
    composeMatrix(m, t);
    composeMatrix(m, renderState.cameraMatrix);
    composeMatrix(r, renderState.cameraMatrix);
    for (uint32_t i = 0; i < o.vertexCount; ++i) {
      const Vertex& v = o.vertices[i];
      VertexOut out{};
      transformPoint(m, v.x, v.y, v.z, &out.viewX, &out.viewY, &out.viewZ);
      out.screenX = noProjection;
      if (out.viewZ > cam.nearClip && out.viewZ < cam.farClip) {
        const double s = renderState.projScale / out.viewZ;
        const double px = s * out.viewX;
        const double py = s * out.viewY;
        if (-renderState.guardX < px && px < renderState.guardX && -renderState.guardY < py &&
            py < renderState.guardY) {
          out.screenX = renderState.centerX16 + static_cast<int32_t>(px * 65536);
          out.screenY =
              renderState.centerY16 - static_cast<int32_t>(py * (65536 * renderState.invAspect));
        }
      }
      double nx, ny, nz;
      transformPoint(r, v.nx, v.ny, v.nz, &nx, &ny, &nz);
      out.envU = static_cast<int32_t>(nx * 32768 + 32768);
      out.envV = static_cast<int32_t>(ny * 32768 + 32768);
      out.shade = light(v.baseShade, nx, ny, nz, out.viewX, out.viewY, out.viewZ, o.lightBackfaces);
      vertices.push_back(out);
    }
    for (uint32_t i = 0; i < o.faceCount; ++i) {
      const Face& f = o.faces[i];
      const VertexOut* c[3];
      for (int k = 0; k < 3; ++k) c[k] = &vertices[static_cast<size_t>(f.vertices[k] - o.vertices)];
      double nx, ny, nz;
      transformPoint(r, f.nx, f.ny, f.nz, &nx, &ny, &nz);
      flatShade.push_back(-1.0);  // not written
      if (c[0]->screenX == noProjection || c[1]->screenX == noProjection ||
          c[2]->screenX == noProjection) {
        ++clipped;
        continue;
      }
      // A face both beyond an edge and turned away counts as either.
      const bool beyond = (screenOutcode(c[0]->screenX, c[0]->screenY) &
                           screenOutcode(c[1]->screenX, c[1]->screenY) &
                           screenOutcode(c[2]->screenX, c[2]->screenY)) != 0;
      const bool away =
          o.cullBackfaces != 0 && dot3(nx, ny, nz, c[0]->viewX, c[0]->viewY, c[0]->viewZ) >= -0.001;
      if (away) ++culled;
      if (beyond && !away) ++clipped;
      if (beyond || away) continue;
      flatShade.back() =
          (f.material->fillShade & 1) != 0
              ? light(0, nx, ny, nz, c[0]->viewX, c[0]->viewY, c[0]->viewZ, o.lightBackfaces)
              : 0.0;
      queued.push_back({(c[0]->viewZ + c[1]->viewZ) + c[2]->viewZ, &f});
    }
  }
};

// Random scenes under every kind of light set-up: frames with a point light
// take the general path; frames without take a shortcut through a copy of
// the lights, except with more lights than that copy holds or a light whose
// type was changed after it was added. All must agree with the reference bit
// for bit, and so must the frame's counts.
TEST(SubmitReference, RandomScenesMatchTheLibraryMathBitForBit) {
  std::vector<uint8_t> frame(320 * 200);
  Camera* cam = newCamera(320, 200, 1.2, 50.0, 0, frame.data(), nullptr);
  ASSERT_NE(cam, nullptr);
  Material flat{}, gouraud{};
  flat.fillShade = 1;
  gouraud.fillShade = 2;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> angle(-180.0, 180.0);
  struct Case {
    const char* name;
    int rounds;
    int vectorLights;
    bool pointLight;
    bool retype;  // the last light's type is set to 3 once it is added
  };
  const Case cases[] = {
      {"a vector and a point light", 40, 1, true, false},
      {"no light", 8, 0, false, false},
      {"two vector lights", 8, 2, false, false},
      {"nine vector lights", 8, 9, false, false},
      {"a retyped light", 8, 3, false, true},
  };
  size_t queued = 0, projected = 0, unprojected = 0;
  uint64_t culled = 0, clipped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      cam->posX = 3 * unit(rng);
      cam->posY = 3 * unit(rng);
      cam->posZ = -12 + 3 * unit(rng);  // some corners behind the camera
      cam->pitch = angle(rng) / 8;
      cam->pan = angle(rng) / 8;
      cam->roll = angle(rng);
      std::vector<Light> lights(static_cast<size_t>(c.vectorLights + (c.pointLight ? 1 : 0)));
      for (int i = 0; i < c.vectorLights; ++i) {
        setLight(&lights[static_cast<size_t>(i)], 1, angle(rng), angle(rng), angle(rng),
                 c.pointLight ? 0.5 + unit(rng) / 2 : unit(rng));
      }
      if (c.pointLight) {
        setLight(&lights.back(), 2, 10 * unit(rng), 10 * unit(rng), -10 + 10 * unit(rng), 0.6);
      }
      std::vector<std::array<double, 3>> points;
      std::vector<std::array<int, 3>> corners;
      for (int i = 0; i < 60; ++i) points.push_back({8 * unit(rng), 8 * unit(rng), 8 * unit(rng)});
      for (int i = 0; i < 80; ++i) {
        corners.push_back({static_cast<int>(rng() % 60), static_cast<int>(rng() % 60),
                           static_cast<int>(rng() % 60)});
      }
      Mesh m(points, corners, &flat);
      for (Vertex& v : m.vertices) {
        v.nx = unit(rng);
        v.ny = unit(rng);
        v.nz = unit(rng);
        normalize3(&v.nx, &v.ny, &v.nz);
        v.baseShade = unit(rng) / 4;
      }
      for (size_t i = 0; i < m.faces.size(); ++i) {
        Face& f = m.faces[i];
        f.nx = unit(rng);
        f.ny = unit(rng);
        f.nz = unit(rng);
        normalize3(&f.nx, &f.ny, &f.nz);
        f.flatShade = -1.0;
        if (i % 3 == 0) f.material = &gouraud;
      }
      m.object.rotX = angle(rng);
      m.object.rotY = angle(rng);
      m.object.rotZ = angle(rng);
      m.object.posX = unit(rng);
      m.object.posZ = 4 * unit(rng);
      m.object.cullBackfaces = static_cast<uint8_t>(round % 2);
      m.object.lightBackfaces = static_cast<uint8_t>((round / 2) % 2);

      beginFrame(cam);
      for (Light& l : lights) addLight(&l);
      if (c.retype) lights.back().type = 3;
      const Reference want(m.object);
      addObject(&m.object);
      for (size_t i = 0; i < m.vertices.size(); ++i) {
        const Vertex& v = m.vertices[i];
        const Reference::VertexOut& w = want.vertices[i];
        ASSERT_EQ(v.viewX, w.viewX);
        ASSERT_EQ(v.viewY, w.viewY);
        ASSERT_EQ(v.viewZ, w.viewZ);
        ASSERT_EQ(v.screenX, w.screenX);
        ++(w.screenX != noProjection ? projected : unprojected);
        if (w.screenX != noProjection) {
          ASSERT_EQ(v.screenY, w.screenY);
        }
        ASSERT_EQ(v.envU, w.envU);
        ASSERT_EQ(v.envV, w.envV);
        ASSERT_EQ(v.shade, w.shade);
      }
      for (size_t i = 0; i < m.faces.size(); ++i) {
        ASSERT_EQ(m.faces[i].flatShade, want.flatShade[i]);
      }
      ASSERT_EQ(renderState.queuedCount, static_cast<int32_t>(want.queued.size()));
      queued += want.queued.size();
      for (size_t i = 0; i < want.queued.size(); ++i) {
        ASSERT_EQ(renderState.queue[i].key, want.queued[i].first);
        ASSERT_EQ(renderState.queue[i].face, want.queued[i].second);
      }
      endFrame();
      const FrameStats& stats = defaultFrameContext().stats();
      ASSERT_EQ(stats.submitted, m.faces.size());
      ASSERT_EQ(stats.culled, want.culled);
      ASSERT_EQ(stats.clipped, want.clipped);
      ASSERT_EQ(stats.drawn, want.queued.size());
      ASSERT_EQ(stats.dropped, 0u);
      culled += want.culled;
      clipped += want.clipped;
    }
  }
  freeCamera(cam);
  // The scenes reach every path: queued, culled, clipped and unprojected.
  EXPECT_GT(queued, 500u);
  EXPECT_LT(queued, 72u * 80u);
  EXPECT_GT(culled, 100u);
  EXPECT_GT(clipped, 100u);
  EXPECT_GT(projected, 2000u);
  EXPECT_GT(unprojected, 20u);
}

}  // namespace
}  // namespace veldo
