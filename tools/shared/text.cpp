#include "tools/shared/text.h"

#include "tools/common/hex_text.h"

namespace peimrun {

namespace {

// Characters a terminal acts on rather than shows, beyond the ASCII controls: the C1
// controls, and the bidirectional marks, embeddings, overrides and isolates, which can make
// a name read as something it is not.
bool IsHiddenControl(uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed two- or three-byte UTF-8 sequence at `at`, and its code
// point; 0 when there is none (every code point above sits in that range).
size_t SequenceAt(const std::string& text, size_t at, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const size_t left = text.size() - at;
  if (left >= 2 && byte(at) >= 0xC2 && byte(at) <= 0xDF && IsContinuation(byte(at + 1))) {
    code = ((byte(at) & 0x1Fu) << 6) | (byte(at + 1) & 0x3Fu);
    return 2;
  }
  if (left >= 3 && (byte(at) & 0xF0) == 0xE0 && IsContinuation(byte(at + 1)) && IsContinuation(byte(at + 2))) {
    code = ((byte(at) & 0x0Fu) << 12) | ((byte(at + 1) & 0x3Fu) << 6) | (byte(at + 2) & 0x3Fu);
    return code >= 0x800 ? 3 : 0;
  }
  return 0;
}

}  // namespace

std::string Printable(const std::string& text) {
  std::string printable;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    const size_t length = SequenceAt(text, i, code);
    if (byte < 0x20 || byte == 0x7F) {
      printable += Hex(byte, 2).replace(0, 2, "\\x");
      ++i;
    } else if (length != 0 && IsHiddenControl(code)) {
      printable += Hex(code, 4).replace(0, 2, "\\u");
      i += length;
    } else {
      printable += text[i];
      ++i;
    }
  }
  return printable;
}

std::string Quoted(const std::string& path) { return "'" + Printable(path) + "'"; }

std::string PadRight(const std::string& text, size_t width) {
  size_t characters = 0;
  for (const char c : text) {
    characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  }
  return characters >= width ? text + " " : text + std::string(width - characters, ' ');
}

std::string Hex(uint32_t value, int digits) { return hostlib::HexUpper(value, digits); }

std::string HexNumber(uint64_t value) { return hostlib::HexUpper(value, 1); }

}  // namespace peimrun
