#include "pei/pei_services_access.h"

#include "include/le_access.h"
#include "pei/idt_register.h"

// One copy of the IDT read that every service call goes through. Inlined into each caller it
// costs 11 bytes more flash, and 12, 8 and 16 bytes more stack under the entry point, the patch
// and the store conversion (held by text_and_rdata and the three stack_ figures in
// firmware/budget-ceilings.txt).
[[gnu::noinline]] const EFI_PEI_SERVICES** GetPeiServices() {
  uint8_t idtr[kIdtrSize];
  StoreIdtRegister(idtr);
  const uintptr_t base = LoadLe32(idtr + kIdtrBaseOffset);
  const uint32_t table = LoadLe32(reinterpret_cast<const void*>(base - kPeiServicesPointerBelowIdt));
  return reinterpret_cast<const EFI_PEI_SERVICES**>(static_cast<uintptr_t>(table));
}

VOID* LocatePpiInterface(const EFI_GUID* guid) {
  const EFI_PEI_SERVICES** services = GetPeiServices();
  // Written by a LocatePpi that succeeds, and read only then.
  VOID* ppi;
  if (EFI_ERROR((*services)->LocatePpi(services, guid, 0, nullptr, &ppi))) {
    return nullptr;
  }
  return ppi;
}
