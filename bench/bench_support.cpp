/*
 * Finds the data that the benchmark programs need and builds the scenes and buffers they draw
 * with. Paths come from the environment first, then from build settings or fixed fallbacks.
 * Generated content is deterministic: the sphere depends on the requested face count, and texture
 * contents on the size, colour count and seed. For presentation, setScreen must store a target
 * before copyToScreen runs, because both share one process-wide pointer; clearFrame and spanPixels
 * work from the camera alone.
 */
#include "bench_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace veldo::bench {

namespace {

// An empty file counts as absent here, whereas fileSize reports 0 for it.
bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::string executableDir() {
  char buf[4096];
  // readlink adds no terminator, so one byte of the buffer is held back for it. On failure the
  // result is an empty string, which assetDir takes as "directory unknown".
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  std::string path(buf);
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

uint8_t* currentScreen = nullptr;

}  // namespace

std::string assetDir() {
  if (const char* env = std::getenv("VELDO_ASSET_DIR"); env != nullptr && *env != '\0') return env;
  const std::string own = executableDir();
  // One mesh file stands for the whole asset set; the directory named by the environment variable
  // is returned without this check.
  if (!own.empty() && isFile(own + "/object1.3ds")) return own;
#ifdef VELDO_ASSET_DIR
  return VELDO_ASSET_DIR;
#else
  return own.empty() ? std::string(".") : own;
#endif
}

std::string testdataDir() {
  if (const char* env = std::getenv("VELDO_TESTDATA_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
#ifdef VELDO_TESTDATA_DIR
  return VELDO_TESTDATA_DIR;
#else
  return "../shared/testdata";
#endif
}

long fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size);
}

// ---- the demo scene ---------------------------------------------------------

DemoScene* loadDemoScene(const std::string& dir, std::string* why) {
  // The demo reads its files from the current directory.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::error_code error;
  std::filesystem::current_path(dir, error);
  // The loader runs only if the directory change succeeded. The outcome is stored before the old
  // directory is restored, since that call overwrites error.
  const bool loaded = !error && demo::demoScene().loadScene();
  std::filesystem::current_path(saved, error);
  if (!loaded) {
    if (why != nullptr) *why = "cannot load the demo's meshes in " + dir;
    return nullptr;
  }
  demo::prepareDemoStart();
  // The pointer refers to the demo's single global state, so the caller must not free it, and a
  // later load works on the same object.
  return &demo::demoSceneState;
}

// ---- generated content --------------------------------------------------------

Object* makeSphere(uint32_t faces, Material* material) {
  // stacks rings of latitude, 2 x stacks slices: 4 x stacks x (stacks - 1) faces.
  uint32_t stacks = 3;
  while (4ull * (stacks + 1) * stacks <= faces) ++stacks;
  const uint32_t slices = 2 * stacks;
  const uint32_t rings = stacks - 1;  // rings of vertices between the poles
  const uint32_t vertexCount = rings * slices + 2;
  const uint32_t faceCount = 2 * slices * rings;
  Object* o = newObject(vertexCount, faceCount);
  if (o == nullptr) return nullptr;

  constexpr double pi = 3.14159265358979323846;
  auto setVertex = [&](uint32_t i, double x, double y, double z) {
    Vertex& v = o->vertices[i];
    v.x = x, v.y = y, v.z = z;
    v.nx = x, v.ny = y, v.nz = z;  // radius 1: the position is the normal
  };
  setVertex(0, 0.0, 1.0, 0.0);
  setVertex(vertexCount - 1, 0.0, -1.0, 0.0);
  for (uint32_t r = 0; r < rings; ++r) {
    const double theta = pi * (r + 1) / stacks;
    for (uint32_t s = 0; s < slices; ++s) {
      const double phi = 2.0 * pi * s / slices;
      setVertex(1 + r * slices + s, std::sin(theta) * std::cos(phi), std::cos(theta),
                std::sin(theta) * std::sin(phi));
    }
  }
  // The vertex index wraps at the seam but texU does not, so the last slice runs up to 2.0 (131072
  // in 16.16 fixed point) instead of back to 0.
  auto ringVertex = [&](uint32_t r, uint32_t s) { return 1 + r * slices + (s % slices); };
  auto texU = [&](uint32_t s) { return static_cast<Fixed>(131072.0 * s / slices); };
  // Counts from the pole, so vertex ring r takes texV(r + 1).
  auto texV = [&](uint32_t r) { return static_cast<Fixed>(65536.0 * r / stacks); };

  uint32_t f = 0;
  auto addFace = [&](uint32_t a, uint32_t b, uint32_t c, Fixed ua, Fixed va, Fixed ub, Fixed vb,
                     Fixed uc, Fixed vc) {
    Face& face = o->faces[f++];
    face.vertices[0] = &o->vertices[a];
    face.vertices[1] = &o->vertices[b];
    face.vertices[2] = &o->vertices[c];
    face.material = material;
    face.texU[0] = ua, face.texV[0] = va;
    face.texU[1] = ub, face.texV[1] = vb;
    face.texU[2] = uc, face.texV[2] = vc;
    // Outward normal: the direction of the face's centroid.
    double nx = (o->vertices[a].x + o->vertices[b].x + o->vertices[c].x);
    double ny = (o->vertices[a].y + o->vertices[b].y + o->vertices[c].y);
    double nz = (o->vertices[a].z + o->vertices[b].z + o->vertices[c].z);
    // Normalizing makes dividing the sum by three unnecessary.
    normalize3(&nx, &ny, &nz);
    face.nx = nx, face.ny = ny, face.nz = nz;
  };
  for (uint32_t s = 0; s < slices; ++s) {
    addFace(0, ringVertex(0, s + 1), ringVertex(0, s), texU(s), 0, texU(s + 1), texV(1), texU(s),
            texV(1));
  }
  for (uint32_t r = 0; r + 1 < rings; ++r) {
    for (uint32_t s = 0; s < slices; ++s) {
      const uint32_t a = ringVertex(r, s), b = ringVertex(r, s + 1);
      const uint32_t c = ringVertex(r + 1, s), d = ringVertex(r + 1, s + 1);
      // Splits each quad along a-d. Both halves wind the same way as the pole fans, so a change of
      // corner order must be made in all of them.
      addFace(a, b, d, texU(s), texV(r + 1), texU(s + 1), texV(r + 1), texU(s + 1), texV(r + 2));
      addFace(a, d, c, texU(s), texV(r + 1), texU(s + 1), texV(r + 2), texU(s), texV(r + 2));
    }
  }
  for (uint32_t s = 0; s < slices; ++s) {
    addFace(vertexCount - 1, ringVertex(rings - 1, s), ringVertex(rings - 1, s + 1), texU(s), 65536,
            texU(s), texV(rings), texU(s + 1), texV(rings));
  }
  o->faceCount = f;
  return o;
}

Texture* makeTexture(uint8_t log2w, uint8_t log2h, uint32_t colors, uint32_t seed) {
  const size_t n = size_t{1} << (log2w + log2h);
  std::vector<uint8_t> pixels(n);
  uint8_t palette[768];
  Rng rng(seed);
  // Texels are drawn before the palette from one generator; swapping the loops would change both
  // for a given seed. colors must not be 0, and values above 256 gain nothing in a byte.
  for (size_t i = 0; i < n; ++i) pixels[i] = static_cast<uint8_t>(rng.next() % colors);
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(rng.next());
  return newTexture(log2w, log2h, pixels.data(), palette, colors);
}

Material texturedMaterial(Texture* texture) {
  Material m{};
  m.shadeMode = 2;
  m.fillShade = 2;
  m.fillType = 1;
  m.texture = texture;
  m.envScale = 1.0;
  m.paletteBase = 1;
  m.colorsUsed = 192;
  // Splits 256 shade levels into six ramps of 32 colours: n = 0 to 42 gives 1, n = 43 gives 33 and
  // n = 255 gives 161. The last ramp ends at 192, matching colorsUsed counted from paletteBase 1.
  for (int n = 0; n < 256; ++n) m.lookup[n] = static_cast<uint8_t>(1 + (n * 6 / 256) * 32);
  return m;
}

TexturedSphere::TexturedSphere(uint32_t faces) {
  texture = makeTexture(6, 6, 32, 9);
  material = texturedMaterial(texture);
  // The faces keep the address of the material member, so it must stay in place as long as the
  // object is used. object is null if makeSphere ran out of memory.
  object = makeSphere(faces, &material);
  setLight(&light1, 1, 0.0, 0.0, 0.0, 0.77);
  setLight(&light2, 1, 85.0, 0.0, 0.0, 0.69);
}

TexturedSphere::~TexturedSphere() {
  freeObject(object);
  freeTexture(texture);
}

// ---- buffers and presentation -------------------------------------------------

Buffers::Buffers(int32_t w, int32_t h)
    : width(w),
      height(h),
      frame(static_cast<size_t>(w) * h, 0),
      depth(static_cast<size_t>(w) * h, 0.0f),
      screen(static_cast<size_t>(w) * h, 0) {}

void setScreen(uint8_t* screen) {
  currentScreen = screen;
}

void copyToScreen(Camera* camera, int32_t offset, int32_t length) {
  std::memcpy(currentScreen + offset, camera->frameBuffer + offset, static_cast<size_t>(length));
}

void clearFrame(Camera* camera, int32_t offset, int32_t length) {
  std::memset(camera->frameBuffer + offset, 0, static_cast<size_t>(length));
  if (camera->zBuffer != nullptr) {
    // offset and length count pixels, so the byte count is scaled by the float size. All-zero
    // bytes are 0.0f, the value that lets the next drawing pass the depth test.
    std::memset(camera->zBuffer + offset, 0, sizeof(float) * static_cast<size_t>(length));
  }
}

int64_t spanPixels(const Camera* camera) {
  if (camera->spans == nullptr) return 0;
  int64_t total = 0;
  for (int32_t r = 0; r < camera->screenHeight; ++r) {
    const LineSpan& s = camera->spans[r];
    // curMax is exclusive: 10 to 14 counts 4 pixels. Rows with curMax at or below curMin are empty
    // and must not subtract from the total.
    if (s.curMax > s.curMin) total += s.curMax - s.curMin;
  }
  return total;
}

}  // namespace veldo::bench
