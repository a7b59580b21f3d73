/*
 * Turns a TERM name into either drawing facts or a one-line refusal. The terminfo entry is loaded
 * first, then queried for cursor addressing, colours and the enter and leave sequences. These
 * queries read curses' current terminal, so they must run between setupterm and del_curterm.
 */
#include "terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cstring>

namespace veldo::demo {
namespace {

const char* const exampleTerm = "TERM=xterm-256color";

// A string capability of the terminal set up last, empty when it has none.
std::string capability(const char* name) {
  char* value = tigetstr(name);
  // tigetstr gives null for a capability the terminal lacks and -1 for a name that is no string
  // capability; neither may be read as text.
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return {};
  return value;
}

}  // namespace

TerminalAbility askTerminalDatabase(const char* term, const char* colorterm) {
  TerminalAbility a;
  if (term == nullptr || term[0] == '\0') {
    a.refusal = std::string(
                    "--terminal needs TERM, which is not set; set it to the terminal's name, "
                    "for example ") +
                exampleTerm;
    return a;
  }
  const std::string name = term;
  int status = 0;
  // With a status pointer, setupterm returns its failure; given null, it would print a message and
  // exit the program.
  if (setupterm(term, STDOUT_FILENO, &status) != OK) {
    a.refusal = "--terminal cannot draw with TERM=" + name +
                (status == 0 ? ": the terminal database has no such terminal"
                             : ": no terminal database was found") +
                "; set TERM to the terminal's name, for example " + exampleTerm;
    return a;
  }
  const bool addressing = !capability("cup").empty();
  const int colours = tigetnum("colors");
  if (addressing) {
    a.canDraw = true;
    // tigetnum is negative when no colour count is listed, so COLORTERM then decides alone.
    a.colours =
        colours >= 8 || (colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 ||
                                                  std::strcmp(colorterm, "24bit") == 0));
    a.enter = capability("smcup") + capability("civis");
    a.leave = capability("sgr0") + capability("cnorm") + capability("rmcup");
  } else {
    a.refusal = "--terminal cannot draw with TERM=" + name +
                ": the terminal database gives it no cursor addressing (cup); set TERM to the "
                "terminal's name, for example " +
                exampleTerm;
  }
  // The sequences are already copied into strings, so the entry can be freed.
  del_curterm(cur_term);
  return a;
}

}  // namespace veldo::demo
