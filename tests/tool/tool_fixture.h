// Running peim-run in-process inside a scratch directory, and reading what it left there.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"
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

// A directory of its own for each test, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "peim-run-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "cannot create a scratch directory";
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Every name in the directory, hidden ones (a temporary file left behind) included.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::filesystem::path path_;
};

using testsupport::ReadBytes;
using testsupport::WriteBytes;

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
