// The report of `fd insert`, `fd replace` and `fd remove`, as text or one JSON document.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tools/fv/edit.h"
#include "tools/fv/firmware_image.h"
#include "tools/fv/pad_changes.h"
#include "tools/shared/guid_names.h"

namespace peimrun {

// What `fd insert`, `fd replace` and `fd remove` did.
struct FdEditReport {
  std::string command;  // "fd insert", "fd replace" or "fd remove"
  std::string input;
  std::string output;
  std::vector<std::string> ffs;  // the paths, in the order of `result.files`
  fv::EditResult result;
  GuidNames names;
  std::vector<fv::PadChange> pads;  // in the changed volume, as the image written reads back
};

void PrintFdInsert(std::ostream& out, const FdEditReport& report);
nlohmann::ordered_json FdInsertJson(const FdEditReport& report);

}  // namespace peimrun
