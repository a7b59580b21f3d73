// The --terminal layer's parts that need no terminal: the option, the key
// decoder, where the picture goes, and what is sent from frame to frame. The
// layer in a real terminal is terminal_test.sh.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "options.h"
#include "terminal_display.h"
#include "terminal_platform.h"

namespace veldo::demo {
namespace {

TEST(TerminalOptions, ModesAndErrors) {
  struct Case {
    std::vector<const char*> args;
    TerminalOption expected;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {{}, TerminalOption::off, nullptr},
      {{"--terminal"}, TerminalOption::best, nullptr},
      {{"--terminal=symbols"}, TerminalOption::symbols, nullptr},
      {{"--terminal=sixels", "--frames", "5"}, TerminalOption::sixels, nullptr},
      {{"--terminal=kitty"}, TerminalOption::kitty, nullptr},
      {{"--terminal=ascii"}, TerminalOption::off, "--terminal=MODE needs symbols, sixels or kitty"},
      {{"--terminal="}, TerminalOption::off, "--terminal=MODE needs symbols, sixels or kitty"},
      {{"--terminal", "--headless", "--frames", "3"},
       TerminalOption::off,
       "--headless and --terminal exclude each other"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"veldo-demo"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options o;
    std::string error;
    const bool ok = parseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(o.terminal, c.expected) << (c.args.empty() ? "" : c.args[0]);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
    }
  }
}

// Feeds `input` in one piece (or byte by byte) and flushes after it, as the
// layer does when nothing follows within a few milliseconds.
std::vector<int> decode(const std::string& input, bool byteByByte = false) {
  KeyDecoder d;
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  if (byteByByte) {
    for (size_t i = 0; i < input.size(); ++i) d.feed(bytes + i, 1);
  } else {
    d.feed(bytes, input.size());
  }
  d.flush();
  std::vector<int> keys;
  while (!d.empty()) keys.push_back(d.take());
  return keys;
}

TEST(TerminalKeys, EscIsToldFromSequences) {
  using K = std::vector<int>;
  struct Case {
    const char* input;
    K keys;
  };
  const Case cases[] = {
      {"\x1b", {27}},                       // a lone ESC
      {"\x1b\x1b", {27, 27}},               // pressed twice
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {}},     // arrows
      {"\x1bOA\x1bOD", {}},                 // arrows in application cursor mode
      {"\x1b[1;5C\x1b[15~\x1b[200~", {}},   // with modifiers, F5, paste start
      {"t\x1b[Az", {'t', 'z'}},             // keys around a sequence
      {"\x1b[", {}},                        // a sequence cut short
      {"\x1b_Gi=1;OK\x1b\\c", {'c'}},       // a terminal's answer
      {"\x1b]11;rgb:0/0/0\x07-", {'-'}},    // another, ended by BEL
      {"\x1bt", {'t'}},                     // Alt-t
      {"\r\n\x7f\b\t", {13, 13, 8, 8, 9}},  // Enter, Backspace, Tab
      {"\x01\x13+", {'+'}},                 // other control bytes type nothing
      {"\xc3\xa9=\xe2\x82\xac"
       "1",
       {'=', '1'}},  // characters beyond ASCII neither
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.input), c.keys) << "input: " << testing::PrintToString(std::string(c.input));
    EXPECT_EQ(decode(c.input, true), c.keys)
        << "byte by byte: " << testing::PrintToString(std::string(c.input));
  }
}

TEST(TerminalKeys, AnEscWaitsForWhatFollows) {
  KeyDecoder d;
  const unsigned char esc = 27;
  d.feed(&esc, 1);
  EXPECT_TRUE(d.pending());
  EXPECT_TRUE(d.empty());  // not Esc yet: it may begin an arrow key
  const unsigned char rest[] = {'[', 'A'};
  d.feed(rest, 2);
  EXPECT_FALSE(d.pending());
  EXPECT_TRUE(d.empty());
}

TEST(TerminalLayout, FourByThreeCentred) {
  struct Case {
    TerminalSize size;
    TerminalLayout expected;  // left, top, cols, rows (cell size not compared)
  };
  const Case cases[] = {
      {{80, 25, 0, 0}, {6, 0, 67, 25}},  // cells of unknown size: 1:2
      {{200, 60, 0, 0}, {20, 0, 160, 60}},
      {{80, 60, 0, 0}, {0, 15, 80, 30}},     // a tall terminal: bands above and below
      {{80, 24, 640, 480}, {0, 0, 80, 24}},  // 8 x 20 pixel cells fill it exactly
      {{1, 1, 0, 0}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const TerminalLayout l = layoutFor(c.size);
    EXPECT_EQ(l.left, c.expected.left) << c.size.cols << "x" << c.size.rows;
    EXPECT_EQ(l.top, c.expected.top) << c.size.cols << "x" << c.size.rows;
    EXPECT_EQ(l.cols, c.expected.cols) << c.size.cols << "x" << c.size.rows;
    EXPECT_EQ(l.rows, c.expected.rows) << c.size.cols << "x" << c.size.rows;
  }
}

class TerminalDisplayTest : public testing::Test {
 protected:
  static constexpr int width = 320;
  static constexpr int height = 200;

  void SetUp() override {
    char* noEnvironment[] = {nullptr};
    const TerminalGraphics symbols = TerminalGraphics::symbols;
    detectTerminal(noEnvironment, &symbols, &info);
  }
  void TearDown() override { chafa_term_info_unref(info); }

  void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        uint8_t* p = &rgb[static_cast<size_t>((y * width + x) * 3)];
        p[0] = r;
        p[1] = g;
        p[2] = b;
      }
    }
  }

  // The rows (from 1) that `out` moves the cursor to; their columns in `cols`.
  static std::vector<int> rowsMovedTo(const std::string& out, std::vector<int>* cols = nullptr) {
    std::vector<int> rows;
    for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
      int row = 0;
      int col = 0;
      char end = 0;
      if (std::sscanf(out.c_str() + at, "\x1b[%d;%d%c", &row, &col, &end) == 3 && end == 'H') {
        rows.push_back(row);
        if (cols != nullptr) cols->push_back(col);
      }
    }
    return rows;
  }

  ChafaTermInfo* info = nullptr;
  std::vector<uint8_t> rgb = std::vector<uint8_t>(width * height * 3, 0);
};

TEST_F(TerminalDisplayTest, SendsOnlyTheRowsThatChanged) {
  TerminalMode mode;
  mode.colors = TerminalColors::truecolor;
  TerminalDisplay display(mode, info, {80, 25, 0, 0});  // 67 x 25 cells, 8 screen rows each
  fill(100, 40, 220, 120, 200, 120, 40);
  std::string first;
  display.draw(rgb.data(), width, height, first);
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J", 0), 0u) << "the first picture starts on a clear screen";
  EXPECT_EQ(rowsMovedTo(first).size(), 25u) << "the first picture is sent whole";
  EXPECT_NE(first.find("\x1b[38;2;200;120;40"), std::string::npos);

  std::string same;
  display.draw(rgb.data(), width, height, same);
  EXPECT_EQ(same, "") << "an unchanged picture sends nothing";

  // A change in screen rows 64 to 79 concerns cell rows 9 and 10 only, and
  // within them only the changed stretch is sent.
  fill(150, 64, 160, 80, 10, 200, 250);
  std::string change;
  display.draw(rgb.data(), width, height, change);
  std::vector<int> cols;
  EXPECT_EQ(rowsMovedTo(change, &cols), (std::vector<int>{9, 10}));
  for (int col : cols)
    EXPECT_GE(col, 7 + 150 * 67 / 320 - 1) << "a stretch starts before the change";
  EXPECT_NE(change.find("48;2;10;200;250m"), std::string::npos) << testing::PrintToString(change);
  EXPECT_LT(change.size(), 400u);
  const TerminalCell& cell = display.cells()[8 * 67 + 155 * 67 / 320];
  EXPECT_EQ(cell.bg, 0x0ac8fa);

  // Two changes far apart in one row of cells: one stretch, and the
  // unchanged cells between them are stepped over, not sent again.
  fill(110, 96, 114, 104, 250, 250, 250);
  fill(200, 96, 204, 104, 250, 250, 250);
  std::string apart;
  display.draw(rgb.data(), width, height, apart);
  EXPECT_EQ(rowsMovedTo(apart), (std::vector<int>{13}));
  int skipped = 0;
  for (size_t at = apart.find("\x1b["); at != std::string::npos && skipped == 0;
       at = apart.find("\x1b[", at + 1)) {
    int n = 0;
    char end = 0;
    if (std::sscanf(apart.c_str() + at, "\x1b[%d%c", &n, &end) == 2 && end == 'C') skipped = n;
  }
  EXPECT_GE(skipped, 4) << testing::PrintToString(apart);
  EXPECT_LT(apart.size(), 150u) << testing::PrintToString(apart);

  // Shown again after a stop: everything, on a clear screen.
  display.invalidate();
  std::string again;
  display.draw(rgb.data(), width, height, again);
  EXPECT_EQ(again.rfind("\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_EQ(rowsMovedTo(again).size(), 25u);

  // A new size: a new layout, everything again.
  display.resize({200, 60, 0, 0});
  std::string resized;
  display.draw(rgb.data(), width, height, resized);
  EXPECT_EQ(rowsMovedTo(resized).size(), 60u);
  EXPECT_EQ(display.cells().size(), 160u * 60u);
}

TEST_F(TerminalDisplayTest, IndexedColorsUseThe240FixedPens) {
  TerminalMode mode;
  mode.colors = TerminalColors::indexed240;
  TerminalDisplay display(mode, info, {80, 25, 0, 0});
  fill(0, 0, width, height, 255, 0, 0);
  std::string out;
  display.draw(rgb.data(), width, height, out);
  for (const TerminalCell& c : display.cells()) {
    ASSERT_GE(c.bg, 16);
    EXPECT_EQ(xtermPenColor(c.bg), 0xff0000u);
  }
  EXPECT_NE(out.find("\x1b[48;5;196m"), std::string::npos) << out.substr(0, 80);
}

// Paints the sixel picture in `out` (from its DCS to its ST) into an RGB
// image, as a terminal would; registers are percentages.
std::vector<uint32_t> decodeSixels(const std::string& out, int& w, int& h) {
  const size_t start = out.find("\x1bP");
  const size_t end = out.find("\x1b\\", start);
  std::vector<uint32_t> image;
  w = h = 0;
  if (start == std::string::npos || end == std::string::npos) return image;
  size_t i = out.find('q', start) + 1;
  auto number = [&]() {
    int v = 0;
    while (i < end && out[i] >= '0' && out[i] <= '9') v = v * 10 + (out[i++] - '0');
    return v;
  };
  uint32_t registers[256] = {};
  uint32_t pen = 0;
  int x = 0;
  int band = 0;
  while (i < end) {
    const char c = out[i++];
    if (c == '"') {
      number(), ++i, number(), ++i;
      w = number(), ++i;
      h = number();
      image.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0xdeadbeef);
    } else if (c == '#') {
      const int n = number();
      if (i < end && out[i] == ';') {
        ++i;
        number(), ++i;  // 2: RGB
        uint32_t rgb = 0;
        for (int k = 0; k < 3; ++k) {
          rgb = (rgb << 8) | static_cast<uint32_t>((number() * 255 + 50) / 100);
          if (k < 2) ++i;
        }
        registers[n] = rgb;
      } else {
        pen = registers[n];
      }
    } else if (c == '$') {
      x = 0;
    } else if (c == '-') {
      x = 0;
      band += 6;
    } else {
      int repeat = 1;
      char sixel = c;
      if (c == '!') {
        repeat = number();
        sixel = out[i++];
      }
      for (int k = 0; k < repeat; ++k, ++x) {
        for (int r = 0; r < 6; ++r) {
          if (((sixel - 63) >> r & 1) != 0 && x < w && band + r < h) {
            image[static_cast<size_t>((band + r) * w + x)] = pen;
          }
        }
      }
    }
  }
  return image;
}

TEST_F(TerminalDisplayTest, SixelsShowTheScreensOwnColours) {
  // Shades a palette-fitting picture cannot keep apart in fewer registers.
  for (int i = 0; i < 200; ++i) {
    const auto v = static_cast<uint8_t>(i + 40);
    fill(60 + i, 20, 61 + i, 180, v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(i & 7));
  }
  TerminalMode mode;
  mode.graphics = TerminalGraphics::sixels;
  TerminalDisplay display(mode, info, {80, 25, 640, 400});  // 8 x 16 pixel cells
  std::string out;
  display.draw(rgb.data(), width, height, out);
  int w = 0;
  int h = 0;
  const std::vector<uint32_t> image = decodeSixels(out, w, h);
  const TerminalLayout& l = display.layout();
  ASSERT_EQ(h, (l.rows - 1) * 16 / 6 * 6) << "clear of the last line, which would scroll";
  // Lower than its cells by that line, and narrower with it: still 4:3, and
  // centred in the cells to the nearest column.
  EXPECT_EQ(w * 3, h * 4) << "a " << w << " x " << h << " picture is not 4:3";
  std::vector<int> cols;
  EXPECT_EQ(rowsMovedTo(out, &cols), (std::vector<int>{l.top + 1}));
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0], l.left + 1 + (l.cols * 8 - w) / 2 / 8);
  int wrong = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[static_cast<size_t>(((y * height / h) * width + x * width / w) * 3)];
      const uint32_t got = image[static_cast<size_t>(y * w + x)];
      for (int k = 0; k < 3; ++k) {
        // A percentage holds a channel to within 255 / 200.
        if (std::abs(static_cast<int>((got >> (16 - 8 * k)) & 255) - p[k]) > 2) {
          ++wrong;
          break;
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(TerminalDisplayTest, KittyPicturesCarryTheScreensPixels) {
  fill(100, 40, 220, 120, 200, 120, 40);
  fill(10, 10, 11, 190, 1, 2, 3);
  TerminalMode mode;
  mode.graphics = TerminalGraphics::kitty;
  TerminalDisplay display(mode, info, {80, 25, 0, 0});
  for (int frame = 1; frame <= 2; ++frame) {
    std::string out;
    display.draw(rgb.data(), width, height, out);
    // The first chunk carries the keys, the others only whether more follow.
    const std::string head =
        "\x1b_Ga=T,f=24,o=z,s=320,v=200,c=67,r=25,i=" + std::to_string(frame) + ",q=2,C=1,m=";
    ASSERT_NE(out.find(head), std::string::npos) << out.substr(0, 100);
    std::string payload;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find("\x1b_G", at + 1)) {
      const size_t semicolon = out.find(';', at);
      const size_t end = out.find("\x1b\\", at);
      if (out.compare(at, 5, "\x1b_Ga") == 0 && at != out.find(head)) break;  // the delete
      payload += out.substr(semicolon + 1, end - semicolon - 1);
    }
    gsize packedSize = 0;
    guchar* packed = g_base64_decode(payload.c_str(), &packedSize);
    std::vector<uint8_t> pixels(rgb.size());
    uLongf size = static_cast<uLongf>(pixels.size());
    ASSERT_EQ(uncompress(pixels.data(), &size, packed, static_cast<uLong>(packedSize)), Z_OK);
    g_free(packed);
    EXPECT_EQ(size, rgb.size());
    EXPECT_TRUE(pixels == rgb) << "frame " << frame;
    // The picture before goes once this one is shown.
    EXPECT_NE(out.find("\x1b_Ga=d,d=I,i=" + std::to_string(3 - frame) + ",q=2\x1b\\"),
              std::string::npos);
    fill(0, 0, width, height, 0, 0, 0);
  }
}

}  // namespace
}  // namespace veldo::demo
