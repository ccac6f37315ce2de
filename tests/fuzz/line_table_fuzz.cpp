// The DWARF line-table reader on any bytes, and the line it finds for an address.
//
// Input layout: u32 address (little-endian) to look up besides each row's, then the
// .debug_line section, placed flush against a guard page.
// Invariants: a refusal gives a reason; in an accepted table every row names a listed file,
// each sequence's rows rise and end at or before its end, and a line found for an address is
// a row's, not 0, of a listed file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "emu/guarded_buffer.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/pe/line_table.h"

namespace {

constexpr const char* kTarget = "line_table_fuzz";
// Looking every row up costs rows times sequences; this many keeps a run quick.
constexpr size_t kMostLookups = 256;

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

void CheckLine(const pe::LineTable& table, uint64_t address) {
  const auto line = table.LineAt(address);
  if (!line) {
    return;
  }
  Require(line->line != 0, "a line 0 found");
  bool listed = false;
  for (const std::string& file : table.files) {
    listed |= file == line->file;
  }
  Require(listed, "a line found in an unlisted file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint32_t address = input.U32();
  const std::vector<uint8_t> bytes = input.Rest();
  emu::GuardedBuffer section(bytes.size(), 1);
  if (!bytes.empty()) {
    std::memcpy(section.data(), bytes.data(), bytes.size());
  }

  const auto table = pe::ReadLineTable(std::span<const uint8_t>(section.data(), section.size()));
  if (!table) {
    Require(!table.error().empty(), "a table refused without a reason");
    return 0;
  }
  size_t lookups = 0;
  for (const pe::LineSequence& sequence : table->sequences) {
    Require(!sequence.rows.empty(), "an empty sequence kept");
    Require(sequence.rows.back().address <= sequence.end, "a row past its sequence's end");
    for (size_t i = 0; i < sequence.rows.size(); ++i) {
      Require(sequence.rows[i].file < table->files.size(), "a row of an unlisted file");
      Require(i == 0 || sequence.rows[i - 1].address <= sequence.rows[i].address, "rows going back");
      if (lookups++ < kMostLookups) {
        CheckLine(*table, sequence.rows[i].address);
      }
    }
  }
  CheckLine(*table, address);
  return 0;
}
