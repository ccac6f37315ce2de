// Small PE32 images for tests: headers as lld-link writes them for the module (16 data
// directories, file alignment equal to section alignment), sections laid out in order with
// each one's file offset equal to its RVA, and optionally absolute addresses with the base
// relocations that cover them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "freestanding/image_layout.h"

namespace testsupport {

// Where the builder puts the headers, so a case can damage one field.
constexpr size_t kPeHeaderAt = 64;  // e_lfanew
constexpr size_t kCoffAt = kPeHeaderAt + 4;
constexpr size_t kOptionalAt = kCoffAt + 20;
constexpr size_t kOptionalSize = 96 + 16 * 8;
constexpr size_t kSectionTableAt = kOptionalAt + kOptionalSize;

struct PeSection {
  std::string name;
  uint32_t characteristics;
  std::vector<uint8_t> data;
};

// Four bytes at `offset` in section `section` holding the address of `target` bytes into
// section `targetSection`, with a HIGHLOW relocation for them.
struct PeAddress {
  size_t section;
  uint32_t offset;
  size_t targetSection;
  uint32_t target;
};

struct Pe32Shape {
  std::vector<PeSection> sections = {};
  // When there are any, a ".reloc" section holding their blocks is appended last and the
  // base relocation directory names it.
  std::vector<PeAddress> addresses = {};
  uint32_t alignment = 32;  // file and section alignment
  uint32_t imageBase = 0x400000;
  size_t entrySection = 0;
  uint32_t entryOffset = 0;
  // A PE32+ image instead, linked at `wideBase`: its optional header is 16 bytes longer, so
  // its section table lies 16 bytes further on. Its addresses are 8 bytes, relocated by DIR64
  // entries.
  bool wide = false;
  uint64_t wideBase = 0;
  uint16_t machine = 0x014C;
};

struct BuiltPe32 {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> rvas;  // of each section, ".reloc" last when one was made

  uint32_t Rva(size_t section, uint32_t offset) const { return rvas[section] + offset; }
};

BuiltPe32 BuildPe32(const Pe32Shape& shape);

// Writes data directory `index` of an image the builder made.
void SetPeDirectory(std::vector<uint8_t>& image, size_t index, uint32_t rva, uint32_t size);

// The base relocation blocks for HIGHLOW entries at `rvas`: one block per 4 KiB page, each
// padded with an ABSOLUTE entry to a multiple of 4 bytes.
std::vector<uint8_t> RelocationBlocks(std::vector<uint32_t> rvas, uint16_t type = pe::kRelBasedHighLow);

}  // namespace testsupport
