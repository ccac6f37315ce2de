// Writing variable stores: a new authenticated record appended in the store's free space, a
// variable deleted, and the store cut down to its used part. Results are built in memory; the input is not changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "include/efi_types.h"
#include "tools/common/result.h"
#include "tools/store/locate.h"
#include "tools/store/store_layout.h"

namespace store {

struct NewVariable {
  std::vector<uint8_t> name;  // UTF-16LE with its terminator (EncodeVariableName)
  EFI_GUID vendor{};
  uint32_t attributes = kDefaultAttributes;
  std::vector<uint8_t> data;
};

// The authenticated record of `variable`: start marker, state added, reserved byte, monotonic
// count, time stamp and public key index zero, then the name and the data. Unpadded.
std::vector<uint8_t> EncodeAuthVariable(const NewVariable& variable);

struct SetOutcome {
  std::vector<uint8_t> file;    // the whole file, the store changed
  size_t record_offset = 0;     // of the new record, from the store's start
  size_t record_size = 0;       // its header, name and data
  std::vector<size_t> deleted;  // records of the same name and vendor set from added to deleted
  size_t used_before = 0;
  size_t used_after = 0;
};

// `variable` appended to the authenticated store at `location` of `file`, at the end of its
// used part, after every added record of the same name and vendor GUID has been set to
// deleted (0x3C). Refused, with nothing made, when the store is not in the authenticated
// format, its header is not formatted and healthy, the name is not a terminated UTF-16 name,
// the attributes read as erased flash, or the record does not fit erased free space.
hostlib::Result<SetOutcome> SetVariable(std::span<const uint8_t> file, const StoreLocation& location,
                                        const NewVariable& variable);

struct DeletedCopy {
  size_t offset;         // of its header, from the store's start
  uint8_t state_before;  // 0x3F or 0x3E
};

struct DeleteOutcome {
  std::vector<uint8_t> file;  // the whole file, the states changed
  std::vector<DeletedCopy> deleted;
};

// Every copy firmware could still read of the variable `name` (UTF-16LE, terminated) of
// `vendor` (added, or added and in deleted transition) set to deleted after the transition
// (0x3C), by clearing bits only, as flash is written; nothing else changes. Refused, with
// nothing made, when the store header is not formatted and healthy or there is no such copy.
// Either store format.
hostlib::Result<DeleteOutcome> DeleteVariable(std::span<const uint8_t> file, const StoreLocation& location,
                                              std::span<const uint8_t> name, const EFI_GUID& vendor);

// The store at `location` of `file` cut to its used part, its size field set to the used
// length: what a platform that copies only the used part of a store makes of it.
hostlib::Result<std::vector<uint8_t>> UsedPart(std::span<const uint8_t> file, const StoreLocation& location);

}  // namespace store
