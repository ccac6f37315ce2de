// The PEI Foundation's services table, PPI descriptors and the read-only variable PPI, as
// the PI specification lays them out. The host build uses the same declarations with
// native pointer width; the IA-32 layout is pinned by the asserts at the end.
#pragma once

#include "efi_types.h"

// Declared ahead so the function pointer types below can name the services table and the notify
// descriptor before their definitions.
struct EFI_PEI_SERVICES;
struct EFI_PEI_NOTIFY_DESCRIPTOR;

using EFI_PEI_FILE_HANDLE = VOID*;
using EFI_PEI_FV_HANDLE = VOID*;
using EFI_SECTION_TYPE = UINT8;

// Every field is fixed width, so the header is 24 bytes on IA-32 and the host alike, and the first
// service slot follows at offset 24.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

// The value the table's Hdr.Signature carries.
constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652455320494550ull;  // "PEI SERV"

// A PPI or notify list is an array of descriptors whose last entry has TERMINATE_LIST set in
// Flags; the two notify bits choose when a callback runs.
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x00000020;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x00000040;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

// Flags is UINTN, so it widens with the two pointers on the host; on IA-32 the descriptor is three
// 4-byte fields.
struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  VOID* Ppi;
};

using EFI_PEIM_NOTIFY_ENTRY_POINT = EFI_STATUS(EFIAPI*)(EFI_PEI_SERVICES** PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);

// Its first two fields match the PPI descriptor's; only the third holds a callback rather than an
// interface.
struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** PeiServices);

using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR* PpiList);
using EFI_PEI_LOCATE_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, const EFI_GUID* Guid,
                                               UINTN Instance, EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, VOID** HobList);
using EFI_PEI_CREATE_HOB = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, UINT16 Type, UINT16 Length,
                                               VOID** Hob);
using EFI_PEI_FFS_FIND_NEXT_VOLUME2 = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                                          EFI_PEI_FV_HANDLE* VolumeHandle);
using EFI_PEI_FFS_FIND_SECTION_DATA = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                          EFI_SECTION_TYPE SectionType, EFI_PEI_FILE_HANDLE FileHandle,
                                                          VOID** SectionData);
using EFI_PEI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, UINTN Size, VOID** Buffer);
// Unlike its neighbours, this service takes no services pointer.
using EFI_PEI_FFS_FIND_BY_NAME = EFI_STATUS(EFIAPI*)(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                                     EFI_PEI_FILE_HANDLE* FileHandle);
// Slots nothing here calls; their signatures do not matter.
using EFI_PEI_UNUSED_SERVICE = VOID(EFIAPI*)(VOID);

// One pointer per slot, unused slots included, so each called service sits at its place in the PI
// table; removing or reordering any slot moves every later one. GetHobList, the seventh slot, is
// at 24 + 6 × 4 = 48 on IA-32.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_UNUSED_SERVICE ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_UNUSED_SERVICE GetBootMode;
  EFI_PEI_UNUSED_SERVICE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_FFS_FIND_NEXT_VOLUME2 FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_FFS_FIND_SECTION_DATA FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  // These two hold interface pointers rather than services, but each still fills one pointer slot
  // and counts among the 28.
  VOID* CpuIo;
  VOID* PciCfg;
  EFI_PEI_FFS_FIND_BY_NAME FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

// InstallPpi through FreePages. On IA-32 that is 24 + 28 × 4 = 136 bytes; the size check also
// needs the header to be a whole number of pointers, which 24 is for both 4- and 8-byte pointers.
constexpr UINTN kPeiServicesSlotCount = 28;
static_assert(sizeof(EFI_PEI_SERVICES) == sizeof(EFI_TABLE_HEADER) + kPeiServicesSlotCount * sizeof(VOID*),
              "one pointer per service after the header");

// Declared ahead so GetVariable's This parameter can name the PPI it belongs to.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;

using EFI_PEI_GET_VARIABLE2 = EFI_STATUS(EFIAPI*)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* This,
                                                  const CHAR16* VariableName, const EFI_GUID* VariableGuid,
                                                  UINT32* Attributes, UINTN* DataSize, VOID* Data);

// Two pointers in order, GetVariable first; the 8-byte IA-32 size is asserted below.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_UNUSED_SERVICE NextVariableName;
};

#if defined(__i386__)
// These pin, on IA-32 only, every slot the module calls through plus the table's last slot; each
// offset is 24 + (slot − 1) × 4, e.g. FfsFindFileByName, slot 21, at 104. The host build, with
// 8-byte pointers, is checked only by the size assert above.
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 32, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, NotifyPpi) == 36, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 48, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 52, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindNextVolume) == 56, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindSectionData) == 64, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 76, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, FfsFindFileByName) == 104, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 96, "IA-32 services layout");
static_assert(offsetof(EFI_PEI_SERVICES, FreePages) == 132, "IA-32 services layout");
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "IA-32 descriptor layout");
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "IA-32 descriptor layout");
static_assert(offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 8, "IA-32 descriptor layout");
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 8, "IA-32 variable PPI layout");
#endif
