// The `--map FILE.svg` option of the fd commands: where the flash map may go, and its writing,
// by the same writer and rules as OUT.
#pragma once

#include <string>
#include <vector>

#include "tools/shared/command_line.h"

namespace peimrun {

// `fd list`'s, whose listing keeps standard output, and the edits', whose map may take it.
OptionSyntax ListMapOption();
OptionSyntax EditMapOption();

// Refuses (UsageError) a map path that names one of `files` (the command's inputs and OUT),
// which writing the map would overwrite, and a map on standard output when `stdoutTaken`
// says what already goes there ("the listing"; empty when nothing does).
void CheckMapPath(const std::string& map, const std::vector<std::string>& files, const std::string& stdoutTaken);

// Writes the SVG document as OUT is written: whole or not at all, "-" for standard output.
void WriteMap(const std::string& map, const std::string& svg);

}  // namespace peimrun
