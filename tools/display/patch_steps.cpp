/*
 * Reconstructs what the module did from the Foundation's call record. Calls up to dispatchCalls
 * are scanned for the variable-PPI lookup, the "SaSetup" read and the notification registration,
 * which together decide whether the patch was armed and why. The remaining calls are scanned for
 * the top-level silicon policy InstallPpi and the notification callback.
 */
#include "tools/display/patch_steps.h"

#include <algorithm>

#include "entry/notify_descriptors.h"
#include "entry/sa_setup.h"
#include "include/guids.h"
#include "tools/common/guid.h"
#include "tools/shared/efi_names.h"

namespace peimrun {

namespace {

// A call matches only when both the service and the GUID agree.
bool Is(const emu::ServiceCall& call, emu::Service service, const EFI_GUID& guid) {
  return call.service == service && hostlib::SameGuid(call.guid, guid);
}

std::string GateByteText(uintptr_t offset) {
  // Any offset other than EnableA's is named EnableB; only those two offsets reach this function.
  const char* name = offset == kDisplayPatchEnableAOffset ? "DisplayPatchEnableA" : "DisplayPatchEnableB";
  return std::string(name) + " (byte " + std::to_string(offset) + ")";
}

// Why the entry point armed the patch or not, from what it read.
std::string GateReason(const PatchSteps& steps, std::optional<std::span<const uint8_t>> setup) {
  // The checks run in the order the module depends on them: the PPI was found, the variable was
  // read, the read succeeded, and the variable is long enough for the gate bytes.
  if (!steps.setup_located) {
    return "setup unreadable: the read-only variable PPI was not found";
  }
  if (!steps.setup_read.happened) {
    return "setup was not read";
  }
  if (steps.setup_read.status == EFI_BUFFER_TOO_SMALL) {
    return "setup unreadable: GetVariable returned EFI_BUFFER_TOO_SMALL (the variable is " +
           std::to_string(steps.setup_size) + " bytes, the module reads at most " + std::to_string(kSaSetupSize) + ")";
  }
  if (steps.setup_read.status != EFI_SUCCESS) {
    return "setup unreadable: GetVariable returned " + StatusName(steps.setup_read.status);
  }
  // The size reported by GetVariable and the bytes actually supplied are both checked, so neither
  // a short report nor missing data lets the gate index past the end.
  if (steps.setup_size < kSaSetupLeastSize || !setup || setup->size() < kSaSetupLeastSize) {
    return "setup unreadable: the variable is " + std::to_string(steps.setup_size) +
           " bytes, too short to hold bytes 69, 71 and 72 (EFI_BAD_BUFFER_SIZE)";
  }
  // The module's own gate decides which byte closes it.
  const uintptr_t closing = GateClosingByte(setup->data());
  // When the gate is open the reason names both bytes; otherwise it names the closing byte and its
  // actual value.
  if (closing != kGateOpen) {
    return GateByteText(closing) + " is " + std::to_string((*setup)[closing]) + ", not " +
           std::to_string(kGateByteOpen);
  }
  return GateByteText(kDisplayPatchEnableBOffset) + " and " + GateByteText(kDisplayPatchEnableAOffset) + " are both " +
         std::to_string(kGateByteOpen);
}

}  // namespace

PatchSteps ReadPatchSteps(const std::vector<emu::ServiceCall>& calls, size_t dispatchCalls,
                          std::optional<std::span<const uint8_t>> setup) {
  PatchSteps steps;
  // Clamping keeps a dispatch count larger than the record from indexing past it.
  dispatchCalls = std::min(dispatchCalls, calls.size());
  if (dispatchCalls > 0) {
    steps.services_found = true;
    steps.first_call = emu::ServiceName(calls.front().service);
  }
  // If a service repeats, the later matching call overwrites the earlier result.
  for (size_t i = 0; i < dispatchCalls; ++i) {
    const emu::ServiceCall& call = calls[i];
    if (Is(call, emu::Service::LocatePpi, EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID)) {
      steps.setup_located = call.status == EFI_SUCCESS;
    } else if (Is(call, emu::Service::GetVariable, SaSetupGuid)) {
      steps.setup_read = {true, call.status};
      steps.setup_size = call.value;
    } else if (Is(call, emu::Service::NotifyPpi, SiliconPolicyPpiGuid)) {
      steps.notification = {true, call.status};
    }
  }
  // Armed means the notification was registered successfully; the gate reason is worked out
  // independently.
  steps.armed = steps.notification.happened && steps.notification.status == EFI_SUCCESS;
  steps.gate_reason = GateReason(steps, setup);
  // A failed registration overrides the setup-based reason, which would otherwise describe an open
  // gate that never armed.
  if (steps.notification.happened && !steps.armed) {
    steps.gate_reason = "NotifyPpi returned " + StatusName(steps.notification.status);
  }

  for (size_t i = dispatchCalls; i < calls.size(); ++i) {
    const emu::ServiceCall& call = calls[i];
    // Only depth-0 calls count, so a nested InstallPpi of the same PPI is not taken as the policy
    // installation.
    if (call.depth == 0 && Is(call, emu::Service::InstallPpi, SiliconPolicyPpiGuid)) {
      steps.policy = {true, call.status};
    } else if (call.service == emu::Service::Notification &&
               call.value == reinterpret_cast<uintptr_t>(&DisplayPatchNotify)) {
      steps.callback = {true, call.status};
    }
  }
  return steps;
}

}  // namespace peimrun
