// The two file readers, in MB/s of file read: the largest readable 3DS and
// PCX files among the third-party test files (skipped when they are absent)
// and the demo's generated assets.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"

namespace veldo::bench {
namespace {

// Times loading a file into memory and freeing it again, with one benchmark per file and reader.
// At static initialisation registerAll asks largestAccepted for the biggest files the manifest
// marks as accepted, adds the generated assets, and binds each path and a Reader value to
// benchRead. When the benchmark runs, benchRead looks up the file's size, loads and frees the file
// in every iteration, and reports throughput from that size. An absent or refused file becomes a
// skipped benchmark with a message, not a crash.
enum class Reader { Mesh, Scene, Image };

void benchRead(benchmark::State& state, std::string path, Reader reader) {
  const long size = fileSize(path);
  if (size <= 0) {
    state.SkipWithError(("not present: " + path).c_str());
    return;
  }
  for (auto _ : state) {
    if (reader == Reader::Mesh) {
      // A fresh Material per iteration keeps what one load writes into it from reaching the next.
      Material material{};
      Object* o = load3ds(path.c_str(), &material);
      if (o == nullptr) {
        // Leaving the timed loop early is allowed only after SkipWithError, and the function must
        // then return.
        state.SkipWithError(("the reader refused " + path).c_str());
        return;
      }
      benchmark::DoNotOptimize(o);
      // The release lies inside the loop, so its time counts too; without it, memory would grow
      // with every iteration.
      freeObject(o);
    } else if (reader == Reader::Scene) {
      Material material{};
      Scene3ds* s = load3dsScene(path.c_str(), &material);
      if (s == nullptr) {
        state.SkipWithError(("the reader refused " + path).c_str());
        return;
      }
      benchmark::DoNotOptimize(s);
      freeScene3ds(s);
    } else {
      Texture* t = loadPcxTexture(path.c_str());
      if (t == nullptr) {
        state.SkipWithError(("the reader refused " + path).c_str());
        return;
      }
      benchmark::DoNotOptimize(t);
      freeTexture(t);
    }
  }
  // For example, 1000 iterations over a 50,000-byte file count as 50 MB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["bytes"] = static_cast<double>(size);
}

/// The `count` largest files of one kind that the test files' manifest says
/// a reader accepts, largest first.
std::vector<std::string> largestAccepted(const std::string& dir, const std::string& kind,
                                         size_t count) {
  // If the manifest cannot be opened, every getline fails and the list stays empty.
  std::ifstream manifest(dir + "/MANIFEST.tsv");
  std::vector<std::pair<long, std::string>> files;
  std::string line;
  std::getline(manifest, line);  // header
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string file, fileKind, expect;
    // A line needs at least three tab-separated fields: file, kind and verdict. Further columns
    // are ignored, and shorter lines are passed over.
    if (!std::getline(fields, file, '\t') || !std::getline(fields, fileKind, '\t') ||
        !std::getline(fields, expect, '\t')) {
      continue;
    }
    if (fileKind != kind || expect != "accept") continue;
    const std::string path = dir + "/" + file;
    const long size = fileSize(path);
    if (size > 0) files.emplace_back(size, path);
  }
  // Pairs compare by size first and path second, so files of equal size still get a fixed order.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<std::string> out;
  for (size_t i = 0; i < files.size() && i < count; ++i) out.push_back(files[i].second);
  return out;
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int registerAll() {
  const std::string data = testdataDir();
  const auto meshes = largestAccepted(data, "3ds", 3);
  const auto images = largestAccepted(data, "pcx", 3);
  // The placeholder appears only when both lists are empty; if one kind is present, the other is
  // simply not registered.
  if (meshes.empty() && images.empty()) {
    benchmark::RegisterBenchmark("testdata", [](benchmark::State& state) {
      state.SkipWithError("third-party test files not found (set VELDO_TESTDATA_DIR)");
    });
  }
  for (const auto& p : meshes) {
    benchmark::RegisterBenchmark(("load3ds/" + baseName(p)).c_str(), benchRead, p, Reader::Mesh)
        ->Unit(benchmark::kMicrosecond);
    // The whole scene: materials, smoothing groups, the keyframer, the drawn tree.
    benchmark::RegisterBenchmark(("load3dsScene/" + baseName(p)).c_str(), benchRead, p,
                                 Reader::Scene)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const auto& p : images) {
    benchmark::RegisterBenchmark(("loadPcxTexture/" + baseName(p)).c_str(), benchRead, p,
                                 Reader::Image)
        ->Unit(benchmark::kMicrosecond);
  }
  const std::string assets = assetDir();
  // Assets are registered without looking for them; benchRead reports a missing one when it runs.
  for (const char* name : {"object1.3ds", "object2.3ds"}) {
    benchmark::RegisterBenchmark((std::string("load3ds/assets/") + name).c_str(), benchRead,
                                 assets + "/" + name, Reader::Mesh)
        ->Unit(benchmark::kMicrosecond);
  }
  for (const char* name : {"texture1.pcx", "texture2.pcx"}) {
    benchmark::RegisterBenchmark((std::string("loadPcxTexture/assets/") + name).c_str(), benchRead,
                                 assets + "/" + name, Reader::Image)
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}

// The initialiser exists for its side effect: registration must happen before main starts running
// benchmarks.
const int registered = registerAll();

}  // namespace
}  // namespace veldo::bench

BENCHMARK_MAIN();
