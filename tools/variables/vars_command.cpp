/*
 * Binds the four vars commands to their options and runs them against a store file. Each Run
 * function follows one path: check and encode the name and GUID options, read the input, locate
 * the store and walk its records, then act and print either a text or a JSON report. List and get
 * read the file directly. Set and delete read it through an InputEdit and pass the changed bytes
 * to Commit only after the store layer has produced them, so any refusal before that point reaches
 * no Commit. When the output path is standard output, reports move to the error stream so they
 * stay apart from the written bytes.
 */
#include "tools/variables/vars_command.h"

#include "entry/sa_setup.h"
#include "include/guids.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/guid_names.h"
#include "tools/shared/input_edit.h"
#include "tools/shared/input_file.h"
#include "tools/shared/json_output.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"
#include "tools/shared/warning_lines.h"
#include "tools/store/find_variable.h"
#include "tools/store/locate.h"
#include "tools/store/reader.h"
#include "tools/store/variable_name.h"
#include "tools/store/writer.h"
#include "tools/variables/set_warnings.h"
#include "tools/variables/vars_report.h"

namespace peimrun {

namespace {

// --name as the store holds it: UTF-16LE with its terminator; throws UsageError.
std::vector<uint8_t> NameOption(const std::string& text) {
  // An encoding failure becomes a UsageError that quotes the text as given, so a bad name is
  // reported as a command-line mistake rather than as a store problem.
  hostlib::Result<std::vector<uint8_t>> name = store::EncodeVariableName(text);
  if (!name) {
    throw UsageError("--name " + Quoted(text) + ": " + name.error());
  }
  return std::move(*name);
}

EFI_GUID GuidOption(const std::string& text) {
  // Any text that ParseGuid rejects is refused here, before any store file is read.
  const std::optional<EFI_GUID> vendor = ParseGuid(text);
  if (!vendor) {
    throw UsageError("--guid " + Quoted(text) + " is not a GUID in registry form {8-4-4-4-12}");
  }
  return *vendor;
}

// The store in `file`, in either format, and its records; throws RuntimeError naming `path`.
std::pair<store::StoreLocation, store::StoreContents> ReadAnyStore(const std::string& path,
                                                                   std::span<const uint8_t> file) {
  // Both locating and walking can fail, and either failure is reported as a refusal of the input
  // path. Unlike RunVarsSet, this uses LocateStore, which places no authenticated-only restriction
  // on the format.
  const hostlib::Result<store::StoreLocation> located = store::LocateStore(file);
  if (!located) {
    throw RuntimeError(Quoted(path) + " refused: " + located.error());
  }
  hostlib::Result<store::StoreContents> contents = store::ReadStore(file, *located);
  if (!contents) {
    throw RuntimeError(Quoted(path) + " refused: " + contents.error());
  }
  return {*located, std::move(*contents)};
}

// Returned, not thrown, so each caller writes the throw at its point of failure. The message lists
// the two states counted as present, which explains why a record in any other state, such as
// deleted, was not found.
RuntimeError NoSuchVariable(const std::string& path, const std::string& name, const EFI_GUID& vendor) {
  return RuntimeError(Quoted(path) + ": no variable " + Quoted(name) + " " + GuidText(vendor) +
                      ": no record of that name and vendor GUID is added (state " + Hex(kVariableStateAdded, 2) +
                      ") or in deleted transition (" + Hex(store::kVariableStateInDeletedTransition, 2) + ")");
}

// The variable the options describe, its data file not yet read; throws UsageError.
store::NewVariable VariableFromOptions(const VarsSetOptions& options) {
  // The power-on-delay path builds the SaSetup variable entirely from the setup numbers and
  // returns early, leaving attributes at the NewVariable default. Combining it with any of the
  // explicit variable options is refused first.
  store::NewVariable variable;
  const SetupNumbers& setup = options.setup_numbers;
  if (setup.power_on_delay) {
    if (options.name || options.guid || options.data || options.attributes) {
      throw UsageError("--power-on-delay cannot be used with --name, --guid, --data or --attributes");
    }
    variable.name = SaSetupNameBytes();
    variable.vendor = SaSetupGuid;
    variable.data = SetupData(setup);
    return variable;
  }
  // The enable values only take effect inside SetupData on the power-on-delay path, so without the
  // delay they are refused.
  if (setup.enable_a || setup.enable_b) {
    throw UsageError("--enable-a and --enable-b need --power-on-delay");
  }
  // Name, GUID and data are required together. Attributes stay optional.
  if (!options.name || !options.guid || !options.data) {
    throw UsageError("give --name NAME --guid GUID --data FILE, or --power-on-delay MS");
  }
  variable.name = NameOption(*options.name);
  variable.vendor = GuidOption(*options.guid);
  if (options.attributes) {
    // All-ones matches the erased-flash pattern the error names, so that value is refused
    // outright. Without --attributes, the NewVariable default is kept.
    if (*options.attributes == 0xFFFFFFFF) {
      throw UsageError("--attributes 0xFFFFFFFF reads as erased flash");
    }
    variable.attributes = *options.attributes;
  }
  // variable.data is still empty on the name path. RunVarsSet fills it from the data file after
  // the store has been located.
  return variable;
}

}  // namespace

CommandSyntax VarsListCommand() {
  return {"vars list",
          "Lists the records of a variable store (a raw store, or a firmware volume image holding one).",
          "",
          {{"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"}, NamesOption()},
          {"FILE"},
          {}};
}

VarsListOptions VarsListOptionsFrom(const ParsedArgs& args) {
  // at(0) throws std::out_of_range instead of reading past the end if the parse produced no
  // positional.
  return {args.positionals().at(0), args.Has("--json"), args.Texts("--names")};
}

CommandSyntax VarsSetCommand() {
  // --in and --out are the only entries with the extra true field, and they are the only two that
  // VarsSetOptionsFrom dereferences. The variable options are left for VariableFromOptions to
  // check as a combination.
  std::vector<OptionSyntax> options = {
      {"--in", ValueKind::Text, "VARS", 0, "a raw authenticated store, or a firmware volume image holding one", true},
      {"--out", ValueKind::Text, "OUT", 0, "where the whole changed file goes (may be VARS)", true},
      {"--name", ValueKind::Text, "NAME", 0, "the variable's name"},
      {"--guid", ValueKind::Text, "GUID", 0, "the vendor GUID, {8-4-4-4-12}"},
      {"--data", ValueKind::Text, "FILE", 0, "the file holding the variable's data"},
      {"--attributes", ValueKind::Number, "N", 0xFFFFFFFF, "attributes, default 0x07 (NV|BS|RT)"}};
  // The setup options are appended after the generic ones, so they follow them in the syntax.
  for (OptionSyntax& setup : SetupOptions(SetupUse::kDelaySelectsSetup)) {
    options.push_back(std::move(setup));
  }
  options.push_back({"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"});
  options.push_back({"--strict", ValueKind::Flag, "", 0,
                     "refuse, writing nothing, a change of attributes or unsigned data for an authenticated variable"});
  return {"vars set",
          "Writes a variable into an authenticated variable store: the added record of the same name and GUID is "
          "deleted and the new one appended.",
          "VARS --out OUT\n"
          "                     (--name NAME --guid GUID --data FILE [--attributes N]\n"
          "                      | --power-on-delay MS [--enable-a N] [--enable-b N]) [--json] [--strict]",
          std::move(options),
          {},
          SetupNumberConflicts({"--name", "--guid", "--data", "--attributes"}, false),
          "--in"};
}

VarsSetOptions VarsSetOptionsFrom(const ParsedArgs& args) {
  VarsSetOptions options;
  // --in and --out are dereferenced directly. The remaining Text and Number results stay optional.
  options.in = *args.Text("--in");
  options.out = *args.Text("--out");
  options.name = args.Text("--name");
  options.guid = args.Text("--guid");
  options.data = args.Text("--data");
  // If --attributes is absent, the optional stays empty and VariableFromOptions keeps the default.
  options.attributes = args.Number("--attributes");
  options.setup_numbers = ReadSetupNumbers(args);
  options.json = args.Has("--json");
  options.strict = args.Has("--strict");
  return options;
}

int RunVarsList(const VarsListOptions& options, std::ostream& out, std::ostream& err) {
  // GUID names are loaded before the store file is read, and LoadGuidNames is given err for its
  // own messages.
  const GuidNames names = LoadGuidNames(options.names, err);
  const std::vector<uint8_t> file = ReadInputFile(options.in, "variable store file");
  // The same two-step locate and walk as ReadAnyStore, so a store in either format can be listed.
  const hostlib::Result<store::StoreLocation> located = store::LocateStore(file);
  if (!located) {
    throw RuntimeError(Quoted(options.in) + " refused: " + located.error());
  }
  hostlib::Result<store::StoreContents> contents = store::ReadStore(file, *located);
  if (!contents) {
    throw RuntimeError(Quoted(options.in) + " refused: " + contents.error());
  }
  const VarsListReport report{options.in, *located, std::move(*contents), names};
  if (options.json) {
    PrintVarsListJson(out, report);
  } else {
    PrintVarsList(out, report);
  }
  return kExitDone;
}

int RunVarsSet(const VarsSetOptions& options, std::ostream& out, std::ostream& err) {
  // When OUT is standard output, the changed file goes there, so the report is sent to err to keep
  // it out of the written bytes.
  std::ostream& reportStream = IsStandardOutput(options.out) ? err : out;
  // Option errors are found before any file is opened, so a usage mistake never reads VARS.
  store::NewVariable variable = VariableFromOptions(options);
  // This function writes nothing to OUT until the Commit call below.
  const InputEdit edit(options.in, "variable store file", options.out);
  const std::vector<uint8_t>& file = edit.bytes();
  // Only an authenticated store is accepted for writing, unlike in list, get and delete.
  const hostlib::Result<store::StoreLocation> located = store::LocateAuthenticatedStore(file);
  if (!located) {
    throw RuntimeError(Quoted(options.in) + " refused: " + located.error());
  }
  // The data file is read only after the store has been located, so a wrong VARS is refused first.
  // The power-on-delay path has no --data and keeps its SetupData bytes.
  if (options.data) {
    variable.data = ReadInputFile(*options.data, "variable data file");
  }
  const hostlib::Result<store::StoreContents> contents = store::ReadStore(file, *located);
  if (!contents) {
    throw RuntimeError(Quoted(options.in) + " refused: " + contents.error());
  }
  // Warnings are computed from the store before any change, so they compare the new variable
  // against the records already present.
  const std::vector<std::string> warnings = SetWarnings(*contents, variable);
  // Under --strict, any warning refuses before SetVariable and Commit run. Without --strict, the
  // same warnings are only printed after the write.
  if (options.strict && !warnings.empty()) {
    throw RuntimeError(StrictRefusal(warnings) + "; nothing written");
  }
  // The changed image comes back in outcome->file, together with where the record went and what
  // was deleted. The bytes held by edit are passed by const reference.
  hostlib::Result<store::SetOutcome> outcome = store::SetVariable(file, *located, variable);
  if (!outcome) {
    throw RuntimeError(Quoted(options.in) + " refused: " + outcome.error());
  }
  // The write happens before the report is built, so every report describes a file that Commit has
  // already been given.
  edit.Commit(options.out, outcome->file);

  // Name, vendor and attributes are copied from the request. Offsets, deletions and used sizes
  // come from the outcome.
  VarsSetReport report;
  report.input = options.in;
  report.output = options.out;
  report.location = *located;
  report.name = variable.name;
  report.vendor = variable.vendor;
  report.attributes = variable.attributes;
  report.data_size = variable.data.size();
  report.record_offset = outcome->record_offset;
  report.record_size = outcome->record_size;
  report.deleted = outcome->deleted;
  report.used_before = outcome->used_before;
  report.used_after = outcome->used_after;
  report.file_size = outcome->file.size();
  report.warnings = warnings;
  if (options.json) {
    PrintJson(reportStream, VarsSetJson(report));
  } else {
    PrintVarsSet(reportStream, report);
  }
  // Warnings go to err even when the report went to out, in addition to their copy inside the
  // report.
  PrintWarnings(err, "peim-run vars set", warnings);
  return kExitDone;
}

CommandSyntax VarsGetCommand() {
  return {"vars get",
          "Reads a variable as firmware would: its added record (0x3F), else one in deleted transition (0x3E).",
          "",
          {{"--in", ValueKind::Text, "VARS", 0, "a raw variable store, or a firmware volume image holding one", true},
           {"--out", ValueKind::Text, "FILE", 0,
            "where the variable's data goes (- is standard output); without it, hexadecimal lines"},
           {"--name", ValueKind::Text, "NAME", 0, "the variable's name", true},
           {"--guid", ValueKind::Text, "GUID", 0, "the vendor GUID, {8-4-4-4-12}", true},
           {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"}},
          {},
          {},
          "--in"};
}

VarsGetOptions VarsGetOptionsFrom(const ParsedArgs& args) {
  VarsGetOptions options;
  options.in = *args.Text("--in");
  options.out = args.Text("--out");
  options.name = *args.Text("--name");
  options.guid = *args.Text("--guid");
  options.json = args.Has("--json");
  return options;
}

int RunVarsGet(const VarsGetOptions& options, std::ostream& out, std::ostream& err) {
  // The report goes to err only when the data itself is written to standard output. Without --out,
  // the hex lines go to out.
  std::ostream& reportStream = options.out && IsStandardOutput(*options.out) ? err : out;
  const std::vector<uint8_t> name = NameOption(options.name);
  const EFI_GUID vendor = GuidOption(options.guid);
  const std::vector<uint8_t> file = ReadInputFile(options.in, "variable store file");
  // The structured binding keeps contents alive for the rest of the function, while record below
  // is taken from it.
  const auto [location, contents] = ReadAnyStore(options.in, file);
  // A null result means that no copy of this name and vendor GUID was found.
  const store::VariableRecord* record = store::ReadCopy(contents, name, vendor);
  if (record == nullptr) {
    throw NoSuchVariable(options.in, options.name, vendor);
  }
  const std::span<const uint8_t> storeBytes = std::span(file).subspan(location.offset, location.size);
  // Tests the offset first so that the subtraction cannot wrap. With a 100-byte store, data_offset
  // 90 and data_size 20, the 20 bytes exceed the 10 that remain and the record is refused. With
  // data_offset 120, the first test fails before 100 - 120 could wrap.
  if (record->data_offset > storeBytes.size() || record->data_size > storeBytes.size() - record->data_offset) {
    throw RuntimeError(Quoted(options.in) + " refused: the data of the record at offset " +
                       std::to_string(record->offset) + " crosses the store's end");
  }
  // data is a view into file, valid only while file lives. The report below copies it into its own
  // vector.
  const std::span<const uint8_t> data = storeBytes.subspan(record->data_offset, record->data_size);
  if (options.out) {
    // The data written over the store would lose every other variable.
    if (SameFile(options.in, *options.out)) {
      throw RuntimeError("--out " + Quoted(*options.out) + " is the input store " + Quoted(options.in) +
                         " itself: writing the data there would replace the store; give another --out");
    }
    // Reached only after every check, with the input already confirmed not to be the output.
    WriteFileAtomically(*options.out, data);
  }

  const VarsGetReport report{options.in, options.out, location, *record, {data.begin(), data.end()}};
  if (options.json) {
    PrintJson(reportStream, VarsGetJson(report));
  } else {
    PrintVarsGet(reportStream, report);
  }
  return kExitDone;
}

CommandSyntax VarsDeleteCommand() {
  return {"vars delete",
          "Deletes a variable from a variable store: every copy firmware could read is set to deleted (0x3C).",
          "",
          {{"--in", ValueKind::Text, "VARS", 0, "a raw variable store, or a firmware volume image holding one", true},
           {"--out", ValueKind::Text, "OUT", 0, "where the whole changed file goes (may be VARS)", true},
           {"--name", ValueKind::Text, "NAME", 0, "the variable's name", true},
           {"--guid", ValueKind::Text, "GUID", 0, "the vendor GUID, {8-4-4-4-12}", true},
           {"--json", ValueKind::Flag, "", 0, "print one JSON document instead of the text report"}},
          {},
          {},
          "--in"};
}

VarsDeleteOptions VarsDeleteOptionsFrom(const ParsedArgs& args) {
  VarsDeleteOptions options;
  options.in = *args.Text("--in");
  options.out = *args.Text("--out");
  options.name = *args.Text("--name");
  options.guid = *args.Text("--guid");
  options.json = args.Has("--json");
  return options;
}

int RunVarsDelete(const VarsDeleteOptions& options, std::ostream& out, std::ostream& err) {
  // As in RunVarsSet, standard output as OUT moves the report to err.
  std::ostream& reportStream = IsStandardOutput(options.out) ? err : out;
  const std::vector<uint8_t> name = NameOption(options.name);
  const EFI_GUID vendor = GuidOption(options.guid);
  // The name and GUID are encoded before the input is opened, so a bad option refuses without
  // reading VARS.
  const InputEdit edit(options.in, "variable store file", options.out);
  const std::vector<uint8_t>& file = edit.bytes();
  const auto [location, contents] = ReadAnyStore(options.in, file);
  // The existence check runs before DeleteVariable, so a missing variable gets the NoSuchVariable
  // message and no Commit is reached.
  if (store::ReadCopy(contents, name, vendor) == nullptr) {
    throw NoSuchVariable(options.in, options.name, vendor);
  }
  // Receives the location that ReadAnyStore found, which may be in either format. It returns the
  // changed image and the copies it altered.
  hostlib::Result<store::DeleteOutcome> outcome = store::DeleteVariable(file, location, name, vendor);
  if (!outcome) {
    throw RuntimeError(Quoted(options.in) + " refused: " + outcome.error());
  }
  // Commit comes before reporting, so the report describes a file already handed to Commit.
  edit.Commit(options.out, outcome->file);

  const VarsDeleteReport report{options.in,       options.out,         location, name, vendor,
                                outcome->deleted, outcome->file.size()};
  if (options.json) {
    PrintJson(reportStream, VarsDeleteJson(report));
  } else {
    PrintVarsDelete(reportStream, report);
  }
  return kExitDone;
}

}  // namespace peimrun
