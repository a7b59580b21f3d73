// The terminal's keys during a run, through a pseudo-terminal: what is typed
// arrives as the window's key codes, one key per poll, without echo, and the
// terminal is given back as it was with nothing left unread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "terminal.h"

namespace veldo::demo {
namespace {

// A pseudo-terminal: what is written to `master` is typed on `slave`.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  void type(const std::string& text) const {
    ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    tcdrain(master);
  }
};

// Bytes waiting to be read on `fd`, after giving the pty a moment to pass
// them on.
int waitingBytes(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, timeoutMs);
  int n = 0;
  ioctl(fd, FIONREAD, &n);
  return n;
}

// Polls until `count` keys arrived or a second passed; then once more, to
// see that nothing else comes.
std::vector<int> keysTyped(TerminalInput& input, size_t count) {
  std::vector<int> keys;
  for (int i = 0; i < 1000 && keys.size() < count; ++i) {
    int k = input.poll();
    if (k >= 0) {
      keys.push_back(k);
    } else {
      usleep(1000);
    }
  }
  usleep(20000);
  for (int k = input.poll(); k >= 0; k = input.poll()) keys.push_back(k);
  return keys;
}

TEST(DemoTerminal, TypedKeysArriveWithTheWindowsCodesOneAtATime) {
  Pty pty;
  ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
  TerminalInput input(pty.slave);
  ASSERT_TRUE(input.begin());
  EXPECT_EQ(input.poll(), -1);  // nothing typed yet, and poll does not wait

  struct Case {
    const char* what;
    std::string typed;
    std::vector<int> keys;
  };
  const Case cases[] = {
      {"printable keys in order", "tz1+-=", {'t', 'z', '1', '+', '-', '='}},
      {"Esc alone", "\x1b", {27}},
      {"two Escs", "\x1b\x1b", {27, 27}},
      {"Enter, Backspace, Tab", "\r\x7f\t", {13, 8, 9}},
      {"cursor and function keys are skipped whole", "\x1b[A\x1b[15~\x1bOPe", {'e'}},
      {"control characters and non-ASCII bytes give no key", "\x01\x04\xc3\xa9l", {'l'}},
  };
  for (const Case& c : cases) {
    pty.type(c.typed);
    EXPECT_EQ(keysTyped(input, c.keys.size()), c.keys) << c.what;
  }
  // An ESC whose sequence comes a moment later, within the wait, is no Esc.
  pty.type("\x1b");
  EXPECT_EQ(input.poll(), -1);
  pty.type("[Ae");
  EXPECT_EQ(keysTyped(input, 1), std::vector<int>{'e'}) << "a cursor key sent in two pieces";

  // Nothing typed was echoed to the terminal's screen.
  EXPECT_EQ(waitingBytes(pty.master, 0), 0);
  input.end();
}

TEST(DemoTerminal, GivesTheTerminalBackAsFoundWithNothingLeftUnread) {
  Pty pty;
  ASSERT_GE(pty.slave, 0) << "no pseudo-terminal";
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  {
    TerminalInput input(pty.slave);
    ASSERT_TRUE(input.begin());
    EXPECT_FALSE(TerminalInput(pty.slave).begin()) << "one terminal at a time";
    termios during{};
    tcgetattr(pty.slave, &during);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C must still end the program";

    pty.type("ab");
    EXPECT_EQ(keysTyped(input, 1).front(), 'a');  // 'b' read from the terminal but not taken
    pty.type("left over\n");
    ASSERT_GT(waitingBytes(pty.slave, 1000), 0);
    // The destructor ends the run like end() does.
  }
  EXPECT_EQ(waitingBytes(pty.slave, 50), 0) << "typed keys were left for the shell";
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);

  // Taken again after being given back.
  TerminalInput again(pty.slave);
  EXPECT_TRUE(again.begin());
}

TEST(DemoTerminal, NotATerminalIsLeftAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "t", 1), 1);
  TerminalInput input(fds[0]);
  EXPECT_FALSE(input.begin());
  EXPECT_EQ(input.poll(), -1);
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1) << "the pipe's byte was taken";
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace veldo::demo
