// Inputs that give the longest listings per byte: a volume of files that are only a header
// (24 bytes each), and a variable store of added variables with one-letter names and no data
// (64 bytes each); and the inputs that give the most findings per byte: such files with a
// wrong header checksum, dependency expressions of one invalid byte (8 bytes a section) or
// of one PUSH (24 bytes), a volume signature every 16 bytes in a header that fits, and
// encapsulation sections that hold nothing (12 bytes for a compression section). The memory
// test and the memory benchmark list them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/auth_store_builder.h"
#include "tests/support/volume_builder.h"
#include "tools/common/byte_range.h"
#include "tools/fv/fv_layout.h"

namespace testsupport {

// The files follow the 0x48-byte header; the volume is a whole number of the builder's
// 0x100-byte blocks, at least `length` long when one is given.
inline std::vector<uint8_t> EmptyFilesVolume(uint32_t count, uint64_t length = 0) {
  VolumeShape shape;
  shape.name = std::nullopt;
  shape.files.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    shape.files.push_back(DataFile(TestGuid(i), fv::kFileTypeRaw, {}));
  }
  shape.length =
      hostlib::AlignUp(std::max<uint64_t>(length, uint64_t{0x48} + uint64_t{count} * fv::kFileHeaderSize), 0x100);
  return BuildVolume(shape).bytes;
}

// Every file's header checksum one off.
inline std::vector<uint8_t> DamagedFilesVolume(uint32_t count, uint64_t length = 0) {
  std::vector<uint8_t> bytes = EmptyFilesVolume(count, length);
  for (uint64_t file = 0; file < count; ++file) {
    bytes[0x48 + file * fv::kFileHeaderSize + fv::kFileHeaderChecksumOffset] ^= 1;
  }
  return bytes;
}

// Files of as many copies of `one` as a file's 24-bit size allows, filling a volume of
// `length` but for `keepFree` bytes of free space; the first file is of `firstType`, the
// others PEIMs.
inline std::vector<uint8_t> RepeatedSectionVolume(const SectionShape& one, uint64_t length,
                                                  uint8_t firstType = fv::kFileTypePeim, uint64_t keepFree = 0) {
  VolumeShape shape;
  shape.name = std::nullopt;
  shape.length = length;
  const uint64_t section = hostlib::AlignUp(SectionBytes({one}).size(), 4);
  uint64_t room = length - 0x48 - keepFree;
  for (uint32_t n = 0; room >= fv::kFileHeaderSize + section; ++n) {
    const uint64_t count =
        std::min((room - fv::kFileHeaderSize) / section, (fv::kLargestSize24 - fv::kFileHeaderSize) / section);
    shape.files.push_back(
        SectionedFile(TestGuid(n), n == 0 ? firstType : fv::kFileTypePeim, 0, std::vector<SectionShape>(count, one)));
    room -= std::min(room, hostlib::AlignUp(fv::kFileHeaderSize + count * section, fv::kFileAlignment));
  }
  return BuildVolume(shape).bytes;
}

// PEIMs of as many PEI dependency sections holding `program` as a file's 24-bit size allows,
// filling a volume of `length`.
inline std::vector<uint8_t> DependencyVolume(const std::vector<uint8_t>& program, uint64_t length) {
  return RepeatedSectionVolume(DependencySection(fv::kSectionPeiDepex, program), length);
}

// The encapsulation sections that cost the reader most per byte: each records one.
inline SectionShape EmptyCompressionSection() { return CompressionSection(fv::kCompressionNone, {}); }
inline SectionShape OpaqueCompressionSection() { return CompressionSection(2, {}); }
inline SectionShape EmptyCrc32Section() { return Crc32Section({}); }
// A GUID-defined section of an encoding the reader does not know, holding nothing.
inline SectionShape OpaqueGuidSection() {
  return GuidDefinedSection(TestGuid(0xE0C0DE), fv::kGuidSectionProcessingRequired, {});
}

// "_FVH" every 16 bytes with a header length of 0x48 where each candidate header reads it, and
// a volume length that fits: each is a damaged volume header.
inline std::vector<uint8_t> VolumeSignatures(uint64_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint64_t at = 0; at + 16 <= length; at += 16) {
    std::copy(std::begin(fv::kVolumeSignature), std::end(fv::kVolumeSignature), bytes.begin() + at);
    bytes[at + 8] = 0x48;
  }
  return bytes;
}

// A file to insert: a PEIM of one raw section.
inline std::vector<uint8_t> SmallFfsFile() {
  return BuildFile(SectionedFile(TestGuid(0xF11E), fv::kFileTypePeim, 0, {RawSection({1, 2, 3, 4})}));
}

inline std::vector<uint8_t> SmallRecordsStore(uint32_t count) {
  StoreBuilder builder;
  for (uint32_t i = 0; i < count; ++i) {
    builder.Add(Var(0x3F, u"V", {}));
  }
  return builder.Build().bytes;
}

}  // namespace testsupport
