// An independent model of what the patch makes of a table, and a
// small platform that can leave out or spoil one input of the patch callback at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emu/foundation.h"
#include "emu/guarded_buffer.h"
#include "tests/support/display_table_builder.h"

namespace displaytest {

// Display table offsets the patch reads and writes.
constexpr size_t kTableSizeAt = 24;
constexpr size_t kChecksumAt = 26;
constexpr size_t kStrideAt = 375;
constexpr size_t kRecordsAt = 376;
constexpr size_t kDelayAt = 1531;
constexpr size_t kDelaySpacing = 10;
constexpr size_t kDelayCount = 16;

using testsupport::MakeVbt;
using testsupport::SumOf;
using testsupport::VbtShape;

// What a successful patch must leave: the board row's changes, the delays, the checksum.
std::vector<uint8_t> ExpectedPatch(std::vector<uint8_t> vbt, uint16_t boardId, uint16_t subId, uint8_t delayMs);

uint16_t DelayField(const uint8_t* vbt, size_t k);

enum class PolicyShape {
  Graphics,              // one graphics block referencing the table
  GraphicsAfterOthers,   // two other blocks first
  Absent,                // the policy PPI is not installed
  NoBlocks,              // a table with a block count of 0
  OtherBlocksOnly,       // blocks, one named like the graphics block but for its last byte
  ShortGraphics,         // a 43-byte graphics block; the bytes at 40..43 still spell the table's address
  GraphicsPastTableEnd,  // a whole graphics block, but the table's size ends one byte before its end
  NullVbt,               // the graphics block references address 0
};

struct RigConfig {
  std::optional<std::vector<uint8_t>> setup;      // none: the variable is absent
  std::optional<std::vector<uint8_t>> boardInfo;  // none: no board-information HOB
  PolicyShape policy = PolicyShape::Graphics;
  std::vector<uint8_t> vbt;
  emu::FoundationOptions options;
};

// Everything in place before the callback runs; Patch() runs it directly, served by this
// rig's Foundation, without any notification.
class DisplayRig {
 public:
  explicit DisplayRig(const RigConfig& config);

  EFI_STATUS Patch();

  emu::Foundation& foundation() { return foundation_; }
  uint8_t* vbt() const { return vbt_.data(); }
  std::vector<uint8_t> VbtBytes() const { return {vbt_.data(), vbt_.data() + vbt_.size()}; }
  std::vector<uint8_t> PolicyBytes() const;
  std::vector<uint8_t> HobListBytes();

 private:
  emu::Foundation foundation_;
  emu::GuardedBuffer vbt_;
  emu::GuardedBuffer policy_;
};

}  // namespace displaytest
