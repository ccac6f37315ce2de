/*
 * Builds a TE image from a PE32 file. It first checks that the header fields fit a TE header's
 * narrower slots, and that no section data and no data directory besides the base relocations and
 * debug would be lost. It then writes a 40-byte TE header and appends the PE32 bytes from the
 * section table on. RVAs, including the entry point and both kept directories, are copied
 * unchanged; only file offsets shift.
 */
#include "tools/pe/te_image.h"

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tools/common/hex_text.h"
#include "tools/pe/image_reader.h"

namespace pe {

using hostlib::Error;
using hostlib::Hex;

hostlib::Result<std::vector<uint8_t>> MakeTeImage(std::span<const uint8_t> pe32) {
  const auto image = ParseImage(pe32);
  if (!image) {
    return Error{image.error()};
  }
  if (image->form != ImageForm::Pe32) {
    return Error{"the image is already a TE image"};
  }
  // The section count and the subsystem each take one byte in the TE header.
  if (image->sections.size() > kTeMostSections) {
    return Error{std::to_string(image->sections.size()) + " sections: a TE header counts at most 255"};
  }
  if (image->subsystem > kTeMostSubsystem) {
    return Error{"subsystem " + std::to_string(image->subsystem) + " does not fit a TE header's byte"};
  }
  // Everything before the section table is dropped, and its length is stored as the stripped size.
  const size_t stripped = image->sectionTableOffset;
  if (stripped > kTeMostStrippedSize) {
    return Error{std::to_string(stripped) + " bytes before the section table: a TE header records at most 65535"};
  }
  const size_t tableEnd = stripped + kSectionHeaderSize * image->sections.size();
  for (const Section& s : image->sections) {
    // Sections with no file data are exempt, since none of their bytes lie in the dropped part.
    if (s.rawSize != 0 && s.rawOffset < tableEnd) {
      return Error{"section " + s.name + " data at " + Hex(s.rawOffset) + " begins before the section table ends at " +
                   Hex(tableEnd) + " (both from the image's start): the TE header would replace it"};
    }
  }
  for (size_t i = 0; i < image->directories.size(); ++i) {
    if (i != kBaseRelocationDirectory && i != kDebugDirectory && image->directories[i].size != 0) {
      return Error{"data directory " + std::to_string(i) +
                   " is not empty: a TE header keeps only the base "
                   "relocation and debug directories"};
    }
  }

  std::vector<uint8_t> te(kTeHeaderSize, 0);
  uint8_t* h = te.data();
  StoreLe16(h + kTeSignatureOffset, kTeSignature);
  StoreLe16(h + kTeMachineOffset, image->machine);
  h[kTeSectionCountOffset] = static_cast<uint8_t>(image->sections.size());
  h[kTeSubsystemOffset] = static_cast<uint8_t>(image->subsystem);
  StoreLe16(h + kTeStrippedSizeOffset, static_cast<uint16_t>(stripped));
  StoreLe32(h + kTeEntryPointOffset, image->entryPoint);
  StoreLe32(h + kTeBaseOfCodeOffset, image->baseOfCode);
  StoreLe64(h + kTeImageBaseOffset, image->imageBase);
  for (const TeDirectory& d : kTeDirectories) {
    const DataDirectory dir = image->Directory(d.index);
    StoreLe32(h + d.offset + kDirectoryRvaOffset, dir.rva);
    StoreLe32(h + d.offset + kDirectorySizeOffset, dir.size);
  }
  // A PE32 file offset X lands at X - stripped + 40; with 0x178 bytes stripped, data at 0x400
  // moves to 0x2B0.
  te.insert(te.end(), pe32.begin() + static_cast<std::ptrdiff_t>(stripped), pe32.end());
  return te;
}

}  // namespace pe
