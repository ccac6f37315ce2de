// The watch: a PEIM of the stand-in's kind whose dependency expression is TRUE, so that the
// Foundation dispatches it whatever the firmware installs. It waits for the end of PEI, and
// then says which dependencies of the module and of the stand-in nobody installed. When the
// stand-in was dispatched, the stand-in ends the run; otherwise the watch ends QEMU itself, so
// that a boot in which neither ran ends in seconds, not at the host's time limit.
#include "standin/debug_port.h"
#include "standin/dependency_report.h"
#include "standin/end_of_pei.h"
#include "standin/standin_contract.h"

namespace {

EFI_STATUS EFIAPI WatchAtEndOfPei(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  if (!ReportDependencies(const_cast<const EFI_PEI_SERVICES**>(services))) {
    ReportText(kWatchWord, kWatchEnded, "");
    EndRun();
  }
  return EFI_SUCCESS;
}

// Constant, as the module's are: the watch may run in place from flash, before memory.
const EFI_PEI_NOTIFY_DESCRIPTOR kEndOfPeiWatch = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &EFI_PEI_END_OF_PEI_PHASE_PPI_GUID,
    WatchAtEndOfPei};

}  // namespace

extern "C" EFI_STATUS EFIAPI WatchEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES** services) {
  ReportText(kWatchWord, kWatchArmed, "");
  return (*services)->NotifyPpi(services, const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(&kEndOfPeiWatch));
}
