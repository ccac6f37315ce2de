// The DWARF version 4 line table (.debug_line), 32-bit DWARF form: offsets, sizes and
// opcodes only, as the DWARF 4 standard fixes them (section 6.2). All fields are
// little-endian on IA-32. After the fixed fields come the standard opcodes' operand counts,
// the include directories and the file entries, then the line program itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pe::dwarf {

// A unit's fixed header fields; unit_length counts the bytes after itself, header_length
// those from after itself to the first opcode of the program.
constexpr size_t kLineUnitLengthOffset = 0;             // u32
constexpr size_t kLineVersionOffset = 4;                // u16
constexpr size_t kLineHeaderLengthOffset = 6;           // u32
constexpr size_t kLineMinInstructionLengthOffset = 10;  // u8
constexpr size_t kLineMaxOpsPerInstructionOffset = 11;  // u8: 1 except on VLIW machines
constexpr size_t kLineDefaultIsStmtOffset = 12;         // u8
constexpr size_t kLineLineBaseOffset = 13;              // i8
constexpr size_t kLineLineRangeOffset = 14;             // u8
constexpr size_t kLineOpcodeBaseOffset = 15;            // u8
constexpr size_t kLineOpcodeLengthsOffset = 16;         // u8 each, opcode_base - 1 of them
constexpr size_t kLineUnitLengthSize = 4;
constexpr size_t kLineHeaderLengthEnd = kLineMinInstructionLengthOffset;  // where header_length counts from
static_assert(kLineHeaderLengthOffset + 4 == kLineHeaderLengthEnd, "header_length is a u32");

constexpr uint16_t kLineVersion4 = 4;
// unit_length values from here up are not lengths: 0xFFFFFFFF announces 64-bit DWARF.
constexpr uint32_t kFirstReservedUnitLength = 0xFFFFFFF0;

// Standard opcodes: below opcode_base; those from opcode_base up are special opcodes.
constexpr uint8_t kLnsExtended = 0;  // then ULEB128 length, the extended opcode, its operands
constexpr uint8_t kLnsCopy = 1;
constexpr uint8_t kLnsAdvancePc = 2;    // ULEB128 operation advance
constexpr uint8_t kLnsAdvanceLine = 3;  // SLEB128
constexpr uint8_t kLnsSetFile = 4;      // ULEB128
constexpr uint8_t kLnsSetColumn = 5;    // ULEB128
constexpr uint8_t kLnsNegateStmt = 6;
constexpr uint8_t kLnsSetBasicBlock = 7;
constexpr uint8_t kLnsConstAddPc = 8;      // the address advance of special opcode 255
constexpr uint8_t kLnsFixedAdvancePc = 9;  // u16, not scaled by the instruction length
constexpr uint8_t kLnsSetPrologueEnd = 10;
constexpr uint8_t kLnsSetEpilogueBegin = 11;
constexpr uint8_t kLnsSetIsa = 12;  // ULEB128

// Extended opcodes.
constexpr uint8_t kLneEndSequence = 1;
constexpr uint8_t kLneSetAddress = 2;  // an address of the target's size
constexpr uint8_t kLneDefineFile = 3;  // a file entry, as in the header's list
constexpr uint8_t kLneSetDiscriminator = 4;

constexpr uint8_t kLastSpecialOpcode = 255;

}  // namespace pe::dwarf
