/*
 * Turns a script such as "10:t,20:esc" into frame and key code pairs, appended to the caller's
 * list in the order written, neither sorted nor deduplicated.
 */
#include "key_script.h"

#include "whole_number.h"

namespace veldo::cli {
namespace {

constexpr int64_t maxFrame = 2147483647;  // the frame counters' signed 32-bit range

struct KeyName {
  const char* name;
  int code;
};
// Keys that are awkward to write in a script or in a shell.
constexpr KeyName keyNames[] = {
    {"esc", 27},    {"space", ' '},  {"comma", ','}, {"plus", '+'},
    {"minus", '-'}, {"equals", '='}, {"enter", 13},  {"tab", 9},
};

bool parseKeyName(const std::string& text, int& code) {
  // A comma has to be spelled "comma", because the script is split at commas before any key is
  // read.
  if (text.size() == 1 && text[0] > ' ' && text[0] < 127 && text[0] != ',') {
    code = static_cast<unsigned char>(text[0]);
    return true;
  }
  for (const KeyName& k : keyNames) {
    if (text == k.name) {
      code = k.code;
      return true;
    }
  }
  return false;
}

}  // namespace

bool readKeyScript(const std::string& script, std::vector<ScriptedKey>& keys, std::string& error) {
  // Entries collect here first, so a malformed one leaves `keys` as it was.
  std::vector<ScriptedKey> parsed;
  size_t pos = 0;
  while (true) {
    const size_t end = script.find(',', pos);
    const std::string item =
        script.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // The first colon splits the entry, so "5::" is the colon key at frame 5.
    const size_t colon = item.find(':');
    int64_t frame = 0;
    int code = 0;
    if (colon == std::string::npos ||
        !parseWholeNumber(item.substr(0, colon), 1, maxFrame, frame) ||
        !parseKeyName(item.substr(colon + 1), code)) {
      error = "malformed key script entry '" + item +
              "' in --keys (expected FRAME:KEY, e.g. 10:t,20:esc; see --help)";
      return false;
    }
    parsed.push_back({frame, code});
    // Tested only after the item is parsed, so an empty script or a trailing comma is refused as
    // an empty entry.
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  keys.insert(keys.end(), parsed.begin(), parsed.end());
  return true;
}

}  // namespace veldo::cli
