#include <veldo/render/draw_queue_p.h>
#include <veldo/render/frame.h>
#include <veldo/render/render_p.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace veldo {

namespace {

// The queue is released at the end of every frame; within a frame it grows
// geometrically, so that many small objects do not cost a reallocation (and
// a copy) each.
bool growQueue(FrameContext& frame, uint32_t entries) {
  if (static_cast<uint64_t>(entries) * sizeof(QueuedFace) > SIZE_MAX) return false;
  void* grown = std::realloc(frame.state.queue, sizeof(QueuedFace) * entries);
  if (grown == nullptr) return false;
  frame.state.queue = static_cast<QueuedFace*>(grown);
  internals(frame).queueCapacity = entries;
  return true;
}

}  // namespace

uint32_t reserveQueue(FrameContext& frame, uint32_t extra) {
  RenderState& rs = frame.state;
  const uint32_t queueCapacity = internals(frame).queueCapacity;
  const auto count = static_cast<uint32_t>(rs.queuedCount);
  // queuedCount is signed 32-bit: a frame holds at most INT32_MAX faces.
  const uint32_t limit = static_cast<uint32_t>(INT32_MAX) - count;
  if (extra > limit) extra = limit;
  const uint32_t needed = count + extra;
  if (needed > queueCapacity) {
    uint32_t want = queueCapacity < 256 ? 256 : queueCapacity;
    want = want > static_cast<uint32_t>(INT32_MAX) - want ? static_cast<uint32_t>(INT32_MAX)
                                                          : want * 2;
    if (want < needed) want = needed;
    if (!growQueue(frame, want) && !growQueue(frame, needed)) {
      return queueCapacity > count ? queueCapacity - count : 0;
    }
  }
  return extra;
}

void sortQueue(QueuedFace* queue, int32_t count, int8_t sortOrder) {
  if (sortOrder == 0 || count < 2) return;
  // Keys are sums of three finite depths (addObject projects no other), so
  // a key may overflow to an infinity but is never NaN, and both
  // comparisons are strict weak orders.
  if (sortOrder > 0) {
    std::sort(queue, queue + count,
              [](const QueuedFace& p, const QueuedFace& q) { return p.key > q.key; });
  } else {
    std::sort(queue, queue + count,
              [](const QueuedFace& p, const QueuedFace& q) { return p.key < q.key; });
  }
}

void releaseQueue(FrameContext& frame) {
  std::free(frame.state.queue);
  frame.state.queue = nullptr;
  internals(frame).queueCapacity = 0;
}

namespace {

// What "auto" (setThreads(0)) weighs: rough costs on one thread, on the low
// side, so that threads are woken only for work that pays for them.
constexpr double faceNs = 60.0;          // a face's set-up and edge walk
constexpr double pixelNs = 1.0;          // a pixel drawn
constexpr double presentPixelNs = 0.25;  // a pixel copied and cleared
/// The least work worth one more thread: waking a worker costs the caller
/// about a microsecond and the worker tens before it helps, and the last
/// bands of a frame wait for the slowest thread.
constexpr double shareNs = 250'000.0;

/// Pixels the previous frame drew and pixels the present will hand over,
/// from the span table (the whole clip rectangle without one).
struct PixelEstimate {
  double drawn, presented;
};

PixelEstimate estimatePixels(const Camera* camera) {
  if (camera->spans == nullptr) {
    const double area = std::max(0.0, static_cast<double>(camera->clipBottom - camera->clipTop)) *
                        std::max(0.0, static_cast<double>(camera->clipRight - camera->clipLeft));
    return {area, area};
  }
  int64_t drawn = 0, presented = 0;
  for (int32_t r = 0; r < camera->screenHeight; ++r) {
    const LineSpan& s = camera->spans[r];
    const int32_t cur = s.curMax > s.curMin ? s.curMax - s.curMin : 0;
    const int32_t prev = s.prevMax > s.prevMin ? s.prevMax - s.prevMin : 0;
    const int32_t lo = std::min(s.curMin, s.prevMin), hi = std::max(s.curMax, s.prevMax);
    drawn += std::max(cur, prev);
    presented += hi > lo ? hi - lo : 0;
  }
  return {static_cast<double>(drawn), static_cast<double>(presented)};
}

/// The context's room for drawing on threads, made at its first use; null
/// when memory runs out.
FrameDrawing* drawingOf(FrameContext& frame) noexcept {
  FrameDrawing*& drawing = internals(frame).drawing;
  if (drawing == nullptr) drawing = new (std::nothrow) FrameDrawing;
  return drawing;
}

using Clock = std::chrono::steady_clock;

}  // namespace

ThreadChoice threadsFor(FrameContext& frame, double workNs) noexcept {
  const int32_t asked = internals(frame).threads;
  if (asked == 1 || asked < 0) return {nullptr, 1};
  ThreadPool* const own = internals(frame).pool;
  ThreadPool* const pool = own != nullptr ? own : sharedThreadPool();
  const int32_t most = threadPoolThreads(pool);
  if (most < 2) return {nullptr, 1};
  if (asked > 1) return {pool, std::min(asked, most)};
  const double worth = workNs / shareNs;
  const int32_t n = worth >= most ? most : static_cast<int32_t>(worth);
  return n < 2 ? ThreadChoice{nullptr, 1} : ThreadChoice{pool, n};
}

bool FrameTuner::paced(int64_t now, int64_t nowCpu) const noexcept {
  if (lastEnd == 0) return false;
  const int64_t gap = now - lastEnd;
  if (!(static_cast<double>(gap) > pacedGap * lastNs)) return false;
  // A calling thread that worked through most of the gap (a game's own work
  // between frames drawn as fast as they can be) is not waiting for the
  // next frame's time. Its clock is read only where it tells, and only a
  // plausible reading counts (a context may be used from another thread).
  const int64_t busy = nowCpu - lastEndCpu;
  if (nowCpu != 0 && lastEndCpu != 0 && busy >= 0 && busy <= gap) return busy < gap / 2;
  return true;
}

FrameTuner::Pick FrameTuner::best(int openWays, int top, bool paced) const noexcept {
  // The thriftiest, for paced frames (none where CPU time is unknown).
  double thrifty = 0.0;
  if (paced) {
    for (int w = 0; w < openWays; ++w) {
      for (int l = 0; l <= top; ++l) {
        if (cost[w][l] > 0.0 && cpu[w][l] > 0.0 && (thrifty == 0.0 || cpu[w][l] < thrifty)) {
          thrifty = cpu[w][l];
        }
      }
    }
  }
  Pick best{-1, -1};
  for (int w = 0; w < openWays; ++w) {
    for (int l = 0; l <= top; ++l) {
      if (cost[w][l] <= 0.0) continue;
      if (thrifty > 0.0 && !(cpu[w][l] > 0.0 && cpu[w][l] <= pacedCpuSlack * thrifty)) continue;
      if (best.way < 0 || cost[w][l] < cost[best.way][best.level]) best = {w, l};
    }
  }
  return best;
}

FrameTuner::Pick FrameTuner::next(int openWays, int top, int start, bool paced) const noexcept {
  const Pick best = this->best(openWays, top, paced);
  if (best.way < 0) return {0, std::min(start, top)};
  // What one thread costs a paced frame is the measure of every other
  // count's thrift: without it the thriftiest known may be a count that
  // already costs more than it, and the slack compounds on top.
  if (paced && cpuClock && cpu[best.way][0] <= 0.0) return {best.way, 0};
  // A neighbour now and then: often at first, rarely once settled. One
  // with half the threads takes about twice as long, so trying one every
  // 4th frame costs a quarter more time, every 64th under 2 %.
  const uint32_t every = frames < 16 ? 4 : frames < 256 ? 16 : 64;
  if (frames % every != every - 1) return best;
  Pick p = best;
  switch ((frames / every) % 3) {
    case 0:
      if (openWays > 1) {
        p.way = 1 - best.way;
        break;
      }
      [[fallthrough]];
    case 1:
      if (best.level > 0) {
        p.level = best.level - 1;
        break;
      }
      [[fallthrough]];
    default:
      if (best.level < top) {
        p.level = best.level + 1;
      } else if (best.level > 0) {
        p.level = best.level - 1;
      }
  }
  return p;
}

void FrameTuner::record(Pick pick, int64_t begun, int64_t ended, int64_t endCpu, double cpuNs,
                        double work, bool paced) noexcept {
  const double ns = static_cast<double>(ended - begun);
  const double units = std::max(work, 1.0);
  const double sample = std::max(ns / units, 1e-9);
  const Pick inUse = best(ways, levels - 1, paced);
  // The way in use follows its frames smoothly; one tried again replaces
  // what it measured last time, which may have been a cold first frame.
  const bool smooth = inUse.way == pick.way && inUse.level == pick.level;
  double& c = cost[pick.way][pick.level];
  c = smooth ? 0.75 * c + 0.25 * sample : sample;
  // CPU time counts only for paced frames, and only paced frames measure
  // it: back to back, caches stay warm and the workers watch instead of
  // sleeping, so a count measured there would look thriftier than it is
  // paced. One paced frame's CPU time moves by a tenth or more from frame to
  // frame, so a count tried again halves its old sample with the new one
  // instead of replacing it: a single unlucky frame of one thread must not
  // let every larger count pass as thrifty.
  cpuClock = cpuNs > 0.0;
  double& u = cpu[pick.way][pick.level];
  if (!cpuClock) {
    u = 0.0;
  } else if (paced) {
    const double cpuSample = cpuNs / units;
    const double keep = u <= 0.0 ? 0.0 : smooth ? 0.75 : 0.5;
    u = keep * u + (1.0 - keep) * cpuSample;
  }
  // The gap that tells a paced frame is measured against the frame as the
  // fastest count would draw it: a paced frame drawn slowly on one thread
  // leaves a shorter gap after it, and must not make the next one look
  // back to back (and so drawn on every thread).
  double fastest = ns;
  for (const auto& way : cost) {
    for (const double c : way) {
      if (c > 0.0) fastest = std::min(fastest, c * units);
    }
  }
  lastEnd = ended;
  lastEndCpu = endCpu;
  lastNs = fastest;
  ++frames;
}

namespace {

/// The pool and the thread counts a frame of the context may be drawn on:
/// `fixed` threads, or (auto) levels 0 to `top` of the tuner, starting from
/// the one the work estimate suggests.
struct FrameThreads {
  ThreadPool* pool;
  int32_t most;   // the pool's threads
  int32_t fixed;  // 0 for auto
  int top, start;
};

FrameThreads frameThreads(FrameContext& frame, double workNs) noexcept {
  const int32_t asked = internals(frame).threads;
  if (asked == 1 || asked < 0) return {nullptr, 1, 1, 0, 0};
  ThreadPool* const own = internals(frame).pool;
  ThreadPool* const pool = own != nullptr ? own : sharedThreadPool();
  const int32_t most = threadPoolThreads(pool);
  if (most < 2) return {nullptr, 1, 1, 0, 0};
  if (asked > 1) return {pool, most, std::min(asked, most), 0, 0};
  // Auto: the tuner tries counts up to twice what the estimate finds worth
  // it, so that a small frame never tries threads at all, and starts from
  // the estimate's count.
  const double worth = workNs / shareNs;
  const auto upTo = [&](double n) {
    return n >= most ? most : std::max(int32_t{1}, static_cast<int32_t>(n));
  };
  const int32_t suggested = upTo(worth), allowed = upTo(2.0 * worth);
  int top = 0, start = 0;
  while (top + 1 < FrameTuner::levels && threadsOfLevel(top + 1, most) <= allowed &&
         threadsOfLevel(top, most) < most) {
    ++top;
  }
  while (start < top && threadsOfLevel(start + 1, most) <= suggested) ++start;
  return {pool, most, 0, top, start};
}

int32_t threadsOf(const FrameThreads& t, FrameTuner::Pick pick) noexcept {
  return t.fixed != 0 ? t.fixed : threadsOfLevel(pick.level, t.most);
}

int64_t steadyNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

/// What a frame's drawing costs: its time, and the CPU time of the calling
/// thread and the pool's workers together (their waking included).
struct FrameCost {
  ThreadPool* pool;
  int64_t begun = steadyNs();
  int64_t ownCpu = threadCpuNs();
  int64_t poolCpu = threadPoolCpuNs(pool);

  explicit FrameCost(ThreadPool* p) noexcept : pool(p) {}
  void record(FrameTuner& tuner, FrameTuner::Pick pick, double work, bool paced) const noexcept {
    const int64_t ended = steadyNs();
    const int64_t own = threadCpuNs();
    // No CPU clock: the tuner goes by time alone.
    const double cpuNs =
        own == 0 ? 0.0 : static_cast<double>((own - ownCpu) + (threadPoolCpuNs(pool) - poolCpu));
    tuner.record(pick, begun, ended, own, cpuNs, work, paced);
  }
};

}  // namespace

void presentSpans(FrameContext& frame, Camera* camera, SpanVisitor copyFn, SpanVisitor clearFn,
                  void* user) noexcept {
  FrameDrawing* const drawing =
      internals(frame).threads != 1 && camera != nullptr ? drawingOf(frame) : nullptr;
  if (drawing == nullptr) {
    presentSpans(camera, copyFn, clearFn, user);
    return;
  }
  ThreadChoice choice = threadsFor(frame, estimatePixels(camera).presented * presentPixelNs);
  // Right after endFrame on threads, whose workers still watch for this
  // job, waking them costs little: auto presents on as many. A paced frame
  // presents on no more than its drawing was found thrifty on, since
  // waking more would cost what the drawing saved.
  if (internals(frame).threads == 0 && (drawing->drawnOn > choice.threads || drawing->drawnPaced)) {
    ThreadPool* const own = internals(frame).pool;
    choice = drawing->drawnOn > 1
                 ? ThreadChoice{own != nullptr ? own : sharedThreadPool(), drawing->drawnOn}
                 : ThreadChoice{nullptr, 1};
  }
  drawing->drawnOn = 1;
  drawing->drawnPaced = false;
  PoolJob job(choice.pool, choice.threads);
  presentSpansInBands(job, drawing->room, camera, copyFn, clearFn, user);
}

void endFrame(FrameContext& frame) noexcept {
  RenderState& rs = frame.state;
  Camera* camera = rs.camera;
  if (rs.queue != nullptr && camera != nullptr) {
    internals(frame).stats.drawn = static_cast<uint64_t>(rs.queuedCount);
    sortQueue(rs.queue, rs.queuedCount, camera->sortOrder);
    FrameDrawing* const drawing = internals(frame).threads != 1 ? drawingOf(frame) : nullptr;
    if (drawing != nullptr) {
      const double work = rs.queuedCount * faceNs + estimatePixels(camera).drawn * pixelNs;
      const FrameThreads t = frameThreads(frame, work);
      const FrameCost cost(t.pool);
      const bool paced = drawing->drawing.paced(cost.begun, cost.ownCpu);
      const FrameTuner::Pick pick = drawing->drawing.next(1, t.top, t.start, paced);
      PoolJob job(t.pool, threadsOf(t, pick));
      // presentSpans mostly follows at once: the workers watch for it.
      drawQueuedInBands(job, drawing->room, camera, rs.queue, rs.queuedCount, AfterJob::watch);
      cost.record(drawing->drawing, pick, work, paced);
      drawing->drawnOn = job.threads();
      drawing->drawnPaced = paced;
    } else {
      drawQueued(camera, rs.queue, rs.queuedCount);
    }
  }
  releaseQueue(frame);
  releaseLights(frame);
}

void endFrameAndPresent(FrameContext& frame, SpanVisitor copyFn, SpanVisitor clearFn,
                        void* user) noexcept {
  RenderState& rs = frame.state;
  Camera* camera = rs.camera;
  if (camera != nullptr) {
    if (rs.queue != nullptr) {
      internals(frame).stats.drawn = static_cast<uint64_t>(rs.queuedCount);
      sortQueue(rs.queue, rs.queuedCount, camera->sortOrder);
    }
    FrameDrawing* const drawing = drawingOf(frame);
    if (drawing == nullptr) {
      if (rs.queue != nullptr) drawQueued(camera, rs.queue, rs.queuedCount);
      presentSpans(camera, copyFn, clearFn, user);
    } else {
      const PixelEstimate pixels = estimatePixels(camera);
      const double work = (rs.queue != nullptr ? rs.queuedCount : 0) * faceNs +
                          pixels.drawn * pixelNs + pixels.presented * presentPixelNs;
      const FrameThreads t = frameThreads(frame, work);
      const FrameCost cost(t.pool);
      const bool paced = drawing->ending.paced(cost.begun, cost.ownCpu);
      const FrameTuner::Pick pick = drawing->ending.next(2, t.top, t.start, paced);
      PoolJob job(t.pool, threadsOf(t, pick));
      if (pick.way == 0) {
        drawAndPresentInBands(job, drawing->room, camera, rs.queue, rs.queuedCount, copyFn, clearFn,
                              user);
      } else {
        if (rs.queue != nullptr) {
          drawQueuedInBands(job, drawing->room, camera, rs.queue, rs.queuedCount, AfterJob::watch);
        }
        presentSpansInBands(job, drawing->room, camera, copyFn, clearFn, user);
      }
      cost.record(drawing->ending, pick, work, paced);
    }
  }
  releaseQueue(frame);
  releaseLights(frame);
}

}  // namespace veldo
