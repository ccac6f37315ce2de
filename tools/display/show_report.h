// What `peim-run show` reports of a display table: the fields the module reads and writes, as
// they stand, and what a board's row would change in them; as text or as one JSON document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "display/vbt_layout.h"
#include "tools/display/table_changes.h"

namespace peimrun {

struct ShownField {
  const RecordField* field;
  size_t offset;  // in the table
  uint32_t value;
};

struct ShownRecord {
  size_t record;
  size_t offset;  // of the record, in the table
  // Empty when the record's fields reach past the end of the file (records 5 to 7, which no
  // row writes, need not lie in it).
  std::vector<ShownField> fields;
};

struct ShownBoard {
  uint16_t id = 0;
  uint16_t sub_id = 0;
  bool has_row = false;
  bool stride_taken = false;  // false: the module leaves the table alone, so the row changes nothing
  std::vector<RecordFieldChange> changes;
};

struct TableView {
  std::string signature;           // the first four bytes, as SignatureText writes them
  bool display_signature = false;  // they are "$VBT"
  size_t file_size = 0;
  size_t table_size = 0;  // the table-size field
  size_t stride = 0;
  uint8_t checksum = 0;
  uint8_t sum = 0;  // of the bytes the table-size field covers
  std::vector<ShownRecord> records;
  std::array<uint16_t, kEdpPowerSequenceCount> delays{};  // 0.1 ms
  std::optional<ShownBoard> board;
  std::vector<std::string> warnings;
};

struct BoardChoice {
  uint16_t id;
  uint16_t sub_id;
};

// `table` must have passed CheckDisplayTable; the warnings are the caller's to add.
TableView ViewTable(std::span<const uint8_t> table, std::optional<BoardChoice> board);

// Everything but the first line, which names the file.
void PrintTableView(std::ostream& out, const TableView& view);

// Members "warnings", "table", "records", "delays" and "board".
nlohmann::ordered_json TableViewJson(const TableView& view);

}  // namespace peimrun
