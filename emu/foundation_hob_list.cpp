/*
 * Keeps the HOB list in hobs_ as the handoff HOB, the HOBs added after it and an end-of-list HOB
 * whose start end_offset_ tracks. Every addition goes through AppendHob or AddRawHobs, which place
 * new bytes where the end HOB stood and then call SetEndOfList to write a fresh end HOB, update
 * the handoff's free-memory bottom and end-of-list fields, and poison everything past it.
 * GetHobList hands out the list with a status the options choose, and FindGuidHobs walks it by
 * each HOB's length.
 */
#include "emu/foundation.h"

#include <cstring>

#include "hob/hob_layout.h"
#include "include/le_access.h"
#include "tools/common/guid.h"

// The HOB list: the handoff HOB, what the module and the platform add, the end-of-list HOB.
namespace emu {

namespace {

constexpr uint8_t kUnclearedHobByte = 0xA5;  // CreateHob does not clear bodies; make that visible

}  // namespace

EFI_STATUS Foundation::GetHobList(VOID** list) {
  if (options_.hob_list_withheld) {
    // A withheld list always fails: with the configured status when that is an error, else with
    // EFI_NOT_FOUND.
    const EFI_STATUS status = EFI_ERROR(options_.hob_list_status) ? options_.hob_list_status : EFI_NOT_FOUND;
    *list = nullptr;
    Record(Service::GetHobList, nullptr, status);
    return status;
  }
  *list = hobs_.data();
  // Otherwise the list is handed out with the configured status, even when that status is an
  // error.
  Record(Service::GetHobList, nullptr, options_.hob_list_status);
  return options_.hob_list_status;
}

EFI_STATUS Foundation::CreateHob(UINT16 type, UINT16 length, VOID** hob) {
  // A length below the 8-byte generic header cannot hold the header itself.
  if (hob == nullptr || length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    Record(Service::CreateHob, nullptr, EFI_INVALID_PARAMETER, length);
    return EFI_INVALID_PARAMETER;
  }
  uint8_t* created = AppendHob(type, length);
  const EFI_STATUS status = created == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  if (created != nullptr) {
    // The body is filled up to the rounded length read back from the header: asked 20, the HOB is
    // 24 bytes and its 16 body bytes get the pattern. The record keeps the length asked, not the
    // rounded one.
    std::memset(created + sizeof(EFI_HOB_GENERIC_HEADER), kUnclearedHobByte,
                LoadLe16(created + kHobLengthOffset) - sizeof(EFI_HOB_GENERIC_HEADER));
    *hob = created;
  }
  Record(Service::CreateHob, nullptr, status, length);
  return status;
}

uint8_t* Foundation::AppendHob(UINT16 type, uint32_t length) {
  // Rounds up to a multiple of 8 so each HOB stays aligned: 20 becomes 24, 24 stays 24.
  const uint32_t rounded = (length + 7u) & ~7u;
  // Room is needed for the new HOB and for the end-of-list header that follows it.
  if (rounded > kMaxHobLength || end_offset_ + rounded + sizeof(EFI_HOB_GENERIC_HEADER) > hobs_.size()) {
    return nullptr;
  }
  uint8_t* hob = hobs_.data() + end_offset_;
  // The old end HOB and everything past it were poisoned; they must be writable before the new
  // header is stored over them.
  hobs_.UnpoisonTail(end_offset_);
  StoreLe16(hob + kHobTypeOffset, type);
  StoreLe16(hob + kHobLengthOffset, static_cast<uint16_t>(rounded));
  StoreLe32(hob + kHobReservedOffset, 0);
  SetEndOfList(end_offset_ + rounded);
  return hob;
}

void Foundation::SetEndOfList(size_t offset) {
  end_offset_ = offset;
  uint8_t* end = hobs_.data() + offset;
  hobs_.UnpoisonTail(offset);
  StoreLe16(end + kHobTypeOffset, EFI_HOB_TYPE_END_OF_HOB_LIST);
  StoreLe16(end + kHobLengthOffset, sizeof(EFI_HOB_GENERIC_HEADER));
  StoreLe32(end + kHobReservedOffset, 0);
  StoreLe64(hobs_.data() + kHandoffFreeMemoryBottomOffset,
            reinterpret_cast<uintptr_t>(end + sizeof(EFI_HOB_GENERIC_HEADER)));
  StoreLe64(hobs_.data() + kHandoffEndOfHobListOffset, reinterpret_cast<uintptr_t>(end));
  // Nothing past the end-of-list HOB belongs to anyone yet.
  hobs_.PoisonTail(offset + sizeof(EFI_HOB_GENERIC_HEADER));
}

size_t Foundation::hob_list_size() const { return end_offset_ + sizeof(EFI_HOB_GENERIC_HEADER); }

uint8_t* Foundation::AddGuidHob(const EFI_GUID& name, const std::vector<uint8_t>& data) {
  const uint32_t length = static_cast<uint32_t>(sizeof(EFI_HOB_GUID_TYPE) + data.size());
  if (length > kMaxHobLength) {
    return nullptr;
  }
  uint8_t* hob = AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, length);
  if (hob == nullptr) {
    return nullptr;
  }
  hostlib::StoreGuid(hob + kGuidHobNameOffset, name);
  const uint32_t rounded = LoadLe16(hob + kHobLengthOffset);
  // Zeroes the padding the rounding added along with the body, so bytes past the data read as
  // zero.
  std::memset(hob + sizeof(EFI_HOB_GUID_TYPE), 0, rounded - sizeof(EFI_HOB_GUID_TYPE));
  // memcpy is skipped for empty data, whose data() may be null.
  if (!data.empty()) {
    std::memcpy(hob + sizeof(EFI_HOB_GUID_TYPE), data.data(), data.size());
  }
  return hob + sizeof(EFI_HOB_GUID_TYPE);
}

uint8_t* Foundation::AddRawHobs(const std::vector<uint8_t>& bytes) {
  // A size that is not a multiple of 8 would leave the end HOB misaligned; the bytes themselves
  // are not checked as HOBs.
  if (bytes.size() % 8 != 0 || end_offset_ + bytes.size() + sizeof(EFI_HOB_GENERIC_HEADER) > hobs_.size()) {
    return nullptr;
  }
  uint8_t* at = hobs_.data() + end_offset_;
  hobs_.UnpoisonTail(end_offset_);
  if (!bytes.empty()) {
    std::memcpy(at, bytes.data(), bytes.size());
  }
  SetEndOfList(end_offset_ + bytes.size());
  return at;
}

std::vector<const uint8_t*> Foundation::FindGuidHobs(const EFI_GUID& name) const {
  std::vector<const uint8_t*> found;
  for (size_t offset = 0; offset < end_offset_;) {
    const uint8_t* hob = hobs_.data() + offset;
    const uint16_t length = LoadLe16(hob + kHobLengthOffset);
    // A length below a header or past the end stops the walk, so a zero-length or broken raw HOB
    // can neither loop forever nor send the walk beyond the list.
    if (length < sizeof(EFI_HOB_GENERIC_HEADER) || length > end_offset_ - offset) {
      break;
    }
    // The length must cover a whole GUID HOB header before the name is read.
    if (LoadLe16(hob + kHobTypeOffset) == EFI_HOB_TYPE_GUID_EXTENSION && length >= sizeof(EFI_HOB_GUID_TYPE) &&
        hostlib::SameGuid(hob + kGuidHobNameOffset, name)) {
      found.push_back(hob);
    }
    offset += length;
  }
  return found;
}

}  // namespace emu
