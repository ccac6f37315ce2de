// Small DWARF 4 line table units for tests and fuzz seeds: a header as clang writes it for
// IA-32 (line base -5, line range 14, opcode base 13), with fields a case may change one at a
// time, and a line program written opcode by opcode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/le_access.h"
#include "tools/pe/dwarf_line_layout.h"

namespace testsupport {

// A line program, opcode by opcode.
class LineProgram {
 public:
  LineProgram& Byte(uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  LineProgram& Uleb(uint64_t v) {
    do {
      const uint8_t low = v & 0x7F;
      v >>= 7;
      Byte(static_cast<uint8_t>(low | (v != 0 ? 0x80 : 0)));
    } while (v != 0);
    return *this;
  }
  LineProgram& Sleb(int64_t v) {
    for (;;) {
      const uint8_t low = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
      if ((v == 0 && (low & 0x40) == 0) || (v == -1 && (low & 0x40) != 0)) {
        return Byte(low);
      }
      Byte(low | 0x80);
    }
  }
  LineProgram& Extended(uint8_t opcode, const std::vector<uint8_t>& operands) {
    Byte(pe::dwarf::kLnsExtended).Uleb(operands.size() + 1).Byte(opcode);
    bytes_.insert(bytes_.end(), operands.begin(), operands.end());
    return *this;
  }
  LineProgram& SetAddress(uint32_t address) {
    std::vector<uint8_t> operand(4);
    StoreLe32(operand.data(), address);
    return Extended(pe::dwarf::kLneSetAddress, operand);
  }
  LineProgram& U16Operand(uint16_t v) { return Byte(static_cast<uint8_t>(v)).Byte(static_cast<uint8_t>(v >> 8)); }
  LineProgram& EndSequence() { return Extended(pe::dwarf::kLneEndSequence, {}); }
  LineProgram& Copy() { return Byte(pe::dwarf::kLnsCopy); }
  LineProgram& AdvancePc(uint64_t by) { return Byte(pe::dwarf::kLnsAdvancePc).Uleb(by); }
  LineProgram& AdvanceLine(int64_t by) { return Byte(pe::dwarf::kLnsAdvanceLine).Sleb(by); }
  LineProgram& SetFile(uint64_t file) { return Byte(pe::dwarf::kLnsSetFile).Uleb(file); }
  // The special opcode that advances both and emits a row, in the default header's terms:
  // `address` 0 to 16, `line` -5 to 8.
  LineProgram& Special(unsigned address, int line) {
    return Byte(static_cast<uint8_t>(13 + (line + 5) + 14 * static_cast<int>(address)));
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

struct LineFile {
  std::string name;
  uint8_t directory;  // 0: none, else 1-based into the directories
};

struct LineUnitShape {
  uint16_t version = 4;
  uint8_t minInstructionLength = 1;
  uint8_t opsPerInstruction = 1;
  int8_t lineBase = -5;
  uint8_t lineRange = 14;
  uint8_t opcodeBase = 13;
  // Operand counts of the standard opcodes from 1; missing ones are written as clang does.
  std::vector<uint8_t> opcodeLengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
  std::vector<std::string> directories = {"/src/display"};
  std::vector<LineFile> files = {{"patch.cpp", 1}, {"/src/include/le.h", 0}, {"relative.cpp", 0}};
  std::vector<uint8_t> program;
  std::optional<uint32_t> headerLength;  // instead of the one that fits
  std::optional<uint32_t> unitLength;    // instead of the one that fits
};

inline std::vector<uint8_t> BuildLineUnit(const LineUnitShape& shape) {
  std::vector<uint8_t> lists;
  for (uint8_t i = 0; i + 1 < shape.opcodeBase; ++i) {
    lists.push_back(i < shape.opcodeLengths.size() ? shape.opcodeLengths[i] : 0);
  }
  for (const std::string& d : shape.directories) {
    lists.insert(lists.end(), d.begin(), d.end());
    lists.push_back(0);
  }
  lists.push_back(0);
  for (const LineFile& f : shape.files) {
    lists.insert(lists.end(), f.name.begin(), f.name.end());
    lists.insert(lists.end(), {0, f.directory, 0, 0});
  }
  lists.push_back(0);

  using namespace pe::dwarf;
  std::vector<uint8_t> unit(kLineOpcodeLengthsOffset);
  StoreLe16(unit.data() + kLineVersionOffset, shape.version);
  unit[kLineMinInstructionLengthOffset] = shape.minInstructionLength;
  unit[kLineMaxOpsPerInstructionOffset] = shape.opsPerInstruction;
  unit[kLineDefaultIsStmtOffset] = 1;
  unit[kLineLineBaseOffset] = static_cast<uint8_t>(shape.lineBase);
  unit[kLineLineRangeOffset] = shape.lineRange;
  unit[kLineOpcodeBaseOffset] = shape.opcodeBase;
  unit.insert(unit.end(), lists.begin(), lists.end());
  unit.insert(unit.end(), shape.program.begin(), shape.program.end());
  StoreLe32(unit.data() + kLineHeaderLengthOffset,
            shape.headerLength.value_or(
                static_cast<uint32_t>(kLineOpcodeLengthsOffset - kLineHeaderLengthEnd + lists.size())));
  StoreLe32(unit.data() + kLineUnitLengthOffset,
            shape.unitLength.value_or(static_cast<uint32_t>(unit.size() - kLineUnitLengthSize)));
  return unit;
}

}  // namespace testsupport
