// The stand-in's only way to tell the host what happened: lines on QEMU's debug port, in the
// form standin_contract.h gives, and a write that ends QEMU.
#pragma once

#include "include/efi_types.h"

// "PEIM-E2E STEP <name> <status>"; returns `status`.
EFI_STATUS ReportStep(const char* name, EFI_STATUS status);

// "PEIM-STANDIN COUNT <name> <instructions>".
void ReportCount(const char* name, UINT32 instructions);

// "PEIM-STANDIN <word><name> <value>", the value in 8 hexadecimal digits.
void ReportValue(const char* word, const char* name, UINT32 value);

// "PEIM-STANDIN <word><name> <text>", or "PEIM-STANDIN <word><name>" for an empty text.
void ReportText(const char* word, const char* name, const char* text);

// "PEIM-STANDIN <word><name> <GUID>", the GUID in registry form, upper case.
void ReportGuid(const char* word, const char* name, const EFI_GUID* guid);

// "PEIM-E2E BEGIN <what> <length>", the bytes in hexadecimal lines, "PEIM-E2E END <what>".
void DumpBytes(const char* what, const UINT8* bytes, UINT32 length);

// "PEIM-E2E DONE", then ends QEMU; returns only when no exit device is there.
void FinishRun();

// Ends QEMU without a word; returns only when no exit device is there.
void EndRun();
