// The names the reports give GUIDs: the tool's own, and those of the user's names files.
//
// A names file holds one `GUID name` a line: the GUID in registry form (braces optional,
// either case), blanks, then the name, the rest of the line with blanks trimmed. Blank lines
// and lines whose first non-blank character is `#` are skipped. A line is bad when its GUID
// does not read, when no name follows it, or when its name holds a control character, a byte
// that is not UTF-8 or a bidirectional formatting character (a name that would not print as
// itself); a bad line is reported, with its file and number, and skipped.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/efi_types.h"
#include "tools/shared/command_line.h"

namespace peimrun {

class GuidNames {
 public:
  // The tool's own names only.
  GuidNames() = default;

  // Takes the names of `text`, a names file read from `path`; a name read later wins over an
  // earlier one for the same GUID. Bad lines are reported on `warnings`.
  void Read(std::string_view text, const std::string& path, std::ostream& warnings);

  // A user's name for `guid`; none when no names file names it.
  std::optional<std::string> UserName(const EFI_GUID& guid) const;
  // The name the text reports show: a user's, else the tool's own, else "".
  std::string Name(const EFI_GUID& guid) const;
  // "{GUID}", followed by " (name)" when it has one; the name made printable.
  std::string Text(const EFI_GUID& guid) const;
  // A user's name as a JSON value, null when none.
  nlohmann::ordered_json UserNameJson(const EFI_GUID& guid) const;

 private:
  std::map<std::string, std::string, std::less<>> user_;  // by the GUID's registry form
};

// --names FILE, for every command that prints GUIDs.
OptionSyntax NamesOption();

// The user's own names file: $XDG_CONFIG_HOME/peim-run/names, or ~/.config/peim-run/names
// when XDG_CONFIG_HOME is unset, empty or relative; none without a home either.
std::optional<std::string> UserNamesPath();

// The names of one run: the user's own file (a missing one is nothing; one that cannot be
// read is a warning), then each of `files` in order. Throws RuntimeError when one of `files`
// cannot be read.
GuidNames LoadGuidNames(const std::vector<std::string>& files, std::ostream& warnings);

}  // namespace peimrun
