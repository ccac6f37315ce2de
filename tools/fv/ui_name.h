// The name a user-interface section carries: UTF-16LE up to its NUL, shown as UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fv {

// Stops at the first NUL or the end of `text`; an unpaired surrogate or an odd last byte
// becomes U+FFFD, so any bytes give a printable name.
std::string DecodeUiName(std::span<const uint8_t> text);

}  // namespace fv
