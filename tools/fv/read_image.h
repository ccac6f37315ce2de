// The bounded reader of firmware images: volumes, their files and the files' sections, down
// through LZMA and volume-image sections to the volumes nested in them. Every header is
// checked (signature, checksums, sizes against what remains) before anything behind it is
// trusted; the first defect is the one error returned.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/common/result.h"
#include "tools/fv/firmware_image.h"

namespace fv {

// A firmware image file: volumes back to back from offset 0 to the file's end.
hostlib::Result<FirmwareImage> ReadFirmwareImage(std::span<const uint8_t> file, const ReadLimits& limits = {});
// The same, keeping `file` as the image's space 0 rather than a copy of it.
hostlib::Result<FirmwareImage> ReadFirmwareImage(std::vector<uint8_t>&& file, const ReadLimits& limits = {});

// One FFS file on its own, as a build writes it: exactly its size field's bytes. Its images'
// `volume_offset` is their offset in these bytes, as if the file began a volume.
hostlib::Result<File> ReadFfsFile(std::span<const uint8_t> bytes, const ReadLimits& limits = {});

}  // namespace fv
