/*
 * Turns a GUID in registry form into an EFI_GUID. Optional braces are stripped, and the 36
 * characters must hold hyphens at 8, 13, 18 and 23 and hexadecimal digits everywhere else. The 32
 * digit values are then packed into the GUID's fields.
 */
#include "tools/pack/guid_text.h"

#include <cstdint>

namespace peimpack {
namespace {

constexpr size_t kRegistryFormLength = 36;  // 32 digits and 4 hyphens
constexpr size_t kHyphens[] = {8, 13, 18, 23};

std::optional<uint8_t> Digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::optional<EFI_GUID> ParseGuid(std::string_view text) {
  // Braces are stripped only as a pair around exactly 36 characters. A single brace leaves 37
  // characters, which the length check then rejects.
  if (text.size() == kRegistryFormLength + 2 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, kRegistryFormLength);
  }
  if (text.size() != kRegistryFormLength) {
    return std::nullopt;
  }
  // The 32 digits in order, as the value they spell; the hyphens only where the form puts them.
  uint8_t digits[32];
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // After the length check, count reaches exactly 32, the size of digits.
    const bool hyphen = i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3];
    if (hyphen) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const auto digit = Digit(text[i]);
    if (!digit) return std::nullopt;
    digits[count++] = *digit;
  }
  // Packs n digits, most significant first, into a uint32, so at most 8 digits fit.
  const auto value = [&](size_t from, size_t n) {
    uint32_t v = 0;
    for (size_t i = from; i < from + n; ++i) {
      v = (v << 4) | digits[i];
    }
    return v;
  };
  EFI_GUID guid{};
  // For "00112233-4455-6677-8899-AABBCCDDEEFF": Data1 is 0x00112233, Data2 is 0x4455, Data3 is
  // 0x6677, and Data4 holds the bytes 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF.
  guid.Data1 = value(0, 8);
  guid.Data2 = static_cast<uint16_t>(value(8, 4));
  guid.Data3 = static_cast<uint16_t>(value(12, 4));
  for (size_t i = 0; i < 8; ++i) {
    guid.Data4[i] = static_cast<uint8_t>(value(16 + 2 * i, 2));
  }
  return guid;
}

}  // namespace peimpack
