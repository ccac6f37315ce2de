#include "tools/fv/depex.h"

#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/fv_layout.h"

namespace fv {

namespace {

std::string At(size_t offset) { return " at expression offset " + hostlib::HexUpper(offset, 1); }

}  // namespace

ParsedDepex ParseDependencyExpression(uint8_t sectionType, std::span<const uint8_t> program) {
  const bool pei = sectionType == kSectionPeiDepex;
  ParsedDepex parsed;
  size_t depth = 0;  // values on the evaluation stack
  bool ordering = false;  // BEFORE or AFTER came: END alone may follow
  size_t at = 0;
  while (at < program.size()) {
    const uint8_t opcode = program[at];
    DepexOp op{opcode, std::nullopt};
    const bool takesGuid = opcode == kDepexPush || opcode == kDepexBefore || opcode == kDepexAfter;
    if (opcode > kDepexSor || (pei && (opcode == kDepexBefore || opcode == kDepexAfter || opcode == kDepexSor))) {
      parsed.defect = "opcode " + hostlib::HexUpper(opcode, 2) + At(at) + " is not one a " +
                      (pei ? "PEI" : "DXE or MM") + " expression may hold";
      return parsed;
    }
    if (ordering && opcode != kDepexEnd) {
      parsed.defect = "opcode " + hostlib::HexUpper(opcode, 2) + At(at) + " follows BEFORE or AFTER, where only END may";
      return parsed;
    }
    if ((opcode == kDepexSor || opcode == kDepexBefore || opcode == kDepexAfter) && at != 0) {
      parsed.defect = "opcode " + hostlib::HexUpper(opcode, 2) + At(at) + " may only be the first";
      return parsed;
    }
    if (takesGuid) {
      const auto guid = hostlib::SubRange(program, at + 1, sizeof(EFI_GUID));
      if (!guid) {
        parsed.defect = "the GUID of the opcode" + At(at) + " is cut off by the expression's end";
        return parsed;
      }
      op.guid = hostlib::LoadGuid(guid->data());
    }
    parsed.ops.push_back(op);
    at += takesGuid ? 1 + sizeof(EFI_GUID) : 1;
    switch (opcode) {
      case kDepexBefore:
      case kDepexAfter:
        ordering = true;
        break;
      case kDepexPush:
      case kDepexTrue:
      case kDepexFalse:
        ++depth;
        break;
      case kDepexAnd:
      case kDepexOr:
      case kDepexNot: {
        const size_t needs = opcode == kDepexNot ? 1 : 2;
        if (depth < needs) {
          parsed.defect = std::string(opcode == kDepexNot ? "NOT" : opcode == kDepexAnd ? "AND" : "OR") + At(at - 1) +
                          " has " + std::to_string(depth) + " of the " + std::to_string(needs) + " values it takes";
          return parsed;
        }
        depth -= needs - 1;
        break;
      }
      case kDepexEnd: {
        const size_t wanted = ordering ? 0 : 1;
        if (depth != wanted) {
          parsed.defect = "END" + At(at - 1) + " leaves " + std::to_string(depth) + " values, not " +
                          std::to_string(wanted);
        } else if (at != program.size()) {
          parsed.defect = std::to_string(program.size() - at) + " bytes follow END" + At(at - 1);
        }
        return parsed;
      }
      default:
        break;  // SOR: no value of its own
    }
  }
  parsed.defect = "the expression has no END";
  return parsed;
}

}  // namespace fv
