/*
 * Builds the byte images the module reads and puts them in place. These are the
 * configuration-block table with its graphics block, the board-information HOB data and the
 * SaSetup record. The constructor copies the display table into guarded low memory first, because
 * the graphics block needs its 32-bit address. Setup and board information go into the Foundation
 * only when the config holds them. The policy PPI is installed only when InstallPolicy is called,
 * and Dispatch runs PeimEntry through the Foundation.
 */
#include "emu/platform.h"

#include <cstring>

#include "display/board_info_layout.h"
#include "display/vbt_layout.h"
#include "entry/peim_entry.h"
#include "entry/sa_setup.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "policy/config_block_layout.h"
#include "tools/common/guid.h"

namespace emu {

GuardedBuffer BuildConfigBlockTable(const std::vector<ConfigBlockShape>& blocks) {
  // The total is the table header plus, for each block, its header and content. An empty list
  // leaves only the header, with a count of 0.
  size_t total = kConfigTableBlocksOffset;
  for (const ConfigBlockShape& block : blocks) {
    total += kConfigBlockHeaderSize + block.content.size();
  }
  GuardedBuffer table(total, 8);
  std::memset(table.data(), 0, total);
  StoreLe16(table.data() + kConfigTableSizeOffset, static_cast<uint16_t>(total));
  StoreLe16(table.data() + kConfigTableCountOffset, static_cast<uint16_t>(blocks.size()));
  uint8_t* at = table.data() + kConfigTableBlocksOffset;
  for (const ConfigBlockShape& block : blocks) {
    // A block's size field counts its own header as well as its content.
    StoreLe16(at + kConfigBlockSizeOffset, static_cast<uint16_t>(kConfigBlockHeaderSize + block.content.size()));
    hostlib::StoreGuid(at + kConfigBlockGuidOffset, block.guid);
    if (!block.content.empty()) {
      std::memcpy(at + kConfigBlockHeaderSize, block.content.data(), block.content.size());
    }
    // Blocks follow each other with no padding between them.
    at += kConfigBlockHeaderSize + block.content.size();
  }
  return table;
}

ConfigBlockShape GraphicsBlock(uint32_t vbtAddress) {
  // The content is sized so the whole block is kGraphicsLeastSize bytes. The pointer's offset is
  // counted from the block's start, so the header size is subtracted to find it in the content.
  ConfigBlockShape block{GraphicsConfigBlockGuid, std::vector<uint8_t>(kGraphicsLeastSize - kConfigBlockHeaderSize, 0)};
  StoreLe32(block.content.data() + (kGraphicsVbtPointerOffset - kConfigBlockHeaderSize), vbtAddress);
  return block;
}

std::vector<uint8_t> BoardInfoData(uint16_t boardId, uint16_t boardSubId) {
  // Four zero bytes follow the least size.
  std::vector<uint8_t> data(kBoardInfoLeastSize + 4, 0);
  StoreLe16(data.data() + kBoardIdOffset, boardId);
  StoreLe16(data.data() + kBoardSubIdOffset, boardSubId);
  return data;
}

std::vector<uint8_t> SaSetupData(uint8_t enableA, uint8_t enableB, uint8_t powerOnDelayMs) {
  std::vector<uint8_t> setup(kSaSetupSize, 0);
  setup[kDisplayPatchEnableAOffset] = enableA;
  setup[kDisplayPatchEnableBOffset] = enableB;
  setup[kPanelPowerOnDelayOffset] = powerOnDelayMs;
  return setup;
}

// An alignment of 1 means no slack, so the table's last byte sits against the guard page.
Platform::Platform(PlatformConfig config) : foundation_(config.foundation), vbt_(config.vbt.size(), 1) {
  if (!config.vbt.empty()) {
    std::memcpy(vbt_.data(), config.vbt.data(), config.vbt.size());
  }
  // Runs after the copy, because the graphics block records the address of the display table's
  // buffer.
  policy_ = BuildConfigBlockTable({GraphicsBlock(vbt_.address32())});
  if (config.setup) {
    foundation_.SetVariable(kSaSetupVariableName, SaSetupGuid, *config.setup);
  }
  if (config.board_info) {
    foundation_.AddGuidHob(BoardInfoHobGuid, *config.board_info);
  }
}

EFI_STATUS Platform::Dispatch() { return foundation_.Dispatch(PeimEntry); }

EFI_STATUS Platform::InstallPolicy() { return foundation_.InstallPpi(SiliconPolicyPpiGuid, policy_.data()); }

}  // namespace emu
