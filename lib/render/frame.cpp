#include <veldo/render/draw_queue_p.h>
#include <veldo/render/frame.h>
#include <veldo/render/render_p.h>
#include <veldo/scene/fixed_p.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace veldo {

namespace {

// The context of the functions that take none: constant-initialised, so it
// is usable from any other static initialiser.
constinit FrameContext defaultFrame;

}  // namespace

RenderState& renderState = defaultFrame.state;

FrameContext& defaultFrameContext() noexcept {
  return defaultFrame;
}

FrameContext::~FrameContext() {
  delete drawing_;
  releaseQueue(*this);
  releaseLights(*this);
  std::free(walkStack_);
}

void beginFrame(Camera* camera) noexcept {
  beginFrame(defaultFrame, camera);
}
void addLight(Light* light) noexcept {
  addLight(defaultFrame, light);
}
void endFrame() noexcept {
  endFrame(defaultFrame);
}

namespace {

// Screen positions are signed 16.16 values. The guard band keeps every
// accepted position within +-maxScreenPixel pixels of the origin, so its
// 16.16 value never exceeds 0x7FFF0000 in magnitude. The spare pixel of
// headroom lets a filler round a position up to the next column (+0xFFFF)
// without leaving the 32-bit range.
constexpr double maxScreenPixel = 32767.0;

// Grows one light array to `entries` lights of `perLight` elements, keeping
// its contents. False when memory runs out (the array is then unchanged).
template <typename T>
bool growLightArray(T*& array, uint32_t entries, size_t perLight) {
  void* grown = std::realloc(array, sizeof(T) * perLight * entries);
  if (grown == nullptr) return false;
  array = static_cast<T*>(grown);
  return true;
}

// Makes room for one more light. False when memory runs out; the arrays
// then keep at least their lightCount entries. The arrays hold lightCount
// entries as far as anyone outside is concerned; the spare room only saves
// a reallocation per light.
bool reserveLight(FrameContext& frame) {
  RenderState& rs = frame.state;
  uint32_t& capacity = internals(frame).lightCapacity;
  const uint32_t needed = static_cast<uint32_t>(rs.lightCount) + 1;
  if (needed <= capacity) return true;
  uint32_t want = capacity < 8 ? 8 : capacity * 2;
  if (want > UINT16_MAX) want = UINT16_MAX;
  for (uint32_t size : {want, needed}) {
    // A failed second or third array leaves the first ones larger than
    // the capacity says, which is harmless.
    if (growLightArray(rs.lightDirs, size, 3) && growLightArray(rs.lightPoints, size, 3) &&
        growLightArray(rs.lights, size, 1)) {
      capacity = size;
      return true;
    }
  }
  return false;
}

}  // namespace

void beginFrame(FrameContext& frame, Camera* camera) noexcept {
  RenderState& rs = frame.state;
  rs.camera = camera;
  rs.lightCount = 0;
  rs.queuedCount = 0;
  internals(frame).stats = FrameStats{};
  // Without a camera the frame draws nothing: addLight and submitObject
  // ignore what they are given, and endFrame only releases.
  if (camera == nullptr) return;

  // Undo the camera's turn: pan first, then pitch, then roll.
  Matrix4 r;
  buildRotation(rs.cameraMatrix, 2, -camera->pan);
  buildRotation(r, 1, -camera->pitch);
  composeMatrix(rs.cameraMatrix, r);
  buildRotation(r, 3, -camera->roll);
  composeMatrix(rs.cameraMatrix, r);

  // As 16.16, wrapping for centres that the guard band rejects anyway.
  rs.centerX16 = shl32(camera->centerX, 16);
  rs.centerY16 = shl32(camera->centerY, 16);

  double f = camera->fov;
  if (f < 1.0) {
    f = 1.0;
  } else if (f > 179.0) {
    f = 179.0;
  }
  const double clipWidth =
      static_cast<double>(static_cast<int64_t>(camera->clipRight) - camera->clipLeft);
  // Half the field of view in radians: the clip width spans it at projScale.
  rs.projScale = clipWidth * (1.0 / std::tan(f * 0.008726646259972222));
  rs.invAspect = 1.0 / camera->aspect;

  // The guard band is 20 screens wide and high, narrowed where that would let
  // centre + offset leave +-maxScreenPixel. Vertical offsets are scaled by
  // invAspect after the test, so the vertical room is measured in unscaled
  // offsets. A NaN room (a NaN aspect) leaves a NaN guard, which accepts no
  // vertex; a negative one (a centre beyond the range) accepts none either.
  double gx = 20.0 * camera->screenWidth;
  const double roomX = maxScreenPixel - std::fabs(static_cast<double>(camera->centerX));
  if (!(gx <= roomX)) gx = roomX;
  double gy = 20.0 * camera->screenHeight;
  const double roomY =
      (maxScreenPixel - std::fabs(static_cast<double>(camera->centerY))) / std::fabs(rs.invAspect);
  if (!(gy <= roomY)) gy = roomY;
  rs.guardX = gx;
  rs.guardY = gy;
}

void addLight(FrameContext& frame, Light* light) noexcept {
  RenderState& rs = frame.state;
  if (light == nullptr || light->type == 0 || rs.camera == nullptr) return;
  // lightCount is 16-bit: further lights, and lights for which no memory is
  // left, are refused and the frame goes on with those it has.
  if (rs.lightCount == UINT16_MAX || !reserveLight(frame)) {
    ++internals(frame).stats.lightsDropped;
    return;
  }

  const uint32_t i = rs.lightCount;
  double* dir = rs.lightDirs + 3 * i;
  double* point = rs.lightPoints + 3 * i;
  // The entry a light type does not use is zeroed, so that a light whose
  // type is changed before addObject reads a null vector, not stale memory.
  std::memset(dir, 0, 3 * sizeof(double));
  std::memset(point, 0, 3 * sizeof(double));
  if (light->type == 1) {
    transformPoint(rs.cameraMatrix, light->x, light->y, light->z, &dir[0], &dir[1], &dir[2]);
  } else if (light->type == 2) {
    const Camera* cam = rs.camera;
    transformPoint(rs.cameraMatrix, light->x - cam->posX, light->y - cam->posY,
                   light->z - cam->posZ, &point[0], &point[1], &point[2]);
  }
  rs.lights[i] = light;
  rs.lightCount = static_cast<uint16_t>(i + 1);
}

void releaseLights(FrameContext& frame) {
  RenderState& rs = frame.state;
  std::free(rs.lightPoints);
  std::free(rs.lightDirs);
  std::free(rs.lights);
  rs.lightPoints = nullptr;
  rs.lightDirs = nullptr;
  rs.lights = nullptr;
  rs.lightCount = 0;
  internals(frame).lightCapacity = 0;
}

}  // namespace veldo
