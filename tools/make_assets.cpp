// veldo-make-assets [FOLDER]: writes the demonstration's own meshes and textures.
//
//   object1.3ds   a knapped flint arrowhead: leaf-shaped blade with a ridge on
//                 both faces, serrated edges, side notches and a short tang
//   object2.3ds   a UV sphere
//   texture1.pcx  64 x 64, 16 colours: tileable flake scars of worked flint
//   texture2.pcx  128 x 128, 12 colours: environment map of sky, horizon,
//                 ground and a bright highlight
//
// The program depends on nothing but the standard library and writes the
// same bytes on every run: all "randomness" is an integer hash of the
// position. It checks its own output (closed meshes, colour counts) and fails
// rather than write assets the demo would draw wrongly.
//
// Colour counts. The demo's arrowhead material has 200 shades and the sphere
// material 50, in the 254 palette entries 1..254. A map whose colour count c
// satisfies 2c <= shades stays shaded; texture and environment map together
// need texture colours x environment colours <= 200 and that product plus the
// sphere's 50 <= 254. 16 and 12 meet all three (32, 24 <= 200; 192 <= 200;
// 242 <= 254).
//
// Faces are wound so that (P1 - P0) x (P2 - P0) points out of the solid: the
// renderer keeps a face when that normal points toward the camera.

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

// ---- little-endian byte writer with nested chunks ------------------------

class ByteWriter {
 public:
  void u8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); }
  void u16(uint32_t v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void f32(double v) { u32(std::bit_cast<uint32_t>(static_cast<float>(v))); }
  void name(const char* s) {
    for (; *s != '\0'; ++s) u8(static_cast<uint8_t>(*s));
    u8(0);
  }
  void raw(const std::vector<uint8_t>& b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }

  /// Starts a 3DS chunk; the returned mark is passed to endChunk, which
  /// patches in the length (header included).
  size_t beginChunk(uint32_t id) {
    const size_t mark = bytes_.size();
    u16(id);
    u32(0);
    return mark;
  }
  void endChunk(size_t mark) {
    const uint32_t length = static_cast<uint32_t>(bytes_.size() - mark);
    for (int k = 0; k < 4; ++k) bytes_[mark + 2 + k] = static_cast<uint8_t>(length >> (8 * k));
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "veldo-make-assets: cannot create %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const bool closed = std::fclose(f) == 0;
  if (!ok || !closed) std::fprintf(stderr, "veldo-make-assets: cannot write %s\n", path.c_str());
  return ok && closed;
}

// ---- deterministic noise --------------------------------------------------

uint32_t hash3(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

/// A value in [-1, 1] fixed by the three keys.
double noise(uint32_t a, uint32_t b, uint32_t c) {
  return static_cast<double>(hash3(a, b, c) & 0xFFFF) / 32767.5 - 1.0;
}

// ---- meshes ---------------------------------------------------------------

struct Vec3 {
  double x, y, z;
};

Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

struct Mesh {
  std::vector<Vec3> positions;
  std::vector<std::array<double, 2>> mapping;  // per vertex u, v
  std::vector<std::array<uint32_t, 3>> faces;

  uint32_t addVertex(Vec3 p, double u, double v) {
    positions.push_back(p);
    mapping.push_back({u, v});
    return static_cast<uint32_t>(positions.size() - 1);
  }
  void addFace(uint32_t a, uint32_t b, uint32_t c) { faces.push_back({a, b, c}); }
  /// Quad a-b-c-d counter-clockwise seen from outside, split along a-c.
  void addQuad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    addFace(a, b, c);
    addFace(a, c, d);
  }
};

/// Six times the signed volume enclosed by the faces: positive when they are
/// wound outward.
double signedVolume6(const Mesh& m) {
  double sum = 0.0;
  for (const auto& f : m.faces) {
    sum += dot(m.positions[f[0]], cross(m.positions[f[1]], m.positions[f[2]]));
  }
  return sum;
}

/// True when every directed edge occurs once and its reverse once: the mesh
/// is closed and its faces agree on which side is outside.
bool closedAndConsistent(const Mesh& m) {
  std::vector<std::vector<uint32_t>> out(m.positions.size());  // directed edges a -> b
  for (const auto& f : m.faces) {
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = f[k], b = f[(k + 1) % 3];
      if (a == b) return false;
      for (uint32_t seen : out[a]) {
        if (seen == b) return false;
      }
      out[a].push_back(b);
    }
  }
  for (uint32_t a = 0; a < out.size(); ++a) {
    for (uint32_t b : out[a]) {
      bool reverse = false;
      for (uint32_t back : out[b]) reverse = reverse || back == a;
      if (!reverse) return false;
    }
  }
  return true;
}

// Arrowhead proportions, in model units. The demo scales by 20 and spins
// the arrowhead about a point 61 units off its centre, 1024 units in front
// of a 40-degree camera: at this size it and the sphere fill about a fifth
// of the 320 x 200 screen and stay whole on it.
constexpr double kLength = 7.9;      // base of the tang to the tip, along +y
constexpr double kHalfWidth = 2.8;   // widest point, just above the shoulders
constexpr double kThickness = 0.84;  // half thickness of the widest section
constexpr int kHalfColumns = 4;      // columns from the ridge to one edge
constexpr double kTile = 6.0;        // model units per repeat of the texture
constexpr double kShoulder = 0.2;    // height of the barbs, where the blade begins

/// Half width of the outline at height t (0 = base of the tang, 1 = tip) as
/// a fraction of kHalfWidth: ears, side notches, barbed shoulders, then a
/// blade that tapers almost straight to the point.
double outlineHalfWidth(double t) {
  struct Knot {
    double t, w;
  };
  static constexpr Knot kBase[] = {{0.00, 0.46}, {0.04, 0.53}, {0.08, 0.44},     {0.11, 0.31},
                                   {0.14, 0.34}, {0.17, 0.74}, {kShoulder, 1.00}};
  if (t <= kShoulder) {
    for (size_t k = 1; k < std::size(kBase); ++k) {
      if (t <= kBase[k].t) {
        const double f = (t - kBase[k - 1].t) / (kBase[k].t - kBase[k - 1].t);
        return kBase[k - 1].w + f * (kBase[k].w - kBase[k - 1].w);
      }
    }
  }
  const double s = (t - kShoulder) / (1.0 - kShoulder);  // 0 at the shoulders, 1 at the tip
  return (1.0 - s) * (1.0 + 0.3 * s);
}

Mesh makeArrowhead() {
  // Rows from the base of the tang to just below the tip; the tip itself is
  // one vertex. The lower rows are dense where the notches cut in.
  std::vector<double> rows = {0.0, 0.04, 0.08, 0.11, 0.14, 0.17, kShoulder};
  for (int k = 1; k <= 8; ++k) rows.push_back(kShoulder + (1.0 - kShoulder) * k / 9.0);
  const int rowCount = static_cast<int>(rows.size());
  const int m = kHalfColumns;

  Mesh mesh;
  auto place = [&](Vec3 p) {
    return mesh.addVertex(p, 0.5 + p.x / kTile, (0.5 * kLength - p.y) / kTile);
  };

  // top[i][j + m] and bottom[i][j + m] for columns j = -m..m; the two faces
  // share the edge vertices (|j| == m), where the thickness is zero.
  std::vector<std::vector<uint32_t>> top(rowCount), bottom(rowCount);
  for (int i = 0; i < rowCount; ++i) {
    const double t = rows[i];
    const double y = (t - 0.5) * kLength;
    double w = kHalfWidth * outlineHalfWidth(t);
    const double thick = kThickness * std::pow(w / kHalfWidth, 0.75);
    // Pressure-flaked blade edges are serrated: alternate rows stand out.
    if (t > kShoulder) w *= (i % 2 == 0) ? 1.045 : 0.965;
    top[i].resize(2 * m + 1);
    bottom[i].resize(2 * m + 1);
    for (int j = -m; j <= m; ++j) {
      const double s = static_cast<double>(j) / m;
      if (j == -m || j == m) {
        top[i][j + m] = bottom[i][j + m] = place({s * w, y, 0.0});
        continue;
      }
      for (uint32_t side = 0; side < 2; ++side) {
        // Each flake scar sits at its own depth and slightly off the grid,
        // so the faces catch the light unevenly like knapped stone.
        const uint32_t ui = static_cast<uint32_t>(i), uj = static_cast<uint32_t>(j + m);
        const double depth = 1.0 + (j == 0 ? 0.06 : 0.22) * noise(ui, uj, side);
        const double shift = j == 0 ? 0.0 : 0.05 * noise(ui, uj, side + 2);
        const double z = thick * (1.0 - std::pow(std::fabs(s), 1.25)) * depth;
        const uint32_t v = place({(s + shift) * w, y, side == 0 ? z : -z});
        (side == 0 ? top : bottom)[i][j + m] = v;
      }
    }
  }
  const uint32_t tip = place({0.0, 0.5 * kLength, 0.0});
  const uint32_t base = place({0.0, -0.5 * kLength, 0.0});

  // Faces. Seen from +z the top face runs counter-clockwise with x to the
  // right and y up; the bottom face mirrors it. The quads' diagonals mirror
  // about the ridge so that the two halves look alike.
  for (int i = 0; i + 1 < rowCount; ++i) {
    for (int j = 0; j < 2 * m; ++j) {
      const uint32_t a = top[i][j], b = top[i][j + 1], c = top[i + 1][j + 1], d = top[i + 1][j];
      const uint32_t e = bottom[i][j], f = bottom[i][j + 1], g = bottom[i + 1][j + 1],
                     h = bottom[i + 1][j];
      if (j >= m) {
        mesh.addQuad(a, b, c, d);
        mesh.addQuad(e, h, g, f);
      } else {
        mesh.addQuad(b, c, d, a);
        mesh.addQuad(f, e, h, g);
      }
    }
  }
  for (int j = 0; j < 2 * m; ++j) {
    mesh.addFace(top[rowCount - 1][j], top[rowCount - 1][j + 1], tip);
    mesh.addFace(bottom[rowCount - 1][j], tip, bottom[rowCount - 1][j + 1]);
  }
  // The flat end of the tang: a fan around its centre, facing -y.
  std::vector<uint32_t> loop;
  for (int j = 0; j <= 2 * m; ++j) loop.push_back(top[0][j]);
  for (int j = 2 * m - 1; j >= 1; --j) loop.push_back(bottom[0][j]);
  for (size_t k = 0; k < loop.size(); ++k) {
    mesh.addFace(base, loop[(k + 1) % loop.size()], loop[k]);
  }
  return mesh;
}

constexpr double kSphereRadius = 4.0;  // a third of the screen's height across
constexpr int kSphereSegments = 24;    // around the axis
constexpr int kSphereBands = 22;       // pole to pole

Mesh makeSphere() {
  constexpr double kPi = 3.14159265358979323846;
  Mesh mesh;
  // u runs 0 -> 1 -> 0 around the axis so that the mapping has no seam:
  // each vertex carries one u, so a wrap from 1 back to 0 cannot be shown.
  auto uAt = [](int j) { return 1.0 - std::fabs(1.0 - 2.0 * j / kSphereSegments); };
  const uint32_t north = mesh.addVertex({0.0, kSphereRadius, 0.0}, 0.5, 0.0);
  std::vector<std::vector<uint32_t>> ring(kSphereBands + 1);
  for (int k = 1; k < kSphereBands; ++k) {
    const double theta = kPi * k / kSphereBands;
    for (int j = 0; j < kSphereSegments; ++j) {
      const double phi = 2.0 * kPi * j / kSphereSegments;
      const Vec3 p = {kSphereRadius * std::sin(theta) * std::cos(phi),
                      kSphereRadius * std::cos(theta),
                      kSphereRadius * std::sin(theta) * std::sin(phi)};
      ring[k].push_back(mesh.addVertex(p, uAt(j), static_cast<double>(k) / kSphereBands));
    }
  }
  const uint32_t south = mesh.addVertex({0.0, -kSphereRadius, 0.0}, 0.5, 1.0);

  // Counter-clockwise seen from outside: phi grows from +x toward +z, which
  // seen from outside at the equator runs to the viewer's left.
  for (int j = 0; j < kSphereSegments; ++j) {
    const int n = (j + 1) % kSphereSegments;
    mesh.addFace(north, ring[1][n], ring[1][j]);
    for (int k = 1; k + 1 < kSphereBands; ++k) {
      mesh.addQuad(ring[k][j], ring[k][n], ring[k + 1][n], ring[k + 1][j]);
    }
    mesh.addFace(south, ring[kSphereBands - 1][j], ring[kSphereBands - 1][n]);
  }
  return mesh;
}

/// A 3DS file holding one named triangle mesh with vertices, per-vertex
/// mapping coordinates, faces and a one-material face list.
std::vector<uint8_t> encode3ds(const Mesh& mesh, const char* objectName, const char* material,
                               const uint8_t rgb[3]) {
  ByteWriter w;
  const size_t mainChunk = w.beginChunk(0x4D4D);
  const size_t version = w.beginChunk(0x0002);
  w.u32(3);
  w.endChunk(version);
  const size_t editor = w.beginChunk(0x3D3D);
  const size_t meshVersion = w.beginChunk(0x3D3E);
  w.u32(3);
  w.endChunk(meshVersion);

  const size_t materialBlock = w.beginChunk(0xAFFF);
  const size_t materialName = w.beginChunk(0xA000);
  w.name(material);
  w.endChunk(materialName);
  const size_t diffuse = w.beginChunk(0xA020);
  const size_t colour = w.beginChunk(0x0011);
  for (int k = 0; k < 3; ++k) w.u8(rgb[k]);
  w.endChunk(colour);
  w.endChunk(diffuse);
  w.endChunk(materialBlock);

  const size_t named = w.beginChunk(0x4000);
  w.name(objectName);
  const size_t trimesh = w.beginChunk(0x4100);

  const size_t vertexList = w.beginChunk(0x4110);
  w.u16(static_cast<uint32_t>(mesh.positions.size()));
  for (const Vec3& p : mesh.positions) {
    w.f32(p.x);
    w.f32(p.y);
    w.f32(p.z);
  }
  w.endChunk(vertexList);

  const size_t mappingList = w.beginChunk(0x4140);
  w.u16(static_cast<uint32_t>(mesh.mapping.size()));
  for (const auto& uv : mesh.mapping) {
    w.f32(uv[0]);
    w.f32(uv[1]);
  }
  w.endChunk(mappingList);

  const size_t faceList = w.beginChunk(0x4120);
  w.u16(static_cast<uint32_t>(mesh.faces.size()));
  for (const auto& f : mesh.faces) {
    w.u16(f[0]);
    w.u16(f[1]);
    w.u16(f[2]);
    w.u16(0x0007);  // all three edges visible
  }
  const size_t faceMaterials = w.beginChunk(0x4130);
  w.name(material);
  w.u16(static_cast<uint32_t>(mesh.faces.size()));
  for (size_t k = 0; k < mesh.faces.size(); ++k) w.u16(static_cast<uint32_t>(k));
  w.endChunk(faceMaterials);
  w.endChunk(faceList);

  w.endChunk(trimesh);
  w.endChunk(named);
  w.endChunk(editor);
  w.endChunk(mainChunk);
  return w.bytes();
}

// ---- images -----------------------------------------------------------------

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;              // row by row, top row first
  std::vector<std::array<uint8_t, 3>> rgb;  // the colours the pixels index
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

/// Version 5, run-length encoded, 8 bits, one plane; the 256-colour palette
/// follows the image data behind the marker byte 12.
std::vector<uint8_t> encodePcx(const Image& img) {
  ByteWriter w;
  w.u8(0x0A);  // manufacturer
  w.u8(5);     // version
  w.u8(1);     // run-length encoding
  w.u8(8);     // bits per pixel
  w.u16(0);
  w.u16(0);
  w.u16(static_cast<uint32_t>(img.width - 1));
  w.u16(static_cast<uint32_t>(img.height - 1));
  w.u16(72);  // dots per inch
  w.u16(72);
  for (int k = 0; k < 48; ++k) w.u8(0);     // 16-colour palette, unused
  w.u8(0);                                  // reserved
  w.u8(1);                                  // planes
  w.u16(static_cast<uint32_t>(img.width));  // bytes per line (the sides are even)
  w.u16(1);                                 // colour palette
  w.u16(0);
  w.u16(0);
  for (int k = 0; k < 54; ++k) w.u8(0);
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* row = img.pixels.data() + static_cast<size_t>(y) * img.width;
    // Runs stop at the end of the row and at 63, the longest a code holds.
    for (int x = 0; x < img.width;) {
      int run = 1;
      while (x + run < img.width && run < 63 && row[x + run] == row[x]) ++run;
      if (run > 1 || row[x] >= 0xC0) w.u8(0xC0 | static_cast<uint32_t>(run));
      w.u8(row[x]);
      x += run;
    }
  }
  w.u8(0x0C);
  for (int k = 0; k < 256; ++k) {
    for (int c = 0; c < 3; ++c) w.u8(k < static_cast<int>(img.rgb.size()) ? img.rgb[k][c] : 0);
  }
  return w.bytes();
}

size_t distinctIndices(const Image& img) {
  std::array<bool, 256> used{};
  for (uint8_t p : img.pixels) used[p] = true;
  size_t n = 0;
  for (bool u : used) n += u ? 1 : 0;
  return n;
}

/// 8 x 8 ordered-dither threshold in [0, 1).
double bayer(int x, int y) {
  static constexpr uint8_t kMatrix[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  return (kMatrix[y & 7][x & 7] + 0.5) / 64.0;
}

std::array<uint8_t, 3> mix(std::array<uint8_t, 3> a, std::array<uint8_t, 3> b, double f) {
  std::array<uint8_t, 3> out{};
  for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(a[c] + (b[c] - a[c]) * f + 0.5);
  return out;
}

/// Worked flint: a tile of flake scars, each with the concentric ripples that
/// a struck flake leaves, lit from the upper left, with dark ridges where
/// scars meet. The tile wraps seamlessly in both directions. The colours stay
/// dark because the arrowhead's material adds its own light on top.
Image makeFlintTexture() {
  constexpr int kSide = 64;
  constexpr int kLevels = 16;
  constexpr int kCells = 3;  // flake centres on a jittered 3 x 3 grid
  constexpr double kCell = static_cast<double>(kSide) / kCells;
  Image img;
  img.width = img.height = kSide;
  img.pixels.resize(kSide * kSide);

  // A flake's ripples are arcs round the point where it was struck, which
  // lies beyond the scar's edge.
  struct Seed {
    double x, y, impactX, impactY, phase;
  };
  std::vector<Seed> seeds;
  for (int cy = 0; cy < kCells; ++cy) {
    for (int cx = 0; cx < kCells; ++cx) {
      const uint32_t a = static_cast<uint32_t>(cx), b = static_cast<uint32_t>(cy);
      const double x = (cx + 0.5 + 0.35 * noise(a, b, 11)) * kCell;
      const double y = (cy + 0.5 + 0.35 * noise(a, b, 12)) * kCell;
      const double angle = 3.14159265358979 * noise(a, b, 14);
      seeds.push_back(
          {x, y, x + 15.0 * std::cos(angle), y + 15.0 * std::sin(angle), 3.0 * noise(a, b, 13)});
    }
  }

  std::vector<double> value(kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      double d1 = 1e9, d2 = 1e9, dx1 = 0, dy1 = 0, impact = 0, phase = 0;
      for (const Seed& s : seeds) {
        for (int oy = -1; oy <= 1; ++oy) {
          for (int ox = -1; ox <= 1; ++ox) {
            const double dx = x + 0.5 - (s.x + ox * kSide), dy = y + 0.5 - (s.y + oy * kSide);
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < d1) {
              d2 = d1;
              d1 = d;
              dx1 = dx;
              dy1 = dy;
              const double ix = x + 0.5 - (s.impactX + ox * kSide);
              const double iy = y + 0.5 - (s.impactY + oy * kSide);
              impact = std::sqrt(ix * ix + iy * iy);
              phase = s.phase;
            } else if (d < d2) {
              d2 = d;
            }
          }
        }
      }
      // A scar is a shallow dish lit from the upper left, so its lower
      // right wall is brighter; ripples cross it; ridges are dark.
      const double r = d1 > 1e-9 ? d1 : 1e-9;
      const double facing = (dx1 * 0.6 + dy1 * 0.8) / r * std::fmin(1.0, d1 / 9.0);
      const double ripple = std::cos(impact * 1.2 + phase);
      const double ridge = std::fmin(1.0, (d2 - d1) / 2.5);
      value[y * kSide + x] = (0.55 + 0.3 * facing + 0.09 * ripple) * (0.35 + 0.65 * ridge);
    }
  }
  double lo = 1e9, hi = -1e9;
  for (double v : value) {
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double f = (value[y * kSide + x] - lo) / (hi - lo);  // 0..1
      int level = static_cast<int>(f * kLevels + (bayer(x, y) - 0.5) * 0.6);
      level = level < 0 ? 0 : level >= kLevels ? kLevels - 1 : level;
      img.at(x, y) = static_cast<uint8_t>(level);
    }
  }
  // Grey-brown flint from a dark core to a pale cortex tone.
  const std::array<uint8_t, 3> dark = {14, 12, 16}, mid = {66, 56, 50}, pale = {122, 112, 98};
  for (int k = 0; k < kLevels; ++k) {
    const double f = static_cast<double>(k) / (kLevels - 1);
    img.rgb.push_back(f < 0.5 ? mix(dark, mid, f * 2.0) : mix(mid, pale, f * 2.0 - 1.0));
  }
  return img;
}

/// An environment map as the renderer addresses it: column x stands for the
/// camera-space normal's x from -1 (left) to 1 (right), row y for its y from
/// -1 to 1, so the top rows are what downward-facing surfaces reflect and
/// the bottom rows what upward-facing ones reflect. The picture therefore
/// shows the ground at the top, the sky at the bottom, and the sun up and to
/// the left of the viewer in the lower left.
Image makeEnvironmentMap() {
  constexpr int kSide = 128;
  Image img;
  img.width = img.height = kSide;
  img.pixels.resize(kSide * kSide);
  // Colour indices: sky 0..4 (zenith to horizon), haze 5, ground 6..8 (near
  // to far below), sun glow 9, halo 10, core 11.
  img.rgb = {{34, 52, 118},   {48, 72, 140},   {66, 96, 158},   {90, 122, 172},
             {118, 146, 184}, {160, 164, 170}, {70, 58, 44},    {48, 40, 32},
             {28, 24, 20},    {190, 178, 140}, {232, 222, 186}, {255, 252, 238}};
  const double sunX = -0.34, sunY = 0.42;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double nx = 2.0 * (x + 0.5) / kSide - 1.0;
      const double ny = 2.0 * (y + 0.5) / kSide - 1.0;
      const double dither = bayer(x, y);
      // A horizon with a low line of distant hills.
      const double horizon = -0.02 + 0.035 * std::sin(nx * 7.0 + 0.6) + 0.02 * std::sin(nx * 17.0);
      int index;
      if (ny > horizon + 0.035) {
        const double f = (ny - horizon - 0.035) / (1.0 - horizon);  // 0 at the haze, 1 overhead
        const int band = static_cast<int>((1.0 - f) * 4.999 + dither - 0.5);
        index = band < 0 ? 0 : band > 4 ? 4 : band;
      } else if (ny > horizon) {
        index = 5;
      } else {
        const double f = (horizon - ny) / (1.0 + horizon);  // 0 at the horizon, 1 straight down
        const int band = static_cast<int>(f * 3.6 + dither - 0.5);
        index = 6 + (band < 0 ? 0 : band > 2 ? 2 : band);
      }
      const double ds = std::sqrt((nx - sunX) * (nx - sunX) + (ny - sunY) * (ny - sunY));
      if (ds < 0.09) {
        index = 11;
      } else if (ds < 0.15) {
        index = 10;
      } else if (ds < 0.30 && dither < (0.30 - ds) / 0.15) {
        index = 9;
      }
      img.at(x, y) = static_cast<uint8_t>(index);
    }
  }
  return img;
}

bool checkMesh(const char* name, const Mesh& mesh) {
  if (!closedAndConsistent(mesh) || signedVolume6(mesh) <= 0.0 || mesh.positions.size() > 65535 ||
      mesh.faces.size() > 65535) {
    std::fprintf(stderr, "veldo-make-assets: %s is not a closed, outward-wound mesh\n", name);
    return false;
  }
  return true;
}

bool checkImage(const char* name, const Image& img, size_t colours) {
  if (distinctIndices(img) != colours || img.rgb.size() != colours) {
    std::fprintf(stderr, "veldo-make-assets: %s does not use exactly %zu colours\n", name, colours);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = ".";
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: veldo-make-assets [FOLDER]\n"
          "Writes the demo's meshes and textures object1.3ds, object2.3ds, texture1.pcx and\n"
          "texture2.pcx into FOLDER (created when missing; default the current folder).\n");
      return 0;
    }
    // A folder whose name starts with '-' is given as ./-name.
    if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "veldo-make-assets: unknown option %s (--help shows the usage)\n",
                   arg.c_str());
      return 2;
    }
    if (named || arg.empty()) {
      std::fprintf(stderr, "veldo-make-assets: give one folder (--help shows the usage)\n");
      return 2;
    }
    dir = arg;
    named = true;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows when the files are written
  const Mesh arrowhead = makeArrowhead();
  const Mesh sphere = makeSphere();
  const Image flint = makeFlintTexture();
  const Image sky = makeEnvironmentMap();
  if (!checkMesh("object1.3ds", arrowhead) || !checkMesh("object2.3ds", sphere) ||
      !checkImage("texture1.pcx", flint, 16) || !checkImage("texture2.pcx", sky, 12)) {
    return 1;
  }
  const uint8_t flintRgb[3] = {108, 68, 108}, glassRgb[3] = {102, 128, 48};
  const bool ok =
      writeFile(dir + "/object1.3ds", encode3ds(arrowhead, "Arrowhead", "Flint", flintRgb)) &&
      writeFile(dir + "/object2.3ds", encode3ds(sphere, "Sphere", "Glass", glassRgb)) &&
      writeFile(dir + "/texture1.pcx", encodePcx(flint)) &&
      writeFile(dir + "/texture2.pcx", encodePcx(sky));
  return ok ? 0 : 1;
}
