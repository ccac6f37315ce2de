// The flash map: a firmware image drawn as SVG from the reader's listing. The image file is
// one strip with its volumes at their offsets, to scale; below it each volume is a band of its
// own, its files as blocks to the volume's scale, coloured by type, and each nested volume sits
// under the file it was found in, joined to it. Every volume, file, pad, free space and gap is
// one <rect> with `data-kind`, `data-offset` and `data-size`, so that a script can check the
// map against `fd list --json`; files in a row each narrower than a pixel are one `run`
// rectangle, so that a band's rectangles are bounded by its width, not by its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/fd/written_image.h"
#include "tools/fv/edit.h"
#include "tools/fv/firmware_image.h"
#include "tools/shared/guid_names.h"

namespace peimrun {

enum class MapChangeKind { kInserted, kReplaced, kRemoved, kPad };

// A file or pad file an edit changed, drawn as an outline over the volume it lies in: a pad
// file where it lies after the edit, or, gone, where it lay.
struct MapChange {
  MapChangeKind kind = MapChangeKind::kInserted;
  size_t volume = 0;    // in the image drawn
  uint64_t offset = 0;  // from the volume's start
  uint64_t size = 0;
  std::string name;  // its UI name, or its GUID and the name `names` gives it; none for a pad file
  fv::PadChangeKind pad = fv::PadChangeKind::kCreated;  // with kPad
};

// The changes `result` made, placed in `written`, the image it wrote as read back.
std::vector<MapChange> EditChanges(const fv::EditResult& result, const WrittenImage& written,
                                   const GuidNames& names = GuidNames());

// The whole SVG document. `title` names the image (a path: untrusted text, escaped here); its
// labels and titles name GUIDs as `names` does.
std::string FlashMapSvg(const std::string& title, uint64_t fileSize, const fv::FirmwareImage& image,
                        const std::vector<MapChange>& changes = {}, const GuidNames& names = GuidNames());

}  // namespace peimrun
