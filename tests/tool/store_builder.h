// Authenticated variable stores for the convert tests, described by their variables and
// built by the shared store builder, and the firmware volume that can hold one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "include/guids.h"
#include "include/le_access.h"
#include "tests/support/auth_store_builder.h"
#include "variable/variable_store_layout.h"

namespace tooltest {

constexpr EFI_GUID kVendorA = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID kVendorB = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

struct Variable {
  uint8_t state;
  std::u16string name;  // stored with its terminator
  std::vector<uint8_t> data;
  uint32_t attributes = 0x07;
  EFI_GUID vendor = kVendorA;
};

struct StoreShape {
  std::vector<Variable> variables = {};
  size_t free_tail = 0;  // 0xFF bytes after the last variable, inside the store
  EFI_GUID signature = AuthVariableStoreGuid;
  int64_t size_adjust = 0;  // added to the true size in the size field
  uint8_t format = 0x5A;
  uint8_t state = 0xFE;
};

inline testsupport::StoreBuilder BuilderFor(const StoreShape& shape) {
  testsupport::StoreBuilder builder;
  builder.Signature(shape.signature).Format(shape.format).State(shape.state);
  for (const Variable& v : shape.variables) {
    testsupport::Variable built = testsupport::Var(v.state, v.name, v.data);
    built.attributes = v.attributes;
    built.vendor = v.vendor;
    builder.Add(std::move(built));
  }
  if (shape.free_tail != 0) {
    builder.Tail(std::vector<uint8_t>(shape.free_tail, 0xFF));
  }
  return builder;
}

// The store exactly as long as its true size, whatever its size field says.
inline std::vector<uint8_t> BuildAuthStore(const StoreShape& shape) {
  testsupport::Store store = BuilderFor(shape).Build();
  store.bytes.resize(store.end);
  testsupport::Put32(store.bytes, kStoreSizeOffset,
                     static_cast<uint32_t>(static_cast<int64_t>(store.end) + shape.size_adjust));
  return store.bytes;
}

// What the conversion makes of the added variables: exactly the output store's size field.
inline std::vector<uint8_t> ExpectedNormalStore(const StoreShape& shape) {
  const testsupport::Store store = BuilderFor(shape).Build();
  std::vector<size_t> added;
  for (size_t i = 0; i < store.variables.size(); ++i) {
    if (store.variables[i].state == kVariableStateAdded) {
      added.push_back(store.offsets[i]);
    }
  }
  testsupport::Expected expected = testsupport::ExpectedOutput(store.bytes, added);
  expected.data.resize(expected.size);
  return expected.data;
}

// The authenticated record `vars set` must append for this variable: added, every optional
// header field zero, then the name and the data, unpadded.
inline std::vector<uint8_t> AppendedRecord(const std::vector<uint8_t>& name, const EFI_GUID& vendor,
                                           uint32_t attributes, const std::vector<uint8_t>& data) {
  testsupport::Variable v;
  v.state = kVariableStateAdded;
  v.reserved = 0;
  v.attributes = attributes;
  v.monotonicCount = 0;
  v.timestampFill = 0;
  v.publicKeyIndex = 0;
  v.vendor = vendor;
  v.name = name;
  v.data = data;
  std::vector<uint8_t> bytes(kAuthHeaderSize, 0);
  testsupport::WriteAuthHeader(bytes, 0, v);
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// A firmware volume whose header is `headerLength` bytes, with `body` behind it.
inline std::vector<uint8_t> BuildVolume(const std::vector<uint8_t>& body, uint16_t headerLength = 72) {
  std::vector<uint8_t> volume(headerLength, 0);
  StoreLe64(volume.data() + 32, headerLength + body.size());
  std::memcpy(volume.data() + 40, "_FVH", 4);
  StoreLe16(volume.data() + 48, headerLength);
  volume.insert(volume.end(), body.begin(), body.end());
  return volume;
}

}  // namespace tooltest
