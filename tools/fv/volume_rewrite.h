// Rewriting what encloses a changed volume, from the volume up to the image file: the data
// checksum of a file holding it in a volume-image section, and an LZMA section around it,
// recompressed with the stream's own properties, with the sizes and checksums of the file that
// holds the section. Nothing else moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "include/efi_types.h"
#include "tools/common/result.h"
#include "tools/fv/firmware_image.h"

namespace fv {

// An LZMA section rewritten around a changed volume.
struct Recompressed {
  size_t volume = 0;  // the volume whose file holds the section (an index in the image)
  EFI_GUID file{};
  uint64_t file_offset = 0;  // from that volume's start
  uint64_t decoded_size = 0;
  uint64_t stream_before = 0;
  uint64_t stream_after = 0;
  uint64_t file_size_before = 0;
  uint64_t file_size_after = 0;
  uint64_t volume_free_before = 0;
  uint64_t volume_free_after = 0;
};

// Volume `volume` of `work` changed its bytes, not its length: rewrites what holds it, each
// LZMA section recompressed recorded in `recompressed`, innermost first. Refused, `work` then
// half-rewritten: a volume inside a section whose own checks would not be rewritten (CRC32,
// another GUID-defined section, LZMA over x86 code, LZMA nested in LZMA), an LZMA section
// that is not the last thing in its file, or a file that cannot take the recompressed section
// (its size field, the next file, its volume's end).
hostlib::Status RewriteEnclosing(FirmwareImage& work, size_t volume, std::vector<Recompressed>& recompressed);

}  // namespace fv
