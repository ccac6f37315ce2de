#include "variable/convert_variable_store.h"

#include "hob/hob_list.h"
#include "hob/primitives.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "variable/variable_store_layout.h"

namespace {

bool HasStartMarker(const UINT8* h) { return LoadLe16(h + kAuthStartMarkerOffset) == kVariableStartMarker; }

// Headers of never-written flash read as all ones; their sizes mean nothing.
bool HasUnsetFields(const UINT8* h) {
  return h[kAuthStateOffset] == kVariableStateUnset || LoadLe32(h + kAuthDataSizeOffset) == kVariableFieldUnset ||
         LoadLe32(h + kAuthNameSizeOffset) == kVariableFieldUnset ||
         LoadLe32(h + kAuthAttributesOffset) == kVariableFieldUnset;
}

bool IsAdded(const UINT8* h) { return h[kAuthStateOffset] == kVariableStateAdded; }

// Bytes of a variable's name and data by its header's raw sizes, summed as addresses are.
UINTN RawBodySize(const UINT8* h) {
  return UINTN{LoadLe32(h + kAuthNameSizeOffset)} + LoadLe32(h + kAuthDataSizeOffset);
}

// The header after the valid header `h`: past its body by the guarded sizes, aligned.
const UINT8* StepOver(const UINT8* h, bool unset) {
  const UINTN body = unset ? 0 : RawBodySize(h);
  return reinterpret_cast<const UINT8*>(Align4(reinterpret_cast<uintptr_t>(h) + kAuthHeaderSize + body));
}

// Whether the walk visits `h`, a header that is there, and if so where it goes next. A header,
// or a body the walk would step over or copy, that crosses the end of the source HOB ends both
// passes, as an invalid start marker does. The passes only compare the step with kVisit, so
// the reasons cost no flash once it is inlined there.
VariableWalkStep VisitHeader(const UINT8* h, const VariableWalk& walk, const UINT8*& next) {
  if (h >= walk.end) {
    return VariableWalkStep::kStoreEnd;
  }
  const UINTN room = static_cast<UINTN>(walk.limit - h);
  if (!FitsWithin(room, 0, kAuthHeaderSize)) {
    return VariableWalkStep::kHeaderCrossesEnd;
  }
  if (!HasStartMarker(h)) {
    return VariableWalkStep::kNoStartMarker;
  }
  // The walk steps over a body by the guarded sizes and copies an added variable's by its raw
  // sizes, so a header with unset fields has a body only when it is added.
  const bool unset = HasUnsetFields(h);
  if ((IsAdded(h) || !unset) &&
      !FitsWithin(room - kAuthHeaderSize, LoadLe32(h + kAuthNameSizeOffset), LoadLe32(h + kAuthDataSizeOffset))) {
    return VariableWalkStep::kBodyCrossesEnd;
  }
  next = StepOver(h, unset);
  return VariableWalkStep::kVisit;
}

// Walks the store in the `source` HOB and returns where the output ends. `out` is where the
// output store starts, and each added variable goes to the next multiple of 4 after the
// previous one. With a null `out` nothing is written, and the result is the size the output
// needs: the same walk sizes the output and then fills it.
uintptr_t CarryAddedVariables(const EFI_HOB_GUID_TYPE* source, UINT8* out) {
  const VariableWalk walk = BeginVariableWalk(GuidHobData(source), ByteAt(source, source->Header.HobLength));
  uintptr_t cursor = reinterpret_cast<uintptr_t>(out) + kStoreHeaderSize;
  const UINT8* next;
  for (const UINT8* h = walk.start; VisitHeader(h, walk, next) == VariableWalkStep::kVisit; h = next) {
    // Laid out with the copy as the straight path: 10 bytes less flash than a plain test (held
    // by text_and_rdata in firmware/budget-ceilings.txt).
    if (!IsAdded(h)) [[unlikely]] {
      continue;
    }
    const uintptr_t d = Align4(cursor);
    const UINTN body = RawBodySize(h);
    if (out != nullptr) {
      UINT8* header = reinterpret_cast<UINT8*>(d);
      // The sizes and vendor GUID lie just before the name in both headers, so one copy takes
      // them with the name and data: 27 bytes less flash than field by field and the name and
      // data apart (held by text_and_rdata in firmware/budget-ceilings.txt).
      static_assert(kLeadingFieldsSize == sizeof(uint64_t), "the leading fields go over as one unit");
      StoreLe64(header, LoadLe64(h));
      CopyBytes(header + kNameSizeOffset, h + kAuthNameSizeOffset, kHeaderSize - kNameSizeOffset + body);
    }
    cursor = d + kHeaderSize + body;
  }
  return cursor;
}

}  // namespace

bool IsValidVariable(const UINT8* h) { return h != nullptr && HasStartMarker(h); }

UINT32 VariableNameSize(const UINT8* h) { return HasUnsetFields(h) ? 0 : LoadLe32(h + kAuthNameSizeOffset); }

UINT32 VariableDataSize(const UINT8* h) { return HasUnsetFields(h) ? 0 : LoadLe32(h + kAuthDataSizeOffset); }

VariableWalk BeginVariableWalk(const UINT8* store, const UINT8* limit) {
  const UINT32 size = LoadLe32(store + kStoreSizeOffset);
  const UINTN room = static_cast<UINTN>(limit - store);
  // The HOB's length is a multiple of 8, so aligning a size inside it cannot pass its end.
  const UINT8* end =
      size >= room ? limit : reinterpret_cast<const UINT8*>(Align4(reinterpret_cast<uintptr_t>(store) + size));
  return {reinterpret_cast<const UINT8*>(Align4(reinterpret_cast<uintptr_t>(store) + kStoreHeaderSize)), end, limit};
}

VariableWalkStep StepAt(const UINT8* h, const VariableWalk& walk) {
  const UINT8* next;
  return VisitHeader(h, walk, next);
}

bool VisitsVariable(const UINT8* h, const VariableWalk& walk) {
  return h != nullptr && StepAt(h, walk) == VariableWalkStep::kVisit;
}

const UINT8* NextVariable(const UINT8* h) { return IsValidVariable(h) ? StepOver(h, HasUnsetFields(h)) : nullptr; }

extern "C" EFI_STATUS EFIAPI ConvertVariableStore(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  const EFI_HOB_GUID_TYPE* source = FindFirstGuidHob(&AuthVariableStoreGuid);
  if (source == nullptr || !GuidHobDataHolds(source, kStoreHeaderSize)) {
    return EFI_NOT_FOUND;
  }
  const UINT8* store = GuidHobData(source);

  // Room for aligning the first header to an absolute address, whatever the HOB's placement.
  const UINT32 request = static_cast<UINT32>(CarryAddedVariables(source, nullptr)) + (kVariableAlignment - 1);
  auto* out = static_cast<UINT8*>(CreateGuidHobData(&VariableStoreGuid, request));
  if (out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Reserved fields and alignment gaps read as zero rather than whatever the HOB held.
  ZeroBytes(out, request);
  GuidCopy(out + kStoreSignatureOffset, &VariableStoreGuid);
  // The format and state bytes lie side by side: both go over at once, 6 bytes less flash than
  // one by one (held by text_and_rdata in firmware/budget-ceilings.txt).
  StoreLe16(out + kStoreFormatOffset, LoadLe16(store + kStoreFormatOffset));
  const uintptr_t end = CarryAddedVariables(source, out);
  StoreLe32(out + kStoreSizeOffset, static_cast<UINT32>(end - reinterpret_cast<uintptr_t>(out)));
  return EFI_SUCCESS;
}
