// Reading a variable store record by record: the used part, from the first record up to the
// first one that does not start with 0x55AA, and the free space behind it. Bounded by the
// store's size field; authenticated stores are walked with the module's own walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "include/efi_types.h"
#include "tools/common/result.h"
#include "tools/store/locate.h"
#include "tools/store/store_layout.h"
#include "variable/convert_variable_store.h"

namespace store {

// What ties an authenticated record to the signed write that made it; zero in the normal
// format, which has no such fields.
struct AuthFields {
  uint64_t monotonic_count = 0;
  std::array<uint8_t, kAuthTimeStampSize> time_stamp{};  // EFI_TIME as stored
  uint32_t public_key_index = 0;

  bool AnySet() const;
};

struct VariableRecord {
  size_t offset;  // of its header, from the store's start
  uint8_t state;
  uint32_t attributes;
  EFI_GUID vendor;
  std::vector<uint8_t> name;  // UTF-16LE as stored
  uint32_t data_size;
  size_t data_offset;  // from the store's start
  AuthFields auth;
};

// Why the walk stopped where the used part ends.
enum class WalkEnd {
  StoreEnd,          // the next record would start at or past the store's size
  HeaderCrossesEnd,  // a header would cross the store's end
  NotAStartMarker,   // the next header does not start with 0x55AA
  BodyCrossesEnd,    // a record's name and data would cross the store's end
};

// Why the module's walk of an authenticated store (variable/convert_variable_store.h) does
// not visit the record at `h`, where it stopped: the module's own step there, in this
// library's words. `h` must be where the walk stopped.
WalkEnd WhyAuthWalkEnds(const uint8_t* h, const VariableWalk& walk);

// A store's records as its walk visits them, and where and why the walk stopped.
struct StoreWalk {
  std::vector<VariableRecord> records;
  WalkEnd end;
  size_t end_offset;        // where the walk stopped, from the store's start
  uint16_t end_marker = 0;  // with WalkEnd::NotAStartMarker, what stands there instead of 0x55AA
  size_t used = 0;          // the part in use (freestanding/used_variable_store.h), never past `bytes`
};

// Walks the authenticated store at the start of `bytes` (at least its header) with the
// module's walk, within its size field and within
// `bytes`, whichever ends first: `bytes` may be the data of a HOB, which runs past its store.
// Offsets count from the store's start, aligned as in flash, wherever `bytes` lies.
StoreWalk WalkAuthenticatedStore(std::span<const uint8_t> bytes);

struct StoreContents {
  StoreFormat format;
  uint8_t format_byte;
  uint8_t state_byte;
  uint32_t size;  // the size field: the declared store
  // Header and records, up to where the walk stopped, or further when an added record claims
  // more than the walk steps over (the conversion copies what it claims); never past `size`.
  size_t used_size;
  std::vector<VariableRecord> records;
  WalkEnd end;
  size_t end_offset;    // where the walk stopped: used_size, or past `size` by at most 3, or
                        // short of used_size when an added record claims more
  uint16_t end_marker;  // with WalkEnd::NotAStartMarker, what stands there instead of 0x55AA
  bool free_erased;     // every byte from used_size to the store's end reads 0xFF

  size_t free_size() const { return size - used_size; }
};

// The store at `location` in `file`. A record whose state, sizes or attributes read as erased
// flash counts as a bare header, as the conversion walks it. Refused only when the location
// does not lie inside the file or holds no store header.
hostlib::Result<StoreContents> ReadStore(std::span<const uint8_t> file, const StoreLocation& location);

}  // namespace store
