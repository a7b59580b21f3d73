// Large objects submitted on a context with several threads leave exactly
// what submission on one thread leaves: every vertex's fields, every face's
// flat light, the queue's entries in their order and its count. Random
// trees of large objects with vertices behind the camera and beyond the
// guard band, under vector lights and point lights, with culling, vertex
// lighting and environment mapping on and off.
#include <gtest/gtest.h>
#include <veldo/material/material.h>
#include <veldo/render/frame.h>
#include <veldo/render/submit.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace veldo {
namespace {

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed) : gen(seed) {}
  double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen); }
  void unit(double& x, double& y, double& z) {
    do {
      x = real(-1, 1);
      y = real(-1, 1);
      z = real(-1, 1);
    } while (x * x + y * y + z * z < 0.01);
    const double l = std::sqrt(x * x + y * y + z * z);
    x /= l;
    y /= l;
    z /= l;
  }
};

/// An object of its own arrays, large enough to be shared out on threads,
/// with a pristine copy of its vertices to start every frame from.
struct Part {
  std::vector<Vertex> vertices, pristine;
  std::vector<Face> faces;
  Object object{};

  Part(Rng& rng, uint32_t vertexCount, uint32_t faceCount, Material* materials) {
    vertices.resize(vertexCount);
    for (Vertex& v : vertices) {
      v = Vertex{};
      const uint32_t kind = rng.below(10);
      v.z = kind == 0 ? rng.real(-20, 0.5) : rng.real(1, 60);  // some behind the camera
      const double spread = kind == 1 ? 1e7 : 1.6;             // some beyond the guard band
      v.x = rng.real(-spread, spread) * v.z;
      v.y = rng.real(-spread, spread) * v.z;
      rng.unit(v.nx, v.ny, v.nz);
      v.baseShade = rng.real(0, 0.5);
      v.screenY = v.envU = v.envV = 0x5A5A5A5A;
      v.shade = -7.0;
    }
    pristine = vertices;
    faces.resize(faceCount);
    for (Face& f : faces) {
      f = Face{};
      // Corners near each other mostly, so that faces reach the screen.
      const uint32_t base = rng.below(vertexCount);
      for (Vertex*& corner : f.vertices) {
        corner = &vertices[rng.below(8) == 0 ? rng.below(vertexCount)
                                             : (base + rng.below(16)) % vertexCount];
      }
      rng.unit(f.nx, f.ny, f.nz);
      const uint32_t m = rng.below(4);
      f.material = m == 3 ? nullptr : &materials[m];
    }
    object.vertexCount = vertexCount;
    object.faceCount = faceCount;
    object.vertices = vertices.data();
    object.faces = faces.data();
    object.posX = rng.real(-2, 2);
    object.posZ = rng.real(-2, 2);
    object.rotX = rng.real(-30, 30);
    object.rotY = rng.real(-30, 30);
  }
  Part(const Part&) = delete;

  void reset() {
    vertices = pristine;
    for (Face& f : faces) f.flatShade = -3.0;
  }
};

/// What a submission left, with faces named by their index in the tree.
struct Result {
  std::vector<Vertex> vertices;
  std::vector<double> flatShades;
  std::vector<std::pair<double, size_t>> queue;
  int32_t queuedCount = 0;
  FrameStats stats;  // during the frame: drawn is still 0
};

struct SubmitThreads : ::testing::Test {
  std::vector<uint8_t> frame = std::vector<uint8_t>(320 * 200);
  std::array<Material, 3> materials{};  // flat, Gouraud, unshaded
  Camera* cam = nullptr;
  Light vector1{}, vector2{}, point{};

  void SetUp() override {
    materials[0].fillShade = 1;
    materials[1].fillShade = 2;
    materials[2].fillShade = 0;
    cam = newCamera(320, 200, 1.0, 70.0, 0, frame.data(), nullptr);
    ASSERT_NE(cam, nullptr);
    cam->posX = 0.5;
    cam->pan = 8.0;
    cam->roll = -5.0;
    setLight(&vector1, 1, 20, 40, 0, 0.7);
    setLight(&vector2, 1, -60, 10, 30, 0.4);
    setLight(&point, 2, 3, -4, 10, 0.9);
  }
  void TearDown() override { freeCamera(cam); }

  Result submit(FrameContext& context, std::vector<Part*>& parts, bool pointLight) {
    for (Part* p : parts) p->reset();
    beginFrame(context, cam);
    addLight(context, &vector1);
    if (pointLight) addLight(context, &point);
    addLight(context, &vector2);
    addObject(context, &parts[0]->object);
    Result r;
    const RenderState& rs = context.state;
    r.queuedCount = rs.queuedCount;
    r.stats = context.stats();
    for (int32_t i = 0; i < rs.queuedCount; ++i) {
      size_t index = 0;
      for (Part* p : parts) {
        const Face* f = rs.queue[i].face;
        if (f >= p->faces.data() && f < p->faces.data() + p->faces.size()) {
          index += static_cast<size_t>(f - p->faces.data());
          break;
        }
        index += p->faces.size();
      }
      r.queue.emplace_back(rs.queue[i].key, index);
    }
    for (Part* p : parts) {
      r.vertices.insert(r.vertices.end(), p->vertices.begin(), p->vertices.end());
      for (const Face& f : p->faces) r.flatShades.push_back(f.flatShade);
    }
    // The frame is not drawn: only submission is compared.
    context.state.queuedCount = 0;
    endFrame(context);
    return r;
  }
};

void expectSame(const Result& serial, const Result& shared, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(serial.queuedCount, shared.queuedCount);
  ASSERT_GT(serial.queuedCount, 1000);  // the case reaches the queue
  // The frame's counts add up, and every thread count counts the same.
  const FrameStats& a = serial.stats;
  const FrameStats& b = shared.stats;
  EXPECT_EQ(a.submitted, 8000u + 5121u + 7200u);
  EXPECT_EQ(a.submitted, a.culled + a.clipped + a.dropped + uint64_t(serial.queuedCount));
  EXPECT_GT(a.clipped, 1400u);  // the stretch behind the camera
  EXPECT_EQ(a.dropped, 0u);
  EXPECT_EQ(a.drawn, 0u);
  EXPECT_EQ(std::tie(a.submitted, a.culled, a.clipped, a.dropped),
            std::tie(b.submitted, b.culled, b.clipped, b.dropped));
  ASSERT_EQ(serial.vertices.size(), shared.vertices.size());
  ASSERT_EQ(0, std::memcmp(serial.vertices.data(), shared.vertices.data(),
                           sizeof(Vertex) * serial.vertices.size()));
  ASSERT_EQ(serial.flatShades.size(), shared.flatShades.size());
  ASSERT_EQ(0, std::memcmp(serial.flatShades.data(), shared.flatShades.data(),
                           sizeof(double) * serial.flatShades.size()));
  ASSERT_EQ(serial.queue.size(), shared.queue.size());
  for (size_t i = 0; i < serial.queue.size(); ++i) {
    ASSERT_EQ(serial.queue[i].second, shared.queue[i].second) << "entry " << i;
    ASSERT_EQ(0, std::memcmp(&serial.queue[i].first, &shared.queue[i].first, sizeof(double)))
        << "entry " << i;
  }
}

TEST_F(SubmitThreads, EveryThreadCountSubmitsTheSameAsOne) {
  Rng rng(20261222);
  // A parent with two children in slots 0 and 2 (submitted before its own
  // faces), each large enough to be shared out in several chunks of about a
  // thousand vertices or faces, the last ones partly filled. The second
  // child has a stretch of faces wholly behind the camera: a chunk of them
  // queues nothing.
  Part parent(rng, 4000, 8000, materials.data());
  Part first(rng, 2500, 5121, materials.data());
  Part second(rng, 1100, 7200, materials.data());
  second.pristine[0].z = -5.0;
  for (size_t i = 900; i < 2300; ++i) {
    for (Vertex*& corner : second.faces[i].vertices) corner = &second.vertices[0];
  }
  parent.object.children[0] = &first.object;
  parent.object.children[2] = &second.object;
  std::vector<Part*> parts{&parent, &first, &second};

  FrameContext serial;
  const int threadCounts[] = {2, 3, 7, 16};
  FrameContext shared[4];
  for (int i = 0; i < 4; ++i) shared[i].setThreads(threadCounts[i]);

  // Vector lights with every combination of the settings; the point light
  // (whose objects stay on the calling thread) with a few.
  for (int c = 0; c < 20; ++c) {
    const bool pointLight = c >= 16;
    const uint8_t cull = c & 1;
    cam->vertexLighting = (c >> 1) & 1;
    cam->envMapping = pointLight ? 1 : (c >> 2) & 1;
    const uint8_t back = pointLight ? (c >> 1) & 1 : (c >> 3) & 1;
    for (Part* p : parts) {
      p->object.cullBackfaces = cull;
      p->object.lightBackfaces = back;
    }
    const std::string what =
        std::string(pointLight ? "point light" : "vector lights") + (cull ? ", culling" : "") +
        (cam->vertexLighting ? ", vertex lighting" : "") +
        (cam->envMapping ? ", environment mapping" : "") + (back ? ", lit from behind" : "");
    const Result one = submit(serial, parts, pointLight);
    for (int i = 0; i < 4; ++i) {
      expectSame(one, submit(shared[i], parts, pointLight),
                 what + ", " + std::to_string(threadCounts[i]) + " threads");
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace veldo
