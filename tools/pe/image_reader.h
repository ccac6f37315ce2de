// A bounded reader of PE32 and TE images: headers, section table, data directories and base
// relocations. Every field is checked against the bytes before it is trusted, so a damaged
// image gives an error rather than a read past its end. The reader views the bytes; the
// caller keeps them alive as long as the Image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/result.h"

namespace pe {

enum class ImageForm { Pe32, Te };

struct Section {
  std::string name;  // a long name (the header's "/N") as a PE32's COFF string table holds it
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;   // PointerToRawData as the header holds it (a PE32 file offset)
  uint32_t fileOffset = 0;  // where its data lies in this file (differs from rawOffset in a TE)
  uint32_t characteristics = 0;

  bool Contains(uint32_t rva) const { return rva >= virtualAddress && rva - virtualAddress < virtualSize; }
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Relocation {
  uint32_t rva;
  uint16_t type;
};

// What a listing of images shows, the same for both forms.
struct ImageInfo {
  ImageForm form = ImageForm::Pe32;
  uint16_t machine = 0;
  uint16_t subsystem = 0;
  uint32_t entryPoint = 0;  // RVA
  uint32_t baseOfCode = 0;  // RVA
  uint64_t imageBase = 0;   // the address every absolute address in the image assumes
  // PE32: the header's; TE: the end of the last section in memory (the header keeps none).
  uint32_t sizeOfImage = 0;
  uint32_t sectionAlignment = 0;     // PE32 only: a TE header does not keep it
  uint32_t fileAlignment = 0;        // PE32 only
  uint16_t fileCharacteristics = 0;  // PE32 only
  uint16_t magic = 0;                // PE32 only: the optional header's
  bool wide = false;                 // a PE32+ (64-bit) image
  // TE: the PE32 bytes the TE header replaced; PE32: 0.
  uint16_t strippedSize = 0;
};

struct Image : ImageInfo {
  size_t optionalHeaderOffset = 0;         // PE32 only
  size_t sectionTableOffset = 0;           // in this file
  std::vector<DataDirectory> directories;  // a TE has the base relocation and debug ones only
  std::vector<Section> sections;
  std::span<const uint8_t> file;

  // A directory the header does not list reads as empty, as a loader treats it.
  DataDirectory Directory(size_t index) const;
  const Section* FindSection(std::string_view name) const;
  const Section* SectionOf(uint32_t rva) const;
  // The bytes the file holds for a section: its raw data, cut to its virtual size.
  std::span<const uint8_t> SectionData(const Section& section) const;
  // Where `length` bytes at `rva` lie in the file, when they all lie in one section's file data.
  std::optional<size_t> FileOffsetOf(uint32_t rva, uint32_t length) const;
  std::optional<std::span<const uint8_t>> Bytes(uint32_t rva, uint32_t length) const;
  // The entries of the base relocation directory, none for an empty one; an error when it is
  // malformed or does not lie in a section's file data.
  hostlib::Result<std::vector<Relocation>> Relocations() const;
};

// Parses a PE32 or PE32+ image ("MZ") or a TE image ("VZ").
hostlib::Result<Image> ParseImage(std::span<const uint8_t> file);

// The header facts alone.
hostlib::Result<ImageInfo> ReadImageInfo(std::span<const uint8_t> file);

}  // namespace pe
