#include "page_options.h"

#include <algorithm>
#include <cstdint>

#include "key_script.h"
#include "whole_number.h"

namespace veldo::demo {
namespace {

constexpr int64_t maxFrame = 2147483647;  // the frame counter's signed 32-bit range

}  // namespace

bool parsePageOptions(int argc, const char* const* argv, Options& options, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (equals == std::string::npos || (name != "--frames" && name != "--keys")) {
      error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
    const std::string value = arg.substr(equals + 1);
    if (name == "--frames") {
      if (!cli::parseWholeNumber(value, 1, maxFrame, o.frames)) {
        error = "--frames needs a whole number from 1 to " + std::to_string(maxFrame) + ", not '" +
                value + "'";
        return false;
      }
    } else if (!cli::readKeyScript(value, o.keys, error)) {
      return false;
    }
  }
  // One key a frame: a key whose frame is taken moves to the next free one,
  // keys of the same frame in the order given.
  std::stable_sort(o.keys.begin(), o.keys.end(),
                   [](const ScriptedKey& a, const ScriptedKey& b) { return a.frame < b.frame; });
  for (size_t i = 1; i < o.keys.size(); ++i) {
    o.keys[i].frame = std::max(o.keys[i].frame, o.keys[i - 1].frame + 1);
  }
  options = std::move(o);
  return true;
}

std::vector<ScriptedKey> pageKeySchedule(const Options& options) {
  std::vector<ScriptedKey> keys;
  for (const ScriptedKey& k : options.keys) {
    if (options.frames != 0 && k.frame >= options.frames) break;
    keys.push_back(k);
  }
  if (options.frames != 0) keys.push_back({options.frames, 27});
  return keys;
}

}  // namespace veldo::demo
