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
#include <veldo/prefetch_p.h>
#include <veldo/raster/dispatch_p.h>
#include <veldo/render/draw_queue_p.h>
#include <veldo/render/render_p.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

namespace veldo {

namespace {

constexpr int32_t chunkFaces = 64;
/// Queues of up to this many chunks are measured by the calling thread.
constexpr int32_t callerChunks = 32;
/// Bands per thread, and the fewest rows a band has.
constexpr int32_t bandsPerThread = 4;
constexpr int32_t minBandRows = 4;
/// The fewest rows a band of the present has (a call per row is cheap).
constexpr int32_t minPresentRows = 16;
/// Frame and depth bytes a band that is drawn and presented in one pass
/// holds at most: inside a core's own cache (three quarters of its second
/// level, where the system tells its size), with room for textures, the
/// display's rows and the queue. Larger bands set each face up in fewer
/// of them.
constexpr int64_t leastBandBytes = 192 * 1024;
constexpr int64_t mostBandBytes = 768 * 1024;

int64_t onePassBandBytes() noexcept {
  static const int64_t bytes = [] {
    int64_t cache = 0;
#if defined(_SC_LEVEL2_CACHE_SIZE)
    cache = sysconf(_SC_LEVEL2_CACHE_SIZE);
#endif
    return std::clamp<int64_t>(cache / 4 * 3, leastBandBytes, mostBandBytes);
  }();
  return bytes;
}

}  // namespace

/// One thread's part of the rows: its bands are taken from `next` up to
/// `end`, by that thread first and by the others once their own are done.
struct alignas(64) Region {
  std::atomic<int32_t> next{0};
  int32_t end = 0;
};

namespace {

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

/// Draws queue entries [first, last) in order, passing over those whose
/// rows (when `rows` is not null) miss [top, end). Sorted, the faces come in
/// an order unrelated to memory: each face is fetched well ahead, and its
/// corners once the face itself has arrived.
void drawRun(Camera* camera, FillerCache& fillers, const QueuedFace* queue, int32_t first,
             int32_t last, const RowRange* rows, int32_t top, int32_t end) {
  constexpr int32_t faceAhead = 16;
  constexpr int32_t cornersAhead = 8;
  for (int32_t i = first; i < last; ++i) {
    if (i + faceAhead < last) VELDO_PREFETCH(queue[i + faceAhead].face);
    if (i + cornersAhead < last) {
      const Face* f = queue[i + cornersAhead].face;
      // The fillers read a corner from viewZ to envV, which may straddle two
      // cache lines.
      for (const Vertex* v : f->vertices) {
        VELDO_PREFETCH(&v->viewZ);
        VELDO_PREFETCH(&v->envV);
      }
      VELDO_PREFETCH(f->material);
    }
    if (rows != nullptr && (rows[i].top >= end || rows[i].end <= top)) continue;
    fillers.draw(camera, queue[i].face);
  }
}

void drawRows(const FrameWork& w, int32_t top, int32_t end) {
  Camera band = *w.camera;
  band.clipTop = top;
  band.clipBottom = end;
  FillerCache fillers(band.zBuffer != nullptr);
  for (int32_t c = 0; c < w.chunkCount; ++c) {
    if (w.chunks[c].top >= end || w.chunks[c].end <= top) continue;
    const int32_t first = c * chunkFaces;
    drawRun(&band, fillers, w.queue, first, std::min(w.count, first + chunkFaces), w.rows, top,
            end);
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

/// Sets up the work of a frame drawn in bands of `bandRows` rows (and
/// presented, when copyFn is not null) over the rows [top, bottom).
void setUpFrame(FrameWork& w, BandRoom& room, int32_t threads, Camera* camera,
                const QueuedFace* queue, int32_t count, int32_t top, int32_t bottom,
                int32_t bandRows) {
  w.camera = camera;
  w.queue = queue;
  w.count = count;
  w.rows = room.rows.data();
  w.chunks = room.chunks.data();
  w.chunkCount = count > 0 ? (count + chunkFaces - 1) / chunkFaces : 0;
  w.drawTop = std::max(camera->clipTop, 0);
  w.drawBottom = std::min(camera->clipBottom, camera->screenHeight);
  if (count == 0) w.drawBottom = w.drawTop;
  w.bands.setUp(room.regions.get(), threads, top, bottom, std::max(minBandRows, bandRows));
}

/// Rows of each band when `rows` rows are shared by `threads` threads.
int32_t shareOf(int32_t rows, int32_t threads) {
  const int32_t wanted = threads * bandsPerThread;
  return (rows + wanted - 1) / wanted;
}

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

BandRoom::BandRoom() = default;
BandRoom::~BandRoom() = default;

bool BandRoom::reserve(int32_t faces, int32_t threads) noexcept {
  const int32_t chunkCount = (faces + chunkFaces - 1) / chunkFaces;
  try {
    if (rows.size() < static_cast<size_t>(faces)) rows.resize(static_cast<size_t>(faces));
    if (chunks.size() < static_cast<size_t>(chunkCount)) {
      chunks.resize(static_cast<size_t>(chunkCount));
    }
  } catch (...) {
    return false;
  }
  if (regionCount < threads) {
    regions.reset(new (std::nothrow) Region[static_cast<size_t>(threads)]);
    regionCount = regions ? threads : 0;
  }
  return regionCount >= threads;
}

void drawQueued(Camera* camera, const QueuedFace* queue, int32_t count) {
  FillerCache fillers(camera->zBuffer != nullptr);
  drawRun(camera, fillers, queue, 0, count, nullptr, 0, 0);
}

void drawQueuedInBands(PoolJob& job, BandRoom& room, Camera* camera, const QueuedFace* queue,
                       int32_t count, AfterJob after) noexcept {
  const int32_t threads = job.threads();
  if (threads < 2 || count <= 0 || camera->frameBuffer == nullptr ||
      !room.reserve(count, threads)) {
    drawQueued(camera, queue, count);
    return;
  }
  const int32_t top = std::max(camera->clipTop, 0);
  const int32_t bottom = std::min(camera->clipBottom, camera->screenHeight);
  if (bottom <= top) return;  // no row can be drawn
  FrameWork w;
  setUpFrame(w, room, threads, camera, queue, count, top, bottom, shareOf(bottom - top, threads));
  measureShortQueue(w);
  job.run(drawFrameJob, &w, after);
}

void presentSpansInBands(PoolJob& job, BandRoom& room, Camera* camera, SpanVisitor copyFn,
                         SpanVisitor clearFn, void* user) noexcept {
  const int32_t threads = job.threads();
  int32_t top, bottom;
  presentedRows(camera, &top, &bottom);
  if (threads < 2 || !room.reserve(0, threads)) {
    presentRows(camera, top, bottom, copyFn, clearFn, user);
    return;
  }
  const int32_t rows = bottom - top;
  if (rows <= 0) return;
  PresentWork w{camera, copyFn, clearFn, user, {}};
  w.bands.setUp(room.regions.get(), threads, top, bottom,
                std::max(minPresentRows, shareOf(rows, threads)));
  job.run(presentShare, &w, AfterJob::sleep);
}

void drawAndPresentInBands(PoolJob& job, BandRoom& room, Camera* camera, const QueuedFace* queue,
                           int32_t count, SpanVisitor copyFn, SpanVisitor clearFn,
                           void* user) noexcept {
  int32_t top, bottom;
  presentedRows(camera, &top, &bottom);
  const int32_t rows = bottom - top;
  if (rows <= 0) {
    // Nothing to present; the faces may still reach rows (a clip rectangle
    // upside down presents nothing but is drawn as it stands).
    drawQueuedInBands(job, room, camera, queue, count, AfterJob::sleep);
    return;
  }
  if (queue == nullptr || camera->frameBuffer == nullptr) count = 0;  // nothing can be drawn
  const int32_t threads = job.threads();
  if (!room.reserve(count, threads)) {
    drawQueuedInBands(job, room, camera, queue, count, AfterJob::watch);
    presentSpansInBands(job, room, camera, copyFn, clearFn, user);
    return;
  }
  // As many rows as stay in the cache, and still several bands per thread.
  const int64_t rowBytes =
      static_cast<int64_t>(std::max(camera->screenWidth, 1)) * (camera->zBuffer != nullptr ? 5 : 1);
  const auto cacheRows =
      static_cast<int32_t>(std::clamp<int64_t>(onePassBandBytes() / rowBytes, 1, rows));
  const int32_t shareRows = threads > 1 ? shareOf(rows, threads) : rows;
  FrameWork w;
  setUpFrame(w, room, threads, camera, queue, count, top, bottom, std::min(cacheRows, shareRows));
  w.copyFn = copyFn;
  w.clearFn = clearFn;
  w.user = user;
  if (threads > 1) {
    measureShortQueue(w);
    job.run(drawFrameJob, &w, AfterJob::sleep);
  } else {
    drawFrameShare(w, 0);
  }
}

void drawQueuedInBands(ThreadPool* pool, Camera* camera, const QueuedFace* queue,
                       int32_t count) noexcept {
  BandRoom room;
  PoolJob job(pool, threadPoolThreads(pool));
  drawQueuedInBands(job, room, camera, queue, count, AfterJob::sleep);
}

void drawAndPresentInBands(ThreadPool* pool, Camera* camera, const QueuedFace* queue, int32_t count,
                           SpanVisitor copyFn, SpanVisitor clearFn, void* user) noexcept {
  BandRoom room;
  PoolJob job(pool, threadPoolThreads(pool));
  drawAndPresentInBands(job, room, camera, queue, count, copyFn, clearFn, user);
}

}  // namespace veldo
