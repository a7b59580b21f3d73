// Keys from the terminal: the start key, read from the terminal or from
// whatever standard input is, and the keys typed on the terminal while the
// program runs.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>

namespace veldo::demo {

/// Waits for one key. When standard input is a terminal the key is read
/// without echo and without waiting for Enter, and the terminal is restored
/// afterwards, also when a signal ends the program meanwhile. Otherwise one
/// byte is read; end of input counts as a key (returned as 0), so that a
/// run from a script never hangs.
int readStartKey();

/// How long the rest of an escape sequence may take to arrive after its
/// ESC: a key that sends a sequence sends it at once, so an ESC with nothing
/// after it for this long was the Esc key.
inline constexpr int escapeWaitMs = 20;

/// Turns the bytes a terminal sends into key codes as the window gives
/// them: printable characters as themselves, Enter 13, Backspace 8, Tab 9,
/// Esc 27. Escape sequences (arrow and function keys, terminal answers) are
/// dropped whole; Alt with a key gives the key. A lone ESC is told from the
/// start of a sequence by time: when nothing follows it for escapeWaitMs,
/// the caller calls flush() and it counts as Esc.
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

/// The keys typed on a terminal while the program runs, with the codes the
/// window gives: printable characters as themselves, Esc 27, Enter 13,
/// Backspace 8, Tab 9, decoded by KeyDecoder: the escape sequences of cursor
/// and function keys are skipped whole, other control characters and
/// characters beyond ASCII are dropped, and an ESC is Esc once nothing has
/// followed it for escapeWaitMs. Ctrl-C and the other signal keys keep their
/// meaning.
///
/// While taken, the terminal neither echoes nor edits lines, and it is
/// restored as it was found by end(), by the destructor, and when a signal
/// ends the program. Whatever was typed but not read by then is discarded,
/// so that nothing lands in the shell afterwards. One terminal at a time.
class TerminalInput {
 public:
  explicit TerminalInput(int fd = STDIN_FILENO) : fd_(fd) {}
  ~TerminalInput() { end(); }
  TerminalInput(const TerminalInput&) = delete;
  TerminalInput& operator=(const TerminalInput&) = delete;

  /// Takes the terminal. False, and nothing changed, when the descriptor is
  /// not a terminal or another TerminalInput holds one.
  bool begin();
  /// Discards unread input and gives the terminal back. Does nothing when
  /// not taken.
  void end();
  bool active() const { return active_; }

  /// Non-blocking: the next key typed, or -1 when none is waiting (also
  /// while an ESC waits to be told from the start of a sequence).
  int poll();

 private:
  int fd_;
  bool active_ = false;
  KeyDecoder decoder_;
  std::chrono::steady_clock::time_point lastBytes_;  // when the terminal last sent something
};

}  // namespace veldo::demo
