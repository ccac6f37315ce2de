/*
 * Checks a dependency expression without evaluating it, by counting how many values each opcode
 * would leave on the stack, and lists its opcodes with their GUID operands for display. Every
 * error names the offending opcode by its offset from the expression's start.
 */
#include "tools/fv/depex.h"

#include <string>

#include "include/efi_types.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/fv_layout.h"

namespace fv {

namespace {

using hostlib::Error;

constexpr char kBase[] = "the expression's start";

std::string Opcode(const char* name, size_t at) { return std::string(name) + " at " + hostlib::OffsetFrom(at, kBase); }

}  // namespace

hostlib::Status CheckDepex(std::span<const uint8_t> program, DepexKind kind) {
  const bool dxe = kind == DepexKind::kDxe;
  size_t at = 0;
  // A DXE BEFORE or AFTER stands alone: opcode, one 16-byte GUID and END, exactly 18 bytes.
  if (dxe && !program.empty() && (program[0] == kDepexBefore || program[0] == kDepexAfter)) {
    if (program.size() != 1 + sizeof(EFI_GUID) + 1 || program.back() != kDepexEnd) {
      return Error{"BEFORE or AFTER must be followed by one GUID and END, and nothing else"};
    }
    return hostlib::Done{};
  }
  // SOR is only stepped over; the count still starts at zero, so what follows must make one value
  // by itself.
  if (dxe && !program.empty() && program[0] == kDepexSor) {
    at = 1;
  }
  // The stack depth: PUSH, TRUE and FALSE add one, AND and OR take two and leave one, and NOT
  // takes one and leaves one.
  uint64_t values = 0;
  while (at < program.size()) {
    switch (program[at]) {
      case kDepexPush:
        // Cannot underflow because at < size; with 10 bytes and PUSH at 0, only 9 remain, fewer
        // than 16.
        if (program.size() - at - 1 < sizeof(EFI_GUID)) {
          return Error{Opcode("PUSH", at) + " is cut off before the end of its GUID"};
        }
        ++values;
        at += 1 + sizeof(EFI_GUID);
        // Skips the ++at below, since at already points past the GUID.
        continue;
      case kDepexTrue:
      case kDepexFalse:
        ++values;
        break;
      case kDepexAnd:
      case kDepexOr:
        if (values < 2) {
          return Error{Opcode(program[at] == kDepexAnd ? "AND" : "OR", at) + " has " + std::to_string(values) +
                       " of the two values it takes"};
        }
        --values;
        break;
      case kDepexNot:
        if (values < 1) {
          return Error{Opcode("NOT", at) + " has no value to take"};
        }
        break;
      case kDepexEnd:
        if (values != 1) {
          return Error{Opcode("END", at) + " leaves " + std::to_string(values) + " values, not one"};
        }
        if (at + 1 != program.size()) {
          const size_t after = program.size() - at - 1;
          return Error{std::to_string(after) + (after == 1 ? " byte follows " : " bytes follow ") + Opcode("END", at)};
        }
        return hostlib::Done{};
      case kDepexBefore:
      case kDepexAfter:
      case kDepexSor:
        if (dxe) {
          return Error{Opcode("BEFORE, AFTER or SOR", at) + ": these may only open the expression"};
        }
        // In a PEI expression these are not opcodes at all, so they get the default message.
        [[fallthrough]];
      default:
        return Error{"opcode " + hostlib::Hex(program[at]) + " at " + hostlib::OffsetFrom(at, kBase) + " is not " +
                     (dxe ? "a dependency expression opcode" : "a PEI dependency expression opcode")};
    }
    ++at;
  }
  // Reached when the bytes run out before END, an empty program included.
  return Error{"the expression does not end with END (0x08)"};
}

std::vector<DepexOp> ListDepexOps(std::span<const uint8_t> program) {
  std::vector<DepexOp> ops;
  size_t at = 0;
  // Every byte value up to kDepexSor is taken as an opcode; the first byte above it ends the list.
  while (at < program.size() && program[at] <= kDepexSor) {
    DepexOp op{program[at], std::nullopt};
    if (op.opcode == kDepexPush || op.opcode == kDepexBefore || op.opcode == kDepexAfter) {
      const auto guid = hostlib::SubRange(program, at + 1, sizeof(EFI_GUID));
      // A GUID cut off by the end drops this opcode too, not only its operand.
      if (!guid) {
        break;
      }
      op.guid = hostlib::LoadGuid(guid->data());
      // Together with the ++at below, this moves past the opcode and its GUID.
      at += sizeof(EFI_GUID);
    }
    ops.push_back(op);
    ++at;
  }
  return ops;
}

}  // namespace fv
