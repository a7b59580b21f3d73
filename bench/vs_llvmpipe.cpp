// Veldo against Mesa's llvmpipe (offscreen, through OSMesa) on three scenes
// at several sizes, blocks of frames interleaved, the order of the renderers
// turning by one from block to block.
//
// Scenes:
// - demo: the demo's own scene (about 4 % of the pixels lit at 320 x 200);
// - sphere: a textured, Gouraud-shaded sphere of 1,848 faces filling about
//   80 % of the screen, turning: bound by filling pixels;
// - sphere100k: the same with about 100,000 faces.
// Renderers: Veldo ending its frames with endFrame and then presentSpans, on
// one thread (the library's plain frame) and on every thread (both calls on
// the context's threads); Veldo ending them with endFrameAndPresent (each
// band of rows presented as soon as it is drawn) on 1, 2, 4, 8 and every
// thread and on "auto"; Veldo on one thread with its span table off (it then
// clears and hands over the whole frame, as GL does); llvmpipe on the same
// thread counts (LP_NUM_THREADS = N); the DRAM ceiling of the scene's own
// pixels on each count (see below); and, as the machine's own limit, n
// threads each drawing whole
// frames of the sphere of their own on one thread (n = 2, 4, 8, every
// core): what n cores give this work with nothing shared between the
// threads but the machine. llvmpipe reads its thread count once per process, so each of its
// two set-ups runs in a child process, started before any thread exists,
// which draws a block when asked and reports the time; the blocks stay
// interleaved with Veldo's and nothing else runs meanwhile. Every block
// starts with one frame that is not timed, for every renderer, so that each
// finds its threads awake as it would in a run of frames (four on "auto",
// whose first frame after the gap counts as paced).
//
// The GL scenes are the same work: the same meshes, poses and camera
// (horizontal projection and aspect as Veldo's), per-vertex lighting by the
// same vector lights, back faces culled, textures with nearest filtering,
// everything depth-tested; the demo's sphere blended. Veldo draws with its
// depth buffer and presents through its span table into a screen buffer; GL
// clears, draws and finishes each frame.
//
// Every figure is the median over blocks of a block's time per frame, with
// the lowest and highest block beside it; ratios are formed block by block
// (the renderers of one block ran back to back) and reported the same way.
// For Veldo the time in endFrame (sorting and drawing) or in
// endFrameAndPresent (sorting, drawing and presenting), what the threads
// share, is given beside the whole frame, which adds submission, on the
// calling thread. Speed-ups on more threads are against one thread of the
// same way.
//
// Usage: veldo-vs-llvmpipe [--blocks N] [--scenes demo,sphere,sphere100k]
//                          [--sizes 320x200,1920x1080,...] [--save DIR]
#include <GL/gl.h>
#include <GL/osmesa.h>
#include <sys/wait.h>
#include <unistd.h>
#include <veldo/thread/thread_pool_p.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <veldo/veldo.hpp>

#include "bench_support.h"
#include "png_writer.h"

namespace veldo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// ---- the scenes -------------------------------------------------------------------

enum class SceneKind { Demo, Sphere, Sphere100k };

struct SceneInfo {
  SceneKind kind;
  const char* name;
};
const SceneInfo kScenes[] = {{SceneKind::Demo, "demo"},
                             {SceneKind::Sphere, "sphere"},
                             {SceneKind::Sphere100k, "sphere100k"}};

/// The sphere, with the distance at which it fills about 80 % of each size.
struct SphereScene : TexturedSphere {
  std::map<std::pair<int32_t, int32_t>, double> distance;
  explicit SphereScene(uint32_t faces) : TexturedSphere(faces) {}
};

DemoScene* demoScene = nullptr;
SphereScene* sphere = nullptr;
SphereScene* sphere100k = nullptr;

SphereScene* sphereOf(SceneKind k) {
  return k == SceneKind::Sphere ? sphere : sphere100k;
}

/// The lights and the objects of a scene, as addLight and addObject take them.
void sceneParts(SceneKind k, std::vector<Light*>& lights, std::vector<Object*>& objects) {
  if (k == SceneKind::Demo) {
    lights = {&demoScene->light1, &demoScene->light2};
    objects = {demoScene->object1, demoScene->object2};
  } else {
    SphereScene* s = sphereOf(k);
    lights = {&s->light1, &s->light2};
    objects = {s->object};
  }
}

/// Pose of frame f of a scene at a size (the demo: f steps of its animation).
void poseAt(SceneKind k, int f, int32_t w, int32_t h) {
  if (k == SceneKind::Demo) {
    demo::prepareDemoStart();
    for (int i = 0; i < f; ++i) demo::animateDemo();
    return;
  }
  SphereScene* s = sphereOf(k);
  Object* o = s->object;
  o->posX = o->posY = 0.0;
  o->posZ = s->distance[{w, h}];
  o->rotX = 20.0;
  o->rotY = 0.75 * f;
  o->rotZ = 0.0;
}

/// The next frame's pose: the demo's animation step, the sphere's turn.
void advance(SceneKind k, int& frame, int32_t w, int32_t h) {
  ++frame;
  if (k == SceneKind::Demo) {
    demo::animateDemo();
  } else {
    poseAt(k, frame, w, h);
  }
}

// ---- Veldo --------------------------------------------------------------------------

/// One frame through the public API: begin, lights, objects, end, present.
/// Returns the seconds spent in endFrame (the part the threads share).
/// How a Veldo frame is ended and presented.
enum class Ending {
  twoCalls,  // endFrame, then presentSpans (on the context's threads if it has several)
  onePass,   // endFrameAndPresent: each band of rows presented as soon as it is drawn
};

/// The copy and clear of every Veldo renderer: they touch only their own
/// run of pixels, so the context's threads can present bands of rows at once.
void copyRun(void* c, int32_t offset, int32_t length) {
  copyToScreen(static_cast<Camera*>(c), offset, length);
}
void clearRun(void* c, int32_t offset, int32_t length) {
  clearFrame(static_cast<Camera*>(c), offset, length);
}

/// One Veldo frame; returns the seconds spent in endFrame (two calls) or in
/// endFrameAndPresent (one pass), what the threads share.
double veldoFrame(FrameContext& frame, Camera* cam, SceneKind k, Ending ending) {
  std::vector<Light*> lights;
  std::vector<Object*> objects;
  sceneParts(k, lights, objects);
  cam->sortOrder = 0;
  beginFrame(frame, cam);
  for (Light* l : lights) addLight(frame, l);
  for (Object* o : objects) addObject(frame, o);
  const auto t0 = Clock::now();
  if (ending == Ending::onePass) {
    endFrameAndPresent(frame, copyRun, clearRun, cam);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
  endFrame(frame);
  const auto t1 = Clock::now();
  if (frame.threads() != 1) {
    presentSpans(frame, cam, copyRun, clearRun, cam);
  } else {
    presentSpans(cam, copyToScreen, clearFrame);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

/// The sphere's distance at which about `share` of the pixels are lit.
void sphereDistance(SceneKind k, int32_t w, int32_t h, double share) {
  SphereScene& s = *sphereOf(k);
  Buffers buf(w, h);
  setScreen(buf.screen.data());
  Camera* cam = newCamera(w, h, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  FrameContext frame;
  double nearD = 1.2, farD = 1000.0;
  for (int i = 0; i < 30; ++i) {
    const double mid = std::sqrt(nearD * farD);
    s.distance[{w, h}] = mid;
    poseAt(k, 0, w, h);
    cam->sortOrder = 0;
    beginFrame(frame, cam);
    addLight(frame, &s.light1);
    addLight(frame, &s.light2);
    addObject(frame, s.object);
    endFrame(frame);
    const double lit = static_cast<double>(spanPixels(cam)) / (static_cast<double>(w) * h);
    presentSpans(cam, copyToScreen, clearFrame);
    (lit > share ? nearD : farD) = mid;
  }
  freeCamera(cam);
  s.distance[{w, h}] = std::sqrt(nearD * farD);
}

// ---- GL -----------------------------------------------------------------------------

/// One mesh of an object tree, in object space, as GL vertex arrays.
struct GlMesh {
  std::vector<const Object*> chain;  // root first, this node last
  std::vector<float> positions, normals, texCoords;
  GLsizei vertexCount = 0;
  const Material* material = nullptr;
};

/// Triangles in an order whose geometric normal agrees with the face normal
/// the renderer culls by; the GL front face is set to match.
void appendMesh(const Object* o, std::vector<const Object*> chain, std::vector<GlMesh>& out) {
  chain.push_back(o);
  for (const Object* child : o->children) {
    if (child != nullptr) appendMesh(child, chain, out);
  }
  if (o->faceCount == 0 || o->vertexCount == 0) return;
  GlMesh m;
  m.chain = chain;
  m.material = o->faces[0].material;
  const bool flat = m.material->fillShade != 2;
  for (uint32_t i = 0; i < o->faceCount; ++i) {
    const Face& f = o->faces[i];
    int order[3] = {0, 1, 2};
    const Vertex *a = f.vertices[0], *b = f.vertices[1], *c = f.vertices[2];
    const double ux = b->x - a->x, uy = b->y - a->y, uz = b->z - a->z;
    const double vx = c->x - a->x, vy = c->y - a->y, vz = c->z - a->z;
    const double gx = uy * vz - uz * vy, gy = uz * vx - ux * vz, gz = ux * vy - uy * vx;
    if (gx * f.nx + gy * f.ny + gz * f.nz < 0.0) std::swap(order[1], order[2]);
    for (int k : order) {
      const Vertex* v = f.vertices[k];
      m.positions.insert(m.positions.end(), {static_cast<float>(v->x), static_cast<float>(v->y),
                                             static_cast<float>(v->z)});
      if (flat) {
        m.normals.insert(m.normals.end(), {static_cast<float>(f.nx), static_cast<float>(f.ny),
                                           static_cast<float>(f.nz)});
      } else {
        m.normals.insert(m.normals.end(), {static_cast<float>(v->nx), static_cast<float>(v->ny),
                                           static_cast<float>(v->nz)});
      }
      m.texCoords.insert(m.texCoords.end(), {static_cast<float>(f.texU[k] / 65536.0),
                                             static_cast<float>(f.texV[k] / 65536.0)});
    }
  }
  m.vertexCount = static_cast<GLsizei>(o->faceCount * 3);
  out.push_back(std::move(m));
}

/// The object's full transformation into camera space, built as the renderer
/// builds it (the camera sits at the origin, unrotated).
Matrix4 objectToCamera(const std::vector<const Object*>& chain) {
  Matrix4 full{};
  bool first = true;
  for (const Object* o : chain) {
    Matrix4 m{}, r{};
    buildRotation(m, 1, o->rotX);
    buildRotation(r, 2, o->rotY);
    composeMatrix(m, r);
    buildRotation(r, 3, o->rotZ);
    composeMatrix(m, r);
    Matrix4 t{};
    buildTranslation(t, o->posX, o->posY, o->posZ);
    composeMatrix(m, t);
    if (!first) composeMatrix(m, full);  // the parent's transformation comes after
    full = m;
    first = false;
  }
  return full;
}

/// Camera space has +z forward; GL's eye space looks down -z.
void loadModelView(const Matrix4& m) {
  double gl[16];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) gl[c * 4 + r] = (r == 2 ? -1.0 : 1.0) * m.m[r * 4 + c];
  }
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(gl);
}

struct GlScene {
  std::vector<GlMesh> meshes;
  std::map<const Texture*, GLuint> textures;
};

GLuint uploadTexture(const Texture* t) {
  const int w = 1 << t->widthLog2, h = 1 << t->heightLog2;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int i = 0; i < w * h; ++i) std::memcpy(&rgb[i * 3], &t->palette[t->pixels[i] * 3], 3);
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  return id;
}

void setLightGl(GLenum id, const Light& l) {
  // Eye space: z negated. A vector light's w is 0.
  const GLfloat pos[4] = {static_cast<GLfloat>(l.x), static_cast<GLfloat>(l.y),
                          static_cast<GLfloat>(-l.z), 0.0f};
  const auto i = static_cast<GLfloat>(l.intensity);
  const GLfloat diffuse[4] = {i, i, i, 1.0f};
  const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glEnable(id);
  glLightfv(id, GL_POSITION, pos);
  glLightfv(id, GL_DIFFUSE, diffuse);
  glLightfv(id, GL_SPECULAR, diffuse);
  glLightfv(id, GL_AMBIENT, none);
}

void setupGl(GlScene& gl, SceneKind k, int32_t w, int32_t h) {
  std::vector<Light*> lights;
  std::vector<Object*> objects;
  sceneParts(k, lights, objects);
  for (Object* o : objects) appendMesh(o, {}, gl.meshes);
  glViewport(0, 0, w, h);
  // Veldo: x offset = projScale * x / z pixels, y offset = the same / aspect.
  const double projScale = w / std::tan(demoFov * 0.008726646259972222);
  const double nearZ = k == SceneKind::Demo ? 10.0 : 0.1, farZ = 10000.0;
  const double right = nearZ * (w / 2.0) / projScale;
  const double top = nearZ * (h / 2.0) * demoAspect / projScale;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-right, right, -top, top, nearZ, farZ);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);  // camera space is left-handed: the z flip mirrors the winding
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glEnable(GL_LIGHTING);
  const GLfloat noAmbient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, noAmbient);
  setLightGl(GL_LIGHT0, *lights[0]);
  setLightGl(GL_LIGHT1, *lights[1]);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  for (const GlMesh& m : gl.meshes) {
    const Texture* t = m.material->texture;
    if (m.material->fillType == 1 && t != nullptr && gl.textures.count(t) == 0) {
      gl.textures[t] = uploadTexture(t);
    }
  }
}

void applyMaterial(const GlScene& gl, const Material& m) {
  const auto c = [](int v) { return static_cast<GLfloat>(v) / 255.0f; };
  const auto tex = m.texture != nullptr ? gl.textures.find(m.texture) : gl.textures.end();
  const bool textured = m.fillType == 1 && tex != gl.textures.end();
  const bool translucent = m.fillType == 4;
  const GLfloat alpha = translucent ? 0.5f : 1.0f;
  const GLfloat white[4] = {1.0f, 1.0f, 1.0f, alpha};
  const GLfloat diffuse[4] = {c(m.diffuse[0]), c(m.diffuse[1]), c(m.diffuse[2]), alpha};
  const GLfloat specular[4] = {c(m.specular[0]), c(m.specular[1]), c(m.specular[2]), 1.0f};
  const GLfloat ambient[4] = {c(m.ambient), c(m.ambient), c(m.ambient), alpha};
  glMaterialfv(GL_FRONT, GL_DIFFUSE, textured ? white : diffuse);
  glMaterialfv(GL_FRONT, GL_SPECULAR, specular);
  glMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
  glMaterialf(GL_FRONT, GL_SHININESS, std::min<GLfloat>(128.0f, m.shininess));
  glShadeModel(m.fillShade == 2 ? GL_SMOOTH : GL_FLAT);
  if (textured) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex->second);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  } else {
    glDisable(GL_TEXTURE_2D);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  }
  if (translucent) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
}

void drawGlFrame(const GlScene& gl) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (const GlMesh& m : gl.meshes) {
    loadModelView(objectToCamera(m.chain));
    applyMaterial(gl, *m.material);
    glVertexPointer(3, GL_FLOAT, 0, m.positions.data());
    glNormalPointer(GL_FLOAT, 0, m.normals.data());
    glTexCoordPointer(2, GL_FLOAT, 0, m.texCoords.data());
    glDrawArrays(GL_TRIANGLES, 0, m.vertexCount);
  }
  glFinish();
}

void writePpm(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fprintf(out, "P6\n%d %d\n255\n", w, h);
  std::fwrite(rgb.data(), 1, rgb.size(), out);
  std::fclose(out);
}

// ---- llvmpipe in a child process ------------------------------------------------------

struct BlockRequest {
  int32_t scene, width, height, first, frames, save;
};

/// A child running llvmpipe with `threads` threads: it draws the blocks that
/// arrive on `in` and answers each with its seconds on `out`.
[[noreturn]] void llvmpipeChild(int in, int out, int threads, const std::string& saveDir) {
  setenv("LP_NUM_THREADS", std::to_string(threads == 1 ? 0 : threads).c_str(), 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);
  OSMesaContext ctx = nullptr;
  std::vector<uint8_t> buffer;
  std::unique_ptr<GlScene> gl;
  BlockRequest current{-1, 0, 0, 0, 0, 0};
  BlockRequest r{};
  while (read(in, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
    if (r.scene != current.scene || r.width != current.width || r.height != current.height) {
      if (ctx != nullptr) OSMesaDestroyContext(ctx);
      buffer.assign(static_cast<size_t>(r.width) * r.height * 4, 0);
      ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
      if (ctx == nullptr ||
          !OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, r.width, r.height)) {
        std::fprintf(stderr, "cannot create an OSMesa context\n");
        _exit(1);
      }
      gl = std::make_unique<GlScene>();
      setupGl(*gl, static_cast<SceneKind>(r.scene), r.width, r.height);
      current = r;
    }
    const auto k = static_cast<SceneKind>(r.scene);
    int frame = r.first;
    poseAt(k, frame, r.width, r.height);
    drawGlFrame(*gl);  // untimed: the threads are awake when the block starts
    const auto t0 = Clock::now();
    for (int f = 0; f < r.frames; ++f) {
      advance(k, frame, r.width, r.height);
      drawGlFrame(*gl);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (r.save != 0 && !saveDir.empty()) {
      std::vector<uint8_t> rgb(static_cast<size_t>(r.width) * r.height * 3);
      for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
          std::memcpy(&rgb[(static_cast<size_t>(y) * r.width + x) * 3],
                      &buffer[(static_cast<size_t>(r.height - 1 - y) * r.width + x) * 4], 3);
        }
      }
      writePpm(saveDir + "/llvmpipe-" + kScenes[r.scene].name + "-" + std::to_string(r.width) +
                   "x" + std::to_string(r.height) + ".ppm",
               r.width, r.height, rgb);
    }
    if (write(out, &s, sizeof s) != static_cast<ssize_t>(sizeof s)) break;
  }
  if (ctx != nullptr) OSMesaDestroyContext(ctx);
  _exit(0);
}

struct Child {
  pid_t pid = -1;
  int toChild = -1, fromChild = -1;
};

/// This process's ends of the pipes to children started so far: a later
/// child closes them, or an earlier child would never see its end of input.
std::vector<int> parentEnds;

Child startLlvmpipe(int threads, const std::string& saveDir) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    close(down[1]);
    close(up[0]);
    for (int fd : parentEnds) close(fd);
    llvmpipeChild(down[0], up[1], threads, saveDir);
  }
  close(down[0]);
  close(up[1]);
  parentEnds.push_back(down[1]);
  parentEnds.push_back(up[0]);
  return {pid, down[1], up[0]};
}

double llvmpipeBlock(const Child& c, const BlockRequest& r) {
  double s = 0.0;
  if (write(c.toChild, &r, sizeof r) != static_cast<ssize_t>(sizeof r) ||
      read(c.fromChild, &s, sizeof s) != static_cast<ssize_t>(sizeof s)) {
    std::fprintf(stderr, "the llvmpipe process stopped\n");
    std::exit(1);
  }
  return s;
}

void stopChild(Child& c) {
  close(c.toChild);
  close(c.fromChild);
  int status = 0;
  waitpid(c.pid, &status, 0);
}

// ---- the comparison -------------------------------------------------------------------

enum class Kind { Veldo, VeldoOnePass, VeldoNoSpans, VeldoApart, Llvmpipe, Ceiling };

struct Renderer {
  std::string name;
  Kind kind;
  int threads;
  FrameContext* frame = nullptr;  // Veldo: its context (and so its pool)
  const Child* child = nullptr;   // llvmpipe
  std::vector<double> blocks{};   // ms per frame
  std::vector<double> drawing{};  // Veldo: ms per frame in endFrame (or endFrameAndPresent)
  bool automatic = false;         // Veldo on setThreads(0); threads is then the usable cores
};

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> v) {
  if (v.empty()) return {0.0, 0.0, 0.0};
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double med = n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  return {med, v.front(), v.back()};
}

/// Block by block a / b, summarised.
Spread ratio(const Renderer& a, const Renderer& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.blocks.size() && i < b.blocks.size(); ++i) {
    r.push_back(b.blocks[i] > 0.0 ? a.blocks[i] / b.blocks[i] : 0.0);
  }
  return spread(r);
}

/// The machine's own limit for N threads drawing: N threads each drawing
/// whole frames of their own (a copy of the sphere, its own camera, buffers
/// and context of one thread), all at once. What they reach together, against
/// one thread alone, is what N cores give this work when nothing is shared
/// but the machine (memory, caches, the host).
struct ApartFrames {
  struct Worker {
    Buffers buffers;
    Camera* camera = nullptr;
    ObjectPtr object;
    FrameContext frame;
    Worker(int32_t w, int32_t h, const Object& sphere) : buffers(w, h), object(copy(sphere)) {
      camera = newCamera(w, h, demoAspect, demoFov, 1, buffers.frame.data(), buffers.depth.data());
    }
    ~Worker() { freeCamera(camera); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
  };
  std::vector<std::unique_ptr<Worker>> workers;
};

/// One block of `frames` frames on each of `n` apart workers; returns the
/// seconds from the start of all to the end of the last.
double apartBlock(ApartFrames& apart, SceneKind k, int n, int first, int frames, int32_t w,
                  int32_t h) {
  SphereScene& s = *sphereOf(k);
  const double distance = s.distance[{w, h}];
  auto pose = [&](Object& o, int f) {
    o.posX = o.posY = 0.0;
    o.posZ = distance;
    o.rotX = 20.0;
    o.rotY = 0.75 * f;
    o.rotZ = 0.0;
  };
  struct Share {
    Buffers* b;
    Camera* c;
  };
  auto frameOf = [&](ApartFrames::Worker& wk, int f) {
    pose(*wk.object, f);
    wk.camera->sortOrder = 0;
    beginFrame(wk.frame, wk.camera);
    addLight(wk.frame, &s.light1);
    addLight(wk.frame, &s.light2);
    addObject(wk.frame, wk.object.get());
    Share share{&wk.buffers, wk.camera};
    endFrame(wk.frame);
    presentSpans(
        wk.camera,
        [](void* u, int32_t o, int32_t l) {
          auto* sh = static_cast<Share*>(u);
          std::memcpy(sh->b->screen.data() + o, sh->b->frame.data() + o, static_cast<size_t>(l));
        },
        [](void* u, int32_t o, int32_t l) {
          auto* sh = static_cast<Share*>(u);
          std::memset(sh->b->frame.data() + o, 0, static_cast<size_t>(l));
          std::memset(sh->b->depth.data() + o, 0, sizeof(float) * static_cast<size_t>(l));
        },
        &share);
  };
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  auto run = [&](int i) {
    ApartFrames::Worker& wk = *apart.workers[static_cast<size_t>(i)];
    frameOf(wk, first);  // untimed, as every block's first frame
    ready.fetch_add(1);
    while (!go.load()) std::this_thread::yield();
    for (int f = 1; f <= frames; ++f) frameOf(wk, first + f);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i < n; ++i) threads.emplace_back(run, i);
  ApartFrames::Worker& own = *apart.workers[0];
  frameOf(own, first);
  while (ready.load() < n - 1) std::this_thread::yield();
  const auto t0 = Clock::now();
  go.store(true);
  for (int f = 1; f <= frames; ++f) frameOf(own, first + f);
  for (std::thread& t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- the DRAM ceiling ------------------------------------------------------------
//
// What the memory allows for the scene's own pixels: a branch-free,
// vectorisable depth-tested pass over the columns the scene lit on each row
// (write colour and 1/z where it is nearer), then the copy to the screen and
// the clear of frame and depth, rows shared by n threads. Frames cycle
// through enough sets of buffers (at least 256 MB in all) that every frame
// finds its buffers in DRAM, not in a cache.

struct Ceiling {
  int32_t width = 0, height = 0;
  std::vector<std::pair<uint16_t, uint16_t>> lit;  // per row: [lo, hi)
  struct Set {
    std::vector<uint8_t> frame, screen;
    std::vector<float> depth;
  };
  std::vector<Set> sets;
  size_t next = 0;
};

void setUpCeiling(Ceiling& c, const Camera* cam) {
  c.width = cam->screenWidth;
  c.height = cam->screenHeight;
  c.lit.assign(static_cast<size_t>(c.height), {0, 0});
  for (int32_t r = 0; r < c.height; ++r) {
    const LineSpan& s = cam->spans[r];
    if (s.curMax > s.curMin) c.lit[static_cast<size_t>(r)] = {s.curMin, s.curMax};
  }
  const size_t pixels = static_cast<size_t>(c.width) * c.height;
  const size_t sets = std::clamp<size_t>((size_t{256} << 20) / (pixels * 6) + 1, 2, 4096);
  c.sets.resize(sets);
  for (Ceiling::Set& set : c.sets) {
    set.frame.assign(pixels, 0);
    set.screen.assign(pixels, 0);
    set.depth.assign(pixels, 0.0f);
  }
}

struct CeilingJob {
  Ceiling* c;
  Ceiling::Set* set;
  float z;
  std::atomic<int32_t> nextRow{0};
};

void ceilingShare(void* p, int32_t) {
  auto& job = *static_cast<CeilingJob*>(p);
  const Ceiling& c = *job.c;
  constexpr int32_t rowsPerTake = 8;
  for (int32_t top; (top = job.nextRow.fetch_add(rowsPerTake)) < c.height;) {
    for (int32_t r = top; r < std::min(top + rowsPerTake, c.height); ++r) {
      const auto [lo, hi] = c.lit[static_cast<size_t>(r)];
      if (hi <= lo) continue;
      const size_t at = static_cast<size_t>(r) * c.width;
      uint8_t* frame = job.set->frame.data() + at;
      float* depth = job.set->depth.data() + at;
      const float z = job.z;
      for (int32_t x = lo; x < hi; ++x) {
        const bool nearer = z > depth[x];
        depth[x] = nearer ? z : depth[x];
        frame[x] = nearer ? static_cast<uint8_t>(x) : frame[x];
      }
      std::memcpy(job.set->screen.data() + at + lo, frame + lo, static_cast<size_t>(hi - lo));
      std::memset(frame + lo, 0, static_cast<size_t>(hi - lo));
      std::memset(depth + lo, 0, sizeof(float) * static_cast<size_t>(hi - lo));
    }
  }
}

double ceilingBlock(Ceiling& c, ThreadPool* pool, int threads, int frames) {
  const auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) {
    CeilingJob job{&c, &c.sets[c.next], 0.25f + 0.001f * static_cast<float>(f)};
    c.next = (c.next + 1) % c.sets.size();
    PoolJob run(pool, threads);
    run.run(ceilingShare, &job, AfterJob::sleep);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void compare(SceneKind k, int32_t w, int32_t h, std::vector<Renderer>& renderers, int blocks,
             const std::string& saveDir) {
  Buffers buf(w, h);
  setScreen(buf.screen.data());
  Camera* withSpans = newCamera(w, h, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  Camera* noSpans = newCamera(w, h, demoAspect, demoFov, 0, buf.frame.data(), buf.depth.data());
  for (Renderer& r : renderers) r.blocks.clear(), r.drawing.clear();

  // The apart workers, for the sphere scenes only (the demo's scene is one).
  ApartFrames apart;
  if (k != SceneKind::Demo) {
    int most = 0;
    for (const Renderer& r : renderers) {
      if (r.kind == Kind::VeldoApart) most = std::max(most, r.threads);
    }
    for (int i = 0; i < most; ++i) {
      apart.workers.push_back(std::make_unique<ApartFrames::Worker>(w, h, *sphereOf(k)->object));
    }
  }

  Ceiling ceiling;
  auto runBlock = [&](Renderer& r, int first, int frames, bool save) {
    if (r.kind == Kind::Ceiling) {
      if (ceiling.sets.empty()) return 0.0;
      ceilingBlock(ceiling, sharedThreadPool(), r.threads, 1);  // untimed
      return ceilingBlock(ceiling, sharedThreadPool(), r.threads, frames);
    }
    if (r.kind == Kind::Llvmpipe) {
      return llvmpipeBlock(*r.child, {static_cast<int32_t>(k), w, h, first, frames, save ? 1 : 0});
    }
    if (r.kind == Kind::VeldoApart) {
      if (apart.workers.empty()) return 0.0;
      return apartBlock(apart, k, r.threads, first, frames, w, h);
    }
    Camera* cam = r.kind == Kind::VeldoNoSpans ? noSpans : withSpans;
    const Ending ending = r.kind == Kind::VeldoOnePass ? Ending::onePass : Ending::twoCalls;
    int frame = first;
    poseAt(k, frame, w, h);
    // Untimed: the threads are awake when the block starts. On auto a few
    // frames: its first after the other renderers' blocks comes long after
    // its predecessor and is drawn as a paced frame, on as few threads as
    // its CPU time allows, and the next ones bring the threads' caches back
    // to their rows, as in a run of frames.
    veldoFrame(*r.frame, cam, k, ending);
    if (r.automatic) {
      for (int i = 0; i < 3; ++i) veldoFrame(*r.frame, cam, k, ending);
    }
    double drawing = 0.0;
    const auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
      advance(k, frame, w, h);
      drawing += veldoFrame(*r.frame, cam, k, ending);
    }
    const double all = std::chrono::duration<double>(Clock::now() - t0).count();
    r.drawing.push_back(drawing * 1e3 / frames);
    return all;
  };

  // Warm-up: two frames each; blocks then last about 150 ms for the slowest.
  double slowest = 0.0;
  for (Renderer& r : renderers) slowest = std::max(slowest, runBlock(r, 0, 2, false) / 2.0);
  for (Renderer& r : renderers) r.drawing.clear();
  const int frames = std::clamp(static_cast<int>(0.15 / std::max(slowest, 1e-6)), 2, 100);

  int64_t queued = 0;
  {
    Renderer& one = renderers.front();
    std::vector<Light*> lights;
    std::vector<Object*> objects;
    sceneParts(k, lights, objects);
    poseAt(k, 1, w, h);
    beginFrame(*one.frame, withSpans);
    for (Light* l : lights) addLight(*one.frame, l);
    for (Object* o : objects) addObject(*one.frame, o);
    queued = one.frame->state.queuedCount;
    endFrame(*one.frame);
  }
  const double lit = static_cast<double>(spanPixels(withSpans)) / (static_cast<double>(w) * h);
  setUpCeiling(ceiling, withSpans);
  presentSpans(withSpans, copyToScreen, clearFrame);

  const size_t n = renderers.size();
  for (int b = 0; b < blocks; ++b) {
    const int first = b * frames;
    for (size_t i = 0; i < n; ++i) {
      Renderer& r = renderers[(i + static_cast<size_t>(b)) % n];
      const bool save = b == blocks - 1 && !saveDir.empty();
      r.blocks.push_back(runBlock(r, first, frames, save) * 1e3 / frames);
    }
  }

  std::printf(
      "\n== %s, %dx%d: %lld faces queued, %.1f %% of the pixels lit; %d blocks of %d "
      "frames\n",
      kScenes[static_cast<int>(k)].name, w, h, static_cast<long long>(queued), lit * 100.0, blocks,
      frames);
  // The references: one thread of each Veldo way, and the most threads.
  const Renderer *veldo1 = nullptr, *veldoAll = nullptr, *pass1 = nullptr, *passAll = nullptr;
  const Renderer *noTable = nullptr, *gl1 = nullptr, *glAll = nullptr;
  for (const Renderer& r : renderers) {
    const bool one = r.threads == 1;
    if (r.kind == Kind::Veldo) (one ? veldo1 : veldoAll) = &r;
    if (r.kind == Kind::VeldoOnePass && !r.automatic) (one ? pass1 : passAll) = &r;
    if (r.kind == Kind::VeldoNoSpans) noTable = &r;
    if (r.kind == Kind::Llvmpipe) (one ? gl1 : glAll) = &r;
  }
  auto speedUp = [](const Renderer& base, const Renderer& r,
                    const std::vector<double> Renderer::*v) {
    std::vector<double> q;
    for (size_t i = 0; i < (r.*v).size() && i < (base.*v).size(); ++i) {
      q.push_back((r.*v)[i] > 0.0 ? (base.*v)[i] / (r.*v)[i] : 0.0);
    }
    return spread(q);
  };
  for (const Renderer& r : renderers) {
    if (r.kind == Kind::VeldoApart) {
      if (k == SceneKind::Demo || veldo1 == nullptr) continue;
      // n frames in the time of one block round, against one thread's frame.
      std::vector<double> q;
      for (size_t i = 0; i < r.blocks.size() && i < veldo1->blocks.size(); ++i) {
        q.push_back(r.blocks[i] > 0.0 ? r.threads * veldo1->blocks[i] / r.blocks[i] : 0.0);
      }
      const Spread up = spread(q);
      std::printf("  %-34s %9.3f ms per %d frames  x%.2f of one thread (%.2f .. %.2f) = %.2f x N\n",
                  r.name.c_str(), spread(r.blocks).median, r.threads, up.median, up.low, up.high,
                  up.median / r.threads);
      continue;
    }
    const Spread s = spread(r.blocks);
    std::printf("  %-34s %9.3f ms/frame  (blocks %.3f .. %.3f)", r.name.c_str(), s.median, s.low,
                s.high);
    if (r.kind != Kind::Llvmpipe && r.kind != Kind::Ceiling && !r.drawing.empty()) {
      std::printf("  %s %.3f", r.kind == Kind::VeldoOnePass ? "drawing+present" : "endFrame",
                  spread(r.drawing).median);
    }
    const Renderer* base = r.kind == Kind::VeldoOnePass ? pass1
                           : r.kind == Kind::Veldo      ? veldo1
                                                        : nullptr;
    if (base != nullptr && r.threads > 1) {
      const Spread up = speedUp(*base, r, &Renderer::blocks);
      const Spread ue = speedUp(*base, r, &Renderer::drawing);
      std::printf("  x%.2f of one thread (%.2f .. %.2f) = %.2f x N; %s x%.2f", up.median, up.low,
                  up.high, up.median / r.threads,
                  r.kind == Kind::VeldoOnePass ? "drawing+present" : "endFrame", ue.median);
    }
    std::printf("\n");
  }
  auto say = [](const char* what, const Renderer* a, const Renderer* b) {
    if (a == nullptr || b == nullptr) return;
    const Spread s = ratio(*a, *b);
    std::printf("  %-60s %6.2f  (blocks %.2f .. %.2f)\n", what, s.median, s.low, s.high);
  };
  say("llvmpipe 1 thread / Veldo 1 thread", gl1, veldo1);
  say("llvmpipe 1 thread / Veldo 1 thread, no span table", gl1, noTable);
  say("llvmpipe 1 thread / Veldo 1 thread, one pass", gl1, pass1);
  say("llvmpipe all threads / Veldo all threads", glAll, veldoAll);
  say("llvmpipe all threads / Veldo all threads, one pass", glAll, passAll);
  say("Veldo 1 thread / Veldo 1 thread, one pass", veldo1, pass1);
  // At equal thread counts: llvmpipe against Veldo's one pass, and Veldo's
  // one pass against the DRAM ceiling of the same pixels on as many threads.
  for (const Renderer& r : renderers) {
    if (r.kind != Kind::VeldoOnePass) continue;
    const Renderer *gl = nullptr, *ceil = nullptr;
    for (const Renderer& o : renderers) {
      if (o.kind == Kind::Llvmpipe && o.threads == r.threads) gl = &o;
      if (o.kind == Kind::Ceiling && o.threads == r.threads) ceil = &o;
    }
    const std::string n =
        r.automatic ? "auto (" + std::to_string(r.threads) + " cores)" : std::to_string(r.threads);
    std::printf("  %-16s", (n + " thr").c_str());
    if (gl != nullptr) {
      const Spread q = ratio(*gl, r);
      std::printf("  llvmpipe / Veldo one pass %6.2f (%.2f .. %.2f)", q.median, q.low, q.high);
    }
    if (ceil != nullptr) {
      const Spread q = ratio(r, *ceil);
      std::printf("  Veldo one pass / DRAM ceiling %5.2f (%.2f .. %.2f; ceiling %.3f ms)", q.median,
                  q.low, q.high, spread(ceil->blocks).median);
    }
    std::printf("\n");
  }
  std::fflush(stdout);

  if (!saveDir.empty()) {
    // Veldo's last frame, as PPM, through the demo palette or the texture's.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    const uint8_t* pal = k == SceneKind::Demo ? demoScene->palette : nullptr;
    for (size_t i = 0; i < buf.screen.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        const uint8_t v = buf.screen[i];
        rgb[i * 3 + c] = pal != nullptr ? demo::widenComponent(pal[v * 3 + c]) : v;
      }
    }
    writePpm(saveDir + "/veldo-" + kScenes[static_cast<int>(k)].name + "-" + std::to_string(w) +
                 "x" + std::to_string(h) + ".ppm",
             w, h, rgb);
  }
  freeCamera(withSpans);
  freeCamera(noSpans);
}

/// FNV-1a over the screen after `frames` frames of the demo at 320 x 200 with
/// the depth buffer, then over the palette as the demo uploads it (6-bit
/// components): the same hash the demo's golden-frame tests record, so that
/// a run shows that it measures the very pictures the tests check.
uint64_t demoFrameHash(DemoScene& scene, int frames) {
  Buffers buf(320, 200);
  setScreen(buf.screen.data());
  Camera* cam = newCamera(320, 200, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  demo::prepareDemoStart();
  for (int f = 0; f < frames; ++f) {
    cam->sortOrder = 0;
    demo::animateDemo();
    demo::renderDemo(cam);
    presentSpans(cam, copyToScreen, clearFrame);
  }
  freeCamera(cam);
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (uint8_t b : buf.screen) mix(b);
  for (uint8_t b : scene.palette) mix(b);
  return h;
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace
}  // namespace veldo::bench

int main(int argc, char** argv) {
  using namespace veldo;
  using namespace veldo::bench;
  int blocks = 10;
  std::string saveDir;
  std::vector<std::string> sceneNames = {"demo", "sphere", "sphere100k"};
  std::vector<std::pair<int32_t, int32_t>> sizes;
  bool sizesGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--blocks" && i + 1 < argc) {
      blocks = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--scenes" && i + 1 < argc) {
      sceneNames = splitList(argv[++i]);
    } else if (a == "--sizes" && i + 1 < argc) {
      sizesGiven = true;
      for (const std::string& s : splitList(argv[++i])) {
        int w = 0, h = 0;
        if (std::sscanf(s.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w < 65536) {
          sizes.push_back({w, h});
        }
      }
    } else if (a == "--save" && i + 1 < argc) {
      saveDir = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--blocks N] [--scenes demo,sphere,sphere100k] "
                   "[--sizes WxH,...] [--save DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  // "All threads": the cores this process may use (its CPU mask and quota).
  const int cores = usableCores();

  std::string why;
  demoScene = loadDemoScene(assetDir(), &why);
  if (demoScene == nullptr) {
    std::fprintf(stderr, "demo assets: %s\n", why.c_str());
    return 1;
  }
  sphere = new SphereScene(1900);
  sphere100k = new SphereScene(100000);
  const std::vector<std::pair<int32_t, int32_t>> bigSizes = {
      {320, 200}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  for (const auto& s : bigSizes) {
    sphereDistance(SceneKind::Sphere, s.first, s.second, 0.8);
    sphereDistance(SceneKind::Sphere100k, s.first, s.second, 0.8);
  }
  for (const auto& s : sizes) {
    sphereDistance(SceneKind::Sphere, s.first, s.second, 0.8);
    sphereDistance(SceneKind::Sphere100k, s.first, s.second, 0.8);
  }

  std::vector<int> counts = {1, 2, 4, 8};
  counts.erase(std::remove_if(counts.begin(), counts.end(), [&](int n) { return n >= cores; }),
               counts.end());
  counts.push_back(cores);
  // Every llvmpipe process (LP_NUM_THREADS = N, 0 for one thread: it then
  // draws on its calling thread alone) starts before any thread of this one
  // exists.
  std::vector<Child> glChildren;
  for (int n : counts) glChildren.push_back(startLlvmpipe(n, saveDir));

  std::printf("Demo scene: %u + %u faces; cores: %d\n", demoScene->object1->faceCount,
              demoScene->object2->faceCount, cores);
  std::printf("Veldo frame 10 at 320x200 with depth buffer: hash %016llx\n",
              static_cast<unsigned long long>(demoFrameHash(*demoScene, 10)));

  std::vector<std::unique_ptr<FrameContext>> contexts;
  std::vector<Renderer> renderers;
  auto addVeldo = [&](Kind kind, int n, const char* way) {
    contexts.push_back(std::make_unique<FrameContext>());
    contexts.back()->setThreads(n);
    const std::string count =
        n == 0 ? "auto" : std::to_string(n) + (n == 1 ? " thread" : " threads");
    renderers.push_back({"Veldo " + count + way, kind, n == 0 ? cores : n, contexts.back().get()});
    renderers.back().automatic = n == 0;
  };
  // endFrame then presentSpans: on one thread the library's plain frame, and
  // on every core; the same frame in one pass on each thread count.
  addVeldo(Kind::Veldo, 1, "");
  if (cores > 1) addVeldo(Kind::Veldo, cores, "");
  for (int n : counts) addVeldo(Kind::VeldoOnePass, n, ", one pass");
  addVeldo(Kind::VeldoOnePass, 0, ", one pass");
  addVeldo(Kind::VeldoNoSpans, 1, ", no span table");
  // The machine's limit: n threads each drawing frames of their own.
  for (int n : counts) {
    if (n > 1) {
      renderers.push_back(
          {std::to_string(n) + " frames apart, 1 thread each", Kind::VeldoApart, n, nullptr});
    }
  }
  for (size_t i = 0; i < counts.size(); ++i) {
    const int n = counts[i];
    renderers.push_back({"llvmpipe " + std::to_string(n) + (n == 1 ? " thread" : " threads"),
                         Kind::Llvmpipe, n, nullptr, &glChildren[i]});
  }
  for (int n : counts) {
    renderers.push_back({"DRAM ceiling, " + std::to_string(n) + (n == 1 ? " thread" : " threads"),
                         Kind::Ceiling, n, nullptr});
  }
  // Veldo's thread counts in rising order first, so the report can refer
  // back to one thread; the run itself turns the order block by block.
  for (const std::string& name : sceneNames) {
    const SceneInfo* info = nullptr;
    for (const SceneInfo& s : kScenes) {
      if (name == s.name) info = &s;
    }
    if (info == nullptr) {
      std::fprintf(stderr, "unknown scene %s\n", name.c_str());
      continue;
    }
    std::vector<std::pair<int32_t, int32_t>> list = sizes;
    if (!sizesGiven) {
      list = info->kind == SceneKind::Demo
                 ? std::vector<std::pair<int32_t, int32_t>>{{320, 200}, {1920, 1080}}
                 : bigSizes;
    }
    for (const auto& s : list) compare(info->kind, s.first, s.second, renderers, blocks, saveDir);
  }
  contexts.clear();
  for (Child& c : glChildren) stopChild(c);
  demo::demoScene().releaseScene();
  return 0;
}
