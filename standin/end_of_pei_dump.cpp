/*
 * Registers a callback on the end-of-PEI PPI. The callback dumps the configuration table and the
 * converted variable store to the debug port, reports the dependency state of the module and of
 * this PEIM, then finishes the run. RegisterEndOfPeiDump keeps the table, its size and the store
 * HOB's address in a pool-allocated DumpContext whose first member is the notify descriptor.
 * DumpAtEndOfPei gets that descriptor back and reads the rest of the context through it.
 */
#include "standin/end_of_pei_dump.h"

#include "include/guids.h"
#include "include/le_access.h"
#include "standin/debug_port.h"
#include "standin/dependency_report.h"
#include "standin/end_of_pei.h"
#include "standin/guid_hobs.h"
#include "standin/standin_contract.h"
#include "variable/variable_store_layout.h"

namespace {

// Lives in pool memory, the stand-in having no writable data of its own; the Foundation
// hands the descriptor, its first member, back to the callback.
struct DumpContext {
  EFI_PEI_NOTIFY_DESCRIPTOR notify;
  const UINT8* table;
  UINT32 tableSize;
  const UINT8* authStoreHob;
};

// The search starts at the authenticated store's HOB. A header that does not fit, or a store
// declaring more bytes than its HOB holds, is reported as a step line and not dumped. For example,
// a store declaring 120 bytes in a HOB of 100 data bytes gives EFI_BAD_BUFFER_SIZE.
void DumpConvertedStore(const UINT8* authStoreHob) {
  const UINT8* hob = authStoreHob == nullptr ? nullptr : FindGuidHobFrom(authStoreHob, &VariableStoreGuid);
  if (hob == nullptr || GuidHobDataLength(hob) < kStoreHeaderSize) {
    ReportStep("converted-store", EFI_NOT_FOUND);
    return;
  }
  const UINT32 size = LoadLe32(GuidHobData(hob) + kStoreSizeOffset);
  if (size > GuidHobDataLength(hob)) {
    ReportStep("converted-store", EFI_BAD_BUFFER_SIZE);
    return;
  }
  DumpBytes(kStoreDumpName, GuidHobData(hob), size);
}

EFI_STATUS EFIAPI DumpAtEndOfPei(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, VOID*) {
  // This holds only while notify is DumpContext's first member, so that the descriptor's address
  // is the context's.
  const auto* context = reinterpret_cast<const DumpContext*>(descriptor);
  if (context->table == nullptr) {
    ReportStep("table", EFI_NOT_FOUND);
  } else {
    DumpBytes(kTableDumpName, context->table, context->tableSize);
  }
  DumpConvertedStore(context->authStoreHob);
  // The module may not have been dispatched even though the stand-in was.
  ReportDependencies(const_cast<const EFI_PEI_SERVICES**>(services));
  FinishRun();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RegisterEndOfPeiDump(const EFI_PEI_SERVICES** services, const UINT8* table, UINT32 tableSize,
                                const UINT8* authStoreHob) {
  VOID* memory = nullptr;
  const EFI_STATUS allocated = (*services)->AllocatePool(services, sizeof(DumpContext), &memory);
  if (EFI_ERROR(allocated)) {
    return allocated;
  }
  auto* context = static_cast<DumpContext*>(memory);
  // TERMINATE_LIST makes this descriptor the only entry of the list handed to NotifyPpi.
  context->notify.Flags = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  context->notify.Guid = &EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;
  context->notify.Notify = DumpAtEndOfPei;
  context->table = table;
  context->tableSize = tableSize;
  context->authStoreHob = authStoreHob;
  return (*services)->NotifyPpi(services, &context->notify);
}
