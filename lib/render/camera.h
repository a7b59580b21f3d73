// The camera and its line-span table.
//
// Conventions
// - Sizes and clip bounds are in pixels; clipTop/clipLeft are the first row
//   and column that may be drawn, clipBottom/clipRight one past the last.
// - frameBuffer: screenWidth * screenHeight palette indices, row-major, row 0
//   at the top. zBuffer: same layout, 1/z per pixel as float, 0.0 meaning
//   nothing drawn; null means no depth testing. Both belong to the caller.
// - spans: one LineSpan per row, or null. An empty row holds
//   min = screenWidth, max = 0. Fillers only lower curMin / raise curMax.
// - screenWidth must fit in 16 bits; width and height must be positive.
#pragma once

#include <cstdint>

namespace veldo {

/// One row of the span table: the columns drawn now and in the frame before.
struct LineSpan {
  uint16_t curMin;   ///< first column drawn in the current frame
  uint16_t curMax;   ///< one past the last column drawn in the current frame
  uint16_t prevMin;  ///< first column drawn in the previous frame
  uint16_t prevMax;  ///< one past the last column drawn in the previous frame
};

/// The projection, the clip rectangle, the camera's place and the buffers it
/// draws into.
struct Camera {
  double fov;              ///< horizontal field of view in degrees (1..179 when used)
  double aspect;           ///< vertical projection offsets are divided by it
  int8_t sortOrder;        ///< >0 far to near, <0 near to far, 0 submission order
  uint8_t vertexLighting;  ///< non-zero: vertices get their light value
  uint8_t envMapping;      ///< non-zero: vertices get environment coordinates
  double nearClip;         ///< vertices at or in front of it are not projected (NaN: none are)
  double farClip;          ///< vertices at or beyond it are not projected (NaN: none are)
  int32_t clipTop, clipLeft, clipBottom, clipRight;  ///< the clip rectangle (see above)
  int32_t screenWidth;                               ///< pixels per row of both buffers
  int32_t screenHeight;                              ///< rows of both buffers
  int32_t centerX, centerY;                          ///< centre of projection in pixels
  double posX, posY, posZ;                           ///< camera position in world units
  double pitch, pan, roll;                           ///< rotation in degrees about axes 1, 2 and 3
  uint8_t* frameBuffer;                              ///< caller's frame buffer
  float* zBuffer;                                    ///< caller's depth buffer, or null
  LineSpan* spans;                                   ///< screenHeight entries, or null
};

/// Callback of presentSpans: a run of `length` pixels starting at pixel
/// index `offset` (row * screenWidth + column).
using SpanCallback = void (*)(Camera* camera, int32_t offset, int32_t length);

/// New camera, or null when the record cannot be allocated. With trackSpans
/// non-zero a span table is made (spans stays null if that allocation fails,
/// and the whole clip rectangle is then presented).
Camera* newCamera(int32_t width, int32_t height, double aspect, double fov, uint8_t trackSpans,
                  uint8_t* frameBuffer, float* zBuffer);
/// dropSpans, then releases the record; the buffers are the caller's. Null is ignored.
void freeCamera(Camera* camera) noexcept;
/// Replaces the span table with a new empty one (spans null if it cannot be allocated).
void resetSpans(Camera* camera);
/// Releases the span table and sets spans to null.
void dropSpans(Camera* camera) noexcept;
/// Callback of the presentSpans that passes a pointer of the caller's: the
/// same run of pixels, with `user` instead of the camera.
using SpanVisitor = void (*)(void* user, int32_t offset, int32_t length);

/// Hands the columns to copy to the display (drawn now or in the previous
/// frame) to copyFn, all rows first, then the columns drawn now to clearFn,
/// and rolls the table over. Without a table, the clip rectangle row by row.
void presentSpans(Camera* camera, SpanCallback copyFn, SpanCallback clearFn);
/// presentSpans whose callbacks receive `user` (the C++ layer's presentSpans
/// takes any callable through it).
void presentSpans(Camera* camera, SpanVisitor copyFn, SpanVisitor clearFn, void* user);

}  // namespace veldo
