// PatchDisplayTable over display tables, board information, setup bytes and policy tables
// that other firmware produced.
//
// Input layout (little-endian; missing bytes read as zero):
//   0      u8    flags: bit 0 the setup variable is stored
//                       bit 1 the board-information HOB is in the list
//                       bit 2 the silicon policy PPI is installed
//                       bit 3 GetHobList returns an error status with the list
//                       bit 4 the variable PPI is not installed
//                       bit 5 another block precedes the graphics block
//                       bit 6 the graphics block's VBT reference is null
//                       bit 7 the graphics block carries another name
//   1      u16   setup variable size, taken modulo 701
//   3      u16   board-information data size, taken modulo 513
//   5      u8    graphics block bytes after its 24-byte header
//   6      u16   graphics block size field; 0 keeps the size the block really has
//   8      u16   display table length, raised to what the module's fixed offsets need
//   10     u8    child-device record stride, stored at the table's offset 375
//   11...  setup bytes, board-information bytes, graphics block bytes (its VBT reference,
//          where the block holds one, is overwritten with the table's address), then the
//          display table's leading bytes. The table's size field (offset 24) is clamped to
//          the table's length: it is what defines the memory the checksum covers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "display/board_info_layout.h"
#include "display/patch_display_table.h"
#include "display/vbt_layout.h"
#include "emu/foundation.h"
#include "emu/guarded_buffer.h"
#include "emu/platform.h"
#include "entry/sa_setup.h"
#include "hob/hob_layout.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "policy/config_block_layout.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr const char* kTarget = "patch_display_table_fuzz";
constexpr EFI_STATUS kListStatusError = EFI_VOLUME_CORRUPTED;
constexpr size_t kMaxSetupSize = 700;
constexpr size_t kMaxBoardInfoSize = 512;
constexpr EFI_GUID kDecoyGuid = {0x1E2D3C4B, 0x5A69, 0x7887, {0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0, 0x0F}};

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

size_t Round8(size_t n) { return (n + 7) & ~size_t{7}; }

// The bytes a successful patch may change: the board table's record fields (records 1 to 4),
// the sixteen delays and the checksum.
std::vector<bool> WritableBytes(size_t length, size_t stride) {
  std::vector<bool> writable(length, false);
  for (size_t record = 1; record <= 4; ++record) {
    const size_t base = kChildDeviceArrayOffset + record * stride;
    for (size_t field : {kChildDeviceTypeOffset, kChildDeviceTypeOffset + 1, kChildDevicePortOffset,
                         kChildDeviceLspconOffset, kChildDeviceAuxChannelOffset, kChildDeviceTypeCOffset}) {
      writable[base + field] = true;
    }
  }
  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    writable[kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing] = true;
    writable[kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing + 1] = true;
  }
  writable[kVbtChecksumOffset] = true;
  return writable;
}

void CheckPatched(const uint8_t* vbt, const std::vector<uint8_t>& before, size_t stride, uint8_t delayMs) {
  const std::vector<bool> writable = WritableBytes(before.size(), stride);
  for (size_t i = 0; i < before.size(); ++i) {
    Require(writable[i] || vbt[i] == before[i], "the patch changed a byte it has no business with");
  }
  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    Require(LoadLe16(vbt + kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing) == delayMs * kEdpDelayUnitsPerMs,
            "a power-up delay does not hold the setup value");
  }
  const size_t covered = LoadLe16(vbt + kVbtTableSizeOffset);
  if (covered > kVbtChecksumOffset) {
    uint8_t sum = 0;
    for (size_t i = 0; i < covered; ++i) {
      sum = static_cast<uint8_t>(sum + vbt[i]);
    }
    Require(sum == 0, "EFI_SUCCESS with a readable setup, but the table does not sum to zero");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Input in(bytes, size);
  const uint8_t flags = in.U8();
  const bool setupStored = (flags & 0x01) != 0;
  const bool boardStored = (flags & 0x02) != 0;
  const bool policyInstalled = (flags & 0x04) != 0;
  const bool listError = (flags & 0x08) != 0;
  const bool variablePpi = (flags & 0x10) == 0;
  const bool decoyFirst = (flags & 0x20) != 0;
  const bool nullReference = (flags & 0x40) != 0;
  const bool graphicsNamed = (flags & 0x80) == 0;
  const size_t setupSize = in.U16() % (kMaxSetupSize + 1);
  const size_t boardSize = in.U16() % (kMaxBoardInfoSize + 1);
  const size_t graphicsContent = in.U8();
  const uint16_t graphicsSizeField = in.U16();
  const size_t vbtAsked = in.U16();
  const uint8_t stride = in.U8();
  const std::vector<uint8_t> setup = in.Bytes(setupSize);
  const std::vector<uint8_t> board = in.Bytes(boardSize);
  std::vector<uint8_t> graphics = in.Bytes(graphicsContent);
  std::vector<uint8_t> vbtBytes = in.Rest();

  // The module relies on the platform's table holding every fixed offset it writes.
  const size_t vbtLeast = std::max<size_t>(
      kEdpDelayEnd, stride >= kChildDeviceLeastStride ? PatchedRecordsEnd(stride) : kChildDeviceArrayOffset);
  vbtBytes.resize(std::max(vbtAsked, vbtLeast), 0);
  emu::GuardedBuffer vbt(vbtBytes.size(), 1);
  std::memcpy(vbt.data(), vbtBytes.data(), vbtBytes.size());
  vbt.data()[kChildDeviceStrideOffset] = stride;
  if (LoadLe16(vbt.data() + kVbtTableSizeOffset) > vbt.size()) {
    StoreLe16(vbt.data() + kVbtTableSizeOffset, static_cast<uint16_t>(std::min<size_t>(vbt.size(), 0xFFFF)));
  }

  constexpr size_t kReferenceInContent = kGraphicsVbtPointerOffset - kConfigBlockHeaderSize;
  const bool holdsReference = graphics.size() >= kReferenceInContent + 4;
  if (holdsReference) {
    StoreLe32(graphics.data() + kReferenceInContent, nullReference ? 0 : vbt.address32());
  }
  std::vector<emu::ConfigBlockShape> blocks;
  if (decoyFirst) {
    blocks.push_back({kDecoyGuid, std::vector<uint8_t>(8, 0)});
  }
  blocks.push_back({graphicsNamed ? GraphicsConfigBlockGuid : kDecoyGuid, graphics});
  emu::GuardedBuffer policy = emu::BuildConfigBlockTable(blocks);
  size_t blockSize = kConfigBlockHeaderSize + graphics.size();
  if (graphicsSizeField != 0) {
    uint8_t* block = policy.data() + policy.size() - blockSize;
    StoreLe16(block + kConfigBlockSizeOffset, graphicsSizeField);
    blockSize = graphicsSizeField;
  }

  emu::FoundationOptions options;
  options.hob_list_status = listError ? kListStatusError : EFI_SUCCESS;
  options.variable_ppi = variablePpi;
  emu::Foundation foundation(options);
  if (setupStored) {
    foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, setup);
  }
  if (boardStored) {
    Require(foundation.AddGuidHob(BoardInfoHobGuid, board) != nullptr, "the harness could not place the board HOB");
  }
  if (policyInstalled) {
    Require(foundation.InstallPpi(SiliconPolicyPpiGuid, policy.data()) == EFI_SUCCESS,
            "the harness could not install the policy");
  }
  const std::vector<uint8_t> before(vbt.data(), vbt.data() + vbt.size());

  const EFI_STATUS status = PatchDisplayTable(const_cast<EFI_PEI_SERVICES**>(foundation.services()), nullptr, nullptr);

  // The board HOB's length, rounded by the Foundation, is what says how much it holds.
  const bool boardFound =
      boardStored && Round8(sizeof(EFI_HOB_GUID_TYPE) + boardSize) >= sizeof(EFI_HOB_GUID_TYPE) + kBoardInfoLeastSize;
  // A reference that the block's size claims but the table does not hold is not there.
  const bool vbtFound =
      policyInstalled && graphicsNamed && blockSize >= kGraphicsLeastSize && holdsReference && !nullReference;
  const bool setupReadable = variablePpi && setupStored && setupSize >= kSaSetupLeastSize && setupSize <= kSaSetupSize;

  EFI_STATUS expected = EFI_SUCCESS;
  if (!boardFound || !vbtFound) {
    expected = EFI_NOT_FOUND;
  } else if (listError) {
    expected = kListStatusError;
  } else if (setupReadable && stride < kChildDeviceLeastStride) {
    expected = EFI_UNSUPPORTED;
  }
  Require(status == expected, "the status is not the one this platform calls for");

  if (status == EFI_SUCCESS && setupReadable) {
    CheckPatched(vbt.data(), before, stride, setup[kPanelPowerOnDelayOffset]);
  } else {
    Require(std::memcmp(before.data(), vbt.data(), vbt.size()) == 0, "a table reported untouched was changed");
  }
  return 0;
}
