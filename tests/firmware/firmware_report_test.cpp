// The report's words for what only `firmware` knows: the image it booted, a module file the
// image held, and a "SaSetup" that is absent because it was deleted or was never there.
#include "tools/firmware/firmware_report.h"

#include <sstream>

#include <gtest/gtest.h>

namespace peimrun {
namespace {

// One report to print: `setup` holds the SaSetup bytes or is empty when SaSetup is absent,
// `setup_deleted` tells a deleted SaSetup from one never held, and `replaced` is the module file
// the code image held, if any.
struct ReportCase {
  const char* name;
  std::optional<std::vector<uint8_t>> setup;
  bool setup_deleted;
  std::optional<ReplacedModule> replaced;
  std::vector<const char*> lines;   // each must be in the report
  std::vector<const char*> absent;  // none of these may be
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class FirmwareReportTest : public ::testing::TestWithParam<ReportCase> {};

// Builds one report from fixed options plus the case's SaSetup and module, prints it, finds each
// of `lines` in the text and none of `absent`, then checks that the JSON gives a null
// `replaced_module` exactly when the case replaced nothing.
TEST_P(FirmwareReportTest, SaysWhatTheBootHad) {
  FirmwareOptions options;
  options.vbt = "t.bin";
  options.code = "/images/board.fd";
  options.form = "te";
  options.board_id = 4;
  options.board_sub_id = 96;
  // Kept in step with `report.setup`, so the options and the report agree on whether SaSetup is
  // absent.
  options.no_setup = !GetParam().setup;
  FirmwareReport report;
  // The report points at `options` rather than holding a copy, so `options` must outlive every
  // print and JSON call below.
  report.options = &options;
  report.form = options.form;
  report.setup = GetParam().setup;
  report.setup_deleted = GetParam().setup_deleted;
  report.table = std::vector<uint8_t>(64, 0);
  // The boot's table is the same 64 zero bytes as the report's own table.
  report.boot.table = report.table;
  report.image.path = "/cache/board-te.fd";
  report.image.replaced = GetParam().replaced;
  report.emulated = {"not armed: no SaSetup", kAgrees, kAgrees};
  std::ostringstream out;
  PrintFirmwareReport(out, report);
  for (const char* line : GetParam().lines) {
    EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
  }
  for (const char* line : GetParam().absent) {
    EXPECT_EQ(out.str().find(line), std::string::npos) << line << "\n" << out.str();
  }
  const nlohmann::ordered_json json = FirmwareReportJson(report);
  EXPECT_EQ(json["image"]["replaced_module"].is_null(), !GetParam().replaced);
}

// The fields of ReplacedModule map onto the expected line in order: volume 1, its description,
// offset 0x27268, the held file's 2236 bytes, then the built te file's 1932 bytes.
INSTANTIATE_TEST_SUITE_P(
    FirmwareReport, FirmwareReportTest,
    ::testing::Values(
        ReportCase{"SetupNeverHeld",
                   std::nullopt,
                   false,
                   std::nullopt,
                   {"peim-run firmware: 't.bin' in '/images/board.fd' under QEMU, the module as te\n",
                    "  SaSetup        absent\n"},
                   {"deleted", "module         replaced", "32-bit OVMF"}},
        ReportCase{"SetupDeleted",
                   std::nullopt,
                   true,
                   std::nullopt,
                   {"  SaSetup        absent: deleted from the variables copy\n"},
                   {}},
        ReportCase{"ModuleReplaced",
                   std::vector<uint8_t>(598, 0),
                   false,
                   ReplacedModule{1, "volume at 0x0 (from the image file)", 0x27268, 2236, 1932},
                   {"  module         replaced: the code image held the module's file at 0x27268 in volume 1 (volume "
                    "at 0x0 (from the image file)), 2236 bytes; the built te file, 1932 bytes, took its place\n",
                    "  SaSetup        598 bytes: "},
                   {"absent"}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
// Under --count-instructions the stand-in's counts reach the report and the JSON, with the
// store conversion a single boot gives: its notification less the quick one's.
TEST(FirmwareReportCounts, GiveEachCountAndTheStoreConversion) {
  // Here no SaSetup is held and the module is pe32; only `count_instructions` changes between the
  // two prints below.
  FirmwareOptions options;
  options.vbt = "t.bin";
  options.code = "c.fd";
  options.board_id = 4;
  options.board_sub_id = 96;
  options.no_setup = true;
  FirmwareReport report;
  report.options = &options;
  report.form = "pe32";
  report.table = std::vector<uint8_t>(64, 0);
  report.boot.table = report.table;
  report.boot.counts = {
      {"notify-quick-callback", 440}, {"notify-variable-store", 2499}, {"install-silicon-policy", 10055}};
  report.emulated = {"armed", kAgrees, kAgrees};

  std::ostringstream plain;
  PrintFirmwareReport(plain, report);
  // While `count_instructions` is off, the counts are left out of both the text and the JSON, even
  // though the boot has them.
  EXPECT_EQ(plain.str().find("Guest instructions"), std::string::npos) << "counts are cycles without -icount";
  EXPECT_TRUE(FirmwareReportJson(report)["counts"].is_null());

  options.count_instructions = true;
  std::ostringstream counted;
  PrintFirmwareReport(counted, report);
  // The store conversion is notify-variable-store less notify-quick-callback: 2499 - 440 = 2059.
  for (const char* line : {"  notify-variable-store   2499\n", "  install-silicon-policy  10055\n",
                           "  store conversion        2059 (notify-variable-store less notify-quick-callback"}) {
    EXPECT_NE(counted.str().find(line), std::string::npos) << line << "\n" << counted.str();
  }
  // The JSON gives each measured count under `measured`, with the derived figure beside them as
  // `store_conversion`.
  const nlohmann::ordered_json counts = FirmwareReportJson(report)["counts"];
  EXPECT_EQ(counts["measured"]["notify-quick-callback"], 440);
  EXPECT_EQ(counts["measured"]["install-silicon-policy"], 10055);
  EXPECT_EQ(counts["store_conversion"], 2059);

  // Without the quick baseline there is no conversion figure to give.
  report.boot.counts = {{"notify-variable-store", 2499}};
  // With notify-quick-callback missing, `store_conversion` is null rather than a figure against
  // zero.
  EXPECT_TRUE(FirmwareReportJson(report)["counts"]["store_conversion"].is_null());
}

}  // namespace peimrun
