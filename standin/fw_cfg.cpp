#include "standin/fw_cfg.h"

#include "standin/fw_cfg_layout.h"

namespace {

void SelectItem(UINT16 item) { __asm__ volatile("outw %w0, %w1" : : "a"(item), "Nd"(kFwCfgSelectorPort)); }

UINT8 ReadByte() {
  UINT8 value;
  __asm__ volatile("inb %w1, %b0" : "=a"(value) : "Nd"(kFwCfgDataPort));
  return value;
}

void ReadBytes(UINT8* buffer, UINT32 length) {
  for (UINT32 i = 0; i < length; ++i) {
    buffer[i] = ReadByte();
  }
}

UINT32 LoadBe32(const UINT8* p) {
  return static_cast<UINT32>(p[0]) << 24 | static_cast<UINT32>(p[1]) << 16 | static_cast<UINT32>(p[2]) << 8 | p[3];
}

UINT16 LoadBe16(const UINT8* p) { return static_cast<UINT16>(p[0] << 8 | p[1]); }

// Whether the entry's name, NUL-terminated within its field, is `name`.
bool NameIs(const UINT8* field, const char* name) {
  for (UINT32 i = 0; i < kFwCfgNameSize; ++i) {
    if (field[i] != static_cast<UINT8>(name[i])) {
      return false;
    }
    if (name[i] == '\0') {
      return true;
    }
  }
  return false;
}

}  // namespace

EFI_STATUS FindFwCfgFile(const char* name, FwCfgFile* file) {
  SelectItem(kFwCfgSignatureItem);
  UINT8 signature[sizeof(kFwCfgSignature) - 1];
  ReadBytes(signature, sizeof(signature));
  for (UINT32 i = 0; i < sizeof(signature); ++i) {
    if (signature[i] != static_cast<UINT8>(kFwCfgSignature[i])) {
      return EFI_UNSUPPORTED;
    }
  }
  SelectItem(kFwCfgDirectoryItem);
  UINT8 count[kFwCfgCountSize];
  ReadBytes(count, sizeof(count));
  // Past an item's end the device reads zeros: a damaged count ends at the first empty
  // name, and at most kFwCfgLargestCount entries are read, so a boot never stalls here.
  const UINT32 listed = LoadBe32(count);
  for (UINT32 left = listed < kFwCfgLargestCount ? listed : kFwCfgLargestCount; left != 0; --left) {
    UINT8 entry[kFwCfgEntrySize];
    ReadBytes(entry, sizeof(entry));
    if (entry[kFwCfgEntryNameOffset] == 0) {
      break;
    }
    if (NameIs(entry + kFwCfgEntryNameOffset, name)) {
      file->selector = LoadBe16(entry + kFwCfgEntrySelectorOffset);
      file->size = LoadBe32(entry + kFwCfgEntrySizeOffset);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void ReadFwCfgFile(const FwCfgFile& file, UINT8* buffer, UINT32 length) {
  SelectItem(file.selector);
  ReadBytes(buffer, length < file.size ? length : file.size);
}
