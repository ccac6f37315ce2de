// Basic PI types shared by the module and everything that hosts it.
#pragma once

#include <stddef.h>
#include <stdint.h>

// cdecl is the IA-32 PI calling convention; host builds use the native one.
#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using UINTN = uintptr_t;
using CHAR16 = char16_t;
using VOID = void;

// 32 bits in every build: the module's statuses are IA-32 values.
using EFI_STATUS = uint32_t;

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x80000002u;
constexpr EFI_STATUS EFI_UNSUPPORTED = 0x80000003u;
constexpr EFI_STATUS EFI_BAD_BUFFER_SIZE = 0x80000004u;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = 0x80000005u;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = 0x80000009u;
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = 0x8000000Au;
constexpr EFI_STATUS EFI_NOT_FOUND = 0x8000000Eu;

constexpr bool EFI_ERROR(EFI_STATUS status) { return (status & 0x80000000u) != 0; }

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(alignof(EFI_GUID) == 4, "EFI_GUID is 4-byte aligned");
