#include "display/board_ports.h"

#include "display/board_info_layout.h"
#include "include/le_access.h"

namespace {

void SetDeviceType(UINT8* record, uint16_t type) { StoreLe16(record + kChildDeviceTypeOffset, type); }

// DisplayPort that also drives HDMI/DVI: device type first, then the AUX channel.
void SetDualModeDisplayPort(UINT8* record) {
  SetDeviceType(record, kDeviceTypeDisplayPortDualMode);
  record[kChildDeviceAuxChannelOffset] = kAuxChannelC;
}

void SetPortC(UINT8* record) { record[kChildDevicePortOffset] = kPortDisplayPortC; }
void SetLspcon(UINT8* record) { record[kChildDeviceLspconOffset] |= kLspconPresentBit; }
void SetTypeC(UINT8* record) { record[kChildDeviceTypeCOffset] |= kUsbTypeCBit; }

}  // namespace

// Every row but 68 and 72 puts DP++ on record 2. Those rows make their other changes and `break`
// to the one SetDualModeDisplayPort after the switch; the rest `return`. No two changes of a
// row touch the same byte (records lie at least kChildDeviceLeastStride apart), so the records
// end as the row's own order would leave them. Meeting there is 17 bytes less flash than DP++
// in each row (held by text_and_rdata in firmware/budget-ceilings.txt).
void PatchBoardPorts(UINT8* const (&records)[kChildDeviceCount], const VOID* boardInfo) {
  const uint16_t subId = LoadLe16(ByteAt(boardInfo, kBoardSubIdOffset));
  // Each record a row may write, read from the array once before any store: a byte stored
  // through one could otherwise, for all the compiler knows, have changed the array, and each
  // row would read it again: 4 bytes less flash than indexing the array at each store (held by
  // text_and_rdata in firmware/budget-ceilings.txt).
  UINT8* const record1 = records[1];
  UINT8* const record2 = records[2];
  UINT8* const record3 = records[3];
  UINT8* const record4 = records[4];
  switch (LoadLe16(ByteAt(boardInfo, kBoardIdOffset))) {
    case 3:
    case 4:
    case 5:
    case 7:
    case 11:
    case 19:
      SetPortC(record2);
      if (subId == 96) {
        SetTypeC(record2);
      }
      SetDeviceType(record3, kDeviceTypeNone);
      break;  // then DP++ on record 2
    case 32:
      SetDeviceType(record3, kDeviceTypeNone);
      break;  // then DP++ on record 2
    case 66:
      if (subId != 102 && subId != 103 && subId != 105) {
        return;  // no change at all
      }
      SetLspcon(record1);
      SetPortC(record2);
      SetTypeC(record3);
      break;  // then DP++ on record 2
    case 67:
    case 81:
      SetLspcon(record2);
      break;  // then DP++ on record 2
    case 68:
      SetDeviceType(record4, kDeviceTypeDisplayPort);
      return;  // no DP++
    case 72:
      SetTypeC(record1);
      return;  // no DP++
    case 97:
    case 98:
      SetTypeC(record1);
      SetDeviceType(record3, kDeviceTypeNone);
      break;  // then DP++ on record 2
    default:
      return;  // no change at all
  }
  SetDualModeDisplayPort(record2);
}
