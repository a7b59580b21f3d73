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
#include "terminal_display.h"

namespace veldo::demo {

/// Turns the bytes a terminal sends into key codes as the window gives
/// them: printable characters as themselves, Enter 13, Backspace 8, Tab 9,
/// Esc 27. Escape sequences (arrow and function keys, terminal answers) are
/// dropped whole; Alt with a key gives the key. A lone ESC is told from the
/// start of a sequence by time: when nothing follows it, the caller waits a
/// few milliseconds and, if still nothing came, calls flush().
class KeyDecoder {
 public:
  void feed(const unsigned char* bytes, size_t count);
  /// True while a sequence has begun and not ended (a lone ESC included).
  bool pending() const { return state_ != State::ground; }
  /// No more bytes came: a lone ESC is Esc, a sequence cut short is dropped.
  void flush();
  bool empty() const { return count_ == 0; }
  /// The oldest decoded key; call only when not empty().
  int take();

 private:
  enum class State { ground, escape, csi, ss3, string, stringEscape, utf8 };
  void ground(unsigned char b);
  void push(int key);

  State state_ = State::ground;
  int keys_[64] = {};  // decoded and not taken yet, a ring
  int head_ = 0;
  int count_ = 0;
};

class TerminalPlatform final : public HostPlatform {
 public:
  /// Reads what the terminal can show from the environment, or takes the
  /// way of drawing that --terminal=MODE forces.
  explicit TerminalPlatform(const Options& options);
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
  void pace();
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
  std::chrono::steady_clock::time_point nextRefresh_;
};

}  // namespace veldo::demo
