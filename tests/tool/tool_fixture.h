// Running peim-run in-process inside a scratch directory, and reading what it left there.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tools/peim_run.h"

namespace tooltest {

struct RunResult {
  int exit_code;
  std::string out;
  std::string err;
};

inline RunResult RunTool(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"peim-run"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  const int code = peimrun::RunPeimRun(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

using testsupport::ReadBytes;
using testsupport::ScratchDir;
using testsupport::WriteBytes;

// Everything a pipe's read end gives until its writers close it; the end is then closed.
inline std::string ReadAllAndClose(int fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(fd, chunk, sizeof(chunk))) > 0;) {
    text.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

inline size_t LineCount(const std::string& text) {
  size_t lines = 0;
  for (const char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  return lines;
}

// The error contract: exit code, one line on stderr, nothing on stdout.
inline void ExpectOneErrorLine(const RunResult& result, int exitCode, const std::string& fragment) {
  EXPECT_EQ(result.exit_code, exitCode) << result.err;
  EXPECT_EQ(LineCount(result.err), 1u) << result.err;
  EXPECT_EQ(result.err.rfind("peim-run", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(fragment), std::string::npos) << "missing '" << fragment << "' in: " << result.err;
}

}  // namespace tooltest
