// `peim-run vars list`, `vars get`, `vars set` and `vars delete`: the records of a variable
// store, and a variable read from, written into or deleted from one. Plain options; the
// command line binds them.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/shared/command_line.h"
#include "tools/shared/setup_options.h"

namespace peimrun {

struct VarsListOptions {
  std::string in;  // a raw variable store, or a firmware volume image holding one
  bool json = false;
  std::vector<std::string> names = {};  // --names files, in order
};

CommandSyntax VarsListCommand();
VarsListOptions VarsListOptionsFrom(const ParsedArgs& args);

// Prints the report; throws RuntimeError when FILE cannot be read or holds no store.
int RunVarsList(const VarsListOptions& options, std::ostream& out, std::ostream& err);

// Either name, guid and data (with attributes optional), or power_on_delay (with the enable
// bytes optional): the "SaSetup" variable.
struct VarsSetOptions {
  std::string in;
  std::string out;
  std::optional<std::string> name;  // UTF-8
  std::optional<std::string> guid;  // registry form, braces optional
  std::optional<std::string> data;  // path of the file holding the variable's data
  std::optional<uint32_t> attributes;
  SetupNumbers setup_numbers;  // --power-on-delay, --enable-a, --enable-b as given
  bool json = false;
  bool strict = false;  // refuse what would otherwise be a warning
};

CommandSyntax VarsSetCommand();
VarsSetOptions VarsSetOptionsFrom(const ParsedArgs& args);

// Writes OUT and prints the report on `out`, or on `err` when OUT is standard output, then the
// warnings on `err`; throws UsageError or RuntimeError (a warning under `strict`), leaving no
// OUT behind.
int RunVarsSet(const VarsSetOptions& options, std::ostream& out, std::ostream& err);

struct VarsGetOptions {
  std::string in;                  // a raw store, or a firmware volume image holding one
  std::optional<std::string> out;  // where the data goes; none: hexadecimal lines in the report
  std::string name;                // UTF-8
  std::string guid;                // registry form, braces optional
  bool json = false;
};

CommandSyntax VarsGetCommand();
VarsGetOptions VarsGetOptionsFrom(const ParsedArgs& args);

// Prints the copy of the variable firmware would read (and writes its data to OUT when
// given); throws RuntimeError when there is none.
int RunVarsGet(const VarsGetOptions& options, std::ostream& out, std::ostream& err);

struct VarsDeleteOptions {
  std::string in;
  std::string out;
  std::string name;  // UTF-8
  std::string guid;
  bool json = false;
};

CommandSyntax VarsDeleteCommand();
VarsDeleteOptions VarsDeleteOptionsFrom(const ParsedArgs& args);

// Writes OUT with every readable copy of the variable deleted, and prints the report; throws
// RuntimeError, writing nothing, when there is none.
int RunVarsDelete(const VarsDeleteOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
