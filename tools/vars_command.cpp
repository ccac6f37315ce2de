/*
 * Runs the list and set subcommands over a variable store file. Listing reads the file, finds the
 * store, reads its records and prints them as text or JSON. Setting first builds the new variable
 * from the options, then finds an authenticated store, reads the data file and has
 * store::SetVariable build the new file image. That image is written to OUT, and the outcome is
 * reported. Bad options throw UsageError, a refused store throws RuntimeError, and a finished run
 * returns kExitDone.
 */
#include "tools/vars_command.h"

#include "emu/platform.h"
#include "entry/sa_setup.h"
#include "include/guids.h"
#include "tools/efi_names.h"
#include "tools/file_io.h"
#include "tools/json_output.h"
#include "tools/store/locate.h"
#include "tools/store/reader.h"
#include "tools/store/variable_name.h"
#include "tools/store/writer.h"
#include "tools/text.h"
#include "tools/tool_error.h"
#include "tools/vars_report.h"

namespace peimrun {

namespace {

// Upper bound for SetupByte: larger values throw instead of being cut short by the cast.
constexpr uint32_t kLargestSetupByte = 0xFF;
constexpr uint8_t kDefaultEnable = 1;

// Returns the fallback when the option was not given, else the value as one byte; for example, 255
// passes while 300 throws "--enable-a 300 is out of range 0..255".
uint8_t SetupByte(const std::string& option, std::optional<uint32_t> value, uint8_t fallback) {
  if (!value) {
    return fallback;
  }
  if (*value > kLargestSetupByte) {
    throw UsageError(option + " " + std::to_string(*value) + " is out of range 0..255");
  }
  return static_cast<uint8_t>(*value);
}

// The variable the options describe, its data file not yet read; throws UsageError.
store::NewVariable VariableFromOptions(const VarsSetOptions& options) {
  store::NewVariable variable;
  if (options.power_on_delay) {
    // This branch fixes the name, vendor and data of the SaSetup variable, so explicit ones are
    // refused rather than silently ignored.
    if (options.name || options.guid || options.data || options.attributes) {
      throw UsageError("--power-on-delay excludes --name, --guid, --data and --attributes");
    }
    const uint8_t delay = SetupByte("--power-on-delay", options.power_on_delay, 0);
    // Enable bytes that are not given default to kDefaultEnable, which is 1.
    const uint8_t enableA = SetupByte("--enable-a", options.enable_a, kDefaultEnable);
    const uint8_t enableB = SetupByte("--enable-b", options.enable_b, kDefaultEnable);
    for (const CHAR16 unit : SaSetupVariableName) {
      variable.name.push_back(static_cast<uint8_t>(unit));
      variable.name.push_back(static_cast<uint8_t>(unit >> 8));
    }
    variable.vendor = SaSetupGuid;
    variable.data = emu::SaSetupData(enableA, enableB, delay);
    return variable;
  }
  // Without --power-on-delay the enable bytes would have no effect, so they are refused.
  if (options.enable_a || options.enable_b) {
    throw UsageError("--enable-a and --enable-b go with --power-on-delay");
  }
  if (!options.name || !options.guid || !options.data) {
    throw UsageError("give --name NAME --guid GUID --data FILE, or --power-on-delay MS");
  }
  hostlib::Result<std::vector<uint8_t>> name = store::EncodeVariableName(*options.name);
  if (!name) {
    throw UsageError("--name " + Quoted(*options.name) + ": " + name.error());
  }
  variable.name = std::move(*name);
  const std::optional<EFI_GUID> vendor = ParseGuid(*options.guid);
  if (!vendor) {
    throw UsageError("--guid " + Quoted(*options.guid) + " is not a GUID in registry form {8-4-4-4-12}");
  }
  variable.vendor = *vendor;
  // Without --attributes the variable keeps the default attributes of store::NewVariable.
  if (options.attributes) {
    // The store code treats an all-ones header field as unset, as in never-written flash.
    if (*options.attributes == 0xFFFFFFFF) {
      throw UsageError("--attributes 0xFFFFFFFF reads as erased flash");
    }
    variable.attributes = *options.attributes;
  }
  return variable;
}

}  // namespace

int RunVarsList(const VarsListOptions& options, std::ostream& out) {
  const std::vector<uint8_t> file = ReadInputFile(options.in, "variable store file");
  const hostlib::Result<store::StoreLocation> located = store::LocateStore(file);
  if (!located) {
    throw RuntimeError(Quoted(options.in) + " refused: " + located.error());
  }
  hostlib::Result<store::StoreContents> contents = store::ReadStore(file, *located);
  if (!contents) {
    throw RuntimeError(Quoted(options.in) + " refused: " + contents.error());
  }
  const VarsListReport report{options.in, *located, std::move(*contents)};
  if (options.json) {
    PrintJson(out, VarsListJson(report));
  } else {
    PrintVarsList(out, report);
  }
  return kExitDone;
}

int RunVarsSet(const VarsSetOptions& options, std::ostream& out) {
  // Options are checked before any file is read, so usage errors show up even when the input file
  // is missing.
  store::NewVariable variable = VariableFromOptions(options);
  const std::vector<uint8_t> file = ReadInputFile(options.in, "variable store file");
  // Setting needs the authenticated layout, while listing takes whatever store::LocateStore finds.
  const hostlib::Result<store::StoreLocation> located = store::LocateAuthenticatedStore(file);
  if (!located) {
    throw RuntimeError(Quoted(options.in) + " refused: " + located.error());
  }
  // The --power-on-delay branch gives no data file, so it keeps the data from SaSetupData;
  // otherwise the file's bytes become the data.
  if (options.data) {
    variable.data = ReadInputFile(*options.data, "variable data file");
  }
  hostlib::Result<store::SetOutcome> outcome = store::SetVariable(file, *located, variable);
  if (!outcome) {
    throw RuntimeError(Quoted(options.in) + " refused: " + outcome.error());
  }
  // OUT is written before the report is built, so any printed report describes a store already on
  // disk.
  WriteFileAtomically(options.out, outcome->file);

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
  if (options.json) {
    PrintJson(out, VarsSetJson(report));
  } else {
    PrintVarsSet(out, report);
  }
  return kExitDone;
}

}  // namespace peimrun
