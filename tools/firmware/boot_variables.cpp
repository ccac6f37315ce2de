/*
 * Prepares in memory the variables image a firmware boot uses. It reads the user's file and
 * locates its authenticated store. Then, with setup bytes, it sets "SaSetup" to them; without, it
 * deletes "SaSetup" through WithoutSetup. It returns the changed bytes and leaves the user's file
 * as read.
 */
#include "tools/firmware/boot_variables.h"

#include "include/guids.h"
#include "tools/shared/input_file.h"
#include "tools/shared/setup_options.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"
#include "tools/store/find_variable.h"
#include "tools/store/locate.h"
#include "tools/store/reader.h"
#include "tools/store/writer.h"

namespace peimrun {

namespace {

// The variables image with every copy of "SaSetup" firmware could read deleted, as
// `vars delete` deletes it; unchanged when it holds none.
BootVariables WithoutSetup(const std::string& path, std::vector<uint8_t> file, const store::StoreLocation& location) {
  // The store is read first only to learn whether SaSetup is there; an unreadable store is refused
  // before any delete is tried.
  const hostlib::Result<store::StoreContents> contents = store::ReadStore(file, location);
  if (!contents) {
    throw RuntimeError("variables image " + Quoted(path) + " refused: " + contents.error());
  }
  const std::vector<uint8_t> name = SaSetupNameBytes();
  // With no copy, the bytes go back unchanged and setup_deleted stays false, so nothing claims a
  // deletion.
  if (store::ReadCopy(*contents, name, SaSetupGuid) == nullptr) {
    return {std::move(file), false};
  }
  hostlib::Result<store::DeleteOutcome> outcome = store::DeleteVariable(file, location, name, SaSetupGuid);
  if (!outcome) {
    throw RuntimeError("cannot delete SaSetup from " + Quoted(path) + ": " + outcome.error());
  }
  // The rewritten image comes from the outcome, and the flag records that a copy was removed.
  return {std::move(outcome->file), true};
}

}  // namespace

BootVariables VariablesForBoot(const std::string& path, const std::optional<std::vector<uint8_t>>& setup) {
  std::vector<uint8_t> file = ReadInputFile(path, "variables image");
  // The location is found once and used by both branches; an image with no authenticated store is
  // refused, naming the path.
  const hostlib::Result<store::StoreLocation> located = store::LocateAuthenticatedStore(file);
  if (!located) {
    throw RuntimeError("variables image " + Quoted(path) + " refused: " + located.error());
  }
  if (!setup) {
    return WithoutSetup(path, std::move(file), *located);
  }
  store::NewVariable variable;
  variable.name = SaSetupNameBytes();
  variable.vendor = SaSetupGuid;
  variable.data = *setup;
  // The set works on the bytes read into `file`; setup_deleted is false because the variable was
  // written, not removed.
  hostlib::Result<store::SetOutcome> outcome = store::SetVariable(file, *located, variable);
  if (!outcome) {
    throw RuntimeError("cannot write SaSetup into " + Quoted(path) + ": " + outcome.error());
  }
  return {std::move(outcome->file), false};
}

}  // namespace peimrun
