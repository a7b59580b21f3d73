#include "terminal.h"

#include <termios.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace veldo::demo {
namespace {

// The terminal as it was found, for whoever holds it: one at a time, and
// reachable from the signal handler.
struct termios savedTerminal;
int savedFd = -1;
volatile sig_atomic_t terminalChanged = 0;

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof endingSignals / sizeof endingSignals[0]];

// Restores the terminal, then lets the signal do what it would have done.
void restoreAndReraise(int sig) {
  if (terminalChanged != 0) tcsetattr(savedFd, TCSAFLUSH, &savedTerminal);
  terminalChanged = 0;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Puts the terminal on `fd` into non-canonical mode without echo. With
// `blocking` a read waits for one byte; otherwise it returns at once. Signal
// keys keep working, and Enter arrives as carriage return, as from the window.
bool takeTerminal(int fd, bool blocking) {
  if (terminalChanged != 0 || isatty(fd) == 0 || tcgetattr(fd, &savedTerminal) != 0) return false;
  savedFd = fd;

  struct sigaction action {};
  action.sa_handler = restoreAndReraise;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof endingSignals / sizeof endingSignals[0]; ++i) {
    sigaction(endingSignals[i], &action, &previousActions[i]);
  }

  struct termios raw = savedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
  raw.c_cc[VMIN] = blocking ? 1 : 0;
  raw.c_cc[VTIME] = 0;
  terminalChanged = 1;
  // What was typed before counts: no flush on the way in.
  tcsetattr(fd, TCSANOW, &raw);
  return true;
}

// Discards what is unread and restores the terminal as it was found.
void giveBackTerminal() {
  tcsetattr(savedFd, TCSAFLUSH, &savedTerminal);
  terminalChanged = 0;
  for (size_t i = 0; i < sizeof endingSignals / sizeof endingSignals[0]; ++i) {
    sigaction(endingSignals[i], &previousActions[i], nullptr);
  }
  savedFd = -1;
}

int readByte(int fd) {
  unsigned char c = 0;
  while (true) {
    ssize_t n = ::read(fd, &c, 1);
    if (n == 1) return c;
    if (n == 0) return 0;  // end of input counts as a key
    if (errno != EINTR) return 0;
  }
}

}  // namespace

int readStartKey() {
  if (!takeTerminal(STDIN_FILENO, true)) return readByte(STDIN_FILENO);
  int key = readByte(STDIN_FILENO);
  giveBackTerminal();
  return key;
}

bool TerminalInput::begin() {
  if (active_ || !takeTerminal(fd_, false)) return false;
  active_ = true;
  start_ = end_ = 0;
  return true;
}

void TerminalInput::end() {
  if (!active_) return;
  giveBackTerminal();
  active_ = false;
  start_ = end_ = 0;
}

// Appends what the terminal holds to the bytes not yet taken, without waiting.
void TerminalInput::fill() {
  if (start_ > 0) {
    std::memmove(bytes_, bytes_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (end_ < sizeof bytes_) {
    ssize_t n = ::read(fd_, bytes_ + end_, sizeof bytes_ - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // nothing waiting (or the terminal is gone)
  }
}

int TerminalInput::poll() {
  if (!active_) return -1;
  while (true) {
    if (start_ == end_) fill();
    if (start_ == end_) return -1;
    const unsigned char c = bytes_[start_++];
    if (c == 27) {
      // A key that sends a sequence sends it at once: Esc followed by '['
      // or 'O' in the same burst is a cursor or function key, not Esc.
      if (start_ == end_) fill();
      if (start_ < end_ && bytes_[start_] == 'O') {
        start_ = start_ + 2 < end_ ? start_ + 2 : end_;  // "Esc O x"
        continue;
      }
      if (start_ < end_ && bytes_[start_] == '[') {
        // "Esc [" parameters and intermediates, then one final byte.
        ++start_;
        while (start_ < end_ && (bytes_[start_] < 0x40 || bytes_[start_] > 0x7e)) ++start_;
        if (start_ < end_) ++start_;
        continue;
      }
      return 27;
    }
    if (c == 127) return 8;  // the terminal's Backspace
    if (c == '\n') return 13;
    if (c == 8 || c == 9 || c == 13 || (c >= 32 && c < 127)) return c;
    // Other control characters and bytes of non-ASCII characters: no key.
  }
}

}  // namespace veldo::demo
