// The 320 x 200 screen drawn into a text terminal: as symbol cells (half
// blocks, quadrants and the like in the terminal's colours, chosen by chafa)
// or as a sixel or kitty picture of the screen's own colours. Only the bytes
// for the terminal are made here; the platform layer writes them and owns
// the terminal's modes and keys.
#pragma once

#include <chafa.h>

#include <cstdint>
#include <string>
#include <vector>

namespace veldo::demo {

/// How the picture reaches the terminal.
enum class TerminalGraphics { symbols, sixels, kitty };

/// The colours symbol cells are drawn with.
enum class TerminalColors { truecolor, indexed240, indexed16, indexed8, none };

struct TerminalMode {
  TerminalGraphics graphics = TerminalGraphics::symbols;
  TerminalColors colors = TerminalColors::truecolor;
};

/// The terminal's size in cells and, when it says so, in pixels (0 when unknown).
struct TerminalSize {
  int cols = 80;
  int rows = 25;
  int pixelWidth = 0;
  int pixelHeight = 0;
};

/// Where the picture goes: a rectangle of cells centred in the terminal that
/// keeps the display's 4:3 shape, as far as the cells' shape is known.
struct TerminalLayout {
  int left = 0;
  int top = 0;
  int cols = 1;
  int rows = 1;
  int cellWidth = 10;  // pixels of one cell, for sixel and kitty pictures
  int cellHeight = 20;
};
TerminalLayout layoutFor(const TerminalSize& size);

/// What the terminal described by the environment (TERM, COLORTERM and the
/// variables that chafa's terminal database knows) can show: kitty pictures,
/// else sixels, else symbols in the most colours it has. Takes a reference
/// to the terminal description in `info` (release with chafa_term_info_unref).
/// A forced graphics mode is granted even where the terminal does not
/// announce it; its colours stay those detected.
TerminalMode detectTerminal(char** environment, const TerminalGraphics* forced,
                            ChafaTermInfo** info);

/// One symbol cell: a character in a foreground colour on a background
/// colour, each packed 0xRRGGBB (truecolor) or a palette pen (indexed).
struct TerminalCell {
  uint32_t symbol = 0;
  int32_t fg = -1;
  int32_t bg = -1;
  bool operator==(const TerminalCell&) const = default;
};

class TerminalDisplay {
 public:
  /// Draws in `mode` with the sequences of `info` (copied), completed by
  /// chafa's generic ones where it lacks what the mode needs.
  TerminalDisplay(TerminalMode mode, ChafaTermInfo* info, const TerminalSize& size);
  ~TerminalDisplay();
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  /// A new terminal size; the next draw clears the terminal and sends everything.
  void resize(const TerminalSize& size);
  /// The terminal's contents are unknown (new, or shown again after a
  /// stop): the next draw clears it and sends everything.
  void invalidate() { full_ = true; }

  /// Appends to `out` what brings the terminal from the previous picture to
  /// `rgb` (width x height pixels, 3 bytes each, rows packed). Symbol cells
  /// are sent only where they changed; a sixel or kitty picture is sent whole.
  void draw(const uint8_t* rgb, int width, int height, std::string& out);

  /// Appends what ends the display: default colours and the cursor below the picture.
  void finish(std::string& out) const;

  TerminalMode mode() const { return mode_; }
  const TerminalLayout& layout() const { return layout_; }
  /// The symbol cells of the last draw, row by row (symbol mode only).
  const std::vector<TerminalCell>& cells() const { return cells_; }

 private:
  void rebuildCanvas();
  void releaseCanvases();
  ChafaCanvas* spanCanvas(int cols);
  void makeCells(const uint8_t* rgb, int width, int height);
  void drawSymbols(std::string& out);
  /// The sequence setting the foreground, the background or both (null: unchanged).
  void appendColors(std::string& out, const int32_t* fg, const int32_t* bg) const;
  void drawPicture(std::string& out);
  /// A sixel picture in the screen's own colours; false (nothing appended)
  /// when `rgb` has more than 256 colours.
  bool drawSixels(const uint8_t* rgb, int width, int height, std::string& out);
  /// A kitty picture of the screen's pixels, compressed.
  void drawKitty(const uint8_t* rgb, int width, int height, std::string& out);

  TerminalMode mode_;
  ChafaTermInfo* info_;
  int kittyId_ = 0;  // kitty pictures alternate between ids 1 and 2
  std::vector<unsigned char> kittyPacked_;
  TerminalSize size_;
  TerminalLayout layout_;
  ChafaCanvas* canvas_ = nullptr;           // pictures: the whole screen
  ChafaCanvasConfig* config_ = nullptr;     // symbols: for canvases of one row
  std::vector<ChafaCanvas*> spanCanvases_;  // symbols: by width in cells
  std::vector<TerminalCell> cells_;
  std::vector<TerminalCell> shown_;  // what the terminal holds
  // Symbol mode: the screen of the last draw, the screen pixels sampled for
  // each canvas pixel, the pixels of one row of cells, and which screen rows
  // changed since the last draw.
  std::vector<uint8_t> source_;
  int sourceWidth_ = 0;
  std::vector<int> sampleX_;
  std::vector<int> sampleY_;
  std::vector<uint8_t> band_;
  std::vector<uint8_t> inked_;  // per cell of the band: not all black
  std::vector<uint8_t> changedRows_;
  std::vector<uint8_t> sixelIndex_;  // sixel mode: colour register of each picture pixel
  bool full_ = true;
};

/// The colour of a 256-colour palette pen as xterm shows it, packed 0xRRGGBB.
uint32_t xtermPenColor(int pen);

}  // namespace veldo::demo
