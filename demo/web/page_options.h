// The page's arguments: its URL's ?frames=N and ?keys=SCRIPT, which it
// passes on as --frames=N and --keys=SCRIPT. They are read here without the
// programs' command-line layer (CLI11, and the WebAssembly exceptions it
// refuses options with, were about half of the page's weight), through the
// same key-script reader and with the program's refusals word for word.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace veldo::demo {

/// --frames=N and --keys=SCRIPT, as the page passes them, into `options`
/// as the program takes them (several --keys add up; keys given for one
/// frame move to the following frames). False with the program's one-line
/// refusal in `error`, `options` untouched, for a malformed value or any
/// other argument.
bool parsePageOptions(int argc, const char* const* argv, Options& options, std::string& error);

}  // namespace veldo::demo
