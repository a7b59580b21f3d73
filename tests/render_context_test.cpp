// Frame contexts are independent: frames built in two contexts, interleaved
// or on two threads at once, are byte for byte the frames that the default
// context builds one after the other. The scene is the demo's own, so every
// filler family and both lighting paths take part.
#include <gtest/gtest.h>
#include <veldo/veldo.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>
#include <veldo/veldo.hpp>

#include "scene.h"

namespace veldo::demo {
namespace {

constexpr int32_t width = 320;
constexpr int32_t height = 200;
constexpr int frames = 24;

uint64_t hashBytes(const uint8_t* p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

struct Pose {
  double rot1[3], rot2[3];
};

// One renderer of the scene: its own copies of the meshes (vertices hold
// per-frame results), camera, buffers and frame context. Materials and
// textures are the scene's, shared.
struct Renderer {
  explicit Renderer(const DemoScene& s, double panDegrees)
      : object1(copyObject(s.object1)),
        object2(copyObject(s.object2)),
        light1(s.light1),
        light2(s.light2),
        pixels(width * height),
        depth(width * height) {
    camera = newCamera(width, height, (3.0 * width) / (4.0 * height), 40.0, 1, pixels.data(),
                       depth.data());
    camera->pan = panDegrees;
  }
  ~Renderer() {
    freeCamera(camera);
    freeObject(object1);
    freeObject(object2);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Frame f starts from empty buffers; even frames have the depth buffer,
  // odd ones are sorted far to near without it.
  void clear(int f) {
    std::memset(pixels.data(), 0, pixels.size());
    std::fill(depth.begin(), depth.end(), 0.0f);
    camera->zBuffer = f % 2 == 0 ? depth.data() : nullptr;
    camera->sortOrder = f % 2 == 0 ? 0 : 1;
  }
  void begin(const Pose& pose, int f) {
    std::memcpy(&object1->rotX, pose.rot1, sizeof pose.rot1);
    std::memcpy(&object2->rotX, pose.rot2, sizeof pose.rot2);
    clear(f);
    beginFrame(context, camera);
    addLight(context, &light1);
    addLight(context, &light2);
  }
  void submit() {
    addObject(context, object1);
    addObject(context, object2);
  }
  uint64_t end() {
    endFrame(context);
    return hashBytes(pixels.data(), pixels.size());
  }
  std::vector<uint64_t> run(const std::vector<Pose>& poses) {
    std::vector<uint64_t> hashes;
    for (int f = 0; f < frames; ++f) {
      begin(poses[f], f);
      submit();
      hashes.push_back(end());
    }
    return hashes;
  }

  FrameContext context;
  Object* object1;
  Object* object2;
  Light light1, light2;
  std::vector<uint8_t> pixels;
  std::vector<float> depth;
  Camera* camera;
};

class FrameContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = std::filesystem::current_path();
    std::filesystem::current_path(VELDO_ASSET_DIR);
    scene = demoScene();
    ASSERT_TRUE(scene.loadScene());
    prepareDemoStart();
    // The demo's own animation and frame, through the default context: the
    // poses to replay and the frames to match, for two camera turns.
    for (int f = 0; f < frames; ++f) {
      animateDemo();
      const Object& o1 = *demoSceneState.object1;
      const Object& o2 = *demoSceneState.object2;
      poses.push_back(Pose{{o1.rotX, o1.rotY, o1.rotZ}, {o2.rotX, o2.rotY, o2.rotZ}});
    }
    for (double pan : {0.0, 25.0}) {
      std::vector<uint64_t>& want = pan == 0.0 ? wantStraight : wantTurned;
      Renderer r(demoSceneState, pan);
      for (int f = 0; f < frames; ++f) {
        r.clear(f);
        std::memcpy(&demoSceneState.object1->rotX, poses[f].rot1, sizeof poses[f].rot1);
        std::memcpy(&demoSceneState.object2->rotX, poses[f].rot2, sizeof poses[f].rot2);
        renderDemo(r.camera);
        want.push_back(hashBytes(r.pixels.data(), r.pixels.size()));
      }
    }
  }
  void TearDown() override {
    scene.releaseScene();
    std::filesystem::current_path(saved);
  }

  std::filesystem::path saved;
  Scene scene{};
  std::vector<Pose> poses;
  std::vector<uint64_t> wantStraight, wantTurned;
};

TEST_F(FrameContexts, TwoCamerasInterleavedMatchTheDefaultContext) {
  Renderer a(demoSceneState, 0.0);
  Renderer b(demoSceneState, 25.0);
  for (int f = 0; f < frames; ++f) {
    a.begin(poses[f], f);
    b.begin(poses[f], f);
    b.submit();
    a.submit();
    EXPECT_EQ(b.end(), wantTurned[f]) << "frame " << f;
    EXPECT_EQ(a.end(), wantStraight[f]) << "frame " << f;
  }
}

// Both contexts draw on the process's one pool: whichever finds it busy
// with the other's job draws that job alone, and both get their frames.
TEST_F(FrameContexts, TwoThreadsRenderTheSingleThreadFrames) {
  Renderer a(demoSceneState, 0.0);
  Renderer b(demoSceneState, 25.0);
  a.context.setThreads(4);
  b.context.setThreads(4);
  std::vector<uint64_t> gotA, gotB;
  std::thread ta([&] { gotA = a.run(poses); });
  std::thread tb([&] { gotB = b.run(poses); });
  ta.join();
  tb.join();
  EXPECT_EQ(gotA, wantStraight);
  EXPECT_EQ(gotB, wantTurned);
}

// However many contexts draw on threads, the process has one pool of one
// thread per core it may use: drawing on more contexts starts no thread.
TEST_F(FrameContexts, ContextsShareOnePool) {
  ThreadPool* pool = sharedThreadPool();
  if (pool == nullptr) GTEST_SKIP() << "one usable core: no pool";
  EXPECT_EQ(threadPoolThreads(pool), usableCores());
  auto tasks = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      ++n;
    return n;
  };
  const size_t before = tasks();
  std::vector<std::unique_ptr<Renderer>> renderers;
  for (int i = 0; i < 3; ++i) {
    renderers.push_back(std::make_unique<Renderer>(demoSceneState, 10.0 * i));
    renderers.back()->context.setThreads(i == 0 ? 0 : 8);
  }
  for (auto& r : renderers) EXPECT_EQ(r->run(poses).size(), poses.size());
  EXPECT_EQ(tasks(), before);
}

// Drawing and presenting in one pass shows what endFrame followed by
// presentSpans shows, frame after frame (the span table carries each
// frame's rows into the next one's copies), sorted or depth-tested, on the
// calling thread and on three.
TEST_F(FrameContexts, OnePassShowsWhatEndFrameThenPresentShows) {
  for (int threads : {1, 3}) {
    Renderer twoCalls(demoSceneState, 25.0), onePass(demoSceneState, 25.0);
    onePass.context.setThreads(threads);
    std::vector<uint8_t> shownTwo(width * height, 0), shownOne(width * height, 0);
    auto show = [](Renderer& r, std::vector<uint8_t>& screen) {
      return std::pair{
          [&r, &screen](int32_t o, int32_t n) { std::memcpy(&screen[o], &r.pixels[o], n); },
          [&r](int32_t o, int32_t n) {
            std::memset(&r.pixels[o], 0, n);
            std::fill_n(&r.depth[o], n, 0.0f);
          }};
    };
    auto [copyTwo, clearTwo] = show(twoCalls, shownTwo);
    auto [copyOne, clearOne] = show(onePass, shownOne);
    for (int f = 0; f < frames; ++f) {
      twoCalls.begin(poses[f], f);
      twoCalls.submit();
      endFrame(twoCalls.context);
      presentSpans(*twoCalls.camera, copyTwo, clearTwo);
      onePass.begin(poses[f], f);
      onePass.submit();
      endFrameAndPresent(onePass.context, copyOne, clearOne);
      ASSERT_EQ(shownOne, shownTwo) << threads << " threads, frame " << f;
      ASSERT_EQ(onePass.pixels, twoCalls.pixels) << threads << " threads, frame " << f;
    }
  }
}

TEST(PaletteBuilders, TwoThreadsBuildTheSamePalette) {
  // Each thread its own builder, materials and palette.
  auto build = [](PaletteBuilder* builder, std::vector<uint8_t>* palette) {
    Material m1{};
    Material m2{};
    m1.ambient = 20;
    m1.diffuse[0] = 200;
    m1.diffuse[1] = 180;
    m1.shadeCount = 200;
    m1.shadeMode = 2;
    m2.diffuse[2] = 150;
    m2.shadeCount = 100;
    m2.shadeMode = 1;
    m2.transparency = 1;
    palette->assign(768, 0);
    for (int i = 0; i < 50; ++i) {
      beginPalette(*builder, palette->data(), 1, 255);
      addPaletteMaterial(*builder, &m1);
      addPaletteMaterial(*builder, &m2);
      endPalette(*builder);
    }
  };
  std::vector<uint8_t> want;
  build(&paletteBuilder, &want);
  PaletteBuilder b1, b2;
  std::vector<uint8_t> p1, p2;
  std::thread t1(build, &b1, &p1);
  std::thread t2(build, &b2, &p2);
  t1.join();
  t2.join();
  EXPECT_EQ(p1, want);
  EXPECT_EQ(p2, want);
}

}  // namespace
}  // namespace veldo::demo
