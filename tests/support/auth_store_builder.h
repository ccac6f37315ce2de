// Authenticated-format variable stores for tests, built one defect at a time, and an
// independent model of the normal-format store the conversion must make of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "include/efi_types.h"

namespace testsupport {

constexpr uint8_t kFiller = 0xCC;  // gaps and padding in a built store: never a start marker
constexpr size_t kStoreHeaderBytes = 28;
constexpr size_t kAuthHeaderBytes = 60;
constexpr size_t kHeaderBytes = 32;

// Store header fields.
constexpr size_t kStoreSizeAt = 16;
constexpr size_t kStoreFormatAt = 20;
constexpr size_t kStoreStateAt = 21;

// Authenticated header fields.
constexpr size_t kAuthStateAt = 2;
constexpr size_t kAuthAttributesAt = 4;
constexpr size_t kAuthNameSizeAt = 36;
constexpr size_t kAuthDataSizeAt = 40;
constexpr size_t kAuthVendorAt = 44;

constexpr size_t Align4(size_t x) { return (x + 3) & ~size_t{3}; }
constexpr size_t Align8(size_t x) { return (x + 7) & ~size_t{7}; }

void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value);
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
uint16_t Get16(const uint8_t* p);
uint32_t Get32(const uint8_t* p);

struct Variable {
  uint16_t marker = 0x55AA;
  uint8_t state = 0x3F;
  uint8_t reserved = 0;
  uint32_t attributes = 0x7;
  uint64_t monotonicCount = 0x1122334455667788ull;
  uint8_t timestampFill = 0x7E;
  uint32_t publicKeyIndex = 0xA1B2C3D4;
  EFI_GUID vendor{};
  std::vector<uint8_t> name;
  std::vector<uint8_t> data;
  std::optional<uint32_t> nameSizeField;  // what the header claims, when it must differ
  std::optional<uint32_t> dataSizeField;
  std::optional<uint32_t> attributesField;
};

// A well-formed variable whose every field is recognisable: the name as UTF-16 with its
// terminator, a vendor GUID, attributes and reserved byte derived from `tag`.
Variable Var(uint8_t state, const std::u16string& name, std::vector<uint8_t> data, uint8_t tag = 1);
// A variable with a name and data of exactly these byte counts.
Variable Sized(uint8_t state, size_t nameBytes, size_t dataBytes, uint8_t tag = 1);

// Writes the 60-byte authenticated header of `v` at `at`.
void WriteAuthHeader(std::vector<uint8_t>& bytes, size_t at, const Variable& v);

struct Store {
  std::vector<uint8_t> bytes;   // the HOB data: exactly the store, padded to a multiple of 8
  std::vector<size_t> offsets;  // of each variable, from the store's start
  std::vector<Variable> variables;
  size_t end = 0;  // one past the last byte written, before the padding
};

class StoreBuilder {
 public:
  StoreBuilder& Add(Variable v);
  StoreBuilder& Format(uint8_t format);
  StoreBuilder& State(uint8_t state);
  StoreBuilder& SizeField(uint32_t size);
  StoreBuilder& Signature(const EFI_GUID& signature);
  // Raw bytes at the next header position, after the variables.
  StoreBuilder& Tail(std::vector<uint8_t> bytes);
  Store Build() const;

 private:
  std::vector<Variable> variables_;
  uint8_t format_ = 0x5A;
  uint8_t state_ = 0xFE;
  std::optional<uint32_t> size_;
  std::optional<EFI_GUID> signature_;
  std::vector<uint8_t> tail_;
};

// The normal-format store the conversion must produce from `source` when the variables at
// `copied` (store offsets) are the ones carried over: the whole requested data area, zeros
// wherever nothing is copied.
struct Expected {
  std::vector<uint8_t> data;  // need + 3 bytes
  uint32_t need = 0;
  uint32_t size = 0;  // the output store's size field
};
Expected ExpectedOutput(const std::vector<uint8_t>& source, const std::vector<size_t>& copied);

}  // namespace testsupport
