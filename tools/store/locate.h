// Finding a variable store in a user's file: a raw store (the file starts with the store
// header) or a firmware volume image holding one right after the volume header. Pure
// functions over the file's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tools/common/result.h"

namespace store {

enum class StoreContainer { RawStore, FirmwareVolume };

// Which variable header the store's signature announces.
enum class StoreFormat { Authenticated, Normal };

// Where a variable store lies in a file: `size` is its own size field, and
// [offset, offset + size) is inside the file.
struct StoreLocation {
  StoreContainer container;
  size_t offset;
  size_t size;
  StoreFormat format;
};

// The store in `file`, in either format, or why there is none.
hostlib::Result<StoreLocation> LocateStore(std::span<const uint8_t> file);

// The store in `file`, which must be in the authenticated format, or why there is none.
hostlib::Result<StoreLocation> LocateAuthenticatedStore(std::span<const uint8_t> file);

}  // namespace store
