// Moving a PE32 or TE image to another base address through its own base relocations.
#pragma once

#include <cstdint>
#include <span>

#include "tools/common/result.h"

namespace pe {

// Rebases the PE32 ("MZ") or TE ("VZ") image in `image` to `newBase`: every
// IMAGE_REL_BASED_HIGHLOW target (a PE32+ image's DIR64 targets) gains the difference, ABSOLUTE entries are padding,
// and the image base field (the PE32 optional header's u32, the TE header's u64) becomes `newBase`. For a TE image
// `newBase` is the image base, not the header's address: a TE header at address A has image base A - stripped size
// + 40. Refused, with the image untouched: an unreadable image; a base at which the image would reach past 4 GiB (a
// 32-bit image's addresses are 32-bit, and a PE32 base field too); an image that must move but has no relocations (the
// relocs-stripped flag, an empty directory); a malformed directory; a relocation of another type, or one whose target
// is not in a section's file data. Rebasing to the current base changes nothing and needs no relocations.
hostlib::Status RebaseImage(std::span<uint8_t> image, uint64_t newBase);

}  // namespace pe
