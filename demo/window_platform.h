// The platform in a window (SDL2): the 320 x 200 screen memory shown 4:3
// (each row a whole number of window rows, spread evenly, the columns by a
// whole factor) or with square pixels (--aspect square), without smoothing, presented once per
// refresh and paced to the 70 Hz of the original display mode. Keys come from the window and, when
// standard input is a terminal, from the terminal too.
#pragma once

#include <SDL.h>
#include <veldo/render/screen_colors.h>

#include <chrono>
#include <string>
#include <vector>

#include "host_platform.h"
#include "terminal.h"

namespace veldo::demo {

/// The largest factor --scale takes.
constexpr int maxFittingScale = 16;

/// The window's height at a factor: 240 rows per factor for 4:3 (1600 x
/// 1200 at 5), 200 for square pixels.
int windowHeight(int scale, Aspect aspect);

/// The window factor used when none is asked for: the largest whole factor
/// whose window (320 across per factor, windowHeight down) fits an area of
/// `width` x `height` pixels, at least 1; up to 3 with square pixels.
int fittingScale(int width, int height, Aspect aspect);

/// The frame row that window row `windowRow` of `rows` shows: the one under
/// the row's centre, so that each frame row takes a whole number of window
/// rows, spread evenly (5 or 6 at 1000 rows, 6 each at 1200).
int sourceRow(int windowRow, int rows);

class WindowPlatform final : public HostPlatform {
 public:
  explicit WindowPlatform(const Options& options) : HostPlatform(options) {}
  ~WindowPlatform() override;
  WindowPlatform(const WindowPlatform&) = delete;
  WindowPlatform& operator=(const WindowPlatform&) = delete;

  /// Connects to the display system; false with the reason in `error`.
  bool connect(std::string& error);

  bool enterGraphicsMode() override;
  void leaveGraphicsMode() override;
  void waitRetrace() override;
  int keyWaiting() override;
  int readKey() override;
  void eraseScreen() override;

 private:
  void convertRun(const uint8_t* indices, int32_t row, int32_t column, int32_t length) override;
  void closeWindow();
  void present();
  void handleEvent(const SDL_Event& event);
  void pumpEvents();
  void pushKey(int key);

  bool connected_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  int textureRows_ = 0;  // the frame's rows as the texture holds them
  // Texture rows firstRow_[r] to firstRow_[r + 1] - 1 show frame row r.
  int firstRow_[displayHeight + 1] = {};
  // The texture's picture, converted run by run as the frame is staged and
  // uploaded at the refresh.
  std::vector<uint32_t> pixels_;
  bool convertAll_ = true;        // pixels_ is to be made again from the whole screen memory
  double shownAt_ = 0.0;          // when the last present put a picture up (clockSeconds)
  SDL_Rect target_{};             // where the texture goes in the window (4:3)
  veldo::ScreenColors colors_{};  // the palette as texture pixels
  uint64_t colorsVersion_ = 0;    // paletteVersion() that colors_ was built from
  bool colorsBuilt_ = false;      // false until the first present builds colors_
  TerminalInput terminal_;        // keys typed on the terminal count like the window's
  int keys_[64] = {};             // keys typed but not read yet, a ring
  int keyHead_ = 0;
  int keyCount_ = 0;
};

}  // namespace veldo::demo
