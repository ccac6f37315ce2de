#include "tools/display/warnings.h"

#include <cstring>

#include "display/vbt_layout.h"
#include "include/le_access.h"
#include "tools/display/board_rows.h"
#include "tools/display/table_changes.h"
#include "tools/shared/text.h"

namespace peimrun {

namespace {

// The text a display table starts with.
constexpr char kVbtSignature[] = {'$', 'V', 'B', 'T'};

// `bytes` as text: printable ASCII as it is, every other byte as \xNN.
std::string ByteText(std::span<const uint8_t> bytes) {
  std::string text;
  for (const uint8_t byte : bytes) {
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      text += Hex(byte, 2).replace(0, 2, "\\x");
    }
  }
  return text;
}

}  // namespace

std::vector<std::string> DisplayWarnings(std::span<const uint8_t> table, uint16_t boardId) {
  std::vector<std::string> warnings;
  const std::span<const uint8_t> start = table.first(sizeof(kVbtSignature));
  if (std::memcmp(start.data(), kVbtSignature, sizeof(kVbtSignature)) != 0) {
    warnings.push_back("the table does not start with \"$VBT\" (it starts with \"" + ByteText(start) +
                       "\"): it may not be a display table");
  }
  const size_t tableSize = LoadLe16(table.data() + kVbtTableSizeOffset);
  if (const uint8_t sum = ByteSum(table, tableSize); sum != 0) {
    warnings.push_back("the checksum did not balance before the patch: the " + std::to_string(tableSize) +
                       " bytes the table-size field covers sum to " + Hex(sum, 2) + ", not 0");
  }
  if (!BoardHasRow(boardId)) {
    warnings.push_back("board " + std::to_string(boardId) + " has no row: no record changed");
  }
  return warnings;
}

void PrintWarnings(std::ostream& err, const std::string& command, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    err << command << ": warning: " << Printable(warning) << "\n";
  }
}

std::string StrictRefusal(const std::vector<std::string>& warnings) {
  std::string text = "--strict: " + warnings.front();
  if (warnings.size() > 1) {
    text += " (and " + std::to_string(warnings.size() - 1) + " more warning" + (warnings.size() > 2 ? "s" : "") + ")";
  }
  return text;
}

}  // namespace peimrun
