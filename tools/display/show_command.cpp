/*
 * Implements `peim-run show`. It parses the options, reads the table file, and refuses the file on
 * a bad signature (unless --any-signature is given) or whenever CheckDisplayTable rejects it. It
 * then builds a TableView and prints it as text or JSON. Warnings come from ShowWarnings rather
 * than ViewTable and are attached to the view before printing, so the JSON document carries them
 * too. With --strict, any warning becomes a RuntimeError before anything is printed.
 */
#include "tools/display/show_command.h"

#include "display/vbt_layout.h"
#include "tools/display/show_report.h"
#include "tools/display/table_checks.h"
#include "tools/display/warnings.h"
#include "tools/shared/input_file.h"
#include "tools/shared/json_output.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// What `patch` would warn of in the table, and, for a board, that it has no row; and what
// `patch` would fail on, a stride the module refuses, since here it is only a fact to show.
std::vector<std::string> ShowWarnings(std::span<const uint8_t> table, std::optional<BoardChoice> board) {
  std::vector<std::string> warnings;
  if (const std::optional<std::string> unbalanced = UnbalancedSum(table)) {
    warnings.push_back("the checksum does not balance: " + *unbalanced);
  }
  // Indexing this byte is in range only because RunShow has already passed the table through
  // CheckDisplayTable, which refuses files too short to hold it.
  if (const size_t stride = table[kChildDeviceStrideOffset]; stride < kChildDeviceLeastStride) {
    warnings.push_back("the record stride at offset " + std::to_string(kChildDeviceStrideOffset) + " is " +
                       std::to_string(stride) + ", a record needs " + std::to_string(kChildDeviceLeastStride) +
                       ": the module leaves the table alone");
  }
  // The row check runs only when both board options were given; without a board there is no row to
  // look for.
  if (board) {
    if (const std::optional<std::string> noRow = NoBoardRow(board->id)) {
      warnings.push_back(*noRow + ": no record would change");
    }
  }
  return warnings;
}

}  // namespace

CommandSyntax ShowCommand() {
  return {
      "show",
      "Shows a display table as the module sees it, and what a board's row would change; writes nothing.",
      "TABLE [--board-id N --board-sub-id N] [--any-signature] [--json] [--strict]",
      {{"--vbt", ValueKind::Text, "TABLE", 0, "the display table to show", true},
       {"--board-id", ValueKind::Number, "N", 0xFFFF, "BoardId whose row's changes to show; give --board-sub-id too"},
       {"--board-sub-id", ValueKind::Number, "N", 0xFFFF, "BoardSubId of that board"},
       {kAnySignatureOption, ValueKind::Flag, "", 0, "show TABLE even though it does not start with \"$VBT\""},
       {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"},
       {"--strict", ValueKind::Flag, "", 0, "refuse, printing no report, what would otherwise be a warning"}},
      {},
      {},
      "--vbt"};
}

ShowOptions ShowOptionsFrom(const ParsedArgs& args) {
  ShowOptions options;
  options.vbt = *args.Text("--vbt");
  options.board_id = args.Number("--board-id");
  options.board_sub_id = args.Number("--board-sub-id");
  options.any_signature = args.Has(kAnySignatureOption);
  options.json = args.Has("--json");
  options.strict = args.Has("--strict");
  return options;
}

int RunShow(const ShowOptions& options, std::ostream& out, std::ostream& err) {
  // Giving exactly one of the pair is a usage error, while giving neither or both passes. For
  // example, --board-id 4 alone throws.
  if (options.board_id.has_value() != options.board_sub_id.has_value()) {
    throw UsageError("give --board-id and --board-sub-id together");
  }
  std::optional<BoardChoice> board;
  if (options.board_id) {
    // The casts keep the low 16 bits of the parsed numbers, so 65540 (0x10004) becomes board 4.
    board = BoardChoice{static_cast<uint16_t>(*options.board_id), static_cast<uint16_t>(*options.board_sub_id)};
  }
  const std::vector<uint8_t> table = ReadInputFile(options.vbt, "display table");
  // The signature check runs first and is the only refusal an option can override.
  // CheckDisplayTable below always applies, because its failures mean the module would read
  // outside the file.
  if (const std::optional<std::string> refusal = CheckDisplayTableSignature(table); refusal && !options.any_signature) {
    throw RuntimeError("display table " + Quoted(options.vbt) + " refused: " + *refusal + " (" + kAnySignatureOption +
                       " shows it all the same)");
  }
  if (const std::optional<std::string> refusal = CheckDisplayTable(table)) {
    throw RuntimeError("display table " + Quoted(options.vbt) + " refused: " + *refusal);
  }
  // ViewTable leaves warnings empty. They are filled here, before the strict check and before
  // printing, so the JSON output and err both see the same list.
  TableView view = ViewTable(table, board);
  view.warnings = ShowWarnings(table, board);
  if (options.strict && !view.warnings.empty()) {
    throw RuntimeError(StrictRefusal(view.warnings));
  }

  if (options.json) {
    // "command" and "input" come first, and update appends the view's members after them in
    // insertion order.
    nlohmann::ordered_json document = {{"command", "show"}, {"input", options.vbt}};
    document.update(TableViewJson(view));
    PrintJson(out, document);
  } else {
    out << "peim-run show: " << Quoted(options.vbt) << "\n";
    PrintTableView(out, view);
  }
  // In both modes the warnings go to err, after the report, so out holds only the report or the
  // single JSON document.
  PrintWarnings(err, "peim-run show", view.warnings);
  return kExitDone;
}

}  // namespace peimrun
