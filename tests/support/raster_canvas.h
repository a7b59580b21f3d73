// Test helpers for the fillers: a camera over small buffers fenced by guard
// bytes, and triangles built by hand.
#pragma once

#include <veldo/material/material.h>
#include <veldo/raster/fillers_p.h>
#include <veldo/raster/raster.h>
#include <veldo/render/camera.h>
#include <veldo/scene/object.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace veldo::test {

/// 16.16 fixed point from pixels (or image fractions).
inline Fixed fx(double v) {
  // Rounds to the nearest step, where a bare cast would cut towards zero: 1.25 becomes 81920 and
  // -0.5 becomes -32768.
  return static_cast<Fixed>(std::llround(v * 65536.0));
}

/// A frame buffer, an optional depth buffer and an optional span table, each
/// with guard cells before and after, and a camera pointing at them.
struct Canvas {
  // Counted in elements, not bytes: 64 pixels, 64 floats or 64 spans on each side.
  static constexpr int guard = 64;
  // A stray write of exactly this value goes unnoticed, so tests should draw with other colours.
  static constexpr uint8_t guardByte = 0xE7;
  static constexpr float guardDepth = -12345.0f;
  static constexpr uint16_t guardSpan = 0xBEEF;

  int width, height;
  std::vector<uint8_t> frame;
  std::vector<float> depth;
  std::vector<LineSpan> spans;
  Camera camera{};

  Canvas(int w, int h, bool withDepth = false, bool withSpans = true, uint8_t background = 0)
      : width(w), height(h) {
    frame.assign(static_cast<size_t>(w * h + 2 * guard), guardByte);
    std::fill(frame.begin() + guard, frame.end() - guard, background);
    camera.screenWidth = w;
    camera.screenHeight = h;
    camera.clipTop = 0;
    camera.clipLeft = 0;
    camera.clipBottom = h;
    camera.clipRight = w;
    camera.centerX = w >> 1;
    camera.centerY = h >> 1;
    // Points past the front guard, so pixel (0, 0) is frame[64]. The vectors must not be resized
    // after this, or the camera's pointers would dangle.
    camera.frameBuffer = frame.data() + guard;
    if (withDepth) {
      depth.assign(static_cast<size_t>(w * h + 2 * guard), guardDepth);
      std::fill(depth.begin() + guard, depth.end() - guard, 0.0f);
      camera.zBuffer = depth.data() + guard;
    }
    if (withSpans) {
      const LineSpan fence{guardSpan, guardSpan, guardSpan, guardSpan};
      spans.assign(static_cast<size_t>(h + 2 * guard), fence);
      const auto empty = static_cast<uint16_t>(w);
      // Rows inside the picture start as w, 0, w, 0 and only the fence holds guardSpan. The width
      // has to fit 16 bits: 65536 would turn into 0.
      for (int r = 0; r < h; ++r) spans[guard + r] = LineSpan{empty, 0, empty, 0};
      camera.spans = spans.data() + guard;
    }
  }
  // A copied camera would still point into the source's buffers.
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // No bounds check: at(-1, 0) is the last guard cell before the picture.
  uint8_t& at(int x, int y) { return camera.frameBuffer[y * width + x]; }
  // Usable only when the canvas was made with withDepth, as span() needs withSpans.
  float& z(int x, int y) { return camera.zBuffer[y * width + x]; }
  LineSpan& span(int y) { return camera.spans[y]; }

  void setClip(int top, int left, int bottom, int right) {
    camera.clipTop = top;
    camera.clipLeft = left;
    camera.clipBottom = bottom;
    camera.clipRight = right;
  }

  // Walks inwards from both ends at once: i = 0 tests the outermost cells, i = 63 those touching
  // the picture. Only writes before the first or after the last cell are caught; in a canvas 10
  // wide, a write to x = 10 on row 0 lands on (0, 1) and has to be found through mask() or row().
  bool guardsIntact() const {
    for (int i = 0; i < guard; ++i) {
      if (frame[i] != guardByte || frame[frame.size() - 1 - i] != guardByte) return false;
      // Exact float comparison is right here, as the guard value is stored and never computed.
      if (!depth.empty() && (depth[i] != guardDepth || depth[depth.size() - 1 - i] != guardDepth)) {
        return false;
      }
      if (!spans.empty()) {
        for (const LineSpan* s : {&spans[i], &spans[spans.size() - 1 - i]}) {
          if (s->curMin != guardSpan || s->curMax != guardSpan || s->prevMin != guardSpan ||
              s->prevMax != guardSpan) {
            return false;
          }
        }
      }
    }
    return true;
  }

  /// The frame as text, one line per row: '.' for `background`, '#' else.
  std::string mask(uint8_t background = 0) {
    std::string s;
    for (int y = 0; y < height; ++y) {
      // A 3 x 2 canvas with only (1, 0) drawn gives ".#." and "...", each ended by a newline. A
      // pixel drawn in the background value looks untouched.
      for (int x = 0; x < width; ++x) s += at(x, y) == background ? '.' : '#';
      s += '\n';
    }
    return s;
  }

  /// One row of the frame as numbers, for messages.
  std::vector<int> row(int y) {
    // Widened to int because a stream would print uint8_t values as characters.
    std::vector<int> r;
    for (int x = 0; x < width; ++x) r.push_back(at(x, y));
    return r;
  }
};

/// One triangle with its own vertices and material.
struct Tri {
  Vertex v[3]{};
  Face face{};
  Material material{};

  Tri() {
    for (int k = 0; k < 3; ++k) {
      face.vertices[k] = &v[k];
      // Gives all corners the same nonzero depth for tests that never call depths().
      v[k].viewZ = 1.0;
    }
    face.material = &material;
    material.envScale = 1.0;
  }
  // The face points to the vertices and material inside this object, so a copy would refer to the
  // source's.
  Tri(const Tri&) = delete;
  Tri& operator=(const Tri&) = delete;

  /// Corner k at (x, y) pixels.
  Tri& at(int k, double x, double y) {
    // Takes pixels and converts them: x = 10.5 is stored as 688128. The setters return *this so
    // that calls can be chained.
    v[k].screenX = fx(x);
    v[k].screenY = fx(y);
    return *this;
  }
  Tri& corners(double x0, double y0, double x1, double y1, double x2, double y2) {
    return at(0, x0, y0).at(1, x1, y1).at(2, x2, y2);
  }
  Tri& shades(double s0, double s1, double s2) {
    v[0].shade = s0;
    v[1].shade = s1;
    v[2].shade = s2;
    return *this;
  }
  Tri& depths(double z0, double z1, double z2) {
    v[0].viewZ = z0;
    v[1].viewZ = z1;
    v[2].viewZ = z2;
    return *this;
  }
  // Unlike at(), expects values already in fixed point, so callers pass fx(0.5) rather than 0.5.
  Tri& tex(int k, Fixed u, Fixed vv) {
    face.texU[k] = u;
    face.texV[k] = vv;
    return *this;
  }
};

/// An image of 2^wl2 x 2^hl2 texels, all `fill`.
struct Image {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
  Texture texture{};
  // The sizes are powers of two: wl2 = 3 and hl2 = 2 give 8 x 4 = 32 texels. `colors` is only
  // stored in the texture and not checked against `fill`.
  Image(int wl2, int hl2, uint8_t fill = 0, uint8_t colors = 1)
      : pixels(size_t{1} << (wl2 + hl2), fill) {
    texture.pixels = pixels.data();
    texture.palette = palette.data();
    texture.widthLog2 = static_cast<uint8_t>(wl2);
    texture.heightLog2 = static_cast<uint8_t>(hl2);
    texture.colorCount = colors;
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  // The shift multiplies by the width: in an image 8 wide, (3, 2) is texel 19.
  uint8_t& at(int x, int y) { return pixels[(static_cast<size_t>(y) << texture.widthLog2) + x]; }
};

/// Every filler variant, for tests that run through all of them.
struct FillerCase {
  const char* name;
  void (*fill)(Camera*, const Face*);
  // Marks the Z variants, so a test can tell from it whether to build its Canvas with a depth
  // buffer.
  bool depth;
};

inline const std::vector<FillerCase>& allFillers() {
  // Built on the first call and shared by later ones. Each plain filler is followed directly by
  // its Z variant. The mapped fillers are listed twice, with withImage's second argument 0 in the
  // Tex entries and 1 in the Env ones.
  static const std::vector<FillerCase> all = {
      {"SolidFlat", fillSolidFlat, false},
      {"SolidFlatZ", fillSolidFlatZ, true},
      {"SolidGouraud", fillSolidGouraud, false},
      {"SolidGouraudZ", fillSolidGouraudZ, true},
      {"TranslucentFlat", fillTranslucentFlat, false},
      {"TranslucentFlatZ", fillTranslucentFlatZ, true},
      {"TranslucentGouraud", fillTranslucentGouraud, false},
      {"TranslucentGouraudZ", fillTranslucentGouraudZ, true},
      {"MappedTexFlat", withImage<fillMappedFlat, 0>, false},
      {"MappedTexFlatZ", withImage<fillMappedFlatZ, 0>, true},
      {"MappedTexGouraud", withImage<fillMappedGouraud, 0>, false},
      {"MappedTexGouraudZ", withImage<fillMappedGouraudZ, 0>, true},
      {"MappedEnvFlat", withImage<fillMappedFlat, 1>, false},
      {"MappedEnvFlatZ", withImage<fillMappedFlatZ, 1>, true},
      {"MappedEnvGouraud", withImage<fillMappedGouraud, 1>, false},
      {"MappedEnvGouraudZ", withImage<fillMappedGouraudZ, 1>, true},
      {"PerspectiveFlat", fillPerspectiveFlat, false},
      {"PerspectiveFlatZ", fillPerspectiveFlatZ, true},
      {"PerspectiveGouraud", fillPerspectiveGouraud, false},
      {"PerspectiveGouraudZ", fillPerspectiveGouraudZ, true},
      {"TextureEnv", fillTextureEnv, false},
      {"TextureEnvZ", fillTextureEnvZ, true},
  };
  return all;
}

}  // namespace veldo::test
