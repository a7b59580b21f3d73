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
#include <veldo/raster/draw_queue.h>
#include <veldo/render/render_internal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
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
/// Bands per thread, and the fewest rows a band has.
constexpr int32_t bandsPerThread = 4;
constexpr int32_t minBandRows = 4;
/// The fewest rows a band of the present has (a call per row is cheap).
constexpr int32_t minPresentRows = 16;

struct FrameWork {
  Camera* camera;
  const QueuedFace* queue;
  int32_t count;
  RowRange* rows;    // per face
  RowRange* chunks;  // per chunk of chunkFaces faces
  int32_t chunkCount;
  int32_t top, bottom, bandRows, bandCount;
  std::atomic<int32_t> nextChunk{0}, chunksDone{0}, nextBand{0};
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

void drawBand(FrameWork& w, int32_t b) {
  Camera band = *w.camera;
  band.clipTop = w.top + b * w.bandRows;
  band.clipBottom = std::min(band.clipTop + w.bandRows, w.bottom);
  const int32_t top = band.clipTop, end = band.clipBottom;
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

void drawFrameShare(FrameWork& w) {
  for (int32_t c; (c = w.nextChunk.fetch_add(1, std::memory_order_relaxed)) < w.chunkCount;) {
    measureChunk(w, c);
    w.chunksDone.fetch_add(1, std::memory_order_release);
  }
  // Every band reads every chunk's rows: wait until the last is in.
  while (w.chunksDone.load(std::memory_order_acquire) < w.chunkCount) std::this_thread::yield();
  for (int32_t b; (b = w.nextBand.fetch_add(1, std::memory_order_relaxed)) < w.bandCount;) {
    drawBand(w, b);
  }
}

}  // namespace

struct DrawPool {
  std::vector<std::thread> workers;
  std::mutex lock;
  std::condition_variable wake, done;
  uint64_t generation = 0;  // jobs handed out
  int32_t busy = 0;         // workers still on the current job
  bool stop = false;
  void (*share)(void*) = nullptr;  // what every thread runs for the current job
  void* work = nullptr;
  std::vector<RowRange> rows, chunks;  // kept from frame to frame

  void serve() {
    uint64_t seen = 0;
    for (;;) {
      void (*run)(void*);
      void* w;
      {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return stop || generation != seen; });
        if (stop) return;
        seen = generation;
        run = share;
        w = work;
      }
      run(w);
      std::lock_guard<std::mutex> hold(lock);
      if (--busy == 0) done.notify_one();
    }
  }
};

DrawPool* newDrawPool(int32_t threads) noexcept {
  if (threads < 2) return nullptr;
  DrawPool* pool = new (std::nothrow) DrawPool;
  if (pool == nullptr) return nullptr;
  try {
    pool->workers.reserve(static_cast<size_t>(threads - 1));
    for (int32_t i = 1; i < threads; ++i) pool->workers.emplace_back([pool] { pool->serve(); });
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
    pool->stop = true;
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
  w.top = top;
  w.bottom = bottom;
  w.bandRows = bandRows;
  w.bandCount = (rows + bandRows - 1) / bandRows;
  runOnPool(
      pool, [](void* p) { drawFrameShare(*static_cast<FrameWork*>(p)); }, &w);
}

namespace {

struct PresentWork {
  Camera* camera;
  SpanVisitor copyFn, clearFn;
  void* user;
  int32_t top, bottom, bandRows, bandCount;
  std::atomic<int32_t> nextBand{0};
};

void presentShare(void* p) {
  auto& w = *static_cast<PresentWork*>(p);
  for (int32_t b; (b = w.nextBand.fetch_add(1, std::memory_order_relaxed)) < w.bandCount;) {
    const int32_t top = w.top + b * w.bandRows;
    presentRows(w.camera, top, std::min(top + w.bandRows, w.bottom), w.copyFn, w.clearFn, w.user);
  }
}

}  // namespace

void runOnPool(DrawPool* pool, void (*share)(void*), void* work) noexcept {
  {
    std::lock_guard<std::mutex> hold(pool->lock);
    pool->share = share;
    pool->work = work;
    pool->busy = static_cast<int32_t>(pool->workers.size());
    ++pool->generation;
  }
  pool->wake.notify_all();
  share(work);
  std::unique_lock<std::mutex> hold(pool->lock);
  pool->done.wait(hold, [&] { return pool->busy == 0; });
  pool->work = nullptr;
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
  presentedRows(camera, &w.top, &w.bottom);
  const int32_t rows = w.bottom - w.top;
  if (rows <= 0) return;
  const int32_t wanted = drawPoolThreads(pool) * bandsPerThread;
  w.bandRows = std::max(minPresentRows, (rows + wanted - 1) / wanted);
  w.bandCount = (rows + w.bandRows - 1) / w.bandRows;
  runOnPool(pool, presentShare, &w);
}

}  // namespace veldo
