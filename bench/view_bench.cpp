// veldo-view's frame time at 1280 x 720 on the largest model of the
// third-party test data (by faces), in each fill: clearing both buffers and
// drawing the frame, the model turning by a degree per frame. The texture
// fills use the demo's flint texture on every material, the environment fills
// the demo's sky map.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "model_view.h"

namespace veldo::bench {
namespace {

namespace fs = std::filesystem;

// The accepted model with the most faces, or "" when there is no test data.
const std::string& largestModel() {
  static const std::string path = [] {
    std::string best;
    uint64_t bestFaces = 0;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(testdataDir() + "/3ds", ec)) {
      const std::string p = e.path().string();
      Object* o = load3ds(p.c_str(), nullptr);
      uint64_t faces = 0;
      for (const Object* m = o; m != nullptr; m = m->children[0]) faces += m->faceCount;
      freeObject(o);
      if (faces > bestFaces) {
        bestFaces = faces;
        best = p;
      }
    }
    return best;
  }();
  return path;
}

/// The view of the largest model at w x h, with the demo's textures; false
/// (the benchmark skipped, with the reason) when it cannot be made.
bool openView(benchmark::State& state, view::ModelView& v, int w, int h) {
  const std::string& model = largestModel();
  if (model.empty()) {
    state.SkipWithError("third-party test files not found (set VELDO_TESTDATA_DIR)");
    return false;
  }
  view::Sources sources;
  sources.environmentMap = assetDir() + "/texture2.pcx";
  sources.defaultTexture = assetDir() + "/texture1.pcx";
  std::string error;
  if (!v.load(model, sources, error) || !v.resize(w, h)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  return true;
}

void viewFrame(benchmark::State& state, view::Fill fill, int subSpan) {
  view::ModelView v;
  if (!openView(state, v, 1280, 720)) return;
  view::Settings s;
  s.fill = fill;
  s.subSpan = subSpan;
  v.apply(s);
  for (auto _ : state) {
    v.orbit(1.0, 0);
    v.render();
    benchmark::DoNotOptimize(v.pixels());
  }
  state.SetLabel(fs::path(largestModel()).filename().string() + ", " +
                 std::to_string(v.faceCount()) + " faces");
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(viewFrame, solid, view::Fill::solid, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewFrame, translucent, view::Fill::translucent, 8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewFrame, texture, view::Fill::texture, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewFrame, env, view::Fill::environment, 8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewFrame, perspective2, view::Fill::perspective, 2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewFrame, perspective8, view::Fill::perspective, 8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewFrame, perspective32, view::Fill::perspective, 32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(viewFrame, textureEnv, view::Fill::textureEnvironment, 8)
    ->Unit(benchmark::kMillisecond);

// The window's frame at 1920 x 1080 on threads (0: auto), the model near
// enough to fill most of the frame: drawing, the copy out, the conversion to
// the screen's colours and the clear, as the window does it.
void viewThreads(benchmark::State& state) {
  constexpr int w = 1920, h = 1080;
  view::ModelView v;
  if (!openView(state, v, w, h)) return;
  view::Settings s;
  s.fill = view::Fill::perspective;
  v.apply(s);
  v.zoom(0.18);
  v.setThreads(static_cast<int>(state.range(0)));
  std::vector<uint32_t> screen(static_cast<size_t>(w) * h);
  uint32_t colors[256];
  for (int i = 0; i < 256; ++i) colors[i] = 0xff000000u | static_cast<uint32_t>(i * 0x010101);
  v.setScreen(screen.data(), w * 4, colors);
  int64_t lit = 0;
  double turn = 1.0;  // back and forth, so that every count draws the same poses
  for (auto _ : state) {
    v.orbit(turn, 0);
    turn = -turn;
    v.render();
    benchmark::DoNotOptimize(screen.data());
  }
  for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) lit += v.pixels()[i] != 0;
  state.counters["lit"] = static_cast<double>(lit) / (static_cast<double>(w) * h);
}
BENCHMARK(viewThreads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veldo::bench

BENCHMARK_MAIN();
