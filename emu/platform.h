// Builders for the platform data the module meets: the silicon policy's configuration block
// table, the board-information HOB data, the "SaSetup" variable, and a whole platform that
// puts them in a Foundation the way platform code would.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "emu/foundation.h"
#include "emu/guarded_buffer.h"

namespace emu {

struct ConfigBlockShape {
  EFI_GUID guid;
  std::vector<uint8_t> content;  // the bytes after the block's 24-byte header
};

// A table holding `blocks` in order, with its size and count fields set.
GuardedBuffer BuildConfigBlockTable(const std::vector<ConfigBlockShape>& blocks);

// The graphics block, its reference at offset 40 naming `vbtAddress`.
ConfigBlockShape GraphicsBlock(uint32_t vbtAddress);

// Board-information HOB data with the two identifiers the board table reads.
std::vector<uint8_t> BoardInfoData(uint16_t boardId, uint16_t boardSubId);

// A whole 598-byte "SaSetup" record with the gate bytes and the panel delay.
std::vector<uint8_t> SaSetupData(uint8_t enableA, uint8_t enableB, uint8_t powerOnDelayMs);

struct PlatformConfig {
  std::optional<std::vector<uint8_t>> setup;       // none: the variable is absent
  std::optional<std::vector<uint8_t>> board_info;  // none: no board-information HOB
  std::vector<uint8_t> vbt;                        // the display table, copied into guarded memory
  FoundationOptions foundation;
};

// A platform with its data in place: setup stored, board information in the HOB list, the
// display table and the policy table in guarded low memory. The policy PPI is installed only
// when asked, so a caller can choose whether the module is dispatched before or after it.
class Platform {
 public:
  explicit Platform(PlatformConfig config);

  Foundation& foundation() { return foundation_; }
  uint8_t* vbt() const { return vbt_.data(); }
  size_t vbt_size() const { return vbt_.size(); }
  uint8_t* policy() const { return policy_.data(); }

  EFI_STATUS Dispatch();  // runs the module's entry point
  EFI_STATUS InstallPolicy();

 private:
  Foundation foundation_;
  GuardedBuffer vbt_;
  GuardedBuffer policy_;
};

}  // namespace emu
