/*
 * Counts what the Foundation spends in NotifyPpi for a callback that returns at once. The
 * time-stamp counter is read right before and right after the call.
 */
#include "standin/instruction_count.h"

namespace {

EFI_STATUS EFIAPI ReturnAtOnce(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) { return EFI_SUCCESS; }

}  // namespace

EFI_STATUS CountQuickNotify(const EFI_PEI_SERVICES** services, const EFI_GUID* guid, UINT32* instructions) {
  *instructions = 0;
  VOID* memory = nullptr;
  const EFI_STATUS allocated = (*services)->AllocatePool(services, sizeof(EFI_PEI_NOTIFY_DESCRIPTOR), &memory);
  // A null pool address is treated as out of resources even when the status says success.
  if (EFI_ERROR(allocated) || memory == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto* descriptor = static_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(memory);
  descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  descriptor->Guid = guid;
  descriptor->Notify = ReturnAtOnce;
  const UINT64 start = ReadTimeStamp();
  const EFI_STATUS status = (*services)->NotifyPpi(services, descriptor);
  *instructions = CountSince(start);
  return status;
}
