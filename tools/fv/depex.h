// Dependency expressions of PEI, DXE and MM files: the byte program parsed into opcodes and
// checked to be one a dispatcher can evaluate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/fv/firmware_image.h"

namespace fv {

struct ParsedDepex {
  std::vector<DepexOp> ops;    // as far as they parse
  std::optional<std::string> defect;  // why the program is not a whole expression
};

// `sectionType` is kSectionPeiDepex, kSectionDxeDepex or kSectionMmDepex. A whole expression
// ends in END with one value on the stack (none after BEFORE or AFTER), uses only the
// opcodes its kind allows, and has nothing after END.
ParsedDepex ParseDependencyExpression(uint8_t sectionType, std::span<const uint8_t> program);

}  // namespace fv
