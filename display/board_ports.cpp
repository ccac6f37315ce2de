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

// Every row but 68 and 72 puts DP++ on record 2: the rows make their other changes, then meet
// there. No two changes of a row touch the same byte (records lie at least
// kChildDeviceLeastStride apart), so the records end as the row's own order would leave them.
// Not inlined: in the table patch the rows cost more bytes than the call does.
[[gnu::noinline]] void PatchBoardPorts(UINT8* const (&records)[kChildDeviceCount], const VOID* boardInfo) {
  const uint16_t subId = LoadLe16(ByteAt(boardInfo, kBoardSubIdOffset));
  switch (LoadLe16(ByteAt(boardInfo, kBoardIdOffset))) {
    case 3:
    case 4:
    case 5:
    case 7:
    case 11:
    case 19:
      SetPortC(records[2]);
      if (subId == 96) {
        SetTypeC(records[2]);
      }
      SetDeviceType(records[3], kDeviceTypeNone);
      break;
    case 32:
      SetDeviceType(records[3], kDeviceTypeNone);
      break;
    case 66:
      if (subId != 102 && subId != 103 && subId != 105) {
        return;
      }
      SetLspcon(records[1]);
      SetPortC(records[2]);
      SetTypeC(records[3]);
      break;
    case 67:
    case 81:
      SetLspcon(records[2]);
      break;
    case 68:
      SetDeviceType(records[4], kDeviceTypeDisplayPort);
      return;
    case 72:
      SetTypeC(records[1]);
      return;
    case 97:
    case 98:
      SetTypeC(records[1]);
      SetDeviceType(records[3], kDeviceTypeNone);
      break;
    default:
      return;
  }
  SetDualModeDisplayPort(records[2]);
}
