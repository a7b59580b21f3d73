// The demo scene drawn by Veldo and by Mesa's llvmpipe (offscreen, through
// OSMesa, on one thread), frames interleaved in blocks in one process, at
// 320 x 200 and 1920 x 1080. Prints both times per frame and their ratio.
//
// The GL scene is the same work: the same meshes, poses, animation and
// camera (horizontal projection and aspect as Veldo's), per-vertex lighting
// by the same two vector lights, back faces culled, the arrowhead textured
// with nearest filtering and smooth shading, the sphere flat-shaded and
// blended, everything depth-tested. Veldo draws with its depth buffer and
// presents through its span table into a screen buffer; GL clears, draws and
// finishes each frame.
//
// Usage: veldo-vs-llvmpipe [--blocks N] [--block-frames N] [--save DIR]
#include <GL/gl.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "png_writer.h"

namespace veldo::bench {
namespace {

using Clock = std::chrono::steady_clock;

/// One mesh of an object tree, in object space, as GL vertex arrays.
struct GlMesh {
  const Object* object;              // the node whose pose applies (with its parents)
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
  m.object = o;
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
  GLuint texture1 = 0;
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

void setupGl(GlScene& gl, DemoScene& scene, int32_t w, int32_t h) {
  glViewport(0, 0, w, h);
  // Veldo: x offset = projScale * x / z pixels, y offset = the same / aspect.
  const double projScale = w / std::tan(demoFov * 0.008726646259972222);
  const double nearZ = 10.0, farZ = 10000.0;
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
  setLightGl(GL_LIGHT0, scene.light1);
  setLightGl(GL_LIGHT1, scene.light2);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  if (scene.texture1 != nullptr && gl.texture1 == 0) gl.texture1 = uploadTexture(scene.texture1);
}

void applyMaterial(const GlScene& gl, const Material& m) {
  const auto c = [](int v) { return static_cast<GLfloat>(v) / 255.0f; };
  const bool textured = m.fillType == 1 && m.texture != nullptr && gl.texture1 != 0;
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
    glBindTexture(GL_TEXTURE_2D, gl.texture1);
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

/// The pose of frame `f` of the animation (f additions of each rate).
void poseAt(int f) {
  demo::prepareDemoStart();
  for (int i = 0; i < f; ++i) demo::animateDemo();
}

void writePpm(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fprintf(out, "P6\n%d %d\n255\n", w, h);
  std::fwrite(rgb.data(), 1, rgb.size(), out);
  std::fclose(out);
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

struct Result {
  double veldoMs, glMs, veldoMedianMs, glMedianMs, queued;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

Result compare(DemoScene& scene, int32_t w, int32_t h, int blocks, int blockFrames,
               const std::string& saveDir) {
  // Veldo: its buffers, camera with depth buffer and span table, a screen.
  Buffers buf(w, h);
  setScreen(buf.screen.data());
  Camera* cam = newCamera(w, h, demoAspect, demoFov, 1, buf.frame.data(), buf.depth.data());
  cam->sortOrder = 0;

  // GL: an RGBA buffer with a 24-bit depth buffer.
  std::vector<uint8_t> glBuffer(static_cast<size_t>(w) * h * 4);
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (ctx == nullptr || !OSMesaMakeCurrent(ctx, glBuffer.data(), GL_UNSIGNED_BYTE, w, h)) {
    std::fprintf(stderr, "cannot create an OSMesa context\n");
    std::exit(1);
  }
  static bool toldRenderer = false;
  if (!toldRenderer) {
    toldRenderer = true;
    std::printf("GL renderer: %s, LP_NUM_THREADS=%s\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                std::getenv("LP_NUM_THREADS"));
  }
  GlScene gl;
  appendMesh(scene.object1, {}, gl.meshes);
  appendMesh(scene.object2, {}, gl.meshes);
  setupGl(gl, scene, w, h);

  std::vector<double> veldoBlocks, glBlocks;
  double veldoTotal = 0.0, glTotal = 0.0;
  double queued = 0.0;
  for (int b = -1; b < blocks; ++b) {  // block -1 warms both up
    const int first = std::max(b, 0) * blockFrames;
    poseAt(first);
    const auto v0 = Clock::now();
    for (int f = 0; f < blockFrames; ++f) {
      demo::animateDemo();
      beginFrame(cam);
      addLight(&scene.light1);
      addLight(&scene.light2);
      addObject(scene.object1);
      addObject(scene.object2);
      if (b >= 0) queued += renderState.queuedCount;
      endFrame();
      presentSpans(cam, copyToScreen, clearFrame);
    }
    const auto v1 = Clock::now();
    poseAt(first);
    const auto g0 = Clock::now();
    for (int f = 0; f < blockFrames; ++f) {
      demo::animateDemo();
      drawGlFrame(gl);
    }
    const auto g1 = Clock::now();
    if (b < 0) continue;
    const double vs = std::chrono::duration<double>(v1 - v0).count();
    const double gs = std::chrono::duration<double>(g1 - g0).count();
    veldoTotal += vs;
    glTotal += gs;
    veldoBlocks.push_back(vs * 1e3 / blockFrames);
    glBlocks.push_back(gs * 1e3 / blockFrames);
  }

  if (!saveDir.empty()) {
    // The last frame of both, as PPM (the screen through the demo palette).
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < buf.screen.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        rgb[i * 3 + c] = demo::widenComponent(scene.palette[buf.screen[i] * 3 + c]);
      }
    }
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    writePpm(saveDir + "/veldo-" + size + ".ppm", w, h, rgb);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        std::memcpy(&rgb[(static_cast<size_t>(y) * w + x) * 3],
                    &glBuffer[(static_cast<size_t>(h - 1 - y) * w + x) * 4], 3);
      }
    }
    writePpm(saveDir + "/llvmpipe-" + size + ".ppm", w, h, rgb);
  }

  if (gl.texture1 != 0) glDeleteTextures(1, &gl.texture1);
  OSMesaDestroyContext(ctx);
  freeCamera(cam);
  const double frames = static_cast<double>(blocks) * blockFrames;
  return {veldoTotal * 1e3 / frames, glTotal * 1e3 / frames, median(veldoBlocks), median(glBlocks),
          queued / frames};
}

}  // namespace
}  // namespace veldo::bench

int main(int argc, char** argv) {
  using namespace veldo::bench;
  int blocks = 20, blockFrames = 50;
  std::string saveDir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--blocks" && i + 1 < argc) {
      blocks = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--block-frames" && i + 1 < argc) {
      blockFrames = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--save" && i + 1 < argc) {
      saveDir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--blocks N] [--block-frames N] [--save DIR]\n", argv[0]);
      return 2;
    }
  }
  // One thread of llvmpipe, chosen before any context exists.
  setenv("LP_NUM_THREADS", "0", 1);
  setenv("GALLIUM_DRIVER", "llvmpipe", 1);

  std::string why;
  DemoScene* loaded = loadDemoScene(assetDir(), &why);
  if (loaded == nullptr) {
    std::fprintf(stderr, "demo assets: %s\n", why.c_str());
    return 1;
  }
  DemoScene& scene = *loaded;
  std::printf("Demo scene: %u + %u faces; %d blocks of %d frames per renderer and size\n",
              scene.object1->faceCount, scene.object2->faceCount, blocks, blockFrames);
  std::printf("Veldo frame 10 at 320x200 with depth buffer: hash %016llx\n",
              static_cast<unsigned long long>(demoFrameHash(scene, 10)));
  const int32_t sizes[][2] = {{320, 200}, {1920, 1080}};
  for (const auto& s : sizes) {
    const Result r = compare(scene, s[0], s[1], blocks, blockFrames, saveDir);
    // The ratio of the medians of the blocks shrugs off a burst of load on a
    // shared machine; the ratio of the means is the plain one.
    std::printf(
        "%4dx%-4d  Veldo %7.3f ms/frame (median block %.3f)  llvmpipe %7.3f ms/frame (median "
        "block %.3f)  llvmpipe/Veldo %.2f (of medians %.2f)  %.0f faces drawn per frame\n",
        s[0], s[1], r.veldoMs, r.veldoMedianMs, r.glMs, r.glMedianMs,
        r.veldoMs > 0.0 ? r.glMs / r.veldoMs : 0.0,
        r.veldoMedianMs > 0.0 ? r.glMedianMs / r.veldoMedianMs : 0.0, r.queued);
    std::fflush(stdout);
  }
  veldo::demo::demoScene().releaseScene();
  return 0;
}
