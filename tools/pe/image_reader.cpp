/*
 * Parses a PE32, PE32+ or TE image into an Image. ParseImage picks the form by the first two
 * bytes. ParsePe32 follows e_lfanew through the PE signature, the COFF header, the optional header
 * and its data directories; ParseTe reads the fixed TE header and its directories. Both pass the
 * section table to ReadSections, which places each section's raw data in this file. Offsets read
 * from the file go through SubRange before any bytes there are read, and errors say which start an
 * offset counts from. The Image keeps a span of the file, so the bytes must outlive it; its
 * methods map RVAs to file offsets and decode relocations.
 */
#include "tools/pe/image_reader.h"

#include <algorithm>

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/hex_text.h"

namespace pe {
namespace {

using Bytes = std::span<const uint8_t>;
using hostlib::Error;
using hostlib::Hex;
using hostlib::OffsetFrom;
using hostlib::SubRange;

// The starts offsets in messages count from; addresses in the image are RVAs and say so.
constexpr char kFromImage[] = "the image's start";
constexpr char kFromPe32[] = "the PE32 image's start";  // a TE image's section headers keep these
constexpr char kFromDirectory[] = "the relocation directory's start";

// Fewer than two bytes give false, so an empty or one-byte file goes to ParsePe32 and fails there
// on the DOS header.
bool StartsWith16(Bytes bytes, uint16_t signature) { return bytes.size() >= 2 && LoadLe16(bytes.data()) == signature; }

// Reads `count` section headers at `tableOffset`. A section's data lies in this file at its
// PointerToRawData + `added` - `removed`: in a TE image the stripped bytes are gone and the
// 40-byte TE header stands in their place.
hostlib::Result<std::vector<Section>> ReadSections(Bytes file, size_t tableOffset, size_t count, uint64_t added,
                                                   uint64_t removed) {
  // The table length is computed in 64 bits, so a large count cannot wrap around before the bounds
  // check.
  const auto table = SubRange(file, tableOffset, uint64_t{kSectionHeaderSize} * count);
  if (!table) {
    return Error{"section table of " + std::to_string(count) + " entries at " + OffsetFrom(tableOffset, kFromImage) +
                 " runs past the file"};
  }
  std::vector<Section> sections;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* header = table->data() + kSectionHeaderSize * i;
    Section s;
    const uint8_t* name = header + kSectionNameOffset;
    // The name field holds up to 8 bytes and ends at the first NUL; an 8-byte name without a NUL
    // keeps all 8.
    s.name.assign(name, std::find(name, name + kSectionNameSize, uint8_t{0}));
    s.virtualSize = LoadLe32(header + kSectionVirtualSizeOffset);
    s.virtualAddress = LoadLe32(header + kSectionVirtualAddressOffset);
    s.rawSize = LoadLe32(header + kSectionRawSizeOffset);
    s.rawOffset = LoadLe32(header + kSectionRawOffsetOffset);
    s.characteristics = LoadLe32(header + kSectionCharacteristicsOffset);
    // RVAs are 32-bit: a section ends by the last one.
    if (uint64_t{s.virtualAddress} + s.virtualSize > UINT32_MAX) {
      // Rejecting sections past 4 GiB means virtualAddress + virtualSize fits in 32 bits wherever
      // sections are used later, as in ParseTe's size of image.
      return Error{"section " + s.name + " at RVA " + Hex(s.virtualAddress) + " size " + Hex(s.virtualSize) +
                   " reaches past 4 GiB"};
    }
    // A section without raw data holds no bytes of the file, wherever its pointer points.
    if (s.rawSize != 0) {
      // In a TE image with 0x200 stripped bytes, a section whose PointerToRawData is 0x400 lies at
      // 0x400 + 0x28 - 0x200 = 0x228, taking the TE header as 40 bytes. In PE32 both adjustments
      // are 0. The moved < removed test catches a pointer into the stripped bytes before the
      // subtraction can wrap.
      const uint64_t moved = uint64_t{s.rawOffset} + added;
      if (moved < removed || !SubRange(file, moved - removed, s.rawSize)) {
        return Error{"section " + s.name + " raw data at " + OffsetFrom(s.rawOffset, kFromPe32) + ", " +
                     Hex(s.rawSize) + " bytes, runs past the file"};
      }
      // Sections with no raw data skip this, so their fileOffset is not set here.
      s.fileOffset = static_cast<size_t>(moved - removed);
    }
    sections.push_back(std::move(s));
  }
  return sections;
}

// Gives each section named "/N" the name at offset N of the COFF string table. A name that
// leads nowhere in the file keeps the form its header holds: the section itself still reads.
void ResolveLongNames(Bytes file, const uint8_t* coff, std::vector<Section>& sections) {
  // A zero symbol-table pointer means there is no string table, so every name stays as its header
  // holds it.
  const uint32_t symbolTable = LoadLe32(coff + kCoffSymbolTableOffset);
  if (symbolTable == 0) {
    return;
  }
  // The string table starts right after the symbol table. The product is computed in 64 bits, so a
  // large symbol count cannot wrap around the pointer.
  const uint64_t stringTableAt = symbolTable + uint64_t{kCoffSymbolSize} * LoadLe32(coff + kCoffSymbolCountOffset);
  const auto sizeField = SubRange(file, stringTableAt, kStringTableSizeSize);
  // The table's size field counts the field itself. Both the field and the whole table must lie in
  // the file, or no name is resolved.
  const auto strings = sizeField ? SubRange(file, stringTableAt, LoadLe32(sizeField->data())) : std::nullopt;
  if (!strings) {
    return;
  }
  for (Section& s : sections) {
    // The text after the first character must be all decimal digits, and the name must start with
    // the long-name mark; anything else keeps its name.
    const std::string_view digits = std::string_view(s.name).substr(std::min<size_t>(1, s.name.size()));
    if (!s.name.starts_with(kLongSectionNameMark) || digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // At most seven digits fit the header's field: the offset cannot overflow.
    uint32_t offset = 0;
    for (const char c : digits) {
      offset = offset * 10 + static_cast<uint32_t>(c - '0');
    }
    // Offsets inside the size field are not names. For "/29" the name starts at byte 29 of the
    // table, and it is kept only if a NUL ends it before the table does.
    if (offset < kStringTableSizeSize || offset >= strings->size()) {
      continue;
    }
    const auto name = strings->subspan(offset);
    const auto end = std::find(name.begin(), name.end(), uint8_t{0});
    if (end != name.end()) {
      s.name.assign(name.begin(), end);
    }
  }
}

hostlib::Result<Image> ParsePe32(Bytes file) {
  const auto dos = SubRange(file, 0, kDosHeaderSize);
  // Any file that does not start with the TE signature is sent here, so the message names both
  // signatures.
  if (!dos || !StartsWith16(*dos, kDosSignature)) {
    return Error{"no DOS header and no TE header: " + std::to_string(file.size()) +
                 " bytes starting neither with \"MZ\" nor with \"VZ\""};
  }
  const uint32_t lfanew = LoadLe32(dos->data() + kDosLfanewOffset);
  const auto headers = SubRange(file, lfanew, kPeSignatureSize + kCoffHeaderSize);
  if (!headers) {
    return Error{"e_lfanew " + OffsetFrom(lfanew, kFromImage) + " leaves no room for the PE headers"};
  }
  if (LoadLe32(headers->data()) != kPeSignature) {
    return Error{"no \"PE\\0\\0\" signature at e_lfanew, " + OffsetFrom(lfanew, kFromImage)};
  }
  const uint8_t* coff = headers->data() + kPeSignatureSize;
  Image image;
  image.form = ImageForm::Pe32;
  image.machine = LoadLe16(coff + kCoffMachineOffset);
  const uint16_t sectionCount = LoadLe16(coff + kCoffSectionCountOffset);
  const uint16_t optionalSize = LoadLe16(coff + kCoffOptionalHeaderSizeOffset);
  image.fileCharacteristics = LoadLe16(coff + kCoffCharacteristicsOffset);

  const uint64_t optionalOffset = uint64_t{lfanew} + kPeSignatureSize + kCoffHeaderSize;
  const auto optional = SubRange(file, optionalOffset, optionalSize);
  // The PE32 fixed size is checked before the magic is read; the larger PE32+ size is checked once
  // the magic is known.
  if (optionalSize < kOptionalFixedSize || !optional) {
    return Error{"optional header of " + std::to_string(optionalSize) + " bytes does not fit"};
  }
  const uint8_t* o = optional->data();
  image.magic = LoadLe16(o + kOptionalMagicOffset);
  if (image.magic != kOptionalMagicPe32 && image.magic != kOptionalMagicPe32Plus) {
    return Error{"optional header magic " + Hex(image.magic) + " is neither PE32 (0x10B) nor PE32+ (0x20B)"};
  }
  image.wide = image.magic == kOptionalMagicPe32Plus;
  const size_t fixedSize = image.wide ? kOptionalPlusFixedSize : kOptionalFixedSize;
  if (optionalSize < fixedSize) {
    return Error{"optional header of " + std::to_string(optionalSize) + " bytes does not fit"};
  }
  image.entryPoint = LoadLe32(o + kOptionalEntryPointOffset);
  image.baseOfCode = LoadLe32(o + kOptionalBaseOfCodeOffset);
  // PE32+ keeps a 64-bit ImageBase at its own offset; PE32 keeps a 32-bit one.
  image.imageBase = image.wide ? LoadLe64(o + kOptionalPlusImageBaseOffset) : LoadLe32(o + kOptionalImageBaseOffset);
  image.sectionAlignment = LoadLe32(o + kOptionalSectionAlignmentOffset);
  image.fileAlignment = LoadLe32(o + kOptionalFileAlignmentOffset);
  image.sizeOfImage = LoadLe32(o + kOptionalSizeOfImageOffset);
  image.subsystem = LoadLe16(o + kOptionalSubsystemOffset);
  const size_t directoriesOffset = image.wide ? kOptionalPlusDirectoriesOffset : kOptionalDirectoriesOffset;
  const uint32_t directoryCount =
      LoadLe32(o + (image.wide ? kOptionalPlusDirectoryCountOffset : kOptionalDirectoryCountOffset));
  // The count is capped and the entries must fit in the optional header's declared size, with the
  // product in 64 bits, before any entry is read.
  if (directoryCount > kMostDirectories ||
      directoriesOffset + uint64_t{kDirectoryEntrySize} * directoryCount > optionalSize) {
    return Error{std::to_string(directoryCount) + " data directories do not fit the optional header"};
  }
  for (uint32_t i = 0; i < directoryCount; ++i) {
    const uint8_t* entry = o + directoriesOffset + kDirectoryEntrySize * i;
    image.directories.push_back({LoadLe32(entry + kDirectoryRvaOffset), LoadLe32(entry + kDirectorySizeOffset)});
  }

  image.optionalHeaderOffset = static_cast<size_t>(optionalOffset);
  // The section table follows the optional header at its declared size, which may be larger than
  // the fixed part.
  image.sectionTableOffset = static_cast<size_t>(optionalOffset + optionalSize);
  auto sections = ReadSections(file, image.sectionTableOffset, sectionCount, 0, 0);
  if (!sections) {
    return Error{sections.error()};
  }
  image.sections = std::move(*sections);
  ResolveLongNames(file, coff, image.sections);
  image.file = file;
  return image;
}

hostlib::Result<Image> ParseTe(Bytes file) {
  const auto header = SubRange(file, 0, kTeHeaderSize);
  if (!header) {
    return Error{"TE header cut off: " + std::to_string(file.size()) + " bytes"};
  }
  const uint8_t* h = header->data();
  Image image;
  image.form = ImageForm::Te;
  image.machine = LoadLe16(h + kTeMachineOffset);
  // A TE header counts sections in one byte, so at most 255 are read.
  const uint8_t sectionCount = h[kTeSectionCountOffset];
  image.subsystem = h[kTeSubsystemOffset];
  image.strippedSize = LoadLe16(h + kTeStrippedSizeOffset);
  image.entryPoint = LoadLe32(h + kTeEntryPointOffset);
  image.baseOfCode = LoadLe32(h + kTeBaseOfCodeOffset);
  image.imageBase = LoadLe64(h + kTeImageBaseOffset);
  // Only the directories listed in kTeDirectories are filled. The vector reaches the debug
  // directory's index so each listed index fits, and the other entries stay default.
  image.directories.resize(kDebugDirectory + 1);
  for (const TeDirectory& d : kTeDirectories) {
    image.directories[d.index] = {LoadLe32(h + d.offset + kDirectoryRvaOffset),
                                  LoadLe32(h + d.offset + kDirectorySizeOffset)};
  }

  image.sectionTableOffset = kTeHeaderSize;
  // Sections are placed with the TE header added and the stripped bytes removed, as in
  // ReadSections' example.
  auto sections = ReadSections(file, kTeHeaderSize, sectionCount, kTeHeaderSize, image.strippedSize);
  if (!sections) {
    return Error{sections.error()};
  }
  for (const Section& s : *sections) {
    // A TE header carries no SizeOfImage, so it is taken as the highest section end; ReadSections
    // has already ensured that sum fits in 32 bits. The section and file alignments are not set
    // for TE.
    image.sizeOfImage = std::max(image.sizeOfImage, s.virtualAddress + s.virtualSize);
  }
  image.sections = std::move(*sections);
  image.file = file;
  return image;
}

}  // namespace

// An index past the stored directories gives a default DataDirectory instead of failing.
DataDirectory Image::Directory(size_t index) const {
  return index < directories.size() ? directories[index] : DataDirectory{};
}

// If two sections share a name, the first one in table order is returned.
const Section* Image::FindSection(std::string_view name) const {
  const auto it = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.name == name; });
  return it == sections.end() ? nullptr : &*it;
}

const Section* Image::SectionOf(uint32_t rva) const {
  const auto it = std::find_if(sections.begin(), sections.end(), [&](const Section& s) { return s.Contains(rva); });
  return it == sections.end() ? nullptr : &*it;
}

std::span<const uint8_t> Image::SectionData(const Section& section) const {
  // Only the overlap of the raw and virtual sizes is section data in the file. With a raw size of
  // 0x200 and a virtual size of 0x1C4, the span is 0x1C4 bytes.
  return file.subspan(section.fileOffset, std::min(section.rawSize, section.virtualSize));
}

// The whole range [rva, rva + length) must lie in one section's file data. A range that runs into
// the part of the section beyond its raw bytes gives none.
std::optional<size_t> Image::FileOffsetOf(uint32_t rva, uint32_t length) const {
  const Section* section = SectionOf(rva);
  if (section == nullptr || !SubRange(SectionData(*section), rva - section->virtualAddress, length)) {
    return std::nullopt;
  }
  return section->fileOffset + (rva - section->virtualAddress);
}

std::optional<std::span<const uint8_t>> Image::Bytes(uint32_t rva, uint32_t length) const {
  const auto offset = FileOffsetOf(rva, length);
  if (!offset) {
    return std::nullopt;
  }
  return file.subspan(*offset, length);
}

hostlib::Result<std::vector<Relocation>> Image::Relocations() const {
  const DataDirectory dir = Directory(kBaseRelocationDirectory);
  if (dir.size == 0) {
    return std::vector<Relocation>{};
  }
  // The directory must lie entirely within one section's file data.
  const auto bytes = Bytes(dir.rva, dir.size);
  if (!bytes) {
    return Error{"base relocation directory at RVA " + Hex(dir.rva) + " size " + Hex(dir.size) +
                 " does not lie in a section's file data"};
  }
  std::vector<Relocation> entries;
  size_t at = 0;
  // Blocks follow one another to the directory's end. Each has a page RVA and a block size that
  // counts its own header, then 16-bit entries.
  while (at < bytes->size()) {
    const auto header = SubRange(*bytes, at, kRelocationBlockHeaderSize);
    if (!header) {
      return Error{"relocation block header at " + OffsetFrom(at, kFromDirectory) + " runs past the directory"};
    }
    const uint32_t page = LoadLe32(header->data() + kRelocationPageOffset);
    const uint32_t blockSize = LoadLe32(header->data() + kRelocationBlockSizeOffset);
    const auto block = SubRange(*bytes, at, blockSize);
    // A size of at least the header keeps `at` advancing, so the loop ends. A size that is a
    // multiple of the entry size keeps entries from straddling the block's end.
    if (blockSize < kRelocationBlockHeaderSize || blockSize % kRelocationEntrySize != 0 || !block) {
      return Error{"relocation block at " + OffsetFrom(at, kFromDirectory) + " has size " + Hex(blockSize)};
    }
    for (size_t e = kRelocationBlockHeaderSize; e < blockSize; e += kRelocationEntrySize) {
      const uint16_t entry = LoadLe16(block->data() + e);
      // Under the standard PE layout, the low 12 bits give the offset and the top 4 the type. Page
      // 0x1000 with entry 0x3A10 gives RVA 0x1A10 of type 3.
      const uint32_t rva = page + (entry & kRelocationOffsetMask);
      if (rva < page) {
        return Error{"relocation in the block at " + OffsetFrom(at, kFromDirectory) + " wraps past 4 GiB"};
      }
      entries.push_back({rva, static_cast<uint16_t>(entry >> kRelocationTypeShift)});
    }
    at += blockSize;
  }
  return entries;
}

hostlib::Result<Image> ParseImage(std::span<const uint8_t> file) {
  // Only the TE signature selects TE; every other file is parsed as PE32 and rejected there if it
  // is not one.
  return StartsWith16(file, kTeSignature) ? ParseTe(file) : ParsePe32(file);
}

hostlib::Result<ImageInfo> ReadImageInfo(std::span<const uint8_t> file) {
  auto image = ParseImage(file);
  if (!image) {
    return Error{image.error()};
  }
  // Parse errors pass through unchanged, and a parsed image is turned into an ImageInfo.
  return ImageInfo(*image);
}

}  // namespace pe
