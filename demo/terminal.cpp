#include "terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform.h"

namespace veldo::demo {
namespace {

// The terminal as it was found, for whoever holds it: one at a time, and
// reachable from the signal handler.
struct termios savedTerminal;
int savedFd = -1;
volatile sig_atomic_t terminalChanged = 0;
// A signal that ends the program ends the line first when standard output
// is a terminal, so that the shell's prompt does not follow "Hit any key to
// begin" on its line.
bool endLineOnSignal = false;

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof endingSignals / sizeof endingSignals[0]];

// Restores the terminal, then lets the signal do what it would have done.
void restoreAndReraise(int sig) {
  if (terminalChanged != 0) tcsetattr(savedFd, TCSAFLUSH, &savedTerminal);
  terminalChanged = 0;
  if (endLineOnSignal) {
    const ssize_t written = ::write(STDOUT_FILENO, "\n", 1);  // nothing to do if it fails
    (void)written;
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Puts the terminal on `fd` into non-canonical mode without echo. With
// `blocking` a read waits for one byte; otherwise it returns at once. Signal
// keys keep working, and Enter arrives as carriage return, as from the window.
bool takeTerminal(int fd, bool blocking) {
  if (terminalChanged != 0 || isatty(fd) == 0 || tcgetattr(fd, &savedTerminal) != 0) return false;
  savedFd = fd;
  endLineOnSignal = isatty(STDOUT_FILENO) != 0;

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

void KeyDecoder::push(int key) {
  if (count_ == static_cast<int>(std::size(keys_))) return;  // typed far ahead: dropped
  keys_[(head_ + count_) % static_cast<int>(std::size(keys_))] = key;
  ++count_;
}

int KeyDecoder::take() {
  const int key = keys_[head_];
  head_ = (head_ + 1) % static_cast<int>(std::size(keys_));
  --count_;
  return key;
}

void KeyDecoder::ground(unsigned char b) {
  if (b == 27) {
    state_ = State::escape;
  } else if (b >= 32 && b < 127) {
    push(b);
  } else if (b == '\r' || b == '\n') {
    push(13);
  } else if (b == 127 || b == 8) {
    push(8);
  } else if (b == 9) {
    push(9);
  } else if (b >= 0xc0) {
    state_ = State::utf8;  // a character beyond ASCII: no key has it
  }
  // Other control bytes and stray continuation bytes type nothing.
}

void KeyDecoder::feed(const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const unsigned char b = bytes[i];
    switch (state_) {
      case State::ground:
        ground(b);
        break;
      case State::escape:
        state_ = State::ground;
        if (b == '[') {
          state_ = State::csi;
        } else if (b == 'O') {
          state_ = State::ss3;
        } else if (b == 'P' || b == ']' || b == '_' || b == '^' || b == 'X') {
          state_ = State::string;  // a terminal's answer, up to its terminator
        } else if (b == 27) {
          push(keyEsc);  // Esc pressed twice: the second may begin anything
          state_ = State::escape;
        } else {
          ground(b);  // Alt with a key: the key
        }
        break;
      case State::csi:
        // Parameters and intermediates (0x20 to 0x3f) up to a final byte.
        if (b >= 0x40 && b <= 0x7e) {
          state_ = State::ground;
        } else if (b < 0x20 || b > 0x7e) {
          state_ = State::ground;
          ground(b);  // not a sequence after all
        }
        break;
      case State::ss3:
        state_ = State::ground;  // one more byte names the key
        break;
      case State::string:
        if (b == 7) {
          state_ = State::ground;
        } else if (b == 27) {
          state_ = State::stringEscape;
        }
        break;
      case State::stringEscape:
        state_ = b == '\\' ? State::ground : State::string;
        break;
      case State::utf8:
        if ((b & 0xc0) != 0x80) {
          state_ = State::ground;
          ground(b);
        }
        break;
    }
  }
}

void KeyDecoder::flush() {
  if (state_ == State::escape) push(keyEsc);
  if (state_ != State::utf8) state_ = State::ground;
}

bool TerminalInput::begin() {
  if (active_ || !takeTerminal(fd_, false)) return false;
  active_ = true;
  decoder_ = KeyDecoder{};
  return true;
}

void TerminalInput::end() {
  if (!active_) return;
  giveBackTerminal();
  active_ = false;
  decoder_ = KeyDecoder{};
}

int TerminalInput::poll() {
  if (!active_) return -1;
  if (decoder_.empty()) {
    // No more bytes than keys the decoder can hold, so none is lost; the
    // rest waits in the terminal.
    unsigned char bytes[64];
    ssize_t n = 0;
    do {
      n = ::read(fd_, bytes, sizeof bytes);
    } while (n < 0 && errno == EINTR);
    const auto now = std::chrono::steady_clock::now();
    if (n > 0) {
      decoder_.feed(bytes, static_cast<size_t>(n));
      lastBytes_ = now;
    } else if (decoder_.pending() && now - lastBytes_ >= std::chrono::milliseconds(escapeWaitMs)) {
      decoder_.flush();
    }
  }
  return decoder_.empty() ? -1 : decoder_.take();
}

}  // namespace veldo::demo
