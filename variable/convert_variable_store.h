// Building a normal-format variable store HOB from the authenticated-format one.
#pragma once

#include "include/pei_services.h"

// The walk primitives over authenticated variable headers.
bool IsValidVariable(const UINT8* h);
UINT32 VariableNameSize(const UINT8* h);
UINT32 VariableDataSize(const UINT8* h);
const UINT8* NextVariable(const UINT8* h);

// A walk over the source store: from the first header to where the store's size says it
// ends, never reading at or past `limit`, the end of the HOB that holds it.
struct VariableWalk {
  const UINT8* start;
  const UINT8* end;
  const UINT8* limit;
};
VariableWalk BeginVariableWalk(const UINT8* store, const UINT8* limit);
// What the walk does at a header: visit it, or stop there for one of four reasons, in the
// order the walk tests them.
enum class VariableWalkStep : UINT8 {
  kVisit,
  kStoreEnd,          // `h` lies at or past the store's end
  kHeaderCrossesEnd,  // the header would cross the end of the HOB
  kNoStartMarker,     // the header does not start with 0x55AA
  kBodyCrossesEnd,    // the name and data the walk would step over or copy cross the HOB's end
};
// The step both passes of the conversion take at `h`, from the walk itself.
VariableWalkStep StepAt(const UINT8* h, const VariableWalk& walk);
// Whether both passes of the conversion visit the variable at `h`.
bool VisitsVariable(const UINT8* h, const VariableWalk& walk);

// EFI_SUCCESS, EFI_OUT_OF_RESOURCES when the output HOB cannot be created (or would not fit
// a HOB), or EFI_NOT_FOUND when there is no source store.
extern "C" EFI_STATUS EFIAPI ConvertVariableStore(EFI_PEI_SERVICES** PeiServices,
                                                  EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);
