// The e2e cases run peim-run and peim-pack in this process, as their programs' main does.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/pack/peim_pack.h"
#include "tools/peim_run.h"

namespace e2e {

// ToolRun holds one in-process run: the entry point's return value, plus everything it wrote to
// its output and error streams, captured as whole strings.
struct ToolRun {
  int exit = 0;
  std::string out;
  std::string err;
};

// The program name goes first in argv, as a real main would get it. The pointers from c_str stay
// valid because args outlives the synchronous run call.
template <typename Run>
ToolRun Call(Run run, const std::vector<std::string>& args, const char* program) {
  std::vector<const char*> argv = {program};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  const int exit = run(static_cast<int>(argv.size()), argv.data(), out, err);
  return {exit, out.str(), err.str()};
}

inline ToolRun PeimRun(const std::vector<std::string>& args) {
  return Call(
      [](int c, const char* const* v, std::ostream& o, std::ostream& e) { return peimrun::RunPeimRun(c, v, o, e); },
      args, "peim-run");
}

inline ToolRun PeimPack(const std::vector<std::string>& args) {
  return Call(
      [](int c, const char* const* v, std::ostream& o, std::ostream& e) { return peimpack::RunPeimPack(c, v, o, e); },
      args, "peim-pack");
}

}  // namespace e2e
