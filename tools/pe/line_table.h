// A bounded reader of DWARF version 4 line tables (the .debug_line section a debug image
// holds): which source file and line made the code at an address. Every length and operand
// is checked against the bytes before it is trusted, so damaged debug data gives an error
// rather than a read past its end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/common/result.h"

namespace pe {

struct LineRow {
  uint64_t address = 0;
  uint32_t line = 0;  // 0: code that no source line made
  uint32_t file = 0;  // index into LineTable::files
};

// Rows in the order the program emits them (ascending addresses), the sequence ending at `end`.
struct LineSequence {
  uint64_t end = 0;
  std::vector<LineRow> rows;
};

struct SourceLine {
  std::string file;
  uint32_t line = 0;
};

struct LineTable {
  // The file entries of every unit, as paths: the entry's directory joined to its name, or its
  // name alone when it names no directory (it is then relative to the compilation directory,
  // which the line table does not hold) or is absolute.
  std::vector<std::string> files;
  std::vector<LineSequence> sequences;

  // The line of the code at `address` as gdb's `info line *ADDRESS` gives it: the last row at
  // or below the address, in the sequence that holds it, whose line is not 0. None when no
  // sequence holds the address or no such row precedes it.
  std::optional<SourceLine> LineAt(uint64_t address) const;
};

// Reads every unit of a .debug_line section. Refused: a unit in 64-bit DWARF or of another
// version than 4; a unit or header that runs past its bounds; a header whose line range is 0,
// whose opcode base is 0, or that says an instruction holds several operations; an operand
// that runs past its unit; an address of another size than 4 or 8 bytes; a row naming a file
// the unit does not list; a line that leaves the 32-bit range; a sequence left unended.
hostlib::Result<LineTable> ReadLineTable(std::span<const uint8_t> debugLine);

}  // namespace pe
