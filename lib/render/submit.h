// Object submission: transform, project, light, cull and queue an object
// tree for the frame in progress (render/frame.h).
#pragma once

#include <veldo/render/frame.h>

#include <cstdint>

namespace veldo {

/// submitObject(object, nullptr, nullptr).
void addObject(Object* object);
/// Submits the object's children (with this object's transform), then its
/// own faces. parentMatrix and parentRotation are the parent's full
/// transformation and rotation into world space, or null.
void submitObject(Object* object, const Matrix4* parentMatrix, const Matrix4* parentRotation);
/// Clip bits of a 16.16 screen point against the frame camera's clip
/// rectangle: 1 left of clipLeft, 2 right of clipRight, 4 below clipBottom,
/// 8 above clipTop.
int8_t screenOutcode(int32_t x, int32_t y);

}  // namespace veldo
