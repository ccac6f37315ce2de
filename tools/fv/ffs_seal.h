// Writing FFS file and section headers: sizes, the two checksums, and pad files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fv {

// Writes `size` into a file header (the 24-bit field, or the u64 one of a large header);
// the caller has checked that it fits.
void StoreFileSize(std::span<uint8_t> header, uint64_t size);

// Rewrites the header checksum and, for a file with the checksum attribute, the data
// checksum of the whole file in `file` (header of `headerSize` bytes, then its data).
void SealFile(std::span<uint8_t> file, uint32_t headerSize);

// Writes `size` into a section's common header (the 24-bit field, or the u32 of the extended
// form when `headerSize` is 8); the caller has checked that it fits.
void StoreSectionSize(std::span<uint8_t> header, uint32_t headerSize, uint64_t size);

// A pad file of `size` bytes (at least a header's 24): type 0xF0, name all 0xFF, data of
// erased bytes, in `state`. Over 16 MiB it has the large-file header, which only an FFS3
// volume takes: the caller has checked.
std::vector<uint8_t> BuildPadFile(uint64_t size, uint8_t erased, uint8_t state);

// `file` is byte for byte the pad file BuildPadFile makes of its size: what an edit writes,
// and so what it may take out and write again without losing anything.
bool IsWrittenPadFile(std::span<const uint8_t> file, uint8_t erased, uint8_t state);

}  // namespace fv
