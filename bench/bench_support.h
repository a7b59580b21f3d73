// Shared pieces of the benchmark programs: where the demo's assets are, the
// demo scene built through the public API, a generated sphere, and a screen
// buffer that presentSpans copies into.
#pragma once

#include <veldo/veldo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scene.h"

namespace veldo::bench {

/// Directory holding the generated demo assets: the executable's own
/// directory when the assets are there, else the build's asset directory.
std::string assetDir();

/// Directory of the third-party test files (may not exist).
std::string testdataDir();

/// Size of a file in bytes, or -1 when it cannot be read.
long fileSize(const std::string& path);

/// The demo's own scene (demo::demoSceneState: two vector lights, the
/// textured Gouraud arrowhead, the translucent flat-shaded sphere and the
/// demo's palette, in 6-bit components). The benchmarks drive it with the
/// demo's pieces: demo::prepareDemoStart() for the start pose,
/// demo::animateDemo() and demo::renderDemo(camera) for a frame.
using demo::DemoScene;

/// Loads the scene with the demo's loader, run in `dir`, and prepares it as
/// the demo's start does. Null (with `why` set) when a mesh cannot be read.
DemoScene* loadDemoScene(const std::string& dir, std::string* why);

/// The demo camera's aspect (3 x 320) / (4 x 200) and field of view.
inline constexpr double demoAspect = 1.2;
inline constexpr double demoFov = 40.0;

/// A UV sphere of radius 1 around the origin with about `faces` faces,
/// outward unit normals, texture coordinates wrapping twice around, every
/// face given `material`. Null when memory runs out.
Object* makeSphere(uint32_t faces, Material* material);

/// A textured, Gouraud-shaded material like the demo's arrowhead, with its
/// derived fields set by hand so that no palette build is needed.
Material texturedMaterial(Texture* texture);

/// The fill-bound scene of veldo-bench-threads and veldo-vs-llvmpipe: a
/// sphere of about `faces` faces (makeSphere) with one material, a
/// 64 x 64 texture of 32 colours, textured and Gouraud-shaded through six
/// shades, and two vector lights. Owns what it makes.
struct TexturedSphere {
  Object* object = nullptr;
  Texture* texture = nullptr;
  Material material{};
  Light light1{}, light2{};
  explicit TexturedSphere(uint32_t faces);
  ~TexturedSphere();
  TexturedSphere(const TexturedSphere&) = delete;
  TexturedSphere& operator=(const TexturedSphere&) = delete;
};

/// A 2^log2w x 2^log2h texture of seeded random texels below `colors`.
/// Owned by the caller (freeTexture).
Texture* makeTexture(uint8_t log2w, uint8_t log2h, uint32_t colors, uint32_t seed);

/// Frame and depth buffers of one size, plus the screen that the present
/// step copies into. The callbacks reach the screen through a process-wide
/// pointer, since presentSpans hands them only the camera.
struct Buffers {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> frame;
  std::vector<float> depth;
  std::vector<uint8_t> screen;
  explicit Buffers(int32_t w, int32_t h);
};

/// presentSpans callbacks: copy frame buffer to the current screen; clear
/// frame buffer and depth buffer.
void copyToScreen(Camera* camera, int32_t offset, int32_t length);
void clearFrame(Camera* camera, int32_t offset, int32_t length);
/// Selects the screen that copyToScreen writes.
void setScreen(uint8_t* screen);

/// Pixels covered in the current frame according to the camera's span table
/// (sum of curMax - curMin over rows); exact for shapes with one span a row.
int64_t spanPixels(const Camera* camera);

/// Small deterministic generator (the same numbers on every platform).
struct Rng {
  uint64_t state;
  explicit Rng(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 32);
  }
  /// Uniform in [lo, hi).
  double uniform(double lo, double hi) { return lo + (hi - lo) * (next() / 4294967296.0); }
};

}  // namespace veldo::bench
