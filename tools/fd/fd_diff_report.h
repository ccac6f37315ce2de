// The report of `fd diff`, as text or one JSON document.
#pragma once

#include <ostream>
#include <string>

#include "tools/fv/firmware_image.h"
#include "tools/fv/image_diff.h"
#include "tools/shared/guid_names.h"

namespace peimrun {

struct FdDiffReport {
  std::string path_a;
  std::string path_b;
  const fv::FirmwareImage& a;
  const fv::FirmwareImage& b;
  fv::ImageDifference difference;
  GuidNames names;
};

void PrintFdDiff(std::ostream& out, const FdDiffReport& report);
void PrintFdDiffJson(std::ostream& out, const FdDiffReport& report);

}  // namespace peimrun
