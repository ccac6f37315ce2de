// A second opinion on an image a test wrote: UEFIExtract (Debian's uefitool-cli), an
// independent reader. It exits 0 even when it finds faults and prints them instead, so an
// image without a fault is one it says nothing about.
#pragma once

#include <stdio.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"

namespace testsupport {

inline constexpr const char* kUefiExtract = "/usr/bin/UEFIExtract";

inline bool HaveUefiExtract() { return std::filesystem::exists(kUefiExtract); }

// What UEFIExtract prints about `image` (its report goes to a scratch file): empty when it
// finds no fault; none when it is not installed.
inline std::optional<std::string> UefiExtractFaults(const std::vector<uint8_t>& image) {
  if (!HaveUefiExtract()) {
    return std::nullopt;
  }
  ScratchDir dir;
  const std::string path = dir / "image.fd";
  WriteBytes(path, image);
  const std::string command = std::string(kUefiExtract) + " '" + path + "' report 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return "cannot run " + command;
  }
  std::string printed;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    printed.append(buffer, n);
  }
  const int status = pclose(pipe);
  if (status != 0) {
    printed += "(exit status " + std::to_string(status) + ")";
  }
  return printed;
}

}  // namespace testsupport
