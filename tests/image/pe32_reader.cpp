/*
 * Parses a PE32 file held in memory into an Image and answers lookups over it. Parse checks the
 * DOS header, PE signature, COFF and optional headers, data directories and section table in that
 * order, and reports the first failure as a message. On success it moves the file bytes into the
 * Image. The Image methods then read only from that owned vector: SectionOf finds a section by
 * RVA, SectionData and Bytes turn section ranges into spans of the vector, and Relocations walks
 * the base relocation directory through Bytes. Every span returned points into Image::file and is
 * valid only while that vector is unchanged.
 */
#include "tests/image/pe32_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pe {
namespace {

// Fixed sizes from the PE/COFF format; after the 96-byte fixed part of the optional header, each
// data directory entry takes 8 bytes.
constexpr size_t kDosHeaderSize = 64;
constexpr size_t kDosLfanewOffset = 0x3C;
constexpr size_t kCoffHeaderSize = 20;
constexpr size_t kOptionalFixedSize = 96;  // PE32 optional header before its directories
constexpr size_t kSectionHeaderSize = 40;
// Each relocation block opens with a 4-byte page RVA and a 4-byte block size.
constexpr size_t kRelocationBlockHeaderSize = 8;

// Little-endian reads from a file whose size every caller has already checked.
uint16_t Read16(const std::vector<uint8_t>& f, size_t at) {
  // Low byte first, so the bytes 0x4C 0x01 read as 0x014C.
  return static_cast<uint16_t>(f[at] | (f[at + 1] << 8));
}
// Two 16-bit halves, the low half first.
uint32_t Read32(const std::vector<uint8_t>& f, size_t at) {
  return static_cast<uint32_t>(Read16(f, at)) | (static_cast<uint32_t>(Read16(f, at + 2)) << 16);
}

// Whether [offset, offset + length) lies in a file of `size` bytes, without wrapping.
bool InFile(uint64_t offset, uint64_t length, size_t size) { return offset <= size && length <= size - offset; }

// Formats values for error messages, so 4096 becomes 0x1000.
std::string Hex(uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

}  // namespace

// An index at or past the header's directory count gives a zero rva and a zero size.
DataDirectory Image::Directory(size_t index) const {
  return index < directories.size() ? directories[index] : DataDirectory{};
}

// Compares exactly against the name as Parse stored it, cut at the first NUL within 8 bytes; when
// names repeat, the first match wins.
const Section* Image::FindSection(std::string_view name) const {
  const auto it = std::find_if(sections.begin(), sections.end(),
                               [&](const Section& s) { return s.name == name; });
  return it == sections.end() ? nullptr : &*it;
}

// Searches in table order and returns the first section whose range [virtualAddress,
// virtualAddress + virtualSize) holds rva; a section with virtual size 0 holds no RVA.
const Section* Image::SectionOf(uint32_t rva) const {
  const auto it = std::find_if(sections.begin(), sections.end(),
                               [&](const Section& s) { return s.Contains(rva); });
  return it == sections.end() ? nullptr : &*it;
}

// Taking the smaller of raw and virtual size drops file-alignment padding, so raw 32 and virtual 5
// give 5 bytes. Parse has already checked that rawOffset + rawSize lies in the file, so the
// subspan stays in bounds.
std::span<const uint8_t> Image::SectionData(const Section& section) const {
  return std::span<const uint8_t>(file).subspan(section.rawOffset,
                                                std::min(section.rawSize, section.virtualSize));
}

std::optional<std::span<const uint8_t>> Image::Bytes(uint32_t rva, uint32_t length) const {
  const Section* section = SectionOf(rva);
  if (section == nullptr) {
    return std::nullopt;
  }
  const std::span<const uint8_t> data = SectionData(*section);
  // Cannot underflow, because SectionOf only returns a section whose virtualAddress is at most
  // rva.
  const uint32_t offset = rva - section->virtualAddress;
  // A range that starts inside the section but runs past its file data is refused, not cut short;
  // this includes a range reaching into bytes that exist only in memory.
  if (!InFile(offset, length, data.size())) {
    return std::nullopt;
  }
  return data.subspan(offset, length);
}

std::optional<std::vector<Relocation>> Image::Relocations(std::string* error) const {
  const DataDirectory dir = Directory(kBaseRelocationDirectory);
  // The whole directory must lie inside one section's file data.
  const auto bytes = Bytes(dir.rva, dir.size);
  // error is written only on a failure, and it is dereferenced then, so callers must pass a valid
  // pointer.
  if (!bytes) {
    *error = "base relocation directory at " + Hex(dir.rva) + " size " + Hex(dir.size) +
             " does not lie in a section's file data";
    return std::nullopt;
  }
  std::vector<Relocation> entries;
  size_t at = 0;
  while (at < bytes->size()) {
    // With fewer than 8 bytes left, no further block can start, so stray trailing bytes are
    // reported as an error instead of being ignored.
    if (bytes->size() - at < kRelocationBlockHeaderSize) {
      *error = "relocation block header at " + Hex(at) + " runs past the directory";
      return std::nullopt;
    }
    // Reads a little-endian 16-bit word at an offset inside the directory span.
    const auto word = [&](size_t offset) {
      return static_cast<uint32_t>((*bytes)[offset]) | (static_cast<uint32_t>((*bytes)[offset + 1]) << 8);
    };
    // The block header holds the page RVA in its first 4 bytes and, in the next 4, the total block
    // size including the header.
    const uint32_t page = word(at) | (word(at + 2) << 16);
    const uint32_t blockSize = word(at + 4) | (word(at + 6) << 16);
    // The size must cover the header, be a whole number of 2-byte entries and end inside the
    // directory. This check also makes at grow on every pass, so the loop ends.
    if (blockSize < kRelocationBlockHeaderSize || blockSize % 2 != 0 || blockSize > bytes->size() - at) {
      *error = "relocation block at " + Hex(at) + " has size " + Hex(blockSize);
      return std::nullopt;
    }
    for (size_t e = at + kRelocationBlockHeaderSize; e < at + blockSize; e += 2) {
      const uint32_t entry = word(e);
      // Each entry packs a 12-bit offset within the page and a 4-bit type: 0x3004 in page 0x1000
      // gives rva 0x1004, type 3. Padding entries of type 0 are kept in the list.
      entries.push_back({page + (entry & 0xFFF), static_cast<uint16_t>(entry >> 12)});
    }
    at += blockSize;
  }
  return entries;
}

std::optional<Image> Parse(std::vector<uint8_t> file, std::string* error) {
  const size_t size = file.size();
  // The whole 64-byte DOS header must be present before e_lfanew is read at 0x3C.
  if (size < kDosHeaderSize || file[0] != 'M' || file[1] != 'Z') {
    *error = "no DOS header (file of " + std::to_string(size) + " bytes without \"MZ\")";
    return std::nullopt;
  }
  const uint32_t lfanew = Read32(file, kDosLfanewOffset);
  // Leaves room for the 4-byte signature and the 20-byte COFF header. InFile also refuses offsets
  // such as 0xFFFFFFFC, which would wrap when added.
  if (!InFile(lfanew, 4 + kCoffHeaderSize, size)) {
    *error = "e_lfanew " + Hex(lfanew) + " leaves no room for the PE headers";
    return std::nullopt;
  }
  if (Read32(file, lfanew) != 0x00004550) {
    *error = "no \"PE\\0\\0\" signature at e_lfanew " + Hex(lfanew);
    return std::nullopt;
  }
  Image image;
  // COFF header fields: machine at +0, section count at +2, optional header size at +16,
  // characteristics at +18.
  const size_t coff = lfanew + 4;
  image.machine = Read16(file, coff);
  const uint16_t sectionCount = Read16(file, coff + 2);
  const uint16_t optionalSize = Read16(file, coff + 16);
  image.fileCharacteristics = Read16(file, coff + 18);

  const size_t optional = coff + kCoffHeaderSize;
  // The declared optional size must hold the 96-byte fixed part and lie in the file, so each
  // fixed-offset read below stays in bounds.
  if (optionalSize < kOptionalFixedSize || !InFile(optional, optionalSize, size)) {
    *error = "optional header of " + std::to_string(optionalSize) + " bytes does not fit";
    return std::nullopt;
  }
  image.magic = Read16(file, optional);
  if (image.magic != kOptionalMagicPe32) {
    *error = "optional header magic " + Hex(image.magic) + " is not PE32 (0x10b)";
    return std::nullopt;
  }
  image.entryPoint = Read32(file, optional + 16);
  image.imageBase = Read32(file, optional + 28);
  image.sectionAlignment = Read32(file, optional + 32);
  image.fileAlignment = Read32(file, optional + 36);
  image.sizeOfImage = Read32(file, optional + 56);
  image.subsystem = Read16(file, optional + 68);
  // The count is the last field of the fixed part. It may be at most 16, and every entry must fit
  // in the declared optional size.
  const uint32_t directoryCount = Read32(file, optional + 92);
  if (directoryCount > 16 || kOptionalFixedSize + 8ull * directoryCount > optionalSize) {
    *error = std::to_string(directoryCount) + " data directories do not fit the optional header";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < directoryCount; ++i) {
    const size_t at = optional + kOptionalFixedSize + 8 * i;
    image.directories.push_back({Read32(file, at), Read32(file, at + 4)});
  }

  // The section table begins after the declared optional size, which need not be 96 plus 16
  // directories.
  const size_t table = optional + optionalSize;
  if (!InFile(table, uint64_t{kSectionHeaderSize} * sectionCount, size)) {
    *error = "section table of " + std::to_string(sectionCount) + " entries runs past the file";
    return std::nullopt;
  }
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = table + kSectionHeaderSize * i;
    Section s;
    const auto name = file.begin() + static_cast<std::ptrdiff_t>(at);
    // The name is the 8-byte field up to its first NUL, or all 8 bytes when it has no NUL.
    s.name.assign(name, std::find(name, name + 8, uint8_t{0}));
    s.virtualSize = Read32(file, at + 8);
    s.virtualAddress = Read32(file, at + 12);
    s.rawSize = Read32(file, at + 16);
    s.rawOffset = Read32(file, at + 20);
    s.characteristics = Read32(file, at + 36);
    // Only the raw range is checked against the file; virtual addresses are kept as stored.
    if (!InFile(s.rawOffset, s.rawSize, size)) {
      *error = "section " + s.name + " raw data " + Hex(s.rawOffset) + "+" + Hex(s.rawSize) +
               " runs past the file";
      return std::nullopt;
    }
    image.sections.push_back(std::move(s));
  }
  // The bytes move into the Image only after every check has passed.
  image.file = std::move(file);
  return image;
}

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  // The extra parentheses keep this from parsing as a function declaration. An empty file gives an
  // empty vector.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // bad() signals a failed read; reaching end of file alone does not set it.
  if (in.bad()) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  return bytes;
}

}  // namespace pe
