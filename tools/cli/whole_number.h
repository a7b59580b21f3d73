// Whole numbers on the command line, shared by the programs' option parsers.
#pragma once

#include <cstdint>
#include <string>

namespace veldo::cli {

/// A decimal whole number from `low` to `high`, digits only (no sign, no
/// spaces, at most ten digits, so it cannot overflow); false and `value`
/// untouched otherwise.
inline bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace veldo::cli
