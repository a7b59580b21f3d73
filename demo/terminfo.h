// What the terminal database (terminfo) says a terminal can do, for drawing
// the screen in it with --terminal.
#pragma once

#include <string>

namespace veldo::demo {

struct TerminalAbility {
  bool canDraw = false;  ///< the database knows the terminal and gives it cursor addressing (cup)
  bool colours = false;  ///< it shows 8 colours or more (or COLORTERM says 24-bit)
  /// Without canDraw: one line saying why and which setting would work.
  std::string refusal;
  /// For a terminal without colours: the database's own sequences to take
  /// the screen (alternate screen, hidden cursor) and give it back (plain
  /// text, cursor shown, main screen), each empty where it lists none.
  std::string enter, leave;
};

/// Looks `term` (the value of TERM, null when unset) up in the terminal
/// database; `colorterm` is COLORTERM's value or null.
TerminalAbility askTerminalDatabase(const char* term, const char* colorterm);

}  // namespace veldo::demo
