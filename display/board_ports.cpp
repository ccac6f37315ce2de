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

void PatchBoardPorts(UINT8* const (&records)[kChildDeviceCount], const VOID* boardInfo) {
  const uint16_t boardId = LoadLe16(ByteAt(boardInfo, kBoardIdOffset));
  switch (boardId) {
    case 3:
    case 4:
    case 5:
    case 7:
    case 11:
    case 19:
      SetDualModeDisplayPort(records[2]);
      SetPortC(records[2]);
      if (LoadLe16(ByteAt(boardInfo, kBoardSubIdOffset)) == 96) {
        SetTypeC(records[2]);
      }
      SetDeviceType(records[3], kDeviceTypeNone);
      break;
    case 32:
      SetDualModeDisplayPort(records[2]);
      SetDeviceType(records[3], kDeviceTypeNone);
      break;
    case 66: {
      const uint16_t subId = LoadLe16(ByteAt(boardInfo, kBoardSubIdOffset));
      if (subId == 102 || subId == 103 || subId == 105) {
        SetLspcon(records[1]);
        SetDualModeDisplayPort(records[2]);
        SetPortC(records[2]);
        SetTypeC(records[3]);
      }
      break;
    }
    case 67:
    case 81:
      SetDualModeDisplayPort(records[2]);
      SetLspcon(records[2]);
      break;
    case 68:
      SetDeviceType(records[4], kDeviceTypeDisplayPort);
      break;
    case 72:
      SetTypeC(records[1]);
      break;
    case 97:
    case 98:
      SetTypeC(records[1]);
      SetDualModeDisplayPort(records[2]);
      SetDeviceType(records[3], kDeviceTypeNone);
      break;
    default:
      break;
  }
}
