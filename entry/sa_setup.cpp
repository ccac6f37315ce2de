#include "entry/sa_setup.h"

#include "include/guids.h"
#include "pei/pei_services_access.h"

EFI_STATUS ReadSaSetup(UINT8* buffer) {
  const EFI_PEI_SERVICES** services = GetPeiServices();
  VOID* ppi = nullptr;
  const EFI_STATUS located =
      (*services)->LocatePpi(services, &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, nullptr, &ppi);
  if (EFI_ERROR(located) || ppi == nullptr) {
    return EFI_NOT_FOUND;
  }
  const auto* variables = static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(ppi);
  UINTN size = kSaSetupSize;
  const EFI_STATUS status =
      variables->GetVariable(variables, kSaSetupVariableName, &SaSetupGuid, nullptr, &size, buffer);
  // Past a short variable's end the buffer holds stale stack, not setup: refuse the read.
  if (status == EFI_SUCCESS && size < kSaSetupLeastSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return status;
}
