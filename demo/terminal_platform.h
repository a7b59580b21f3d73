// The platform in the text terminal the program runs in (--terminal): the
// screen drawn with chafa (terminal_display.h) in the terminal's alternate
// screen, keys read raw from the terminal, paced to the 70 Hz of the
// original display mode. The terminal is restored on every way out: the end
// of the run, an error, a signal that ends the program, and a stop (Ctrl-Z),
// after which the picture comes back.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "host_platform.h"
#include "terminal.h"
#include "terminal_display.h"
#include "terminfo.h"

namespace veldo::demo {

class TerminalPlatform final : public HostPlatform {
 public:
  /// Reads what the terminal can show from the environment, or takes the
  /// way of drawing that --terminal=MODE forces; a terminal that `ability`
  /// gives no colours is drawn in plain characters.
  TerminalPlatform(const Options& options, const TerminalAbility& ability);
  ~TerminalPlatform() override;
  TerminalPlatform(const TerminalPlatform&) = delete;
  TerminalPlatform& operator=(const TerminalPlatform&) = delete;

  bool enterGraphicsMode() override;
  void leaveGraphicsMode() override;
  void waitRetrace() override;
  int keyWaiting() override;
  int readKey() override;

 private:
  void present();
  void readInput(int timeoutMs);
  void send(const std::string& bytes);

  TerminalMode mode_;
  ChafaTermInfo* info_ = nullptr;
  std::unique_ptr<TerminalDisplay> display_;
  KeyDecoder decoder_;
  int inputFd_ = -1;  // the terminal keys come from; -1 when standard input is not one
  bool graphics_ = false;
  std::string out_;
  bool redraw_ = true;       // the terminal's contents are unknown: draw even an unchanged screen
  bool outputLost_ = false;  // the terminal no longer takes output: the run ends
  uint8_t rgb_[displayPixels * 3] = {};
  uint8_t shown_[displayPixels] = {};  // the screen memory as last drawn
  uint32_t colors_[256] = {};          // the palette, packed 0xRRGGBB
  uint64_t colorsVersion_ = 0;         // paletteVersion() that colors_ was built from
  bool colorsBuilt_ = false;
  uint64_t shownVersion_ = 0;  // palette version of the last drawn picture
};

}  // namespace veldo::demo
