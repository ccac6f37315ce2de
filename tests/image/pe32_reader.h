// A PE32 reader for the image tests: headers, section table, data directories and base
// relocations, every field bounds-checked against the file so a damaged image gives an
// error message rather than a read past its end.
#pragma once

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pe {

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kOptionalMagicPe32 = 0x10B;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 11;

constexpr uint32_t kScnCntCode = 0x00000020;
constexpr uint32_t kScnCntUninitializedData = 0x00000080;
constexpr uint32_t kScnMemExecute = 0x20000000;
constexpr uint32_t kScnMemWrite = 0x80000000;

constexpr size_t kImportDirectory = 1;
constexpr size_t kBaseRelocationDirectory = 5;
constexpr size_t kIatDirectory = 12;
constexpr size_t kDelayImportDirectory = 13;

constexpr uint16_t kRelBasedAbsolute = 0;  // padding that keeps a block 4-byte sized
constexpr uint16_t kRelBasedHighLow = 3;   // a 32-bit absolute address

struct Section {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
  uint32_t characteristics = 0;

  bool Contains(uint32_t rva) const {
    return rva >= virtualAddress && rva - virtualAddress < virtualSize;
  }
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Relocation {
  uint32_t rva;
  uint16_t type;
};

struct Image {
  uint16_t machine = 0;
  uint16_t fileCharacteristics = 0;
  uint16_t magic = 0;
  uint32_t entryPoint = 0;
  uint32_t imageBase = 0;
  uint32_t sectionAlignment = 0;
  uint32_t fileAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint16_t subsystem = 0;
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;
  std::vector<uint8_t> file;

  // A directory the header does not list reads as empty, as a loader treats it.
  DataDirectory Directory(size_t index) const;
  const Section* FindSection(std::string_view name) const;
  const Section* SectionOf(uint32_t rva) const;
  // The bytes the file holds for a section: its raw data, cut to its virtual size.
  std::span<const uint8_t> SectionData(const Section& section) const;
  // `length` bytes at `rva`, when they all lie in one section's file data.
  std::optional<std::span<const uint8_t>> Bytes(uint32_t rva, uint32_t length) const;
  // The entries of the base relocation directory; none with a reason when it is malformed.
  std::optional<std::vector<Relocation>> Relocations(std::string* error) const;
};

// Parses a PE32 image; none with a reason in *error when the file is not one.
std::optional<Image> Parse(std::vector<uint8_t> file, std::string* error);

// Reads a whole file; none with a reason in *error when it cannot be read.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path, std::string* error);

}  // namespace pe
