/*
 * Checks a file's bytes before the module runs on them. CheckDisplayTableSignature compares the
 * first four bytes with "$VBT" and, on a mismatch, quotes them through SignatureText.
 * CheckDisplayTable checks, in order, that the stride byte, the size the table-size field claims,
 * the checksum's coverage, the patched records at the file's stride and the eDP delay fields all
 * fit, and it returns the first failure.
 */
#include "tools/display/table_checks.h"

#include <algorithm>

#include "display/vbt_layout.h"
#include "include/le_access.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

// A table-size field below this leaves the checksum byte outside the bytes it balances, so
// no checksum can make them sum to zero.
constexpr size_t kLeastBalancedTableSize = kVbtChecksumOffset + 1;

constexpr char kVbtSignature[] = {'$', 'V', 'B', 'T'};

// For a file shorter than four bytes this is the whole file, so no caller reads past its end.
std::span<const uint8_t> SignatureBytes(std::span<const uint8_t> vbt) {
  return vbt.first(std::min(vbt.size(), sizeof(kVbtSignature)));
}

}  // namespace

std::string SignatureText(std::span<const uint8_t> vbt) {
  std::string text = "\"";
  for (const uint8_t byte : SignatureBytes(vbt)) {
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      // Hex's two-character prefix is replaced with \x, so a byte 0x0A shows as \x0A.
      text += Hex(byte, 2).replace(0, 2, "\\x");
    }
  }
  return text + "\"";
}

std::optional<std::string> CheckDisplayTableSignature(std::span<const uint8_t> vbt) {
  const std::span<const uint8_t> start = SignatureBytes(vbt);
  // A file shorter than four bytes fails on the size test and never matches.
  if (start.size() == sizeof(kVbtSignature) && std::equal(start.begin(), start.end(), kVbtSignature)) {
    return std::nullopt;
  }
  return "it starts with " + SignatureText(vbt) + ", not \"$VBT\", so it may not be a display table";
}

std::optional<std::string> CheckDisplayTable(std::span<const uint8_t> vbt) {
  // This is refused before anything else, since the checks below read the stride byte at this
  // offset.
  if (vbt.size() <= kChildDeviceStrideOffset) {
    return "the file has " + std::to_string(vbt.size()) + " bytes, too short to hold the record stride at offset " +
           std::to_string(kChildDeviceStrideOffset);
  }
  const size_t tableSize = LoadLe16(vbt.data() + kVbtTableSizeOffset);
  if (tableSize > vbt.size()) {
    return "the table-size field (offset " + std::to_string(kVbtTableSizeOffset) + ") says " +
           std::to_string(tableSize) + " bytes, but the file has " + std::to_string(vbt.size());
  }
  // The table-size field is accepted from kVbtChecksumOffset + 1 up to the file size.
  if (tableSize < kLeastBalancedTableSize) {
    return "the table-size field (offset " + std::to_string(kVbtTableSizeOffset) + ") says " +
           std::to_string(tableSize) + " bytes, which leaves out the checksum byte at offset " +
           std::to_string(kVbtChecksumOffset) + ": the table cannot balance (it needs at least " +
           std::to_string(kLeastBalancedTableSize) + ")";
  }
  const size_t stride = vbt[kChildDeviceStrideOffset];
  // PatchedRecordsEnd turns the stride into the end of the last field a row writes. A larger
  // stride moves that end further out, so the same file can pass at one stride and fail at
  // another.
  const size_t recordsEnd = PatchedRecordsEnd(stride);
  if (recordsEnd > vbt.size()) {
    return "the file has " + std::to_string(vbt.size()) + " bytes, but with a record stride of " +
           std::to_string(stride) + " the last child-device field written ends at offset " + std::to_string(recordsEnd);
  }
  if (kEdpDelayEnd > vbt.size()) {
    return "the file has " + std::to_string(vbt.size()) +
           " bytes, but the last eDP power-on delay field ends at offset " + std::to_string(kEdpDelayEnd);
  }
  return std::nullopt;
}

}  // namespace peimrun
