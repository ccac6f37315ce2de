/*
 * Parses command-line numbers one digit at a time in a 64-bit accumulator and rejects the text as
 * soon as the value passes max.
 */
#include "tools/numbers.h"

namespace peimrun {

namespace {

// Letters are accepted whatever the base and then rejected against it, so 'a' fails in decimal but
// gives 10 in hexadecimal.
std::optional<uint32_t> DigitValue(char c, uint32_t base) {
  uint32_t digit = 0;
  if (c >= '0' && c <= '9') {
    digit = static_cast<uint32_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    digit = static_cast<uint32_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    digit = static_cast<uint32_t>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  if (digit >= base) {
    return std::nullopt;
  }
  return digit;
}

}  // namespace

std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t max) {
  uint32_t base = 10;
  // Text of exactly "0x" is not longer than 2, so it stays decimal and fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    const std::optional<uint32_t> digit = DigitValue(c, base);
    if (!digit) {
      return std::nullopt;
    }
    // The value is at most max (at most UINT32_MAX) before each step, so value * 16 + 15 cannot
    // overflow 64 bits. With max 65536, "0x10001" reaches 0x10001 on its fifth digit and is
    // rejected.
    value = value * base + *digit;
    if (value > max) {
      return std::nullopt;
    }
  }
  return static_cast<uint32_t>(value);
}

}  // namespace peimrun
