// Numbers in the host libraries' error messages: hexadecimal with a 0x prefix.
#pragma once

#include <cstdint>
#include <string>

namespace hostlib {

inline std::string Hex(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + digits;
}

}  // namespace hostlib
