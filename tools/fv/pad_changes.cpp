/*
 * Compares the pad files of one volume before and after an edit. PadsOf collects each side's pad
 * spans. PadChanges first pairs identical spans and marks both as accounted, so they produce no
 * change. Each remaining new pad then continues the first unaccounted old pad it overlaps and
 * folds in any further ones. Old pads still unaccounted become filled by an overlapping non-pad
 * file or folded into free space. The `accounted` flags carry state between these passes, which
 * must run in this order: exact matches are claimed before overlaps.
 */
#include "tools/fv/pad_changes.h"

#include <algorithm>

namespace fv {

namespace {

struct Pad {
  PadSpan span;
  bool accounted = false;  // unchanged, continued by a pad file after, or folded into one
};

std::vector<Pad> PadsOf(const Volume& volume) {
  std::vector<Pad> pads;
  for (const File& file : volume.files) {
    if (IsPadFile(file)) {
      pads.push_back(Pad{PadSpan{file.offset, file.size}, false});
    }
  }
  return pads;
}

// Half-open ranges, so [0,16) and [16,32) touch but do not overlap.
bool Overlap(const PadSpan& a, uint64_t offset, uint64_t size) {
  return a.offset < offset + size && offset < a.offset + a.size;
}

bool Same(const PadSpan& a, const PadSpan& b) { return a.offset == b.offset && a.size == b.size; }

// Larger means grown, smaller means shrunk, and an equal size means moved.
PadChangeKind Continued(const PadSpan& was, const PadSpan& now) {
  if (now.size > was.size) {
    return PadChangeKind::kGrown;
  }
  return now.size < was.size ? PadChangeKind::kShrunk : PadChangeKind::kMoved;
}

}  // namespace

std::vector<PadChange> PadChanges(const Volume& before, const Volume& after) {
  std::vector<Pad> was = PadsOf(before);
  std::vector<Pad> now = PadsOf(after);
  for (Pad& pad : now) {
    for (Pad& old : was) {
      // Each old pad pairs with at most one new pad, the first one that matches it.
      if (!old.accounted && Same(old.span, pad.span)) {
        old.accounted = pad.accounted = true;
        break;
      }
    }
  }

  std::vector<PadChange> changes;
  std::vector<PadChange> gone;
  for (const Pad& pad : now) {
    if (pad.accounted) {
      continue;
    }
    // The first pad file it overlaps is the one it continues; any others joined it. One that
    // overlaps only pad files already continued is made of their split-off bytes: new.
    std::optional<PadSpan> continues;
    // Old pads stay in volume order, so the one continued is the lowest-placed overlap.
    for (Pad& old : was) {
      if (old.accounted || !Overlap(old.span, pad.span.offset, pad.span.size)) {
        continue;
      }
      old.accounted = true;
      if (!continues) {
        continues = old.span;
      } else {
        // The folded pad records the new pad's offset as where it went.
        gone.push_back(
            PadChange{PadChangeKind::kFolded, old.span, std::nullopt, PadDestination::kPadFile, pad.span.offset});
      }
    }
    // These entries follow the after-side order of pads.
    changes.push_back(continues ? PadChange{Continued(*continues, pad.span), continues, pad.span}
                                : PadChange{PadChangeKind::kCreated, std::nullopt, pad.span});
  }
  for (const Pad& old : was) {
    if (old.accounted) {
      continue;
    }
    PadChange change{PadChangeKind::kFolded, old.span, std::nullopt, PadDestination::kFreeSpace};
    // The first non-pad file that overlaps wins; with none, the bytes became free space.
    for (const File& file : after.files) {
      if (!IsPadFile(file) && Overlap(old.span, file.offset, file.size)) {
        change = PadChange{PadChangeKind::kFilled, old.span, std::nullopt, PadDestination::kFile, file.offset};
        break;
      }
    }
    gone.push_back(change);
  }
  // Every entry in `gone` has `before` set, so the comparison always has a value to read.
  std::sort(gone.begin(), gone.end(),
            [](const PadChange& a, const PadChange& b) { return a.before->offset < b.before->offset; });
  changes.insert(changes.end(), gone.begin(), gone.end());
  return changes;
}

}  // namespace fv
