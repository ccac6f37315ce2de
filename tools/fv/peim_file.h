// Writing a PEIM's FFS file: a dependency expression, the image on its section alignment,
// and the user-interface name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "include/efi_types.h"
#include "tools/common/result.h"
#include "tools/fv/fv_layout.h"

namespace fv {

struct PeimFileParts {
  EFI_GUID name{};
  std::string uiName;                       // printable ASCII; written as UTF-16LE with its NUL
  std::vector<uint8_t> depex;               // a PEI dependency expression, ending with kDepexEnd
  std::span<const uint8_t> image;           // a PE32 or TE image
  uint8_t imageSectionType = kSectionPe32;  // kSectionPe32 or kSectionTe, matching the image
  // A power of two: the PE32's section alignment, or the one of the PE32 a TE was made from
  // (a TE header does not keep it). A PE32 image's own may not be larger.
  uint32_t imageAlignment = 0;
};

// `02 <ppi> 08`: dispatch once the PPI is installed.
std::vector<uint8_t> DepexWaitingFor(const EFI_GUID& ppi);

// `06 08`: dispatch at once, whatever is installed.
std::vector<uint8_t> DepexAlwaysTrue();

// The data-alignment attribute (bits 3-5 in place) of the least data alignment, among those
// the attribute names from 16 bytes up, that is a multiple of `alignment`; an error past 64 KiB.
hostlib::Result<uint8_t> DataAlignmentAttribute(uint32_t alignment);

// Where the image must be aligned, as an offset into its section data: 0 for a PE32; for a TE
// the image base, which lies stripped size - 40 bytes on from the TE header (and may precede it).
int64_t AlignedPointOffset(uint8_t imageSectionType, uint16_t strippedSize);

// A complete PEIM file (type 0x06, state 0xF8 for erase polarity 1), holding in order the PEI
// dependency expression section, a raw pad section when one is needed, the image section and
// the user-interface section. Its data-alignment attribute and the pad put the image on
// `imageAlignment` wherever the file's data (its first section) is placed on the attribute's
// boundary. The file checksum is 0xAA: the data is not checksummed, so an image rebased in
// place leaves the file valid. Refused: an image that is not of the section's form, a
// PE32 image whose section alignment exceeds `imageAlignment`, an alignment that is not a
// power of two or is above 64 KiB, a TE image whose base cannot be aligned with 4-byte
// aligned sections, a depex not ending with kDepexEnd, a name that is empty or not printable
// ASCII, a file past the 24-bit size field.
hostlib::Result<std::vector<uint8_t>> BuildPeimFile(const PeimFileParts& parts);

}  // namespace fv
