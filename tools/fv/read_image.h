// The bounded reader of firmware images: volumes, their files and the files' sections, down
// through encapsulation and volume-image sections to the volumes nested in them. Every header
// is checked (signature, checksums, sizes against what remains) before anything behind it is
// trusted. A defect is recorded where it lies, and reading goes on with whatever it leaves
// readable: a file whose checksum fails is still read, the files after it too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/common/result.h"
#include "tools/fv/firmware_image.h"

namespace fv {

// A firmware image file: the volumes found on 8-byte boundaries of the file, each confirmed by
// its header's checksum and a length within the file, and every defect in them. Refused only
// when the file holds no volume and no damaged volume header either.
hostlib::Result<FirmwareImage> ListFirmwareImage(std::span<const uint8_t> file, const ReadLimits& limits = {});
// The same, keeping `file` as the image's space 0 rather than a copy of it.
hostlib::Result<FirmwareImage> ListFirmwareImage(std::vector<uint8_t>&& file, const ReadLimits& limits = {});

// The same for a writer, which needs a sound image: the first defect is the error.
hostlib::Result<FirmwareImage> ReadFirmwareImage(std::span<const uint8_t> file, const ReadLimits& limits = {});

// One FFS file on its own, as a build writes it: exactly its size field's bytes. Its images'
// `volume_offset` is their offset in these bytes, as if the file began a volume. The first
// defect is the error.
hostlib::Result<File> ReadFfsFile(std::span<const uint8_t> bytes, const ReadLimits& limits = {});

}  // namespace fv
