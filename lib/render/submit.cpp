#include <veldo/material/material.h>
#include <veldo/render/render_internal.h>
#include <veldo/render/submit.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace veldo {

namespace {

// The per-vertex and per-face loops call these millions of times a second;
// they are transformPoint, normalize3 and dot3 over again, operation for
// operation, so that the compiler can inline them. Results are bit for bit
// the same (tests compare them with the library's).
inline void xform(const Matrix4& m, double x, double y, double z, double* ox, double* oy,
                  double* oz) {
  const double* e = m.m;
  const double rx = e[0] * x + e[1] * y + e[2] * z + e[3];
  const double ry = e[4] * x + e[5] * y + e[6] * z + e[7];
  const double rz = e[8] * x + e[9] * y + e[10] * z + e[11];
  *ox = rx;
  *oy = ry;
  *oz = rz;
}

inline void normalize(double* x, double* y, double* z) {
  const double q = *x * *x + *y * *y + *z * *z;
  if (q <= 1e-10) {
    *x = *y = *z = 0.0;
    return;
  }
  const double len = std::sqrt(q);
  *x /= len;
  *y /= len;
  *z /= len;
}

inline double dot(double ax, double ay, double az, double bx, double by, double bz) {
  return ax * bx + ay * by + az * bz;
}

// Light value at a surface point with camera-space normal (nx, ny, nz) and
// position (px, py, pz), starting from `start`: every light facing the
// surface adds its contribution; a light behind it adds its magnitude when
// lightBackfaces is set, else nothing. At most 1, no lower limit.
double lightSum(double start, double nx, double ny, double nz, double px, double py, double pz,
                uint8_t lightBackfaces) {
  const RenderState& rs = renderState;
  double sum = start;
  for (uint32_t i = 0; i < rs.lightCount; ++i) {
    const Light* light = rs.lights[i];
    double* dir = rs.lightDirs + 3 * i;
    if (light->type == 2) {
      // A point light's direction depends on the point being lit.
      const double* at = rs.lightPoints + 3 * i;
      dir[0] = at[0] - px;
      dir[1] = at[1] - py;
      dir[2] = at[2] - pz;
      normalize(&dir[0], &dir[1], &dir[2]);
    }
    const double t = dot(nx, ny, nz, dir[0], dir[1], dir[2]) * light->intensity;
    if (t > 0) {
      sum = sum + t;
    } else if (lightBackfaces != 0) {
      sum = sum - t;
    }
  }
  return sum <= 1.0 ? sum : 1.0;
}

// The frame's lights when none of them is a point light, copied out once per
// object: every light's direction is then the same for all points, and the
// per-vertex sum reads two small local arrays instead of the light records.
struct VectorLights {
  static constexpr uint32_t capacity = 8;
  uint32_t count;
  double dir[capacity][3];
  double intensity[capacity];
};

// False when a point light is on or there are more lights than fit; lightSum
// serves those frames.
bool collectVectorLights(VectorLights& out) {
  const RenderState& rs = renderState;
  if (rs.lightCount > VectorLights::capacity) return false;
  out.count = rs.lightCount;
  for (uint32_t i = 0; i < rs.lightCount; ++i) {
    const Light* light = rs.lights[i];
    if (light->type == 2) return false;
    for (int k = 0; k < 3; ++k) out.dir[i][k] = rs.lightDirs[3 * i + k];
    out.intensity[i] = light->intensity;
  }
  return true;
}

// lightSum for vector lights only, operation for operation.
inline double vectorLightSum(const VectorLights& lights, double start, double nx, double ny,
                             double nz, uint8_t lightBackfaces) {
  double sum = start;
  for (uint32_t i = 0; i < lights.count; ++i) {
    const double* dir = lights.dir[i];
    const double t = dot(nx, ny, nz, dir[0], dir[1], dir[2]) * lights.intensity[i];
    if (t > 0) {
      sum = sum + t;
    } else if (lightBackfaces != 0) {
      sum = sum - t;
    }
  }
  return sum <= 1.0 ? sum : 1.0;
}

// Truncates toward zero into 16.16. Values beyond the 32-bit range (only
// from normals that are not unit vectors) saturate and NaN gives 0, where a
// plain conversion would be undefined.
Fixed truncFixed(double v) {
  if (v > -2147483649.0 && v < 2147483648.0) return static_cast<Fixed>(v);
  if (v >= 2147483648.0) return INT32_MAX;
  if (v <= -2147483649.0) return INT32_MIN;
  return 0;
}

// a + b wrapping modulo 2^32 (a - b likewise): no overflow is undefined.
Fixed wrapAdd(Fixed a, Fixed b) {
  return static_cast<Fixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
Fixed wrapSub(Fixed a, Fixed b) {
  return static_cast<Fixed>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

struct ClipRect {
  int32_t left, right, top, bottom;
};

int8_t outcode(const ClipRect& clip, Fixed x, Fixed y) {
  const auto sx = static_cast<int16_t>(x >> 16);
  const auto sy = static_cast<int16_t>(y >> 16);
  int bits = 0;
  if (sx < clip.left) bits |= 1;
  if (sx > clip.right) bits |= 2;
  if (sy > clip.bottom) bits |= 4;
  if (sy < clip.top) bits |= 8;
  return static_cast<int8_t>(bits);
}

// True when the outcodes of the three corners share a bit: all three lie
// beyond one edge of the clip rectangle. The extreme corner of each axis
// decides, so that no outcode needs to be formed.
inline bool outsideClip(const ClipRect& clip, const Vertex& a, const Vertex& b, const Vertex& c) {
  const int32_t xa = static_cast<int16_t>(a.screenX >> 16);
  const int32_t xb = static_cast<int16_t>(b.screenX >> 16);
  const int32_t xc = static_cast<int16_t>(c.screenX >> 16);
  const int32_t ya = static_cast<int16_t>(a.screenY >> 16);
  const int32_t yb = static_cast<int16_t>(b.screenY >> 16);
  const int32_t yc = static_cast<int16_t>(c.screenY >> 16);
  const int32_t minX = std::min(std::min(xa, xb), xc);
  const int32_t maxX = std::max(std::max(xa, xb), xc);
  const int32_t minY = std::min(std::min(ya, yb), yc);
  const int32_t maxY = std::max(std::max(ya, yb), yc);
  return maxX < clip.left || minX > clip.right || minY > clip.bottom || maxY < clip.top;
}

ClipRect frameClip() {
  const Camera* cam = renderState.camera;
  return ClipRect{cam->clipLeft, cam->clipRight, cam->clipTop, cam->clipBottom};
}

// Camera space, projection, environment coordinates and light of every
// vertex. M maps object space to camera space, R rotates normals into it.
// light(start, nx, ny, nz, vertex) is the vertex's light sum.
template <class LightFn>
void vertexPass(const Object& object, const Matrix4& M, const Matrix4& R, LightFn light) {
  const RenderState& rs = renderState;
  const Camera& cam = *rs.camera;
  const double nearClip = cam.nearClip;
  const double farClip = cam.farClip;
  const double projScale = rs.projScale;
  const double guardX = rs.guardX;
  const double guardY = rs.guardY;
  const double yScale = 65536.0 * rs.invAspect;
  const Fixed centerX16 = rs.centerX16;
  const Fixed centerY16 = rs.centerY16;
  const bool needNormal = cam.vertexLighting != 0 || cam.envMapping != 0;
  const bool envMapping = cam.envMapping != 0;
  const bool vertexLighting = cam.vertexLighting != 0;

  Vertex* const end = object.vertices + object.vertexCount;
  for (Vertex* v = object.vertices; v != end; ++v) {
    xform(M, v->x, v->y, v->z, &v->viewX, &v->viewY, &v->viewZ);
    const double z = v->viewZ;
    if (z <= nearClip || z >= farClip) {
      v->screenX = noProjection;
    } else {
      const double s = projScale / z;
      const double px = s * v->viewX;
      const double py = s * v->viewY;
      // NaN and infinite offsets fail these tests too. Inside the guard band
      // both conversions are in range and the sums cannot wrap (see
      // beginFrame).
      if (-guardX < px && px < guardX && -guardY < py && py < guardY) {
        v->screenX = wrapAdd(centerX16, static_cast<Fixed>(px * 65536.0));
        v->screenY = wrapSub(centerY16, static_cast<Fixed>(py * yScale));
      } else {
        v->screenX = noProjection;
      }
    }
    if (!needNormal) continue;
    double nx, ny, nz;
    xform(R, v->nx, v->ny, v->nz, &nx, &ny, &nz);
    if (envMapping) {
      v->envU = truncFixed(nx * 32768.0 + 32768.0);
      v->envV = truncFixed(ny * 32768.0 + 32768.0);
    }
    if (vertexLighting) {
      v->shade = light(v->baseShade, nx, ny, nz, *v);
    }
  }
}

// Rejects, lights and queues the faces of an object whose vertices have been
// through vertexPass.
// light(nx, ny, nz, corner) is a flat face's light sum.
template <class LightFn>
void facePass(const Object& object, const Matrix4& R, LightFn light) {
  RenderState& rs = renderState;
  uint32_t room = reserveQueue(object.faceCount);
  if (room == 0) return;
  QueuedFace* out = rs.queue + rs.queuedCount;
  const ClipRect clip = frameClip();
  const bool cull = object.cullBackfaces != 0;

  Face* const end = object.faces + object.faceCount;
  for (Face* f = object.faces; f != end; ++f) {
    const Vertex& v1 = *f->vertices[0];
    const Vertex& v2 = *f->vertices[1];
    const Vertex& v3 = *f->vertices[2];
    if (v1.screenX == noProjection || v2.screenX == noProjection || v3.screenX == noProjection)
      continue;
    // A face without a material has no shading to ask for.
    const bool flat = f->material != nullptr && (f->material->fillShade & 1) != 0;
    double nx = 0, ny = 0, nz = 0;
    if (cull || flat) xform(R, f->nx, f->ny, f->nz, &nx, &ny, &nz);
    // Facing away or all but edge-on (a NaN d is culled as well). Tested
    // before the clip rectangle because it rejects far more faces.
    if (cull && !(dot(nx, ny, nz, v1.viewX, v1.viewY, v1.viewZ) < -0.001)) continue;
    if (outsideClip(clip, v1, v2, v3)) continue;
    f->flatShade = flat ? light(nx, ny, nz, v1) : 0.0;
    out->key = (v1.viewZ + v2.viewZ) + v3.viewZ;
    out->face = f;
    ++out;
    ++rs.queuedCount;
    // Out of memory for the queue: the rest of the object is not drawn.
    if (--room == 0) return;
  }
}

}  // namespace

void addObject(Object* object) {
  submitObject(object, nullptr, nullptr);
}

namespace {

// One object of the tree walk: its transformation and rotation into world
// space, and the next child slot to visit.
struct WalkFrame {
  Object* object;
  Matrix4 M;
  Matrix4 R;
  int nextSlot;
};

// Object trees from files can be many thousands of levels deep (a 3DS file
// chains every further mesh into slot 0 of the one before), so the walk
// keeps its own stack instead of recursing. The stack keeps its capacity
// from frame to frame.
std::vector<WalkFrame>& walkStack() {
  static std::vector<WalkFrame> stack;
  return stack;
}

// Turn about axis 1, then 2, then 3; then move to the object's position;
// then apply the parent's transformation.
void localTransform(const Object& object, const Matrix4* parentMatrix,
                    const Matrix4* parentRotation, Matrix4& M, Matrix4& R) {
  Matrix4 step;
  buildRotation(R, 1, object.rotX);
  buildRotation(step, 2, object.rotY);
  composeMatrix(R, step);
  buildRotation(step, 3, object.rotZ);
  composeMatrix(R, step);
  M = R;
  buildTranslation(step, object.posX, object.posY, object.posZ);
  composeMatrix(M, step);
  if (parentRotation != nullptr) composeMatrix(R, *parentRotation);
  if (parentMatrix != nullptr) composeMatrix(M, *parentMatrix);
}

// The object's own vertices and faces, once its children are done.
void submitOwnFaces(Object& object, Matrix4& M, Matrix4& R) {
  if (object.faceCount == 0 || object.vertexCount == 0) return;
  const RenderState& rs = renderState;
  const Camera& cam = *rs.camera;
  Matrix4 step;
  buildTranslation(step, -cam.posX, -cam.posY, -cam.posZ);
  composeMatrix(M, step);
  composeMatrix(M, rs.cameraMatrix);
  composeMatrix(R, rs.cameraMatrix);
  const uint8_t back = object.lightBackfaces;
  VectorLights lights;
  if (collectVectorLights(lights)) {
    vertexPass(object, M, R, [&](double start, double nx, double ny, double nz, const Vertex&) {
      return vectorLightSum(lights, start, nx, ny, nz, back);
    });
    facePass(object, R, [&](double nx, double ny, double nz, const Vertex&) {
      return vectorLightSum(lights, 0.0, nx, ny, nz, back);
    });
  } else {
    vertexPass(object, M, R, [&](double start, double nx, double ny, double nz, const Vertex& v) {
      return lightSum(start, nx, ny, nz, v.viewX, v.viewY, v.viewZ, back);
    });
    facePass(object, R, [&](double nx, double ny, double nz, const Vertex& v) {
      return lightSum(0.0, nx, ny, nz, v.viewX, v.viewY, v.viewZ, back);
    });
  }
}

}  // namespace

void submitObject(Object* object, const Matrix4* parentMatrix, const Matrix4* parentRotation) {
  if (object == nullptr || renderState.camera == nullptr) return;
  std::vector<WalkFrame>& stack = walkStack();
  const size_t bottom = stack.size();
  stack.push_back(WalkFrame{object, {}, {}, 0});
  localTransform(*object, parentMatrix, parentRotation, stack.back().M, stack.back().R);
  // Depth first: every child (slot order) is submitted, with its own
  // children before it, ahead of its parent's faces.
  while (stack.size() > bottom) {
    WalkFrame& top = stack.back();
    Object* child = nullptr;
    while (top.nextSlot < objectChildSlots && child == nullptr) {
      child = top.object->children[top.nextSlot++];
    }
    if (child != nullptr) {
      WalkFrame next{child, {}, {}, 0};
      localTransform(*child, &top.M, &top.R, next.M, next.R);  // before push: top may move
      stack.push_back(next);
      continue;
    }
    submitOwnFaces(*top.object, top.M, top.R);
    stack.pop_back();
  }
}

int8_t screenOutcode(int32_t x, int32_t y) {
  return outcode(frameClip(), x, y);
}

}  // namespace veldo
