/*
 * Turns raw variable-store values into the words the list, get, set and delete reports print:
 * attribute bits become short flag names, state, format and container values become phrases, walk
 * ends become sentences, and UTF-16LE names become UTF-8. AttributeText builds on AttributeFlags,
 * and AuthFieldsText builds on TimeStampText; the rest stand alone. Every function works only from
 * its arguments and keeps no state between calls.
 */
#include "tools/variables/store_words.h"

#include <algorithm>
#include <cstdio>

#include "include/le_access.h"
#include "tools/common/utf16_text.h"
#include "tools/shared/text.h"
#include "tools/store/store_layout.h"

namespace peimrun {

namespace {

struct Flag {
  uint32_t bit;
  const char* name;
};

// The order of this table is the order the flags are printed in. Each bit also feeds the mask that
// AttributeFlags uses to find unknown bits.
constexpr Flag kAttributeFlags[] = {
    {0x01, "NV"},  // non-volatile
    {0x02, "BS"},  // boot-service access
    {0x04, "RT"},  // runtime access
    {0x08, "HR"},  // hardware error record
    {0x10, "AW"},  // authenticated write access
    {0x20, "TA"},  // time-based authenticated write access
    {0x40, "AP"},  // append write
};

}  // namespace

std::vector<std::string> AttributeFlags(uint32_t attributes) {
  std::vector<std::string> flags;
  uint32_t known = 0;
  for (const Flag& flag : kAttributeFlags) {
    // Builds the mask of every bit named in the table during the same scan, so adding a row
    // extends both the printed names and the known mask.
    known |= flag.bit;
    if ((attributes & flag.bit) != 0) {
      flags.push_back(flag.name);
    }
  }
  // All leftover bits are reported together as one hex entry of width 8, after the named flags.
  // For 0x107 the result is NV, BS, RT, then the hex of 0x100.
  if ((attributes & ~known) != 0) {
    flags.push_back(Hex(attributes & ~known, 8));
  }
  return flags;
}

std::string AttributeText(uint32_t attributes) {
  std::string joined;
  for (const std::string& flag : AttributeFlags(attributes)) {
    // Puts a bar before every flag but the first, so 0x05 becomes NV|RT.
    joined += (joined.empty() ? "" : "|") + flag;
  }
  // Attributes of zero produce no flags, so they print as none rather than as an empty string.
  return joined.empty() ? "none" : joined;
}

std::string TimeStampText(std::span<const uint8_t, store::kAuthTimeStampSize> stamp) {
  // An all-zero stamp is shown as zero instead of as a date of year 0.
  if (std::all_of(stamp.begin(), stamp.end(), [](uint8_t b) { return b == 0; })) {
    return "zero";
  }
  const uint8_t* t = stamp.data();
  // 64 bytes is well above the longest date this format can produce with every field at its
  // maximum (25 characters). The buffer is reused below for the fraction.
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{LoadLe16(t + store::kTimeYearOffset)},
                unsigned{t[store::kTimeMonthOffset]}, unsigned{t[store::kTimeDayOffset]},
                unsigned{t[store::kTimeHourOffset]}, unsigned{t[store::kTimeMinuteOffset]},
                unsigned{t[store::kTimeSecondOffset]});
  std::string joined = text;
  // The fraction appears only when the nanoseconds are non-zero, and it is padded to nine digits,
  // so 5 ns prints .000000005.
  if (const uint32_t nanoseconds = LoadLe32(t + store::kTimeNanosecondOffset); nanoseconds != 0) {
    std::snprintf(text, sizeof text, ".%09u", unsigned{nanoseconds});
    joined += text;
  }
  return joined;
}

std::string AuthFieldsText(const store::AuthFields& auth) {
  return "monotonic count " + std::to_string(auth.monotonic_count) + ", time stamp " + TimeStampText(auth.time_stamp) +
         ", public-key index " + std::to_string(auth.public_key_index);
}

std::string VariableStateName(uint8_t state) {
  switch (state) {
    case store::kVariableStateHeaderValid:
      return "header valid only";
    case kVariableStateAdded:
      return "added";
    case store::kVariableStateInDeletedTransition:
      return "added, in deleted transition";
    case store::kVariableStateDeleted:
      return "deleted";
    case store::kVariableStateDeletedAfterTransition:
      return "deleted after the transition";
    case kVariableStateUnset:
      return "unset";
    default:
      // Any byte without a case of its own prints as its hex value.
      return "state " + Hex(state, 2);
  }
}

std::string StoreFormatName(uint8_t format) { return format == store::kStoreFormatted ? "formatted" : "not formatted"; }

std::string StoreStateName(uint8_t state) { return state == store::kStoreHealthy ? "healthy" : "not healthy"; }

std::string StoreContainerName(store::StoreContainer container) {
  return container == store::StoreContainer::RawStore ? "raw store" : "firmware volume";
}

std::string WalkEndReason(store::WalkEnd end, uint16_t marker, const std::string& bound) {
  switch (end) {
    case store::WalkEnd::StoreEnd:
      return "reached the end of the store";
    case store::WalkEnd::HeaderCrossesEnd:
      return "a variable header would cross the end of " + bound;
    case store::WalkEnd::NotAStartMarker:
      return "start marker " + Hex(marker, 4) + " is not " + Hex(kVariableStartMarker, 4);
    case store::WalkEnd::BodyCrossesEnd:
      return "a variable's name and data would cross the end of " + bound;
  }
  // Reached only for a value outside the four WalkEnd cases.
  return "";
}

std::string DecodeUtf16Name(std::span<const uint8_t> name) {
  // Drops an odd final byte so that every read below sees whole 2-byte units. An empty or one-byte
  // name leaves no units and decodes to an empty string.
  std::span<const uint8_t> units = name.first(name.size() - name.size() % 2);
  // Only one final terminator is stripped. A second NUL before it stays in the name, so A followed
  // by two NUL units (six bytes) decodes to A followed by U+0000.
  if (units.size() >= 2 && LoadLe16(units.data() + units.size() - 2) == 0) {
    units = units.first(units.size() - 2);
  }
  // A NUL before the terminator is part of the name: kept as U+0000, which the text report
  // escapes and JSON writes as \u0000, so that "Foo\0Bar" never reads as "Foo".
  std::string text;
  for (;;) {
    size_t nul = 0;
    // Scans in 2-byte steps to the next NUL unit or to the end, so nul is always even and never
    // past units.size().
    while (nul < units.size() && LoadLe16(units.data() + nul) != 0) {
      nul += 2;
    }
    text += hostlib::DecodeUtf16(units.first(nul));
    if (nul == units.size()) {
      return text;
    }
    // Adds U+0000 for the NUL that was found and resumes after its two bytes. The loop ends when a
    // scan reaches the end without finding a NUL.
    text += '\0';
    units = units.subspan(nul + 2);
  }
}

}  // namespace peimrun
