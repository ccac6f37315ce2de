// Numbers on the command line: decimal or 0x-hexadecimal, checked against a range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace peimrun {

// Decimal digits, or 0x / 0X followed by hexadecimal digits; nothing else (no sign, no
// spaces, no octal). None when malformed or above `max`.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t max);

// The same for addresses past 32 bits.
std::optional<uint64_t> ParseWideNumber(std::string_view text, uint64_t max);

}  // namespace peimrun
