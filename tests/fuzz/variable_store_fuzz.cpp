// The store library behind the `vars` commands and the conversion of a used part: locating a
// store in a file, reading it, cutting it to its used part, appending a record, reading and
// deleting a variable.
//
// Input layout: u8 name length in UTF-16 units (the terminator is added), u16 data size,
// u32 attributes, the 16-byte vendor GUID, the name's units (two bytes each), then the rest
// of the input is the file, placed flush against a guard page in a buffer of exactly its
// length. The data is `data size` bytes counting up from 0.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "emu/guarded_buffer.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/common/guid.h"
#include "tools/store/find_variable.h"
#include "tools/store/locate.h"
#include "tools/store/reader.h"
#include "tools/store/writer.h"

namespace {

constexpr const char* kTarget = "variable_store_fuzz";

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

// The location must lie wholly inside the file. The offset is checked first, so file.size() -
// location.offset cannot wrap. The store's own size field must equal the located size, and its
// signature GUID must be the one for its format.
void CheckLocation(std::span<const uint8_t> file, const store::StoreLocation& location) {
  Require(location.offset <= file.size() && location.size <= file.size() - location.offset,
          "the store runs past the file");
  Require(location.size >= kStoreHeaderSize, "the store is shorter than its header");
  Require(LoadLe32(file.data() + location.offset + kStoreSizeOffset) == location.size,
          "the location's size is not the store's size field");
  const EFI_GUID& signature =
      location.format == store::StoreFormat::Authenticated ? AuthVariableStoreGuid : VariableStoreGuid;
  Require(hostlib::SameGuid(file.data() + location.offset + kStoreSignatureOffset, signature),
          "the located store's signature is not its format's");
  // A raw store starts at offset 0. A store found inside another container starts at offset 56 or
  // later.
  Require(location.container == store::StoreContainer::RawStore ? location.offset == 0 : location.offset >= 56,
          "the store's offset does not fit its container");
}

// Records follow one another on the 4-byte grid from the first position, each inside the
// used part, which ends where the walk stopped unless the store ends first or an added record
// claims more.
void CheckContents(const store::StoreContents& contents, const store::StoreLocation& location, size_t headerSize) {
  // The walk is re-traced: the first record sits at the header size rounded up to 4. Each record
  // ends at offset + header + name + data, computed in 64 bits so the sum cannot wrap, and the
  // next record starts at that end rounded up to 4. For example, with a 60-byte header, a record
  // at 32 with a 10-byte name and 5 data bytes ends at 107, so the next one is expected at 108.
  Require(contents.size == location.size, "the contents' size is not the location's");
  Require(contents.used_size >= kStoreHeaderSize && contents.used_size <= contents.size,
          "the used part lies outside the store");
  size_t expected = Align4(kStoreHeaderSize);
  for (const store::VariableRecord& record : contents.records) {
    Require(record.offset == expected, "a record is not where the previous one leads");
    const uint64_t end = uint64_t{record.offset} + headerSize + record.name.size() + record.data_size;
    Require(end <= contents.used_size, "a record reaches past the used part");
    Require(record.data_offset == record.offset + headerSize + record.name.size(), "the data is not after the name");
    expected = Align4(static_cast<size_t>(end));
  }
  Require(contents.end_offset == expected, "the walk did not stop after the last record");
  // end_offset may lie past the store's end, so the used size is compared with the smaller of
  // end_offset and the store size.
  Require(contents.used_size >= std::min<size_t>(contents.end_offset, contents.size),
          "the used part ends before the walk stopped");
}

// The used part must be exactly used_size bytes, with its size field rewritten to that length.
// Read again as a raw store at offset 0, it must be wholly used and hold the same records, by
// offset, name and data size.
void CheckUsedPart(std::span<const uint8_t> file, const store::StoreLocation& location,
                   const store::StoreContents& contents) {
  const hostlib::Result<std::vector<uint8_t>> part = store::UsedPart(file, location);
  Require(part.ok(), "a readable store has no used part");
  Require(part->size() == contents.used_size, "the used part's length is not the used size");
  Require(LoadLe32(part->data() + kStoreSizeOffset) == part->size(), "the used part's size field is not its length");
  const store::StoreLocation partLocation{store::StoreContainer::RawStore, 0, part->size(), location.format};
  const hostlib::Result<store::StoreContents> reread = store::ReadStore(*part, partLocation);
  Require(reread.ok(), "the used part does not read as a store");
  Require(reread->used_size == part->size(), "the used part has a used part of its own");
  Require(reread->records.size() == contents.records.size(), "the used part holds other records");
  for (size_t i = 0; i < contents.records.size(); ++i) {
    Require(reread->records[i].offset == contents.records[i].offset &&
                reread->records[i].name == contents.records[i].name &&
                reread->records[i].data_size == contents.records[i].data_size,
            "a record of the used part differs from the store's");
  }
}

// SetVariable may refuse, but only with a reason, and it may accept only an authenticated store.
// An accepted record sits at the end of the used part, inside the store, and the file keeps its
// length.
void CheckSet(std::span<const uint8_t> file, const store::StoreLocation& location, const store::StoreContents& contents,
              const store::NewVariable& variable) {
  const hostlib::Result<store::SetOutcome> outcome = store::SetVariable(file, location, variable);
  if (!outcome) {
    Require(!outcome.error().empty(), "a record refused without a reason");
    return;
  }
  Require(location.format == store::StoreFormat::Authenticated, "a record was appended to a normal store");
  Require(outcome->file.size() == file.size(), "the file changed its length");
  const size_t recordStart = location.offset + outcome->record_offset;
  Require(outcome->record_offset == contents.used_size, "the record is not at the used part's end");
  Require(outcome->record_offset + outcome->record_size <= location.size, "the record reaches past the store");
  for (size_t i = 0; i < file.size(); ++i) {
    // recordStart is an absolute file offset, and the i >= recordStart test keeps i - recordStart
    // from wrapping.
    if (outcome->file[i] == file[i] || (i >= recordStart && i - recordStart < outcome->record_size)) {
      continue;
    }
    // The deleted offsets are relative to the store. Outside the new record, a byte may change
    // only when it is the state byte of such a copy, going from the added state to 0x3C.
    const bool deletedState = std::any_of(outcome->deleted.begin(), outcome->deleted.end(),
                                          [&](size_t at) { return i == location.offset + at + kAuthStateOffset; });
    Require(deletedState && file[i] == kVariableStateAdded && outcome->file[i] == 0x3C,
            "a byte changed outside the record and the deleted states");
  }
  // Read back, the store's last record must be the new one, in the added state, with the
  // variable's name, data size and vendor.
  const hostlib::Result<store::StoreContents> after = store::ReadStore(outcome->file, location);
  Require(after.ok() && !after->records.empty(), "the new store does not read");
  const store::VariableRecord& last = after->records.back();
  Require(last.offset == outcome->record_offset && last.state == kVariableStateAdded && last.name == variable.name &&
              last.data_size == variable.data.size() && hostlib::SameGuid(last.vendor, variable.vendor),
          "the new record does not read back as written");
}

// The variable of the store's first record (whatever its state): the copy read lies in the
// store; deleting changes only the live copies' state bytes, to 0x3C, after which none is read.
void CheckReadAndDelete(std::span<const uint8_t> file, const store::StoreLocation& location,
                        const store::StoreContents& contents) {
  // With no records there is no variable to read or delete.
  if (contents.records.empty()) {
    return;
  }
  const store::VariableRecord& first = contents.records.front();
  // ReadCopy may return null for this name and vendor. A deletion that succeeds anyway is reported
  // below as a failure.
  const store::VariableRecord* read = store::ReadCopy(contents, first.name, first.vendor);
  Require(read == nullptr || read->data_offset + read->data_size <= location.size, "the copy read crosses the store");
  const hostlib::Result<store::DeleteOutcome> outcome = store::DeleteVariable(file, location, first.name, first.vendor);
  if (!outcome) {
    Require(!outcome.error().empty(), "a deletion refused without a reason");
    return;
  }
  Require(read != nullptr, "a variable with no readable copy was deleted");
  for (size_t i = 0; i < file.size(); ++i) {
    if (outcome->file[i] == file[i]) {
      continue;
    }
    const bool deletedState = std::any_of(
        outcome->deleted.begin(), outcome->deleted.end(),
        [&](const store::DeletedCopy& copy) { return i == location.offset + copy.offset + kAuthStateOffset; });
    // Each changed state byte must become 0x3C and must have had all 0x3C bits set before, so
    // deletion only clears bits and never sets any.
    Require(deletedState && outcome->file[i] == 0x3C && (file[i] & 0x3C) == 0x3C,
            "a byte changed outside the deleted states, or a bit was set");
  }
  const hostlib::Result<store::StoreContents> after = store::ReadStore(outcome->file, location);
  // After the deletion, no copy of the variable may read.
  Require(after.ok() && store::ReadCopy(*after, first.name, first.vendor) == nullptr, "a deleted variable still reads");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Input input(bytes, size);
  const uint8_t nameUnits = input.U8();
  const uint16_t dataSize = input.U16();
  store::NewVariable variable;
  variable.attributes = input.U32();
  variable.vendor = input.Guid();
  // The name is nameUnits UTF-16 units plus a two-byte zero terminator. For example, 3 units give
  // 8 bytes.
  variable.name = input.Bytes(size_t{nameUnits} * 2);
  variable.name.insert(variable.name.end(), {0, 0});
  // The data counts up from 0 and wraps through the byte cast. For example, a data size of 300
  // gives 0 to 255 followed by 0 to 43.
  for (uint16_t i = 0; i < dataSize; ++i) {
    variable.data.push_back(static_cast<uint8_t>(i));
  }
  const std::vector<uint8_t> rest = input.Rest();
  emu::GuardedBuffer buffer(rest.size(), 1);
  if (!rest.empty()) {
    std::memcpy(buffer.data(), rest.data(), rest.size());
  }
  const std::span<const uint8_t> file(buffer.data(), buffer.size());

  // Whenever an authenticated store is found, the search that takes either format must find a
  // store at the same offset.
  const hostlib::Result<store::StoreLocation> authenticated = store::LocateAuthenticatedStore(file);
  const hostlib::Result<store::StoreLocation> located = store::LocateStore(file);
  Require(!authenticated.ok() || (located.ok() && located->offset == authenticated->offset),
          "an authenticated store is not found when either format is taken");
  if (!located) {
    Require(!located.error().empty(), "a file refused without a reason");
    return 0;
  }
  CheckLocation(file, *located);
  const hostlib::Result<store::StoreContents> contents = store::ReadStore(file, *located);
  Require(contents.ok(), "a located store does not read");
  // The record header size depends on the format, and CheckContents uses it to place each name and
  // its data.
  const size_t headerSize = located->format == store::StoreFormat::Authenticated ? kAuthHeaderSize : kHeaderSize;
  CheckContents(*contents, *located, headerSize);
  CheckUsedPart(file, *located, *contents);
  CheckSet(file, *located, *contents, variable);
  CheckReadAndDelete(file, *located, *contents);
  return 0;
}
