// What the module's PEIM file must hold, checked on its bytes read back with the firmware
// volume library's reader: shared by the tests of the writer and of the files `make firmware`
// packs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "tools/common/guid.h"
#include "tools/fv/fv_layout.h"
#include "tools/fv/new_file_check.h"
#include "tools/fv/read_image.h"

namespace testsupport {

// The module's file name, as the README gives it.
constexpr EFI_GUID kModuleFileGuid = {0xECAA7B71, 0x3E04, 0x435A, {0x87, 0x6D, 0x90, 0x4C, 0x01, 0x65, 0xBE, 0xCE}};

// `02 <EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID> 08`, the GUID {2AB86EF5-ECB5-4134-B556-3854CA1FE1B4}
// written out byte by byte.
inline const std::vector<uint8_t> kVariablePpiDepex = {0x02, 0xF5, 0x6E, 0xB8, 0x2A, 0xB5, 0xEC, 0x34, 0x41,
                                                       0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4, 0x08};

// ASCII text as UTF-16LE, with its terminator.
inline std::vector<uint8_t> Utf16(const char* text) {
  std::vector<uint8_t> out;
  for (const char* c = text;; ++c) {
    out.push_back(static_cast<uint8_t>(*c));
    out.push_back(0);
    if (*c == '\0') {
      return out;
    }
  }
}

// A section's data: what follows its header.
inline std::vector<uint8_t> SectionBody(std::span<const uint8_t> file, const fv::SectionHeader& section) {
  const auto body = file.subspan(section.offset + section.header_size, section.size - section.header_size);
  return {body.begin(), body.end()};
}

// `bytes` read back as the module's PEIM file: taken by `fd insert`'s checks of a new file
// (for an FFS2 volume), named kModuleFileGuid, complete, its data not checksummed, `attributes` its only attributes,
// its header checksum balanced; the depex, a raw pad where one is needed, `image` in a section of `imageSectionType`,
// and the name "DisplayPatchPei". None, after a failure, when it does not read or its sections are others.
inline std::optional<fv::File> ReadModulePeimFile(std::span<const uint8_t> bytes, std::span<const uint8_t> image,
                                                  uint8_t imageSectionType, uint8_t attributes) {
  const auto file = fv::ReadFfsFile(bytes);
  if (!file) {
    ADD_FAILURE() << file.error();
    return std::nullopt;
  }
  const hostlib::Status strict = fv::CheckNewFile(bytes, *file, fv::kFfs2FileSystemGuid);
  EXPECT_TRUE(strict) << strict.error();
  EXPECT_TRUE(hostlib::SameGuid(file->name, kModuleFileGuid));
  EXPECT_EQ(file->type, fv::kFileTypePeim);
  EXPECT_EQ(file->size, bytes.size());
  EXPECT_EQ(file->state, fv::kFileStateComplete);
  EXPECT_EQ(bytes[fv::kFileDataChecksumOffset], fv::kFileDataChecksumUnused);
  EXPECT_EQ(file->attributes, attributes) << "no attribute but the data alignment";
  std::vector<uint8_t> header(bytes.begin(), bytes.begin() + fv::kFileHeaderSize);
  header[fv::kFileDataChecksumOffset] = 0;
  header[fv::kFileStateOffset] = 0;
  EXPECT_EQ(std::accumulate(header.begin(), header.end(), uint8_t{0}), 0) << "header checksum";

  std::vector<uint8_t> types;
  for (const fv::SectionHeader& s : file->sections) {
    types.push_back(s.type);
  }
  const bool padded = types.size() == 4;
  const std::vector<uint8_t> expectedTypes =
      padded ? std::vector<uint8_t>{fv::kSectionPeiDepex, fv::kSectionRaw, imageSectionType, fv::kSectionUserInterface}
             : std::vector<uint8_t>{fv::kSectionPeiDepex, imageSectionType, fv::kSectionUserInterface};
  if (types != expectedTypes) {
    ADD_FAILURE() << "the sections are not the depex, a pad where needed, the image and the name";
    return std::nullopt;
  }
  EXPECT_EQ(SectionBody(bytes, file->sections[0]), kVariablePpiDepex);
  const std::vector<uint8_t> imageBody = SectionBody(bytes, file->sections[padded ? 2 : 1]);
  EXPECT_TRUE(std::equal(imageBody.begin(), imageBody.end(), image.begin(), image.end()))
      << "the image section is not the image";
  EXPECT_EQ(SectionBody(bytes, file->sections.back()), Utf16("DisplayPatchPei"));
  return *file;
}

}  // namespace testsupport
