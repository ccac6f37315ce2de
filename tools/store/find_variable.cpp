/*
 * Finds the live copy of a variable, matched by name and vendor GUID, among a store's parsed
 * records, and reads a stored name as 16-bit units.
 */
#include "tools/store/find_variable.h"

#include <algorithm>

#include "include/le_access.h"
#include "tools/common/guid.h"
#include "tools/store/store_layout.h"

namespace store {

std::vector<uint16_t> NameUnits(std::span<const uint8_t> name) {
  std::vector<uint16_t> units;
  // Stops at the first zero unit. An odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < name.size(); i += 2) {
    const uint16_t unit = LoadLe16(name.data() + i);
    if (unit == 0) {
      break;
    }
    units.push_back(unit);
  }
  return units;
}

// Byte for byte, so the lengths must match too.
bool SameName(std::span<const uint8_t> stored, std::span<const uint8_t> name) {
  return std::equal(stored.begin(), stored.end(), name.begin(), name.end());
}

// A copy mid-deletion still counts as live.
bool IsLiveCopy(const VariableRecord& record, std::span<const uint8_t> name, const EFI_GUID& vendor) {
  return (record.state == kVariableStateAdded || record.state == kVariableStateInDeletedTransition) &&
         hostlib::SameGuid(record.vendor, vendor) && SameName(record.name, name);
}

// Returns the first added copy at once. Failing that, it returns the last in-transition copy, or
// null when neither is found.
const VariableRecord* ReadCopy(const StoreContents& contents, std::span<const uint8_t> name, const EFI_GUID& vendor) {
  const VariableRecord* inTransition = nullptr;
  for (const VariableRecord& record : contents.records) {
    if (!IsLiveCopy(record, name, vendor)) {
      continue;
    }
    if (record.state == kVariableStateAdded) {
      return &record;
    }
    inTransition = &record;
  }
  return inTransition;
}

}  // namespace store
