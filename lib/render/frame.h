// A frame: beginFrame, addLight for each light, addObject for each object
// (render/submit.h), endFrame. One frame is built at a time in the
// process-wide renderState.
//
// Conventions
// - Lights: type 0 off, 1 vector light (x, y, z a unit vector from the scene
//   toward the light, world space), 2 point light (x, y, z its position).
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

struct Light {
  uint8_t type;      ///< 0 off, 1 vector, 2 point
  double x, y, z;    ///< vector or position (see above)
  double intensity;  ///< scale of the light's contribution; 1.0 is full
};

/// One entry of the frame's face queue (16 bytes).
struct QueuedFace {
  double key;  ///< sum of the three vertices' viewZ; larger is farther
  Face* face;
};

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

/// The renderer's state for the frame in progress.
extern RenderState renderState;

// Lights.
Light* newLight();
void freeLight(Light* light);
/// Type 1: x, y, z are rotation angles in degrees applied to (0, 0, -1).
/// Type 2: x, y, z are the position. Returns the light.
Light* setLight(Light* light, uint8_t type, double x, double y, double z, double intensity);

// The frame.
void beginFrame(Camera* camera);
void addLight(Light* light);
/// Orders the queue by the camera's sortOrder, draws every face and
/// releases the frame's arrays.
void endFrame();

}  // namespace veldo
