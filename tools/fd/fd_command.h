// `fd list`, `fd insert`, `fd replace` and `fd remove`: firmware images listed, and their
// files changed. Plain option structs; the command line binds them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/shared/command_line.h"

namespace peimrun {

struct FdListOptions {
  std::string file;
  bool json = false;
  std::optional<std::string> map = std::nullopt;  // where the SVG flash map goes
  bool strict = false;                            // notes fail the listing too
  std::vector<std::string> names = {};            // --names files, in order
};

CommandSyntax FdListCommand();
FdListOptions FdListOptionsFrom(const ParsedArgs& args);

// Prints every volume of FILE and every defect and note where it lies, then returns
// kExitRuntimeError when there was a defect (or, with `strict`, a note); throws RuntimeError
// when FILE holds no volume at all. With a map, draws it first, written as OUT is; the listing
// keeps standard output, so a map there is refused.
int RunFdList(const FdListOptions& options, std::ostream& out, std::ostream& err);

struct FdInsertOptions {
  std::string in;
  std::string out;
  std::vector<std::string> ffs;  // in the order they are placed
  std::optional<uint64_t> pei_base;
  std::optional<std::string> flash_end;  // checked by the command
  bool json = false;
  bool force_pei_base = false;                    // take pei_base where it contradicts the volume's images
  bool any_type = false;                          // replace: a new file of another type than the old one's
  std::optional<std::string> map = std::nullopt;  // where the SVG flash map of the result goes
  std::vector<std::string> names = {};            // --names files, in order
};

CommandSyntax FdInsertCommand();
FdInsertOptions FdInsertOptionsFrom(const ParsedArgs& args);

// Writes OUT (and the map of the result, its changes marked, when asked) and prints the report
// on `out`, or on `err` when OUT or the map is standard output; throws
// UsageError for missing options and RuntimeError for a refusal, leaving OUT as it was.
int RunFdInsert(const FdInsertOptions& options, std::ostream& out, std::ostream& err);

// `fd replace` takes one --ffs; `fd remove` a --name instead. Both write and report as fd insert.
CommandSyntax FdReplaceCommand();
FdInsertOptions FdReplaceOptionsFrom(const ParsedArgs& args);
int RunFdReplace(const FdInsertOptions& options, std::ostream& out, std::ostream& err);

struct FdRemoveOptions {
  std::string in;
  std::string out;
  std::string name;  // a GUID in registry form, or a UI name (file_choice.h)
  bool json = false;
  std::optional<std::string> map = std::nullopt;
  std::vector<std::string> names = {};
};

CommandSyntax FdRemoveCommand();
FdRemoveOptions FdRemoveOptionsFrom(const ParsedArgs& args);
int RunFdRemove(const FdRemoveOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
