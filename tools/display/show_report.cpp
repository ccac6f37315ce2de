/*
 * Turns a display table into a TableView and renders it. ViewTable reads the header fields, each
 * child-device record's written fields at the table's own stride, and every eDP power-on delay.
 * For a chosen board, it also finds the changes that board's row would make by comparing the table
 * with the row applied. PrintTableView and TableViewJson render the same view as text or JSON, and
 * neither reads the table again. The warnings member is left for the caller to fill.
 */
#include "tools/display/show_report.h"

#include <iomanip>

#include "include/le_access.h"
#include "tools/display/board_rows.h"
#include "tools/display/patch_report.h"
#include "tools/display/table_checks.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

// The checksum byte that would make the covered bytes sum to zero.
uint8_t BalancingChecksum(const TableView& view) { return static_cast<uint8_t>(view.checksum - view.sum); }

// A record's offset is the array start plus record times stride; for example, stride 38 and record
// 2 give kChildDeviceArrayOffset + 76. If the least stride's worth of bytes from there would pass
// the file end, fields stay empty, and printers show this as "past the end" or null.
ShownRecord ShowRecord(std::span<const uint8_t> table, size_t record, size_t stride) {
  ShownRecord shown{record, kChildDeviceArrayOffset + record * stride, {}};
  if (shown.offset + kChildDeviceLeastStride > table.size()) {
    return shown;
  }
  for (const RecordField& field : RecordFields()) {
    const size_t offset = shown.offset + field.offset;
    // LoadField reads two bytes little-endian for width 2 and a single byte otherwise.
    shown.fields.push_back({&field, offset, LoadField(table, offset, field.width)});
  }
  return shown;
}

std::string FieldText(const ShownField& shown) {
  return FieldValueText(shown.field->name, shown.field->width, shown.value, shown.field->meaning(shown.value));
}

void PrintSummary(std::ostream& out, const TableView& view) {
  out << "  signature      " << view.signature;
  if (!view.display_signature) {
    out << ", not \"$VBT\" (taken with " << kAnySignatureOption << ")";
  }
  out << "\n";
  out << "  display table  " << view.file_size << " bytes, table-size field " << view.table_size << " (offset "
      << kVbtTableSizeOffset << ")\n";
  out << "  checksum       " << Hex(view.checksum, 2) << " (offset " << kVbtChecksumOffset << "); the "
      << view.table_size << " bytes covered sum to ";
  if (view.sum == 0) {
    out << "zero: yes\n";
  } else {
    // BalancingChecksum is checksum minus sum, modulo 256. For example, checksum 0x10 with sum
    // 0x05 gives 0x0B, and putting 0x0B in place of 0x10 brings the sum to 0x05 - 0x10 + 0x0B = 0.
    out << Hex(view.sum, 2) << ", not zero: " << Hex(BalancingChecksum(view), 2) << " would balance them\n";
  }
  out << "  record stride  " << view.stride << " (offset " << kChildDeviceStrideOffset << ")\n";
}

void PrintRecords(std::ostream& out, const TableView& view) {
  for (const ShownRecord& record : view.records) {
    PrintRecordHeading(out, record.record, view.stride);
    if (record.fields.empty()) {
      out << "    past the end of the file\n";
    }
    for (const ShownField& shown : record.fields) {
      out << "    " << std::left << std::setw(kFieldNameColumn) << shown.field->name << FieldText(shown) << "\n";
    }
  }
}

void PrintBoard(std::ostream& out, const ShownBoard& board, size_t stride) {
  out << "\nWhat the row of board " << board.id << " (BoardSubId " << board.sub_id << ") would change:\n";
  // When stride_taken is false, ViewTable never computed changes, so the listing is replaced by
  // this single line.
  if (!board.stride_taken) {
    out << "  nothing: the module leaves a table with a record stride under " << kChildDeviceLeastStride << " alone\n";
    return;
  }
  // PrintRecordChanges takes a whole TableChanges, so one is built carrying only the stride and
  // the record changes; its delay and checksum members stay at their defaults.
  TableChanges changes;
  changes.stride = stride;
  changes.records = board.changes;
  PrintRecordChanges(out, changes);
}

nlohmann::ordered_json RecordsJson(const TableView& view) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const ShownRecord& record : view.records) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const ShownField& shown : record.fields) {
      fields.push_back({{"field", shown.field->name},
                        {"offset", shown.offset},
                        {"width", shown.field->width},
                        {"value", shown.value},
                        {"meaning", shown.field->meaning(shown.value)}});
    }
    records.push_back({{"record", record.record},
                       {"offset", record.offset},
                       {"fields", record.fields.empty() ? nlohmann::ordered_json(nullptr) : fields}});
  }
  return records;
}

nlohmann::ordered_json DelaysJson(const TableView& view) {
  nlohmann::ordered_json delays = nlohmann::ordered_json::array();
  for (size_t k = 0; k < view.delays.size(); ++k) {
    delays.push_back({{"entry", k},
                      {"offset", kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing},
                      {"value", view.delays[k]},
                      {"ms", view.delays[k] / double{kEdpDelayUnitsPerMs}}});
  }
  return delays;
}

nlohmann::ordered_json BoardJson(const std::optional<ShownBoard>& board) {
  if (!board) {
    // With no board chosen, the "board" member is JSON null.
    return nullptr;
  }
  return {{"id", board->id},
          {"sub_id", board->sub_id},
          {"has_row", board->has_row},
          {"stride_taken", board->stride_taken},
          {"changes", RecordChangesJson(board->changes)}};
}

}  // namespace

TableView ViewTable(std::span<const uint8_t> table, std::optional<BoardChoice> board) {
  TableView view;
  view.signature = SignatureText(table);
  // The signature counts as a display signature when CheckDisplayTableSignature returns no
  // refusal.
  view.display_signature = !CheckDisplayTableSignature(table);
  view.file_size = table.size();
  view.table_size = LoadLe16(table.data() + kVbtTableSizeOffset);
  view.stride = table[kChildDeviceStrideOffset];
  view.checksum = table[kVbtChecksumOffset];
  // ByteSum stops at whichever comes first, table_size or the file end. CheckDisplayTable already
  // holds table_size within the file.
  view.sum = ByteSum(table, view.table_size);
  // All kChildDeviceCount records are listed, even those past the file end; ShowRecord marks those
  // with empty fields.
  for (size_t k = 0; k < kChildDeviceCount; ++k) {
    view.records.push_back(ShowRecord(table, k, view.stride));
  }
  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    view.delays[k] = LoadLe16(table.data() + kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing);
  }
  if (board) {
    // stride_taken applies the module's rule: under kChildDeviceLeastStride the table is left
    // alone, so no comparison is made and changes stay empty.
    ShownBoard shown{board->id, board->sub_id, BoardHasRow(board->id), view.stride >= kChildDeviceLeastStride, {}};
    if (shown.stride_taken) {
      // The row's effect is found by diffing the table against WithBoardRow's result, so the
      // changes are exactly those CompareTables reports, in record order and then field order.
      shown.changes = CompareTables(table, WithBoardRow(table, board->id, board->sub_id)).records;
    }
    view.board = shown;
  }
  return view;
}

void PrintTableView(std::ostream& out, const TableView& view) {
  PrintSummary(out, view);
  out << "\nThe fields the module writes, as they stand:\n";
  PrintRecords(out, view);
  // Each delay is formatted into DelayTexts first, and PrintDelayLines then lays all of them out.
  DelayTexts texts;
  for (size_t k = 0; k < view.delays.size(); ++k) {
    texts[k] = DelayText(view.delays[k]);
  }
  PrintDelayLines(out, texts);
  if (view.board) {
    PrintBoard(out, *view.board, view.stride);
  }
}

nlohmann::ordered_json TableViewJson(const TableView& view) {
  // The signature's text without the quotes that frame it in the report.
  const std::string signature = view.signature.substr(1, view.signature.size() - 2);
  return {
      {"warnings", view.warnings},
      {"table",
       {{"signature", signature},
        {"display_signature", view.display_signature},
        {"file_size", view.file_size},
        {"table_size", view.table_size},
        {"stride", view.stride},
        {"checksum",
         {{"offset", kVbtChecksumOffset},
          {"value", view.checksum},
          {"sum", view.sum},
          {"sums_to_zero", view.sum == 0},
          {"balancing_value", BalancingChecksum(view)}}}}},
      {"records", RecordsJson(view)},
      {"delays", DelaysJson(view)},
      {"board", BoardJson(view.board)},
  };
}

}  // namespace peimrun
