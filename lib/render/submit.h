// Object submission: transform, project, light, cull and queue an object
// tree for the frame in progress (render/frame.h).
//
// Meshes
// - Submission writes each vertex's and face's per-frame fields (viewX ..
//   envV, flatShade) in the mesh itself, and the frame's faces are drawn from
//   them at endFrame. So a mesh is submitted by one frame context at a time:
//   two frames built at once (interleaved, or on two threads) draw separate
//   meshes (copyObject makes one; materials and textures may be shared, the
//   frame only reads them).
// - The same mesh submitted twice in one frame is queued twice and drawn
//   twice, both times at the pose of its last submission.
// - On a context with several threads (FrameContext::setThreads), a large
//   object under vector lights only is worked on by the context's workers
//   too, its vertices and then its faces in chunks; the mesh's fields and
//   the queue come out exactly as on one thread. The call returns when all
//   of it is done.
//
// Out of memory: nothing here throws. When the queue cannot grow, the faces
// that fit are queued and the rest of the object is not drawn; when the walk
// through a very deep tree cannot grow, the subtree beyond is not drawn.
#pragma once

#include <veldo/render/frame.h>

#include <cstdint>

namespace veldo {

/// submitObject(frame, object, nullptr, nullptr).
void addObject(FrameContext& frame, Object* object) noexcept;
/// Submits the object's children (with this object's transform), then its
/// own faces. parentMatrix and parentRotation are the parent's full
/// transformation and rotation into world space, or null. A null object, or
/// a frame begun with a null camera (render/frame.h), submits nothing.
void submitObject(FrameContext& frame, Object* object, const Matrix4* parentMatrix,
                  const Matrix4* parentRotation) noexcept;

// The same on the default frame context.

/// addObject on defaultFrameContext().
void addObject(Object* object) noexcept;
/// submitObject on defaultFrameContext().
void submitObject(Object* object, const Matrix4* parentMatrix,
                  const Matrix4* parentRotation) noexcept;

}  // namespace veldo
