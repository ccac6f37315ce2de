#include "tools/store/variable_name.h"

#include <string>

namespace store {

namespace {

using hostlib::Error;

void AppendUnit(std::vector<uint8_t>& out, uint32_t unit) {
  out.push_back(static_cast<uint8_t>(unit));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

struct Decoded {
  uint32_t code;
  size_t length;  // bytes of the sequence; 0 when it is not UTF-8
};

// One UTF-8 sequence at the start of `text`, shortest form only, no surrogates.
Decoded DecodeOne(std::string_view text) {
  const auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1};
  }
  // Lead byte pattern, the sequence length it announces, its payload bits, and the least code
  // point that needs that many bytes.
  struct Form {
    uint8_t mask;
    uint8_t pattern;
    size_t length;
    uint32_t least;
  };
  constexpr Form kForms[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& candidate : kForms) {
    if ((lead & candidate.mask) == candidate.pattern) {
      form = &candidate;
    }
  }
  if (form == nullptr) {
    return {0, 0};
  }
  const size_t length = form->length;
  uint32_t code = lead & static_cast<uint8_t>(~form->mask);
  if (text.size() < length) {
    return {0, 0};
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return {0, 0};
    }
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  if (code < form->least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {0, 0};
  }
  return {code, length};
}

}  // namespace

hostlib::Result<std::vector<uint8_t>> EncodeVariableName(std::string_view utf8) {
  if (utf8.empty()) {
    return Error{"the variable name is empty"};
  }
  std::vector<uint8_t> name;
  for (size_t at = 0; at < utf8.size();) {
    const Decoded decoded = DecodeOne(utf8.substr(at));
    if (decoded.length == 0) {
      return Error{"the variable name is not UTF-8 (at byte " + std::to_string(at) + ")"};
    }
    if (decoded.code == 0) {
      return Error{"the variable name holds a NUL character (at byte " + std::to_string(at) + ")"};
    }
    if (decoded.code >= 0x10000) {
      const uint32_t above = decoded.code - 0x10000;
      AppendUnit(name, 0xD800 + (above >> 10));
      AppendUnit(name, 0xDC00 + (above & 0x3FF));
    } else {
      AppendUnit(name, decoded.code);
    }
    at += decoded.length;
  }
  AppendUnit(name, 0);
  return name;
}

}  // namespace store
