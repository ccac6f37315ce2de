#include "entry/sa_setup.h"

#include "include/guids.h"
#include "pei/pei_services_access.h"

namespace {

// The read itself. ReadSaSetup locates the variable PPI and then jumps here, its own frame
// gone: the lookup and the read each stand on the caller's 598-byte buffer, never one on the
// other. That keeps PeimEntry 8 bytes shallower than with the read inlined, for 8 bytes of
// flash. Only its stack_PeimEntry ceiling in firmware/budget-ceilings.txt holds it: nothing
// makes the compiler emit the jump rather than a call.
[[gnu::noinline]] EFI_STATUS GetSaSetup(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* variables, UINT8* buffer) {
  if (variables == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN size = kSaSetupSize;
  const EFI_STATUS status =
      variables->GetVariable(variables, kSaSetupVariableName, &SaSetupGuid, nullptr, &size, buffer);
  // Past a short variable's end the buffer holds stale stack, not setup: refuse the read.
  if (status == EFI_SUCCESS && size < kSaSetupLeastSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  return status;
}

}  // namespace

EFI_STATUS ReadSaSetup(UINT8* buffer) {
  return GetSaSetup(
      static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(LocatePpiInterface(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID)),
      buffer);
}
