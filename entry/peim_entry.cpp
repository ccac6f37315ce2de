/*
 * Registers the display patch notification only when SaSetup reads successfully and both gate
 * bytes are open. It returns EFI_SUCCESS on every path.
 */
#include "entry/peim_entry.h"

#include "entry/notify_descriptors.h"
#include "entry/sa_setup.h"
#include "pei/pei_services_access.h"

extern "C" EFI_STATUS EFIAPI PeimEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  UINT8 setup[kSaSetupSize];
  if (ReadSaSetup(setup) != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }
  if (GateClosingByte(setup) != kGateOpen) {
    return EFI_SUCCESS;
  }
  const EFI_PEI_SERVICES** services = GetPeiServices();
  (*services)->NotifyPpi(services, &DisplayPatchNotify);
  return EFI_SUCCESS;
}
