/*
 * Checks an edited image by reading its bytes back with the full reader and comparing the result
 * with what the edit recorded. The reread must raise no defect, have as many volumes as before,
 * hold each inserted file at its recorded offset with its name and size, and put the changed
 * volume's free space at the expected offset. Every other file of every volume must then be found
 * again with the same offset, size, name and bytes. Pad files, the removed file and the files
 * holding the changed volume are exempt from that last check.
 */
#include "tools/fv/read_back.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/common/hex_text.h"
#include "tools/fv/read_image.h"

namespace fv {

namespace {

using hostlib::Error;
using hostlib::GuidText;
using hostlib::OffsetFrom;

// A file named by its volume's index in the image and its own index in that volume's file list.
struct FileAt {
  size_t volume = 0;
  size_t file = 0;
};

// The files an edit rewrites by necessity: those holding, through a volume-image or LZMA
// section, the changed volume.
std::vector<FileAt> Holders(const FirmwareImage& image, size_t volume) {
  // Built from the image before the edit, so the indices name files as they stood then; a file may
  // appear more than once.
  std::vector<FileAt> holders;
  std::optional<VolumeParent> parent = image.volumes[volume].parent;
  // Climbs from the changed volume towards the image file: each parent is the file whose
  // volume-image section holds the volume.
  while (parent) {
    holders.push_back(FileAt{parent->volume, parent->file});
    // The parent's section may lie in decoded data whose origin is another file's LZMA section,
    // itself maybe inside decoded data; each file on that chain is a holder too, up to a space
    // with no origin.
    for (size_t space = parent->space; image.spaces[space].origin;) {
      const SpaceOrigin& origin = *image.spaces[space].origin;
      holders.push_back(FileAt{origin.volume, origin.file});
      space = origin.space;
    }
    // Ends at a volume found directly in the image file, which has no parent.
    parent = image.volumes[parent->volume].parent;
  }
  return holders;
}

}  // namespace

hostlib::Status CheckReadBack(const EditResult& result, uint64_t freeOffset, const ReadLimits& limits) {
  // ReadFirmwareImage refuses on the first defect, so a reread with any defect fails here.
  hostlib::Result<FirmwareImage> again = ReadFirmwareImage(result.bytes, limits);
  if (!again) {
    return Error{"the result does not read back: " + again.error()};
  }
  // Volumes are matched below by index, which only lines up when the counts agree.
  if (again->volumes.size() != result.image.volumes.size()) {
    return Error{"the result does not read back with the same volumes"};
  }
  // Inserted files are looked for only in the changed volume, and only by exact offset, name and
  // size together.
  const Volume& volume = again->volumes[result.volume];
  for (const InsertedFile& inserted : result.files) {
    const bool found = std::any_of(volume.files.begin(), volume.files.end(), [&](const File& f) {
      return f.offset == inserted.offset && hostlib::SameGuid(f.name, inserted.name) && f.size == inserted.size;
    });
    if (!found) {
      return Error{"the result does not read back with " + inserted.label + " at " +
                   OffsetFrom(inserted.offset, "the PEI volume")};
    }
  }
  // The free space must start exactly where the edit expected it to.
  if (volume.free_offset != freeOffset) {
    return Error{"the result does not read back with the free space where the files end"};
  }
  const std::vector<FileAt> holders = Holders(result.image, result.volume);
  for (size_t v = 0; v < result.image.volumes.size(); ++v) {
    const Volume& before = result.image.volumes[v];
    const Volume& after = again->volumes[v];
    for (size_t f = 0; f < before.files.size(); ++f) {
      const File& file = before.files[f];
      // Pad files may be resized or removed, the removed file is gone, and holders are re-encoded
      // around the changed volume, so none of these can be expected unchanged.
      const bool changed =
          IsPadFile(file) || (result.removed && v == result.volume && file.offset == result.removed->offset) ||
          std::any_of(holders.begin(), holders.end(), [&](const FileAt& h) { return h.volume == v && h.file == f; });
      if (changed) {
        continue;
      }
      const auto same = std::find_if(after.files.begin(), after.files.end(), [&](const File& g) {
        return g.offset == file.offset && g.size == file.size && hostlib::SameGuid(g.name, file.name);
      });
      // A file's bytes sit at its volume's offset in the space plus its own offset; a range that
      // falls outside either space counts as a mismatch instead of being read.
      const auto bytesBefore =
          hostlib::SubRange(result.image.spaces[before.space].bytes, before.offset + file.offset, file.size);
      const auto bytesAfter =
          hostlib::SubRange(again->spaces[after.space].bytes, after.offset + file.offset, file.size);
      // For a file in a decoded volume the bytes compared are those decoded afresh from the
      // result.
      if (same == after.files.end() || !bytesBefore || !bytesAfter ||
          !std::equal(bytesBefore->begin(), bytesBefore->end(), bytesAfter->begin(), bytesAfter->end())) {
        return Error{"the result does not read back with file " + GuidText(file.name) + " of volume " +
                     std::to_string(v) + " unchanged at " + OffsetFrom(file.offset, "that volume")};
      }
    }
  }
  return hostlib::Done{};
}

}  // namespace fv
