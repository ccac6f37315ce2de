// Instructions the guest runs inside a call. Under QEMU's -icount shift=0 the time-stamp
// counter advances once per guest instruction, so two reads around a call give its count, the
// same on every boot; without -icount the figures are cycles and vary.
#pragma once

#include "include/pei_services.h"

inline UINT64 ReadTimeStamp() {
  UINT32 low = 0;
  UINT32 high = 0;
  // The memory clobber keeps the read where it is written, on the near side of the call.
  __asm__ volatile("rdtsc" : "=a"(low), "=d"(high) : : "memory");
  return (static_cast<UINT64>(high) << 32) | low;
}

inline UINT32 CountSince(UINT64 start) { return static_cast<UINT32>(ReadTimeStamp() - start); }

// NotifyPpi of a descriptor for `guid` whose callback returns at once: what the Foundation
// spends around a callback, to subtract from a real one's count. The descriptor lives in pool
// memory, the Foundation keeping it for the rest of PEI.
EFI_STATUS CountQuickNotify(const EFI_PEI_SERVICES** services, const EFI_GUID* guid, UINT32* instructions);
