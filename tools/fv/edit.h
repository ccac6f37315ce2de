// Changing the files of a firmware image's volumes: inserting FFS files into the PEI volume,
// replacing a file by name, removing one. New files go into free space or a pad file's space,
// their images rebased to where they will run; every size and checksum around them is
// rewritten up to the image file, LZMA sections around the volume recompressed. Nothing else
// moves, and the result is read back before it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "include/efi_types.h"
#include "tools/common/result.h"
#include "tools/fv/firmware_image.h"
#include "tools/fv/run_base.h"
#include "tools/fv/run_base_decision.h"
#include "tools/fv/volume_rewrite.h"

namespace fv {

struct NewFile {
  std::string label;  // how messages name it (the command gives its path)
  std::span<const uint8_t> bytes;
};

// What the run base is asked to be (pei_base, force_pei_base, flash_end), and the reader's limits.
struct EditOptions : RunBaseRequest {
  // Replace: a file other than a Foundation may be replaced by one of another type.
  bool any_type = false;
  ReadLimits limits;
};

// The file `replace` or `remove` took out.
struct RemovedFile {
  EFI_GUID name{};
  uint8_t type = 0;
  std::string ui_name;
  uint64_t offset = 0;  // of its header, from its volume's start
  uint64_t size = 0;
  bool became_free_space = false;  // it was the last file: its space joined the free space
};

struct RebasedImage {
  uint8_t section_type = 0;
  uint64_t volume_offset = 0;  // of the image's bytes in the PEI volume
  uint64_t old_base = 0;
  uint64_t new_base = 0;
};

struct InsertedFile {
  std::string label;
  EFI_GUID name{};
  uint8_t type = 0;
  std::string ui_name;
  uint64_t offset = 0;  // of its header, from the PEI volume's start
  uint64_t size = 0;
  uint64_t data_alignment = 1;
  std::vector<RebasedImage> images;  // the images stored as they stand, each moved or already in place
  size_t compressed_images = 0;      // images inside compressed sections, which a loader places
};

struct PadFile {
  uint64_t offset = 0;  // from the changed volume's start
  uint64_t size = 0;
};

// What an insertion, a replacement or a removal made.
struct EditResult {
  std::vector<uint8_t> bytes;        // the whole new image file
  FirmwareImage image;               // the input as read, unchanged
  size_t volume = 0;                 // the volume changed
  RunBase inferred;                  // what its images say about where it runs
  std::optional<uint64_t> run_base;  // the base used
  bool run_base_given = false;       // it is the option's
  RunBaseSource run_base_source = RunBaseSource::kNone;
  std::optional<RemovedFile> removed;  // replace and remove
  bool replaced_in_place = false;      // replace: the new file took the old one's place
  std::vector<InsertedFile> files;
  std::vector<PadFile> pads;  // written, a removal's one pad file with its neighbours folded in
  uint64_t free_before = 0;
  uint64_t free_after = 0;
  std::vector<Recompressed> recompressed;  // innermost first
};

// Inserts `files` into the PEI volume, in its free space or the space of its pad files in the
// form an edit writes them (any other pad file keeps its bytes), never over another file.
// Refused, with nothing to write: the image does not read (not a firmware image, a corrupt
// header, checksum or size), no volume or more than one holds a PEI Foundation file (type
// 0x04), a new file does not read, is a bare image, fails CheckNewFile or is a pad file, a file
// name already present (pad files aside) or given twice, a `pei_base` that contradicts the
// base the volume's images agree on (unless forced), a `flash_end` that contradicts it or that
// the image file cannot end at, an image for a machine type the volume's images are not for, a
// data alignment the volume cannot promise, no room, an image that must move but cannot (no
// relocations), a run base not known when an image needs one, a volume inside a section whose
// checks would not be rewritten (CRC32, LZMA over x86 code), an enclosing file that cannot take
// the recompressed section, or a result that does not read back with the new files where they
// were placed and every other file's bytes where they were.
hostlib::Result<EditResult> InsertFiles(std::span<const uint8_t> image, const std::vector<NewFile>& files,
                                        const EditOptions& options);

// Replaces the file of `file`'s name: in its own place when it fits there at its alignment
// (what it leaves a pad file, or free space at the volume's end); else the old file becomes a
// pad file and the new one goes where InsertFiles would put it. Refused as InsertFiles is, and
// when no file or more than one has the name, it is the volume top file or a volume image, or
// the new file's type is not the old one's (for the security core, the PEI Foundation and the
// DXE Foundation always; for other files unless `any_type`).
hostlib::Result<EditResult> ReplaceFile(std::span<const uint8_t> image, const NewFile& file,
                                        const EditOptions& options);

// Takes the file named `name` out: its space, with the pad files an insertion of it would have
// made beside it, becomes one pad file, or free space when it was the last file; every other
// pad file keeps its bytes and nothing else moves, so that removing a file just inserted gives
// back the volume it was inserted into (unless a pad file already stood just where the
// insertion would have made one, in the form it would have: that one is taken too). Refused for
// the security core, the PEI Foundation, the DXE Foundation, the volume top file and a volume
// image, and as InsertFiles is for what lies around the volume.
hostlib::Result<EditResult> RemoveFile(std::span<const uint8_t> image, const EFI_GUID& name,
                                       const EditOptions& options);

}  // namespace fv
