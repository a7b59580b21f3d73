// veldo-picture-check: compares a terminal window, as the X server holds it,
// with the frames that veldo-demo --terminal=sixels or =kitty was showing,
// its own headless pictures of them. Used by terminal_pictures_test.sh.
//
//   veldo-picture-check WINDOW.png COLS ROWS FRAME.png...
//
// The terminal's background is not black and the scene's is, so the
// picture is the bounding box of the window's black pixels. It passes when
//   - it is 4:3 to within half a cell's width and half a cell's height, the
//     most that whole cells take from it (the window over COLS x ROWS gives
//     the cell's size);
//   - it is centred in the window to within two cells each way;
//   - for one of the FRAMEs, the frame scaled to the box shows the same
//     colours (within 4 in each of red, green and blue, the most a sixel
//     register's percentage loses): at least 99.5 % of all the box's pixels
//     and 99 % of those where the frame is not black. Each pixel is compared
//     with the frame's pixels around the one under its centre, so that a
//     terminal may sample either neighbour where the scale is not whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "read_png.h"

namespace {

constexpr int tolerance = 4;
constexpr double allShare = 0.995;
constexpr double meshShare = 0.99;

struct Image {
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  const uint8_t* at(int x, int y) const {
    return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3];
  }
};

bool near(const uint8_t* a, const uint8_t* b) {
  for (int k = 0; k < 3; ++k) {
    if (std::abs(a[k] - b[k]) > tolerance) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s WINDOW.png COLS ROWS FRAME.png...\n", argv[0]);
    return 2;
  }
  Image window;
  if (!readPng(argv[1], window.rgb, window.width, window.height)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const int cols = std::atoi(argv[2]);
  const int rows = std::atoi(argv[3]);
  if (cols <= 0 || rows <= 0) {
    std::fprintf(stderr, "COLS and ROWS must be positive\n");
    return 2;
  }
  const int cellWidth = window.width / cols;
  const int cellHeight = window.height / rows;

  int left = window.width;
  int top = window.height;
  int right = -1;
  int bottom = -1;
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      const uint8_t* p = window.at(x, y);
      if ((p[0] | p[1] | p[2]) != 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) {
    std::printf("no picture: the window has no black pixel\n");
    return 1;
  }
  const int w = right - left + 1;
  const int h = bottom - top + 1;
  std::printf("picture %d x %d at (%d, %d) in a %d x %d window of %d x %d pixel cells\n", w, h,
              left, top, window.width, window.height, cellWidth, cellHeight);
  bool ok = true;
  // 4:3: w * 3 = h * 4, give or take half a cell's width and height.
  if (2 * std::abs(w * 3 - h * 4) > 3 * cellWidth + 4 * cellHeight) {
    std::printf("FAIL: %d x %d is not 4:3 (%.3f)\n", w, h, static_cast<double>(w) / h);
    ok = false;
  }
  const int rightMargin = window.width - 1 - right;
  const int bottomMargin = window.height - 1 - bottom;
  if (std::abs(left - rightMargin) > 2 * cellWidth + 4 ||
      std::abs(top - bottomMargin) > 2 * cellHeight + 4) {
    std::printf("FAIL: not centred: margins left %d right %d top %d bottom %d\n", left, rightMargin,
                top, bottomMargin);
    ok = false;
  }

  double bestAll = -1;
  double bestMesh = -1;
  const char* bestFrame = "";
  for (int i = 4; i < argc; ++i) {
    Image frame;
    // The run may have been stopped in the middle of writing its last frame.
    if (!readPng(argv[i], frame.rgb, frame.width, frame.height)) {
      std::printf("(cannot read %s: left out)\n", argv[i]);
      continue;
    }
    long matched = 0;
    long mesh = 0;
    long meshMatched = 0;
    for (int y = 0; y < h; ++y) {
      const int sy = (2 * y + 1) * frame.height / (2 * h);
      for (int x = 0; x < w; ++x) {
        const int sx = (2 * x + 1) * frame.width / (2 * w);
        const uint8_t* got = window.at(left + x, top + y);
        const uint8_t* want = frame.at(sx, sy);
        bool match = false;
        for (int dy = -1; dy <= 1 && !match; ++dy) {
          for (int dx = -1; dx <= 1 && !match; ++dx) {
            const int fx = std::clamp(sx + dx, 0, frame.width - 1);
            const int fy = std::clamp(sy + dy, 0, frame.height - 1);
            match = near(got, frame.at(fx, fy));
          }
        }
        matched += match ? 1 : 0;
        if ((want[0] | want[1] | want[2]) != 0) {
          ++mesh;
          meshMatched += match ? 1 : 0;
        }
      }
    }
    const double all = static_cast<double>(matched) / (static_cast<double>(w) * h);
    const double meshPart = mesh > 0 ? static_cast<double>(meshMatched) / mesh : 0;
    if (all + meshPart > bestAll + bestMesh) {
      bestAll = all;
      bestMesh = meshPart;
      bestFrame = argv[i];
    }
  }
  std::printf("best frame %s: %.2f %% of the pixels and %.2f %% of the scene's match\n", bestFrame,
              100 * bestAll, 100 * bestMesh);
  if (bestAll < allShare || bestMesh < meshShare) {
    std::printf("FAIL: the picture does not show any of the frames\n");
    ok = false;
  }
  return ok ? 0 : 1;
}
