// Numbers on the command line: decimal or 0x-hexadecimal, checked against a range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace peimrun {

// Decimal digits, or 0x / 0X followed by hexadecimal digits; nothing else (no sign, no
// spaces, no octal). None when malformed or above `max`.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t max);

// Adds `name` taking one number in 0..max, stored into `target`; a malformed or out-of-range
// value is a usage error naming the option.
CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, std::optional<uint32_t>& target, uint32_t max,
                             const std::string& description);

}  // namespace peimrun
