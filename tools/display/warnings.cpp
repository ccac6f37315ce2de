/*
 * Builds the warnings the display commands share. UnbalancedSum and NoBoardRow each return a
 * sentence or nothing, and DisplayWarnings gathers them with a check on the setup variable's size,
 * in a fixed order.
 */
#include "tools/display/warnings.h"

#include "display/vbt_layout.h"
#include "entry/sa_setup.h"
#include "include/le_access.h"
#include "tools/display/board_rows.h"
#include "tools/display/table_changes.h"
#include "tools/shared/text.h"

namespace peimrun {

std::optional<std::string> UnbalancedSum(std::span<const uint8_t> table) {
  // The size field is read without a bounds check; callers pass tables that passed
  // CheckDisplayTable, and ByteSum also stops at the span's end.
  const size_t tableSize = LoadLe16(table.data() + kVbtTableSizeOffset);
  if (const uint8_t sum = ByteSum(table, tableSize); sum != 0) {
    return "the " + std::to_string(tableSize) + " bytes the table-size field covers sum to " + Hex(sum, 2) + ", not 0";
  }
  return std::nullopt;
}

std::optional<std::string> NoBoardRow(uint16_t boardId) {
  if (BoardHasRow(boardId)) {
    return std::nullopt;
  }
  return "board " + std::to_string(boardId) + " has no row";
}

std::vector<std::string> DisplayWarnings(std::span<const uint8_t> table, std::span<const uint8_t> setup,
                                         uint16_t boardId) {
  std::vector<std::string> warnings;
  if (const std::optional<std::string> unbalanced = UnbalancedSum(table)) {
    warnings.push_back("the checksum did not balance before the patch: " + *unbalanced);
  }
  // Stricter than the module, which reads any size from kSaSetupLeastSize up: a setup
  // variable of another size is almost always the wrong file.
  if (setup.size() != kSaSetupSize) {
    // Sizes from kSaSetupLeastSize up to kSaSetupSize are still read by the module, so only the
    // wording differs; any size outside that range means the patch is not armed.
    const bool unreadable = setup.size() > kSaSetupSize || setup.size() < kSaSetupLeastSize;
    warnings.push_back("\"SaSetup\" has " + std::to_string(setup.size()) + " bytes, not " +
                       std::to_string(kSaSetupSize) +
                       (unreadable ? ": the module cannot read it, so the patch is not armed"
                                   : ": it may not be the setup variable (the module reads it all the same)"));
  }
  if (const std::optional<std::string> noRow = NoBoardRow(boardId)) {
    warnings.push_back(*noRow + ": no record changed");
  }
  return warnings;
}

}  // namespace peimrun
