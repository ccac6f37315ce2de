// The steps of a display-patch run, read from the emulated Foundation's record of the calls
// it served: the module logs nothing, so this record is the only account of what it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/foundation.h"

namespace peimrun {

struct StatusStep {
  bool happened = false;
  EFI_STATUS status = EFI_SUCCESS;
};

struct PatchSteps {
  bool services_found = false;  // the module's first call reached the Foundation
  std::string first_call;
  bool setup_located = false;  // the variable PPI was found
  StatusStep setup_read;       // GetVariable
  uint64_t setup_size = 0;     // as GetVariable reported it
  bool armed = false;
  std::string gate_reason;
  StatusStep notification;  // NotifyPpi on the silicon policy PPI
  StatusStep policy;        // InstallPpi of the silicon policy PPI
  StatusStep callback;      // PatchDisplayTable
};

// `dispatchCalls` calls of `calls` were served during the entry point; `setup` is what the
// "SaSetup" variable held (none when there was no variable).
PatchSteps ReadPatchSteps(const std::vector<emu::ServiceCall>& calls, size_t dispatchCalls,
                          std::optional<std::span<const uint8_t>> setup);

}  // namespace peimrun
