#include <veldo/material/material.h>
#include <veldo/prefetch_p.h>
#include <veldo/render/render_p.h>
#include <veldo/render/submit.h>
#include <veldo/scene/fixed_p.h>
#include <veldo/thread/thread_pool_p.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace veldo {

namespace {

// The lighting rule over `count` lights, starting from `start`: every light
// facing the surface (normal nx, ny, nz) adds its contribution; a light
// behind it adds its magnitude when lightBackfaces is set, else nothing. At
// most 1, no lower limit. light(i) gives light i's direction and intensity.
struct LightTerm {
  const double* dir;
  double intensity;
};

template <class LightAt>
inline double sumLights(uint32_t count, LightAt light, double start, double nx, double ny,
                        double nz, uint8_t lightBackfaces) {
  double sum = start;
  for (uint32_t i = 0; i < count; ++i) {
    const LightTerm l = light(i);
    const double t = dot3(nx, ny, nz, l.dir[0], l.dir[1], l.dir[2]) * l.intensity;
    if (t > 0) {
      sum = sum + t;
    } else if (lightBackfaces != 0) {
      sum = sum - t;
    }
  }
  return sum <= 1.0 ? sum : 1.0;
}

// The lighting rule with the frame's lights at the surface point (px, py,
// pz). A point light's direction depends on the point being lit: it is
// written into the frame's lightDirs before it is used.
double lightSum(RenderState& rs, double start, double nx, double ny, double nz, double px,
                double py, double pz, uint8_t lightBackfaces) {
  return sumLights(
      rs.lightCount,
      [&](uint32_t i) {
        const Light* light = rs.lights[i];
        double* dir = rs.lightDirs + 3 * i;
        if (light->type == 2) {
          const double* at = rs.lightPoints + 3 * i;
          dir[0] = at[0] - px;
          dir[1] = at[1] - py;
          dir[2] = at[2] - pz;
          normalize3(&dir[0], &dir[1], &dir[2]);
        }
        return LightTerm{dir, light->intensity};
      },
      start, nx, ny, nz, lightBackfaces);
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
bool collectVectorLights(const RenderState& rs, VectorLights& out) {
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

// The lighting rule with vector lights only.
inline double vectorLightSum(const VectorLights& lights, double start, double nx, double ny,
                             double nz, uint8_t lightBackfaces) {
  return sumLights(
      lights.count,
      [&](uint32_t i) {
        return LightTerm{lights.dir[i], lights.intensity[i]};
      },
      start, nx, ny, nz, lightBackfaces);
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

ClipRect frameClip(const RenderState& rs) {
  const Camera* cam = rs.camera;
  return ClipRect{cam->clipLeft, cam->clipRight, cam->clipTop, cam->clipBottom};
}

// Camera space, projection, environment coordinates and light of the
// vertices [begin, end). M maps object space to camera space, R rotates
// normals into it.
// light(start, nx, ny, nz, vertex) is the vertex's light sum.
template <class LightFn>
void vertexPass(const RenderState& rs, Vertex* const begin, Vertex* const end, const Matrix4& M,
                const Matrix4& R, LightFn light) {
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

  // Every result goes to the vertex record, whose lines the drawing threads
  // of the frame before have read: they are asked for, for writing, well
  // ahead, so that taking them back from those threads' caches overlaps.
  constexpr ptrdiff_t ahead = 16;
  for (Vertex* v = begin; v != end; ++v) {
    if (end - v > ahead) {
      VELDO_PREFETCH_WRITE(v + ahead);
      VELDO_PREFETCH_WRITE(reinterpret_cast<const char*>(v + ahead) + sizeof(Vertex) - 1);
    }
    transformPoint(M, v->x, v->y, v->z, &v->viewX, &v->viewY, &v->viewZ);
    const double z = v->viewZ;
    // Only a depth strictly between the clips is projected: that excludes
    // infinities (a coordinate near the double range can overflow in the
    // transformation) and NaN, and a NaN clip admits nothing. So every
    // queued face's key is a sum of three finite depths and never NaN.
    if (!(z > nearClip && z < farClip)) {
      v->screenX = noProjection;
    } else {
      const double s = projScale / z;
      const double px = s * v->viewX;
      const double py = s * v->viewY;
      // NaN and infinite offsets fail these tests too. Inside the guard band
      // both conversions are in range and the sums cannot wrap (see
      // beginFrame).
      if (-guardX < px && px < guardX && -guardY < py && py < guardY) {
        v->screenX = add32(centerX16, static_cast<Fixed>(px * 65536.0));
        v->screenY = sub32(centerY16, static_cast<Fixed>(py * yScale));
      } else {
        v->screenX = noProjection;
      }
    }
    if (!needNormal) continue;
    double nx, ny, nz;
    transformPoint(R, v->nx, v->ny, v->nz, &nx, &ny, &nz);
    if (envMapping) {
      v->envU = truncToInt32(nx * 32768.0 + 32768.0);
      v->envV = truncToInt32(ny * 32768.0 + 32768.0);
    }
    if (vertexLighting) {
      v->shade = light(v->baseShade, nx, ny, nz, *v);
    }
  }
}

// What acceptFaces did with the faces it looked at.
struct Accepted {
  uint32_t queued = 0;
  uint32_t culled = 0;
  uint32_t clipped = 0;
};

// Rejects and lights the faces [begin, end) and writes an entry to `out` for
// each face accepted, up to `room` of them; the faces after the one that
// filled the room are not looked at. light(nx, ny, nz, corner) is a flat
// face's light sum.
template <class LightFn>
Accepted acceptFaces(const ClipRect& clip, bool cull, Face* const begin, Face* const end,
                     const Matrix4& R, LightFn light, QueuedFace* const out, uint32_t room) {
  QueuedFace* at = out;
  uint32_t culled = 0;
  uint32_t clipped = 0;
  for (Face* f = begin; f != end; ++f) {
    const Vertex& v1 = *f->vertices[0];
    const Vertex& v2 = *f->vertices[1];
    const Vertex& v3 = *f->vertices[2];
    if (v1.screenX == noProjection || v2.screenX == noProjection || v3.screenX == noProjection) {
      ++clipped;
      continue;
    }
    // A face without a material has no shading to ask for.
    const bool flat = f->material != nullptr && (f->material->fillShade & 1) != 0;
    double nx = 0, ny = 0, nz = 0;
    if (cull || flat) transformPoint(R, f->nx, f->ny, f->nz, &nx, &ny, &nz);
    // Facing away or all but edge-on (a NaN d is culled as well). Tested
    // before the clip rectangle because it rejects far more faces.
    if (cull && !(dot3(nx, ny, nz, v1.viewX, v1.viewY, v1.viewZ) < -0.001)) {
      ++culled;
      continue;
    }
    if (outsideClip(clip, v1, v2, v3)) {
      ++clipped;
      continue;
    }
    // The drawing threads read the face's line: stored only when it changes,
    // the line stays shared in their caches from frame to frame, instead of
    // being taken back from them by this thread for every frame.
    const double shade = flat ? light(nx, ny, nz, v1) : 0.0;
    if (std::bit_cast<uint64_t>(f->flatShade) != std::bit_cast<uint64_t>(shade)) {
      f->flatShade = shade;
    }
    at->key = (v1.viewZ + v2.viewZ) + v3.viewZ;
    at->face = f;
    ++at;
    if (--room == 0) break;
  }
  return Accepted{static_cast<uint32_t>(at - out), culled, clipped};
}

// ---- large objects on the context's threads ----------------------------------
//
// Every vertex's results depend on that vertex alone, and every face's on
// that face and its (already transformed) corners, as long as no light sum
// writes to the frame: with vector lights only, a large object's vertices
// and faces are cut into chunks that the pool's threads take one at a time.
// Each chunk of faces writes its entries to its own slice of the room
// reserved for the object; the calling thread then closes the gaps in chunk
// order, so the queue holds the entries the serial pass would write, in its
// order.

/// An object with fewer vertices and faces together is submitted on the
/// calling thread: handing out the work costs about as much as it saves.
/// Both passes of a larger one are shared, since a face is mostly read from
/// vertices that the threads have just written.
constexpr uint64_t sharedMinimum = 8192;
/// A vertex's or a face's work on one thread, roughly (for "auto").
constexpr double itemNs = 30.0;
/// Vertices or faces per chunk (at least); enough chunks per thread that
/// threads finishing early take more, few enough that each is worth taking.
constexpr uint32_t chunkMinimum = 1024;
constexpr uint32_t chunkLimit = 512;

struct Chunks {
  uint32_t size;
  uint32_t count;
};

Chunks chunksOf(uint32_t items) {
  uint32_t size = items / chunkLimit + 1;
  if (size < chunkMinimum) size = chunkMinimum;
  return Chunks{size, static_cast<uint32_t>((static_cast<uint64_t>(items) + size - 1) / size)};
}

/// Runs body(c) for every chunk c < count on the pool's threads.
template <class Body>
struct ChunkJob {
  std::atomic<uint32_t> next{0};
  uint32_t count = 0;
  const Body* body = nullptr;

  static void share(void* p, int32_t) {
    auto& job = *static_cast<ChunkJob*>(p);
    for (uint32_t c; (c = job.next.fetch_add(1, std::memory_order_relaxed)) < job.count;) {
      (*job.body)(c);
    }
  }
};

template <class Body>
void runChunks(PoolJob& pool, uint32_t count, const Body& body) {
  ChunkJob<Body> job;
  job.count = count;
  job.body = &body;
  // The object's faces, the next object or the frame's drawing follow.
  pool.run(&ChunkJob<Body>::share, &job, AfterJob::watch);
}

// Camera space, projection, environment coordinates and light of every
// vertex of the object, on the pool's threads when there is one.
template <class LightFn>
void objectVertexPass(PoolJob* pool, const RenderState& rs, const Object& object, const Matrix4& M,
                      const Matrix4& R, LightFn light) {
  Vertex* const vertices = object.vertices;
  const uint32_t total = object.vertexCount;
  const Chunks chunks = chunksOf(total);
  if (pool == nullptr || chunks.count < 2) {
    vertexPass(rs, vertices, vertices + total, M, R, light);
    return;
  }
  runChunks(*pool, chunks.count, [&](uint32_t c) {
    const uint32_t first = c * chunks.size;
    const uint32_t last = total - first < chunks.size ? total : first + chunks.size;
    vertexPass(rs, vertices + first, vertices + last, M, R, light);
  });
}

// Rejects, lights and queues the faces of an object whose vertices have been
// through vertexPass, in face order, on the pool's threads when there is
// one.
template <class LightFn>
void objectFacePass(PoolJob* pool, FrameContext& frame, const Object& object, const Matrix4& R,
                    LightFn light) {
  RenderState& rs = frame.state;
  FrameStats& stats = internals(frame).stats;
  const uint32_t total = object.faceCount;
  stats.submitted += total;
  const uint32_t room = reserveQueue(frame, total);
  if (room == 0) {
    stats.dropped += total;
    return;
  }
  QueuedFace* const out = rs.queue + rs.queuedCount;
  const ClipRect clip = frameClip(rs);
  const bool cull = object.cullBackfaces != 0;
  Face* const faces = object.faces;
  const Chunks chunks = chunksOf(total);
  // Out of memory for the queue: the rest of the object is not drawn. Which
  // faces still fit is then for the faces in order to find out.
  if (pool == nullptr || chunks.count < 2 || room < total) {
    const Accepted a = acceptFaces(clip, cull, faces, faces + total, R, light, out, room);
    rs.queuedCount += static_cast<int32_t>(a.queued);
    stats.culled += a.culled;
    stats.clipped += a.clipped;
    stats.dropped += total - a.queued - a.culled - a.clipped;
    return;
  }
  Accepted accepted[chunkLimit];
  runChunks(*pool, chunks.count, [&](uint32_t c) {
    const uint32_t first = c * chunks.size;
    const uint32_t last = total - first < chunks.size ? total : first + chunks.size;
    accepted[c] =
        acceptFaces(clip, cull, faces + first, faces + last, R, light, out + first, last - first);
  });
  uint32_t count = accepted[0].queued;
  stats.culled += accepted[0].culled;
  stats.clipped += accepted[0].clipped;
  for (uint32_t c = 1; c < chunks.count; ++c) {
    stats.culled += accepted[c].culled;
    stats.clipped += accepted[c].clipped;
    if (accepted[c].queued == 0) continue;
    std::memmove(out + count, out + c * chunks.size, sizeof(QueuedFace) * accepted[c].queued);
    count += accepted[c].queued;
  }
  rs.queuedCount += static_cast<int32_t>(count);
}

}  // namespace

namespace {

// Object trees from files can be many thousands of levels deep (a 3DS file
// chains every further mesh into slot 0 of the one before), so the walk
// keeps its own stack in the frame context instead of recursing. The stack
// keeps its room from frame to frame. False when it cannot grow.
bool reserveWalk(FrameContext& frame, uint32_t entries) {
  if (entries <= internals(frame).walkCapacity) return true;
  uint32_t want = internals(frame).walkCapacity < 64 ? 64 : internals(frame).walkCapacity;
  want = want > UINT32_MAX / 2 ? UINT32_MAX : want * 2;
  if (want < entries) want = entries;
  for (uint32_t size : {want, entries}) {
    if (static_cast<uint64_t>(size) * sizeof(WalkEntry) > SIZE_MAX) continue;
    void* grown = std::realloc(internals(frame).walkStack, sizeof(WalkEntry) * size);
    if (grown != nullptr) {
      internals(frame).walkStack = static_cast<WalkEntry*>(grown);
      internals(frame).walkCapacity = size;
      return true;
    }
  }
  return false;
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
void submitOwnFaces(FrameContext& frame, Object& object, Matrix4& M, Matrix4& R) {
  if (object.faceCount == 0 || object.vertexCount == 0) return;
  RenderState& rs = frame.state;
  const Camera& cam = *rs.camera;
  Matrix4 step;
  buildTranslation(step, -cam.posX, -cam.posY, -cam.posZ);
  composeMatrix(M, step);
  composeMatrix(M, rs.cameraMatrix);
  composeMatrix(R, rs.cameraMatrix);
  const uint8_t back = object.lightBackfaces;
  VectorLights lights;
  if (collectVectorLights(rs, lights)) {
    const auto vertexLight = [&](double start, double nx, double ny, double nz, const Vertex&) {
      return vectorLightSum(lights, start, nx, ny, nz, back);
    };
    const auto faceLight = [&](double nx, double ny, double nz, const Vertex&) {
      return vectorLightSum(lights, 0.0, nx, ny, nz, back);
    };
    // A small object costs no look at the threads.
    const uint64_t items = uint64_t{object.vertexCount} + object.faceCount;
    const ThreadChoice choice = items >= sharedMinimum
                                    ? threadsFor(frame, static_cast<double>(items) * itemNs)
                                    : ThreadChoice{nullptr, 1};
    PoolJob job(choice.pool, choice.threads);
    PoolJob* const pool = job.threads() > 1 ? &job : nullptr;
    objectVertexPass(pool, rs, object, M, R, vertexLight);
    objectFacePass(pool, frame, object, R, faceLight);
  } else {
    // A point light's direction is written to the frame's lightDirs for
    // every vertex and flat face it lights: these stay on this thread.
    objectVertexPass(nullptr, rs, object, M, R,
                     [&](double start, double nx, double ny, double nz, const Vertex& v) {
                       return lightSum(rs, start, nx, ny, nz, v.viewX, v.viewY, v.viewZ, back);
                     });
    objectFacePass(nullptr, frame, object, R,
                   [&](double nx, double ny, double nz, const Vertex& v) {
                     return lightSum(rs, 0.0, nx, ny, nz, v.viewX, v.viewY, v.viewZ, back);
                   });
  }
}

}  // namespace

void submitObject(FrameContext& frame, Object* object, const Matrix4* parentMatrix,
                  const Matrix4* parentRotation) noexcept {
  if (object == nullptr || frame.state.camera == nullptr) return;
  // Submission never nests, so every walk starts at the bottom of the stack.
  if (!reserveWalk(frame, 1)) {
    ++internals(frame).stats.objectsDropped;
    return;
  }
  WalkEntry& root = internals(frame).walkStack[0];
  root.object = object;
  root.nextSlot = 0;
  localTransform(*object, parentMatrix, parentRotation, root.M, root.R);
  uint32_t top = 1;
  // Depth first: every child (slot order) is submitted, with its own
  // children before it, ahead of its parent's faces.
  while (top > 0) {
    WalkEntry* at = &internals(frame).walkStack[top - 1];
    Object* child = nullptr;
    while (at->nextSlot < objectChildSlots && child == nullptr) {
      child = at->object->children[at->nextSlot++];
    }
    if (child != nullptr) {
      // Out of memory for a deeper walk: that child's subtree is not drawn,
      // as faces that do not fit in the queue are not.
      if (!reserveWalk(frame, top + 1)) {
        ++internals(frame).stats.objectsDropped;
        continue;
      }
      at = &internals(frame).walkStack[top - 1];  // the stack may have moved
      WalkEntry& next = internals(frame).walkStack[top];
      next.object = child;
      next.nextSlot = 0;
      localTransform(*child, &at->M, &at->R, next.M, next.R);
      ++top;
      continue;
    }
    submitOwnFaces(frame, *at->object, at->M, at->R);
    --top;
  }
}

void submitObject(Object* object, const Matrix4* parentMatrix,
                  const Matrix4* parentRotation) noexcept {
  submitObject(defaultFrameContext(), object, parentMatrix, parentRotation);
}

void addObject(FrameContext& frame, Object* object) noexcept {
  submitObject(frame, object, nullptr, nullptr);
}

void addObject(Object* object) noexcept {
  submitObject(defaultFrameContext(), object, nullptr, nullptr);
}

int8_t screenOutcode(FrameContext& frame, int32_t x, int32_t y) noexcept {
  return outcode(frameClip(frame.state), x, y);
}

int8_t screenOutcode(int32_t x, int32_t y) noexcept {
  return screenOutcode(defaultFrameContext(), x, y);
}

}  // namespace veldo
