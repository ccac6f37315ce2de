// The stand-in's entry point: it plays the platform code around the module. Dispatched right
// after the module, it makes the board-information and authenticated-store HOBs, registers
// the module's store conversion, installs the silicon policy over the host's display table
// (which runs the module's patch when its gate armed it) and arranges for the results to be
// written out at the end of PEI. Each step's status goes to the debug port, so a failed run
// says where it failed; a failed step skips only what needs its result. The instructions run
// inside the module's two callbacks, and inside one that returns at once, go out as counts;
// where the module's two copies run, and where the table lies, go out for a debugger.
#include "standin/auth_store_hob.h"
#include "standin/board_info_hob.h"
#include "standin/debug_port.h"
#include "standin/end_of_pei_dump.h"
#include "standin/instruction_count.h"
#include "standin/module_image.h"
#include "standin/silicon_policy.h"
#include "standin/standin_contract.h"

extern "C" EFI_STATUS EFIAPI StandInEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
  ReportModuleCopies(services);
  ReportStep("board-info-hob", CreateBoardInfoHob(services));

  const UINT8* authStoreHob = nullptr;
  if (ReportStep("auth-store-hob", CreateAuthStoreHob(services, &authStoreHob)) == EFI_SUCCESS) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* conversion = nullptr;
    if (ReportStep("find-variable-store-notify", FindModuleVariableStoreNotify(services, &conversion)) == EFI_SUCCESS) {
      // Permanent memory is in place by now, so both callbacks run inside their NotifyPpi.
      UINT32 quick = 0;
      if (ReportStep("notify-quick-callback", CountQuickNotify(services, conversion->Guid, &quick)) == EFI_SUCCESS) {
        ReportCount("notify-quick-callback", quick);
      }
      const UINT64 start = ReadTimeStamp();
      const EFI_STATUS notified = (*services)->NotifyPpi(services, conversion);
      const UINT32 instructions = CountSince(start);
      if (ReportStep("notify-variable-store", notified) == EFI_SUCCESS) {
        ReportCount("notify-variable-store", instructions);
      }
    }
  }

  UINT8* table = nullptr;
  UINT32 tableSize = 0;
  if (ReportStep("read-display-table", ReadDisplayTable(services, &table, &tableSize)) == EFI_SUCCESS) {
    ReportValue(kAddressWord, kAddressTable, static_cast<UINT32>(reinterpret_cast<uintptr_t>(table)));
    UINT32 instructions = 0;
    if (ReportStep("install-silicon-policy", InstallSiliconPolicy(services, table, &instructions)) == EFI_SUCCESS) {
      ReportCount("install-silicon-policy", instructions);
    }
  }
  ReportStep("notify-end-of-pei", RegisterEndOfPeiDump(services, table, tableSize, authStoreHob));
  return EFI_SUCCESS;
}
