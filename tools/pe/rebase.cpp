#include "tools/pe/rebase.h"

#include <vector>

#include "include/le_access.h"
#include "tools/common/hex_text.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/pe_layout.h"

namespace pe {

using hostlib::Error;
using hostlib::Hex;

hostlib::Status RebaseImage(std::span<uint8_t> bytes, uint64_t newBase) {
  const auto image = ParseImage(bytes);
  if (!image) {
    return Error{image.error()};
  }
  if (image->wide) {
    return Error{"a PE32+ image is not rebased here: only 32-bit images are placed in a PEI volume"};
  }
  // Checked first, so that what a rebase accepts its 32-bit addresses can name.
  if (newBase > UINT32_MAX || image->sizeOfImage > uint64_t{UINT32_MAX} + 1 - newBase) {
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
  // Every target is found before any is written, so a refusal leaves the image as it was.
  std::vector<size_t> targets;
  for (const Relocation& r : *relocations) {
    if (r.type == kRelBasedAbsolute) {
      continue;
    }
    if (r.type != kRelBasedHighLow) {
      return Error{"relocation at RVA " + Hex(r.rva) + " has type " + std::to_string(r.type) +
                   ", not HIGHLOW (3) or ABSOLUTE (0)"};
    }
    const auto offset = image->FileOffsetOf(r.rva, kHighLowSize);
    if (!offset) {
      return Error{"relocation at RVA " + Hex(r.rva) + " does not patch 4 bytes of a section's file data"};
    }
    targets.push_back(*offset);
  }
  // A 32-bit address moves by the difference modulo 2^32, whichever way the image moves.
  const uint32_t delta = static_cast<uint32_t>(newBase - image->imageBase);
  for (const size_t at : targets) {
    StoreLe32(bytes.data() + at, LoadLe32(bytes.data() + at) + delta);
  }
  if (image->form == ImageForm::Te) {
    StoreLe64(bytes.data() + kTeImageBaseOffset, newBase);
  } else {
    StoreLe32(bytes.data() + image->optionalHeaderOffset + kOptionalImageBaseOffset, static_cast<uint32_t>(newBase));
  }
  return hostlib::Done{};
}

}  // namespace pe
