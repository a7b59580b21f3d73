#include "terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace veldo::demo {
namespace {

struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof endingSignals / sizeof endingSignals[0]];

// Restores the terminal, then lets the signal do what it would have done.
void restoreAndReraise(int sig) {
  if (terminalChanged != 0) tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  terminalChanged = 0;
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

int readByte() {
  unsigned char c = 0;
  while (true) {
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n == 0) return 0;  // end of input counts as a key
    if (errno != EINTR) return 0;
  }
}

}  // namespace

int readStartKey() {
  if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return readByte();

  struct sigaction action {};
  action.sa_handler = restoreAndReraise;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof endingSignals / sizeof endingSignals[0]; ++i) {
    sigaction(endingSignals[i], &action, &previousActions[i]);
  }

  struct termios raw = savedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  terminalChanged = 1;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);

  int key = readByte();

  tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
  terminalChanged = 0;
  for (size_t i = 0; i < sizeof endingSignals / sizeof endingSignals[0]; ++i) {
    sigaction(endingSignals[i], &previousActions[i], nullptr);
  }
  return key;
}

}  // namespace veldo::demo
