// The tool's own argument parser: each command declares its options as data, and every
// usage error is worded by the tool itself ("--setup cannot be used with --power-on-delay").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace peimrun {

enum class ValueKind {
  Flag,    // takes no value
  Text,    // a path, a name, a GUID: checked by the command
  Number,  // decimal or 0x-hex, 0..max (numbers.h)
};

struct OptionSyntax {
  std::string name;  // "--board-id"
  ValueKind kind = ValueKind::Flag;
  std::string value_name;  // shown in help: "N", "FILE"
  uint32_t max = 0;        // for Number
  std::string help;
  bool required = false;
  bool repeatable = false;  // may be given more than once; values kept in order
  uint32_t min = 0;         // for Number: the least value taken
};

struct CommandSyntax {
  std::string name;     // "boot", "fd list"
  std::string summary;  // one line, for the command list
  std::string usage;    // the synopsis after "peim-run NAME"; generated from the options when empty
  std::vector<OptionSyntax> options;
  std::vector<std::string> positionals;  // required, in order: "FILE"
  // Each pair names two options that cannot be given together.
  std::vector<std::pair<std::string, std::string>> conflicts;
  // The option naming the one image, table or store the command reads ("--in"), whose value
  // the first argument gives too: `fd insert FD` is `fd insert --in FD`.
  std::string input = {};
  // After the required positionals, those that may be left out, in order: "IMAGE" (shown "[IMAGE]").
  std::vector<std::string> optional_positionals = {};
  std::string notes = "";  // lines that end the help: what the options do not say
};

// What the command line gave one command, already checked against its syntax.
class ParsedArgs {
 public:
  bool Has(std::string_view option) const;
  std::optional<std::string> Text(std::string_view option) const;
  std::vector<std::string> Texts(std::string_view option) const;
  std::optional<uint32_t> Number(std::string_view option) const;
  const std::vector<std::string>& positionals() const { return positionals_; }

 private:
  friend ParsedArgs ParseCommandArgs(const CommandSyntax&, std::span<const std::string>,
                                     const std::vector<std::string>&);
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::vector<std::string> positionals_;
};

// Parses the arguments after the command's name. Throws UsageError worded for the user:
// unknown options (with the nearest of the command's, or of `alsoKnown`, the caller's own),
// missing values, repeated options, out-of-range numbers, missing required options or
// positionals, an input given both ways, conflicting options. "--help" is the caller's to look
// for first.
ParsedArgs ParseCommandArgs(const CommandSyntax& syntax, std::span<const std::string> args,
                            const std::vector<std::string>& alsoKnown = {});

// Whether `-h` or `--help` stands among the arguments before a "--".
bool AsksForHelp(std::span<const std::string> args);

// "Usage: PROGRAM NAME ...", the summary, and one line per option.
std::string CommandHelp(const std::string& program, const CommandSyntax& syntax);

struct Command {
  CommandSyntax syntax;
  std::function<int(const ParsedArgs& args, std::ostream& out, std::ostream& err)> run;
  // The exit code of a runtime error: 1 (kExitRuntimeError), but `fd diff` says 1 for "they
  // differ" and so gives its errors 2, as diff(1) does.
  int runtime_error_exit = 1;
};

}  // namespace peimrun
