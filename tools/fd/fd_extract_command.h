// `fd extract`: a file, one of its sections' bodies, or the volume it holds, taken out of a
// firmware image.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "tools/shared/command_line.h"

namespace peimrun {

struct FdExtractOptions {
  std::string image;  // the positional IMAGE, or --in
  std::string out;
  std::string name;                    // a GUID or a UI name
  std::optional<std::string> section;  // pe32, te, image, raw, ui or depex: that section's body
  bool volume = false;                 // the volume the file holds, decoded
  uint32_t index = 1;                  // which of the file's sections of the kind, or volumes, from 1
  bool json = false;
  std::vector<std::string> names;  // --names files
};

CommandSyntax FdExtractCommand();
FdExtractOptions FdExtractOptionsFrom(const ParsedArgs& args);

// Writes what was asked to OUT, whole or not at all, and reports it on `out` (on `err` when
// OUT is standard output). Throws UsageError for options that do not go together and
// RuntimeError when the file, section or volume is not there or not alone, writing nothing.
int RunFdExtract(const FdExtractOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
