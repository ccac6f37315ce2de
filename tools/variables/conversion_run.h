// One run of the store conversion: the store placed in a GUID HOB, VariableStoreNotify
// registered as a platform that wants the conversion would, then permanent memory installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emu/foundation.h"
#include "hob/hob_layout.h"
#include "tools/common/result.h"
#include "tools/store/locate.h"

namespace peimrun {

// The largest store a GUID HOB can carry: the 16-bit HOB length holds header and store.
constexpr size_t kLargestHobStore = kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE);

// Room for the source HOB and the created one, each at most the largest HOB, with the
// handoff and end HOBs.
constexpr size_t kConversionHobCapacity = 2 * 0x10000 + 0x1000;

struct ConversionResult {
  std::vector<emu::ServiceCall> calls;
  size_t registration_calls = 0;              // how many of `calls` the registration made
  std::vector<uint8_t> source;                // the source HOB's data, as the module saw it
  std::optional<EFI_STATUS> callback_status;  // none when the callback did not run
  // The data of the created VariableStoreGuid HOB (its whole length), when there is one.
  std::optional<std::vector<uint8_t>> output;
};

// The store a platform hands the conversion, made of the store at `location` of `file`: the
// whole store when it fits a HOB, otherwise its used part with the size field set to its
// length. Refused when neither fits.
struct ConversionSource {
  std::vector<uint8_t> bytes;
  bool used_part = false;
};
hostlib::Result<ConversionSource> SourceForConversion(std::span<const uint8_t> file,
                                                      const store::StoreLocation& location);

// `store` must fit a HOB (at most kLargestHobStore bytes).
ConversionResult RunConversion(std::span<const uint8_t> store, size_t hobCapacity = kConversionHobCapacity);

}  // namespace peimrun
