// Frames when memory runs out: what does not fit is left out, and the
// frame's counts say so. The library's arrays grow with realloc; this
// program is linked with realloc wrapped (-Wl,--wrap=realloc), so that a
// test can make every growth fail from a chosen point on.
#include <gtest/gtest.h>
#include <veldo/material/material.h>
#include <veldo/render/frame.h>
#include <veldo/render/submit.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" void* __real_realloc(void* p, size_t n);

namespace {
std::atomic<bool> refuseRealloc{false};
}  // namespace

extern "C" void* __wrap_realloc(void* p, size_t n) {
  if (refuseRealloc.load(std::memory_order_relaxed)) return nullptr;
  return __real_realloc(p, n);
}

namespace veldo {
namespace {

// Refuses every realloc while it lives.
struct NoMemory {
  NoMemory() { refuseRealloc = true; }
  ~NoMemory() { refuseRealloc = false; }
  NoMemory(const NoMemory&) = delete;
};

// An object of `faces` copies of one triangle facing the camera, 10 units
// in front of it, in colour 5.
struct Mesh {
  Material material{};
  Vertex v[3]{};
  std::vector<Face> faces;
  Object object{};
  explicit Mesh(uint32_t count) : faces(count) {
    material.paletteBase = 5;
    material.colorsUsed = 1;
    v[0].z = v[1].z = v[2].z = 10.0;
    v[1].x = 1.0;
    v[2].y = 1.0;
    for (Face& f : faces) {
      f.nz = -1.0;
      f.vertices[0] = &v[0];
      f.vertices[1] = &v[1];
      f.vertices[2] = &v[2];
      f.material = &material;
    }
    object.vertexCount = 3;
    object.faceCount = count;
    object.vertices = v;
    object.faces = faces.data();
    object.cullBackfaces = 1;
  }
  Mesh(const Mesh&) = delete;
};

struct FrameOutOfMemory : ::testing::Test {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 64);
  Camera* cam = nullptr;
  Light light{};
  void SetUp() override {
    cam = newCamera(64, 64, 1.0, 60.0, 0, pixels.data(), nullptr);
    ASSERT_NE(cam, nullptr);
    setLight(&light, 1, 0, 0, 0, 1.0);
  }
  void TearDown() override { freeCamera(cam); }
  int64_t drawnPixels() const { return std::count(pixels.begin(), pixels.end(), uint8_t{5}); }
};

TEST_F(FrameOutOfMemory, LightsAndFacesThatFindNoRoomAreCountedAsDropped) {
  Mesh small(3), large(600);
  FrameContext context;
  // A first frame grows the walk stack, which the context keeps; the queue
  // and the light arrays are released with the frame.
  beginFrame(context, cam);
  addObject(context, &small.object);
  endFrame(context);
  EXPECT_EQ(context.stats().drawn, 3u);
  EXPECT_GT(drawnPixels(), 0);

  // No room at all: the light and every face are left out.
  std::fill(pixels.begin(), pixels.end(), uint8_t{0});
  {
    NoMemory none;
    beginFrame(context, cam);
    addLight(context, &light);
    addObject(context, &small.object);
    endFrame(context);
  }
  FrameStats s = context.stats();
  EXPECT_EQ(s.lightsDropped, 1u);
  EXPECT_EQ(s.submitted, 3u);
  EXPECT_EQ(s.dropped, 3u);
  EXPECT_EQ(s.drawn, 0u);
  EXPECT_EQ(drawnPixels(), 0);

  // The queue's first room holds 512 entries; the large object needs more,
  // gets what is left, and the faces after that are not looked at.
  beginFrame(context, cam);
  addLight(context, &light);
  addObject(context, &small.object);
  {
    NoMemory none;
    addObject(context, &large.object);
  }
  endFrame(context);
  s = context.stats();
  EXPECT_EQ(s.lightsDropped, 0u);
  EXPECT_EQ(s.submitted, 603u);
  EXPECT_EQ(s.drawn, 512u);
  EXPECT_EQ(s.dropped, 91u);
  EXPECT_EQ(s.culled + s.clipped, 0u);
  EXPECT_GT(drawnPixels(), 0);
}

TEST_F(FrameOutOfMemory, ObjectsTheWalkCannotEnterAreCounted) {
  // A chain of 200 objects, each the next one's parent; the walk's first
  // room holds 128 levels.
  Mesh mesh(1);
  std::vector<Object> chain(200, mesh.object);
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i].children[0] = &chain[i + 1];
  FrameContext fresh;
  {
    NoMemory none;
    beginFrame(fresh, cam);
    addObject(fresh, &chain[0]);
    endFrame(fresh);
  }
  EXPECT_EQ(fresh.stats().objectsDropped, 1u);
  EXPECT_EQ(fresh.stats().submitted, 0u);

  FrameContext context;
  beginFrame(context, cam);
  addObject(context, &mesh.object);  // the walk gets its first room
  endFrame(context);
  beginFrame(context, cam);
  addObject(context, &mesh.object);  // and the queue its first, of 512
  {
    NoMemory none;
    addObject(context, &chain[0]);
  }
  endFrame(context);
  const FrameStats& s = context.stats();
  EXPECT_EQ(s.objectsDropped, 1u);  // the 129th level, and all below it
  EXPECT_EQ(s.submitted, 1u + 128u);
  EXPECT_EQ(s.drawn, 1u + 128u);
  EXPECT_EQ(s.dropped, 0u);
}

}  // namespace
}  // namespace veldo
