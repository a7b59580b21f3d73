// Keys from the terminal: the start key, read from the terminal or from
// whatever standard input is, and the keys typed on the terminal while the
// program runs.
#pragma once

#include <unistd.h>

#include <cstddef>

namespace veldo::demo {

/// Waits for one key. When standard input is a terminal the key is read
/// without echo and without waiting for Enter, and the terminal is restored
/// afterwards, also when a signal ends the program meanwhile. Otherwise one
/// byte is read; end of input counts as a key (returned as 0), so that a
/// run from a script never hangs.
int readStartKey();

/// The keys typed on a terminal while the program runs, with the codes the
/// window gives: printable characters as themselves, Esc 27, Enter 13,
/// Backspace 8, Tab 9. The escape sequences of cursor and function keys are
/// skipped whole; other control characters and bytes beyond ASCII are
/// dropped. Ctrl-C and the other signal keys keep their meaning.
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

  /// Non-blocking: the next key typed, or -1 when none is waiting.
  int poll();

 private:
  void fill();

  int fd_;
  bool active_ = false;
  unsigned char bytes_[64] = {};  // read from the terminal, not yet taken apart
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace veldo::demo
