// The image an edit wrote, read back once for its report and its map: the changed volume found
// in it, and what the edit did to that volume's pad files.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/fv/edit.h"
#include "tools/fv/firmware_image.h"
#include "tools/fv/pad_changes.h"

namespace peimrun {

struct WrittenImage {
  fv::FirmwareImage image;
  size_t volume = 0;  // the changed volume, as `image` numbers it
  std::vector<fv::PadChange> pads;
};

// Throws RuntimeError, naming the failure, when `result.bytes` does not read.
WrittenImage ReadWrittenImage(const fv::EditResult& result);

}  // namespace peimrun
