/*
 * Lists the variables of a converted store, in store order, as an aligned text table or as a JSON
 * array. The table's name and attribute columns are padded by UTF-8 character count. The attribute
 * column widens to fit its longest entry.
 */
#include "tools/variables/store_variables.h"

#include <algorithm>
#include <iomanip>

#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"
#include "tools/variables/store_words.h"

namespace peimrun {

void PrintStoreVariables(std::ostream& out, const OutputStore& store) {
  out << "\nVariables carried over (state 0x3F, added): " << store.variables.size() << "\n";
  if (store.variables.empty()) {
    // An empty store prints only the count line, with no table header.
    return;
  }
  // Unknown attribute bits make the flags up to 31 characters wide; the column grows to its
  // widest entry rather than run into the data size.
  size_t attributesWidth = 16;
  for (const store::VariableRecord& variable : store.variables) {
    attributesWidth = std::max(attributesWidth, AttributeText(variable.attributes).size() + 2);
  }
  out << "  " << std::right << std::setw(4) << "#"
      << "  " << std::left << std::setw(24) << "name" << std::setw(40) << "vendor GUID"
      << PadRight("attributes", attributesWidth) << "data size\n";
  for (size_t i = 0; i < store.variables.size(); ++i) {
    const store::VariableRecord& variable = store.variables[i];
    // Names pass through Printable so control bytes cannot break the row. PadRight, unlike setw,
    // counts characters, so non-ASCII names still align.
    out << "  " << std::right << std::setw(4) << i << "  " << std::left
        << PadRight(Printable(DecodeUtf16Name(variable.name)), 24) << std::setw(40) << GuidText(variable.vendor)
        << PadRight(AttributeText(variable.attributes), attributesWidth) << variable.data_size << "\n";
  }
}

nlohmann::ordered_json StoreVariablesJson(const OutputStore& store) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < store.variables.size(); ++i) {
    const store::VariableRecord& variable = store.variables[i];
    // The JSON carries the raw attribute word and its flag names, plus the record's offset, which
    // the text table leaves out.
    list.push_back({{"index", i},
                    {"name", DecodeUtf16Name(variable.name)},
                    {"vendor_guid", GuidText(variable.vendor)},
                    {"attributes", variable.attributes},
                    {"attribute_flags", AttributeFlags(variable.attributes)},
                    {"data_size", variable.data_size},
                    {"offset", variable.offset}});
  }
  return list;
}

}  // namespace peimrun
