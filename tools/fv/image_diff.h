// Two firmware images compared volume by volume and file by file, what compressed sections
// hold compared by their decoded sections, so that the same content encoded again reads as
// the same content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/efi_types.h"
#include "tools/fv/firmware_image.h"

namespace fv {

enum class Content {
  kSame,                // the file's data bytes are the same
  kEncodedDifferently,  // its bytes differ, its leaf sections (decoded) do not
  kDifferent,           // its leaf sections differ
  // Only volume-image sections differ: the volumes they hold are compared on their own, as
  // the matched nested volumes, so the file itself counts as the same.
  kVolumeDiffers,
};

// A file (pad files aside) of a matched volume that is not the same on both sides.
struct FileDifference {
  std::optional<size_t> a;  // its index in the volume's files on each side; none: added or removed
  std::optional<size_t> b;
  // Both sides:
  bool moved = false;       // its offset in the volume
  bool resized = false;     // its size, header included
  bool attributes = false;  // its attributes or its state
  bool type = false;
  Content content = Content::kSame;

  // Whether it counts as a difference: all but a file whose content is only encoded
  // differently, its size then as the encoding made it.
  bool Differs() const;
};

// A pad file that is not the same on both sides, matched by its offset.
struct PadDifference {
  std::optional<size_t> a;  // its index in the volume's files on each side
  std::optional<size_t> b;
};

struct VolumeDifference {
  std::optional<size_t> a;  // the volume's index on each side; none: added or removed
  std::optional<size_t> b;
  // Both sides: the header facts that differ.
  bool moved = false;  // its offset in the image file (a volume there on both sides)
  bool resized = false;
  bool attributes = false;
  bool file_system = false;
  bool name = false;                  // the extended header's
  bool free_space = false;            // reported, but it follows from the files: not a difference itself
  bool unread_bytes = false;          // a volume whose files are not read on a side: its bytes differ
  std::vector<FileDifference> files;  // in A's order, then the added ones in B's
  std::vector<PadDifference> pads;    // in A's order, then the added ones in B's
  size_t files_same = 0;              // files (pads aside) the same on both sides

  bool Differs() const;
};

struct ImageDifference {
  bool identical = false;                 // the two files hold the same bytes
  bool outside_volumes_differ = false;    // bytes no volume covers, or the files' sizes
  std::vector<VolumeDifference> volumes;  // every volume: A's in order, then those only in B

  bool SameContent() const;
};

// Volumes are matched by their place: a volume in the image file itself by its name (from its
// extended header) when it has one, else by its order among the unnamed ones; a nested volume
// by the matched volume and the GUID of the file holding it, and its order in that file.
// Files are matched by GUID within matched volumes (the k-th of a GUID with the k-th), pad
// files apart by their offset. Both images are as the reader lists them.
ImageDifference CompareImages(const FirmwareImage& a, const FirmwareImage& b);

}  // namespace fv
