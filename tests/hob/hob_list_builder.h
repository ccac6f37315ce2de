// Raw HOB bytes for tests, one HOB at a time: every HOB is well formed unless the test asks
// for one defect, so a case fails for the one reason it names. The bytes go into a
// Foundation's list (AddRawHobs), which adds its end HOB, or into a guarded buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "emu/foundation.h"
#include "emu/guarded_buffer.h"
#include "hob/hob_layout.h"
#include "include/le_access.h"

namespace hobtest {

class HobListBuilder {
 public:
  // A GUID HOB holding `dataLength` bytes of `fill`, its length rounded up to 8.
  HobListBuilder& Guid(const EFI_GUID& name, size_t dataLength = 8, uint8_t fill = 0x5A) {
    const size_t length = (sizeof(EFI_HOB_GUID_TYPE) + dataLength + 7) & ~size_t{7};
    uint8_t* hob = Append(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>(length), length);
    std::memcpy(hob + 8, &name, sizeof(EFI_GUID));
    std::memset(hob + sizeof(EFI_HOB_GUID_TYPE), fill, length - sizeof(EFI_HOB_GUID_TYPE));
    return *this;
  }

  // A HOB of another type; its body may carry a GUID-shaped pattern at offset 8.
  HobListBuilder& Other(uint16_t type, size_t length = 16, const EFI_GUID* bodyAt8 = nullptr) {
    uint8_t* hob = Append(type, static_cast<uint16_t>(length), length);
    if (bodyAt8 != nullptr && length >= sizeof(EFI_HOB_GUID_TYPE)) {
      std::memcpy(hob + 8, bodyAt8, sizeof(EFI_GUID));
    }
    return *this;
  }

  // A HOB whose header claims `claimed` bytes while `present` bytes are laid down; a GUID
  // HOB gets `name` where it fits.
  HobListBuilder& Claiming(uint16_t type, uint16_t claimed, size_t present, const EFI_GUID* name = nullptr) {
    uint8_t* hob = Append(type, claimed, present);
    if (name != nullptr && present > 8) {
      std::memcpy(hob + 8, name, std::min(sizeof(EFI_GUID), present - 8));
    }
    return *this;
  }

  HobListBuilder& End() {
    Append(EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), sizeof(EFI_HOB_GENERIC_HEADER));
    return *this;
  }

  // Where the index-th HOB added starts, from the start of the bytes.
  size_t OffsetOf(size_t index) const { return offsets_.at(index); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  uint8_t* Append(uint16_t type, uint16_t claimed, size_t present) {
    offsets_.push_back(bytes_.size());
    bytes_.resize(bytes_.size() + present, 0);
    uint8_t* hob = bytes_.data() + offsets_.back();
    StoreLe16(hob, type);
    StoreLe16(hob + 2, claimed);
    return hob;
  }

  std::vector<uint8_t> bytes_;
  std::vector<size_t> offsets_;
};

// A Foundation whose list is its handoff HOB, then `bytes`, then its end HOB, with no
// capacity beyond: the end HOB lies flush against the guard page, so a walk that leaves the
// list faults.
inline std::unique_ptr<emu::Foundation> FoundationWithHobs(const std::vector<uint8_t>& bytes,
                                                           emu::FoundationOptions options = {}) {
  options.hob_capacity = kHandoffHobLength + bytes.size() + sizeof(EFI_HOB_GENERIC_HEADER);
  auto foundation = std::make_unique<emu::Foundation>(options);
  if (foundation->AddRawHobs(bytes) == nullptr) {
    return nullptr;
  }
  return foundation;
}

// Where a builder's HOB lies once its bytes follow the Foundation's handoff HOB.
inline const uint8_t* HobIn(const emu::Foundation& foundation, const HobListBuilder& builder, size_t index) {
  return foundation.hob_list() + kHandoffHobLength + builder.OffsetOf(index);
}

// A guarded buffer holding exactly `bytes`, flush against its upper guard.
inline emu::GuardedBuffer GuardedCopy(const std::vector<uint8_t>& bytes) {
  emu::GuardedBuffer buffer(bytes.size());
  if (!bytes.empty()) {
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
  }
  return buffer;
}

// `guid` with byte `index` (0..15, in memory order) flipped.
inline EFI_GUID DifferingInByte(EFI_GUID guid, size_t index) {
  reinterpret_cast<uint8_t*>(&guid)[index] ^= 0x01;
  return guid;
}

}  // namespace hobtest
