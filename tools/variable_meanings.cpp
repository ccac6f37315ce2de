/*
 * Turns raw store fields into words. Attribute bits become flag names, and any leftover bits are
 * shown as one hex word. State, format and store-state bytes become names. A UTF-16LE variable
 * name is decoded to UTF-8, and unpaired surrogates become U+FFFD.
 */
#include "tools/variable_meanings.h"

#include "tools/text.h"

namespace peimrun {

namespace {

struct Flag {
  uint32_t bit;
  const char* name;
};

// The order of this table is the order in which AttributeFlags lists the flags.
constexpr Flag kAttributeFlags[] = {
    {0x01, "NV"},  // non-volatile
    {0x02, "BS"},  // boot-service access
    {0x04, "RT"},  // runtime access
    {0x08, "HR"},  // hardware error record
    {0x10, "AW"},  // authenticated write access
    {0x20, "TA"},  // time-based authenticated write access
    {0x40, "AP"},  // append write
};

// Encodes one code point in one to four UTF-8 bytes, chosen by its range. For example, 0xE9
// becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

constexpr uint32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::vector<std::string> AttributeFlags(uint32_t attributes) {
  std::vector<std::string> flags;
  // Collects every bit the table names, so any other bits can be reported together.
  uint32_t known = 0;
  for (const Flag& flag : kAttributeFlags) {
    known |= flag.bit;
    if ((attributes & flag.bit) != 0) {
      flags.push_back(flag.name);
    }
  }
  if ((attributes & ~known) != 0) {
    // For example, 0x107 gives NV, BS, RT and then 0x00000100 for the bit the table does not name.
    flags.push_back(Hex(attributes & ~known, 8));
  }
  return flags;
}

std::string AttributeText(uint32_t attributes) {
  std::string joined;
  for (const std::string& flag : AttributeFlags(attributes)) {
    joined += (joined.empty() ? "" : "|") + flag;
  }
  // Zero attributes print as "none" instead of an empty string.
  return joined.empty() ? "none" : joined;
}

std::string VariableStateName(uint8_t state) {
  switch (state) {
    case 0x7F: return "header valid only";
    case 0x3F: return "added";
    case 0x3E: return "added, in deleted transition";
    case 0x3D: return "deleted";
    case 0x3C: return "deleted after the transition";
    case 0xFF: return "unset";
    default: return "state " + Hex(state, 2);
  }
}

std::string StoreFormatName(uint8_t format) { return format == 0x5A ? "formatted" : "not formatted"; }

std::string StoreStateName(uint8_t state) { return state == 0xFE ? "healthy" : "not healthy"; }

std::string DecodeUtf16Name(std::span<const uint8_t> name) {
  std::string text;
  // An odd trailing byte is ignored, because only whole 16-bit units are read.
  const size_t units = name.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    const uint32_t unit = name[2 * i] | (name[2 * i + 1] << 8);
    // The name ends at its first zero unit, even if more bytes follow.
    if (unit == 0) {
      break;
    }
    // Only pairs a high surrogate when a next unit exists. For example, D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (IsHighSurrogate(unit) && i + 1 < units) {
      const uint32_t next = name[2 * i + 2] | (name[2 * i + 3] << 8);
      if (IsLowSurrogate(next)) {
        AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate left unpaired here becomes U+FFFD, and the next unit is decoded on its own.
    AppendUtf8(text, IsHighSurrogate(unit) || IsLowSurrogate(unit) ? kReplacement : unit);
  }
  return text;
}

}  // namespace peimrun
