// The report of `fd list`, as text or one JSON document.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "tools/fv/firmware_image.h"
#include "tools/shared/guid_names.h"

namespace peimrun {

struct FdListReport {
  std::string path;
  uint64_t file_size = 0;
  fv::FirmwareImage image;
  GuidNames names;
};

void PrintFdList(std::ostream& out, const FdListReport& report);
// The JSON document, written as the volumes and files are walked.
void PrintFdListJson(std::ostream& out, const FdListReport& report);

}  // namespace peimrun
