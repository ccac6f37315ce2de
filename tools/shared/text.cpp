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

// The length of the well-formed multi-byte UTF-8 sequence at `at`, and its code point; 0 when
// there is none: a lone or stray byte, an overlong form, a surrogate, past U+10FFFF.
size_t SequenceAt(const std::string& text, size_t at, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(at + i))) {
      return 0;
    }
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code >= least && code <= 0x10FFFF && !surrogate ? length : 0;
}

std::string EscapedByte(unsigned char byte) { return Hex(byte, 2).replace(0, 2, "\\x"); }

}  // namespace

std::string Printable(const std::string& text) {
  std::string printable;
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      printable += byte < 0x20 || byte == 0x7F ? EscapedByte(byte) : std::string(1, text[i]);
      ++i;
      continue;
    }
    uint32_t code = 0;
    const size_t length = SequenceAt(text, i, code);
    if (length == 0) {
      printable += EscapedByte(byte);
      ++i;
    } else if (IsHiddenControl(code)) {
      printable += Hex(code, 4).replace(0, 2, "\\u");
      i += length;
    } else {
      printable += text.substr(i, length);
      i += length;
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

}  // namespace peimrun
