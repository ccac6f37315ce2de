/*
 * Implements `convert`. RunConvert reads the input, locates the authenticated store in it, and
 * refuses an in-place write over a firmware volume. It runs the conversion with the given HOB
 * capacity and walks the source to count its added variables. The result is written only if the
 * callback ran, succeeded, produced a store, and that store is well formed and holds exactly that
 * many variables. Any other outcome throws RuntimeError before anything is written.
 */
#include "tools/convert_command.h"

#include <CLI/CLI.hpp>

#include "tools/convert_report.h"
#include "tools/efi_names.h"
#include "tools/file_io.h"
#include "tools/input_files.h"
#include "tools/json_output.h"
#include "tools/text.h"
#include "tools/tool_error.h"
#include "variable/variable_store_layout.h"

namespace peimrun {

namespace {

void Print(std::ostream& out, const ConvertReport& report, bool json) {
  if (json) {
    PrintJson(out, ConvertReportJson(report));
  } else {
    PrintConvertReport(out, report);
  }
}

}  // namespace

// --in and --out are both required; CLI11 rejects the command when either one is missing.
void AddConvertOptions(CLI::App& command, ConvertOptions& options) {
  command.add_option("--in", options.in, "a raw authenticated variable store, or a firmware volume holding one")
      ->required()
      ->type_name("FILE");
  command.add_option("--out", options.out, "where the normal-format store goes (may be FILE)")
      ->required()
      ->type_name("OUT");
  command.add_flag("--json", options.json, "print one JSON document instead of the text report");
}

int RunConvert(const ConvertOptions& options, std::ostream& out) {
  const std::vector<uint8_t> file = ReadInputFile(options.in, "variable store file");
  // A std::string alternative in the result is the reason the file was refused, and it ends the
  // command.
  const std::variant<StoreLocation, std::string> located = LocateVariableStore(file);
  if (const auto* refusal = std::get_if<std::string>(&located)) {
    throw RuntimeError(Quoted(options.in) + " refused: " + *refusal);
  }
  // OUT may be IN for a raw store, which the converted store then replaces; a volume holds
  // more than the store, and that would be lost.
  if (std::get<StoreLocation>(located).container == StoreContainer::FirmwareVolume &&
      SameFile(options.in, options.out)) {
    throw RuntimeError("--out " + Quoted(options.out) + " is the input firmware volume " + Quoted(options.in) +
                       " itself: converting in place would replace the firmware volume with a bare store; "
                       "give another --out");
  }

  ConvertReport report;
  report.input = options.in;
  report.output = options.out;
  report.location = std::get<StoreLocation>(located);
  // The store view starts at the located offset, so the format and state bytes are read relative
  // to the store, not to the file.
  const std::span<const uint8_t> store(file.data() + report.location.offset, report.location.size);
  report.source_format = store[kStoreFormatOffset];
  report.source_state = store[kStoreStateOffset];
  // The HOB capacity limits how much room the emulated HOB list has for the created store.
  report.run = RunConversion(store, options.hob_capacity);
  report.walk = WalkSourceStore(report.run.source);

  const std::optional<EFI_STATUS>& status = report.run.callback_status;
  // An empty status means the conversion callback never ran, so there is no report worth printing.
  if (!status) {
    throw RuntimeError("ConvertVariableStore did not run; nothing written");
  }
  if (*status != EFI_SUCCESS) {
    // The report is printed before throwing, so the calls served and the source walk remain
    // visible for a failed status.
    Print(out, report, options.json);
    throw RuntimeError("ConvertVariableStore returned " + StatusName(*status) + "; nothing written");
  }
  if (!report.run.output) {
    throw RuntimeError("ConvertVariableStore returned EFI_SUCCESS but created no store; nothing written");
  }
  report.store = ReadOutputStore(*report.run.output);
  // The created store must hold one variable for each added variable found in the source; for
  // example, 12 added in the source and 11 in the output refuses the write.
  if (!report.store->well_formed || report.store->variables.size() != report.walk.added) {
    throw RuntimeError("the created store does not hold the " + std::to_string(report.walk.added) +
                       " added variables of the source in its size field; nothing written");
  }

  // Only the store's own size field is written, not the whole output buffer the run returned.
  const std::span<const uint8_t> converted(report.run.output->data(), report.store->size);
  WriteFileAtomically(options.out, converted);
  report.written = true;
  Print(out, report, options.json);
  return kExitDone;
}

}  // namespace peimrun
