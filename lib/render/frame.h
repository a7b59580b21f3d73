// A frame: beginFrame, addLight for each light, addObject for each object
// (render/submit.h), endFrame.
//
// Frame contexts
// - A FrameContext holds everything a frame needs while it is built: the
//   RenderState, the room of its arrays and submission's walk stack. Every
//   frame function has an overload that takes the context first; the one
//   without works on the default context (defaultFrameContext(), whose state
//   is renderState), so a program that builds one frame at a time needs no
//   context of its own.
// - Separate contexts are independent: two of them can build frames for two
//   cameras interleaved, or on two threads at once, as long as no mesh,
//   camera or buffer is in both frames (see render/submit.h). One context is
//   used by one thread at a time.
//
// Conventions
// - Lights: type 0 off, 1 vector light (x, y, z a unit vector from the scene
//   toward the light, world space), 2 point light (x, y, z its position).
//   The record holds what the renderer reads; setLight takes a vector
//   light's direction as three angles and stores the unit vector they give
//   (the C++ layer's setVectorLight and setPointLight say which is which).
// - A null camera: beginFrame(nullptr) opens a frame that draws nothing.
//   Lights and objects added to it are ignored, endFrame (and
//   endFrameAndPresent) only release the frame's arrays, and no function
//   reads through the null pointer. A frame context that never began a
//   frame behaves the same way.
// - Camera-space light data lives in renderState for the frame only; the
//   Light records stay with the caller and must outlive endFrame.
// - Between frames queue, lightPoints, lightDirs and lights are null and
//   lightCount is 0.
#pragma once

#include <veldo/render/camera.h>
#include <veldo/scene/matrix.h>
#include <veldo/scene/object.h>

#include <cstdint>

namespace veldo {

/// A light of the scene (see the conventions at the top of this header).
struct Light {
  uint8_t type;      ///< 0 off, 1 vector, 2 point
  double x, y, z;    ///< unit vector toward the light, or position (see above)
  double intensity;  ///< scale of the light's contribution; 1.0 is full
};

/// One entry of the frame's face queue (16 bytes).
struct QueuedFace {
  double key;  ///< sum of the three vertices' viewZ; larger is farther
  Face* face;  ///< the face to draw
};

/// A frame in progress: its queue, its lights in camera space and what the
/// projection needs. The library fills it between beginFrame and endFrame.
struct RenderState {
  int32_t queuedCount;    ///< entries in queue
  QueuedFace* queue;      ///< faces accepted this frame; null between frames
  Matrix4 cameraMatrix;   ///< the camera's rotation (no translation)
  double* lightPoints;    ///< 3 doubles per light: point-light position in camera space
  double* lightDirs;      ///< 3 doubles per light: vector-light direction in camera space
  int32_t centerX16;      ///< camera centerX as 16.16
  int32_t centerY16;      ///< camera centerY as 16.16
  double projScale;       ///< pixels per unit of x/z
  double guardX, guardY;  ///< limits on projected offsets from the centre, pixels
  double invAspect;       ///< 1 / camera aspect
  Light** lights;         ///< lights added this frame, in order
  uint16_t lightCount;    ///< entries in the three light arrays
  Camera* camera;         ///< camera of the frame in progress
};

/// What became of a frame's faces and lights (FrameContext::stats). Every
/// face of an object that submission reaches is counted once: submitted =
/// culled + clipped + dropped + the faces queued, and endFrame draws those
/// queued.
struct FrameStats {
  uint64_t submitted = 0;  ///< faces of the objects submitted (those with vertices)
  uint64_t culled = 0;     ///< turned away from the camera (Object::cullBackfaces)
  /// A corner without a projection (at or in front of nearClip, at or beyond
  /// farClip, or outside the guard band), or all three corners beyond one
  /// edge of the clip rectangle.
  uint64_t clipped = 0;
  /// Queued and handed to the fillers by endFrame or endFrameAndPresent
  /// (0 until then); a face drawn may still cover no pixel.
  uint64_t drawn = 0;
  /// Not queued because the queue could not grow: memory ran out, or the
  /// frame already held INT32_MAX faces.
  uint64_t dropped = 0;
  /// Objects that submission could not enter because its walk through the
  /// tree could not grow (memory ran out); neither their faces nor those of
  /// the objects below them are in the counts above.
  uint32_t objectsDropped = 0;
  /// Lights left out because the light arrays could not grow, or beyond the
  /// 65535th.
  uint32_t lightsDropped = 0;
};

struct ThreadPool;  // thread/thread_pool.h
struct WalkEntry;
struct FrameDrawing;
struct FrameInternals;

/// Everything one frame needs while it is built: the frame's RenderState
/// and, private to the library, the room of its arrays, submission's walk
/// stack and what drawing on several threads keeps. Between frames only
/// that room holds memory (kept from frame to frame); the destructor
/// releases everything. Not copyable.
struct FrameContext {
  RenderState state{};  ///< the frame in progress

  constexpr FrameContext() = default;
  FrameContext(const FrameContext&) = delete;
  FrameContext& operator=(const FrameContext&) = delete;
  ~FrameContext();

  /// Threads that the frame is drawn with:
  /// - 1 (the default, and any value below 0): the calling thread alone.
  /// - 0 ("auto"): as many as each part of the frame is worth, from the
  ///   calling thread alone for a small frame to every thread of the pool
  ///   (one per core the process may use) for a large one.
  /// - N > 1: N threads, at most the pool's.
  /// endFrame, presentSpans and endFrameAndPresent draw and present bands
  /// of rows on them, so the frame buffer, depth buffer and line spans hold
  /// the same bytes for every count; addObject shares large objects with
  /// them (render/submit.h). What threads cost: thread/thread_pool.h. Set
  /// between frames.
  void setThreads(int32_t threads) noexcept { threads_ = threads; }
  /// The count setThreads gave (1 until then).
  int32_t threads() const noexcept { return threads_; }
  /// The pool whose threads draw: null (the default) for the process's
  /// shared pool (sharedThreadPool()), or one of the caller's, which must
  /// outlive the context's frames. Set between frames.
  void setPool(ThreadPool* pool) noexcept { pool_ = pool; }
  /// The pool setPool gave (null: the shared pool).
  ThreadPool* pool() const noexcept { return pool_; }

  /// The counts of the context's latest frame: complete once endFrame (or
  /// endFrameAndPresent) has returned, and kept until the next beginFrame,
  /// which clears them; during a frame, the counts so far. They are summed
  /// once per object and frame, so keeping them costs nothing per face
  /// drawn or pixel.
  const FrameStats& stats() const noexcept { return stats_; }

 private:
  friend FrameInternals internals(FrameContext& frame) noexcept;
  uint32_t lightCapacity_ = 0;      // room of the three light arrays, in lights
  uint32_t queueCapacity_ = 0;      // room of state.queue, in entries
  WalkEntry* walkStack_ = nullptr;  // submission's stack of the tree walk
  uint32_t walkCapacity_ = 0;       // room of walkStack_, in entries
  int32_t threads_ = 1;
  ThreadPool* pool_ = nullptr;       // the caller's pool, or null for the shared one
  FrameDrawing* drawing_ = nullptr;  // made at the first frame drawn on threads
  FrameStats stats_;
};

/// The context of the functions that take none.
FrameContext& defaultFrameContext() noexcept;

/// The default context's state for the frame in progress.
extern RenderState& renderState;

// Lights.
/// New light, zero-filled (type 0: off), or null when memory runs out.
Light* newLight();
/// Releases the record. Null is ignored.
void freeLight(Light* light) noexcept;
/// Type 1: x, y, z are turns in degrees about axes 1, 2 and 3, in that
/// order, applied to (0, 0, -1); the record's x, y, z get the unit vector
/// that results. Type 2: x, y, z are the position, stored as given. Other
/// types keep the record's x, y, z. Returns the light.
Light* setLight(Light* light, uint8_t type, double x, double y, double z, double intensity);

// The frame.
//
// Out of memory: nothing here throws. A light for which the arrays cannot
// grow is left out of the frame (as lights beyond the 65535th are), and
// addObject queues what fits (render/submit.h); the context's stats() say
// how many lights and faces were left out.

/// Starts a frame for `camera` (null: a frame that draws nothing, see above).
void beginFrame(FrameContext& frame, Camera* camera) noexcept;
/// Adds a light to the frame; one that is null or off, or a frame without a
/// camera, is ignored. Its direction or position is taken into camera space
/// now; the record must outlive endFrame.
void addLight(FrameContext& frame, Light* light) noexcept;
/// Orders the queue by the camera's sortOrder, draws every face and
/// releases the frame's arrays.
void endFrame(FrameContext& frame) noexcept;
/// presentSpans on the context's threads (FrameContext::setThreads; one thread:
/// exactly presentSpans on the calling thread). The rows are cut into bands;
/// each row gets the calls presentSpans gives it, in the same order (its
/// copy before its clear), all from one thread, while other rows are
/// presented on other threads at the same time. So the callbacks may be
/// called concurrently, and each call must touch only its own row's pixels
/// (the offsets it is given, in whatever buffers) and nothing shared that is
/// not safe to use from several threads; they must not throw. Use it after
/// endFrame, not while another frame of the context is being drawn.
void presentSpans(FrameContext& frame, Camera* camera, SpanVisitor copyFn, SpanVisitor clearFn,
                  void* user) noexcept;

/// endFrame and then presentSpans(frame, camera, ...) for the frame's
/// camera, in one pass: the rows are cut into bands small enough to stay in
/// a core's cache, and each band is presented as soon as its faces are
/// drawn, while its pixels are still there (on the context's threads, or on
/// the calling thread alone). Every row gets exactly the calls presentSpans
/// would give it after endFrame, in the same order, and the frame buffer,
/// depth buffer and line spans end as those two calls leave them. Since
/// some rows are presented before others are drawn, the callbacks have the
/// contract of the threaded presentSpans above even on one thread: each
/// call touches only its own run's pixels, and none throws. Without a
/// camera (a null one, or no beginFrame) it is endFrame. Where the one pass
/// costs more than it saves (few threads, faces crossing many bands), the
/// context finds it out from the time its frames take and ends them as the
/// two calls instead, trying the other way again now and then; the calls
/// each row gets are the same either way.
void endFrameAndPresent(FrameContext& frame, SpanVisitor copyFn, SpanVisitor clearFn,
                        void* user) noexcept;

// The same on the default context.

/// beginFrame on defaultFrameContext().
void beginFrame(Camera* camera) noexcept;
/// addLight on defaultFrameContext().
void addLight(Light* light) noexcept;
/// endFrame on defaultFrameContext().
void endFrame() noexcept;

}  // namespace veldo
