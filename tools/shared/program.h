// A program made of commands (`peim-run`, `peim-pack`): which command the arguments name,
// its help, its run, and the exit code and error line the user sees.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/shared/command_line.h"

namespace peimrun {

// A program made of commands: `peim-run`, `peim-pack`.
struct Program {
  std::string name;
  std::string description;  // the root help's opening lines
  std::vector<Command> commands;
  std::string default_command;  // runs when the arguments name none; empty: a command is required
  std::string version;          // what `--version` prints after the name: "0.1.0 (commit ...)"
};

// Prints the version when `--version` is the first argument, before any command is looked
// for. Otherwise finds the command the arguments name (two-word names such as "fd list"
// included), prints help where asked, parses the command's options and runs it. Returns the exit code: 0 done,
// 1 a runtime error (or the command's runtime_error_exit), 2 a usage error; an error is one line on `err`,
// `PROGRAM COMMAND: error: ...`.
int RunProgram(const Program& program, int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace peimrun
