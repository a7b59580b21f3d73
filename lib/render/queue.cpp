#include <veldo/raster/draw_queue_p.h>
#include <veldo/render/frame.h>
#include <veldo/render/render_p.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>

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

DrawPool* poolOf(FrameContext& frame) noexcept {
  int32_t threads = internals(frame).threads;
  if (threads == 0) threads = static_cast<int32_t>(std::thread::hardware_concurrency());
  if (threads <= 1) return nullptr;
  if (internals(frame).drawPoolFor != threads) {
    freeDrawPool(internals(frame).drawPool);
    internals(frame).drawPool = newDrawPool(threads);
    internals(frame).drawPoolFor = threads;
  }
  return internals(frame).drawPool;
}

void presentSpans(FrameContext& frame, Camera* camera, SpanVisitor copyFn, SpanVisitor clearFn,
                  void* user) noexcept {
  presentSpansInBands(poolOf(frame), camera, copyFn, clearFn, user);
}

void endFrame(FrameContext& frame) noexcept {
  RenderState& rs = frame.state;
  Camera* camera = rs.camera;
  if (rs.queue != nullptr && camera != nullptr) {
    sortQueue(rs.queue, rs.queuedCount, camera->sortOrder);
    if (DrawPool* pool = poolOf(frame)) {
      drawQueuedInBands(pool, camera, rs.queue, rs.queuedCount);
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
    if (rs.queue != nullptr) sortQueue(rs.queue, rs.queuedCount, camera->sortOrder);
    drawAndPresentInBands(poolOf(frame), camera, rs.queue, rs.queuedCount, copyFn, clearFn, user);
  }
  releaseQueue(frame);
  releaseLights(frame);
}

}  // namespace veldo
