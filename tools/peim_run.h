// The whole `peim-run` command line, callable in-process: tests run it without a subprocess.
#pragma once

#include <ostream>
#include <string_view>

namespace peimrun {

// Parses `argv` (argv[0] is the program name), runs the command, and returns the exit code:
// 0 done, 1 a runtime error, 2 a usage error. Reports go to `out`; an error is one line on `err`.
// `version` is what `--version` prints after the name (main() passes the build's).
int RunPeimRun(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::string_view version = {});

}  // namespace peimrun
