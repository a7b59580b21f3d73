// Drawing a frame's face queue (private to the library).
#pragma once

#include <veldo/render/camera.h>
#include <veldo/render/frame.h>

#include <cstdint>

namespace veldo {

/// Draws queue[0] to queue[count - 1] in that order, exactly as drawFace
/// would one by one, fetching faces and corners ahead.
void drawQueued(Camera* camera, const QueuedFace* queue, int32_t count);

}  // namespace veldo
