#include "terminal_platform.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "png_writer.h"
#include "terminal.h"
#include "terminfo.h"

extern char** environ;

namespace veldo::demo {

// ---------------------------------------------------------------------------
// The terminal's modes, kept where a signal handler can restore them

namespace {

// Alternate screen, cursor hidden, no wrapping at the right edge; and back.
// A terminal without colours gets only what the terminal database lists
// for it. Set before the handlers are installed, read by them.
constexpr char colourEnter[] = "\x1b[?1049h\x1b[?25l\x1b[?7l";
constexpr char colourLeave[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
std::string plainEnter, plainLeave;
const char* enterSequence = colourEnter;
size_t enterSize = sizeof colourEnter - 1;
const char* leaveSequence = colourLeave;
size_t leaveSize = sizeof colourLeave - 1;
// Whether a signal that ends the program ends a line first, so that the
// shell's prompt starts on a line of its own.
bool stdoutIsTerminal = false;

struct termios savedTerminal;
struct termios rawTerminal;
int terminalFd = -1;  // the terminal whose input modes are changed, or -1
volatile sig_atomic_t terminalActive = 0;
volatile sig_atomic_t terminalResized = 0;
volatile sig_atomic_t terminalContinued = 0;

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
struct sigaction previousEnding[std::size(endingSignals)];
struct sigaction previousStop;
struct sigaction previousResize;

void writeAll(const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

// Both run in signal handlers too: only async-signal-safe calls.
void applyTerminal() {
  if (terminalFd >= 0) tcsetattr(terminalFd, TCSANOW, &rawTerminal);
  writeAll(enterSequence, enterSize);
}

// Keys typed and not read are dropped with the raw mode, so that they do not
// turn up at the shell.
void restoreTerminal() {
  writeAll(leaveSequence, leaveSize);
  if (terminalFd >= 0) tcsetattr(terminalFd, TCSAFLUSH, &savedTerminal);
}

void onEndingSignal(int sig) {
  if (terminalActive != 0) restoreTerminal();
  if (stdoutIsTerminal) writeAll("\n", 1);
  terminalActive = 0;
  std::signal(sig, SIG_DFL);
  std::raise(sig);  // delivered, with its default action, when the handler returns
}

void onStop(int) {
  const int savedErrno = errno;
  const bool active = terminalActive != 0;
  if (active) restoreTerminal();
  // Stop for real, then take the terminal back and have the picture redrawn.
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  std::raise(SIGTSTP);
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  if (active) {
    applyTerminal();
    terminalContinued = 1;
  }
  errno = savedErrno;
}

void onResize(int) {
  terminalResized = 1;
}

void installHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = onEndingSignal;
  for (size_t i = 0; i < std::size(endingSignals); ++i) {
    sigaction(endingSignals[i], &action, &previousEnding[i]);
  }
  action.sa_handler = onStop;
  sigaction(SIGTSTP, &action, &previousStop);
  action.sa_handler = onResize;
  action.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &action, &previousResize);
}

void removeHandlers() {
  for (size_t i = 0; i < std::size(endingSignals); ++i) {
    sigaction(endingSignals[i], &previousEnding[i], nullptr);
  }
  sigaction(SIGTSTP, &previousStop, nullptr);
  sigaction(SIGWINCH, &previousResize, nullptr);
}

TerminalSize querySize() {
  TerminalSize size;
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    size.cols = ws.ws_col;
    size.rows = ws.ws_row;
    size.pixelWidth = ws.ws_xpixel;
    size.pixelHeight = ws.ws_ypixel;
  }
  return size;
}

}  // namespace

// ---------------------------------------------------------------------------
// The platform

TerminalPlatform::TerminalPlatform(const Options& options, const TerminalAbility& ability)
    : HostPlatform(options) {
  TerminalGraphics forced = TerminalGraphics::symbols;
  bool force = true;
  switch (options.terminal) {
    case TerminalOption::sixels:
      forced = TerminalGraphics::sixels;
      break;
    case TerminalOption::kitty:
      forced = TerminalGraphics::kitty;
      break;
    case TerminalOption::symbols:
      break;
    default:
      force = false;
      break;
  }
  mode_ = detectTerminal(environ, force ? &forced : nullptr, &info_);
  if (!ability.colours) {
    // A vt100 and its kind: plain characters, and only the database's own
    // sequences for taking the screen and giving it back.
    mode_.colors = TerminalColors::none;
    plainEnter = ability.enter;
    plainLeave = ability.leave;
    enterSequence = plainEnter.c_str();
    enterSize = plainEnter.size();
    leaveSequence = plainLeave.c_str();
    leaveSize = plainLeave.size();
  }
  stdoutIsTerminal = isatty(STDOUT_FILENO) != 0;
}

TerminalPlatform::~TerminalPlatform() {
  if (graphics_) {
    terminalActive = 0;
    restoreTerminal();
    removeHandlers();
  }
  display_.reset();
  if (info_ != nullptr) chafa_term_info_unref(info_);
}

bool TerminalPlatform::enterGraphicsMode() {
  std::fflush(stdout);
  inputFd_ = -1;
  terminalFd = -1;
  if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
    inputFd_ = STDIN_FILENO;
    terminalFd = STDIN_FILENO;
    rawTerminal = savedTerminal;
    // Each key as it is typed, unechoed, Enter as 13 and Ctrl-S as a key;
    // Ctrl-C and Ctrl-Z keep their signals. Reads never wait.
    rawTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    rawTerminal.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | ISTRIP));
    rawTerminal.c_cc[VMIN] = 0;
    rawTerminal.c_cc[VTIME] = 0;
  }
  installHandlers();
  terminalResized = 0;
  terminalContinued = 0;
  terminalActive = 1;
  applyTerminal();

  clearScreen();
  display_ = std::make_unique<TerminalDisplay>(mode_, info_, querySize());
  redraw_ = true;
  outputLost_ = false;
  colorsBuilt_ = false;
  graphics_ = true;
  startRefreshBeat();
  return true;
}

void TerminalPlatform::leaveGraphicsMode() {
  if (!graphics_) return;
  // The last frame is shown too, as the screenshot has it.
  present();
  display_->finish(out_);
  send(out_);
  out_.clear();
  writeFinalPictures();
  const double now = clockSeconds();  // the last picture, shown now for one refresh
  finishCapture(now, now + 1.0 / 70.0);
  terminalActive = 0;
  restoreTerminal();
  removeHandlers();
  graphics_ = false;
  inputFd_ = -1;
  returnToTextMode();
}

void TerminalPlatform::waitRetrace() {
  countRetrace();
  if (terminalResized != 0) {
    terminalResized = 0;
    display_->resize(querySize());
    redraw_ = true;
  }
  if (terminalContinued != 0) {
    terminalContinued = 0;
    display_->invalidate();
    redraw_ = true;
  }
  pace();
  // The terminal shows the picture that screen memory held since the last
  // refresh, and that the pictures written take too; the one staged since
  // then takes its place for the next.
  present();
  captureShown(clockSeconds());
  showStaged();
}

void TerminalPlatform::present() {
  const uint64_t version = paletteVersion();
  const uint8_t* src = screen();
  // An unchanged screen costs nothing: no picture is made and nothing sent.
  if (!redraw_ && version == shownVersion_ && std::memcmp(src, shown_, displayPixels) == 0) return;
  if (!colorsBuilt_ || colorsVersion_ != version) {
    const uint8_t* p = palette();
    for (int i = 0; i < 256; ++i) {
      colors_[i] = (uint32_t{widenComponent(p[3 * i])} << 16) |
                   (uint32_t{widenComponent(p[3 * i + 1])} << 8) | widenComponent(p[3 * i + 2]);
    }
    colorsVersion_ = version;
    colorsBuilt_ = true;
  }
  uint8_t* dst = rgb_;
  for (int i = 0; i < displayPixels; ++i) {
    const uint32_t c = colors_[src[i]];
    dst[0] = static_cast<uint8_t>(c >> 16);
    dst[1] = static_cast<uint8_t>(c >> 8);
    dst[2] = static_cast<uint8_t>(c);
    dst += 3;
  }
  std::memcpy(shown_, src, displayPixels);
  shownVersion_ = version;
  redraw_ = false;
  display_->draw(rgb_, displayWidth, displayHeight, out_);
  send(out_);
  out_.clear();
}

void TerminalPlatform::send(const std::string& bytes) {
  if (outputLost_) return;
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd out {
        STDOUT_FILENO, POLLOUT, 0
      };
      ::poll(&out, 1, 100);
      continue;
    }
    if (n <= 0) {
      outputLost_ = true;  // the terminal is gone: the run ends with the next key
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void TerminalPlatform::readInput(int timeoutMs) {
  if (inputFd_ < 0) return;
  unsigned char buf[256];
  int wait = timeoutMs;
  while (true) {
    struct pollfd in {
      inputFd_, POLLIN, 0
    };
    const int r = ::poll(&in, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // nothing more to read for now
    const ssize_t n = ::read(inputFd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      inputFd_ = -1;  // hung up: no more keys
      break;
    }
    decoder_.feed(buf, static_cast<size_t>(n));
    // Whatever else is there already; and after an ESC, a few milliseconds
    // for the rest of its sequence.
    wait = decoder_.pending() ? escapeWaitMs : 0;
  }
  if (decoder_.pending()) decoder_.flush();
}

int TerminalPlatform::keyWaiting() {
  if (scriptedKeyDue() || outputLost_) return 1;
  readInput(0);
  return decoder_.empty() ? 0 : 1;
}

int TerminalPlatform::readKey() {
  if (!graphics_) return readStartKey();
  // A scripted key keeps its frame; typed keys wait for the next free one.
  if (scriptedKeyDue()) return takeScriptedKey();
  while (decoder_.empty()) {
    if (outputLost_ || inputFd_ < 0) return keyEsc;
    readInput(-1);
  }
  return decoder_.take();
}

}  // namespace veldo::demo
