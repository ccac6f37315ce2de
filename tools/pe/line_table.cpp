/*
 * Turns a .debug_line section into a LineTable of file paths and address-ordered row sequences.
 * ReadLineTable splits the section into units by their 32-bit length fields, and ReadUnit reads
 * each unit's header and its directory and file lists. A Program then runs the unit's line-number
 * opcodes against a small register set, collecting rows until an end-of-sequence opcode moves them
 * into the table. Every read goes through a Cursor bounded to the unit, or to one opcode's
 * operands, so a field that overruns gives an error naming its section offset. LineTable::LineAt
 * then answers address queries from the finished sequences.
 */
#include "tools/pe/line_table.h"

#include <algorithm>

#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/hex_text.h"
#include "tools/pe/dwarf_line_layout.h"

namespace pe {
namespace {

using Bytes = std::span<const uint8_t>;
using hostlib::Error;
using hostlib::Hex;
using hostlib::SubRange;
using namespace dwarf;

// Offsets in messages count from the section's start.
std::string At(size_t offset) { return hostlib::OffsetFrom(offset, ".debug_line's start"); }

// A LEB128 number longer than this cannot be a 64-bit value.
constexpr size_t kMostLebBytes = 10;

// Reads fields in order from a span of the section at `base`; a read that does not fit fails
// and consumes nothing.
class Cursor {
 public:
  Cursor(Bytes bytes, size_t base) : bytes_(bytes), base_(base) {}

  bool AtEnd() const { return at_ == bytes_.size(); }
  // The position as a section offset, used only to place error messages.
  size_t Offset() const { return base_ + at_; }

  // SubRange refuses a range past the end, so the position stays put and later reads see the same
  // bytes.
  std::optional<Bytes> Take(uint64_t length) {
    const auto taken = SubRange(bytes_, at_, length);
    if (taken) {
      at_ += taken->size();
    }
    return taken;
  }
  std::optional<uint8_t> U8() {
    const auto b = Take(1);
    return b ? std::optional<uint8_t>((*b)[0]) : std::nullopt;
  }
  std::optional<uint16_t> U16() {
    const auto b = Take(2);
    return b ? std::optional<uint16_t>(LoadLe16(b->data())) : std::nullopt;
  }
  // Unsigned LEB128; refused when a set bit lies beyond the 64th.
  std::optional<uint64_t> Uleb() {
    uint64_t value = 0;
    // At most 10 bytes are looked at, and never past the span's end; running out of either before
    // a byte without its high bit set refuses the number.
    for (size_t i = 0; i < kMostLebBytes && at_ + i < bytes_.size(); ++i) {
      const uint8_t b = bytes_[at_ + i];
      const unsigned shift = 7 * static_cast<unsigned>(i);
      const uint64_t payload = b & 0x7Fu;
      // Shifting the payload out and back loses any bits above bit 63: at i = 9 (shift 63) a
      // payload of 1 passes but 2 is refused, and past that any payload other than 0 is refused.
      if (shift >= 64 ? payload != 0 : (payload << shift) >> shift != payload) {
        return std::nullopt;
      }
      value |= shift >= 64 ? 0 : payload << shift;
      if ((b & 0x80) == 0) {
        at_ += i + 1;
        return value;
      }
    }
    return std::nullopt;
  }
  // Signed LEB128, two's complement modulo 2^64.
  std::optional<int64_t> Sleb() {
    uint64_t value = 0;
    for (size_t i = 0; i < kMostLebBytes && at_ + i < bytes_.size(); ++i) {
      const uint8_t b = bytes_[at_ + i];
      const unsigned shift = 7 * static_cast<unsigned>(i);
      if (shift < 64) {
        value |= uint64_t{b & 0x7Fu} << shift;
      }
      if ((b & 0x80) == 0) {
        // A last byte with bit 0x40 set is negative, so every bit above the ones read is filled:
        // the single byte 0x7F gives 0x7F, then all bits from bit 7 up, which is -1.
        if (shift + 7 < 64 && (b & 0x40) != 0) {
          value |= ~uint64_t{0} << (shift + 7);
        }
        at_ += i + 1;
        return static_cast<int64_t>(value);
      }
    }
    return std::nullopt;
  }
  // Fails without consuming when no NUL follows; otherwise moves past the text and its NUL.
  std::optional<std::string> CString() {
    const auto start = bytes_.begin() + static_cast<std::ptrdiff_t>(at_);
    const auto end = std::find(start, bytes_.end(), uint8_t{0});
    if (end == bytes_.end()) {
      return std::nullopt;
    }
    std::string text(start, end);
    at_ += text.size() + 1;
    return text;
  }

 private:
  Bytes bytes_;
  size_t base_;
  size_t at_ = 0;
};

// "src" and "a.c" give "src/a.c", as do "src/" and "a.c"; "/abs.c" stays as it is, and an empty
// directory leaves the name alone.
std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty() || name.starts_with('/')) {
    return name;
  }
  return directory.ends_with('/') ? directory + name : directory + "/" + name;
}

// The rest of a file entry named `name` (of the header's list or of DW_LNE_define_file),
// appended to `files` as a path.
hostlib::Status ReadFileEntry(Cursor& in, const std::string& name, const std::vector<std::string>& directories,
                              std::vector<std::string>& files) {
  const size_t at = in.Offset();
  const auto directory = in.Uleb();
  // A DWARF 4 file entry is its directory index, modification time and length, all ULEB128; only
  // the index is kept.
  if (!directory || !in.Uleb() || !in.Uleb()) {
    return Error{"the entry of file " + name + " at " + At(at) + " runs past its bounds"};
  }
  if (*directory > directories.size()) {
    return Error{"the entry of file " + name + " at " + At(at) + " names include directory " +
                 std::to_string(*directory) + " of " + std::to_string(directories.size())};
  }
  // Index 0 is the compilation directory, which the table does not hold; 1 to N name the unit's
  // listed directories.
  files.push_back(JoinPath(*directory == 0 ? std::string() : directories[*directory - 1], name));
  return hostlib::Done{};
}

struct Header {
  uint8_t minInstructionLength = 0;
  int8_t lineBase = 0;
  uint8_t lineRange = 0;
  uint8_t opcodeBase = 0;
  Bytes opcodeLengths;  // operand counts of the standard opcodes 1 to opcodeBase - 1
};

// The state machine's registers that a row keeps.
struct Registers {
  uint64_t address = 0;
  // File numbers in a line program count from 1 within their unit.
  uint64_t file = 1;
  int64_t line = 1;
};

// One unit's line program; its rows land in `table`, whose files from `firstFile` on are the
// unit's.
class Program {
 public:
  Program(const Header& header, const std::vector<std::string>& directories, size_t firstFile, LineTable& table)
      : header_(header), directories_(directories), firstFile_(firstFile), table_(table) {}

  // Every opcode either succeeds or ends the run with its error; no row of a failed unit is taken
  // back out of the table.
  hostlib::Status Run(Cursor& in) {
    while (!in.AtEnd()) {
      const size_t at = in.Offset();
      const uint8_t opcode = *in.U8();
      hostlib::Status done = hostlib::Done{};
      if (opcode >= header_.opcodeBase) {
        const unsigned adjusted = opcode - header_.opcodeBase;
        registers_.address += uint64_t{adjusted / header_.lineRange} * header_.minInstructionLength;
        // For example, with opcode base 13, line base -5 and line range 14, opcode 75 gives
        // adjusted 62: the address gains 62 / 14 = 4 instruction lengths, the line gains -5 + 62 %
        // 14 = 1, and a row is emitted.
        done = AdvanceLine(header_.lineBase + static_cast<int>(adjusted % header_.lineRange), at);
        if (done) {
          done = Emit(at);
        }
      } else if (opcode == kLnsExtended) {
        done = Extended(in, at);
      } else {
        done = Standard(opcode, in, at);
      }
      if (!done) {
        return done;
      }
    }
    // Rows still pending at the unit's end were never closed by DW_LNE_end_sequence.
    if (!pending_.empty()) {
      return Error{"the line program ending at " + At(in.Offset()) + " leaves a sequence unended"};
    }
    return hostlib::Done{};
  }

 private:
  hostlib::Status AdvanceLine(int64_t by, size_t at) {
    // `by` is checked first, so that the sum cannot overflow.
    if (by < -int64_t{UINT32_MAX} || by > int64_t{UINT32_MAX} || registers_.line + by < 0 ||
        registers_.line + by > int64_t{UINT32_MAX}) {
      return Error{"the line advance at " + At(at) + " leaves the 32-bit range"};
    }
    registers_.line += by;
    return hostlib::Done{};
  }

  hostlib::Status Emit(size_t at) {
    // Files from firstFile_ on are this unit's; DW_LNE_define_file can add to them during the run.
    const size_t unitFiles = table_.files.size() - firstFile_;
    if (registers_.file == 0 || registers_.file > unitFiles) {
      return Error{"the row at " + At(at) + " names file " + std::to_string(registers_.file) + " of " +
                   std::to_string(unitFiles)};
    }
    // Equal addresses are allowed; only a step back inside a sequence is refused.
    if (!pending_.empty() && registers_.address < pending_.back().address) {
      return Error{"the row at " + At(at) + " goes back to address " + Hex(registers_.address)};
    }
    // The unit's 1-based file number becomes an index into table_.files.
    pending_.push_back({registers_.address, static_cast<uint32_t>(registers_.line),
                        static_cast<uint32_t>(firstFile_ + registers_.file - 1)});
    return hostlib::Done{};
  }

  // A sequence without rows is dropped; every stored sequence therefore has at least one row,
  // which LineAt relies on.
  hostlib::Status EndSequence(size_t at) {
    if (!pending_.empty()) {
      if (registers_.address < pending_.back().address) {
        return Error{"the sequence ended at " + At(at) + " ends at " + Hex(registers_.address) +
                     ", below its last row"};
      }
      // The sequence's end address is the register's value at the end-sequence opcode, not that of
      // a row.
      table_.sequences.push_back({registers_.address, std::move(pending_)});
      // The moved-from vector is cleared so the next sequence starts from an empty one.
      pending_.clear();
    }
    // DWARF resets every register after a sequence ends.
    registers_ = Registers{};
    return hostlib::Done{};
  }

  // The length counts the sub-opcode and its operands; a missing or zero length is refused, since
  // the sub-opcode byte must be there.
  hostlib::Status Extended(Cursor& in, size_t at) {
    const auto length = in.Uleb();
    const size_t bodyAt = in.Offset();
    const auto body = length ? in.Take(*length) : std::nullopt;
    if (!body || body->empty()) {
      return Error{"the extended opcode at " + At(at) + " is empty or runs past its unit"};
    }
    // Operands are read only from the counted body, so a malformed operand cannot reach into the
    // next opcode.
    Cursor operands(*body, bodyAt);
    switch (*operands.U8()) {
      case kLneEndSequence:
        return EndSequence(at);
      case kLneSetAddress: {
        // The address is everything after the sub-opcode, so the opcode's length decides its
        // width.
        const auto address = operands.Take(body->size() - 1);
        if (address->size() == 4) {
          registers_.address = LoadLe32(address->data());
        } else if (address->size() == 8) {
          registers_.address = LoadLe64(address->data());
        } else {
          return Error{"the address at " + At(at) + " is " + std::to_string(address->size()) + " bytes, not 4 or 8"};
        }
        return hostlib::Done{};
      }
      case kLneDefineFile: {
        const auto name = operands.CString();
        if (!name) {
          return Error{"the file defined at " + At(at) + " runs past its opcode"};
        }
        // The new file goes to the end of table_.files, which makes it the unit's next file
        // number.
        return ReadFileEntry(operands, *name, directories_, table_.files);
      }
      default:
        // DW_LNE_set_discriminator and vendors' opcodes: nothing a row here keeps.
        return hostlib::Done{};
    }
  }

  hostlib::Status Standard(uint8_t opcode, Cursor& in, size_t at) {
    // Built up front so that every operand failure below reports the same message.
    const Error cutOff{"the operands of opcode " + std::to_string(opcode) + " at " + At(at) +
                       " do not read: cut off by the unit's end, or wider than 64 bits"};
    switch (opcode) {
      case kLnsCopy:
        return Emit(at);
      case kLnsAdvancePc: {
        const auto by = in.Uleb();
        if (!by) {
          return cutOff;
        }
        // DW_LNS_advance_pc counts in instruction lengths, and the sum wraps modulo 2^64.
        registers_.address += *by * header_.minInstructionLength;
        return hostlib::Done{};
      }
      case kLnsAdvanceLine: {
        const auto by = in.Sleb();
        return by ? AdvanceLine(*by, at) : cutOff;
      }
      case kLnsSetFile: {
        const auto file = in.Uleb();
        if (!file) {
          return cutOff;
        }
        registers_.file = *file;
        return hostlib::Done{};
      }
      case kLnsConstAddPc:
        // opcodeBase is at most 255: the quotient is not negative.
        registers_.address += static_cast<uint64_t>((kLastSpecialOpcode - header_.opcodeBase) / header_.lineRange) *
                              header_.minInstructionLength;
        return hostlib::Done{};
      case kLnsFixedAdvancePc: {
        const auto by = in.U16();
        if (!by) {
          return cutOff;
        }
        // DW_LNS_fixed_advance_pc's operand is a byte count, not scaled by the instruction length.
        registers_.address += *by;
        return hostlib::Done{};
      }
      default:
        // Column, statement and block flags, the ISA, and opcodes this reader does not know:
        // as many LEB128 operands as the header gives them, none of them kept.
        for (uint8_t i = 0; i < header_.opcodeLengths[opcode - 1u]; ++i) {
          if (!in.Uleb()) {
            return cutOff;
          }
        }
        return hostlib::Done{};
    }
  }

  const Header& header_;
  const std::vector<std::string>& directories_;
  size_t firstFile_;
  LineTable& table_;
  Registers registers_;
  std::vector<LineRow> pending_;
};

// `unit` starts with its length field, at `base` in the section.
hostlib::Status ReadUnit(Bytes unit, size_t base, LineTable& table) {
  // The fixed-size part of the header, up to the opcode lengths, must fit before any of its fields
  // are read.
  const auto fixed = SubRange(unit, 0, kLineOpcodeLengthsOffset);
  if (!fixed) {
    return Error{"the line table header at " + At(base) + " runs past its unit"};
  }
  const uint8_t* f = fixed->data();
  const uint16_t version = LoadLe16(f + kLineVersionOffset);
  if (version != kLineVersion4) {
    return Error{"the line table at " + At(base) + " is DWARF version " + std::to_string(version) +
                 ", not 4 (the debug image is built with -gdwarf-4)"};
  }
  Header header;
  header.minInstructionLength = f[kLineMinInstructionLengthOffset];
  header.lineBase = static_cast<int8_t>(f[kLineLineBaseOffset]);
  header.lineRange = f[kLineLineRangeOffset];
  header.opcodeBase = f[kLineOpcodeBaseOffset];
  const uint8_t opsPerInstruction = f[kLineMaxOpsPerInstructionOffset];
  // A line range of 0 would divide by zero in special opcodes, and an opcode base of 0 would leave
  // no opcode lengths.
  if (opsPerInstruction != 1 || header.lineRange == 0 || header.opcodeBase == 0) {
    return Error{"the line table header at " + At(base) + " gives " + std::to_string(opsPerInstruction) +
                 " operations an instruction, line range " + std::to_string(header.lineRange) + " and opcode base " +
                 std::to_string(header.opcodeBase) + " (1 operation, and neither 0, are read)"};
  }
  // header_length bounds the opcode lengths and the two lists; the program starts after them.
  const uint32_t headerLength = LoadLe32(f + kLineHeaderLengthOffset);
  // header_length counts from the end of its own field; the unit must hold that many bytes, and
  // they must cover the opcode lengths.
  const auto counted = SubRange(unit, kLineHeaderLengthEnd, headerLength);
  const size_t listsStart = kLineOpcodeLengthsOffset + header.opcodeBase - 1u;
  if (!counted || kLineHeaderLengthEnd + counted->size() < listsStart) {
    return Error{"the line table header at " + At(base) + " claims " + std::to_string(headerLength) +
                 " bytes, which its unit does not hold or which leave out its opcode lengths"};
  }
  header.opcodeLengths = unit.subspan(kLineOpcodeLengthsOffset, header.opcodeBase - 1u);
  const size_t programStart = kLineHeaderLengthEnd + counted->size();

  // The lists may use only the bytes between the opcode lengths and the program's start.
  Cursor lists(unit.subspan(listsStart, programStart - listsStart), base + listsStart);
  std::vector<std::string> directories;
  for (;;) {
    const auto directory = lists.CString();
    if (!directory) {
      return Error{"the include directories of the line table at " + At(base) + " run past its header"};
    }
    if (directory->empty()) {
      break;
    }
    directories.push_back(*directory);
  }
  // Every later file number of this unit counts from here, since other units' files come before.
  const size_t firstFile = table.files.size();
  for (;;) {
    const auto name = lists.CString();
    if (!name) {
      return Error{"the file entries of the line table at " + At(base) + " run past its header"};
    }
    if (name->empty()) {
      break;
    }
    const hostlib::Status entry = ReadFileEntry(lists, *name, directories, table.files);
    if (!entry) {
      return entry;
    }
  }

  // The program runs from header_length's end to the unit's end.
  Cursor program(unit.subspan(programStart), base + programStart);
  return Program(header, directories, firstFile, table).Run(program);
}

}  // namespace

// Sequences are tried in the order they were read; the first one holding the address decides, even
// when it yields no line.
std::optional<SourceLine> LineTable::LineAt(uint64_t address) const {
  for (const LineSequence& s : sequences) {
    // The range is from the first row's address up to, but not including, the sequence's end.
    if (address < s.rows.front().address || address >= s.end) {
      continue;
    }
    // The first row above the address; the ones before it lie at or below the address.
    auto after = std::upper_bound(s.rows.begin(), s.rows.end(), address,
                                  [](uint64_t a, const LineRow& r) { return a < r.address; });
    while (after != s.rows.begin()) {
      --after;
      if (after->line != 0) {
        return SourceLine{files[after->file], after->line};
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

hostlib::Result<LineTable> ReadLineTable(std::span<const uint8_t> debugLine) {
  LineTable table;
  size_t at = 0;
  // Units lie end to end; a stray byte left at the end still has to begin a unit.
  while (at < debugLine.size()) {
    const auto lengthField = SubRange(debugLine, at + kLineUnitLengthOffset, kLineUnitLengthSize);
    if (!lengthField) {
      return Error{"the line table unit at " + At(at) + " is cut off before its length"};
    }
    const uint32_t length = LoadLe32(lengthField->data());
    // 32-bit DWARF keeps lengths below the reserved range; the first reserved value announces the
    // 64-bit form.
    if (length >= kFirstReservedUnitLength) {
      return Error{"the line table unit at " + At(at) + " has length " + Hex(length) + ": 64-bit DWARF is not read"};
    }
    // The length field does not count itself, so the unit spans its field's size plus the length.
    const auto unit = SubRange(debugLine, at, uint64_t{kLineUnitLengthSize} + length);
    if (!unit) {
      return Error{"the line table unit at " + At(at) + " of " + Hex(length) + " bytes runs past the section"};
    }
    const hostlib::Status read = ReadUnit(*unit, at, table);
    if (!read) {
      return Error{read.error()};
    }
    at += unit->size();
  }
  return table;
}

}  // namespace pe
