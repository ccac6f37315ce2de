// Where a volume the reader found lies, in terms a listing can name: the image file itself,
// a volume-image section of a file, or the data decoded from a file's LZMA section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/fv/firmware_image.h"

namespace fv {

enum class VolumeContainer {
  kImageFile,           // it lies in the image file as it stands
  kVolumeImageSection,  // in a volume-image section of a file, in that file's own bytes
  kLzmaSection,         // in the data decoded from an LZMA section of a file
};

struct VolumeLocation {
  VolumeContainer container = VolumeContainer::kImageFile;
  // Offset in the image file, when the volume's bytes lie there as they stand.
  std::optional<uint64_t> file_offset;
  // The file holding the section (not kImageFile).
  size_t holder_volume = 0;
  size_t holder_file = 0;
  // The section's header from the holder volume's start: the volume-image section, or the
  // LZMA section the volume was decoded from; none when that section itself lies in decoded
  // data (an LZMA section in another).
  std::optional<uint64_t> section_offset;
  // kLzmaSection: the volume's offset in the decoded data.
  uint64_t decoded_offset = 0;
};

VolumeLocation LocateVolume(const FirmwareImage& image, size_t volume);

}  // namespace fv
