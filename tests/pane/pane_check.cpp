// veldo-pane-check: compares a terminal pane, as tmux captures it with its
// colours (capture-pane -e -p), with a screenshot of the same frame drawn the
// way veldo-demo --terminal draws it in symbol mode. Used by terminal_test.sh.
//
//   veldo-pane-check SCREENSHOT.png PANE.txt COLS ROWS truecolor|indexed240 [IMAGE.ppm]
//
// The picture is looked for at every line offset of the capture (the report
// after it may have scrolled it up) and the best one is judged. A cell of the
// picture where the screenshot is not black is a mesh cell; it matches when
// its symbol is the expected one and every colour that the symbol shows is
// within `tolerance` of the expected colour in each of red, green and blue.
// In 24-bit colour, besides, at least 90% of the mesh cells must show, averaged
// over the cell, the mean colour of the screenshot's pixels under it within 40
// in each channel. Passes when at least 97% of at least 40 mesh cells match
// and the pane shows at least 100 distinct colours (16 with 240 pens).
// IMAGE, when given, receives the pane drawn as pixels (8 x 16 per cell), to
// look at.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "read_png.h"
#include "terminal_display.h"

using namespace veldo::demo;

namespace {

constexpr int tolerance = 24;
constexpr double meanTolerance = 40;  // per channel, truecolor only
constexpr double meanShare = 0.9;
constexpr double matchShare = 0.97;
constexpr int minMeshCells = 40;
constexpr size_t minColorsTruecolor = 100;
constexpr size_t minColorsIndexed = 16;  // the 240 pens hold few of the scene's hues

struct Cell {
  uint32_t symbol = ' ';
  uint32_t fg = 0xffffff;  // packed 0xRRGGBB
  uint32_t bg = 0x000000;
};

// One line of the capture: UTF-8 characters and SGR colour sequences.
std::vector<Cell> parseLine(const std::string& line) {
  std::vector<Cell> cells;
  Cell pen;
  for (size_t i = 0; i < line.size();) {
    auto b = static_cast<unsigned char>(line[i]);
    if (b == 0x1b && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = i + 2;
      while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7e)) ++end;
      if (end < line.size() && line[end] == 'm') {
        std::vector<int> p;
        std::stringstream ss(line.substr(i + 2, end - i - 2));
        std::string item;
        while (std::getline(ss, item, ';')) p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
        if (p.empty()) p.push_back(0);
        for (size_t k = 0; k < p.size(); ++k) {
          const int v = p[k];
          if (v == 0) {
            pen = Cell{};
          } else if ((v == 38 || v == 48) && k + 2 < p.size() && p[k + 1] == 5) {
            (v == 38 ? pen.fg : pen.bg) = xtermPenColor(p[k + 2]);
            k += 2;
          } else if ((v == 38 || v == 48) && k + 4 < p.size() && p[k + 1] == 2) {
            (v == 38 ? pen.fg : pen.bg) = (static_cast<uint32_t>(p[k + 2]) << 16) |
                                          (static_cast<uint32_t>(p[k + 3]) << 8) |
                                          static_cast<uint32_t>(p[k + 4]);
            k += 4;
          } else if (v == 39) {
            pen.fg = Cell{}.fg;
          } else if (v == 49) {
            pen.bg = Cell{}.bg;
          } else if (v >= 30 && v <= 37) {
            pen.fg = xtermPenColor(v - 30);
          } else if (v >= 40 && v <= 47) {
            pen.bg = xtermPenColor(v - 40);
          } else if (v >= 90 && v <= 97) {
            pen.fg = xtermPenColor(v - 90 + 8);
          } else if (v >= 100 && v <= 107) {
            pen.bg = xtermPenColor(v - 100 + 8);
          }
        }
      }
      i = end + 1;
      continue;
    }
    uint32_t c = b;
    int extra = 0;
    if (b >= 0xf0) {
      c = b & 0x07;
      extra = 3;
    } else if (b >= 0xe0) {
      c = b & 0x0f;
      extra = 2;
    } else if (b >= 0xc0) {
      c = b & 0x1f;
      extra = 1;
    }
    for (int k = 0; k < extra && i + 1 < line.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(line[++i]) & 0x3f);
    }
    ++i;
    Cell cell = pen;
    cell.symbol = c;
    cells.push_back(cell);
  }
  return cells;
}

// Whether the pixel (x, y) of an 8 x 16 cell shows the foreground colour,
// for the block symbols the display uses.
bool inkAt(uint32_t symbol, int x, int y) {
  const bool left = x < 4;
  const bool top = y < 8;
  switch (symbol) {
    case 0x2580:
      return top;  // upper half
    case 0x2588:
      return true;
    case 0x258c:
      return left;
    case 0x2590:
      return !left;
    case 0x2594:
      return y < 2;  // upper eighth
    case 0x2595:
      return x >= 7;  // right eighth
    case 0x2596:
      return left && !top;
    case 0x2597:
      return !left && !top;
    case 0x2598:
      return left && top;
    case 0x2599:
      return !(!left && top);
    case 0x259a:
      return left == top;
    case 0x259b:
      return !(!left && !top);
    case 0x259c:
      return !(left && !top);
    case 0x259d:
      return !left && top;
    case 0x259e:
      return left != top;
    case 0x259f:
      return !(left && top);
    default:
      break;
  }
  if (symbol >= 0x2581 && symbol <= 0x2587) return y >= 16 - 2 * static_cast<int>(symbol - 0x2580);
  if (symbol >= 0x2589 && symbol <= 0x258f) return x < 8 - static_cast<int>(symbol - 0x2588);
  return false;  // a space, or a symbol not drawn here
}

int channelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    d = std::max(
        d, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
  }
  return d;
}

bool showsFg(uint32_t symbol) {
  return symbol != ' ';
}
bool showsBg(uint32_t symbol) {
  return symbol != 0x2588;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: %s SCREENSHOT.png PANE.txt COLS ROWS truecolor|indexed240 [IMAGE.ppm]\n",
                 argv[0]);
    return 2;
  }
  std::vector<uint8_t> rgb;
  int width = 0;
  int height = 0;
  if (!readPng(argv[1], rgb, width, height)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  std::ifstream paneFile(argv[2], std::ios::binary);
  if (!paneFile) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  std::vector<std::vector<Cell>> pane;
  for (std::string line; std::getline(paneFile, line);) pane.push_back(parseLine(line));

  TerminalSize size;
  size.cols = std::atoi(argv[3]);
  size.rows = std::atoi(argv[4]);
  TerminalMode mode;
  mode.colors =
      std::string(argv[5]) == "truecolor" ? TerminalColors::truecolor : TerminalColors::indexed240;
  char* noEnvironment[] = {nullptr};
  ChafaTermInfo* info = nullptr;
  const TerminalGraphics symbols = TerminalGraphics::symbols;
  detectTerminal(noEnvironment, &symbols, &info);
  TerminalDisplay display(mode, info, size);
  chafa_term_info_unref(info);
  std::string ignored;
  display.draw(rgb.data(), width, height, ignored);
  const TerminalLayout& l = display.layout();
  auto toRgb = [&](int32_t c) {
    return mode.colors == TerminalColors::truecolor ? static_cast<uint32_t>(c) : xtermPenColor(c);
  };
  std::vector<Cell> expected;
  for (const TerminalCell& c : display.cells())
    expected.push_back({c.symbol, toRgb(c.fg), toRgb(c.bg)});

  // Judges the picture at line `offset` of the capture.
  auto judge = [&](int offset, int& meshCells, int& matching) {
    meshCells = 0;
    matching = 0;
    for (int y = 0; y < l.rows; ++y) {
      const int line = offset + y;
      for (int x = 0; x < l.cols; ++x) {
        const Cell& e = expected[static_cast<size_t>(y * l.cols + x)];
        if ((showsFg(e.symbol) ? e.fg : 0) == 0 && (showsBg(e.symbol) ? e.bg : 0) == 0) continue;
        ++meshCells;
        if (line < 0 || line >= static_cast<int>(pane.size())) continue;
        const auto& row = pane[static_cast<size_t>(line)];
        const size_t col = static_cast<size_t>(l.left + x);
        if (col >= row.size()) continue;
        const Cell& got = row[col];
        if (got.symbol != e.symbol) continue;
        if (showsFg(e.symbol) && channelDistance(got.fg, e.fg) > tolerance) continue;
        if (showsBg(e.symbol) && channelDistance(got.bg, e.bg) > tolerance) continue;
        ++matching;
      }
    }
  };
  int bestOffset = 0;
  int meshCells = 0;
  int bestMatching = -1;
  for (int offset = 0; offset + l.rows <= static_cast<int>(pane.size()); ++offset) {
    int m = 0;
    int matching = 0;
    judge(offset, m, matching);
    if (matching > bestMatching) {
      bestMatching = matching;
      bestOffset = offset;
      meshCells = m;
    }
  }
  // Apart from chafa: the colour a mesh cell shows, averaged over its area,
  // against the mean of the screenshot's pixels under it.
  int nearMean = 0;
  for (int y = 0; y < l.rows; ++y) {
    for (int x = 0; x < l.cols; ++x) {
      const Cell& e = expected[static_cast<size_t>(y * l.cols + x)];
      if ((showsFg(e.symbol) ? e.fg : 0) == 0 && (showsBg(e.symbol) ? e.bg : 0) == 0) continue;
      const int line = bestOffset + y;
      if (line >= static_cast<int>(pane.size())) continue;
      const auto& row = pane[static_cast<size_t>(line)];
      if (static_cast<size_t>(l.left + x) >= row.size()) continue;
      const Cell& got = row[static_cast<size_t>(l.left + x)];
      double shown[3] = {};
      for (int py = 0; py < 16; ++py) {
        for (int px = 0; px < 8; ++px) {
          const uint32_t v = inkAt(got.symbol, px, py) ? got.fg : got.bg;
          for (int k = 0; k < 3; ++k) shown[k] += ((v >> (16 - 8 * k)) & 255) / 128.0;
        }
      }
      double mean[3] = {};
      int n = 0;
      for (int sy = y * height / l.rows; sy < (y + 1) * height / l.rows; ++sy) {
        for (int sx = x * width / l.cols; sx < (x + 1) * width / l.cols; ++sx, ++n) {
          for (int k = 0; k < 3; ++k)
            mean[k] += rgb[static_cast<size_t>((sy * width + sx) * 3 + k)];
        }
      }
      bool near = n > 0;
      for (int k = 0; k < 3 && near; ++k) near = std::abs(shown[k] - mean[k] / n) <= meanTolerance;
      nearMean += near ? 1 : 0;
    }
  }

  std::set<uint32_t> colors;
  for (const auto& row : pane) {
    for (const Cell& c : row) {
      if (showsFg(c.symbol)) colors.insert(c.fg);
      if (showsBg(c.symbol)) colors.insert(c.bg);
    }
  }

  if (argc > 6) {
    const int cols = size.cols;
    const int rows = static_cast<int>(pane.size());
    std::ofstream out(argv[6], std::ios::binary);
    out << "P6\n" << cols * 8 << ' ' << rows * 16 << "\n255\n";
    for (int y = 0; y < rows * 16; ++y) {
      const auto& row = pane[static_cast<size_t>(y / 16)];
      for (int x = 0; x < cols * 8; ++x) {
        Cell c;
        if (static_cast<size_t>(x / 8) < row.size()) c = row[static_cast<size_t>(x / 8)];
        const uint32_t v = inkAt(c.symbol, x % 8, y % 16) ? c.fg : c.bg;
        out.put(static_cast<char>(v >> 16))
            .put(static_cast<char>(v >> 8))
            .put(static_cast<char>(v));
      }
    }
  }

  const bool enoughMesh = meshCells >= minMeshCells;
  const bool matches = enoughMesh && bestMatching >= matchShare * meshCells;
  const bool truecolor = mode.colors == TerminalColors::truecolor;
  const size_t minColors = truecolor ? minColorsTruecolor : minColorsIndexed;
  const bool colorful = colors.size() >= minColors;
  const bool faithful = !truecolor || nearMean >= meanShare * meshCells;
  if (truecolor) {
    std::printf(
        "%d of %d mesh cells within %.0f of the screenshot's mean colour under them (need "
        "%.0f%%)\n",
        nearMean, meshCells, meanTolerance, meanShare * 100);
  }
  std::printf(
      "picture at line %d: %d of %d mesh cells match (need %.0f%%, tolerance %d), %zu colours "
      "(need %zu)\n",
      bestOffset, bestMatching, meshCells, matchShare * 100, tolerance, colors.size(), minColors);
  return matches && colorful && faithful ? 0 : 1;
}
