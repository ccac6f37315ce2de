/*
 * Checks the two input files the user gives before the module sees their bytes.
 * LocateVariableStore looks for an authenticated variable store at offset 0, or behind a firmware
 * volume header, and CheckStoreAt then checks that store's signature and size field.
 * CheckDisplayTable checks that the display table's size field covers its checksum byte and that
 * the fields the module touches at the record stride and the eDP delays end inside the file. Each
 * failure comes back as a sentence that names the offset and the numbers involved.
 */
#include "tools/input_files.h"

#include <cstring>

#include "display/vbt_layout.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "tools/efi_names.h"
#include "variable/variable_store_layout.h"

namespace peimrun {

namespace {

// Firmware volume header: the signature and the length of the header, behind which a
// variable store kept in the volume begins.
constexpr size_t kVolumeSignatureOffset = 40;
// Exactly four chars with no terminating NUL: it is only ever compared with memcmp over sizeof,
// which is these four bytes.
constexpr char kVolumeSignature[4] = {'_', 'F', 'V', 'H'};
constexpr size_t kVolumeHeaderLengthOffset = 48;
// A header-length field below this would place the store inside the volume's own fixed header, so
// LocateVariableStore refuses it.
constexpr size_t kVolumeFixedHeaderSize = 56;

// A table-size field below this leaves the checksum byte outside the bytes it balances, so
// no checksum can make them sum to zero.
constexpr size_t kLeastBalancedTableSize = kVbtChecksumOffset + 1;

// Compares raw bytes against the in-memory EFI_GUID, so a match needs the file to store the GUID
// in the same layout as the struct.
bool SameGuid(const uint8_t* bytes, const EFI_GUID& guid) {
  return std::memcmp(bytes, &guid, sizeof(EFI_GUID)) == 0;
}

// Copies through memcpy because the file's bytes need not be aligned for an EFI_GUID.
EFI_GUID GuidAt(const uint8_t* bytes) {
  EFI_GUID guid;
  std::memcpy(&guid, bytes, sizeof(guid));
  return guid;
}

// A raw store is only ever found at offset 0, so the offset is left out of its wording.
std::string Where(StoreContainer container, size_t offset) {
  if (container == StoreContainer::RawStore) {
    return "the store at offset 0";
  }
  return "the store at offset " + std::to_string(offset) + " of the firmware volume";
}

// The store header at `offset`, checked for the authenticated signature and a size that fits
// both the file and a HOB.
std::variant<StoreLocation, std::string> CheckStoreAt(std::span<const uint8_t> file, StoreContainer container,
                                                      size_t offset) {
  // Needs offset <= file.size(), or the subtraction wraps. Both callers keep this: they pass 0
  // after checking the size, or a header length already checked against the file size.
  const size_t room = file.size() - offset;
  if (room < kStoreHeaderSize) {
    return Where(container, offset) + " is cut short: " + std::to_string(room) +
           " bytes remain, a store header needs " + std::to_string(kStoreHeaderSize);
  }
  const uint8_t* header = file.data() + offset;
  // The normal signature is tested before the authenticated one, so a store in the wrong format
  // gets its own message rather than "not an authenticated variable store".
  if (SameGuid(header + kStoreSignatureOffset, VariableStoreGuid)) {
    return Where(container, offset) + " is already in the normal format (signature " +
           GuidText(VariableStoreGuid) + "); convert needs the authenticated format " +
           GuidText(AuthVariableStoreGuid);
  }
  if (!SameGuid(header + kStoreSignatureOffset, AuthVariableStoreGuid)) {
    return "not an authenticated variable store: " + Where(container, offset) + " has signature " +
           GuidText(GuidAt(header + kStoreSignatureOffset)) + ", not " + GuidText(AuthVariableStoreGuid);
  }
  // Once size is at least the header, at most room, and at most kLargestHobStore (0xFFF8 - 24 =
  // 0xFFE0), the store fits both the file and a HOB. A size of 0xFFE0 passes all three checks;
  // 0xFFE1 fails the last one even when the file holds it.
  const uint32_t size = LoadLe32(header + kStoreSizeOffset);
  if (size < kStoreHeaderSize) {
    return Where(container, offset) + " has size field " + std::to_string(size) + ", smaller than its " +
           std::to_string(kStoreHeaderSize) + "-byte header";
  }
  if (size > room) {
    return Where(container, offset) + " has size field " + std::to_string(size) + ", but the file holds only " +
           std::to_string(room) + " bytes from there";
  }
  if (size > kLargestHobStore) {
    return Where(container, offset) + " is " + std::to_string(size) + " bytes, too large for a HOB (at most " +
           std::to_string(kLargestHobStore) + ")";
  }
  return StoreLocation{container, offset, size};
}

}  // namespace

// The raw check also accepts the normal signature, so that CheckStoreAt can report that the store
// is in the wrong format. The volume check runs only when neither store signature is at offset 0.
std::variant<StoreLocation, std::string> LocateVariableStore(std::span<const uint8_t> file) {
  if (file.size() >= kStoreHeaderSize &&
      (SameGuid(file.data(), AuthVariableStoreGuid) || SameGuid(file.data(), VariableStoreGuid))) {
    return CheckStoreAt(file, StoreContainer::RawStore, 0);
  }
  // 50 bytes are enough to read the 16-bit header length at offset 48, and the 4-byte signature at
  // offset 40 lies within them.
  if (file.size() >= kVolumeHeaderLengthOffset + 2 &&
      std::memcmp(file.data() + kVolumeSignatureOffset, kVolumeSignature, sizeof(kVolumeSignature)) == 0) {
    const size_t headerLength = LoadLe16(file.data() + kVolumeHeaderLengthOffset);
    if (headerLength < kVolumeFixedHeaderSize) {
      return "firmware volume header length " + std::to_string(headerLength) + " is shorter than a volume header (" +
             std::to_string(kVolumeFixedHeaderSize) + " bytes)";
    }
    // Equal to the file size is allowed. CheckStoreAt then finds a room of 0 and reports the store
    // as cut short.
    if (headerLength > file.size()) {
      return "firmware volume header length " + std::to_string(headerLength) + " runs past the end of the " +
             std::to_string(file.size()) + "-byte file";
    }
    return CheckStoreAt(file, StoreContainer::FirmwareVolume, headerLength);
  }
  // A short file is reported by its size before the 16 bytes at offset 0 are read for the
  // signature message.
  if (file.size() < kStoreHeaderSize) {
    return "not a variable store: the file has " + std::to_string(file.size()) + " bytes, a store header needs " +
           std::to_string(kStoreHeaderSize);
  }
  return "not a variable store: no store signature at offset 0 (found " + GuidText(GuidAt(file.data())) +
         ") and no firmware volume signature \"_FVH\" at offset 40";
}

std::optional<std::string> CheckDisplayTable(std::span<const uint8_t> vbt) {
  // The stride byte is read at kChildDeviceStrideOffset, so the file must be at least one byte
  // longer than that offset.
  if (vbt.size() <= kChildDeviceStrideOffset) {
    return "the file has " + std::to_string(vbt.size()) + " bytes, too short to hold the record stride at offset " +
           std::to_string(kChildDeviceStrideOffset);
  }
  const size_t tableSize = LoadLe16(vbt.data() + kVbtTableSizeOffset);
  if (tableSize > vbt.size()) {
    return "the table-size field (offset " + std::to_string(kVbtTableSizeOffset) + ") says " +
           std::to_string(tableSize) + " bytes, but the file has " + std::to_string(vbt.size());
  }
  // The checksum byte at kVbtChecksumOffset must fall inside the first tableSize bytes.
  // kLeastBalancedTableSize is that offset plus one, the shortest size that still covers it.
  if (tableSize < kLeastBalancedTableSize) {
    return "the table-size field (offset " + std::to_string(kVbtTableSizeOffset) + ") says " +
           std::to_string(tableSize) + " bytes, which leaves out the checksum byte at offset " +
           std::to_string(kVbtChecksumOffset) + ": the table cannot balance (it needs at least " +
           std::to_string(kLeastBalancedTableSize) + ")";
  }
  // The stride is one byte, 0 to 255, and PatchedRecordsEnd turns it into the end of the last
  // child-device field written.
  const size_t stride = vbt[kChildDeviceStrideOffset];
  const size_t recordsEnd = PatchedRecordsEnd(stride);
  if (recordsEnd > vbt.size()) {
    return "the file has " + std::to_string(vbt.size()) + " bytes, but with a record stride of " +
           std::to_string(stride) + " the last child-device field written ends at offset " +
           std::to_string(recordsEnd);
  }
  // Unlike the records, the eDP delay fields sit at a fixed end that does not depend on the
  // stride.
  if (kEdpDelayEnd > vbt.size()) {
    return "the file has " + std::to_string(vbt.size()) + " bytes, but the last eDP power-on delay field ends at offset " +
           std::to_string(kEdpDelayEnd);
  }
  return std::nullopt;
}

}  // namespace peimrun
