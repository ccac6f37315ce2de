/*
 * Prepares a store that a HOB can carry and runs the conversion once in an emulated PEI
 * Foundation. SourceForConversion picks either the whole store or its used part. RunConversion
 * places the result in a GUID HOB, registers VariableStoreNotify, installs permanent memory, and
 * then collects the calls, the callback's status and the data of the source and created HOBs.
 */
#include "tools/variables/conversion_run.h"

#include "entry/notify_descriptors.h"
#include "hob/hob_layout.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "tools/shared/tool_error.h"
#include "tools/store/reader.h"
#include "tools/store/writer.h"

namespace peimrun {

namespace {

std::vector<uint8_t> HobData(const uint8_t* hob) {
  // The 16-bit length in the HOB header covers both the header and the data. The data is the part
  // after EFI_HOB_GUID_TYPE.
  const size_t length = LoadLe16(hob + kHobLengthOffset);
  return std::vector<uint8_t>(hob + sizeof(EFI_HOB_GUID_TYPE), hob + length);
}

}  // namespace

hostlib::Result<ConversionSource> SourceForConversion(std::span<const uint8_t> file,
                                                      const store::StoreLocation& location) {
  if (location.size <= kLargestHobStore) {
    const auto whole = file.subspan(location.offset, location.size);
    return ConversionSource{std::vector<uint8_t>(whole.begin(), whole.end()), false};
  }
  // What a platform does with such a store: it copies only the used part into the HOB.
  hostlib::Result<std::vector<uint8_t>> part = store::UsedPart(file, location);
  if (!part) {
    return hostlib::Error{part.error()};
  }
  // The used part can still exceed a HOB. In that case the store is refused, and the message gives
  // all three sizes.
  if (part->size() > kLargestHobStore) {
    return hostlib::Error{"the store is " + std::to_string(location.size) + " bytes, too large for a HOB (at most " +
                          std::to_string(kLargestHobStore) + "), and so is its used part (" +
                          std::to_string(part->size()) + " bytes)"};
  }
  return ConversionSource{std::move(*part), true};
}

ConversionResult RunConversion(std::span<const uint8_t> store, size_t hobCapacity) {
  emu::FoundationOptions options;
  options.hob_capacity = hobCapacity;
  emu::Foundation foundation(options);
  // A null result means the store does not fit in hobCapacity.
  if (foundation.AddGuidHob(AuthVariableStoreGuid, std::vector<uint8_t>(store.begin(), store.end())) == nullptr) {
    throw RuntimeError("the store does not fit the emulated HOB list");
  }

  ConversionResult result;
  foundation.NotifyPpi(&VariableStoreNotify);
  // The calls recorded so far are the registration's. The report starts its second section at this
  // index.
  result.registration_calls = foundation.calls().size();
  foundation.InstallPermanentMemory();
  result.calls = foundation.calls();

  for (const emu::ServiceCall& call : result.calls) {
    // If the callback is notified more than once, the last notification's status is the one kept.
    if (call.service == emu::Service::Notification && call.value == reinterpret_cast<uintptr_t>(&VariableStoreNotify)) {
      result.callback_status = call.status;
    }
  }
  // The source HOB was added above, so front() always has one to return.
  result.source = HobData(foundation.FindGuidHobs(AuthVariableStoreGuid).front());
  const std::vector<const uint8_t*> created = foundation.FindGuidHobs(VariableStoreGuid);
  // With no created VariableStoreGuid HOB, output stays empty.
  if (!created.empty()) {
    result.output = HobData(created.front());
  }
  return result;
}

}  // namespace peimrun
