// The fill-bound textured sphere (TexturedSphere, about 80 % of the pixels
// lit) drawn whole frame by whole frame on the calling thread, the one pass
// (endFrameAndPresent) ending every frame, for profiles and for comparing
// two ways of drawing its spans inside one process.
//
// --frames N     draw N frames and print the time per frame (for profiles);
//                with --phases also the time per frame spent beginning it,
//                submitting the sphere and ending it
// --ab NAME      alternate blocks with the switch NAME off and on and print
//                the median of the block ratios (off / on) with the lowest
//                and highest block; NAME is "short" (raster::useShortSpans)
//                or "frame" (raster::useFrameFetch)
// --threads N   the frame context's threads (FrameContext::setThreads)
// --blocks N, --sizes WxH,...
#include <veldo/raster/scan_p.h>
#include <veldo/raster/span_simd_p.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace veldo::bench {
namespace {

using Clock = std::chrono::steady_clock;

void copyRun(void* c, int32_t offset, int32_t length) {
  copyToScreen(static_cast<Camera*>(c), offset, length);
}
void clearRun(void* c, int32_t offset, int32_t length) {
  clearFrame(static_cast<Camera*>(c), offset, length);
}

struct Scene {
  TexturedSphere sphere{1848};
  double distance = 4.0;
};

/// Time spent in each phase of the frames drawn since the last reset, when
/// asked for (--phases): beginning the frame, submitting, ending.
struct Phases {
  bool on = false;
  double seconds[3] = {0, 0, 0};
  int frames = 0;
};
Phases phases;

void drawFrame(Scene& s, FrameContext& frame, Camera* cam, int f) {
  Object* o = s.sphere.object;
  o->posX = o->posY = 0.0;
  o->posZ = s.distance;
  o->rotX = 20.0;
  o->rotY = 0.75 * f;
  o->rotZ = 0.0;
  cam->sortOrder = 0;
  const auto t0 = phases.on ? Clock::now() : Clock::time_point{};
  beginFrame(frame, cam);
  addLight(frame, &s.sphere.light1);
  addLight(frame, &s.sphere.light2);
  const auto t1 = phases.on ? Clock::now() : t0;
  addObject(frame, o);
  const auto t2 = phases.on ? Clock::now() : t0;
  endFrameAndPresent(frame, copyRun, clearRun, cam);
  if (phases.on) {
    const auto t3 = Clock::now();
    phases.seconds[0] += std::chrono::duration<double>(t1 - t0).count();
    phases.seconds[1] += std::chrono::duration<double>(t2 - t1).count();
    phases.seconds[2] += std::chrono::duration<double>(t3 - t2).count();
    ++phases.frames;
  }
}

/// The distance at which about 80 % of the pixels are lit.
void fit(Scene& s, Camera* cam, FrameContext& frame) {
  double nearD = 1.2, farD = 1000.0;
  const int32_t w = cam->screenWidth, h = cam->screenHeight;
  for (int i = 0; i < 30; ++i) {
    s.distance = std::sqrt(nearD * farD);
    drawFrame(s, frame, cam, 0);
    int64_t lit = 0;
    for (int32_t r = 0; r < h; ++r)
      lit += std::max(0, cam->spans[r].prevMax - cam->spans[r].prevMin);
    (static_cast<double>(lit) / (static_cast<double>(w) * h) > 0.8 ? nearD : farD) = s.distance;
  }
  s.distance = std::sqrt(nearD * farD);
}

void setSwitch(const std::string& name, bool on) {
  if (name == "short") raster::useShortSpans(on);
  if (name == "frame") raster::useFrameFetch(on);
}

double framesSeconds(Scene& s, FrameContext& frame, Camera* cam, int& f, int n) {
  const auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) drawFrame(s, frame, cam, f++);
  return std::chrono::duration<double>(Clock::now() - t0).count() / n;
}

int run(int argc, char** argv) {
  int blocks = 15, frames = 0, threads = 1;
  std::string ab;
  std::vector<std::pair<int32_t, int32_t>> sizes{{1920, 1080}, {3840, 2160}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--blocks") {
      blocks = std::atoi(v), ++i;
    } else if (a == "--threads") {
      threads = std::atoi(v), ++i;
    } else if (a == "--frames") {
      frames = std::atoi(v), ++i;
    } else if (a == "--phases") {
      phases.on = true;
    } else if (a == "--ab") {
      ab = v, ++i;
    } else if (a == "--sizes") {
      sizes.clear();
      for (const char* p = v; *p != '\0';) {
        int w = 0, h = 0, used = 0;
        if (std::sscanf(p, "%dx%d%n", &w, &h, &used) != 2) return 2;
        sizes.emplace_back(w, h);
        p += used;
        if (*p == ',') ++p;
      }
      ++i;
    } else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  for (auto [w, h] : sizes) {
    Buffers buf(w, h);
    setScreen(buf.screen.data());
    Camera* cam = newCamera(w, h, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
    FrameContext frame;
    Scene s;
    fit(s, cam, frame);
    frame.setThreads(threads);
    int f = 0;
    // Frames per block: about 0.1 s of drawing.
    const double one = framesSeconds(s, frame, cam, f, 3);
    const int per = std::max(1, static_cast<int>(0.1 / one));
    if (frames > 0) {
      phases = Phases{phases.on};
      std::printf("%dx%d: %.3f ms per frame\n", w, h,
                  1e3 * framesSeconds(s, frame, cam, f, frames));
      if (phases.on) {
        const double n = 1e6 / phases.frames;
        std::printf("  per frame: begin %.1f us, submit %.1f us, end %.1f us\n",
                    n * phases.seconds[0], n * phases.seconds[1], n * phases.seconds[2]);
      }
    } else if (!ab.empty()) {
      std::vector<double> ratios, offs, ons;
      for (int b = 0; b < blocks; ++b) {
        double t[2];
        for (int k = 0; k < 2; ++k) {
          const bool on = ((b + k) & 1) != 0;
          setSwitch(ab, on);
          t[on] = framesSeconds(s, frame, cam, f, per);
        }
        ratios.push_back(t[0] / t[1]);
        offs.push_back(t[0]);
        ons.push_back(t[1]);
      }
      setSwitch(ab, true);
      auto med = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      std::sort(ratios.begin(), ratios.end());
      std::printf("%dx%d %s: off %.3f ms, on %.3f ms, off/on %.3f (blocks %.3f-%.3f)\n", w, h,
                  ab.c_str(), 1e3 * med(offs), 1e3 * med(ons), med(ratios), ratios.front(),
                  ratios.back());
    }
    freeCamera(cam);
  }
  return 0;
}

}  // namespace
}  // namespace veldo::bench

int main(int argc, char** argv) {
  return veldo::bench::run(argc, argv);
}
