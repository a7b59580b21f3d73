#include <veldo/io/scene3ds.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "reader3ds.h"

namespace veldo {

using read3ds::ObjectPtr;

struct SceneInternals {
  std::vector<ObjectPtr> split;          // per mesh with smoothing groups: the mesh split by them
  std::vector<Object*> drawn;            // per mesh: what its copies in the tree are made from
  std::vector<Matrix4> unplace;          // per mesh: the inverse of its mesh matrix
  std::vector<uint32_t> order;           // nodes, each after its parent
  std::vector<uint32_t> nodeObjectMesh;  // per node: the mesh its object copies, or noSceneIndex
  std::vector<std::pair<Object*, uint32_t>> placed;  // every drawn copy in the tree and its mesh
};

namespace {

// ---- matrices ------------------------------------------------------------------

Matrix4 identity() {
  Matrix4 m{};
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0;
  return m;
}

// a x b: first b, then a.
Matrix4 mul(const Matrix4& a, const Matrix4& b) {
  Matrix4 r{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i * 4 + k] * b.m[k * 4 + j];
      r.m[i * 4 + j] = s;
    }
  }
  return r;
}

Matrix4 translate(double x, double y, double z) {
  Matrix4 m = identity();
  m.m[3] = x;
  m.m[7] = y;
  m.m[11] = z;
  return m;
}

double det3(const Matrix4& m) {
  const double* e = m.m;
  return e[0] * (e[5] * e[10] - e[6] * e[9]) - e[1] * (e[4] * e[10] - e[6] * e[8]) +
         e[2] * (e[4] * e[9] - e[5] * e[8]);
}

// The inverse of an affine matrix; the identity when it has none.
Matrix4 inverseAffine(const Matrix4& m) {
  const double d = det3(m);
  if (!(std::fabs(d) > 1e-30) || !std::isfinite(d)) return identity();
  const double* e = m.m;
  Matrix4 r = identity();
  r.m[0] = (e[5] * e[10] - e[6] * e[9]) / d;
  r.m[1] = (e[2] * e[9] - e[1] * e[10]) / d;
  r.m[2] = (e[1] * e[6] - e[2] * e[5]) / d;
  r.m[4] = (e[6] * e[8] - e[4] * e[10]) / d;
  r.m[5] = (e[0] * e[10] - e[2] * e[8]) / d;
  r.m[6] = (e[2] * e[4] - e[0] * e[6]) / d;
  r.m[8] = (e[4] * e[9] - e[5] * e[8]) / d;
  r.m[9] = (e[1] * e[8] - e[0] * e[9]) / d;
  r.m[10] = (e[0] * e[5] - e[1] * e[4]) / d;
  for (int i = 0; i < 3; ++i) {
    r.m[i * 4 + 3] = -(r.m[i * 4] * e[3] + r.m[i * 4 + 1] * e[7] + r.m[i * 4 + 2] * e[11]);
  }
  return r;
}

// ---- rotations -------------------------------------------------------------------

struct Quat {
  double w, x, y, z;
};

Quat qmul(const Quat& a, const Quat& b) {
  return {
      a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
      a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat qnormal(Quat q) {
  const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (!(n > 1e-300) || !std::isfinite(n)) return {1, 0, 0, 0};
  return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// A turn by `angle` radians about the axis, right-handed.
Quat fromAngleAxis(double angle, double ax, double ay, double az) {
  const double n = std::sqrt(ax * ax + ay * ay + az * az);
  if (!(n > 1e-300) || !std::isfinite(n) || !std::isfinite(angle)) return {1, 0, 0, 0};
  const double s = std::sin(angle / 2) / n;
  return qnormal({std::cos(angle / 2), ax * s, ay * s, az * s});
}

Quat slerp(Quat a, Quat b, double t) {
  double d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
  if (d < 0) {  // the shorter way round
    b = {-b.w, -b.x, -b.y, -b.z};
    d = -d;
  }
  double ka = 1 - t, kb = t;
  if (d < 0.9999) {
    const double theta = std::acos(d);
    const double s = std::sin(theta);
    ka = std::sin((1 - t) * theta) / s;
    kb = std::sin(t * theta) / s;
  }
  return qnormal(
      {ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z});
}

Quat qconj(const Quat& q) {
  return {q.w, -q.x, -q.y, -q.z};
}

// log and exp of unit quaternions, as 3-vectors (half the turn's angle
// along its axis).
void qlog(const Quat& q, double out[3]) {
  const double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  const double theta = std::atan2(s, q.w);
  const double k = s > 1e-12 ? theta / s : 1.0;
  out[0] = q.x * k;
  out[1] = q.y * k;
  out[2] = q.z * k;
}

Quat qexp(const double v[3]) {
  const double theta = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double k = theta > 1e-12 ? std::sin(theta) / theta : 1.0;
  return qnormal({std::cos(theta), v[0] * k, v[1] * k, v[2] * k});
}

Matrix4 rotationOf(const Quat& q) {
  Matrix4 m = identity();
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  m.m[0] = 1 - 2 * (y * y + z * z);
  m.m[1] = 2 * (x * y - w * z);
  m.m[2] = 2 * (x * z + w * y);
  m.m[4] = 2 * (x * y + w * z);
  m.m[5] = 1 - 2 * (x * x + z * z);
  m.m[6] = 2 * (y * z - w * x);
  m.m[8] = 2 * (x * z - w * y);
  m.m[9] = 2 * (y * z + w * x);
  m.m[10] = 1 - 2 * (x * x + y * y);
  return m;
}

// ---- tracks ------------------------------------------------------------------------

// The Kochanek-Bartels weights of the chords before and after key i, for
// the tangent leaving it (out) and the one arriving at it (in).
struct Weights {
  double outBefore, outAfter, inBefore, inAfter;
};

Weights weights(const SceneKey& k) {
  const double t = k.tension, c = k.continuity, b = k.bias;
  return {(1 - t) * (1 + c) * (1 + b) / 2, (1 - t) * (1 - c) * (1 - b) / 2,
          (1 - t) * (1 - c) * (1 + b) / 2, (1 - t) * (1 + c) * (1 - b) / 2};
}

// Where frame f falls: the key before (i) and the share u of the way to
// key i + 1. False when f is at or beyond an end (i is then that key).
bool locate(const SceneTrack& t, double f, uint32_t& i, double& u) {
  if (f <= t.keys[0].frame) {
    i = 0;
    return false;
  }
  if (f >= t.keys[t.keyCount - 1].frame) {
    i = t.keyCount - 1;
    return false;
  }
  uint32_t lo = 0, hi = t.keyCount - 1;  // keys[lo].frame < f < keys[hi].frame
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    (t.keys[mid].frame <= f ? lo : hi) = mid;
  }
  i = lo;
  const double span = double(t.keys[hi].frame) - double(t.keys[lo].frame);
  u = span > 0 ? (f - t.keys[lo].frame) / span : 0.0;
  return true;
}

// The tangent at key i of a track of vectors (n values each), leaving it
// (out) or arriving at it, scaled for uneven key spacing.
void tangent(const SceneTrack& t, uint32_t i, int n, bool out, double* r) {
  const SceneKey& k = t.keys[i];
  const uint32_t last = t.keyCount - 1;
  if (i == 0 || i == last) {
    // An end key: the chord to its one neighbour.
    const SceneKey& a = t.keys[i == 0 ? 0 : i - 1];
    const SceneKey& b = t.keys[i == 0 ? 1 : i];
    for (int c = 0; c < n; ++c) r[c] = (1 - k.tension) * (double(b.value[c]) - a.value[c]);
    return;
  }
  const SceneKey& p = t.keys[i - 1];
  const SceneKey& q = t.keys[i + 1];
  const Weights w = weights(k);
  const double before = double(k.frame) - p.frame, after = double(q.frame) - k.frame;
  const double scale = before + after > 0 ? 2 * (out ? after : before) / (before + after) : 1.0;
  for (int c = 0; c < n; ++c) {
    const double d0 = double(k.value[c]) - p.value[c], d1 = double(q.value[c]) - k.value[c];
    r[c] = scale * (out ? w.outBefore * d0 + w.outAfter * d1 : w.inBefore * d0 + w.inAfter * d1);
  }
}

// A track of 3-vectors at frame f; `fallback` when it has no keys.
void vectorAt(const SceneTrack& t, double f, double fallback, double out[3]) {
  if (t.keyCount == 0) {
    out[0] = out[1] = out[2] = fallback;
    return;
  }
  uint32_t i;
  double u = 0;
  if (!locate(t, f, i, u) || t.keyCount == 1) {
    for (int c = 0; c < 3; ++c) out[c] = t.keys[i].value[c];
    return;
  }
  double a[3], b[3];
  tangent(t, i, 3, true, a);
  tangent(t, i + 1, 3, false, b);
  const double u2 = u * u, u3 = u2 * u;
  const double h1 = 2 * u3 - 3 * u2 + 1, h2 = -2 * u3 + 3 * u2, h3 = u3 - 2 * u2 + u, h4 = u3 - u2;
  for (int c = 0; c < 3; ++c) {
    out[c] = h1 * t.keys[i].value[c] + h2 * t.keys[i + 1].value[c] + h3 * a[c] + h4 * b[c];
  }
}

// Rotation keys turn on from the key before (the first from no turn): the
// turn at each key.
std::vector<Quat> absoluteTurns(const SceneTrack& t) {
  std::vector<Quat> q(t.keyCount);
  Quat at{1, 0, 0, 0};
  for (uint32_t i = 0; i < t.keyCount; ++i) {
    const SceneKey& k = t.keys[i];
    // A key's angle turns against the right-hand rule about its axis.
    at = qnormal(qmul(at, fromAngleAxis(-double(k.value[0]), k.value[1], k.value[2], k.value[3])));
    q[i] = at;
  }
  return q;
}

// The rotation track at frame f: the keys' turns joined by the same splines
// in the quaternions' logarithms (squad with Kochanek-Bartels tangents).
Quat rotationAt(const SceneTrack& t, double f) {
  if (t.keyCount == 0) return {1, 0, 0, 0};
  const std::vector<Quat> q = absoluteTurns(t);
  uint32_t i;
  double u = 0;
  if (!locate(t, f, i, u) || t.keyCount == 1) return q[i];
  // Inner control points: a at key i (leaving), b at key i + 1 (arriving).
  auto control = [&](uint32_t k, bool leaving) {
    const uint32_t last = t.keyCount - 1;
    if (k == 0 || k == last) return q[k];
    double g0[3], g1[3];
    qlog(qmul(qconj(q[k - 1]), q[k]), g0);
    qlog(qmul(qconj(q[k]), q[k + 1]), g1);
    const Weights w = weights(t.keys[k]);
    double v[3];
    for (int c = 0; c < 3; ++c) {
      const double tan = leaving ? w.outBefore * g0[c] + w.outAfter * g1[c]
                                 : w.inBefore * g0[c] + w.inAfter * g1[c];
      v[c] = leaving ? (tan - g1[c]) / 2 : (g0[c] - tan) / 2;
    }
    return qnormal(qmul(q[k], qexp(v)));
  };
  const Quat a = control(i, true), b = control(i + 1, false);
  return slerp(slerp(q[i], q[i + 1], u), slerp(a, b, u), 2 * u * (1 - u));
}

// ---- smoothing groups ----------------------------------------------------------------

// The mesh with a vertex of its own for each set of corners that share a
// normal: at each vertex, a face's corner shares with the faces whose masks
// meet its own (faces whose sets are the same share one vertex); a face with
// mask 0 shares with none. Normals follow from the corners.
ObjectPtr splitSmoothing(const Object& mesh, const uint32_t* masks) {
  const uint32_t V = mesh.vertexCount, F = mesh.faceCount;
  // The corners at each vertex.
  std::vector<uint32_t> start(V + 1, 0);
  for (uint32_t f = 0; f < F; ++f) {
    for (const Vertex* v : mesh.faces[f].vertices)
      ++start[static_cast<size_t>(v - mesh.vertices) + 1];
  }
  for (uint32_t v = 0; v < V; ++v) start[v + 1] += start[v];
  std::vector<uint32_t> corners(static_cast<size_t>(F) * 3);
  {
    std::vector<uint32_t> at(start.begin(), start.end() - 1);
    for (uint32_t f = 0; f < F; ++f) {
      for (int k = 0; k < 3; ++k) {
        const size_t v = static_cast<size_t>(mesh.faces[f].vertices[k] - mesh.vertices);
        corners[at[v]++] = f * 3 + static_cast<uint32_t>(k);
      }
    }
  }
  // Per corner: the vertex it gets in the new mesh.
  std::vector<uint32_t> newVertex(static_cast<size_t>(F) * 3);
  std::vector<uint32_t> source;  // per new vertex: the old one
  std::vector<uint32_t> masksHere;
  std::vector<uint64_t> keyOf;
  std::vector<uint32_t> vertexOfMask;
  std::vector<std::pair<uint64_t, uint32_t>> made;
  for (uint32_t v = 0; v < V; ++v) {
    // The distinct masks here, sorted, so that a corner finds its own by
    // halving (a vertex may have thousands of faces).
    masksHere.clear();
    for (uint32_t c = start[v]; c < start[v + 1]; ++c) {
      const uint32_t m = masks[corners[c] / 3];
      if (m != 0) masksHere.push_back(m);
    }
    std::sort(masksHere.begin(), masksHere.end());
    masksHere.erase(std::unique(masksHere.begin(), masksHere.end()), masksHere.end());
    // Each distinct mask's key: which of the masks here it meets; with too
    // many to say so in 64 bits, each mask is a key of its own.
    const bool few = masksHere.size() <= 64;
    keyOf.assign(few ? masksHere.size() : 0, 0);
    for (size_t i = 0; i < keyOf.size(); ++i) {
      for (size_t j = 0; j < masksHere.size(); ++j) {
        if (masksHere[i] & masksHere[j]) keyOf[i] |= uint64_t(1) << j;
      }
    }
    vertexOfMask.assign(few ? 0 : masksHere.size(), UINT32_MAX);
    made.clear();
    // One new vertex per key; one per corner of a flat face.
    for (uint32_t c = start[v]; c < start[v + 1]; ++c) {
      const uint32_t m = masks[corners[c] / 3];
      if (m == 0) {
        newVertex[corners[c]] = static_cast<uint32_t>(source.size());
        source.push_back(v);
        continue;
      }
      const size_t i = static_cast<size_t>(std::lower_bound(masksHere.begin(), masksHere.end(), m) -
                                           masksHere.begin());
      uint32_t* slot = nullptr;
      if (few) {
        auto it = std::find_if(made.begin(), made.end(),
                               [&](const auto& p) { return p.first == keyOf[i]; });
        if (it == made.end()) {
          made.push_back({keyOf[i], UINT32_MAX});
          it = made.end() - 1;
        }
        slot = &it->second;
      } else {
        slot = &vertexOfMask[i];
      }
      if (*slot == UINT32_MAX) {
        *slot = static_cast<uint32_t>(source.size());
        source.push_back(v);
      }
      newVertex[corners[c]] = *slot;
    }
  }
  ObjectPtr out(newObject(static_cast<uint32_t>(source.size()), F));
  if (!out) throw std::bad_alloc();
  for (size_t i = 0; i < source.size(); ++i) out->vertices[i] = mesh.vertices[source[i]];
  for (uint32_t f = 0; f < F; ++f) {
    out->faces[f] = mesh.faces[f];
    for (int k = 0; k < 3; ++k) out->faces[f].vertices[k] = &out->vertices[newVertex[f * 3 + k]];
  }
  out->cullBackfaces = mesh.cullBackfaces;
  recomputeNormals(out.get());
  return out;
}

// ---- the tree --------------------------------------------------------------------------

// Hangs child below parent: in the first free slot of 0..14, or below the
// holder in slot 15 (made when needed). `tail` remembers where each
// parent's next child goes, so that many children cost no search.
void hang(Object* parent, Object* child, std::unordered_map<Object*, Object*>& tail) {
  auto found = tail.find(parent);
  Object* at = found != tail.end() ? found->second : parent;
  for (;;) {
    for (int s = 0; s < objectChildSlots - 1; ++s) {
      if (at->children[s] == nullptr) {
        at->children[s] = child;
        tail[parent] = at;
        return;
      }
    }
    if (at->children[objectChildSlots - 1] == nullptr) {
      Object* holder = newObject(0, 0);
      if (holder == nullptr) {
        freeObject(child);
        throw std::bad_alloc();
      }
      at->children[objectChildSlots - 1] = holder;
    }
    at = at->children[objectChildSlots - 1];
  }
}

// A camera's frame: looking along its -z at the target, its y as near the
// file's z as it can be, turned by the roll about the line of sight.
Matrix4 cameraFrame(const Scene3ds& s, const SceneNode& n, double f) {
  if (n.target == noSceneIndex) return identity();
  double p[3], t[3];
  vectorAt(n.position, f, 0.0, p);
  vectorAt(s.nodes[n.target].position, f, 0.0, t);
  double d[3] = {t[0] - p[0], t[1] - p[1], t[2] - p[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 1e-12) || !std::isfinite(len)) return identity();
  for (double& c : d) c /= len;
  double up[3] = {0, 0, 1};
  if (std::fabs(d[2]) > 0.999999) up[1] = 1, up[2] = 0;
  double x[3] = {d[1] * up[2] - d[2] * up[1], d[2] * up[0] - d[0] * up[2],
                 d[0] * up[1] - d[1] * up[0]};
  const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  for (double& c : x) c /= xl;
  const double y[3] = {x[1] * d[2] - x[2] * d[1], x[2] * d[0] - x[0] * d[2],
                       x[0] * d[1] - x[1] * d[0]};
  Matrix4 m = identity();
  for (int r = 0; r < 3; ++r) {
    m.m[r * 4 + 0] = x[r];
    m.m[r * 4 + 1] = y[r];
    m.m[r * 4 + 2] = -d[r];
  }
  if (n.roll.keyCount > 0) {
    double roll[3];
    SceneTrack one = n.roll;  // one value per key: the spline's first channel
    vectorAt(one, f, 0.0, roll);
    m = mul(m, rotationOf(fromAngleAxis(roll[0] * 0.017453292519943295, 0, 0, 1)));
  }
  return m;
}

// A node's own place at frame f (its parent's not included).
Matrix4 nodeLocal(const Scene3ds& s, const SceneNode& n, double f) {
  double p[3];
  vectorAt(n.position, f, 0.0, p);
  Matrix4 m = translate(p[0], p[1], p[2]);
  if (n.kind == SceneNodeKind::camera) return mul(m, cameraFrame(s, n, f));
  if (n.kind != SceneNodeKind::object) return m;
  m = mul(m, rotationOf(rotationAt(n.rotation, f)));
  double sc[3];
  vectorAt(n.scale, f, 1.0, sc);
  Matrix4 scale = identity();
  scale.m[0] = sc[0];
  scale.m[5] = sc[1];
  scale.m[10] = sc[2];
  m = mul(m, scale);
  return mul(m, translate(-n.pivot[0], -n.pivot[1], -n.pivot[2]));
}

// The node's object drawn at frame f: its mesh's vertices through the
// node's world matrix and the mesh's inverse matrix.
void placeNode(Scene3ds& s, uint32_t node, const Matrix4& world) {
  SceneInternals& in = *s.internals;
  const uint32_t mesh = in.nodeObjectMesh[node];
  Object* o = s.nodes[node].object;
  if (mesh == noSceneIndex || o == nullptr) return;
  const Object& from = *in.drawn[mesh];
  const Matrix4 m = mul(world, in.unplace[mesh]);
  for (uint32_t i = 0; i < from.vertexCount; ++i) {
    const Vertex& v = from.vertices[i];
    Vertex& w = o->vertices[i];
    transformPoint(m, v.x, v.y, v.z, &w.x, &w.y, &w.z);
  }
  // A mirroring matrix turns the faces' fronts away: two corners swap.
  const bool mirrored = det3(m) < 0;
  for (uint32_t f = 0; f < from.faceCount; ++f) {
    const Face& a = from.faces[f];
    Face& b = o->faces[f];
    for (int k = 0; k < 3; ++k) {
      const int src = mirrored && k > 0 ? 3 - k : k;
      b.vertices[k] = &o->vertices[a.vertices[src] - from.vertices];
      b.texU[k] = a.texU[src];
      b.texV[k] = a.texV[src];
    }
  }
  // The normals of this object alone: recomputeNormals would go on into
  // the children.
  Object* children[objectChildSlots];
  std::memcpy(children, o->children, sizeof children);
  std::memset(o->children, 0, sizeof o->children);
  recomputeNormals(o);
  std::memcpy(o->children, children, sizeof children);
}

void copyName(char* out, const std::string& name) {
  const size_t n = std::min(name.size(), size_t{63});
  std::memcpy(out, name.data(), n);
  out[n] = 0;
}

SceneTrack track(const read3ds::Track& t) {
  SceneTrack out{0, nullptr, t.flags};
  if (t.keys.empty()) return out;
  out.keys = new SceneKey[t.keys.size()];
  out.keyCount = static_cast<uint32_t>(t.keys.size());
  std::copy(t.keys.begin(), t.keys.end(), out.keys);
  return out;
}

struct SceneRelease {
  void operator()(Scene3ds* s) const noexcept { freeScene3ds(s); }
};

Scene3ds* build(read3ds::Result& r) {
  std::unique_ptr<Scene3ds, SceneRelease> s(new Scene3ds{});
  s->internals = new SceneInternals{};
  SceneInternals& in = *s->internals;
  s->materials = read3ds::fileMaterials(r);
  s->frameStart = r.frameStart;
  s->frameEnd = r.frameEnd;
  if (!r.hasSegment) {
    // Without the segment chunk the animation spans its keys.
    bool any = false;
    for (const read3ds::Node& n : r.nodes) {
      for (const read3ds::Track* t : {&n.position, &n.rotation, &n.scale, &n.roll}) {
        for (const SceneKey& k : t->keys) {
          s->frameStart = any ? std::min(s->frameStart, k.frame) : k.frame;
          s->frameEnd = any ? std::max(s->frameEnd, k.frame) : k.frame;
          any = true;
        }
      }
    }
  }
  s->warning = r.warning;

  // Meshes.
  const uint32_t meshCount = static_cast<uint32_t>(r.meshes.size());
  s->meshes = new SceneMesh[meshCount]{};
  s->meshCount = meshCount;
  in.drawn.resize(meshCount);
  in.split.resize(meshCount);
  in.unplace.resize(meshCount);
  std::unordered_map<std::string, uint32_t> byName;
  for (uint32_t i = 0; i < meshCount; ++i) {
    read3ds::Mesh& m = r.meshes[i];
    SceneMesh& out = s->meshes[i];
    copyName(out.name, m.name);
    out.object = m.object.release();
    out.matrix = identity();
    if (m.hasMatrix) {
      for (int axis = 0; axis < 4; ++axis) {
        for (int c = 0; c < 3; ++c) out.matrix.m[c * 4 + axis] = m.matrix[axis * 3 + c];
      }
      out.hasMatrix = 1;
    }
    in.unplace[i] = inverseAffine(out.matrix);
    if (m.hasSmoothing) {
      out.smoothing = new uint32_t[m.smoothing.size()];
      std::copy(m.smoothing.begin(), m.smoothing.end(), out.smoothing);
      in.split[i] = splitSmoothing(*out.object, out.smoothing);
      in.drawn[i] = in.split[i].get();
    } else {
      in.drawn[i] = out.object;  // smooth everywhere, as read
    }
    const FileMeshMaterials& fm = s->materials->meshes[i];
    for (uint32_t f = 0; f < fm.faceCount && !out.twoSided; ++f) {
      const uint16_t k = fm.faceMaterial[f];
      if (k != noFileMaterial && s->materials->materials[k].twoSided) out.twoSided = 1;
    }

    byName.emplace(m.name, i);
  }

  // Nodes, their meshes and parents.
  const uint32_t nodeCount = static_cast<uint32_t>(r.nodes.size());
  s->nodes = new SceneNode[nodeCount]{};
  s->nodeCount = nodeCount;
  in.nodeObjectMesh.assign(nodeCount, noSceneIndex);
  std::unordered_map<int32_t, uint32_t> byId;
  for (uint32_t i = 0; i < nodeCount; ++i) {
    const read3ds::Node& n = r.nodes[i];
    SceneNode& out = s->nodes[i];
    copyName(out.name, n.name);
    copyName(out.instance, n.instance);
    out.kind = n.kind;
    out.id = static_cast<uint16_t>(n.id >= 0 ? n.id : int32_t(i));
    std::copy(n.pivot, n.pivot + 3, out.pivot);
    out.position = track(n.position);
    out.rotation = track(n.rotation);
    out.scale = track(n.scale);
    out.roll = track(n.roll);
    out.mesh = noSceneIndex;
    out.target = noSceneIndex;
    if (n.kind == SceneNodeKind::object) {
      auto it = byName.find(n.name);
      if (it != byName.end()) out.mesh = it->second;
    }
    byId.emplace(out.id, i);
  }
  // A camera's target: the target node of the same name.
  std::unordered_map<std::string, uint32_t> targets;
  for (uint32_t i = 0; i < nodeCount; ++i) {
    if (s->nodes[i].kind == SceneNodeKind::cameraTarget) targets.emplace(s->nodes[i].name, i);
  }
  for (uint32_t i = 0; i < nodeCount; ++i) {
    if (s->nodes[i].kind != SceneNodeKind::camera) continue;
    auto it = targets.find(s->nodes[i].name);
    if (it != targets.end()) s->nodes[i].target = it->second;
  }
  for (uint32_t i = 0; i < nodeCount; ++i) {
    const uint16_t p = r.nodes[i].parent;
    auto it = p == 0xFFFF ? byId.end() : byId.find(p);
    s->nodes[i].parent = it != byId.end() && it->second != i ? it->second : noSceneIndex;
  }
  // A parent chain that comes back to itself is cut where it closes; then
  // every node comes after its parent in `order`.
  std::vector<uint8_t> state(nodeCount, 0);  // 0 new, 1 on the path, 2 placed
  std::vector<uint32_t> path;
  for (uint32_t i = 0; i < nodeCount; ++i) {
    uint32_t at = i;
    path.clear();
    while (at != noSceneIndex && state[at] == 0) {
      state[at] = 1;
      path.push_back(at);
      const uint32_t up = s->nodes[at].parent;
      if (up != noSceneIndex && state[up] == 1) s->nodes[at].parent = noSceneIndex;
      at = s->nodes[at].parent;
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      state[*it] = 2;
      in.order.push_back(*it);
    }
  }

  // The tree.
  s->root = newObject(0, 0);
  if (s->root == nullptr) throw std::bad_alloc();
  std::unordered_map<Object*, Object*> tail;
  std::vector<uint8_t> named(meshCount, 0);
  // What the copies will hold, before any is made.
  uint64_t drawnEntries = 0;
  auto entries = [&](uint32_t mesh) {
    return uint64_t(in.drawn[mesh]->vertexCount) + in.drawn[mesh]->faceCount;
  };
  for (uint32_t i = 0; i < nodeCount; ++i) {
    if (s->nodes[i].mesh != noSceneIndex) {
      drawnEntries += entries(s->nodes[i].mesh);
      named[s->nodes[i].mesh] = 1;
    }
  }
  for (uint32_t i = 0; i < meshCount; ++i) {
    if (!named[i]) drawnEntries += entries(i);
  }
  if (drawnEntries > maxDrawnEntriesPer3dsScene) {
    throw Refusal{readError(ReadErrorKind::tooLarge, 0,
                            "the scene's instances would draw more than %u vertices and faces",
                            maxDrawnEntriesPer3dsScene)};
  }
  auto copyDrawn = [&](uint32_t mesh) {
    Object* o = copyObject(in.drawn[mesh]);
    if (o == nullptr) throw std::bad_alloc();
    if (s->meshes[mesh].twoSided) {
      o->cullBackfaces = 0;
      o->lightBackfaces = 1;
    }
    return o;
  };
  for (uint32_t i : in.order) {
    SceneNode& n = s->nodes[i];
    Object* o = n.mesh != noSceneIndex ? copyDrawn(n.mesh) : newObject(0, 0);
    if (o == nullptr) throw std::bad_alloc();
    if (n.mesh != noSceneIndex) {
      in.nodeObjectMesh[i] = n.mesh;
      in.placed.push_back({o, n.mesh});
    }
    hang(n.parent != noSceneIndex ? s->nodes[n.parent].object : s->root, o, tail);
    n.object = o;
  }
  for (uint32_t i = 0; i < meshCount; ++i) {
    if (named[i]) continue;
    Object* o = copyDrawn(i);
    hang(s->root, o, tail);
    in.placed.push_back({o, i});
  }
  poseScene(s.get(), s->frameStart);
  return s.release();
}

Scene3ds* loadFrom(ByteSource& in, Material* material, ReadError* error) {
  return runRead(in, error, [&]() -> Scene3ds* {
    read3ds::Result r;
    read3ds::walk(in, material, read3ds::keepMeshes | read3ds::keepMaterials | read3ds::keepScene,
                  r);
    return build(r);
  });
}

}  // namespace

Scene3ds* load3dsScene(const char* filename, Material* material, ReadError* error) {
  ByteSource in(filename);
  return loadFrom(in, material, error);
}

Scene3ds* load3dsSceneFromMemory(const uint8_t* data, size_t size, Material* material,
                                 ReadError* error) {
  ByteSource in(data, size);
  return loadFrom(in, material, error);
}

void freeScene3ds(Scene3ds* scene) noexcept {
  if (scene == nullptr) return;
  for (uint32_t i = 0; i < scene->meshCount; ++i) {
    freeObject(scene->meshes[i].object);
    delete[] scene->meshes[i].smoothing;
  }
  delete[] scene->meshes;
  for (uint32_t i = 0; i < scene->nodeCount; ++i) {
    delete[] scene->nodes[i].position.keys;
    delete[] scene->nodes[i].rotation.keys;
    delete[] scene->nodes[i].scale.keys;
    delete[] scene->nodes[i].roll.keys;
  }
  delete[] scene->nodes;
  freeFileMaterials(scene->materials);
  freeObject(scene->root);
  delete scene->internals;
  delete scene;
}

void sceneNodeMatrix(const Scene3ds* scene, uint32_t node, double frame, Matrix4& out) {
  out = identity();
  if (scene == nullptr || node >= scene->nodeCount) return;
  // The chain up to the root, then down again.
  std::vector<uint32_t> chain;
  for (uint32_t at = node; at != noSceneIndex && chain.size() <= scene->nodeCount;
       at = scene->nodes[at].parent) {
    chain.push_back(at);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out = mul(out, nodeLocal(*scene, scene->nodes[*it], frame));
  }
}

void poseScene(Scene3ds* scene, double frame) {
  if (scene == nullptr || scene->internals == nullptr || scene->nodeCount == 0) return;
  std::vector<Matrix4> world(scene->nodeCount);
  for (uint32_t i : scene->internals->order) {
    const SceneNode& n = scene->nodes[i];
    const Matrix4 local = nodeLocal(*scene, n, frame);
    world[i] = n.parent != noSceneIndex ? mul(world[n.parent], local) : local;
    placeNode(*scene, i, world[i]);
  }
}

uint32_t applySceneMaterials(Scene3ds* scene, FileMaterialMap map, void* context) {
  if (scene == nullptr || scene->materials == nullptr) return 0;
  std::vector<Object*> objects;
  std::vector<uint32_t> mesh;
  for (uint32_t i = 0; i < scene->meshCount; ++i) {
    objects.push_back(scene->meshes[i].object);
    mesh.push_back(i);
    if (scene->internals->split[i]) {
      objects.push_back(scene->internals->split[i].get());
      mesh.push_back(i);
    }
  }
  for (const auto& [object, of] : scene->internals->placed) {
    objects.push_back(object);
    mesh.push_back(of);
  }
  return applyFileMaterialsTo(objects.data(), mesh.data(), objects.size(), *scene->materials, map,
                              context);
}

}  // namespace veldo
