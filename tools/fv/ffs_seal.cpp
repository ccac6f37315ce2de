/*
 * Writes the size and checksum fields of FFS file and section headers, and builds and recognises
 * pad files. StoreFileSize and StoreSectionSize choose the short 24-bit field or the wide one, by
 * the large-file attribute or by the header size. SealFile sets the checksums, so it runs after
 * the header's other bytes are written. PadFileHeader builds one header that BuildPadFile writes
 * and IsWrittenPadFile compares against, so a pad file is recognised only in exactly the form
 * BuildPadFile gives it.
 */
#include "tools/fv/ffs_seal.h"

#include <algorithm>

#include "include/le_access.h"
#include "tools/fv/checksums.h"
#include "tools/fv/fv_layout.h"

namespace fv {

void StoreFileSize(std::span<uint8_t> header, uint64_t size) {
  // The large-file attribute picks the field, so it must already be set in the header before the
  // size is stored.
  if ((header[kFileAttributesOffset] & kFileAttributeLargeFile) != 0) {
    StoreLe64(header.data() + kFileLargeSizeOffset, size);
    return;
  }
  StoreLe16(header.data() + kFileSizeOffset, static_cast<uint16_t>(size));
  // The third byte completes the 24-bit field; bits above 24 are dropped, which is why the caller
  // must have checked the size fits.
  header[kFileSizeOffset + 2] = static_cast<uint8_t>(size >> 16);
}

void SealFile(std::span<uint8_t> file, uint32_t headerSize) {
  const std::span<uint8_t> header = file.first(headerSize);
  header[kFileHeaderChecksumOffset] = FileHeaderChecksum(header);
  // Without the checksum attribute the data is not summed and the byte holds the fixed unused
  // value instead.
  header[kFileDataChecksumOffset] = (header[kFileAttributesOffset] & kFileAttributeChecksum) != 0
                                        ? FileDataChecksum(file.subspan(headerSize))
                                        : kFileDataChecksumUnused;
}

void StoreSectionSize(std::span<uint8_t> header, uint32_t headerSize, uint64_t size) {
  if (headerSize == kSectionExtendedHeaderSize) {
    StoreLe32(header.data() + kSectionExtendedSizeOffset, static_cast<uint32_t>(size));
    return;
  }
  StoreLe16(header.data() + kSectionSizeOffset, static_cast<uint16_t>(size));
  header[kSectionSizeOffset + 2] = static_cast<uint8_t>(size >> 16);
}

namespace {

// The header of BuildPadFile's pad file; its data checksum does not depend on the data.
std::vector<uint8_t> PadFileHeader(uint64_t size, uint8_t erased, uint8_t state) {
  // One byte past the 24-bit field's reach, 16 MiB plus one, already takes the 32-byte large
  // header.
  const bool large = size > kLargestSize24;
  std::vector<uint8_t> pad(large ? kFileLargeHeaderSize : kFileHeaderSize, erased);
  std::fill_n(pad.begin() + kFileNameOffset, sizeof(EFI_GUID), kPadFileNameByte);
  pad[kFileTypeOffset] = kFileTypePad;
  pad[kFileAttributesOffset] = large ? kFileAttributeLargeFile : 0;
  pad[kFileStateOffset] = state;
  if (large) {
    // The vector starts filled with erased bytes, so without this the unused 24-bit field of a
    // large header would read as erased instead of zero.
    std::fill_n(pad.begin() + kFileSizeOffset, 3, 0);  // the u64 after the header holds the size
  }
  StoreFileSize(pad, size);
  // Neither attribute value sets the checksum attribute, so the data checksum is the unused value
  // and the header can be sealed before any data follows it.
  SealFile(pad, large ? kFileLargeHeaderSize : kFileHeaderSize);
  return pad;
}

}  // namespace

std::vector<uint8_t> BuildPadFile(uint64_t size, uint8_t erased, uint8_t state) {
  std::vector<uint8_t> pad = PadFileHeader(size, erased, state);
  // Only bytes past the header are added, all erased, up to the full size.
  pad.resize(size, erased);
  return pad;
}

bool IsWrittenPadFile(std::span<const uint8_t> file, uint8_t erased, uint8_t state) {
  // The expected header is built from the file's own length, so its size field must equal that
  // length; a file shorter than a header fails before any comparison.
  const std::vector<uint8_t> header = PadFileHeader(file.size(), erased, state);
  return file.size() >= header.size() && std::equal(header.begin(), header.end(), file.begin()) &&
         std::all_of(file.begin() + static_cast<ptrdiff_t>(header.size()), file.end(),
                     [&](uint8_t b) { return b == erased; });
}

}  // namespace fv
