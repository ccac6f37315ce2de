// Variable names as a store holds them: UTF-16LE with a terminating NUL, made from the UTF-8
// text a user types.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/common/result.h"

namespace store {

// The UTF-16LE bytes of `utf8` with the terminator; refused when the text is empty, is not
// UTF-8, or holds U+0000 (which would end the name early).
hostlib::Result<std::vector<uint8_t>> EncodeVariableName(std::string_view utf8);

}  // namespace store
