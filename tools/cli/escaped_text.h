// A file name (or any bytes) as one line of text: control characters,
// backslashes and double quotes escaped as in JSON, and each byte that is
// not part of a well-formed UTF-8 sequence written as \udcXX (XX its value,
// 80 to FF), the lone surrogate of Python's "surrogateescape" error handler,
// so that the exact bytes can be recovered. veldo-info's JSON strings and
// the viewer's messages escape names alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace veldo::cli {

/// The length of the well-formed UTF-8 sequence at s (at most n bytes), or 0.
inline size_t utf8Length(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  size_t len = 0;
  uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

/// `s` escaped (without surrounding quotes).
inline std::string escapedText(const std::string& s) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t len = utf8Length(p + i, s.size() - i); len > 0) {
      out.append(s, i, len);
      i += len;
      continue;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\udc%02x", c);
      out += buf;
    }
    ++i;
  }
  return out;
}

}  // namespace veldo::cli
