/*
 * Builds and installs a silicon policy PPI over a display table copied from a firmware
 * configuration file. ReadDisplayTable finds the file, checks its size and copies it into
 * boot-services-data pages below 4 GiB. InstallSiliconPolicy fills a pool buffer with a one-block
 * configuration table whose graphics block holds that copy's 32-bit address, and installs it under
 * the silicon policy GUID. Around the InstallPpi call it reports the policy's address and counts
 * the instructions run.
 */
#include "standin/silicon_policy.h"

#include "display/vbt_layout.h"
#include "hob/primitives.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "policy/config_block_layout.h"
#include "standin/debug_port.h"
#include "standin/fw_cfg.h"
#include "standin/instruction_count.h"
#include "standin/standin_contract.h"

namespace {

// A graphics block just long enough for its table reference, rounded to the 8 bytes that
// blocks shaped like GUID HOBs keep.
constexpr UINT32 kGraphicsBlockSize = 48;
static_assert(kGraphicsBlockSize >= kGraphicsLeastSize, "the block holds the table reference");
// The table header up to the blocks, then its single graphics block; it is stored as a UINT16
// size.
constexpr UINT32 kPolicyTableSize = kConfigTableBlocksOffset + kGraphicsBlockSize;

// The module's services table leaves AllocatePages untyped (it never calls it); the stand-in
// calls it through its own type. EfiBootServicesData: the table lives until the OS loader.
using AllocatePagesService = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** services, UINT32 memoryType, UINTN pages,
                                                 UINT64* memory);
constexpr UINT32 kEfiBootServicesData = 4;
constexpr UINT32 kPageSize = 4096;

// A null buffer counts as failure too, so callers check one status; *memory is written either way.
EFI_STATUS AllocatePool(const EFI_PEI_SERVICES** services, UINTN size, UINT8** memory) {
  VOID* buffer = nullptr;
  const EFI_STATUS status = (*services)->AllocatePool(services, size, &buffer);
  *memory = static_cast<UINT8*>(buffer);
  return EFI_ERROR(status) || buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS AllocatePages(const EFI_PEI_SERVICES** services, UINT32 size, UINT8** memory) {
  const auto allocate = reinterpret_cast<AllocatePagesService>((*services)->AllocatePages);
  UINT64 address = 0;
  // Rounds up to whole pages: 4097 bytes gives (4097 + 4095) / 4096 = 2 pages.
  const EFI_STATUS status = allocate(services, kEfiBootServicesData, (size + kPageSize - 1) / kPageSize, &address);
  // Rejects any copy that would end above 4 GiB, because the graphics block stores the table's
  // address in 32 bits.
  if (EFI_ERROR(status) || address == 0 || address > 0xFFFFFFFFu - size) {
    return EFI_OUT_OF_RESOURCES;
  }
  *memory = reinterpret_cast<UINT8*>(static_cast<uintptr_t>(address));
  return EFI_SUCCESS;
}

void WritePolicyTable(UINT8* policy, const UINT8* table) {
  // Zeroing first leaves every byte the block does not set, including its padding up to 48 bytes,
  // at zero.
  ZeroBytes(policy, kPolicyTableSize);
  StoreLe16(policy + kConfigTableSizeOffset, static_cast<UINT16>(kPolicyTableSize));
  StoreLe16(policy + kConfigTableCountOffset, 1);
  UINT8* graphics = policy + kConfigTableBlocksOffset;
  StoreLe16(graphics + kConfigBlockSizeOffset, static_cast<UINT16>(kGraphicsBlockSize));
  GuidCopy(reinterpret_cast<EFI_GUID*>(graphics + kConfigBlockGuidOffset), &GraphicsConfigBlockGuid);
  StoreLe32(graphics + kGraphicsVbtPointerOffset, static_cast<UINT32>(reinterpret_cast<uintptr_t>(table)));
}

}  // namespace

// Outputs are cleared first, so on any failure the caller still holds null and zero.
EFI_STATUS ReadDisplayTable(const EFI_PEI_SERVICES** services, UINT8** table, UINT32* size) {
  *table = nullptr;
  *size = 0;
  FwCfgFile file;
  const EFI_STATUS found = FindFwCfgFile(kTableFileName, &file);
  if (EFI_ERROR(found)) {
    return found;
  }
  // Empty files and files over 64 KiB are refused before anything is allocated.
  if (file.size == 0 || file.size > kLargestTable) {
    return EFI_BAD_BUFFER_SIZE;
  }
  UINT8* copy = nullptr;
  const EFI_STATUS allocated = AllocatePages(services, file.size, &copy);
  if (EFI_ERROR(allocated)) {
    return allocated;
  }
  ReadFwCfgFile(file, copy, file.size);
  *table = copy;
  *size = file.size;
  return EFI_SUCCESS;
}

EFI_STATUS InstallSiliconPolicy(const EFI_PEI_SERVICES** services, UINT8* table, UINT32* instructions) {
  *instructions = 0;
  UINT8* policy = nullptr;
  UINT8* descriptorMemory = nullptr;
  // If the policy allocation fails, the descriptor is never allocated.
  if (EFI_ERROR(AllocatePool(services, kPolicyTableSize, &policy)) ||
      EFI_ERROR(AllocatePool(services, sizeof(EFI_PEI_PPI_DESCRIPTOR), &descriptorMemory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  WritePolicyTable(policy, table);
  auto* descriptor = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR*>(descriptorMemory);
  // The one descriptor is the whole list, so it also ends it.
  descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  descriptor->Guid = &SiliconPolicyPpiGuid;
  descriptor->Ppi = policy;
  // Reported before the time stamp, so the debug-port write stays outside the counted window.
  ReportValue(kAddressWord, kAddressPolicy, static_cast<UINT32>(reinterpret_cast<uintptr_t>(policy)));
  // Only InstallPpi lies between the two readings, so the count includes any notify callbacks it
  // dispatches.
  const UINT64 start = ReadTimeStamp();
  const EFI_STATUS status = (*services)->InstallPpi(services, descriptor);
  *instructions = CountSince(start);
  return status;
}
