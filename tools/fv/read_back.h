// The last check of every edit: the new image file read back by the full reader, as a second
// parser would read it, before it is given to anyone.
#pragma once

#include <cstdint>

#include "tools/common/result.h"
#include "tools/fv/edit.h"

namespace fv {

// `result.bytes` reads back with the volumes of `result.image`, the new files where they were
// placed, the changed volume's free space at `freeOffset`, and every other file (pad files,
// the removed file and the files holding the changed volume aside) with its name, place and
// bytes, in decoded volumes too.
hostlib::Status CheckReadBack(const EditResult& result, uint64_t freeOffset, const ReadLimits& limits);

}  // namespace fv
