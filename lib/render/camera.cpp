/*
 * Creates and frees the camera record and turns its line-span table into copy and clear calls for
 * the display. Both presentSpans overloads end in presentRows, which takes its rows from
 * presentedRows and moves each row's current columns into the previous ones. That makes the table
 * carry state between frames, so a frame's drawing must be finished on a row before the row is
 * presented.
 */
#include <veldo/render/camera.h>
#include <veldo/render/render_p.h>

#include <cstdlib>

namespace veldo {

Camera* newCamera(int32_t width, int32_t height, double aspect, double fov, uint8_t trackSpans,
                  uint8_t* frameBuffer, float* zBuffer) {
  auto* cam = static_cast<Camera*>(std::calloc(1, sizeof(Camera)));
  if (cam == nullptr) return nullptr;
  cam->fov = fov;
  cam->aspect = aspect;
  // Without a depth buffer, faces go far to near so that nearer ones overwrite those behind.
  cam->sortOrder = zBuffer != nullptr ? 0 : 1;
  cam->vertexLighting = 1;
  cam->envMapping = 1;
  cam->nearClip = 0.01;
  cam->farClip = 8e30;
  cam->clipTop = 0;
  cam->clipLeft = 0;
  cam->clipBottom = height;
  cam->clipRight = width;
  cam->screenWidth = width;
  cam->screenHeight = height;
  cam->centerX = width >> 1;
  cam->centerY = height >> 1;
  cam->frameBuffer = frameBuffer;
  cam->zBuffer = zBuffer;
  // Must be null before resetSpans, which first frees whatever table is there.
  cam->spans = nullptr;
  if (trackSpans != 0) resetSpans(cam);
  return cam;
}

void freeCamera(Camera* camera) noexcept {
  if (camera == nullptr) return;
  dropSpans(camera);
  std::free(camera);
}

void resetSpans(Camera* camera) {
  dropSpans(camera);
  if (camera->screenHeight <= 0) return;
  auto* spans = static_cast<LineSpan*>(
      std::malloc(sizeof(LineSpan) * static_cast<size_t>(camera->screenHeight)));
  if (spans == nullptr) return;  // no table: the whole clip rectangle is presented
  const auto empty = static_cast<uint16_t>(camera->screenWidth);
  // Minimum above maximum marks a row empty: at width 320 it holds 320 and 0, and drawing columns
  // 10 to 19 makes that 10 and 20.
  for (int32_t r = 0; r < camera->screenHeight; ++r) spans[r] = LineSpan{empty, 0, empty, 0};
  camera->spans = spans;
}

void dropSpans(Camera* camera) noexcept {
  std::free(camera->spans);
  camera->spans = nullptr;
}

// With a table every row counts, since a row outside the present clip rectangle may still hold
// columns from the previous frame.
void presentedRows(const Camera* camera, int32_t* top, int32_t* end) noexcept {
  if (camera->spans != nullptr) {
    *top = 0;
    *end = camera->screenHeight;
  } else {
    *top = camera->clipTop;
    *end = camera->clipBottom;
  }
}

// Touches only the spans of rows top to end - 1, so separate row ranges can be presented by
// different threads.
void presentRows(Camera* camera, int32_t top, int32_t end, SpanVisitor copyFn, SpanVisitor clearFn,
                 void* user) {
  const int32_t width = camera->screenWidth;
  LineSpan* spans = camera->spans;
  if (spans == nullptr) {
    const int32_t length = camera->clipRight - camera->clipLeft;
    for (int32_t r = top; r < end; ++r) copyFn(user, r * width + camera->clipLeft, length);
    for (int32_t r = top; r < end; ++r) clearFn(user, r * width + camera->clipLeft, length);
    return;
  }
  // Copy everything first: the clear callback erases the frame buffer, and
  // those pixels must have reached the display already.
  for (int32_t r = top; r < end; ++r) {
    const LineSpan& s = spans[r];
    // Last frame's columns are copied too, so that pixels cleared since then vanish from the
    // display: 100-200 now and 50-120 before give offset 50, length 150.
    const uint16_t lo = s.curMin < s.prevMin ? s.curMin : s.prevMin;
    const uint16_t hi = s.curMax > s.prevMax ? s.curMax : s.prevMax;
    if (hi > lo) copyFn(user, r * width + lo, hi - lo);
  }
  const auto empty = static_cast<uint16_t>(width);
  for (int32_t r = top; r < end; ++r) {
    LineSpan& s = spans[r];
    const uint16_t lo = s.curMin;
    const uint16_t hi = s.curMax;
    // Emptied even if nothing was drawn, so old columns are copied for one more frame only.
    s.curMin = empty;
    s.curMax = 0;
    s.prevMin = lo;
    s.prevMax = hi;
    if (hi > lo) clearFn(user, r * width + lo, hi - lo);
  }
}

void presentSpans(Camera* camera, SpanVisitor copyFn, SpanVisitor clearFn, void* user) {
  int32_t top, end;
  presentedRows(camera, &top, &end);
  presentRows(camera, top, end, copyFn, clearFn, user);
}

namespace {

struct Callbacks {
  Camera* camera;
  SpanCallback copyFn, clearFn;
};

}  // namespace

void presentSpans(Camera* camera, SpanCallback copyFn, SpanCallback clearFn) {
  // Can live on the stack because the callbacks run before this call returns.
  Callbacks callbacks{camera, copyFn, clearFn};
  presentSpans(
      camera,
      [](void* user, int32_t offset, int32_t length) {
        auto* c = static_cast<Callbacks*>(user);
        c->copyFn(c->camera, offset, length);
      },
      [](void* user, int32_t offset, int32_t length) {
        auto* c = static_cast<Callbacks*>(user);
        c->clearFn(c->camera, offset, length);
      },
      &callbacks);
}

}  // namespace veldo
