#include "standin/module_image.h"

#include "freestanding/image_layout.h"
#include "hob/hob_layout.h"
#include "include/le_access.h"
#include "module_symbols.h"
#include "standin/debug_port.h"
#include "standin/ffs_file.h"
#include "standin/standin_contract.h"

namespace {

// The base a PE32 image at `image` was linked for, or 0 when it is not a PE32 image.
uint64_t Pe32LinkedBase(const UINT8* image) {
  if (LoadLe16(image) != pe::kDosSignature) {
    return 0;
  }
  const UINT8* headers = image + LoadLe32(image + pe::kDosLfanewOffset);
  const UINT8* optional = headers + pe::kPeSignatureSize + pe::kCoffHeaderSize;
  if (LoadLe32(headers) != pe::kPeSignature ||
      LoadLe16(optional + pe::kOptionalMagicOffset) != pe::kOptionalMagicPe32) {
    return 0;
  }
  return LoadLe32(optional + pe::kOptionalImageBaseOffset);
}

// The module's image base: the image section's data for PE32, the TE header's address less
// what TE stripped for TE; `*headers` is where the image's first byte, or its TE header, lies.
// Refused unless the image was rebased to run just there: its descriptors hold absolute
// addresses that are right only at the base it was linked for.
EFI_STATUS FindImageBase(const EFI_PEI_SERVICES** services, EFI_PEI_FILE_HANDLE file, uintptr_t* base,
                         const UINT8** headers) {
  VOID* section = nullptr;
  uint64_t linked = 0;
  if ((*services)->FfsFindSectionData(services, fv::kSectionPe32, file, &section) == EFI_SUCCESS) {
    *base = reinterpret_cast<uintptr_t>(section);
    linked = Pe32LinkedBase(static_cast<const UINT8*>(section));
  } else if ((*services)->FfsFindSectionData(services, fv::kSectionTe, file, &section) == EFI_SUCCESS) {
    const auto* te = static_cast<const UINT8*>(section);
    if (LoadLe16(te + pe::kTeSignatureOffset) != pe::kTeSignature) {
      return EFI_UNSUPPORTED;
    }
    *base = reinterpret_cast<uintptr_t>(te) + pe::kTeHeaderSize - LoadLe16(te + pe::kTeStrippedSizeOffset);
    linked = LoadLe64(te + pe::kTeImageBaseOffset);
  } else {
    return EFI_NOT_FOUND;
  }
  *headers = static_cast<const UINT8*>(section);
  return linked == *base ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

// How many header bytes a loader copies unchanged but for the image base: a PE32's headers
// up to its section table's end, or the TE header and its section table; where the image-base
// field lies in them and how wide it is.
struct HeaderShape {
  UINT32 size;
  UINT32 baseOffset;
  UINT32 baseSize;
};

HeaderShape ShapeOf(const UINT8* headers) {
  if (LoadLe16(headers) == pe::kTeSignature) {
    return {static_cast<UINT32>(pe::kTeHeaderSize + headers[pe::kTeSectionCountOffset] * pe::kSectionHeaderSize),
            pe::kTeImageBaseOffset, 8};
  }
  const UINT32 coff = LoadLe32(headers + pe::kDosLfanewOffset) + pe::kPeSignatureSize;
  const UINT32 optional = coff + pe::kCoffHeaderSize;
  return {optional + LoadLe16(headers + coff + pe::kCoffOptionalHeaderSizeOffset) +
              LoadLe16(headers + coff + pe::kCoffSectionCountOffset) * static_cast<UINT32>(pe::kSectionHeaderSize),
          optional + static_cast<UINT32>(pe::kOptionalImageBaseOffset), 4};
}

bool SameHeaders(const UINT8* a, const UINT8* b, const HeaderShape& shape) {
  for (UINT32 i = 0; i < shape.size; ++i) {
    if (a[i] != b[i] && (i < shape.baseOffset || i >= shape.baseOffset + shape.baseSize)) {
      return false;
    }
  }
  return true;
}

// EFI_HOB_MEMORY_ALLOCATION: the generic header, then the allocation's name, base and length.
constexpr UINT16 kMemoryAllocationHobType = 0x0002;
constexpr uintptr_t kAllocationBaseOffset = 24;    // u64
constexpr uintptr_t kAllocationLengthOffset = 32;  // u64
constexpr UINT16 kAllocationHobLeastLength = 48;

// The module's copy in memory: the Foundation loads a PEIM dispatched after memory into pages
// it allocates, so an allocation holds the volume copy's headers (the image base apart) at its
// start, or where the image's base at its start puts them: a TE header lies past the base by
// its stripped size less its own. Its base counts as the volume copy's does.
uintptr_t FindMemoryCopy(const EFI_PEI_SERVICES** services, const UINT8* headers, uintptr_t volumeBase) {
  VOID* list = nullptr;
  if ((*services)->GetHobList(services, &list) != EFI_SUCCESS) {
    return 0;
  }
  const HeaderShape shape = ShapeOf(headers);
  for (const UINT8* hob = static_cast<const UINT8*>(list);;) {
    const UINT16 type = LoadLe16(hob + kHobTypeOffset);
    const UINT16 length = LoadLe16(hob + kHobLengthOffset);
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST || length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return 0;
    }
    if (type == kMemoryAllocationHobType && length >= kAllocationHobLeastLength &&
        LoadLe64(hob + kAllocationLengthOffset) >= shape.size && LoadLe64(hob + kAllocationBaseOffset) >> 32 == 0) {
      const auto start = static_cast<uintptr_t>(LoadLe64(hob + kAllocationBaseOffset));
      const uintptr_t past = reinterpret_cast<uintptr_t>(headers) - volumeBase;
      for (uintptr_t at = start;; at += past) {
        const auto* copy = reinterpret_cast<const UINT8*>(at);
        if (copy != headers && at - start < LoadLe64(hob + kAllocationLengthOffset) &&
            SameHeaders(copy, headers, shape)) {
          return at - past;
        }
        if (at != start || past == 0) {
          break;
        }
      }
    }
    hob += length;
  }
}

EFI_STATUS FindModuleImage(const EFI_PEI_SERVICES** services, uintptr_t* base, const UINT8** headers) {
  EFI_PEI_FILE_HANDLE file = nullptr;
  const EFI_STATUS found = FindFfsFile(services, &kModuleFileGuid, &file);
  if (EFI_ERROR(found)) {
    return found;
  }
  return FindImageBase(services, file, base, headers);
}

}  // namespace

void ReportModuleCopies(const EFI_PEI_SERVICES** services) {
  uintptr_t base = 0;
  const UINT8* headers = nullptr;
  if (FindModuleImage(services, &base, &headers) != EFI_SUCCESS) {
    return;
  }
  ReportValue(kImageWord, kCopyVolume, static_cast<UINT32>(base));
  if (const uintptr_t memory = FindMemoryCopy(services, headers, base)) {
    ReportValue(kImageWord, kCopyMemory, static_cast<UINT32>(memory));
  }
}

EFI_STATUS FindModuleVariableStoreNotify(const EFI_PEI_SERVICES** services,
                                         const EFI_PEI_NOTIFY_DESCRIPTOR** descriptor) {
  *descriptor = nullptr;
  uintptr_t base = 0;
  const UINT8* headers = nullptr;
  const EFI_STATUS placed = FindModuleImage(services, &base, &headers);
  if (EFI_ERROR(placed)) {
    return placed;
  }
  *descriptor = reinterpret_cast<const EFI_PEI_NOTIFY_DESCRIPTOR*>(base + kModuleVariableStoreNotifyRva);
  return EFI_SUCCESS;
}
