/*
 * Parses numbers given on the command line. The 32-bit parser runs the 64-bit one with its own
 * maximum, so narrowing the result cannot lose bits.
 */
#include "tools/shared/numbers.h"

#include "tools/common/hex_text.h"

namespace peimrun {

namespace {

std::optional<uint32_t> DigitValue(char c, uint32_t base) {
  const std::optional<uint8_t> digit = hostlib::HexDigitValue(c);
  if (!digit || *digit >= base) {
    return std::nullopt;
  }
  return *digit;
}

}  // namespace

std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t max) {
  const std::optional<uint64_t> value = ParseWideNumber(text, max);
  return value ? std::optional<uint32_t>(static_cast<uint32_t>(*value)) : std::nullopt;
}

std::optional<uint64_t> ParseWideNumber(std::string_view text, uint64_t max) {
  uint32_t base = 10;
  // The prefix needs more than two characters, so "0x" alone stays decimal text and fails on the
  // 'x'.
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
    // Checked before the multiplication, which could otherwise wrap.
    if (!digit || *digit > max || value > (max - *digit) / base) {
      return std::nullopt;
    }
    value = value * base + *digit;
  }
  return value;
}

}  // namespace peimrun
