/*
 * Builds small PE32 and PE32+ images in memory for tests. BuildPe32 first fixes the section count,
 * which sets the header size and so the first RVA, then gives every section an aligned RVA before
 * it patches any absolute address, because a target may lie in a later section. When the shape
 * asks for addresses, a ".reloc" section made by RelocationBlocks is appended last and named by
 * the base relocation directory. Each section's file offset equals its RVA, so one number locates
 * its bytes both ways. SetPeDirectory lets a test rewrite a data directory after the build.
 */
#include "tests/support/pe32_builder.h"

#include <algorithm>

#include "freestanding/image_layout.h"
#include "include/le_access.h"

namespace testsupport {
namespace {

// Rounds up to a multiple of `alignment`, which must not be zero: 33 at 32 gives 64, 64 stays 64.
// The result is cut to 32 bits.
uint32_t AlignUp(size_t value, uint32_t alignment) {
  return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

}  // namespace

// Sorting puts each page's RVAs next to each other, so one pass makes one block per page. For
// HIGHLOW sites at 0x2008, 0x1004 and 0x1010, page 0x1000 gets the entries for 0x004 and 0x010,
// and page 0x2000 gets the entry for 0x008 plus an ABSOLUTE pad.
std::vector<uint8_t> RelocationBlocks(std::vector<uint32_t> rvas, uint16_t type) {
  std::sort(rvas.begin(), rvas.end());
  std::vector<uint8_t> blocks;
  for (size_t i = 0; i < rvas.size();) {
    // The page is the RVA with its low 12 bits cleared; those bits go into the entry beside the
    // type.
    const uint32_t page = rvas[i] & ~uint32_t{0xFFF};
    std::vector<uint16_t> entries;
    for (; i < rvas.size() && (rvas[i] & ~uint32_t{0xFFF}) == page; ++i) {
      entries.push_back(static_cast<uint16_t>((type << pe::kRelocationTypeShift) | (rvas[i] & 0xFFF)));
    }
    // An odd entry count would leave the block 2 bytes short of a multiple of 4.
    if (entries.size() % 2 != 0) {
      entries.push_back(pe::kRelBasedAbsolute);
    }
    // Offset of this block's header within the whole run of blocks.
    const size_t at = blocks.size();
    blocks.resize(at + pe::kRelocationBlockHeaderSize + 2 * entries.size());
    StoreLe32(blocks.data() + at + pe::kRelocationPageOffset, page);
    StoreLe32(blocks.data() + at + pe::kRelocationBlockSizeOffset,
              static_cast<uint32_t>(pe::kRelocationBlockHeaderSize + 2 * entries.size()));
    for (size_t e = 0; e < entries.size(); ++e) {
      StoreLe16(blocks.data() + at + pe::kRelocationBlockHeaderSize + 2 * e, entries[e]);
    }
  }
  return blocks;
}

void SetPeDirectory(std::vector<uint8_t>& image, size_t index, uint32_t rva, uint32_t size) {
  // Uses the PE32 optional header's directory offset.
  uint8_t* entry = image.data() + kOptionalAt + pe::kOptionalDirectoriesOffset + pe::kDirectoryEntrySize * index;
  StoreLe32(entry + pe::kDirectoryRvaOffset, rva);
  StoreLe32(entry + pe::kDirectorySizeOffset, size);
}

BuiltPe32 BuildPe32(const Pe32Shape& shape) {
  std::vector<PeSection> sections = shape.sections;
  // The ".reloc" section is counted here already, because the table size decides where the headers
  // end and so every RVA.
  const size_t sectionCount = sections.size() + (shape.addresses.empty() ? 0 : 1);
  constexpr size_t kWidening = pe::kOptionalPlusFixedSize - pe::kOptionalFixedSize;
  // A PE32+ optional header is longer, so the section table moves back by the difference.
  const size_t tableAt = kSectionTableAt + (shape.wide ? kWidening : 0);
  // The first section starts here in the file and in memory.
  const uint32_t headersEnd = AlignUp(tableAt + pe::kSectionHeaderSize * sectionCount, shape.alignment);

  BuiltPe32 built;
  uint32_t rva = headersEnd;
  for (const PeSection& s : sections) {
    built.rvas.push_back(rva);
    rva += AlignUp(s.data.size(), shape.alignment);
  }
  if (!shape.addresses.empty()) {
    std::vector<uint32_t> sites;
    for (const PeAddress& a : shape.addresses) {
      // The site's RVA feeds the relocation block; the stored value is the image base plus the
      // target's RVA.
      sites.push_back(built.Rva(a.section, a.offset));
      uint8_t* site = sections[a.section].data.data() + a.offset;
      if (shape.wide) {
        StoreLe64(site, shape.wideBase + built.Rva(a.targetSection, a.target));
      } else {
        StoreLe32(site, shape.imageBase + built.Rva(a.targetSection, a.target));
      }
    }
    sections.push_back(
        {".reloc", 0x42000040, RelocationBlocks(sites, shape.wide ? pe::kRelBasedDir64 : pe::kRelBasedHighLow)});
    // ".reloc" takes the next RVA after the last given section.
    built.rvas.push_back(rva);
  }

  std::vector<uint8_t>& f = built.bytes;
  // The headers start zeroed, so unwritten fields and the bytes after a short section name stay 0.
  f.assign(headersEnd, 0);
  StoreLe16(f.data(), pe::kDosSignature);
  StoreLe32(f.data() + pe::kDosLfanewOffset, kPeHeaderAt);
  StoreLe32(f.data() + kPeHeaderAt, pe::kPeSignature);
  StoreLe16(f.data() + kCoffAt + pe::kCoffMachineOffset, shape.machine);
  StoreLe16(f.data() + kCoffAt + pe::kCoffSectionCountOffset, static_cast<uint16_t>(sectionCount));
  StoreLe16(f.data() + kCoffAt + pe::kCoffOptionalHeaderSizeOffset,
            static_cast<uint16_t>(kOptionalSize + (shape.wide ? kWidening : 0)));
  StoreLe16(f.data() + kCoffAt + pe::kCoffCharacteristicsOffset, 0x0102);  // executable, 32-bit
  uint8_t* o = f.data() + kOptionalAt;
  StoreLe16(o + pe::kOptionalMagicOffset, shape.wide ? pe::kOptionalMagicPe32Plus : pe::kOptionalMagicPe32);
  // Entry point and base of code index `rvas`, so they are written only when there is a section.
  if (!sections.empty()) {
    StoreLe32(o + pe::kOptionalEntryPointOffset, built.Rva(shape.entrySection, shape.entryOffset));
    StoreLe32(o + pe::kOptionalBaseOfCodeOffset, built.rvas[0]);
  }
  if (shape.wide) {
    StoreLe64(o + pe::kOptionalPlusImageBaseOffset, shape.wideBase);
  } else {
    StoreLe32(o + pe::kOptionalImageBaseOffset, shape.imageBase);
  }
  StoreLe32(o + pe::kOptionalSectionAlignmentOffset, shape.alignment);
  StoreLe32(o + pe::kOptionalFileAlignmentOffset, shape.alignment);
  // SizeOfImage is the end of the last section rounded up, or just the headers when there is none.
  StoreLe32(
      o + pe::kOptionalSizeOfImageOffset,
      built.rvas.empty() ? headersEnd : built.rvas.back() + AlignUp(sections.back().data.size(), shape.alignment));
  StoreLe32(o + pe::kOptionalSizeOfHeadersOffset, headersEnd);
  StoreLe16(o + pe::kOptionalSubsystemOffset, pe::kSubsystemEfiBootServiceDriver);
  StoreLe32(o + (shape.wide ? pe::kOptionalPlusDirectoryCountOffset : pe::kOptionalDirectoryCountOffset),
            pe::kMostDirectories);

  for (size_t i = 0; i < sections.size(); ++i) {
    const PeSection& s = sections[i];
    uint8_t* header = f.data() + tableAt + pe::kSectionHeaderSize * i;
    // A name longer than the field is cut to the field's size.
    std::copy_n(s.name.begin(), std::min<size_t>(s.name.size(), pe::kSectionNameSize), header + pe::kSectionNameOffset);
    // The virtual size is the exact data size. The raw size is the aligned size, which is the
    // padding that the append loop below writes.
    StoreLe32(header + pe::kSectionVirtualSizeOffset, static_cast<uint32_t>(s.data.size()));
    StoreLe32(header + pe::kSectionVirtualAddressOffset, built.rvas[i]);
    StoreLe32(header + pe::kSectionRawSizeOffset, AlignUp(s.data.size(), shape.alignment));
    StoreLe32(header + pe::kSectionRawOffsetOffset, built.rvas[i]);
    StoreLe32(header + pe::kSectionCharacteristicsOffset, s.characteristics);
  }
  // Appending in order and padding each section to the alignment keeps every file offset equal to
  // the RVA assigned above.
  for (const PeSection& s : sections) {
    f.insert(f.end(), s.data.begin(), s.data.end());
    f.resize(AlignUp(f.size(), shape.alignment), 0);
  }
  // The directory names ".reloc" by its RVA and its unpadded block length.
  if (!shape.addresses.empty()) {
    uint8_t* entry = f.data() + kOptionalAt +
                     (shape.wide ? pe::kOptionalPlusDirectoriesOffset : pe::kOptionalDirectoriesOffset) +
                     pe::kDirectoryEntrySize * pe::kBaseRelocationDirectory;
    StoreLe32(entry + pe::kDirectoryRvaOffset, built.rvas.back());
    StoreLe32(entry + pe::kDirectorySizeOffset, static_cast<uint32_t>(sections.back().data.size()));
  }
  return built;
}

}  // namespace testsupport
