// Key scripts, "FRAME:KEY[,FRAME:KEY...]", as the demo and the viewer take
// them with --keys: FRAME a whole number from 1, KEY one printable
// character other than a comma and a space, or one of the names esc, space,
// comma, plus, minus, equals, enter, tab.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veldo::cli {

/// A key pressed in a given frame (frames count from 1).
struct ScriptedKey {
  int64_t frame;
  int key;  ///< its character; 27 for Esc, 13 for Enter, 9 for Tab
};

/// The keys of `script` in the order written, appended to `keys`. False
/// with the one-line refusal naming the first malformed entry in `error`
/// (and `keys` unchanged) otherwise.
bool readKeyScript(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error);

}  // namespace veldo::cli
