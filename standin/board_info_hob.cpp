/*
 * Builds the board-information GUID HOB from QEMU's board file. The file must be exactly
 * kBoardFileSize bytes. Its id and sub-id are read little-endian and stored at the module's
 * offsets in a HOB of kStandInBoardInfoSize bytes.
 */
#include "standin/board_info_hob.h"

#include "display/board_info_layout.h"
#include "hob/primitives.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "standin/fw_cfg.h"
#include "standin/guid_hobs.h"
#include "standin/standin_contract.h"

static_assert(kStandInBoardInfoSize >= kBoardInfoLeastSize, "the HOB holds the fields the module reads");

EFI_STATUS CreateBoardInfoHob(const EFI_PEI_SERVICES** services) {
  FwCfgFile file;
  const EFI_STATUS found = FindFwCfgFile(kBoardFileName, &file);
  if (EFI_ERROR(found)) {
    return found;
  }
  if (file.size != kBoardFileSize) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8 board[kBoardFileSize];
  ReadFwCfgFile(file, board, sizeof(board));
  UINT8* info = nullptr;
  const EFI_STATUS created = CreateGuidHob(services, &BoardInfoHobGuid, kStandInBoardInfoSize, &info);
  if (EFI_ERROR(created)) {
    return created;
  }
  // CreateGuidHob leaves the data uncleared, so the fields other than the two identifiers read as
  // zero only because of this step.
  ZeroBytes(info, kStandInBoardInfoSize);
  StoreLe16(info + kBoardIdOffset, LoadLe16(board + kBoardFileIdOffset));
  StoreLe16(info + kBoardSubIdOffset, LoadLe16(board + kBoardFileSubIdOffset));
  return EFI_SUCCESS;
}
