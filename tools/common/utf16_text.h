// UTF-16LE text as firmware stores it (user-interface sections, variable names), read as
// UTF-8 for the reports.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "include/le_access.h"

namespace hostlib {

inline bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Stops at the first NUL or the end of `text`; an unpaired surrogate or an odd last byte
// becomes U+FFFD, so any bytes give a printable text.
inline std::string DecodeUtf16(std::span<const uint8_t> text) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  size_t at = 0;
  while (text.size() - at >= 2) {
    const char32_t unit = LoadLe16(text.data() + at);
    at += 2;
    if (unit == 0) {
      return out;
    }
    if (IsHighSurrogate(unit) && text.size() - at >= 2) {
      const char32_t next = LoadLe16(text.data() + at);
      if (IsLowSurrogate(next)) {
        at += 2;
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        continue;
      }
    }
    AppendUtf8(out, IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacement : unit);
  }
  if (at != text.size()) {
    AppendUtf8(out, kReplacement);
  }
  return out;
}

}  // namespace hostlib
