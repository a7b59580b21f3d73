// The start key, read from the terminal or from whatever standard input is.
#pragma once

namespace veldo::demo {

/// Waits for one key. When standard input is a terminal the key is read
/// without echo and without waiting for Enter, and the terminal is restored
/// afterwards, also when a signal ends the program meanwhile. Otherwise one
/// byte is read; end of input counts as a key (returned as 0), so that a
/// run from a script never hangs.
int readStartKey();

}  // namespace veldo::demo
