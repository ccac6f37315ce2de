/*
 * Finds where a variable store lies in a file and checks its header before any record is read.
 * Locate first tests for a raw store, meaning a store signature at offset 0. Failing that, it
 * tests for a firmware volume with the "_FVH" signature and takes the store to start at the
 * volume's header length. CheckStoreAt then validates the signature, the format and the size field
 * at the chosen offset. The two public entry points differ only in whether the normal format is
 * accepted, and each failure comes back as an Error whose text places the store through Where.
 */
#include "tools/store/locate.h"

#include <cstring>
#include <string>

#include "include/guids.h"
#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/fv/fv_layout.h"
#include "variable/variable_store_layout.h"

namespace store {

namespace {

using hostlib::Error;
using hostlib::GuidText;
using hostlib::Result;
using hostlib::SameGuid;

// The volume header's fixed fields end where its block map begins; a store kept in the volume
// cannot start before that.
constexpr size_t kVolumeFixedHeaderSize = fv::kVolumeBlockMapOffset;

// A raw store is always at offset 0, so only the volume case prints its offset.
std::string Where(StoreContainer container, size_t offset) {
  if (container == StoreContainer::RawStore) {
    return "the store at offset 0";
  }
  return "the store at offset " + std::to_string(offset) + " of the firmware volume";
}

// The store header at `offset`: a signature of the formats accepted, and a size field that
// covers the header and stays inside the file.
Result<StoreLocation> CheckStoreAt(std::span<const uint8_t> file, StoreContainer container, size_t offset,
                                   bool normalAccepted) {
  // Locate never passes an offset past the file's end (the volume header length is checked first),
  // so this cannot wrap; it is the byte count reported when the header is cut short.
  const size_t room = file.size() - offset;
  const auto header = hostlib::SubRange(file, offset, kStoreHeaderSize);
  if (!header) {
    return Error{Where(container, offset) + " is cut short: " + std::to_string(room) +
                 " bytes remain, a store header needs " + std::to_string(kStoreHeaderSize)};
  }
  const uint8_t* signature = header->data() + kStoreSignatureOffset;
  StoreFormat format = StoreFormat::Authenticated;
  // The normal signature is tested first; a signature that is neither format is refused, and the
  // format stays Authenticated only for the authenticated signature.
  if (SameGuid(signature, VariableStoreGuid)) {
    if (!normalAccepted) {
      return Error{Where(container, offset) + " is already in the normal format (signature " +
                   GuidText(VariableStoreGuid) + "); only the authenticated format " + GuidText(AuthVariableStoreGuid) +
                   " is taken here"};
    }
    format = StoreFormat::Normal;
  } else if (!SameGuid(signature, AuthVariableStoreGuid)) {
    return Error{"not an authenticated variable store: " + Where(container, offset) + " has signature " +
                 GuidText(hostlib::LoadGuid(signature)) + ", not " + GuidText(AuthVariableStoreGuid) +
                 (normalAccepted ? " nor " + GuidText(VariableStoreGuid) : "")};
  }
  const uint32_t size = LoadLe32(header->data() + kStoreSizeOffset);
  // A size field smaller than the header would leave the store with no room even for its own
  // header.
  if (size < kStoreHeaderSize) {
    return Error{Where(container, offset) + " has size field " + std::to_string(size) + ", smaller than its " +
                 std::to_string(kStoreHeaderSize) + "-byte header"};
  }
  // The store must end inside the file: for example, a 0x1000-byte volume whose store starts at
  // 0x48 leaves room 0xFB8, so a size field of 0x1000 is refused.
  if (size > room) {
    return Error{Where(container, offset) + " has size field " + std::to_string(size) + ", but the file holds only " +
                 std::to_string(room) + " bytes from there"};
  }
  return StoreLocation{container, offset, size, format};
}

Result<StoreLocation> Locate(std::span<const uint8_t> file, bool normalAccepted) {
  // The raw-store test wins over the volume test, and it needs a whole store header; a shorter
  // file with a matching GUID falls through to the short-file error below.
  if (file.size() >= kStoreHeaderSize &&
      (SameGuid(file.data(), AuthVariableStoreGuid) || SameGuid(file.data(), VariableStoreGuid))) {
    return CheckStoreAt(file, StoreContainer::RawStore, 0, normalAccepted);
  }
  // Only the bytes up to and including the 16-bit header-length field are needed to recognise a
  // volume; a shorter file yields no range and is not treated as a volume.
  const auto volumeHeader = hostlib::SubRange(file, 0, fv::kVolumeHeaderLengthOffset + 2);
  if (volumeHeader && std::memcmp(volumeHeader->data() + fv::kVolumeSignatureOffset, fv::kVolumeSignature,
                                  sizeof(fv::kVolumeSignature)) == 0) {
    const size_t headerLength = LoadLe16(volumeHeader->data() + fv::kVolumeHeaderLengthOffset);
    // A header length below the fixed part would place the store over the volume header's own
    // fields.
    if (headerLength < kVolumeFixedHeaderSize) {
      return Error{"firmware volume header length " + std::to_string(headerLength) +
                   " is shorter than a volume header (" + std::to_string(kVolumeFixedHeaderSize) + " bytes)"};
    }
    // A header length equal to the file size passes here, and CheckStoreAt then reports a store
    // cut short with 0 bytes remaining.
    if (headerLength > file.size()) {
      return Error{"firmware volume header length " + std::to_string(headerLength) + " runs past the end of the " +
                   std::to_string(file.size()) + "-byte file"};
    }
    return CheckStoreAt(file, StoreContainer::FirmwareVolume, headerLength, normalAccepted);
  }
  // With neither signature found, a file too short for a store header is reported by its size,
  // since it has no full GUID to print.
  if (file.size() < kStoreHeaderSize) {
    return Error{"not a variable store: the file has " + std::to_string(file.size()) + " bytes, a store header needs " +
                 std::to_string(kStoreHeaderSize)};
  }
  return Error{"not a variable store: no store signature at offset 0 (found " +
               GuidText(hostlib::LoadGuid(file.data())) + ") and no firmware volume signature \"_FVH\" at offset " +
               std::to_string(fv::kVolumeSignatureOffset)};
}

}  // namespace

Result<StoreLocation> LocateStore(std::span<const uint8_t> file) { return Locate(file, true); }

Result<StoreLocation> LocateAuthenticatedStore(std::span<const uint8_t> file) { return Locate(file, false); }

}  // namespace store
