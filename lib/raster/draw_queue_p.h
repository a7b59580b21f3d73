// Drawing a frame's face queue (private to the library).
#pragma once

#include <veldo/material/material.h>
#include <veldo/render/camera.h>
#include <veldo/render/frame.h>

#include <cstdint>

namespace veldo {

/// A filler as the dispatch table holds it.
using Filler = void (*)(Camera*, const Face*);

/// The filler of a material's faces (with or without the depth test), or
/// null when its fill type or shading is outside the table.
Filler fillerFor(const Material* material, bool depth);

/// Draws queue[0] to queue[count - 1] in that order, exactly as drawFace
/// would one by one, fetching faces and corners ahead.
void drawQueued(Camera* camera, const QueuedFace* queue, int32_t count);

/// Threads that draw a queue together, each taking bands of rows. Made once
/// and kept: its workers wait between frames.
struct DrawPool;

/// A pool of `threads` threads in all: the caller of drawQueuedInBands and
/// threads - 1 workers. Null when threads < 2 or when no worker can be
/// started; fewer workers than asked when only some can.
DrawPool* newDrawPool(int32_t threads) noexcept;
/// Stops and joins the workers and releases the pool. Null is ignored.
void freeDrawPool(DrawPool* pool) noexcept;
/// Threads of the pool, the caller included (1 for null).
int32_t drawPoolThreads(const DrawPool* pool) noexcept;

/// Draws the queue as drawQueued does, with the camera's clip rectangle cut
/// into bands of rows that the pool's threads take one at a time. Each band
/// draws every face that reaches its rows, in queue order, clipped to the
/// band; since a face starting above a band is drawn there with the values of
/// a walk from its top, every pixel, depth value and line span comes out as
/// drawQueued leaves it. Falls back to drawQueued when memory is short.
void drawQueuedInBands(DrawPool* pool, Camera* camera, const QueuedFace* queue,
                       int32_t count) noexcept;

/// Runs share(work, thread) on every thread of the pool, the caller's
/// included, and returns when all have returned. `thread` numbers the
/// threads, 0 for the caller and 1 up to drawPoolThreads(pool) - 1 for the
/// workers, each the same from job to job. The pool must not be null.
void runOnPool(DrawPool* pool, void (*share)(void*, int32_t), void* work) noexcept;

/// Tells the pool's workers that a job is coming soon (a frame has begun),
/// so that sleeping ones get up and watch for it. Null is ignored.
void announceToPool(DrawPool* pool) noexcept;

/// presentSpans with the rows cut into bands that the pool's threads take
/// one at a time: each row gets the calls it gets from presentSpans, in the
/// same order (its copy, then its clear), from one thread; rows of different
/// bands are presented at once. Null pool: presentSpans.
void presentSpansInBands(DrawPool* pool, Camera* camera, SpanVisitor copyFn, SpanVisitor clearFn,
                         void* user) noexcept;

/// drawQueuedInBands followed by presentSpansInBands, in one pass: bands of
/// rows small enough to stay in a core's cache are drawn and then presented
/// at once, each band by one thread (the calling thread alone for a null
/// pool). Every row gets the presentSpans calls, in the same order, after
/// every face has been drawn on it, and the buffers and line spans end as
/// the two calls leave them.
void drawAndPresentInBands(DrawPool* pool, Camera* camera, const QueuedFace* queue, int32_t count,
                           SpanVisitor copyFn, SpanVisitor clearFn, void* user) noexcept;

}  // namespace veldo
