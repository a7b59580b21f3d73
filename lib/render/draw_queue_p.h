// Drawing a frame's face queue, on the calling thread or in bands of rows
// on a pool's threads (private to the library).
#pragma once

#include <veldo/render/camera.h>
#include <veldo/render/frame.h>
#include <veldo/thread/thread_pool_p.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace veldo {

/// Rows a face or a chunk of faces reaches: top <= y < end (empty when end
/// <= top).
struct RowRange {
  int32_t top, end;
};

/// One thread's part of the rows (draw_bands.cpp).
struct Region;

/// Room the band drawing keeps from frame to frame: each face's rows, each
/// chunk's, and one region of rows per thread.
struct BandRoom {
  std::vector<RowRange> rows, chunks;
  std::unique_ptr<Region[]> regions;
  int32_t regionCount = 0;

  BandRoom();
  ~BandRoom();
  /// Room for `faces` faces on `threads` threads; false when memory runs out.
  bool reserve(int32_t faces, int32_t threads) noexcept;
};

/// How a context draws its frames: on how many threads ("auto") and, for
/// endFrameAndPresent, in one pass or as endFrame and then presentSpans.
/// Both ways give every row the same calls and leave the same bytes; one
/// pass saves fetching the pixels again but draws a face once per band it
/// reaches, and every thread woken costs its wake-up, which on a busy
/// machine can be more than its share of a frame is worth. So the context
/// keeps, for each way and thread count it has tried, the time and the CPU
/// time (all threads together) per unit of estimated work, uses the best,
/// and now and then tries a neighbour of it (the other way, or the next
/// count up or down), since frames change. The best is the fastest while
/// frames come one right behind the other; frames paced apart (60 a second,
/// say: their calling thread waits between them) gain nothing from
/// finishing sooner but what they cost the machine, so for them it is the
/// fastest of those whose CPU time is within a tenth of the thriftiest's: a
/// thread more is woken only while it still shortens the frame at little
/// extra cost. The thriftiest is judged by paced frames alone (back to back,
/// caches stay warm and workers watch instead of sleeping, and every count
/// looks cheaper than it is paced), and one thread is measured first: the
/// first paced frame of a way is drawn on one thread, so that the tenth is a
/// tenth over one thread's cost and not over a count that already costs
/// more. A paced CPU time measured again is averaged with the one before,
/// since a single frame's moves by a tenth or more.
struct FrameTuner {
  static constexpr int ways = 2;    // 0 one pass, 1 two calls
  static constexpr int levels = 7;  // 1, 2, 4, 8, 16, 32, 64 threads, or fewer
  /// How much more CPU time than the thriftiest a paced frame may take.
  static constexpr double pacedCpuSlack = 1.1;
  /// A frame is paced when the time since the end of the one before is
  /// more than this many times that frame's own, and the calling thread
  /// spent most of it waiting (where its CPU clock tells).
  static constexpr double pacedGap = 4.0;
  double cost[ways][levels] = {};  // ns per unit of work; 0 untried
  double cpu[ways][levels] = {};   // CPU ns per unit of work, paced; 0 untried or unknown
  bool cpuClock = false;           // the latest frame's CPU time was known
  uint32_t frames = 0;
  int64_t lastEnd = 0;     // the latest frame's end (steady clock, ns); 0 none yet
  int64_t lastEndCpu = 0;  // the calling thread's CPU time then (ns; 0 unknown)
  double lastNs = 0.0;     // and the frame's time at the fastest count known

  struct Pick {
    int way, level;
  };
  /// Whether a frame starting at `now` (steady clock, ns), its calling
  /// thread having used `nowCpu` of CPU time (ns, threadCpuNs; 0 unknown),
  /// is paced apart from the one before.
  bool paced(int64_t now, int64_t nowCpu) const noexcept;
  /// The best of what has been tried among ways below `openWays` and levels
  /// up to `top` ({-1, -1} when nothing has been).
  Pick best(int openWays, int top, bool paced) const noexcept;
  /// The way and level for the next frame. `ways` is 1 when only way 0 is
  /// open, `top` the highest level the pool allows, `start` the level the
  /// work estimate suggests (used until something is measured).
  Pick next(int openWays, int top, int start, bool paced) const noexcept;
  /// Records a frame drawn as `pick` from `begun` to `ended` (steady clock,
  /// ns) for `work` units, using `cpuNs` of CPU time on all threads (0:
  /// unknown), its calling thread having used `endCpu` by its end.
  void record(Pick pick, int64_t begun, int64_t ended, int64_t endCpu, double cpuNs, double work,
              bool paced) noexcept;
};

/// Threads of a level: 1, 2, 4, ... but at most `most`.
inline int32_t threadsOfLevel(int level, int32_t most) noexcept {
  const int32_t n = int32_t{1} << level;
  return n < most ? n : most;
}

/// What a context keeps for drawing on several threads.
struct FrameDrawing {
  BandRoom room;
  FrameTuner ending;   // endFrameAndPresent's frames
  FrameTuner drawing;  // endFrame's
  /// The threads endFrame drew its latest frame on, until presentSpans
  /// follows (1 otherwise): their workers are still watching then, so the
  /// present can have them all at little cost.
  int32_t drawnOn = 1;
  /// And whether that frame was paced (presentSpans then keeps to its
  /// threads).
  bool drawnPaced = false;
};

/// Draws queue[0] to queue[count - 1] in that order, exactly as drawFace
/// would one by one, fetching faces and corners ahead.
void drawQueued(Camera* camera, const QueuedFace* queue, int32_t count);

/// Draws the queue as drawQueued does, with the camera's clip rectangle cut
/// into bands of rows that the job's threads take one at a time. Each band
/// draws every face that reaches its rows, in queue order, clipped to the
/// band; since a face starting above a band is drawn there with the values
/// of a walk from its top, every pixel, depth value and line span comes out
/// as drawQueued leaves it. One thread, or memory short: drawQueued.
void drawQueuedInBands(PoolJob& job, BandRoom& room, Camera* camera, const QueuedFace* queue,
                       int32_t count, AfterJob after) noexcept;

/// presentSpans with the rows cut into bands that the job's threads take
/// one at a time: each row gets the calls it gets from presentSpans, in the
/// same order (its copy, then its clear), from one thread; rows of different
/// bands are presented at once. One thread: presentSpans.
void presentSpansInBands(PoolJob& job, BandRoom& room, Camera* camera, SpanVisitor copyFn,
                         SpanVisitor clearFn, void* user) noexcept;

/// drawQueuedInBands followed by presentSpansInBands, in one pass: bands of
/// rows small enough to stay in a core's cache are drawn and then presented
/// at once, each band by one thread (by the calling thread alone on one).
/// Every row gets the presentSpans calls, in the same order, after every
/// face has been drawn on it, and the buffers and line spans end as the two
/// calls leave them.
void drawAndPresentInBands(PoolJob& job, BandRoom& room, Camera* camera, const QueuedFace* queue,
                           int32_t count, SpanVisitor copyFn, SpanVisitor clearFn,
                           void* user) noexcept;

// The same with room of their own, on all of the pool's threads (null: the
// calling thread alone); for tests and benchmarks.
void drawQueuedInBands(ThreadPool* pool, Camera* camera, const QueuedFace* queue,
                       int32_t count) noexcept;
void drawAndPresentInBands(ThreadPool* pool, Camera* camera, const QueuedFace* queue, int32_t count,
                           SpanVisitor copyFn, SpanVisitor clearFn, void* user) noexcept;

}  // namespace veldo
