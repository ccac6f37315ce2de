/*
 * Formatting helpers for the text report: escaping control bytes, quoting paths, padding to a
 * column by UTF-8 character count, and fixed-width or plain hexadecimal.
 */
#include "tools/text.h"

#include <cstdio>

namespace peimrun {

std::string Printable(const std::string& text) {
  std::string printable;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // Hex(0x1B, 2) gives "0x1B". Replacing its first two characters gives "\x1B".
      printable += Hex(byte, 2).replace(0, 2, "\\x");
    } else {
      printable += c;
    }
  }
  return printable;
}

std::string Quoted(const std::string& path) { return "'" + Printable(path) + "'"; }

std::string PadRight(const std::string& text, size_t width) {
  size_t characters = 0;
  for (const char c : text) {
    // This counts every byte that is not a 10xxxxxx continuation byte, so a multi-byte UTF-8
    // character counts once.
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  // Text at or over the width still gets one space, so adjacent columns never touch.
  return characters >= width ? text + " " : text + std::string(width - characters, ' ');
}

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string HexNumber(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace peimrun
