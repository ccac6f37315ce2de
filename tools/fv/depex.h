// Dependency expressions as a Foundation evaluates them: a stack program that ends with END
// holding exactly one value, with nothing after it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/common/result.h"
#include "tools/fv/firmware_image.h"

namespace fv {

enum class DepexKind {
  kPei,  // PUSH, AND, OR, NOT, TRUE, FALSE and END only
  kDxe,  // DXE and MM expressions: also BEFORE or AFTER (alone with END) and SOR (first only)
};

// Consumes nothing: the error names the first opcode that breaks the program, by its offset
// from the expression's start.
hostlib::Status CheckDepex(std::span<const uint8_t> program, DepexKind kind);

// The opcodes of a program in order, each with the GUID of PUSH, BEFORE and AFTER, for a
// listing; they stop before an opcode no kind defines or a GUID cut off by the end. Whether
// they make an expression is CheckDepex's to say.
std::vector<DepexOp> ListDepexOps(std::span<const uint8_t> program);

}  // namespace fv
