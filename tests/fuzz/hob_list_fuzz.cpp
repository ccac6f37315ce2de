// The HOB walks and GUID HOB creation over HOB lists that other firmware built.
//
// Input layout (little-endian; missing bytes read as zero):
//   0      u8    flags: bit 0 GetHobList returns an error status with the list,
//                       bit 1 GetHobList withholds the list
//   1      u16   capacity slack: bytes the list may still grow by, end HOB aside
//   3      u32   DataLength asked of CreateGuidHobData
//   7      GUID  name A (looked up, and the name of the created HOB)
//   23     GUID  name B (looked up)
//   39...  HOBs appended after the Foundation's handoff HOB, zero-padded to a multiple of 8;
//          the Foundation ends the list and its handoff HOB records where.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "emu/foundation.h"
#include "hob/hob_layout.h"
#include "hob/hob_list.h"
#include "include/le_access.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/common/guid.h"

namespace {

constexpr const char* kTarget = "hob_list_fuzz";
constexpr EFI_STATUS kListStatusError = EFI_VOLUME_CORRUPTED;

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

size_t Round8(size_t n) { return (n + 7) & ~size_t{7}; }

// A GUID HOB the module returned must be one it may read whole: inside the list, with a
// length that covers its header.
void CheckReturnedHob(const emu::Foundation& foundation, const EFI_HOB_GUID_TYPE* hob, const EFI_GUID& name) {
  const uint8_t* list = foundation.hob_list();
  const uint8_t* end = list + foundation.hob_list_size();
  const auto* at = reinterpret_cast<const uint8_t*>(hob);
  Require(at >= list + kHandoffHobLength && at < end, "returned HOB lies outside the list");
  Require((at - list) % 8 == 0, "returned HOB is not 8-byte aligned within the list");
  const uint16_t length = LoadLe16(at + 2);
  Require(LoadLe16(at) == EFI_HOB_TYPE_GUID_EXTENSION, "returned HOB is not a GUID HOB");
  Require(length >= sizeof(EFI_HOB_GUID_TYPE) && length % 8 == 0, "returned HOB has an unwalkable length");
  Require(length <= static_cast<size_t>(end - at), "returned HOB crosses the end of the list");
  Require(hostlib::SameGuid(at + 8, name), "returned HOB carries another name");
}

void CheckLookup(const emu::Foundation& foundation, const EFI_GUID& name, bool withheld, EFI_STATUS listStatus) {
  const VOID* data = reinterpret_cast<const VOID*>(uintptr_t{8});
  const EFI_STATUS status = FindGuidHobData(&name, &data);
  const EFI_HOB_GUID_TYPE* hob = FindFirstGuidHob(&name);
  if (withheld) {
    Require(status == EFI_NOT_FOUND && data == nullptr && hob == nullptr, "a withheld list yielded a HOB");
    return;
  }
  if (hob == nullptr) {
    Require(status == EFI_NOT_FOUND && data == nullptr, "nothing found but the status is not EFI_NOT_FOUND");
    return;
  }
  Require(data == GuidHobData(hob), "the two lookups found different HOBs");
  Require(status == listStatus, "found, but the status is not the one GetHobList gave");
  CheckReturnedHob(foundation, hob, name);
  Require(GuidHobData(hob) == reinterpret_cast<const uint8_t*>(hob) + 24 &&
              GuidHobDataSize(hob) == LoadLe16(reinterpret_cast<const uint8_t*>(hob) + 2) - 24u,
          "the data accessors disagree with the HOB's header");
}

// Every GUID HOB a bounded walk yields lies in the list, and the walk ends.
void CheckWalk(const emu::Foundation& foundation) {
  const uint8_t* list = foundation.hob_list();
  const uint8_t* end = list + foundation.hob_list_size();
  size_t steps = 0;
  for (const EFI_HOB_GUID_TYPE* hob = NextGuidHob(list, end); hob != nullptr;
       hob = NextGuidHob(reinterpret_cast<const uint8_t*>(hob) + hob->Header.HobLength, end)) {
    CheckReturnedHob(foundation, hob, hob->Name);
    Require(++steps <= foundation.hob_list_size() / sizeof(EFI_HOB_GUID_TYPE), "the walk does not end");
  }
}

void CheckCreate(emu::Foundation& foundation, const EFI_GUID& name, uint32_t dataLength, size_t capacity) {
  const size_t endHob = foundation.hob_list_size() - sizeof(EFI_HOB_GENERIC_HEADER);
  const size_t rounded = Round8(size_t{dataLength} + sizeof(EFI_HOB_GUID_TYPE));
  const bool fits = dataLength <= kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE) &&
                    endHob + rounded + sizeof(EFI_HOB_GENERIC_HEADER) <= capacity;
  auto* data = static_cast<uint8_t*>(CreateGuidHobData(&name, dataLength));
  Require((data != nullptr) == fits, fits ? "a HOB that fits was refused" : "a HOB that cannot fit was created");
  if (data == nullptr) {
    Require(foundation.hob_list_size() == endHob + sizeof(EFI_HOB_GENERIC_HEADER), "a refused HOB changed the list");
    return;
  }
  const uint8_t* hob = data - sizeof(EFI_HOB_GUID_TYPE);
  Require(hob == foundation.hob_list() + endHob, "the created HOB is not where the end HOB was");
  Require(LoadLe16(hob) == EFI_HOB_TYPE_GUID_EXTENSION && LoadLe16(hob + 2) == rounded,
          "the created HOB has the wrong type or length");
  Require(hostlib::SameGuid(hob + 8, name), "the created HOB carries another name");
  // The caller owns every byte it asked for.
  std::memset(data, 0x5A, dataLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Input in(bytes, size);
  const uint8_t flags = in.U8();
  const uint16_t slack = in.U16();
  const uint32_t createLength = in.U32();
  const EFI_GUID nameA = in.Guid();
  const EFI_GUID nameB = in.Guid();
  std::vector<uint8_t> hobs = in.Rest();
  hobs.resize(Round8(hobs.size()), 0);

  emu::FoundationOptions options;
  options.hob_capacity = kHandoffHobLength + hobs.size() + sizeof(EFI_HOB_GENERIC_HEADER) + slack;
  options.hob_list_status = (flags & 1) != 0 ? kListStatusError : EFI_SUCCESS;
  options.hob_list_withheld = (flags & 2) != 0;
  emu::Foundation foundation(options);
  Require(foundation.AddRawHobs(hobs) != nullptr, "the harness could not place the HOBs");

  CheckLookup(foundation, nameA, options.hob_list_withheld, options.hob_list_status);
  CheckLookup(foundation, nameB, options.hob_list_withheld, options.hob_list_status);
  CheckWalk(foundation);
  CheckCreate(foundation, nameA, createLength, options.hob_capacity);
  return 0;
}
