/*
 * Builds two things the display tests compare against each other: an expected-table model and a
 * rig that runs the real patch. ExpectedPatch works on its own copy of a table: it applies the
 * board's reference changes to eight records, writes the sixteen delay fields and fixes the
 * checksum. DisplayRig stores the inputs in its Foundation: the table in a guarded buffer, the
 * setup variable, the board-information HOB and a policy config-block table that refers to the
 * table's 32-bit address. It then clears the call log, so Patch(), which calls PatchDisplayTable
 * through Dispatch, is the only activity that gets recorded.
 */
#include "tests/display/vbt_fixture.h"

#include <cstring>
#include <stdexcept>

#include "display/patch_display_table.h"
#include "emu/platform.h"
#include "include/guids.h"
#include "tests/display/board_reference.h"

namespace displaytest {

namespace {

// Identifies a block that any graphics lookup must skip; its content is filler.
constexpr EFI_GUID kOtherBlockGuid = {0x1F2E3D4C, 0x5B6A, 0x7988, {0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 0x00}};

// Differs from the graphics GUID only in the last byte of Data4, so a lookup that compared fewer
// than all sixteen bytes would wrongly accept it.
EFI_GUID NearlyGraphicsGuid() {
  EFI_GUID guid = GraphicsConfigBlockGuid;
  guid.Data4[7] ^= 0x01;
  return guid;
}

// Little-endian: for example, 1000 (0x03E8) becomes E8 03.
void Store16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Each shape spoils at most one thing about how the graphics block reaches the table. Absent still
// builds a normal table; the constructor simply never installs it.
emu::GuardedBuffer BuildPolicy(PolicyShape shape, uint32_t vbtAddress) {
  const emu::ConfigBlockShape other{kOtherBlockGuid, std::vector<uint8_t>(52, 0x5C)};
  switch (shape) {
    case PolicyShape::Graphics:
    case PolicyShape::Absent:
      return emu::BuildConfigBlockTable({emu::GraphicsBlock(vbtAddress)});
    case PolicyShape::GraphicsAfterOthers:
      return emu::BuildConfigBlockTable(
          {other, {NearlyGraphicsGuid(), std::vector<uint8_t>(20, 0)}, emu::GraphicsBlock(vbtAddress)});
    case PolicyShape::NoBlocks:
      return emu::BuildConfigBlockTable({});
    case PolicyShape::OtherBlocksOnly: {
      emu::ConfigBlockShape nearly = emu::GraphicsBlock(vbtAddress);
      nearly.guid = NearlyGraphicsGuid();
      return emu::BuildConfigBlockTable({other, nearly});
    }
    case PolicyShape::ShortGraphics: {
      // Three bytes of the reference inside the block, the fourth as the next block's first
      // byte: a lookup that ignored the block size would find the real table.
      emu::ConfigBlockShape graphics = emu::GraphicsBlock(vbtAddress);
      // Removing the last content byte makes the block one byte too short to hold the whole
      // four-byte reference.
      graphics.content.resize(graphics.content.size() - 1);
      emu::GuardedBuffer table = emu::BuildConfigBlockTable({graphics, other});
      // Places the address's top byte right after the shortened content. The four bytes at the
      // full reference position still spell vbtAddress, so only a size check can reject this
      // block.
      table.data()[36 + 24 + graphics.content.size()] = static_cast<uint8_t>(vbtAddress >> 24);
      return table;
    }
    case PolicyShape::GraphicsPastTableEnd: {
      emu::GuardedBuffer table = emu::BuildConfigBlockTable({emu::GraphicsBlock(vbtAddress)});
      // Rewrites the table's 16-bit size field at offset 2 to one byte less than the buffer, so
      // the last block ends past the declared size.
      Store16(table.data() + 2, static_cast<uint16_t>(table.size() - 1));
      return table;
    }
    case PolicyShape::NullVbt:
      // Reference 0 stands in for a null table pointer.
      return emu::BuildConfigBlockTable({emu::GraphicsBlock(0)});
  }
  // Reached only for a value that matches no enumerator.
  throw std::logic_error("unknown policy shape");
}

}  // namespace

// Takes the table by value and returns the modified copy, so the caller's `before` stays unchanged
// for later comparisons.
std::vector<uint8_t> ExpectedPatch(std::vector<uint8_t> vbt, uint16_t boardId, uint16_t subId, uint8_t delayMs) {
  const size_t stride = vbt.at(kStrideAt);
  // The eight records start at kRecordsAt, each the stride byte at kStrideAt apart. With stride
  // 38, record 7 starts at 376 + 266 = 642.
  uint8_t* records[8];
  for (size_t k = 0; k < 8; ++k) {
    records[k] = vbt.data() + kRecordsAt + k * stride;
  }
  // The last record must end inside the buffer, otherwise the model would write out of range.
  if (kRecordsAt + 7 * stride + kRecordBytes > vbt.size()) {
    throw std::logic_error("records do not fit the table");
  }
  // The last delay field starts at 1531 + 15 × 10 = 1681 and ends before 1683.
  if (kDelayAt + (kDelayCount - 1) * kDelaySpacing + 2 > vbt.size()) {
    throw std::logic_error("delay fields do not fit the table");
  }
  ApplyChanges(records, ExpectedChanges(boardId, subId));
  for (size_t k = 0; k < kDelayCount; ++k) {
    // Each delay is stored as milliseconds times ten, for example 100 becomes 1000 and 255 becomes
    // 2550, and each fits in 16 bits.
    Store16(vbt.data() + kDelayAt + k * kDelaySpacing, static_cast<uint16_t>(delayMs * 10));
  }
  // The table size is read as a little-endian word at offset 24; the checksum covers only this
  // many bytes, not the whole buffer.
  const size_t length = vbt[kTableSizeAt] | (vbt[kTableSizeAt + 1] << 8);
  if (length > vbt.size()) {
    throw std::logic_error("table size beyond the table");
  }
  // Subtracting the current sum from the checksum byte makes the covered bytes sum to zero mod
  // 256. For example, sum 0x37 with checksum 0x10 gives 0xD9. Length 0 sums to 0, which leaves the
  // byte unchanged.
  vbt[kChecksumAt] = static_cast<uint8_t>(vbt[kChecksumAt] - SumOf(vbt.data(), length));
  return vbt;
}

// Reads delay field k little-endian, at the same offset ExpectedPatch writes.
uint16_t DelayField(const uint8_t* vbt, size_t k) {
  const uint8_t* field = vbt + kDelayAt + k * kDelaySpacing;
  return static_cast<uint16_t>(field[0] | (field[1] << 8));
}

DisplayRig::DisplayRig(const RigConfig& config) : foundation_(config.options), vbt_(config.vbt.size(), 1) {
  // The copy is skipped for an empty table, so no copy is made from an empty vector's data
  // pointer.
  if (!config.vbt.empty()) {
    std::memcpy(vbt_.data(), config.vbt.data(), config.vbt.size());
  }
  if (config.setup) {
    foundation_.SetVariable(u"SaSetup", SaSetupGuid, *config.setup);
  }
  if (config.boardInfo) {
    foundation_.AddGuidHob(BoardInfoHobGuid, *config.boardInfo);
  }
  // The policy is built after vbt_ because it must carry vbt_'s address.
  policy_ = BuildPolicy(config.policy, vbt_.address32());
  if (config.policy != PolicyShape::Absent) {
    foundation_.InstallPpi(SiliconPolicyPpiGuid, policy_.data());
  }
  // Drops the calls the setup made above, so call checks see only what Patch() does.
  foundation_.ClearCalls();
}

EFI_STATUS DisplayRig::Patch() {
  // Dispatch points the emulated IDT register at this Foundation before the call.
  return foundation_.Dispatch([](EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) -> EFI_STATUS {
    // All three arguments are null, so the callback can find its inputs only through the services
    // of this Foundation.
    return PatchDisplayTable(nullptr, nullptr, nullptr);
  });
}

// A snapshot copy; comparing before and after Patch() shows whether the callback wrote into the
// policy.
std::vector<uint8_t> DisplayRig::PolicyBytes() const { return {policy_.data(), policy_.data() + policy_.size()}; }

// A snapshot copy of the whole HOB list, compared after Patch() in the same way as the policy.
std::vector<uint8_t> DisplayRig::HobListBytes() {
  return {foundation_.hob_list(), foundation_.hob_list() + foundation_.hob_list_size()};
}

}  // namespace displaytest
