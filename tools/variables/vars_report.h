// The reports of `peim-run vars list`, `vars get`, `vars set` and `vars delete`, as text or as
// one JSON object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "include/efi_types.h"
#include "tools/shared/guid_names.h"
#include "tools/store/locate.h"
#include "tools/store/reader.h"
#include "tools/store/writer.h"

namespace peimrun {

struct VarsListReport {
  std::string input;
  store::StoreLocation location;
  store::StoreContents contents;
  GuidNames names;
};

void PrintVarsList(std::ostream& out, const VarsListReport& report);
// The JSON document, written as the records are walked.
void PrintVarsListJson(std::ostream& out, const VarsListReport& report);

struct VarsSetReport {
  std::string input;
  std::string output;
  store::StoreLocation location{};
  std::vector<uint8_t> name;  // UTF-16LE with its terminator
  EFI_GUID vendor{};
  uint32_t attributes = 0;
  size_t data_size = 0;
  size_t record_offset = 0;  // from the store's start
  size_t record_size = 0;
  std::vector<size_t> deleted;  // store offsets of the records set to deleted
  size_t used_before = 0;
  size_t used_after = 0;
  size_t file_size = 0;  // bytes written to OUT
  std::vector<std::string> warnings;
};

void PrintVarsSet(std::ostream& out, const VarsSetReport& report);
nlohmann::ordered_json VarsSetJson(const VarsSetReport& report);

struct VarsGetReport {
  std::string input;
  std::optional<std::string> output;  // where the data went; none: the data is in the report
  store::StoreLocation location{};
  store::VariableRecord record{};
  std::vector<uint8_t> data;
};

void PrintVarsGet(std::ostream& out, const VarsGetReport& report);
nlohmann::ordered_json VarsGetJson(const VarsGetReport& report);

struct VarsDeleteReport {
  std::string input;
  std::string output;
  store::StoreLocation location{};
  std::vector<uint8_t> name;  // UTF-16LE with its terminator
  EFI_GUID vendor{};
  std::vector<store::DeletedCopy> deleted;
  size_t file_size = 0;  // bytes written to OUT
};

void PrintVarsDelete(std::ostream& out, const VarsDeleteReport& report);
nlohmann::ordered_json VarsDeleteJson(const VarsDeleteReport& report);

}  // namespace peimrun
