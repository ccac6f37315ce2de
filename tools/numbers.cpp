#include "tools/numbers.h"

#include <CLI/CLI.hpp>

namespace peimrun {

namespace {

std::optional<uint32_t> DigitValue(char c, uint32_t base) {
  uint32_t digit = 0;
  if (c >= '0' && c <= '9') {
    digit = static_cast<uint32_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    digit = static_cast<uint32_t>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    digit = static_cast<uint32_t>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  if (digit >= base) {
    return std::nullopt;
  }
  return digit;
}

}  // namespace

std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t max) {
  uint32_t base = 10;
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
    if (!digit) {
      return std::nullopt;
    }
    value = value * base + *digit;
    if (value > max) {
      return std::nullopt;
    }
  }
  return static_cast<uint32_t>(value);
}

CLI::Option* AddNumberOption(CLI::App& app, const std::string& name, std::optional<uint32_t>& target, uint32_t max,
                             const std::string& description) {
  const std::string range = "a number from 0 to " + std::to_string(max) + " (decimal or 0x-hex)";
  CLI::Validator check(
      [max, range](std::string& text) -> std::string {
        if (ParseNumber(text, max)) {
          return "";
        }
        return "'" + text + "' is not " + range;
      },
      "", "number");
  return app
      .add_option_function<std::string>(
          name, [&target, max](const std::string& text) { target = ParseNumber(text, max); }, description)
      ->check(check)
      ->type_name("N");
}

}  // namespace peimrun
