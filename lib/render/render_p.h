// Pieces of the renderer shared between its own source files; not installed.
#pragma once

#include <veldo/render/frame.h>
#include <veldo/thread/thread_pool.h>

#include <cstdint>

namespace veldo {

/// One object of submission's walk through an object tree: its
/// transformation and rotation into world space, and its next child slot.
struct WalkEntry {
  Object* object;
  Matrix4 M;
  Matrix4 R;
  int nextSlot;
};

/// The library's view of a FrameContext's private fields.
struct FrameInternals {
  uint32_t& lightCapacity;
  uint32_t& queueCapacity;
  WalkEntry*& walkStack;
  uint32_t& walkCapacity;
  int32_t& threads;
  ThreadPool*& pool;
  FrameDrawing*& drawing;
  FrameStats& stats;
};

inline FrameInternals internals(FrameContext& frame) noexcept {
  return {frame.lightCapacity_, frame.queueCapacity_, frame.walkStack_, frame.walkCapacity_,
          frame.threads_,       frame.pool_,          frame.drawing_,   frame.stats_};
}

/// The pool the context draws with and how many of its threads a part of
/// the frame of about `workNs` nanoseconds of work on one thread is worth
/// (FrameContext::setThreads); null and 1 for the calling thread alone.
struct ThreadChoice {
  ThreadPool* pool;
  int32_t threads;
};
ThreadChoice threadsFor(FrameContext& frame, double workNs) noexcept;

/// Makes room in the frame's queue for `extra` entries after queuedCount and
/// returns how many of them fit: `extra`, or fewer when memory runs out (the
/// existing entries are kept either way).
uint32_t reserveQueue(FrameContext& frame, uint32_t extra);

/// Puts `count` queue entries in drawing order: sortOrder > 0 largest key
/// first, < 0 smallest key first, 0 leaves them as they are. Entries with
/// equal keys may end up in any order.
void sortQueue(QueuedFace* queue, int32_t count, int8_t sortOrder);

/// The rows presentSpans visits: the whole screen with a span table, the clip
/// rectangle's rows without one.
void presentedRows(const Camera* camera, int32_t* top, int32_t* end) noexcept;

/// presentSpans for rows [top, end) only: the copies of those rows, then
/// their clears and the span table's roll-over. Rows in different calls are
/// independent, so bands of rows may be presented on different threads.
void presentRows(Camera* camera, int32_t top, int32_t end, SpanVisitor copyFn, SpanVisitor clearFn,
                 void* user);

/// Clip bits of a 16.16 screen point against the frame camera's clip
/// rectangle: 1 left of clipLeft, 2 right of clipRight, 4 below clipBottom,
/// 8 above clipTop.
int8_t screenOutcode(FrameContext& frame, int32_t x, int32_t y) noexcept;
/// screenOutcode on the default frame context.
int8_t screenOutcode(int32_t x, int32_t y) noexcept;

/// Releases the frame's queue and sets it to null.
void releaseQueue(FrameContext& frame);

/// Releases the frame's three light arrays, sets them to null and lightCount
/// to 0.
void releaseLights(FrameContext& frame);

}  // namespace veldo
