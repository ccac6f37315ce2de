/*
 * Builds authenticated-format variable stores byte by byte for tests and models the normal-format
 * store a conversion should make from one. Var and Sized make variables whose fields all derive
 * from a tag, and WriteAuthHeader lays out a variable's 60-byte header. StoreBuilder gathers
 * variables and store-header overrides, and Build lays them out after a 28-byte store header.
 * ExpectedOutput re-reads headers from the built bytes at the given offsets and rewrites each as a
 * 32-byte header followed by its name and data.
 */
#include "tests/support/auth_store_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "include/guids.h"

namespace testsupport {

namespace {

void PutGuid(std::vector<uint8_t>& bytes, size_t at, const EFI_GUID& guid) {
  std::memcpy(bytes.data() + at, &guid, sizeof(guid));
}

}  // namespace

// Little-endian. The high byte goes first through at(), so an out-of-range position throws before
// anything is written.
void Put16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes.at(at + 1) = static_cast<uint8_t>(value >> 8);
  bytes[at] = static_cast<uint8_t>(value);
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

// No bounds check: the caller must point at 2 (or 4) readable bytes.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16); }

// Each tag gives distinct field values. For tag 2: reserved 0x52, attributes 0x207, every
// monotonic-count byte 0x02, timestamp fill 0x72, vendor Data1 0x600D0002. The name becomes
// UTF-16LE plus a 2-byte zero terminator, so u"AB" is 6 bytes.
Variable Var(uint8_t state, const std::u16string& name, std::vector<uint8_t> data, uint8_t tag) {
  Variable v;
  v.state = state;
  v.reserved = static_cast<uint8_t>(0x50 + tag);
  v.attributes = 0x7u | (static_cast<uint32_t>(tag) << 8);
  v.monotonicCount = 0x0101010101010101ull * tag;
  v.timestampFill = static_cast<uint8_t>(0x70 + tag);
  v.publicKeyIndex = tag;
  v.vendor = {0x600D0000u + tag,
              static_cast<uint16_t>(0x1000 + tag),
              static_cast<uint16_t>(0x2000 + tag),
              {tag, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, static_cast<uint8_t>(0x77 ^ tag)}};
  for (char16_t c : name) {
    v.name.push_back(static_cast<uint8_t>(c));
    v.name.push_back(static_cast<uint8_t>(c >> 8));
  }
  v.name.push_back(0);
  v.name.push_back(0);
  v.data = std::move(data);
  return v;
}

Variable Sized(uint8_t state, size_t nameBytes, size_t dataBytes, uint8_t tag) {
  // Starts from Var so the header fields stay tag-derived, then replaces the name with exactly
  // nameBytes bytes and no terminator.
  Variable v = Var(state, u"", {}, tag);
  v.name.assign(nameBytes, 0);
  for (size_t i = 0; i < nameBytes; ++i) {
    v.name[i] = static_cast<uint8_t>(0x41 + i + tag);
  }
  v.data.assign(dataBytes, 0);
  for (size_t i = 0; i < dataBytes; ++i) {
    v.data[i] = static_cast<uint8_t>(0xD0 ^ i ^ tag);
  }
  return v;
}

void WriteAuthHeader(std::vector<uint8_t>& bytes, size_t at, const Variable& v) {
  // Checked before any write, so a throw leaves the buffer unchanged.
  if (at + kAuthHeaderBytes > bytes.size()) {
    throw std::logic_error("header beyond the buffer");
  }
  Put16(bytes, at, v.marker);
  bytes[at + kAuthStateAt] = v.state;
  bytes[at + 3] = v.reserved;
  // The *Field overrides change only what the header claims; Build still writes the real name and
  // data vectors.
  Put32(bytes, at + kAuthAttributesAt, v.attributesField.value_or(v.attributes));
  // The 64-bit count is stored as two 32-bit halves, low half first, at 8 and 12.
  Put32(bytes, at + 8, static_cast<uint32_t>(v.monotonicCount));
  Put32(bytes, at + 12, static_cast<uint32_t>(v.monotonicCount >> 32));
  std::memset(bytes.data() + at + 16, v.timestampFill, 16);
  Put32(bytes, at + 32, v.publicKeyIndex);
  Put32(bytes, at + kAuthNameSizeAt, v.nameSizeField.value_or(static_cast<uint32_t>(v.name.size())));
  Put32(bytes, at + kAuthDataSizeAt, v.dataSizeField.value_or(static_cast<uint32_t>(v.data.size())));
  PutGuid(bytes, at + kAuthVendorAt, v.vendor);
}

StoreBuilder& StoreBuilder::Add(Variable v) {
  variables_.push_back(std::move(v));
  return *this;
}
StoreBuilder& StoreBuilder::Format(uint8_t format) {
  format_ = format;
  return *this;
}
StoreBuilder& StoreBuilder::State(uint8_t state) {
  state_ = state;
  return *this;
}
StoreBuilder& StoreBuilder::SizeField(uint32_t size) {
  size_ = size;
  return *this;
}
StoreBuilder& StoreBuilder::Signature(const EFI_GUID& signature) {
  signature_ = signature;
  return *this;
}
StoreBuilder& StoreBuilder::Tail(std::vector<uint8_t> bytes) {
  tail_ = std::move(bytes);
  return *this;
}

// Each variable starts at the next 4-byte boundary, and the gap is kFiller. Example: a variable
// with 6 name and 3 data bytes at 28 ends at 97; the next starts at 100, and bytes 97-99 are 0xCC.
Store StoreBuilder::Build() const {
  Store store;
  std::vector<uint8_t>& bytes = store.bytes;
  bytes.assign(kStoreHeaderBytes, 0);
  PutGuid(bytes, 0, signature_.value_or(AuthVariableStoreGuid));
  bytes[kStoreFormatAt] = format_;
  bytes[kStoreStateAt] = state_;
  Put16(bytes, 22, 0x7777);
  Put32(bytes, 24, 0x66666666);
  size_t at = kStoreHeaderBytes;
  for (const Variable& v : variables_) {
    at = Align4(at);
    // Grows the buffer with filler to cover the alignment gap and the whole variable; the header,
    // name and data then overwrite their parts.
    bytes.resize(at + kAuthHeaderBytes + v.name.size() + v.data.size(), kFiller);
    WriteAuthHeader(bytes, at, v);
    std::copy(v.name.begin(), v.name.end(), bytes.begin() + static_cast<ptrdiff_t>(at + kAuthHeaderBytes));
    std::copy(v.data.begin(), v.data.end(),
              bytes.begin() + static_cast<ptrdiff_t>(at + kAuthHeaderBytes + v.name.size()));
    store.offsets.push_back(at);
    at += kAuthHeaderBytes + v.name.size() + v.data.size();
  }
  if (!tail_.empty()) {
    at = Align4(at);
    bytes.resize(at, kFiller);
    bytes.insert(bytes.end(), tail_.begin(), tail_.end());
    at += tail_.size();
  }
  store.end = at;
  // Written last, so by default the size covers the tail too but not the 8-byte padding added
  // after it (an end of 97 gives 104 bytes).
  Put32(bytes, kStoreSizeAt, size_.value_or(static_cast<uint32_t>(at)));
  bytes.resize(Align8(at), kFiller);
  store.variables = variables_;
  return store;
}

Expected ExpectedOutput(const std::vector<uint8_t>& source, const std::vector<size_t>& copied) {
  Expected expected;
  // The size is taken from each source header's name and data fields, not from the Variable
  // vectors, so overridden size fields count.
  uint64_t need = kStoreHeaderBytes;
  for (size_t at : copied) {
    need =
        Align4(need) + kHeaderBytes + Get32(&source.at(at + kAuthNameSizeAt)) + Get32(&source.at(at + kAuthDataSizeAt));
  }
  // The output holds need + 3 bytes, so this keeps that count within 32 bits.
  if (need > UINT32_MAX - 3) {
    throw std::logic_error("need beyond 32 bits");
  }
  expected.need = static_cast<uint32_t>(need);
  std::vector<uint8_t>& out = expected.data;
  out.assign(need + 3, 0);
  PutGuid(out, 0, VariableStoreGuid);
  out[kStoreFormatAt] = source.at(kStoreFormatAt);
  out[kStoreStateAt] = source.at(kStoreStateAt);
  // The output data starts 8-byte aligned, so offsets align as the absolute addresses do.
  size_t cursor = kStoreHeaderBytes;
  for (size_t at : copied) {
    const uint8_t* h = &source.at(at);
    const uint32_t nameSize = Get32(h + kAuthNameSizeAt);
    const uint32_t dataSize = Get32(h + kAuthDataSizeAt);
    const size_t d = Align4(cursor);
    // The normal header keeps marker, state, reserved byte, attributes, sizes and vendor; the
    // monotonic count, timestamp and public-key index are dropped.
    Put16(out, d, Get16(h));
    out[d + 2] = h[kAuthStateAt];
    out[d + 3] = h[3];
    Put32(out, d + 4, Get32(h + kAuthAttributesAt));
    Put32(out, d + 8, nameSize);
    Put32(out, d + 12, dataSize);
    std::memcpy(out.data() + d + 16, h + kAuthVendorAt, 16);
    const size_t body = size_t{nameSize} + dataSize;
    // The body is copied from the source right after the 60-byte header, so it must lie within the
    // source.
    if (at + kAuthHeaderBytes + body > source.size()) {
      throw std::logic_error("a copied variable reaches past its source");
    }
    std::memcpy(out.data() + d + kHeaderBytes, h + kAuthHeaderBytes, body);
    cursor = d + kHeaderBytes + body;
  }
  // Built with the same alignment steps as need, so it ends at the same value.
  expected.size = static_cast<uint32_t>(cursor);
  Put32(out, kStoreSizeAt, expected.size);
  return expected;
}

}  // namespace testsupport
