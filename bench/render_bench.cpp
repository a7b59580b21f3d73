// The renderer as a whole: per-triangle cost (tiny triangles through
// drawFace, addObject alone, small faces through the whole pipeline), whole
// frames of the demo scene at four sizes, and a sphere of 1k to 1M faces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace veldo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Measures the renderer at several depths: drawFace alone on prepared tiny triangles, addObject
// alone on a sphere, and whole frames of spheres and of the demo scene. The triangle set, spheres,
// texture and demo scene are built on first use and kept in function statics, so each benchmark
// must set the pose and material it relies on. Apart from the demo frames, the benchmarks take
// their own clock readings and hand them over as manual time, leaving preparation and presenting
// out. A frame runs beginFrame, addLight, addObject, endFrame and then presentSpans, and counts
// have to be read between the right two steps.
double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

Texture* sharedTexture() {
  // Built on the first call and shared by every textured material here; freeTexture releases it at
  // program exit.
  static const std::unique_ptr<Texture, void (*)(Texture*)> t(makeTexture(6, 6, 32, 9),
                                                              freeTexture);
  return t.get();
}

// ---- tiny triangles through drawFace ---------------------------------------------

struct TinyKind {
  const char* name;
  uint8_t fillType, fillShade;
  // Whether the camera gets a depth buffer; without one it is given a null pointer.
  bool z;
};

// Benchmarks keep pointers to these entries, so the table has to outlive registration.
const TinyKind kTinyKinds[] = {
    {"solidFlat", 0, 1, false},
    {"solidGouraudZ", 0, 2, true},
    {"mappedGouraudZ", 1, 2, true},
    {"translucentFlatZ", 4, 1, true},
};

constexpr int kTinyCount = 8192;
constexpr int32_t kTinyW = 640, kTinyH = 400;

struct TinySet {
  // Faces point into this vector, so it must not be resized once they are filled in.
  std::vector<Vertex> vertices;
  std::vector<Face> faces;
  // Total pixels covered by the kept triangles; 0 marks the whole set as unusable.
  int64_t pixels = 0;
};

/// Triangles of 1 to 4 pixels each, scattered over the screen; every one
/// nearer than the one before, so that every depth test passes. Candidates
/// are drawn alone (solid, into the span table) and kept when they cover 1 to
/// 4 pixels. Empty when the fillers draw nothing.
TinySet& tinySet() {
  static std::unique_ptr<TinySet> set;
  if (set) return *set;
  set = std::make_unique<TinySet>();
  // Both vectors get their full size before any address is taken, so the pointers in f.vertices
  // stay valid.
  set->vertices.assign(kTinyCount * 3, Vertex{});
  set->faces.assign(kTinyCount, Face{});
  Buffers buf(kTinyW, kTinyH);
  Camera* cam = newCamera(kTinyW, kTinyH, demoAspect, demoFov, 1, buf.frame.data(), nullptr);
  Material solid{};
  solid.fillShade = 1;
  solid.colorsUsed = 1;
  Rng rng(4242);
  double depth = 500.0;
  for (int i = 0; i < kTinyCount; ++i) {
    Face& f = set->faces[static_cast<size_t>(i)];
    for (int attempt = 0; attempt < 1000; ++attempt) {
      // The margins keep a triangle on screen: x starts below 632 and a corner adds less than 4,
      // so it stays under 636 of 640.
      const double x = rng.uniform(2.0, kTinyW - 8.0);
      const double y = rng.uniform(2.0, kTinyH - 8.0);
      for (int k = 0; k < 3; ++k) {
        Vertex& v = set->vertices[static_cast<size_t>(i) * 3 + k];
        // Screen positions are fixed point with 16 fraction bits, so 1.5 pixels becomes 98304.
        v.screenX = static_cast<Fixed>((x + rng.uniform(0.0, 4.0)) * 65536.0);
        v.screenY = static_cast<Fixed>((y + rng.uniform(0.0, 4.0)) * 65536.0);
        v.viewZ = depth;
        v.shade = rng.uniform(0.0, 1.0);
        f.vertices[k] = &v;
        f.texU[k] = static_cast<Fixed>(rng.next() & 0x1FFFF);
        f.texV[k] = static_cast<Fixed>(rng.next() & 0x1FFFF);
      }
      f.flatShade = rng.uniform(0.0, 1.0);
      f.material = &solid;
      // Empties the span table, so that spanPixels counts this candidate alone and not the ones
      // before it.
      resetSpans(cam);
      drawFace(cam, &f);
      const int64_t px = spanPixels(cam);
      if (px >= 1 && px <= 4) {
        // Only accepted triangles are counted. After 1000 failed attempts the last candidate stays
        // in the set but adds nothing here.
        set->pixels += px;
        break;
      }
    }
    // Each triangle is 0.01 % nearer than the last: from 500 the depth falls to about 220 over the
    // 8192 triangles, so it never gets near zero.
    depth *= 0.9999;
  }
  freeCamera(cam);
  // Each accepted triangle covers at least one pixel, so a total below 8192 proves that at least
  // one slot found no fit.
  if (set->pixels < kTinyCount) set->pixels = 0;  // the fillers drew (almost) nothing
  return *set;
}

void benchTinyTriangles(benchmark::State& state, const TinyKind* kind) {
  TinySet& set = tinySet();
  if (set.pixels == 0) {
    state.SkipWithError("the fillers drew nothing: no real rasteriser in this build");
    return;
  }
  Buffers buf(kTinyW, kTinyH);
  Camera* cam = newCamera(kTinyW, kTinyH, demoAspect, demoFov, 1, buf.frame.data(),
                          kind->z ? buf.depth.data() : nullptr);
  Material m = texturedMaterial(sharedTexture());
  m.fillType = kind->fillType;
  m.fillShade = kind->fillShade;
  m.shadeRange = 8;
  // tinySet and earlier runs leave the faces pointing at materials that were local to them, so
  // every face must be pointed at this one before drawing.
  for (Face& f : set.faces) f.material = &m;

  double total = 0.0;
  for (auto _ : state) {
    // Cleared before the clock starts. Otherwise the second pass would be tested against the
    // depths the first pass left, and equal depths would replace the intended nearer ones.
    if (kind->z) std::fill(buf.depth.begin(), buf.depth.end(), 0.0f);
    const auto t0 = Clock::now();
    for (const Face& f : set.faces) drawFace(cam, &f);
    const auto t1 = Clock::now();
    benchmark::ClobberMemory();
    state.SetIterationTime(seconds(t0, t1));
    total += seconds(t0, t1);
  }
  const double faces = static_cast<double>(state.iterations()) * kTinyCount;
  // With 10 iterations taking 0.01 s in all, 81,920 faces were drawn, or about 122 ns each.
  state.counters["ns_face"] = total * 1e9 / faces;
  // Comes from the coverage counted when the set was built, not from this run.
  state.counters["px_face"] = static_cast<double>(set.pixels) / kTinyCount;
  freeCamera(cam);
}

// ---- generated spheres -------------------------------------------------------------

struct SphereEntry {
  Object* object = nullptr;
  Material material{};
  // Runs at program exit, when the cache in sphere() is destroyed.
  ~SphereEntry() { freeObject(object); }
};

/// One sphere per size for the whole run; the material lives beside it.
SphereEntry& sphere(uint32_t faces) {
  static std::map<uint32_t, std::unique_ptr<SphereEntry>> cache;
  // Indexing inserts a null pointer for a new size, which the next test then fills.
  auto& e = cache[faces];
  if (!e) {
    e = std::make_unique<SphereEntry>();
    e->material = texturedMaterial(sharedTexture());
    // The object is given the address of the material in the same entry, so the entry lives on the
    // heap and must not be copied or moved. Callers check for a null object or one without faces.
    e->object = makeSphere(faces, &e->material);
  }
  return *e;
}

// All sphere benchmarks use this same pair of lights, so their lighting cost is comparable.
void setLights(Light& a, Light& b) {
  setLight(&a, 1, 0.0, 0.0, 0.0, 0.77);
  setLight(&b, 1, 85.0, 0.0, 0.0, 0.69);
}

/// Distance at which a unit sphere appears `radius` pixels wide (half-width).
double distanceFor(const Camera* cam, double radius) {
  const double projScale =
      (cam->clipRight - cam->clipLeft) / std::tan(demoFov * 0.008726646259972222);
  // Distance and radius are inversely proportional: half the radius puts the sphere twice as far
  // away. The radius must not be zero.
  return projScale / radius;
}

// addObject alone: transform, project, light, cull and queue; nothing drawn.
void benchAddObject(benchmark::State& state, uint32_t faces, uint8_t fillShade) {
  SphereEntry& e = sphere(faces);
  if (e.object == nullptr || e.object->faceCount == 0) {
    state.SkipWithError("no sphere: newObject is not built yet");
    return;
  }
  Buffers buf(640, 400);
  Camera* cam = newCamera(640, 400, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  Light l1{}, l2{};
  setLights(l1, l2);
  // Fill type 5 draws nothing, so the untimed endFrame costs only the queue walk.
  e.material.fillType = 5;
  // This writes to the cached entry that other benchmarks of the same size share, so the material
  // is put back at the end.
  e.material.fillShade = fillShade;
  Object* o = e.object;
  // The object keeps its pose between runs, so it is reset here to give every run the same
  // starting view.
  o->posX = o->posY = 0.0;
  o->posZ = distanceFor(cam, 150.0);
  o->rotX = o->rotY = o->rotZ = 0.0;
  double total = 0.0;
  int64_t queued = 0;
  for (auto _ : state) {
    // Turning the sphere outside the timed part spreads the result over many views instead of one.
    o->rotY += 1.0;
    const auto t0 = Clock::now();
    beginFrame(cam);
    addLight(&l1);
    addLight(&l2);
    addObject(o);
    const auto t1 = Clock::now();
    // Read after the clock stops but before endFrame, while the frame's queue is still current.
    queued += renderState.queuedCount;
    endFrame();
    state.SetIterationTime(seconds(t0, t1));
    total += seconds(t0, t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["faces"] = o->faceCount;
  state.counters["queued"] = static_cast<double>(queued) / n;
  // Divides by all faces of the object, culled ones included. The vertex figure below spreads the
  // same total over the vertices, so the two must not be added together.
  state.counters["ns_face"] = total * 1e9 / (n * o->faceCount);
  state.counters["ns_vertex"] = total * 1e9 / (n * o->vertexCount);
  // Without this, a later benchmark on the same sphere would inherit fill type 5 and draw nothing.
  e.material = texturedMaterial(sharedTexture());
  freeCamera(cam);
}

/// One frame of a sphere: beginFrame .. endFrame timed, presentSpans not.
/// Returns seconds and, through `queued` and `pixels`, what was drawn.
double sphereFrame(Camera* cam, Object* o, Light& l1, Light& l2, int64_t* queued, int64_t* pixels) {
  const auto t0 = Clock::now();
  beginFrame(cam);
  addLight(&l1);
  addLight(&l2);
  addObject(o);
  if (queued != nullptr) *queued = renderState.queuedCount;
  endFrame();
  const auto t1 = Clock::now();
  // Has to come before presentSpans, which turns the current spans into the previous frame's.
  if (pixels != nullptr) *pixels = spanPixels(cam);
  // Not timed, yet needed in every frame: it copies the result out and clears the frame for the
  // next one.
  presentSpans(cam, copyToScreen, clearFrame);
  return seconds(t0, t1);
}

// Small faces (1 to 4 pixels each) through addObject and drawFace.
void benchSmallFaces(benchmark::State& state, uint32_t faces) {
  SphereEntry& e = sphere(faces);
  if (e.object == nullptr || e.object->faceCount == 0) {
    state.SkipWithError("no sphere: newObject is not built yet");
    return;
  }
  Buffers buf(320, 200);
  // presentSpans copies through copyToScreen, so the target must be set before the first frame.
  // The buffer ends with this function, which is why each benchmark sets its own.
  setScreen(buf.screen.data());
  Camera* cam = newCamera(320, 200, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  Light l1{}, l2{};
  setLights(l1, l2);
  Object* o = e.object;
  o->posX = o->posY = 0.0;
  o->posZ = distanceFor(cam, 80.0);
  o->rotX = o->rotY = o->rotZ = 0.0;
  int64_t pixels = 0, queued = 0;
  // One untimed frame at the starting pose supplies the queue and pixel counts; the timed frames
  // pass null and skip the counting.
  sphereFrame(cam, o, l1, l2, &queued, &pixels);
  double total = 0.0;
  for (auto _ : state) {
    o->rotY += 1.0;
    const double s = sphereFrame(cam, o, l1, l2, nullptr, nullptr);
    state.SetIterationTime(s);
    total += s;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["faces"] = o->faceCount;
  state.counters["queued"] = static_cast<double>(queued);
  state.counters["px_queued"] = queued > 0 ? static_cast<double>(pixels) / queued : 0.0;
  state.counters["ns_face"] = total * 1e9 / (n * o->faceCount);
  // Time is summed over all poses, while the queue length comes from the first one.
  state.counters["ns_queued"] = queued > 0 ? total * 1e9 / (n * queued) : 0.0;
  freeCamera(cam);
}

// Scaling: the same sphere on screen (radius 150 px at 640 x 400) with ever
// more faces: cost = fixed + per face + per covered pixel (+ sort). The
// argument is the number of faces asked for; the complexity fit over the
// four sizes (O(N) with the depth buffer, O(N log N) sorted) shows whether
// the cost stays on its line.
void benchScaling(benchmark::State& state, bool depth) {
  SphereEntry& e = sphere(static_cast<uint32_t>(state.range(0)));
  if (e.object == nullptr || e.object->faceCount == 0) {
    state.SkipWithError("no sphere: newObject is not built yet");
    return;
  }
  Buffers buf(640, 400);
  setScreen(buf.screen.data());
  Camera* cam = newCamera(640, 400, demoAspect, demoFov, 1, buf.frame.data(),
                          depth ? buf.depth.data() : nullptr);
  // The two settings go together: without a depth buffer, overlapping faces rely on being sorted.
  cam->sortOrder = depth ? 0 : 1;
  Light l1{}, l2{};
  setLights(l1, l2);
  Object* o = e.object;
  o->posX = o->posY = 0.0;
  o->posZ = distanceFor(cam, 150.0);
  o->rotX = o->rotY = o->rotZ = 0.0;
  int64_t pixels = 0, queued = 0;
  sphereFrame(cam, o, l1, l2, &queued, &pixels);
  double total = 0.0;
  for (auto _ : state) {
    o->rotY += 1.0;
    const double s = sphereFrame(cam, o, l1, l2, nullptr, nullptr);
    state.SetIterationTime(s);
    total += s;
  }
  const double n = static_cast<double>(state.iterations());
  const double perFrame = total / n;
  // Uses the object's real face count, not the number asked for, so the fit follows what was
  // submitted.
  state.SetComplexityN(o->faceCount);
  state.counters["faces"] = o->faceCount;
  state.counters["queued"] = static_cast<double>(queued);
  state.counters["px"] = static_cast<double>(pixels);
  state.counters["ns_face"] = perFrame * 1e9 / o->faceCount;
  state.counters["ns_px"] = pixels > 0 ? perFrame * 1e9 / static_cast<double>(pixels) : 0.0;
  freeCamera(cam);
}

// ---- the demo scene ------------------------------------------------------------------

DemoScene* demoScene(std::string* why) {
  static DemoScene* scene = nullptr;
  static std::string failure;
  // Remembers the attempt itself, so a failed load is not repeated and later callers get the same
  // message.
  static bool tried = false;
  if (!tried) {
    tried = true;
    scene = loadDemoScene(assetDir(), &failure);
  }
  if (scene == nullptr && why != nullptr) *why = failure;
  return scene;
}

// Sets no manual time, so animation and presentSpans are part of the measured frame, unlike in the
// sphere benchmarks.
void benchDemoFrame(benchmark::State& state, int32_t width, int32_t height, bool depth) {
  std::string why;
  DemoScene* scene = demoScene(&why);
  if (scene == nullptr) {
    state.SkipWithError(("demo assets: " + why).c_str());
    return;
  }
  Buffers buf(width, height);
  setScreen(buf.screen.data());
  Camera* cam = newCamera(width, height, demoAspect, demoFov, 1, buf.frame.data(),
                          depth ? buf.depth.data() : nullptr);
  // animateDemo takes no arguments, so its state outlives a run; this call comes before the first
  // frame of each.
  demo::prepareDemoStart();
  int64_t queued = 0;
  for (auto _ : state) {
    cam->sortOrder = cam->zBuffer != nullptr ? 0 : 1;
    demo::animateDemo();
    beginFrame(cam);
    addLight(&scene->light1);
    addLight(&scene->light2);
    addObject(scene->object1);
    addObject(scene->object2);
    queued += renderState.queuedCount;
    endFrame();
    presentSpans(cam, copyToScreen, clearFrame);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["queued"] = static_cast<double>(queued) / n;
  // Both objects' full face counts, to be read against the average number queued.
  state.counters["faces"] =
      static_cast<double>(scene->object1->faceCount + scene->object2->faceCount);
  freeCamera(cam);
}

int registerAll() {
  for (const TinyKind& k : kTinyKinds) {
    // The address of the table entry is passed on, so the loop variable must stay a reference; a
    // copy would be gone by the time the benchmark runs.
    benchmark::RegisterBenchmark((std::string("tinyTriangles/") + k.name).c_str(),
                                 benchTinyTriangles, &k)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  // Two sizes by two shadings give four benchmarks, such as addObject/faces:10000/gouraud.
  for (uint32_t faces : {10000u, 100000u}) {
    for (uint8_t shade : {uint8_t{2}, uint8_t{1}}) {
      const std::string name =
          "addObject/faces:" + std::to_string(faces) + (shade == 2 ? "/gouraud" : "/flat");
      benchmark::RegisterBenchmark(name.c_str(), benchAddObject, faces, shade)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("smallFaces/faces:20000", benchSmallFaces, 20000u)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  const int32_t sizes[][2] = {{320, 200}, {640, 400}, {1280, 800}, {1920, 1080}};
  for (const auto& s : sizes) {
    for (bool depth : {true, false}) {
      const std::string name = "demoFrame/" + std::to_string(s[0]) + "x" + std::to_string(s[1]) +
                               (depth ? "/zbuffer" : "/sorted");
      // Without UseManualTime here, because benchDemoFrame never calls SetIterationTime.
      benchmark::RegisterBenchmark(name.c_str(), benchDemoFrame, s[0], s[1], depth)
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (bool depth : {true, false}) {
    // Each Arg arrives in benchScaling as state.range(0), and the fit needs all four sizes of one
    // family.
    benchmark::RegisterBenchmark(depth ? "sphere/zbuffer" : "sphere/sorted", benchScaling, depth)
        ->ArgName("faces")
        ->Arg(1000)
        ->Arg(10000)
        ->Arg(100000)
        ->Arg(1000000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Complexity(depth ? benchmark::oN : benchmark::oNLogN);
  }
  return 0;
}

// Registers everything before main, as a side effect of initialising this constant.
const int registered = registerAll();

}  // namespace
}  // namespace veldo::bench

BENCHMARK_MAIN();
