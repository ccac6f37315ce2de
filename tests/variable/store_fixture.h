// A HOB list rig for the conversion that fences the source HOB so that any read past its
// end is seen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/foundation.h"
#include "tests/support/auth_store_builder.h"

namespace vartest {

// The store builder and the model of the output are shared with the tool tests.
using namespace testsupport;

struct RigSetup {
  std::vector<std::vector<uint8_t>> sources;  // source HOBs' data, in list order; none: absent
  bool fence = true;                          // a poisoned decoy HOB right after the sources
  std::optional<size_t> spareBytes;           // when set, the list holds only this much more
  emu::FoundationOptions options;
};

// A Foundation whose HOB list holds an unrelated GUID HOB, then the source HOBs, then the
// fence. The fence is a HOB of an unknown type whose bytes read as variable headers (state
// 0x3F decoys): a walk that leaves the source shows in the output, and sanitizer builds
// refuse any read of it.
class ConvertRig {
 public:
  explicit ConvertRig(RigSetup setup);
  ~ConvertRig();
  ConvertRig(const ConvertRig&) = delete;
  ConvertRig& operator=(const ConvertRig&) = delete;

  EFI_STATUS Convert();  // ConvertVariableStore called directly, served by this rig's Foundation
  // Registers VariableStoreNotify and signals permanent memory; the callback's status, or none
  // when it did not run.
  std::optional<EFI_STATUS> ConvertOnPermanentMemory();

  emu::Foundation& foundation() { return foundation_; }
  // Output HOB headers, in list order.
  std::vector<const uint8_t*> Outputs();
  std::vector<uint8_t> HobListBytes();
  std::vector<uint8_t> SourceHobBytes(size_t index) const;
  std::vector<emu::ServiceCall> CreateHobCalls() const;

 private:
  void Unfence();

  emu::Foundation foundation_;
  std::vector<const uint8_t*> sourceHobs_;
  const uint8_t* fence_ = nullptr;
  size_t fenceBytes_ = 0;
};

}  // namespace vartest
