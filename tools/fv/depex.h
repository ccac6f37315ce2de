// Dependency expressions as a Foundation evaluates them: a stack program that ends with END
// holding exactly one value, with nothing after it.
#pragma once

#include <cstdint>
#include <span>

#include "tools/common/result.h"

namespace fv {

enum class DepexKind {
  kPei,  // PUSH, AND, OR, NOT, TRUE, FALSE and END only
  kDxe,  // DXE and MM expressions: also BEFORE or AFTER (alone with END) and SOR (first only)
};

// Consumes nothing: the error names the first opcode that breaks the program, by its offset
// from the expression's start.
hostlib::Status CheckDepex(std::span<const uint8_t> program, DepexKind kind);

}  // namespace fv
