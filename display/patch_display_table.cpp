#include "display/patch_display_table.h"

#include "display/board_info_layout.h"
#include "display/board_ports.h"
#include "display/vbt_layout.h"
#include "entry/sa_setup.h"
#include "hob/hob_list.h"
#include "hob/primitives.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "pei/pei_services_access.h"
#include "policy/config_block.h"
#include "policy/config_block_layout.h"

namespace {

// The display table referenced by the graphics block, or null when the policy, the block or
// the reference is missing. A block too short to hold the reference counts as missing, and so
// does one whose reference lies past the table's end, whatever the block's own size claims.
UINT8* FindVbt(const VOID* policy) {
  if (policy == nullptr) {
    return nullptr;
  }
  VOID* graphics = nullptr;
  if (FindConfigBlock(policy, &GraphicsConfigBlockGuid, &graphics) != EFI_SUCCESS) {
    return nullptr;
  }
  // FindConfigBlock vouches for the header only; the table's size bounds the rest.
  const uintptr_t blockOffset = static_cast<uintptr_t>(ByteAt(graphics, 0) - ByteAt(policy, 0));
  if (LoadLe16(ByteAt(graphics, kConfigBlockSizeOffset)) < kGraphicsLeastSize ||
      !FitsWithin(LoadLe16(ByteAt(policy, kConfigTableSizeOffset)), blockOffset, kGraphicsLeastSize)) {
    return nullptr;
  }
  const uintptr_t vbt = LoadLe32(ByteAt(graphics, kGraphicsVbtPointerOffset));
  return reinterpret_cast<UINT8*>(vbt);
}

void WritePowerOnDelays(UINT8* vbt, UINT8 delayMs) {
  const uint16_t delay = static_cast<uint16_t>(delayMs * kEdpDelayUnitsPerMs);
  // Tested after each store, as the count is never 0: two instructions fewer an entry and 4
  // bytes less flash than a loop tested first (held by firmware/bench-ceilings.txt and
  // text_and_rdata in firmware/budget-ceilings.txt).
  uintptr_t k = 0;
  do {
    StoreLe16(vbt + kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing, delay);
  } while (++k < kEdpPowerSequenceCount);
}

// Makes the covered bytes sum to zero modulo 256 by adjusting the checksum byte.
void RepairChecksum(UINT8* vbt) {
  const uint32_t length = LoadLe16(vbt + kVbtTableSizeOffset);
  // The table lives in a 32-bit address space; a range that would wrap past its top is not summed.
  const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vbt));
  const bool wraps = base != 0 && length > 0u - base;
  const uint8_t sum = wraps ? 0 : SumBytes(vbt, length);
  vbt[kVbtChecksumOffset] = static_cast<uint8_t>(vbt[kVbtChecksumOffset] - sum);
}

// The board's ports, then the checksum over every change.
void PatchPortsAndChecksum(UINT8* vbt, const VOID* boardInfo) {
  const uintptr_t stride = vbt[kChildDeviceStrideOffset];
  UINT8* records[kChildDeviceCount];
  for (uintptr_t k = 0; k < kChildDeviceCount; ++k) {
    records[k] = vbt + kChildDeviceArrayOffset + k * stride;
  }
  PatchBoardPorts(records, boardInfo);
  RepairChecksum(vbt);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI PatchDisplayTable(EFI_PEI_SERVICES**, EFI_PEI_NOTIFY_DESCRIPTOR*, VOID*) {
  // The setup buffer lives only as long as the read, so the records and the rest of the patch
  // reuse its stack: 32 bytes less under the callback than a buffer kept to the end, which
  // lets the patch be inlined here for 19 bytes less flash than a call of its own (held by
  // stack_PatchDisplayTable and text_and_rdata in firmware/budget-ceilings.txt).
  EFI_STATUS setupStatus;
  UINT8 delayMs;
  {
    UINT8 setup[kSaSetupSize];
    setupStatus = ReadSaSetup(setup);
    delayMs = setup[kPanelPowerOnDelayOffset];
  }

  UINT8* const vbt = FindVbt(LocatePpiInterface(&SiliconPolicyPpiGuid));

  const VOID* boardInfo;
  const EFI_STATUS hobStatus = FindGuidHobData(&BoardInfoHobGuid, &boardInfo);
  // A board-information HOB too short for the fields the board table reads counts as absent:
  // its header, 24 bytes before the data, gives its length.
  if (boardInfo == nullptr || !GuidHobDataHolds(GuidHobOfData(boardInfo), kBoardInfoLeastSize) || vbt == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (hobStatus != EFI_SUCCESS) {
    return hobStatus;
  }
  if (setupStatus != EFI_SUCCESS) {
    return EFI_SUCCESS;
  }

  // Records this short would take each other's fields: leave a table we cannot read right alone.
  if (vbt[kChildDeviceStrideOffset] < kChildDeviceLeastStride) {
    return EFI_UNSUPPORTED;
  }
  // The delays go in first. No byte is both a delay and a field the board writes, whatever
  // the stride, so the table ends as with the ports first; the checksum comes last.
  static_assert(PatchedRecordsEnd(UINT8_MAX) <= kEdpPowerOnDelayOffset, "the patched records end before the delays");
  WritePowerOnDelays(vbt, delayMs);
  PatchPortsAndChecksum(vbt, boardInfo);
  return EFI_SUCCESS;
}
