// The tool's check of a user's display table (variable stores are located by the store
// library, fuzzed by variable_store_fuzz).
//
// Input layout: the whole input is the file, placed flush against a guard page in a buffer
// of exactly its length. Its signature is checked first, whatever its length; a display
// table the layout check accepts is then looked over for warnings (the board identifier read
// from its first two bytes, the whole file standing for a setup variable too), shown as
// `show` shows it (with the board of its first four bytes), and patched by the module on a platform whose other inputs
// are valid: the check's promise is that every byte the module touches lies inside the file, and that a patched table
// balances.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "display/patch_display_table.h"
#include "display/vbt_layout.h"
#include "emu/guarded_buffer.h"
#include "emu/platform.h"
#include "include/le_access.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/display/show_report.h"
#include "tools/display/table_checks.h"
#include "tools/display/warnings.h"

namespace {

constexpr const char* kTarget = "input_files_fuzz";

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

void CheckDisplay(std::span<const uint8_t> file) {
  if (const auto refusal = peimrun::CheckDisplayTableSignature(file)) {
    Require(!refusal->empty(), "a signature refused without a reason");
  }
  const auto reason = peimrun::CheckDisplayTable(file);
  if (reason) {
    Require(!reason->empty(), "a display table refused without a reason");
    return;
  }
  for (const std::string& warning : peimrun::DisplayWarnings(file, file, LoadLe16(file.data()))) {
    Require(!warning.empty(), "an empty warning");
  }
  const peimrun::TableView shown =
      peimrun::ViewTable(file, peimrun::BoardChoice{LoadLe16(file.data()), LoadLe16(file.data() + 2)});
  for (const peimrun::ShownRecord& record : shown.records) {
    for (const peimrun::ShownField& field : record.fields) {
      Require(field.offset + static_cast<size_t>(field.field->width) <= file.size(),
              "a field shown from outside the file");
    }
  }
  emu::PlatformConfig config;
  config.setup = emu::SaSetupData(1, 1, 7);
  config.board_info = emu::BoardInfoData(4, 96);
  config.vbt.assign(file.begin(), file.end());
  emu::Platform platform(std::move(config));
  Require(platform.InstallPolicy() == EFI_SUCCESS, "the harness could not install the policy");
  const EFI_STATUS status =
      PatchDisplayTable(const_cast<EFI_PEI_SERVICES**>(platform.foundation().services()), nullptr, nullptr);
  if (status == EFI_SUCCESS) {
    uint8_t sum = 0;
    for (size_t i = 0; i < LoadLe16(platform.vbt() + kVbtTableSizeOffset); ++i) {
      sum = static_cast<uint8_t>(sum + platform.vbt()[i]);
    }
    Require(sum == 0, "an accepted table does not balance after the patch");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  emu::GuardedBuffer file(size, 1);
  if (size != 0) {
    std::memcpy(file.data(), bytes, size);
  }
  const std::span<const uint8_t> view(file.data(), file.size());
  CheckDisplay(view);
  return 0;
}
