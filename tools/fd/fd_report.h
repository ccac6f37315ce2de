// The reports of `fd list` and `fd insert`, as text or one JSON document.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tools/fv/firmware_image.h"
#include "tools/fv/edit.h"

namespace peimrun {

struct FdListReport {
  std::string path;
  uint64_t file_size = 0;
  fv::FirmwareImage image;
};

void PrintFdList(std::ostream& out, const FdListReport& report);
// The JSON document, written as the volumes and files are walked.
void PrintFdListJson(std::ostream& out, const FdListReport& report);

// What `fd insert`, `fd replace` and `fd remove` did.
struct FdEditReport {
  std::string command;  // "fd insert", "fd replace" or "fd remove"
  std::string input;
  std::string output;
  std::vector<std::string> ffs;  // the paths, in the order of `result.files`
  fv::EditResult result;
};

void PrintFdInsert(std::ostream& out, const FdEditReport& report);
nlohmann::ordered_json FdInsertJson(const FdEditReport& report);

}  // namespace peimrun
