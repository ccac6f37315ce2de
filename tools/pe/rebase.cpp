/*
 * Moves a PE32, PE32+ or TE image to a new base in place. It parses the bytes and checks that the
 * new range fits the image's address width. It then gathers every relocation target's file offset,
 * and only after that adds the base difference to each target and writes the new base into the
 * header field for the image's form, so each refusal returns before any byte is written.
 */
#include "tools/pe/rebase.h"

#include <vector>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tools/common/hex_text.h"
#include "tools/pe/image_reader.h"

namespace pe {

using hostlib::Error;
using hostlib::Hex;

hostlib::Status RebaseImage(std::span<uint8_t> bytes, uint64_t newBase) {
  const auto image = ParseImage(bytes);
  if (!image) {
    return Error{image.error()};
  }
  // Checked first, so that what a rebase accepts the image's addresses can name.
  if (image->wide) {
    // For a wide image, newBase + sizeOfImage must not pass UINT64_MAX; the check is written as a
    // subtraction so that it cannot overflow itself.
    if (image->sizeOfImage > UINT64_MAX - newBase) {
      return Error{"at base " + Hex(newBase) + " the image's " + Hex(image->sizeOfImage) +
                   " bytes would reach past the end of the address space"};
    }
  } else if (newBase > UINT32_MAX || image->sizeOfImage > uint64_t{UINT32_MAX} + 1 - newBase) {
    // Reached when newBase passes 4 GiB (tested first, so the subtraction cannot wrap) or when
    // base plus size passes 2^32. Base 0xFFFF0000 with 0x10000 bytes ends exactly at 4 GiB and
    // passes; with 0x10001 bytes it is refused.
    return Error{"at base " + Hex(newBase) + " the image's " + Hex(image->sizeOfImage) +
                 " bytes would reach past 4 GiB, where its 32-bit addresses cannot name them"};
  }
  if (newBase == image->imageBase) {
    return hostlib::Done{};
  }
  if ((image->fileCharacteristics & kFileRelocsStripped) != 0) {
    return Error{"the image's relocations are stripped: it cannot move from " + Hex(image->imageBase)};
  }
  if (image->Directory(kBaseRelocationDirectory).size == 0) {
    return Error{"the image has no base relocations: it cannot move from " + Hex(image->imageBase)};
  }
  const auto relocations = image->Relocations();
  if (!relocations) {
    return Error{relocations.error()};
  }
  // A 32-bit image patches HIGHLOW addresses, a PE32+ image DIR64 ones.
  const uint16_t patchType = image->wide ? kRelBasedDir64 : kRelBasedHighLow;
  const size_t patchSize = image->wide ? kDir64Size : kHighLowSize;
  // Every target is found before any is written, so a refusal leaves the image as it was.
  std::vector<size_t> targets;
  for (const Relocation& r : *relocations) {
    if (r.type == kRelBasedAbsolute) {
      continue;
    }
    if (r.type != patchType) {
      return Error{"relocation at RVA " + Hex(r.rva) + " has type " + std::to_string(r.type) + ", not " +
                   (image->wide ? "DIR64 (10)" : "HIGHLOW (3)") + " or ABSOLUTE (0)"};
    }
    const auto offset = image->FileOffsetOf(r.rva, patchSize);
    if (!offset) {
      return Error{"relocation at RVA " + Hex(r.rva) + " does not patch " + std::to_string(patchSize) +
                   " bytes of a section's file data"};
    }
    targets.push_back(*offset);
  }
  // An address moves by the difference modulo its width, whichever way the image moves.
  const uint64_t delta = newBase - image->imageBase;
  for (const size_t at : targets) {
    if (image->wide) {
      StoreLe64(bytes.data() + at, LoadLe64(bytes.data() + at) + delta);
    } else {
      StoreLe32(bytes.data() + at, LoadLe32(bytes.data() + at) + static_cast<uint32_t>(delta));
    }
  }
  if (image->form == ImageForm::Te) {
    StoreLe64(bytes.data() + kTeImageBaseOffset, newBase);
  } else if (image->wide) {
    StoreLe64(bytes.data() + image->optionalHeaderOffset + kOptionalPlusImageBaseOffset, newBase);
  } else {
    // The cast keeps every bit, because the 32-bit check above refused any newBase past
    // UINT32_MAX.
    StoreLe32(bytes.data() + image->optionalHeaderOffset + kOptionalImageBaseOffset, static_cast<uint32_t>(newBase));
  }
  return hostlib::Done{};
}

}  // namespace pe
