// Drawing the face queue on several threads, each taking bands of rows.
//
// A frame is drawn in two steps, both shared out through atomic counters:
// 1. the rows each face reaches, [top row, bottom vertex's row), for chunks
//    of the queue, with the rows of each chunk as a whole;
// 2. bands of rows of the clip rectangle: a band draws every face that
//    reaches it, in queue order, through a copy of the camera whose clip
//    rectangle is the band. Chunks that miss the band are passed over whole.
// There are several bands per thread, so that where the screen is busiest
// the work is still shared, and no band's rows are written by another band.
//
// Drawing and presenting in one pass (drawAndPresentInBands) runs the same
// steps with bands over the rows the present visits, small enough that a
// band's frame and depth rows stay in the core's cache: each band presents
// its rows right after drawing them, so the copy and the clear find the
// pixels where the drawing left them instead of fetching them again.
#include <veldo/raster/draw_queue_p.h>
#include <veldo/render/render_p.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace veldo {

namespace {

/// Rows a face or a chunk of faces reaches: top <= y < end (empty when end
/// <= top).
struct RowRange {
  int32_t top, end;
};

constexpr int32_t chunkFaces = 64;
/// Queues of up to this many chunks are measured by the calling thread.
constexpr int32_t callerChunks = 32;
/// Bands per thread, and the fewest rows a band has.
constexpr int32_t bandsPerThread = 4;
constexpr int32_t minBandRows = 4;
/// The fewest rows a band of the present has (a call per row is cheap).
constexpr int32_t minPresentRows = 16;
/// Frame and depth bytes a band that is drawn and presented in one pass
/// holds at most: well inside a core's own cache, with room for textures,
/// the display's rows and the queue.
constexpr int64_t onePassBandBytes = 192 * 1024;

/// One thread's part of the rows: its bands are taken from `next` up to
/// `end`, by that thread first and by the others once their own are done.
struct alignas(64) Region {
  std::atomic<int32_t> next{0};
  int32_t end = 0;
};

/// The rows [top, bottom) cut into one region per thread. Each thread takes
/// bands from its own region first, then from the others, the next one on
/// first. So a thread draws (and presents) the same rows frame after frame,
/// and finds them in its own caches, or in those its core shares with its
/// neighbours, instead of fetching them from another core's, which on
/// machines whose cores come in groups is slow. Bands have `bandRows` rows
/// until a region runs short; then each takes half of what is left, down to
/// minBandRows, so that the last bands, which decide when the frame is done,
/// are small. Regions begin, and bands of 16 rows or more end, on multiples
/// of 8 rows, so that two threads do not write line spans in one cache line.
struct Bands {
  Region* regions = nullptr;
  int32_t count = 0;
  int32_t bandRows = 0;

  void setUp(Region* storage, int32_t threads, int32_t top, int32_t bottom, int32_t rows) {
    regions = storage;
    count = threads;
    bandRows = std::max(rows, minBandRows);
    const int64_t all = static_cast<int64_t>(bottom) - top;
    int32_t begin = top;
    for (int32_t t = 0; t < threads; ++t) {
      int32_t end = bottom;
      if (t + 1 < threads) {
        end = static_cast<int32_t>(top + all * (t + 1) / threads);
        end -= end % 8;
        end = std::clamp(end, begin, bottom);
      }
      regions[t].next.store(begin, std::memory_order_relaxed);
      regions[t].end = end;
      begin = end;
    }
  }

  /// The next band for `thread`, [top, end), or false when every row is taken.
  bool take(int32_t thread, int32_t& top, int32_t& end) {
    for (int32_t k = 0; k < count; ++k) {
      Region& r = regions[(thread + k) % count];
      int32_t row = r.next.load(std::memory_order_relaxed);
      while (row < r.end) {
        const int32_t rows = std::clamp((r.end - row) / 2, minBandRows, bandRows);
        int32_t next = row + rows;
        if (rows >= 16) next -= next % 8;
        next = std::min(next, r.end);
        if (r.next.compare_exchange_weak(row, next, std::memory_order_relaxed)) {
          top = row;
          end = next;
          return true;
        }
      }
    }
    return false;
  }
};

struct FrameWork {
  Camera* camera;
  const QueuedFace* queue;
  int32_t count;
  RowRange* rows;    // per face
  RowRange* chunks;  // per chunk of chunkFaces faces
  int32_t chunkCount;
  int32_t drawTop, drawBottom;  // the rows faces are drawn on
  Bands bands;                  // of the rows the bands cover
  // Presenting each band once drawn (one pass), or null.
  SpanVisitor copyFn = nullptr, clearFn = nullptr;
  void* user = nullptr;
  // Counters every thread writes, each on a cache line of its own, away
  // from the fields above that every band reads.
  alignas(64) std::atomic<int32_t> nextChunk{0};
  alignas(64) std::atomic<int32_t> chunksDone{0};
};

void measureChunk(FrameWork& w, int32_t c) {
  const int32_t first = c * chunkFaces;
  const int32_t last = std::min(w.count, first + chunkFaces);
  RowRange all{INT32_MAX, INT32_MIN};
  for (int32_t i = first; i < last; ++i) {
    const Face* f = w.queue[i].face;
    const int32_t y0 = f->vertices[0]->screenY >> 16;
    const int32_t y1 = f->vertices[1]->screenY >> 16;
    const int32_t y2 = f->vertices[2]->screenY >> 16;
    RowRange r{std::min({y0, y1, y2}), std::max({y0, y1, y2})};
    // A face on one row draws nothing (the scan stops at its middle vertex).
    if (r.end <= r.top) r = {INT32_MAX, INT32_MIN};
    w.rows[i] = r;
    all.top = std::min(all.top, r.top);
    all.end = std::max(all.end, r.end);
  }
  w.chunks[c] = all;
}

void drawRows(const FrameWork& w, int32_t top, int32_t end) {
  Camera band = *w.camera;
  band.clipTop = top;
  band.clipBottom = end;
  const bool depth = band.zBuffer != nullptr;
  const Material* material = nullptr;
  Filler filler = nullptr;
  for (int32_t c = 0; c < w.chunkCount; ++c) {
    if (w.chunks[c].top >= end || w.chunks[c].end <= top) continue;
    const int32_t first = c * chunkFaces;
    const int32_t last = std::min(w.count, first + chunkFaces);
    for (int32_t i = first; i < last; ++i) {
      if (w.rows[i].top >= end || w.rows[i].end <= top) continue;
      const Face* face = w.queue[i].face;
      if (face->material != material) {
        material = face->material;
        filler = fillerFor(material, depth);
      }
      if (filler != nullptr) filler(&band, face);
    }
  }
}

void drawBand(FrameWork& w, int32_t top, int32_t end) {
  const int32_t drawTop = std::max(top, w.drawTop), drawEnd = std::min(end, w.drawBottom);
  if (drawTop < drawEnd) drawRows(w, drawTop, drawEnd);
  if (w.copyFn != nullptr) presentRows(w.camera, top, end, w.copyFn, w.clearFn, w.user);
}

/// Measures a short queue on the calling thread before the job is handed
/// out: it costs a few microseconds, and a worker that took a chunk and then
/// lost its core would hold every band up at the barrier.
void measureShortQueue(FrameWork& w) {
  if (w.chunkCount > callerChunks) return;
  for (int32_t c = 0; c < w.chunkCount; ++c) measureChunk(w, c);
  w.nextChunk.store(w.chunkCount, std::memory_order_relaxed);
  w.chunksDone.store(w.chunkCount, std::memory_order_relaxed);
}

void drawFrameShare(FrameWork& w, int32_t thread) {
  for (int32_t c; (c = w.nextChunk.fetch_add(1, std::memory_order_relaxed)) < w.chunkCount;) {
    measureChunk(w, c);
    w.chunksDone.fetch_add(1, std::memory_order_release);
  }
  // Every band reads every chunk's rows: wait until the last is in.
  while (w.chunksDone.load(std::memory_order_acquire) < w.chunkCount) std::this_thread::yield();
  for (int32_t top, end; w.bands.take(thread, top, end);) drawBand(w, top, end);
}

/// drawFrameShare as the pool runs it.
void drawFrameJob(void* work, int32_t thread) {
  drawFrameShare(*static_cast<FrameWork*>(work), thread);
}

using Clock = std::chrono::steady_clock;

/// How long a thread of the pool keeps watching for the next job (or the
/// caller for the end of one) before it sleeps. Waking a sleeping thread
/// takes tens to hundreds of microseconds, a fair share of a frame drawn on
/// many threads; a frame that follows another, or one announced by
/// beginFrame, finds the workers still watching.
constexpr std::chrono::microseconds watchTime{1000};

/// A short pause inside a watching loop.
inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

/// Watches `ready()` for watchTime; true once it holds. Now and then the
/// thread yields, so that watching costs little on a machine with fewer
/// cores than threads.
template <class Ready>
bool watch(Ready ready) noexcept {
  const Clock::time_point until = Clock::now() + watchTime;
  for (uint32_t i = 1;; ++i) {
    if (ready()) return true;
    relax();
    if (i % 256 == 0) {
      if (Clock::now() >= until) return false;
      std::this_thread::yield();
    }
  }
}

}  // namespace

struct DrawPool {
  std::vector<std::thread> workers;
  std::mutex lock;
  std::condition_variable wake, done;
  std::atomic<uint64_t> generation{0};  // jobs handed out
  std::atomic<uint64_t> calls{0};       // announcements of a job to come
  std::atomic<int32_t> busy{0};         // workers still on the current job
  std::atomic<bool> stop{false};
  int32_t sleepers = 0;  // workers asleep on `wake` (under lock)
  bool waiting = false;  // the caller asleep on `done` (under lock)
  // What every thread runs for the current job, with its number: 0 for the
  // caller, 1 and up for the workers, the same from job to job.
  void (*share)(void*, int32_t) = nullptr;
  void* work = nullptr;
  std::vector<RowRange> rows, chunks;  // kept from frame to frame
  std::unique_ptr<Region[]> regions;   // one per thread

  /// Waits until a job after `seen` is handed out (true) or the pool stops
  /// (false): watching first, then asleep until a job, an announcement
  /// (which starts the watch again) or the stop.
  bool awaitJob(uint64_t seen) {
    for (;;) {
      const bool moved = watch([&] {
        return stop.load(std::memory_order_acquire) ||
               generation.load(std::memory_order_acquire) != seen;
      });
      if (!moved) {
        std::unique_lock<std::mutex> hold(lock);
        const uint64_t call = calls.load(std::memory_order_relaxed);
        ++sleepers;
        wake.wait(hold, [&] {
          return stop.load(std::memory_order_acquire) ||
                 generation.load(std::memory_order_acquire) != seen ||
                 calls.load(std::memory_order_relaxed) != call;
        });
        --sleepers;
      }
      if (stop.load(std::memory_order_acquire)) return false;
      if (generation.load(std::memory_order_acquire) != seen) return true;
    }
  }

  void serve(int32_t thread) {
    uint64_t seen = 0;
    while (awaitJob(seen)) {
      seen = generation.load(std::memory_order_acquire);
      share(work, thread);
      if (busy.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard<std::mutex> hold(lock);
        if (waiting) done.notify_one();
      }
    }
  }

  /// Wakes the sleeping workers (after a job or an announcement).
  void rouse() {
    std::lock_guard<std::mutex> hold(lock);
    if (sleepers > 0) wake.notify_all();
  }
};

DrawPool* newDrawPool(int32_t threads) noexcept {
  if (threads < 2) return nullptr;
  DrawPool* pool = new (std::nothrow) DrawPool;
  if (pool == nullptr) return nullptr;
  pool->regions.reset(new (std::nothrow) Region[static_cast<size_t>(threads)]);
  if (!pool->regions) {
    delete pool;
    return nullptr;
  }
  try {
    pool->workers.reserve(static_cast<size_t>(threads - 1));
    for (int32_t i = 1; i < threads; ++i) {
      pool->workers.emplace_back([pool, i] { pool->serve(i); });
    }
  } catch (...) {
    // Whatever could be started draws; none at all means no pool.
  }
  if (pool->workers.empty()) {
    delete pool;
    return nullptr;
  }
  return pool;
}

void freeDrawPool(DrawPool* pool) noexcept {
  if (pool == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->stop.store(true, std::memory_order_release);
  }
  pool->wake.notify_all();
  for (std::thread& t : pool->workers) t.join();
  delete pool;
}

int32_t drawPoolThreads(const DrawPool* pool) noexcept {
  return pool == nullptr ? 1 : static_cast<int32_t>(pool->workers.size()) + 1;
}

void drawQueuedInBands(DrawPool* pool, Camera* camera, const QueuedFace* queue,
                       int32_t count) noexcept {
  if (pool == nullptr || count <= 0 || camera->frameBuffer == nullptr) {
    drawQueued(camera, queue, count);
    return;
  }
  const int32_t top = std::max(camera->clipTop, 0);
  const int32_t bottom = std::min(camera->clipBottom, camera->screenHeight);
  if (bottom <= top) return;  // no row can be drawn
  const int32_t chunkCount = (count + chunkFaces - 1) / chunkFaces;
  try {
    if (pool->rows.size() < static_cast<size_t>(count)) pool->rows.resize(count);
    if (pool->chunks.size() < static_cast<size_t>(chunkCount)) pool->chunks.resize(chunkCount);
  } catch (...) {
    drawQueued(camera, queue, count);
    return;
  }
  const int32_t threads = drawPoolThreads(pool);
  const int32_t rows = bottom - top;
  const int32_t wanted = threads * bandsPerThread;
  const int32_t bandRows = std::max(minBandRows, (rows + wanted - 1) / wanted);

  FrameWork w;
  w.camera = camera;
  w.queue = queue;
  w.count = count;
  w.rows = pool->rows.data();
  w.chunks = pool->chunks.data();
  w.chunkCount = chunkCount;
  w.drawTop = top;
  w.drawBottom = bottom;
  w.bands.setUp(pool->regions.get(), threads, top, bottom, bandRows);
  measureShortQueue(w);
  runOnPool(pool, drawFrameJob, &w);
}

namespace {

struct PresentWork {
  Camera* camera;
  SpanVisitor copyFn, clearFn;
  void* user;
  Bands bands;
};

void presentShare(void* p, int32_t thread) {
  auto& w = *static_cast<PresentWork*>(p);
  for (int32_t top, end; w.bands.take(thread, top, end);) {
    presentRows(w.camera, top, end, w.copyFn, w.clearFn, w.user);
  }
}

}  // namespace

void runOnPool(DrawPool* pool, void (*share)(void*, int32_t), void* work) noexcept {
  pool->share = share;
  pool->work = work;
  pool->busy.store(static_cast<int32_t>(pool->workers.size()), std::memory_order_relaxed);
  pool->generation.fetch_add(1, std::memory_order_release);
  pool->rouse();
  share(work, 0);
  if (!watch([&] { return pool->busy.load(std::memory_order_acquire) == 0; })) {
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->waiting = true;
    pool->done.wait(hold, [&] { return pool->busy.load(std::memory_order_acquire) == 0; });
    pool->waiting = false;
  }
  pool->work = nullptr;
}

void announceToPool(DrawPool* pool) noexcept {
  if (pool == nullptr) return;
  pool->calls.fetch_add(1, std::memory_order_relaxed);
  pool->rouse();
}

void presentSpansInBands(DrawPool* pool, Camera* camera, SpanVisitor copyFn, SpanVisitor clearFn,
                         void* user) noexcept {
  if (pool == nullptr) {
    presentSpans(camera, copyFn, clearFn, user);
    return;
  }
  PresentWork w;
  w.camera = camera;
  w.copyFn = copyFn;
  w.clearFn = clearFn;
  w.user = user;
  int32_t top, bottom;
  presentedRows(camera, &top, &bottom);
  const int32_t rows = bottom - top;
  if (rows <= 0) return;
  const int32_t threads = drawPoolThreads(pool);
  const int32_t wanted = threads * bandsPerThread;
  w.bands.setUp(pool->regions.get(), threads, top, bottom,
                std::max(minPresentRows, (rows + wanted - 1) / wanted));
  runOnPool(pool, presentShare, &w);
}

void drawAndPresentInBands(DrawPool* pool, Camera* camera, const QueuedFace* queue, int32_t count,
                           SpanVisitor copyFn, SpanVisitor clearFn, void* user) noexcept {
  int32_t top, bottom;
  presentedRows(camera, &top, &bottom);
  const int32_t rows = bottom - top;
  if (rows <= 0) {
    // Nothing to present; the faces may still reach rows (a clip rectangle
    // upside down presents nothing but is drawn as it stands).
    drawQueuedInBands(pool, camera, queue, count);
    return;
  }
  if (queue == nullptr || camera->frameBuffer == nullptr) count = 0;  // nothing can be drawn
  const int32_t chunkCount = count > 0 ? (count + chunkFaces - 1) / chunkFaces : 0;
  // Row ranges: the pool keeps its room from frame to frame; one thread
  // borrows room for this frame.
  std::vector<RowRange> ownRows, ownChunks;
  std::vector<RowRange>& faceRows = pool != nullptr ? pool->rows : ownRows;
  std::vector<RowRange>& chunkRows = pool != nullptr ? pool->chunks : ownChunks;
  try {
    if (faceRows.size() < static_cast<size_t>(count)) faceRows.resize(count);
    if (chunkRows.size() < static_cast<size_t>(chunkCount)) chunkRows.resize(chunkCount);
  } catch (...) {
    drawQueuedInBands(pool, camera, queue, count);
    presentSpansInBands(pool, camera, copyFn, clearFn, user);
    return;
  }
  FrameWork w;
  w.camera = camera;
  w.queue = queue;
  w.count = count;
  w.rows = faceRows.data();
  w.chunks = chunkRows.data();
  w.chunkCount = chunkCount;
  w.drawTop = std::max(camera->clipTop, 0);
  w.drawBottom = std::min(camera->clipBottom, camera->screenHeight);
  if (count == 0) w.drawBottom = w.drawTop;
  // As many rows as stay in the cache, and still several bands per thread.
  const int64_t rowBytes =
      static_cast<int64_t>(std::max(camera->screenWidth, 1)) * (camera->zBuffer != nullptr ? 5 : 1);
  const auto cacheRows =
      static_cast<int32_t>(std::clamp<int64_t>(onePassBandBytes / rowBytes, 1, rows));
  const int32_t wanted = drawPoolThreads(pool) * bandsPerThread;
  const int32_t shareRows = pool != nullptr ? (rows + wanted - 1) / wanted : rows;
  Region alone;  // the calling thread's, without a pool
  w.bands.setUp(pool != nullptr ? pool->regions.get() : &alone, drawPoolThreads(pool), top, bottom,
                std::max(minBandRows, std::min(cacheRows, shareRows)));
  w.copyFn = copyFn;
  w.clearFn = clearFn;
  w.user = user;
  if (pool != nullptr) {
    measureShortQueue(w);
    runOnPool(pool, drawFrameJob, &w);
  } else {
    drawFrameShare(w, 0);
  }
}

}  // namespace veldo
