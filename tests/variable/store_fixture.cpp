/*
 * Builds the emulated HOB list that the conversion tests run against, and reads back what the
 * converter left in it. ConvertRig's constructor adds an unrelated GUID HOB, then one HOB per
 * source store under AuthVariableStoreGuid, then, if asked, a poisoned fence HOB. OptionsFor sizes
 * the list from the same pieces so that exactly spareBytes stay free. Convert and
 * ConvertOnPermanentMemory run the converter through the Foundation. Outputs and HobListBytes
 * unpoison the fence before reading the list, so they belong after the run.
 */
#include "tests/variable/store_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "emu/sanitizer.h"
#include "entry/notify_descriptors.h"
#include "include/guids.h"
#include "variable/convert_variable_store.h"

namespace vartest {

namespace {

// A GUID HOB under another name, placed before the sources, which the search for the store must
// skip.
constexpr EFI_GUID kUnrelatedHobGuid = {0x0BADF00D, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

constexpr size_t kHandoffHobBytes = 56;
constexpr size_t kEndHobBytes = 8;
constexpr size_t kGuidHobHeaderBytes = 24;
// The 24-byte header plus the 8 bytes of 0x99 the constructor gives this HOB.
constexpr size_t kUnrelatedHobBytes = kGuidHobHeaderBytes + 8;

// A HOB of an unknown type (0x55AA: its first two bytes read as a start marker) holding state
// 0x3F variables with small sizes, one after the other.
std::vector<uint8_t> FenceHob() {
  constexpr size_t kBytes = 336;
  std::vector<uint8_t> fence(kBytes, kFiller);
  Variable head;
  head.state = 0;
  WriteAuthHeader(fence, 0, head);
  Put16(fence, 2, kBytes);  // the HOB length, which also reads as state and reserved byte
  Put32(fence, 4, 0);
  Variable decoy = Sized(0x3F, 4, 4, 0xEE);
  // Decoys every Align4(60 + 8) = 68 bytes from offset 60, while a whole one fits in 336 bytes. A
  // walk running past the source into the fence finds added variables there.
  for (size_t at = kAuthHeaderBytes; at + kAuthHeaderBytes + 8 <= kBytes; at += Align4(kAuthHeaderBytes + 8)) {
    WriteAuthHeader(fence, at, decoy);
    std::memcpy(fence.data() + at + kAuthHeaderBytes, decoy.name.data(), 4);
    std::memcpy(fence.data() + at + kAuthHeaderBytes + 4, decoy.data.data(), 4);
  }
  return fence;
}

emu::FoundationOptions OptionsFor(const RigSetup& setup) {
  emu::FoundationOptions options = setup.options;
  if (setup.spareBytes) {
    // Capacity is every HOB the constructor adds plus spareBytes. One 32-byte source with no fence
    // gives 56 + 32 + 8 + 56 + spare = 152 + spare.
    size_t used = kHandoffHobBytes + kUnrelatedHobBytes + kEndHobBytes + *setup.spareBytes;
    for (const std::vector<uint8_t>& source : setup.sources) {
      used += Align8(kGuidHobHeaderBytes + source.size());
    }
    if (setup.fence) {
      used += FenceHob().size();
    }
    options.hob_capacity = used;
  }
  return options;
}

}  // namespace

ConvertRig::ConvertRig(RigSetup setup) : foundation_(OptionsFor(setup)) {
  foundation_.AddGuidHob(kUnrelatedHobGuid, std::vector<uint8_t>(8, 0x99));
  for (const std::vector<uint8_t>& source : setup.sources) {
    const uint8_t* data = foundation_.AddGuidHob(AuthVariableStoreGuid, source);
    if (data == nullptr) {
      throw std::logic_error("source HOB does not fit the list");
    }
    // Keeps the HOB's start, 24 bytes before its data.
    sourceHobs_.push_back(data - kGuidHobHeaderBytes);
  }
  if (setup.fence) {
    const std::vector<uint8_t> fence = FenceHob();
    fence_ = foundation_.AddRawHobs(fence);
    if (fence_ == nullptr) {
      throw std::logic_error("fence does not fit the list");
    }
    fenceBytes_ = fence.size();
    emu::PoisonRegion(fence_, fenceBytes_);
  }
  // Drops the calls made during setup, so only the converter's are recorded.
  foundation_.ClearCalls();
}

ConvertRig::~ConvertRig() { Unfence(); }

void ConvertRig::Unfence() {
  if (fence_ != nullptr) {
    emu::UnpoisonRegion(fence_, fenceBytes_);
  }
}

EFI_STATUS ConvertRig::Convert() {
  // Dispatch points the emulated IDT register at this Foundation before the call.
  return foundation_.Dispatch([](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) -> EFI_STATUS {
    // Each of the three arguments is null.
    return ConvertVariableStore(nullptr, nullptr, nullptr);
  });
}

// Yields the status of the last notification call, or nothing if none fired.
std::optional<EFI_STATUS> ConvertRig::ConvertOnPermanentMemory() {
  foundation_.NotifyPpi(&VariableStoreNotify);
  foundation_.InstallPermanentMemory();
  std::optional<EFI_STATUS> status;
  for (const emu::ServiceCall& call : foundation_.calls()) {
    if (call.service == emu::Service::Notification) {
      status = call.status;
    }
  }
  return status;
}

std::vector<const uint8_t*> ConvertRig::Outputs() {
  Unfence();
  return foundation_.FindGuidHobs(VariableStoreGuid);
}

std::vector<uint8_t> ConvertRig::HobListBytes() {
  Unfence();
  return {foundation_.hob_list(), foundation_.hob_list() + foundation_.hob_list_size()};
}

std::vector<uint8_t> ConvertRig::SourceHobBytes(size_t index) const {
  const uint8_t* hob = sourceHobs_.at(index);
  // The length comes from the HOB header at offset 2. No unfencing is needed, because the sources
  // come before the fence.
  return {hob, hob + Get16(hob + 2)};
}

std::vector<emu::ServiceCall> ConvertRig::CreateHobCalls() const {
  std::vector<emu::ServiceCall> found;
  for (const emu::ServiceCall& call : foundation_.calls()) {
    if (call.service == emu::Service::CreateHob) {
      found.push_back(call);
    }
  }
  return found;
}

}  // namespace vartest
