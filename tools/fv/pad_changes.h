// What an edit did to a volume's pad files, told from the volume before and after it: each pad
// file made, grown, shrunk, folded into another or into the free space, or filled by a file.
// Pad files of the same place and size on both sides are not changes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/fv/firmware_image.h"

namespace fv {

enum class PadChangeKind {
  kCreated,  // where no pad file was
  kGrown,    // a pad file that now covers more, from the same or an earlier start
  kShrunk,   // a pad file that now covers less
  kMoved,    // the same size elsewhere, overlapping where it was
  kFolded,   // gone into another pad file (the one it overlaps after) or into the free space
  kFilled,   // gone under a file
};

struct PadSpan {
  uint64_t offset = 0;  // of its header, from the volume's start
  uint64_t size = 0;
};

// Where a folded or filled pad file went.
enum class PadDestination { kNone, kPadFile, kFreeSpace, kFile };

struct PadChange {
  PadChangeKind kind = PadChangeKind::kCreated;
  std::optional<PadSpan> before;  // none when created
  std::optional<PadSpan> after;   // none when folded or filled
  PadDestination into = PadDestination::kNone;
  uint64_t into_offset = 0;  // the pad file or file it went into (kPadFile, kFile)
};

// The changes, those with a pad file after the edit in its order, then the others in the
// order they stood. `before` and `after` are the same volume read before and after the edit.
std::vector<PadChange> PadChanges(const Volume& before, const Volume& after);

}  // namespace fv
