/*
 * Implements the `patch` command: its option syntax, the mapping of parsed arguments onto
 * PatchOptions, and the run itself. RunPatch reads the table through InputEdit, checks its
 * signature and layout, builds the "SaSetup" bytes from a file or from the numbers given, and
 * collects warnings, all before the module runs. It then runs the emulated platform, builds a
 * DisplayReport, commits OUT unless the patch callback ran and failed, and prints the report as
 * text or JSON. Every refusal throws before Commit, and a failed callback throws only after the
 * report and warnings are printed.
 */
#include "tools/display/patch_command.h"
#include "tools/display/run_options.h"

#include "display/vbt_layout.h"
#include "tools/display/patch_report.h"
#include "tools/display/patch_run.h"
#include "tools/display/table_checks.h"
#include "tools/display/warnings.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/input_edit.h"
#include "tools/shared/input_file.h"
#include "tools/shared/json_output.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// Builds the message RunPatch throws when the callback ran and failed. The stride explanation is
// added only for EFI_UNSUPPORTED with a stride below kChildDeviceLeastStride: a stride one short
// of that minimum adds the parenthesis, while any other status gets only its name. The suffix
// "nothing written" holds because RunPatch skips Commit in exactly this case.
std::string CallbackFailure(EFI_STATUS status, const DisplayReport& report) {
  std::string text = "PatchDisplayTable returned " + StatusName(status);
  if (status == EFI_UNSUPPORTED && report.changes.stride < kChildDeviceLeastStride) {
    text += " (the record stride at offset " + std::to_string(kChildDeviceStrideOffset) + " is " +
            std::to_string(report.changes.stride) + ", a record needs " + std::to_string(kChildDeviceLeastStride) + ")";
  }
  return text + "; nothing written";
}

}  // namespace

// The options come in help order: --vbt and --out, then the shared board and setup options, then
// the three flags.
CommandSyntax PatchCommand() {
  return {"patch",
          "Runs the module on a display table file and writes the result.",
          "TABLE --out OUT --board-id N --board-sub-id N\n"
          "                     (--power-on-delay MS [--enable-a N] [--enable-b N] | --setup FILE)\n"
          "                     [--any-signature] [--json] [--strict]",
          AroundBoardAndSetup(
              {{"--vbt", ValueKind::Text, "TABLE", 0, "the display table to patch", true},
               {"--out", ValueKind::Text, "OUT", 0, "where the patched table goes (may be TABLE)", true}},
              {{kAnySignatureOption, ValueKind::Flag, "", 0, "patch TABLE even though it does not start with \"$VBT\""},
               {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"},
               {"--strict", ValueKind::Flag, "", 0, "refuse, writing nothing, what would otherwise be a warning"}}),
          {},
          SetupNumberConflicts({kSetupFileOption}, true),
          "--vbt"};
}

// The --vbt and --out values are dereferenced unchecked, so the parser must already have rejected
// a command line that lacks either one.
PatchOptions PatchOptionsFrom(const ParsedArgs& args) {
  PatchOptions options;
  options.vbt = *args.Text("--vbt");
  options.out = *args.Text("--out");
  ReadBoardAndSetup(args, options);
  options.any_signature = args.Has(kAnySignatureOption);
  options.json = args.Has("--json");
  options.strict = args.Has("--strict");
  return options;
}

int RunPatch(const PatchOptions& options, std::ostream& out, std::ostream& err) {
  // With neither a delay nor a setup file there is nothing to build "SaSetup" from. This is a
  // usage error, raised before any file is read.
  if (!options.setup_numbers.power_on_delay && !options.setup) {
    throw UsageError("give --power-on-delay MS or --setup FILE");
  }
  // When IsStandardOutput says OUT is the standard output, the report goes to `err` so that it
  // does not mix with the written table.
  std::ostream& reportStream = IsStandardOutput(options.out) ? err : out;
  const InputEdit edit(options.vbt, "display table", options.out);
  DisplayRunInput input;
  input.table = edit.bytes();
  // A bad signature is only refused unless --any-signature is given, but the layout check below
  // cannot be overridden: RunDisplayPatch requires a table that passed CheckDisplayTable.
  if (const std::optional<std::string> refusal = CheckDisplayTableSignature(input.table);
      refusal && !options.any_signature) {
    throw RuntimeError("display table " + Quoted(options.vbt) + " refused: " + *refusal + " (" + kAnySignatureOption +
                       " patches it all the same); nothing written");
  }
  if (const std::optional<std::string> refusal = CheckDisplayTable(input.table)) {
    throw RuntimeError("display table " + Quoted(options.vbt) + " refused: " + *refusal);
  }
  // The cast keeps only the low 16 bits of each id. The dereference relies on both ids being
  // required options.
  input.board_id = static_cast<uint16_t>(*options.board_id);
  input.board_sub_id = static_cast<uint16_t>(*options.board_sub_id);
  // A setup file is taken whole as the variable's bytes; otherwise SetupData builds them from the
  // numeric options.
  if (options.setup) {
    input.setup = ReadInputFile(*options.setup, "setup file");
  } else {
    input.setup = SetupData(options.setup_numbers);
  }
  // Warnings are computed from the inputs alone, so --strict can refuse before the module runs and
  // before anything is written.
  const std::vector<std::string> warnings = DisplayWarnings(input.table, input.setup, input.board_id);
  if (options.strict && !warnings.empty()) {
    throw RuntimeError(StrictRefusal(warnings) + "; nothing written");
  }

  const DisplayRunResult result = RunDisplayPatch(input);
  DisplayReport report = MakeDisplayReport(input, result);
  // PrintInputs and SetupJson show the path only when the source is "file".
  report.setup_source = options.setup ? "file" : "options";
  report.setup_path = options.setup.value_or("");
  report.warnings = warnings;

  const StatusStep& callback = report.steps.callback;
  // Only a callback that ran and returned non-success counts as failure. An unarmed run, where the
  // callback never ran, still writes OUT.
  const bool failed = callback.happened && callback.status != EFI_SUCCESS;
  if (!failed) {
    edit.Commit(options.out, result.table);
  }
  // This is a plain byte comparison of the module's output against the table as read.
  const bool unchanged = result.table == input.table;

  if (options.json) {
    // Whether OUT holds IN's bytes means nothing when OUT was not written.
    nlohmann::ordered_json document = {
        {"command", "patch"},
        {"input", options.vbt},
        {"output", options.out},
        {"written", !failed},
        {"unchanged", failed ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(unchanged)}};
    // The report's members follow the five command members. Their key sets do not overlap, so
    // update adds rather than replaces.
    document.update(DisplayReportJson(report));
    PrintJson(reportStream, document);
  } else {
    reportStream << "peim-run patch: " << Quoted(options.vbt) << " -> " << Quoted(options.out) << "\n";
    PrintDisplayReport(reportStream, report);
    if (!failed) {
      reportStream << "\nwrote " << Quoted(options.out) << " (" << result.table.size() << " bytes)";
      // An unarmed run is explained by its gate reason. The "already held" note appears only for
      // an armed run whose output equals its input.
      if (!report.steps.armed) {
        reportStream << " unchanged: the patch was not armed: " << report.steps.gate_reason;
      } else if (unchanged) {
        reportStream << " unchanged: the table already held what the patch writes";
      }
      reportStream << "\n";
    }
  }
  // Warnings are printed after the report, on failure as well, so that they appear before the
  // exception ends the command.
  PrintWarnings(err, "peim-run patch", warnings);
  if (failed) {
    throw RuntimeError(CallbackFailure(callback.status, report));
  }
  return kExitDone;
}

}  // namespace peimrun
