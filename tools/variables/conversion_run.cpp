#include "tools/variables/conversion_run.h"

#include "entry/notify_descriptors.h"
#include "hob/hob_layout.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

std::vector<uint8_t> HobData(const uint8_t* hob) {
  const size_t length = LoadLe16(hob + kHobLengthOffset);
  return std::vector<uint8_t>(hob + sizeof(EFI_HOB_GUID_TYPE), hob + length);
}

}  // namespace

ConversionResult RunConversion(std::span<const uint8_t> store, size_t hobCapacity) {
  emu::FoundationOptions options;
  options.hob_capacity = hobCapacity;
  emu::Foundation foundation(options);
  if (foundation.AddGuidHob(AuthVariableStoreGuid, std::vector<uint8_t>(store.begin(), store.end())) == nullptr) {
    throw RuntimeError("the store does not fit the emulated HOB list");
  }

  ConversionResult result;
  foundation.NotifyPpi(&VariableStoreNotify);
  result.registration_calls = foundation.calls().size();
  foundation.InstallPermanentMemory();
  result.calls = foundation.calls();

  for (const emu::ServiceCall& call : result.calls) {
    if (call.service == emu::Service::Notification &&
        call.value == reinterpret_cast<uintptr_t>(&VariableStoreNotify)) {
      result.callback_status = call.status;
    }
  }
  result.source = HobData(foundation.FindGuidHobs(AuthVariableStoreGuid).front());
  const std::vector<const uint8_t*> created = foundation.FindGuidHobs(VariableStoreGuid);
  if (!created.empty()) {
    result.output = HobData(created.front());
  }
  return result;
}

}  // namespace peimrun
