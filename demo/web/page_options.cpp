/*
 * Splits each argument at its first equals sign and collects the values in a local Options. The
 * caller's object is replaced only once all arguments have passed, so a refusal halfway leaves no
 * partial settings.
 */
#include "page_options.h"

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
    // The npos test also guards the substr below, where npos + 1 would wrap to 0 and take the
    // whole argument as value.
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
  // Runs after the loop because keys from separate --keys arguments can share a frame.
  oneKeyPerFrame(o.keys);  // one key a frame, as the program
  options = std::move(o);
  return true;
}

}  // namespace veldo::demo
