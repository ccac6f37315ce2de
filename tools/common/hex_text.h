// Hexadecimal on the host side: numbers in messages and reports, with a 0x prefix, and digits
// read from text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace hostlib {

// The one hexadecimal form of every report and message: a lower-case prefix, upper-case digits,
// at least `digits` of them (as many as `value` needs by default): 0x1F, Hex(0x1F, 4) 0x001F.
inline std::string Hex(uint64_t value, int digits = 1) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// An offset in a message, with the start it counts from: "0x18 (from the file)". A nested
// location names its base at every step, so that no offset is read against the wrong one.
inline std::string OffsetFrom(uint64_t offset, const std::string& base) { return Hex(offset) + " (from " + base + ")"; }

// The value of one hexadecimal digit of either case; none for any other character.
inline std::optional<uint8_t> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return static_cast<uint8_t>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<uint8_t>(c - 'a' + 10);
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<uint8_t>(c - 'A' + 10);
  }
  return std::nullopt;
}

}  // namespace hostlib
