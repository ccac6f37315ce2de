// `fd diff`: what differs between two firmware images, volume by volume and file by file.
#pragma once

#include <ostream>
#include <string>

#include "tools/shared/command_line.h"

namespace peimrun {

// diff(1)'s codes: 0 the same content, 1 the images differ, 2 any trouble.
constexpr int kExitDiffSame = 0;
constexpr int kExitDiffDiffers = 1;
constexpr int kExitDiffTrouble = 2;

struct FdDiffOptions {
  std::string a;
  std::string b;
  bool json = false;
  std::vector<std::string> names;  // --names files
};

CommandSyntax FdDiffCommand();
FdDiffOptions FdDiffOptionsFrom(const ParsedArgs& args);

// Prints the comparison and returns kExitDiffSame or kExitDiffDiffers; throws RuntimeError
// for an image that cannot be read or has a defect (the program then exits kExitDiffTrouble).
int RunFdDiff(const FdDiffOptions& options, std::ostream& out, std::ostream& err);

}  // namespace peimrun
