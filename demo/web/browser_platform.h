// The platform of the page: screen memory and palette in memory, drawn into
// the page's canvas after every frame through a 256-entry colour table; keys
// from the page's keydown events (and from a key script); ticks from the
// page's clock. Nothing here blocks: the page's animation callback runs one
// frame of the loop and returns.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "options.h"
#include "platform.h"

namespace veldo::demo {

class BrowserPlatform final : public Platform {
 public:
  /// `keys`: the scripted keys by frame (see keySchedule); they come in
  /// addition to the page's keys.
  explicit BrowserPlatform(std::vector<ScriptedKey> keys);

  bool enterGraphicsMode() override;
  /// The canvas keeps the last frame. The text panel is the page's
  /// terminal: the report starts on a fresh line there, as it does on a
  /// terminal when the display returns to text mode.
  void leaveGraphicsMode() override;
  /// The animation callback is the refresh: counts it and returns.
  void waitRetrace() override { ++retraces_; }
  void uploadPalette(const uint8_t* palette) override;
  uint32_t readTicks() override;
  int keyWaiting() override;
  /// Graphics mode only (the page takes the start key itself): the due
  /// scripted key, else the oldest key of the page, else Esc.
  int readKey() override;
  uint8_t* screen() override { return screen_; }

  /// A key from the page, queued for the frame loop.
  void pressKey(int code) { typed_.push_back(code); }
  /// Draws the screen memory into the canvas, rebuilding the colour table
  /// first when the palette changed since the last time.
  void showScreen();
  /// The keys the frame loop has read, as a key script ("12:t,40:esc"), so
  /// that a run in the page can be repeated headless.
  const std::string& keysRead() const { return keysRead_; }

 private:
  uint8_t screen_[displayPixels] = {};
  uint8_t palette_[768] = {};
  bool paletteChanged_ = true;
  uint32_t colours_[256] = {};           // RGBA of each palette index, as the canvas takes it
  uint32_t pixels_[displayPixels] = {};  // the canvas's picture
  std::vector<ScriptedKey> script_;
  size_t nextScripted_ = 0;
  std::deque<int> typed_;
  std::string keysRead_;
  int64_t retraces_ = 0;
  double clockBase_;
};

}  // namespace veldo::demo
