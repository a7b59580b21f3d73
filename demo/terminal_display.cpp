#include "terminal_display.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform.h"

namespace veldo::demo {
namespace {

// Cells are about twice as high as wide where the terminal does not say.
constexpr int assumedCellWidth = 10;
constexpr int assumedCellHeight = 20;

const char* envValue(char** environment, const char* name) {
  const size_t n = std::strlen(name);
  for (char** e = environment; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  }
  return nullptr;
}

void copySeq(ChafaTermInfo* to, ChafaTermInfo* from, ChafaTermSeq seq) {
  if (const gchar* s = chafa_term_info_get_seq(from, seq))
    chafa_term_info_set_seq(to, seq, s, nullptr);
}

void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Cursor to a cell, both counted from 0.
void appendMove(std::string& out, int col, int row) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
  out += buf;
}

}  // namespace

TerminalLayout layoutFor(const TerminalSize& size) {
  TerminalLayout l;
  const int cols = std::max(size.cols, 1);
  const int rows = std::max(size.rows, 1);
  if (size.pixelWidth >= cols && size.pixelHeight >= rows) {
    l.cellWidth = size.pixelWidth / cols;
    l.cellHeight = size.pixelHeight / rows;
  } else {
    l.cellWidth = assumedCellWidth;
    l.cellHeight = assumedCellHeight;
  }
  // The display is 4:3 whatever its pixel count: the widest such rectangle
  // of cells that fits, rounded to the nearest cell.
  const int64_t cw = l.cellWidth;
  const int64_t ch = l.cellHeight;
  int64_t fitRows = (cols * cw * 3 + 2 * ch) / (4 * ch);
  if (fitRows <= rows) {
    l.cols = cols;
    l.rows = static_cast<int>(std::max<int64_t>(fitRows, 1));
  } else {
    l.rows = rows;
    l.cols =
        static_cast<int>(std::clamp<int64_t>((rows * ch * 4 + 3 * cw / 2) / (3 * cw), 1, cols));
  }
  l.left = (cols - l.cols) / 2;
  l.top = (rows - l.rows) / 2;
  return l;
}

TerminalMode detectTerminal(char** environment, const TerminalGraphics* forced,
                            ChafaTermInfo** info) {
  ChafaTermDb* db = chafa_term_db_get_default();
  ChafaTermInfo* ti = chafa_term_db_detect(db, environment);
  ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(db);

  // Many terminals announce 24-bit colour only through COLORTERM, which
  // chafa's database does not read.
  const char* colorterm = envValue(environment, "COLORTERM");
  if (colorterm != nullptr &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0) &&
      !chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    copySeq(ti, fallback, CHAFA_TERM_SEQ_SET_COLOR_FG_DIRECT);
    copySeq(ti, fallback, CHAFA_TERM_SEQ_SET_COLOR_BG_DIRECT);
    copySeq(ti, fallback, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT);
  }

  TerminalMode mode;
  if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT)) {
    mode.colors = TerminalColors::truecolor;
  } else if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)) {
    mode.colors = TerminalColors::indexed240;
  } else if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)) {
    mode.colors = TerminalColors::indexed16;
  } else if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_SET_COLOR_FGBG_8)) {
    mode.colors = TerminalColors::indexed8;
  } else {
    mode.colors = TerminalColors::none;
  }

  if (forced != nullptr) {
    mode.graphics = *forced;
    // Whatever the database lacks for a forced picture mode comes from
    // chafa's generic sequences.
    if (*forced != TerminalGraphics::symbols) chafa_term_info_supplement(ti, fallback);
  } else if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
    mode.graphics = TerminalGraphics::kitty;
  } else if (chafa_term_info_have_seq(ti, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
    mode.graphics = TerminalGraphics::sixels;
  } else {
    mode.graphics = TerminalGraphics::symbols;
  }
  chafa_term_info_unref(fallback);
  *info = ti;
  return mode;
}

TerminalDisplay::TerminalDisplay(TerminalMode mode, ChafaTermInfo* info, const TerminalSize& size)
    : mode_(mode), info_(chafa_term_info_copy(info)), size_(size), layout_(layoutFor(size)) {
  // The mode is settled: where the terminal's description lacks a sequence
  // that it needs, chafa's generic one serves.
  ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
  chafa_term_info_supplement(info_, fallback);
  chafa_term_info_unref(fallback);
  // Symbol rows are small jobs that chafa's worker threads only slow down.
  if (mode_.graphics == TerminalGraphics::symbols) chafa_set_n_threads(1);
  rebuildCanvas();
}

TerminalDisplay::~TerminalDisplay() {
  releaseCanvases();
  chafa_term_info_unref(info_);
}

void TerminalDisplay::resize(const TerminalSize& size) {
  size_ = size;
  layout_ = layoutFor(size);
  rebuildCanvas();
  full_ = true;
}

void TerminalDisplay::releaseCanvases() {
  if (canvas_ != nullptr) chafa_canvas_unref(canvas_);
  canvas_ = nullptr;
  for (ChafaCanvas*& c : spanCanvases_) {
    if (c != nullptr) chafa_canvas_unref(c);
    c = nullptr;
  }
  if (config_ != nullptr) chafa_canvas_config_unref(config_);
  config_ = nullptr;
}

ChafaCanvas* TerminalDisplay::spanCanvas(int cols) {
  ChafaCanvas*& c = spanCanvases_[static_cast<size_t>(cols)];
  if (c == nullptr) {
    chafa_canvas_config_set_geometry(config_, cols, 1);
    c = chafa_canvas_new(config_);
  }
  return c;
}

void TerminalDisplay::rebuildCanvas() {
  releaseCanvases();
  ChafaCanvasConfig* config = chafa_canvas_config_new();
  // Symbols are made one row of cells at a time, and only for rows that
  // changed; pictures are made whole.
  const bool symbols = mode_.graphics == TerminalGraphics::symbols;
  chafa_canvas_config_set_geometry(config, layout_.cols, layout_.rows);
  // The colours are the palette's own: no contrast or saturation boost, no dithering.
  chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
  chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_NONE);
  switch (mode_.graphics) {
    case TerminalGraphics::symbols: {
      chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
      ChafaCanvasMode canvasMode = CHAFA_CANVAS_MODE_TRUECOLOR;
      switch (mode_.colors) {
        case TerminalColors::truecolor:
          break;
        // The 16 system colours differ from terminal to terminal; the
        // 240 above them are the same everywhere.
        case TerminalColors::indexed240:
          canvasMode = CHAFA_CANVAS_MODE_INDEXED_240;
          break;
        case TerminalColors::indexed16:
          canvasMode = CHAFA_CANVAS_MODE_INDEXED_16;
          break;
        case TerminalColors::indexed8:
          canvasMode = CHAFA_CANVAS_MODE_INDEXED_8;
          break;
        case TerminalColors::none:
          canvasMode = CHAFA_CANVAS_MODE_FGBG;
          break;
      }
      chafa_canvas_config_set_canvas_mode(config, canvasMode);
      // Block shapes only: every one is one column wide, in every font.
      ChafaSymbolMap* symbols = chafa_symbol_map_new();
      chafa_symbol_map_add_by_tags(
          symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
      chafa_symbol_map_remove_by_tags(symbols, CHAFA_SYMBOL_TAG_WIDE);
      chafa_canvas_config_set_symbol_map(config, symbols);
      // A fifth of chafa's most thorough symbol search: the picture moves,
      // and a sharper edge in one frame is not worth a slower frame.
      chafa_canvas_config_set_work_factor(config, 0.2f);
      chafa_symbol_map_unref(symbols);
      break;
    }
    case TerminalGraphics::sixels:
      chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
      chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
      chafa_canvas_config_set_cell_geometry(config, layout_.cellWidth, layout_.cellHeight);
      break;
    case TerminalGraphics::kitty:
      break;  // written by drawKitty, without chafa
  }
  if (symbols) {
    config_ = config;  // canvases one row high are made from it as needed
    spanCanvases_.assign(static_cast<size_t>(layout_.cols) + 1, nullptr);
  } else if (mode_.graphics == TerminalGraphics::kitty) {
    chafa_canvas_config_unref(config);
  } else {
    canvas_ = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
  }
  cells_.assign(static_cast<size_t>(layout_.cols) * static_cast<size_t>(layout_.rows),
                TerminalCell{});
  shown_.clear();
  source_.clear();
}

void TerminalDisplay::draw(const uint8_t* rgb, int width, int height, std::string& out) {
  if (full_) {
    out += "\x1b[0m\x1b[2J";
    shown_.clear();
  }
  if (mode_.graphics == TerminalGraphics::symbols) {
    makeCells(rgb, width, height);
    drawSymbols(out);
  } else if (mode_.graphics == TerminalGraphics::kitty) {
    drawKitty(rgb, width, height, out);
  } else if (drawSixels(rgb, width, height, out)) {
    // done: the screen's own colours, exactly
  } else {
    chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGB8, rgb, width, height, width * 3);
    drawPicture(out);
  }
  full_ = false;
}

bool TerminalDisplay::drawSixels(const uint8_t* rgb, int width, int height, std::string& out) {
  // The screen holds at most 256 colours, which sixel colour registers hold
  // exactly; chafa would fit a palette of its own and lose most of them.
  // Each picture pixel shows the nearest screen pixel; the height is a
  // whole number of six-pixel bands inside the cells.
  // After a sixel picture the cursor goes to the line below it: a picture
  // down to the terminal's last line would scroll the screen, so it keeps
  // clear of that line. A picture made lower by that, or by the whole
  // bands, is narrower as well, so that it keeps the display's 4:3 shape,
  // and centred again in its cells to the nearest column.
  int textRows = layout_.rows;
  if (layout_.top + layout_.rows >= size_.rows) textRows = std::max(1, layout_.rows - 1);
  const int fullWidth = layout_.cols * layout_.cellWidth;
  const int h = textRows * layout_.cellHeight / 6 * 6;
  const int w = std::min(fullWidth, (h * 8 + 3) / 6);
  if (w <= 0 || h <= 0) return false;
  const int left = layout_.left + (fullWidth - w) / 2 / layout_.cellWidth;
  sixelIndex_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  uint32_t colors[256];
  int count = 0;
  uint8_t last = 0;
  uint32_t lastColor = 0xffffffffu;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = rgb + static_cast<size_t>(y * height / h) * static_cast<size_t>(width) * 3;
    uint8_t* dst = &sixelIndex_[static_cast<size_t>(y) * static_cast<size_t>(w)];
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = src + static_cast<size_t>(x * width / w) * 3;
      const uint32_t c = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
      if (c != lastColor) {
        int i = 0;
        while (i < count && colors[i] != c) ++i;
        if (i == count) {
          if (count == 256) return false;  // not a palette picture
          colors[count++] = c;
        }
        last = static_cast<uint8_t>(i);
        lastColor = c;
      }
      dst[x] = last;
    }
  }

  char buf[48];
  appendMove(out, left, layout_.top);
  std::snprintf(buf, sizeof buf, "\x1bP0;1;0q\"1;1;%d;%d", w, h);
  out += buf;
  for (int i = 0; i < count; ++i) {
    const uint32_t c = colors[i];
    // Registers take percentages.
    std::snprintf(buf, sizeof buf, "#%d;2;%u;%u;%u", i, (((c >> 16) & 255) * 100 + 127) / 255,
                  (((c >> 8) & 255) * 100 + 127) / 255, ((c & 255) * 100 + 127) / 255);
    out += buf;
  }
  for (int band = 0; band < h; band += 6) {
    // The stretch of the band that each colour appears in.
    int from[256];
    int to[256];
    std::fill_n(from, count, w);
    std::fill_n(to, count, -1);
    for (int r = 0; r < 6; ++r) {
      const uint8_t* row = &sixelIndex_[static_cast<size_t>(band + r) * static_cast<size_t>(w)];
      for (int x = 0; x < w; ++x) {
        from[row[x]] = std::min(from[row[x]], x);
        to[row[x]] = std::max(to[row[x]], x);
      }
    }
    bool firstColor = true;
    for (int i = 0; i < count; ++i) {
      if (to[i] < 0) continue;
      if (!firstColor) out += '$';  // back to the band's start for the next colour
      firstColor = false;
      std::snprintf(buf, sizeof buf, "#%d", i);
      out += buf;
      // Six pixels a column, run-length coded; columns before the stretch
      // are skipped with empty sixels.
      char run = 0;
      int length = 0;
      auto flush = [&]() {
        if (length >= 4) {
          std::snprintf(buf, sizeof buf, "!%d%c", length, run);
          out += buf;
        } else {
          out.append(static_cast<size_t>(length), run);
        }
      };
      for (int x = 0; x <= to[i]; ++x) {
        int bits = 0;
        if (x >= from[i]) {
          for (int r = 0; r < 6; ++r) {
            if (sixelIndex_[static_cast<size_t>(band + r) * static_cast<size_t>(w) +
                            static_cast<size_t>(x)] == i) {
              bits |= 1 << r;
            }
          }
        }
        const char c = static_cast<char>(63 + bits);
        if (c == run) {
          ++length;
        } else {
          if (length > 0) flush();
          run = c;
          length = 1;
        }
      }
      flush();
    }
    out += '-';
  }
  out += "\x1b\\";
  return true;
}

void TerminalDisplay::makeCells(const uint8_t* rgb, int width, int height) {
  const int cols = layout_.cols;
  const int rows = layout_.rows;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t frameBytes = rowBytes * static_cast<size_t>(height);
  // Each cell is 8 x 8 pixels to chafa; each of them samples the nearest
  // pixel of the screen.
  const bool fresh = source_.size() != frameBytes || sourceWidth_ != width;
  if (fresh) {
    sourceWidth_ = width;
    sampleX_.resize(static_cast<size_t>(cols) * 8);
    for (size_t x = 0; x < sampleX_.size(); ++x) {
      sampleX_[x] =
          static_cast<int>((2 * x + 1) * static_cast<size_t>(width) / (2 * sampleX_.size()));
    }
    sampleY_.resize(static_cast<size_t>(rows) * 8);
    for (size_t y = 0; y < sampleY_.size(); ++y) {
      sampleY_[y] =
          static_cast<int>((2 * y + 1) * static_cast<size_t>(height) / (2 * sampleY_.size()));
    }
    band_.resize(static_cast<size_t>(cols) * 8 * 8 * 3);
    inked_.resize(static_cast<size_t>(cols));
  }
  // Which rows of the screen differ from the last picture.
  changedRows_.assign(static_cast<size_t>(height), 1);
  if (!fresh) {
    for (int y = 0; y < height; ++y) {
      const size_t at = static_cast<size_t>(y) * rowBytes;
      changedRows_[static_cast<size_t>(y)] =
          std::memcmp(rgb + at, source_.data() + at, rowBytes) != 0;
    }
  }
  source_.assign(rgb, rgb + frameBytes);

  const int32_t black = mode_.colors == TerminalColors::indexed240 ? 16 : 0;
  for (int y = 0; y < rows; ++y) {
    TerminalCell* row = &cells_[static_cast<size_t>(y) * static_cast<size_t>(cols)];
    bool changed = fresh;
    for (int py = 0; py < 8 && !changed; ++py)
      changed = changedRows_[static_cast<size_t>(sampleY_[static_cast<size_t>(y * 8 + py)])] != 0;
    if (!changed) continue;
    // The row's band of 8 pixel rows. Black cells, the most common ones,
    // need no symbol search: chafa sees only the stretch from the first to
    // the last cell that is not all black.
    std::fill(inked_.begin(), inked_.end(), uint8_t{0});
    uint8_t* dst = band_.data();
    for (int py = 0; py < 8; ++py) {
      const uint8_t* src =
          rgb + static_cast<size_t>(sampleY_[static_cast<size_t>(y * 8 + py)]) * rowBytes;
      for (size_t px = 0; px < sampleX_.size(); ++px) {
        const uint8_t* p = src + static_cast<size_t>(sampleX_[px]) * 3;
        dst[0] = p[0];
        dst[1] = p[1];
        dst[2] = p[2];
        inked_[px / 8] |= static_cast<uint8_t>(p[0] | p[1] | p[2]);
        dst += 3;
      }
    }
    int first = 0;
    while (first < cols && inked_[static_cast<size_t>(first)] == 0) ++first;
    int last = cols - 1;
    while (last >= first && inked_[static_cast<size_t>(last)] == 0) --last;
    std::fill(row, row + cols, TerminalCell{' ', black, black});
    if (first > last) continue;
    const int span = last - first + 1;
    ChafaCanvas* canvas = spanCanvas(span);
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGB8, band_.data() + first * 8 * 3, span * 8,
                                 8, cols * 8 * 3);
    for (int x = 0; x < span; ++x) {
      TerminalCell& c = row[first + x];
      c.symbol = chafa_canvas_get_char_at(canvas, x, 0);
      chafa_canvas_get_raw_colors_at(canvas, x, 0, &c.fg, &c.bg);
      // A colour that the symbol does not show may come as -1 (none): it
      // takes the other one, so that cells that look alike compare equal.
      if (c.symbol == ' ' && c.bg >= 0) c.fg = c.bg;
      if (c.fg < 0) c.fg = c.bg;
      if (c.bg < 0) c.bg = c.fg;
      if (c.fg < 0) c.fg = c.bg = black;
    }
  }
}

void TerminalDisplay::appendColors(std::string& out, const int32_t* fg, const int32_t* bg) const {
  gchar seq[CHAFA_TERM_SEQ_LENGTH_MAX];
  gchar* end = seq;
  const auto f = static_cast<guint32>(fg != nullptr ? *fg : 0);
  const auto b = static_cast<guint32>(bg != nullptr ? *bg : 0);
  const auto fr = static_cast<guint8>(f >> 16);
  const auto fgr = static_cast<guint8>(f >> 8);
  const auto fb = static_cast<guint8>(f);
  const auto br = static_cast<guint8>(b >> 16);
  const auto bgr = static_cast<guint8>(b >> 8);
  const auto bb = static_cast<guint8>(b);
  const bool both = fg != nullptr && bg != nullptr;
  switch (mode_.colors) {
    case TerminalColors::truecolor:
      end = both ? chafa_term_info_emit_set_color_fgbg_direct(info_, end, fr, fgr, fb, br, bgr, bb)
            : fg != nullptr ? chafa_term_info_emit_set_color_fg_direct(info_, end, fr, fgr, fb)
                            : chafa_term_info_emit_set_color_bg_direct(info_, end, br, bgr, bb);
      break;
    case TerminalColors::indexed240:
      end = both            ? chafa_term_info_emit_set_color_fgbg_256(info_, end, fb, bb)
            : fg != nullptr ? chafa_term_info_emit_set_color_fg_256(info_, end, fb)
                            : chafa_term_info_emit_set_color_bg_256(info_, end, bb);
      break;
    case TerminalColors::indexed16:
      end = both            ? chafa_term_info_emit_set_color_fgbg_16(info_, end, fb, bb)
            : fg != nullptr ? chafa_term_info_emit_set_color_fg_16(info_, end, fb)
                            : chafa_term_info_emit_set_color_bg_16(info_, end, bb);
      break;
    case TerminalColors::indexed8:
      end = both            ? chafa_term_info_emit_set_color_fgbg_8(info_, end, fb, bb)
            : fg != nullptr ? chafa_term_info_emit_set_color_fg_8(info_, end, fb)
                            : chafa_term_info_emit_set_color_bg_8(info_, end, bb);
      break;
    case TerminalColors::none:
      return;
  }
  out.append(seq, static_cast<size_t>(end - seq));
}

void TerminalDisplay::drawSymbols(std::string& out) {
  const int cols = layout_.cols;
  const int rows = layout_.rows;
  const bool colored = mode_.colors != TerminalColors::none;
  // Stepping over unchanged cells costs a cursor move of 4 to 6 bytes; a
  // cell sent again costs 1 to 3 bytes and often a colour.
  constexpr int shortestSkip = 4;
  for (int y = 0; y < rows; ++y) {
    const TerminalCell* row = &cells_[static_cast<size_t>(y) * static_cast<size_t>(cols)];
    const TerminalCell* old =
        shown_.empty() ? nullptr : &shown_[static_cast<size_t>(y) * static_cast<size_t>(cols)];
    // Only the stretch of the row from its first to its last changed cell.
    int first = 0;
    int last = cols - 1;
    if (old != nullptr) {
      while (first < cols && row[first] == old[first]) ++first;
      if (first == cols) continue;
      while (row[last] == old[last]) --last;
    }
    appendMove(out, layout_.left + first, layout_.top + y);
    // The colours set so far in this stretch; a space shows only its
    // background and a full block only its foreground.
    bool knowFg = false;
    bool knowBg = false;
    int32_t fg = 0;
    int32_t bg = 0;
    for (int x = first; x <= last;) {
      int same = 0;
      if (old != nullptr) {
        while (x + same <= last && row[x + same] == old[x + same]) ++same;
      }
      if (same >= shortestSkip) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\x1b[%dC", same);
        out += buf;
        x += same;
        continue;
      }
      for (const int end = x + std::max(same, 1); x < end; ++x) {
        const TerminalCell& c = row[x];
        const bool setFg = colored && c.symbol != ' ' && (!knowFg || c.fg != fg);
        const bool setBg = colored && c.symbol != 0x2588 && (!knowBg || c.bg != bg);
        if (setFg || setBg) {
          appendColors(out, setFg ? &c.fg : nullptr, setBg ? &c.bg : nullptr);
          if (setFg) fg = c.fg;
          if (setBg) bg = c.bg;
          knowFg = knowFg || setFg;
          knowBg = knowBg || setBg;
        }
        appendUtf8(out, c.symbol);
      }
    }
  }
  shown_ = cells_;
}

void TerminalDisplay::drawPicture(std::string& out) {
  appendMove(out, layout_.left, layout_.top);
  GString* picture = chafa_canvas_print(canvas_, info_);
  out.append(picture->str, picture->len);
  g_string_free(picture, TRUE);
}

void TerminalDisplay::drawKitty(const uint8_t* rgb, int width, int height, std::string& out) {
  // The screen's own pixels, compressed: the terminal scales them to the
  // cells (c, r) itself, and most of the screen is black, which packs well.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
  uLongf packed = compressBound(static_cast<uLong>(bytes));
  kittyPacked_.resize(packed);
  if (compress2(kittyPacked_.data(), &packed, rgb, static_cast<uLong>(bytes), 1) != Z_OK) return;
  gchar* text = g_base64_encode(kittyPacked_.data(), packed);
  const std::string_view payload(text);

  appendMove(out, layout_.left, layout_.top);
  // Each picture under its own id, so that the one before can be deleted
  // once this one shows; q=2: no answers from the terminal; C=1: the
  // cursor stays, so that a picture at the bottom does not scroll.
  const int id = kittyId_ + 1;
  char head[128];
  std::snprintf(head, sizeof head, "\x1b_Ga=T,f=24,o=z,s=%d,v=%d,c=%d,r=%d,i=%d,q=2,C=1,", width,
                height, layout_.cols, layout_.rows, id);
  constexpr size_t chunk = 4096;  // the protocol's largest
  for (size_t at = 0; at < payload.size() || at == 0; at += chunk) {
    const bool more = at + chunk < payload.size();
    out += at == 0 ? head : "\x1b_G";
    out += more ? "m=1;" : "m=0;";
    out += payload.substr(at, chunk);
    out += "\x1b\\";
  }
  g_free(text);
  out += "\x1b_Ga=d,d=I,i=" + std::to_string(2 - kittyId_) + ",q=2\x1b\\";
  kittyId_ = 1 - kittyId_;
}

void TerminalDisplay::finish(std::string& out) const {
  out += "\x1b[0m";
  appendMove(out, 0, std::min(layout_.top + layout_.rows, std::max(size_.rows, 1) - 1));
}

uint32_t xtermPenColor(int pen) {
  static constexpr uint32_t system[16] = {
      0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
      0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
  };
  if (pen < 0 || pen > 255) return 0;
  if (pen < 16) return system[pen];
  if (pen < 232) {
    static constexpr uint32_t level[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
    const int i = pen - 16;
    return (level[i / 36] << 16) | (level[(i / 6) % 6] << 8) | level[i % 6];
  }
  const uint32_t g = 8 + 10 * static_cast<uint32_t>(pen - 232);
  return (g << 16) | (g << 8) | g;
}

}  // namespace veldo::demo
