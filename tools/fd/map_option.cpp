/*
 * Declares the --map option for fd list and the edit commands, checks the map path, and writes the
 * SVG. CheckMapPath refuses an empty path, standard output when something else already goes there,
 * and any path that is one of the command's files; WriteMap then hands the bytes to the same
 * atomic writer OUT uses.
 */
#include "tools/fd/map_option.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "tools/shared/input_file.h"
#include "tools/shared/output_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// OUT may not exist yet, so a name is compared as well as the file it names.
bool SamePath(const std::string& a, const std::string& b) {
  // SameFile settles names that already exist; weakly_canonical then resolves names whose last
  // parts do not exist yet. An error leaves a path empty, and the empty check keeps two failed
  // paths from matching.
  if (SameFile(a, b)) {
    return true;
  }
  std::error_code ignored;
  const std::filesystem::path first = std::filesystem::weakly_canonical(a, ignored);
  const std::filesystem::path second = std::filesystem::weakly_canonical(b, ignored);
  return !first.empty() && first == second;
}

}  // namespace

OptionSyntax ListMapOption() {
  return {"--map", ValueKind::Text, "FILE.svg", 0,
          "also draw the image as an SVG flash map into FILE.svg (standard output carries the listing)"};
}

OptionSyntax EditMapOption() {
  return {"--map", ValueKind::Text, "FILE.svg", 0,
          "also draw the image written as an SVG flash map, the changes marked, into FILE.svg ('-': standard output, "
          "the report then on standard error)"};
}

void CheckMapPath(const std::string& map, const std::vector<std::string>& files, const std::string& stdoutTaken) {
  if (map.empty()) {
    throw UsageError("--map needs a file name ('-' for standard output)");
  }
  if (!stdoutTaken.empty() && IsStandardOutput(map)) {
    throw UsageError("--map " + Quoted(map) + " is standard output, which carries " + stdoutTaken +
                     ": give the map a file name");
  }
  for (const std::string& file : files) {
    // "-" stands for a stream on either side, so it is never compared as a path.
    if (file != "-" && map != "-" && SamePath(map, file)) {
      throw UsageError("--map " + Quoted(map) + " names " + Quoted(file) + ", which the command reads or writes");
    }
  }
}

void WriteMap(const std::string& map, const std::string& svg) {
  // The string's characters are viewed as bytes in place, without a copy.
  WriteFileAtomically(map, std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()));
}

}  // namespace peimrun
