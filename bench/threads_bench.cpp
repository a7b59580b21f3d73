// Threads against one thread on whole frames, and what a process pays for
// them at 60 frames per second.
//
// Scenes: the demo's own (a few per cent of the pixels lit at 320 x 200)
// and a textured, Gouraud-shaded sphere of 1,848 faces filling about 80 %
// of the screen (bound by filling pixels). Ways of ending a frame: endFrame
// then presentSpans ("two calls") and endFrameAndPresent ("one pass"), each
// on 1, 2, 4, 8 threads and on "auto" (setThreads(0)). Blocks of frames are
// interleaved, the order of the ways turning from block to block; every
// figure is the median over blocks of the time per whole frame (submission
// included), ratios are formed block by block, with the lowest and highest
// block beside the median.
//
// CPU at 60 fps: the same frames, one every 1/60 s, on "auto"; the
// process's CPU time per frame (getrusage, user + system) against the CPU
// time per frame of the same frames paced the same way on one thread: over
// a fresh context's first 120 frames, and over its next 120.
//
// --follow-ab: only the sphere in one pass on 8 threads, in blocks alternating
// the workers' watch for the next frame counted from the frame's end and from
// their own share's end. --follow-from-share: the whole run with the watch
// counted from the share's end.
//
// Usage: veldo-bench-threads [--blocks N] [--sizes 320x200,1920x1080] [--follow-ab]
// [--follow-from-share]
#include <sys/resource.h>
#include <veldo/thread/thread_pool_p.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace veldo::bench {
namespace {

using Clock = std::chrono::steady_clock;

/// The sphere and the distance at which it fills about 80 % of the frame.
struct Sphere : TexturedSphere {
  double distance = 4.0;
  Sphere() : TexturedSphere(1848) {}
};

DemoScene* demoScene = nullptr;
Sphere* sphere = nullptr;

void copyRun(void* c, int32_t offset, int32_t length) {
  copyToScreen(static_cast<Camera*>(c), offset, length);
}
void clearRun(void* c, int32_t offset, int32_t length) {
  clearFrame(static_cast<Camera*>(c), offset, length);
}

enum class Scene { demo, sphere };

/// One whole frame of a scene at pose f.
void drawFrame(FrameContext& frame, Camera* cam, Scene scene, int f, bool onePass) {
  cam->sortOrder = 0;
  if (scene == Scene::demo) {
    demo::animateDemo();
    beginFrame(frame, cam);
    addLight(frame, &demoScene->light1);
    addLight(frame, &demoScene->light2);
    addObject(frame, demoScene->object1);
    addObject(frame, demoScene->object2);
  } else {
    Object* o = sphere->object;
    o->posX = o->posY = 0.0;
    o->posZ = sphere->distance;
    o->rotX = 20.0;
    o->rotY = 0.75 * f;
    o->rotZ = 0.0;
    beginFrame(frame, cam);
    addLight(frame, &sphere->light1);
    addLight(frame, &sphere->light2);
    addObject(frame, o);
  }
  if (onePass) {
    endFrameAndPresent(frame, copyRun, clearRun, cam);
  } else {
    endFrame(frame);
    presentSpans(frame, cam, copyRun, clearRun, cam);
  }
}

/// The sphere's distance at which about 80 % of the pixels are lit.
void fitSphere(int32_t w, int32_t h) {
  Buffers buf(w, h);
  setScreen(buf.screen.data());
  Camera* cam = newCamera(w, h, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  FrameContext frame;
  double nearD = 1.2, farD = 1000.0;
  for (int i = 0; i < 30; ++i) {
    sphere->distance = std::sqrt(nearD * farD);
    drawFrame(frame, cam, Scene::sphere, 0, false);
    // The span table now holds this frame as the previous one.
    int64_t lit = 0;
    for (int32_t r = 0; r < h; ++r)
      lit += std::max(0, cam->spans[r].prevMax - cam->spans[r].prevMin);
    (static_cast<double>(lit) / (static_cast<double>(w) * h) > 0.8 ? nearD : farD) =
        sphere->distance;
  }
  sphere->distance = std::sqrt(nearD * farD);
  freeCamera(cam);
}

struct Way {
  std::string name;
  int threads;  // 0: auto
  bool onePass;
  std::vector<double> blocks;  // seconds per frame
  std::unique_ptr<FrameContext> frame = std::make_unique<FrameContext>();
};

struct Spread {
  double median, low, high;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void compare(Scene scene, int32_t w, int32_t h, int blocks) {
  Buffers buf(w, h);
  setScreen(buf.screen.data());
  Camera* cam = newCamera(w, h, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  if (scene == Scene::sphere) fitSphere(w, h);
  setScreen(buf.screen.data());  // fitSphere's own screen is gone
  std::vector<Way> ways;
  for (bool onePass : {false, true}) {
    for (int n : {1, 2, 4, 8, 0}) {
      ways.push_back({std::string(onePass ? "one pass" : "two calls") + ", " +
                          (n == 0 ? std::string("auto") : std::to_string(n) + " thr"),
                      n,
                      onePass,
                      {}});
      ways.back().frame->setThreads(n);
    }
  }
  // Frames per block: about 40 ms of one thread's frames.
  int perBlock = 1;
  {
    const auto t0 = Clock::now();
    for (int i = 0; i < 4; ++i) drawFrame(*ways[0].frame, cam, scene, i, false);
    const double one = std::chrono::duration<double>(Clock::now() - t0).count() / 4;
    perBlock = std::clamp(static_cast<int>(0.04 / one), 3, 2000);
  }
  int pose = 0;
  for (int b = 0; b < blocks; ++b) {
    for (size_t k = 0; k < ways.size(); ++k) {
      Way& way = ways[(k + b) % ways.size()];
      // Not timed: threads awake. On auto a few frames: the first after the
      // other ways' blocks comes long after its predecessor and is drawn as
      // a paced frame, on as few threads as its CPU time allows, and the
      // next ones bring the threads' caches back to their rows.
      for (int i = 0; i < (way.threads == 0 ? 4 : 1); ++i) {
        drawFrame(*way.frame, cam, scene, pose, way.onePass);
      }
      const auto t0 = Clock::now();
      for (int i = 0; i < perBlock; ++i) drawFrame(*way.frame, cam, scene, pose + i, way.onePass);
      way.blocks.push_back(std::chrono::duration<double>(Clock::now() - t0).count() / perBlock);
    }
    pose += perBlock;
  }
  const char* sceneName = scene == Scene::demo ? "demo" : "sphere";
  std::printf(
      "\n%s %dx%d, %d blocks of %d frames (ms per whole frame; ratio to the first way "
      "of its kind, block by block)\n",
      sceneName, w, h, blocks, perBlock);
  auto ratio = [&](const Way& a, const Way& base) {
    std::vector<double> q;
    for (size_t i = 0; i < a.blocks.size(); ++i) q.push_back(base.blocks[i] / a.blocks[i]);
    return spread(q);
  };
  for (const Way& way : ways) {
    const Spread t = spread(way.blocks);
    const Way& base = way.onePass ? ways[5] : ways[0];
    const Spread up = ratio(way, base);
    std::printf("  %-22s %8.3f ms [%7.3f %7.3f]   x%5.2f [%5.2f %5.2f] of 1 thread",
                way.name.c_str(), t.median * 1e3, t.low * 1e3, t.high * 1e3, up.median, up.low,
                up.high);
    if (way.threads > 1) std::printf("  = %.2f x N", up.median / way.threads);
    if (way.onePass) {
      const Spread vs = ratio(way, ways[&way - &ways[5]]);
      std::printf("   two calls / one pass x%.2f [%.2f %.2f]", vs.median, vs.low, vs.high);
    }
    std::printf("\n");
  }

  // CPU per frame at 60 fps: on auto, and on one thread (the drawing work
  // itself, in the same conditions: a frame every 1/60 s finds colder caches
  // and slower clocks than frames back to back).
  const int frames = 120;
  auto paced = [&](FrameContext& frame, bool onePass, double* wall) {
    for (int i = 0; i < 5; ++i) drawFrame(frame, cam, scene, i, onePass);
    const double c0 = cpuSeconds();
    Clock::time_point next = Clock::now();
    double busy = 0;
    for (int i = 0; i < frames; ++i) {
      next += std::chrono::microseconds(16667);
      const auto t0 = Clock::now();
      drawFrame(frame, cam, scene, i, onePass);
      busy += std::chrono::duration<double>(Clock::now() - t0).count();
      std::this_thread::sleep_until(next);
    }
    *wall = busy / frames;
    return (cpuSeconds() - c0) / frames;
  };
  for (bool onePass : {true, false}) {
    FrameContext one, all;
    all.setThreads(0);
    double wallOne = 0, wallAll = 0, wallSettled = 0;
    // Interleaved parts, so that each meets the same load as the one-thread
    // parts beside it: auto's first frames (a fresh context: its trying
    // out included), then its next ones (what a running program pays).
    const double cpuOne = paced(one, onePass, &wallOne);
    const double cpuAll = paced(all, onePass, &wallAll);
    const double cpuOne2 = paced(one, onePass, &wallOne);
    const double cpuSettled = paced(all, onePass, &wallSettled);
    const double cpuOne3 = paced(one, onePass, &wallOne);
    const double work = 0.5 * (cpuOne + cpuOne2), work2 = 0.5 * (cpuOne2 + cpuOne3);
    std::printf(
        "  60 fps, %-9s: auto CPU %.3f ms per frame (frame %.3f ms); one thread CPU "
        "%.3f ms (frame %.3f ms): x%.2f; frames %d-%d: x%.2f (frame %.3f ms)\n",
        onePass ? "one pass" : "two calls", cpuAll * 1e3, wallAll * 1e3, work * 1e3, wallOne * 1e3,
        cpuAll / work, frames + 1, 2 * frames, cpuSettled / work2, wallSettled * 1e3);
  }
  freeCamera(cam);
}

/// An empty job's round trip on n threads of the shared pool: back to back
/// (the workers still watching after the last job) and after 2 ms of quiet
/// (asleep): what a frame pays to wake its threads.
void wakeCost() {
  ThreadPool* pool = sharedThreadPool();
  if (pool == nullptr) return;
  std::printf("\nan empty job on n threads, us: back to back (watching) / after 2 ms (asleep)\n");
  auto nothing = [](void*, int32_t) {};
  for (int n : {2, 4, 8, threadPoolThreads(pool)}) {
    if (n > threadPoolThreads(pool)) continue;
    std::vector<double> hot, cold;
    for (int i = 0; i < 200; ++i) {
      const bool asleep = i % 2 == 1;
      if (asleep) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      PoolJob job(pool, n);
      const auto t0 = Clock::now();
      job.run(nothing, nullptr, AfterJob::watch);
      (asleep ? cold : hot)
          .push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const Spread h = spread(hot), c = spread(cold);
    std::printf("  %2d threads: %7.1f [%6.1f %7.1f]  /  %7.1f [%6.1f %7.1f]\n", n, h.median, h.low,
                h.high, c.median, c.low, c.high);
  }
}

/// The sphere in one pass on 8 threads, frames back to back, in blocks
/// alternating between the workers' watch for the next frame counted from
/// the frame's end and from the end of their own share; with the shares per
/// frame that found their worker asleep.
void followAb(int32_t w, int32_t h, int blocks) {
  Buffers buf(w, h);
  setScreen(buf.screen.data());
  Camera* cam = newCamera(w, h, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  fitSphere(w, h);
  setScreen(buf.screen.data());
  FrameContext frame;
  frame.setThreads(8);
  ThreadPool* pool = sharedThreadPool();
  const int perBlock = w * h > 4'000'000 ? 60 : 200;
  std::vector<double> ratios, on, off;
  double wokenOn = 0, wokenOff = 0;
  int pose = 0;
  for (int b = 0; b < 2 * blocks; ++b) {
    const bool fromEnd = (b % 4 == 0 || b % 4 == 3);  // on off off on ...
    threadPoolFollowFromFrameEnd(fromEnd);
    drawFrame(frame, cam, Scene::sphere, pose, true);  // not timed
    const uint64_t w0 = threadPoolWokenJobs(pool);
    const auto t0 = Clock::now();
    for (int i = 0; i < perBlock; ++i) drawFrame(frame, cam, Scene::sphere, pose + i, true);
    const double t = std::chrono::duration<double>(Clock::now() - t0).count() / perBlock;
    const double woken = static_cast<double>(threadPoolWokenJobs(pool) - w0) / perBlock;
    (fromEnd ? on : off).push_back(t);
    (fromEnd ? wokenOn : wokenOff) += woken / blocks;
    if (b % 2 == 1) ratios.push_back(off.back() / on.back());
    pose += perBlock;
  }
  threadPoolFollowFromFrameEnd(true);
  const Spread r = spread(ratios), a = spread(on), o = spread(off);
  std::printf(
      "sphere %dx%d one pass 8 thr, %d block pairs of %d frames: from the frame's end %.3f ms, "
      "from the share's end %.3f ms; x%.3f [%.3f %.3f]; workers woken per frame %.2f / %.2f\n",
      w, h, blocks, perBlock, a.median * 1e3, o.median * 1e3, r.median, r.low, r.high, wokenOn,
      wokenOff);
  freeCamera(cam);
}

}  // namespace
}  // namespace veldo::bench

int main(int argc, char** argv) {
  using namespace veldo::bench;
  int blocks = 9;
  bool follow = false;
  std::vector<std::pair<int, int>> sizes = {{320, 200}, {1920, 1080}};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--blocks") == 0 && i + 1 < argc) {
      blocks = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--follow-ab") == 0) {
      follow = true;
    } else if (std::strcmp(argv[i], "--follow-from-share") == 0) {
      veldo::threadPoolFollowFromFrameEnd(false);
    } else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
      sizes.clear();
      std::string list = argv[++i];
      for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(',', at), list.size());
        int w = 0, h = 0;
        if (std::sscanf(list.substr(at, end - at).c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
          sizes.push_back({w, h});
        at = end + 1;
      }
    } else {
      std::fprintf(stderr,
                   "usage: veldo-bench-threads [--blocks N] [--sizes WxH,...] [--follow-ab] "
                   "[--follow-from-share]\n");
      return 2;
    }
  }
  std::string why;
  demoScene = loadDemoScene(assetDir(), &why);
  if (demoScene == nullptr) {
    std::fprintf(stderr, "veldo-bench-threads: %s\n", why.c_str());
    return 1;
  }
  sphere = new Sphere;
  std::printf("usable cores %d, shared pool %d threads\n", veldo::usableCores(),
              veldo::threadPoolThreads(veldo::sharedThreadPool()));
  if (follow) {
    for (const auto& s : sizes) followAb(s.first, s.second, blocks);
    return 0;
  }
  wakeCost();
  for (const auto& s : sizes) {
    compare(Scene::demo, s.first, s.second, blocks);
    compare(Scene::sphere, s.first, s.second, blocks);
  }
  return 0;
}
