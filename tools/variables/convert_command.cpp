/*
 * Defines the `convert` command and runs it. The run locates the authenticated store in the input
 * and reads its header facts. It then chooses the whole store or its used part, runs the
 * conversion, and walks the source HOB exactly as the module did. Nothing is committed unless the
 * callback returned EFI_SUCCESS and the created store is well formed with exactly as many
 * variables as the source walk counted as added. The report is printed after a failing callback
 * status and after a successful write. Every other refusal only throws.
 */
#include "tools/variables/convert_command.h"

#include "tools/shared/efi_names.h"
#include "tools/shared/input_edit.h"
#include "tools/shared/input_file.h"
#include "tools/shared/json_output.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"
#include "tools/store/locate.h"
#include "tools/store/reader.h"
#include "tools/store/writer.h"
#include "tools/variables/convert_report.h"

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

CommandSyntax ConvertCommand() {
  return {"convert",
          "Converts an authenticated variable store into a normal-format one with the module's callback.",
          "",
          {{"--in", ValueKind::Text, "STORE", 0, "a raw authenticated variable store, or a firmware volume holding one",
            true},
           {"--out", ValueKind::Text, "OUT", 0, "where the normal-format store goes (may be a raw STORE)", true},
           {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"}},
          {},
          {},
          "--in"};
}

ConvertOptions ConvertOptionsFrom(const ParsedArgs& args) {
  ConvertOptions options;
  options.in = *args.Text("--in");
  options.out = *args.Text("--out");
  options.json = args.Has("--json");
  return options;
}

int RunConvert(const ConvertOptions& options, std::ostream& out, std::ostream& err) {
  // When the converted store goes to standard output, the report goes to err so it does not mix
  // with the store's bytes.
  std::ostream& reportStream = IsStandardOutput(options.out) ? err : out;
  const InputEdit edit(options.in, "variable store file", options.out);
  const std::vector<uint8_t>& file = edit.bytes();
  const hostlib::Result<store::StoreLocation> located = store::LocateAuthenticatedStore(file);
  if (!located) {
    throw RuntimeError(Quoted(options.in) + " refused: " + located.error());
  }
  const hostlib::Result<store::StoreContents> contents = store::ReadStore(file, *located);
  if (!contents) {
    throw RuntimeError(Quoted(options.in) + " refused: " + contents.error());
  }
  // OUT may be IN for a raw store, which the converted store then replaces; a volume holds
  // more than the store, and that would be lost.
  if (located->container == store::StoreContainer::FirmwareVolume && SameFile(options.in, options.out)) {
    throw RuntimeError("--out " + Quoted(options.out) + " is the input firmware volume " + Quoted(options.in) +
                       " itself: converting in place would replace the firmware volume with a bare store; "
                       "give another --out");
  }

  ConvertReport report;
  report.input = options.in;
  report.output = options.out;
  report.location = *located;
  report.used_size = contents->used_size;
  report.source_format = contents->format_byte;
  report.source_state = contents->state_byte;
  hostlib::Result<ConversionSource> source = SourceForConversion(file, *located);
  if (!source) {
    throw RuntimeError(Quoted(options.in) + " refused: " + source.error());
  }
  // The report defaults to WholeStore, so only the used-part case needs setting.
  if (source->used_part) {
    report.converted = ConvertedPart::UsedPart;
  }
  // The walk reads report.run.source, the HOB data as the module saw it, rather than the file's
  // bytes.
  report.run = RunConversion(source->bytes, options.hob_capacity);
  report.walk = WalkSourceStore(report.run.source);

  const std::optional<EFI_STATUS>& status = report.run.callback_status;
  if (!status) {
    // Thrown before any report is printed.
    throw RuntimeError("ConvertVariableStore did not run; nothing written");
  }
  if (*status != EFI_SUCCESS) {
    // Printed before throwing, so the calls and the failing status are shown.
    Print(reportStream, report, options.json);
    throw RuntimeError("ConvertVariableStore returned " + StatusName(*status) + "; nothing written");
  }
  if (!report.run.output) {
    throw RuntimeError("ConvertVariableStore returned EFI_SUCCESS but created no store; nothing written");
  }
  report.store = ReadOutputStore(*report.run.output);
  // Compares the output with the source walk. Each added source variable must appear once in the
  // created store.
  if (!report.store->well_formed || report.store->variables.size() != report.walk.added) {
    throw RuntimeError("the created store does not hold the " + std::to_string(report.walk.added) +
                       " added variables of the source in its size field; nothing written");
  }

  // Only the bytes up to the size field are written. A well-formed store guarantees that size fits
  // inside the HOB data.
  const std::span<const uint8_t> converted(report.run.output->data(), report.store->size);
  edit.Commit(options.out, converted);
  // Set before printing, so the text report ends with the "wrote" line.
  report.written = true;
  Print(reportStream, report, options.json);
  return kExitDone;
}

}  // namespace peimrun
