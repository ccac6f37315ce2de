// `peim-run show`: the table as the module sees it, read-only; what a board's row would change
// is what `patch` changes; refusals and warnings are those of `patch`.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/tool/table_builder.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

// Runs the show subcommand in-process on the scratch directory's in.vbt, with the given options
// appended after --vbt, so every test reads its table from that one fixed name.
RunResult Show(const ScratchDir& dir, std::vector<std::string> more) {
  std::vector<std::string> args = {"show", "--vbt", dir / "in.vbt"};
  args.insert(args.end(), more.begin(), more.end());
  return RunTool(args);
}

// Offsets written out rather than taken from the module: 26 the checksum, 375 the stride.
std::vector<uint8_t> Unbalanced(std::vector<uint8_t> table, uint8_t by) {
  // Adds `by` to the checksum byte at offset 26. On a table that summed to zero, the covered bytes
  // then sum to `by` modulo 256: 3 gives a sum of 0x03 and 0xFF gives 0xFF. The uint8_t cast keeps
  // the wrap.
  table[26] = static_cast<uint8_t>(table[26] + by);
  return table;
}

// The table balanced again, its size field covering the whole of it.
std::vector<uint8_t> Balanced(std::vector<uint8_t> table) {
  // Subtracts the byte sum of the whole vector from the checksum, so the new sum is zero modulo
  // 256 whatever the old one was. Callers edit bytes first and balance last, since a later edit
  // would unbalance it again.
  table[26] = static_cast<uint8_t>(table[26] - SumOf(table, table.size()));
  return table;
}

// Writes the stride byte at offset 375 and rebalances, so the stride is the only finding left in
// the table.
std::vector<uint8_t> WithStride(std::vector<uint8_t> table, uint8_t stride) {
  table[375] = stride;
  return Balanced(table);
}

// Overwrites the four signature bytes at the start and rebalances, so a finding about the
// signature is not mixed with a checksum warning. Only four of the five array chars are copied,
// leaving the literal's terminator out.
std::vector<uint8_t> StartingWith(std::vector<uint8_t> table, const char (&start)[5]) {
  std::copy(start, start + 4, table.begin());
  return Balanced(table);
}

// The sample table is reported in text and in JSON, and neither run touches the file.
TEST(Show, TheSampleAsItStandsWritingNothing) {
  ScratchDir dir;
  // sample-table writes the 1792-byte table that the expected lines below describe.
  ASSERT_EQ(RunTool({"sample-table", "--out", dir / "in.vbt"}).exit_code, 0);
  const std::vector<uint8_t> before = ReadBytes(dir / "in.vbt");
  // The modification time is kept beside the bytes, so a rewrite with identical contents would
  // also be caught.
  const auto modified = std::filesystem::last_write_time(dir / "in.vbt");

  const RunResult text = Show(dir, {});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // Each fragment is searched for rather than the whole report compared. Record offsets follow 376
  // + 38 x index: record 2 at 452, record 7 at 642. The 16 delay entries, 2100 tenths of a
  // millisecond each (210.0 ms), sit at 1531, 1541, and so on up to 1681.
  for (const char* line : {
           "peim-run show: '",
           "  signature      \"$VBT\"\n",
           "  display table  1792 bytes, table-size field 1792 (offset 24)\n",
           "  checksum       0x68 (offset 26); the 1792 bytes covered sum to zero: yes\n",
           "  record stride  38 (offset 375)\n",
           "  record 0 (offset 376)\n    device type   0x1806 eDP panel\n"
           "    port          10 DisplayPort port A\n    LSPCON flags  0x00 no LSPCON\n"
           "    AUX channel   0x40 AUX channel A\n    Type-C flags  0x00 not a USB Type-C port\n",
           "  record 2 (offset 452)\n    device type   0x68C6 DisplayPort\n    port          9 DisplayPort port D\n",
           "  record 7 (offset 642)\n    device type   0x0000 no device\n",
           "  eDP power-on delays (T1+T3, in 0.1 ms; offset 1531 + 10 x entry)\n"
           "    entries 0-15  2100 (210.0 ms)\n",
       }) {
    EXPECT_NE(text.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << text.out;
  }
  // Without --board-id, the board section is absent from the text report.
  EXPECT_EQ(text.out.find("would change"), std::string::npos) << "no board asked for:\n" << text.out;

  const RunResult json = Show(dir, {"--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["command"], "show");
  EXPECT_EQ(report["warnings"], nlohmann::json::array());
  // The checksum value 104 is the 0x68 of the text report. Since the sample already sums to zero,
  // balancing_value equals value.
  EXPECT_EQ(report["table"], nlohmann::json::parse(R"({"signature": "$VBT", "display_signature": true,
      "file_size": 1792, "table_size": 1792, "stride": 38, "checksum": {"offset": 26, "value": 104, "sum": 0,
      "sums_to_zero": true, "balancing_value": 104}})"));
  ASSERT_EQ(report["records"].size(), 8u);
  // Record 3 starts at 376 + 3 x 38 = 490. Its fields lie at +2 (device type, two bytes), +16
  // (port), +23 (LSPCON), +25 (AUX) and +33 (Type-C), giving 492, 506, 513, 515 and 523. Device
  // type 26822 is 0x68C6.
  EXPECT_EQ(report["records"][3], nlohmann::json::parse(R"({"record": 3, "offset": 490, "fields": [
      {"field": "device type", "offset": 492, "width": 2, "value": 26822, "meaning": "DisplayPort"},
      {"field": "port", "offset": 506, "width": 1, "value": 7, "meaning": "DisplayPort port B"},
      {"field": "LSPCON flags", "offset": 513, "width": 1, "value": 0, "meaning": "no LSPCON"},
      {"field": "AUX channel", "offset": 515, "width": 1, "value": 16, "meaning": "AUX channel B"},
      {"field": "Type-C flags", "offset": 523, "width": 1, "value": 0, "meaning": "not a USB Type-C port"}]})"));
  ASSERT_EQ(report["delays"].size(), 16u);
  // Entry 15 lies at 1531 + 10 x 15 = 1681, and its value of 2100 in 0.1 ms units is 210.0 ms.
  EXPECT_EQ(report["delays"][15],
            nlohmann::json::parse(R"({"entry": 15, "offset": 1681, "value": 2100, "ms": 210.0})"));
  // With no board asked for, the board key is JSON null rather than absent.
  EXPECT_EQ(report["board"], nullptr);

  // Same bytes, same modification time and no new file name together show that show wrote nothing.
  EXPECT_EQ(ReadBytes(dir / "in.vbt"), before);
  EXPECT_EQ(std::filesystem::last_write_time(dir / "in.vbt"), modified);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt"}));
}

// The README's walk: the sample shown with board 4's row, which ends the report.
TEST(Show, TheBoardsRowInTheReportsWords) {
  ScratchDir dir;
  ASSERT_EQ(RunTool({"sample-table", "--out", dir / "in.vbt"}).exit_code, 0);
  // Board 4 with sub-id 96 is the row the expected block below describes.
  const RunResult text = Show(dir, {"--board-id", "4", "--board-sub-id", "96"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  const std::string expected =
      "What the row of board 4 (BoardSubId 96) would change:\n"
      "  record 2 (offset 452)\n"
      "    device type   0x68C6 DisplayPort                      -> 0x60D6 DisplayPort dual mode (DP++)\n"
      "    port          9 DisplayPort port D                    -> 8 DisplayPort port C\n"
      "    AUX channel   0x30 AUX channel D                      -> 0x20 AUX channel C\n"
      "    Type-C flags  0x00 not a USB Type-C port              -> 0x01 USB Type-C port\n"
      "  record 3 (offset 490)\n"
      "    device type   0x68C6 DisplayPort                      -> 0x0000 no device\n";
  // Guards the substr below, which needs the output to be at least as long as the expected suffix.
  ASSERT_GE(text.out.size(), expected.size());
  // Comparing the tail proves the board section comes last and lists only the fields that change.
  // Record 2's LSPCON flags are not listed because the row leaves them as they are.
  EXPECT_EQ(text.out.substr(text.out.size() - expected.size()), expected) << text.out;
}

// One board and sub-id pair to give both show and patch. The warnings are the lines show must
// give, empty when the board has a row.
struct BoardCase {
  const char* name;
  uint16_t board;
  uint16_t sub;
  std::vector<std::string> warnings;
};

// Makes failure messages print the case name instead of the struct's bytes.
void PrintTo(const BoardCase& c, std::ostream* os) { *os << c.name; }

class ShowBoardTest : public ::testing::TestWithParam<BoardCase> {};

// What show says a row would change is what patch changes, field for field, on a table whose
// records hold other values than the rows write; the warnings are patch's, in show's tense.
TEST_P(ShowBoardTest, AgreesWithPatch) {
  const BoardCase& c = GetParam();
  ScratchDir dir;
  // Seed 7 gives a table whose record fields differ from what the rows write, so every field a row
  // writes appears as a change.
  WriteBytes(dir / "in.vbt", BuildTable({.seed = 7}));
  const std::string board = std::to_string(c.board);
  const std::string sub = std::to_string(c.sub);

  // --power-on-delay is given to patch only. The comparison below takes only patch's changes to
  // records, so the delay changes stay out of it.
  const RunResult patch = RunTool({"patch", "--vbt", dir / "in.vbt", "--out", dir / "out.vbt", "--board-id", board,
                                   "--board-sub-id", sub, "--power-on-delay", "20", "--json"});
  ASSERT_EQ(patch.exit_code, 0) << patch.err;
  const RunResult show = Show(dir, {"--board-id", board, "--board-sub-id", sub, "--json"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  const nlohmann::json report = nlohmann::json::parse(show.out);
  // Show's JSON list of changes must equal patch's records list element for element, offsets and
  // values included.
  EXPECT_EQ(report["board"]["changes"], nlohmann::json::parse(patch.out)["changes"]["records"]);
  EXPECT_EQ(report["board"]["id"], c.board);
  EXPECT_EQ(report["board"]["sub_id"], c.sub);
  // has_row must be true exactly in the cases expecting no warning; only board 1000 lacks a row
  // here.
  EXPECT_EQ(report["board"]["has_row"], c.warnings.empty());
  EXPECT_EQ(report["warnings"], nlohmann::json(c.warnings));
}

// The boards cover several row shapes: a Type-C port, the same board with another sub-id, and rows
// that leave a port alone, set LSPCON, retype a record, set a flag only, or touch three records.
// Board 1000 has no row at all.
INSTANTIATE_TEST_SUITE_P(
    Boards, ShowBoardTest,
    ::testing::Values(BoardCase{"TypeC", 4, 96, {}}, BoardCase{"NoTypeC", 4, 97, {}},
                      BoardCase{"PortLeftAlone", 32, 0, {}}, BoardCase{"Lspcon", 66, 103, {}},
                      BoardCase{"RowClosedForTheSubId", 66, 104, {}}, BoardCase{"RetypeOnly", 68, 0, {}},
                      BoardCase{"FlagOnly", 72, 0, {}}, BoardCase{"ThreeRecords", 98, 0, {}},
                      BoardCase{"NoRow", 1000, 0, {"board 1000 has no row: no record would change"}}),
    [](const ::testing::TestParamInfo<BoardCase>& info) { return std::string(info.param.name); });

// Each case holds a table, show's options for it, the warnings expected in order, and a text
// fragment the report must contain.
struct WarningCase {
  const char* name;
  std::vector<uint8_t> table;
  std::vector<std::string> options;
  std::vector<std::string> warnings;
  const char* shown;  // a line of the text report the finding shows in
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class ShowWarningTest : public ::testing::TestWithParam<WarningCase> {};

// A warning goes to stderr after the report, which is still printed, and into the JSON: exit
// 0. --strict makes the first one the error: exit 1, no report.
TEST_P(ShowWarningTest, WarnsOrRefusesUnderStrict) {
  const WarningCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.vbt", c.table);
  // The expected stderr holds every warning, each prefixed and on its own line, in the order the
  // case lists them.
  std::string lines;
  for (const std::string& warning : c.warnings) {
    lines += "peim-run show: warning: " + warning + "\n";
  }

  // The first run is without --json: exit 0, the exact warning lines on stderr, and the report
  // still printed with the finding in it.
  const RunResult text = Show(dir, c.options);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, lines);
  EXPECT_NE(text.out.find(c.shown), std::string::npos) << "missing: " << c.shown << "\nin:\n" << text.out;

  // A copy of the case's options, so the --json and --strict runs add their flags without changing
  // the case.
  std::vector<std::string> options = c.options;
  options.push_back("--json");
  const RunResult json = Show(dir, options);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["warnings"], nlohmann::json(c.warnings));

  // --strict is added on top of --json, so a refused run must print no JSON either.
  options.push_back("--strict");
  const RunResult strict = Show(dir, options);
  // With no warning, --strict changes nothing, so only the exit code is checked.
  if (c.warnings.empty()) {
    EXPECT_EQ(strict.exit_code, 0) << strict.err;
  } else {
    // Only the first warning turns into the error line, with exit 1. For UnbalancedAndNoRow that
    // is the checksum warning, not the missing row.
    ExpectOneErrorLine(strict, 1, "peim-run show: error: --strict: " + c.warnings.front());
    EXPECT_EQ(strict.out, "");
  }
}

// The cases are a clean table; one unbalanced by 3; a stride of 33, one under the 34 bytes a
// record needs, with a board given so the would-change section shows the module leaving the table
// alone; and an unbalanced 100-byte table size with a board that has no row, giving two warnings.
INSTANTIATE_TEST_SUITE_P(
    Tables, ShowWarningTest,
    ::testing::Values(
        WarningCase{"None", BuildTable({}), {}, {}, "the 1800 bytes covered sum to zero: yes\n"},
        // The sum is off by what was added; taking it back off the checksum balances the table.
        WarningCase{"Unbalanced",
                    Unbalanced(BuildTable({}), 3),
                    {},
                    {"the checksum does not balance: the 1800 bytes the table-size field covers sum to 0x03, not 0"},
                    "the 1800 bytes covered sum to 0x03, not zero: "},
        WarningCase{"StrideBelowRecord",
                    WithStride(BuildTable({}), 33),
                    {"--board-id", "4", "--board-sub-id", "96"},
                    {"the record stride at offset 375 is 33, a record needs 34: the module leaves the table alone"},
                    "would change:\n  nothing: the module leaves a table with a record stride under 34 alone\n"},
        WarningCase{"UnbalancedAndNoRow",
                    Unbalanced(BuildTable({.table_size = 100}), 0xFF),
                    {"--board-id", "65535", "--board-sub-id", "65535"},
                    {"the checksum does not balance: the 100 bytes the table-size field covers sum to 0xFF, not 0",
                     "board 65535 has no row: no record would change"},
                    "What the row of board 65535 (BoardSubId 65535) would change:\n"
                    "  child-device records: no field changed\n"}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

// The checksum that would balance the table is the one it had before it was knocked off.
TEST(Show, NamesTheChecksumThatBalances) {
  ScratchDir dir;
  const std::vector<uint8_t> table = BuildTable({});
  // Adds 0x90 to the checksum of a balanced table, so the stored value is the old one plus 0x90
  // modulo 256 and the covered bytes sum to 0x90.
  WriteBytes(dir / "in.vbt", Unbalanced(table, 0x90));
  const RunResult json = Show(dir, {"--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json checksum = nlohmann::json::parse(json.out)["table"]["checksum"];
  // value is what the file holds now. The uint8_t cast reproduces the wrap when the old checksum
  // plus 0x90 exceeds 255.
  EXPECT_EQ(checksum["value"], static_cast<uint8_t>(table[26] + 0x90));
  EXPECT_EQ(checksum["sum"], 0x90);
  EXPECT_EQ(checksum["sums_to_zero"], false);
  // balancing_value is the stored value minus the sum, which gives back the checksum the table had
  // before.
  EXPECT_EQ(checksum["balancing_value"], table[26]);
}

// Values the sample does not use, named as the table format defines them. Record 5 at 566:
// device type at +2, port at +16, AUX channel at +25.
TEST(Show, ValuesTheSampleDoesNotUseNamed) {
  ScratchDir dir;
  ASSERT_EQ(RunTool({"sample-table", "--out", dir / "in.vbt"}).exit_code, 0);
  std::vector<uint8_t> table = ReadBytes(dir / "in.vbt");
  // Record 5 starts at 376 + 5 x 38 = 566. Bytes 568 and 569 are its device type, low byte first,
  // so the report reads 0x78C6.
  table[568] = 0xC6;
  table[569] = 0x78;
  // 566 + 16 = 582, the port byte.
  table[582] = 12;
  // 566 + 25 = 591, the AUX channel byte.
  table[591] = 0x41;
  // Record 6 starts at 566 + 38 = 604, so 606 and 607 make its device type 0x0112.
  table[606] = 0x12;
  table[607] = 0x01;
  // Balancing after the edits keeps the run free of a checksum warning.
  WriteBytes(dir / "in.vbt", Balanced(table));
  const RunResult text = Show(dir, {});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  for (const char* line : {"    device type   0x78C6 eDP panel\n    port          12 HDMI port E\n",
                           "    AUX channel   0x41 AUX channel A\n",
                           "    device type   0x0112 digital output, TMDS/DVI signalling, dual channel\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << text.out;
  }
}

// Records 5 to 7, which no row writes, need not lie in the file: a record whose fields reach
// past its end is shown as such. Stride 255: record 5 starts at 1651, record 6 at 1906.
TEST(Show, RecordsPastTheEndOfTheFile) {
  ScratchDir dir;
  // File and size field are both 1800 and the stride is 255. Record 5 starts at 1651 and its last
  // field, at +33, lies at 1684, inside the file. Records 6 and 7 start at 1906 and 2161, past
  // byte 1800.
  WriteBytes(dir / "in.vbt", BuildTable({.file_size = 1800, .table_size = 1800, .stride = 255}));
  const RunResult text = Show(dir, {});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Record 5 still has its fields listed, though its stride-sized slot would run past the end.
  EXPECT_NE(text.out.find("  record 5 (offset 1651)\n    device type"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  record 6 (offset 1906)\n    past the end of the file\n  record 7 (offset 2161)\n"
                          "    past the end of the file\n"),
            std::string::npos)
      << text.out;

  // Board 98's row is asked for to show that its changes are placed at the stride-255 offsets.
  const nlohmann::json report =
      nlohmann::json::parse(Show(dir, {"--json", "--board-id", "98", "--board-sub-id", "0"}).out);
  EXPECT_EQ(report["records"][5]["fields"].size(), 5u);
  // A record that does not fit appears in JSON with fields set to null rather than an empty list.
  EXPECT_EQ(report["records"][6], nlohmann::json::parse(R"({"record": 6, "offset": 1906, "fields": null})"));
  // Board 98's row writes records 1 to 3, at 631, 886 and 1141.
  std::set<size_t> offsets;
  for (const nlohmann::json& change : report["board"]["changes"]) {
    offsets.insert(change["offset"].get<size_t>());
  }
  // The changed fields are record 1's Type-C flags at +33, record 2's device type at +2 and AUX
  // channel at +25, and record 3's device type at +2. Collecting them in a set makes the order of
  // changes irrelevant.
  EXPECT_EQ(offsets, (std::set<size_t>{631 + 33, 886 + 2, 886 + 25, 1141 + 2})) << report["board"].dump();
}

// Each case holds a file and options that show must refuse, the exit code (1 for a refused table,
// 2 for a bad command line) and a fragment of the error line.
struct RefusalCase {
  const char* name;
  std::vector<uint8_t> file;
  std::vector<std::string> options;
  int exit_code;
  const char* fragment;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ShowRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal gives one error line, nothing on stdout, an untouched input and no other file.
TEST_P(ShowRefusalTest, OneErrorLineNoReport) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.vbt", c.file);
  const RunResult result = Show(dir, c.options);
  ExpectOneErrorLine(result, c.exit_code, c.fragment);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadBytes(dir / "in.vbt"), c.file);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt"}));
}

// Table ends written out: record 4 at stride 255 ends at byte 1430, the last delay at 1683.
INSTANTIATE_TEST_SUITE_P(
    Files, ShowRefusalTest,
    ::testing::Values(
        RefusalCase{"OtherSignature",
                    StartingWith(BuildTable({}), "MZ\x90\x01"),
                    {},
                    1,
                    "refused: it starts with \"MZ\\x90\\x01\", not \"$VBT\", so it may not be a display table "
                    "(--any-signature shows it all the same)"},
        RefusalCase{"OtherSignatureTooShortAllTheSame",
                    StartingWith(std::vector<uint8_t>(300), "MZ\x90\x01"),
                    {"--any-signature"},
                    1,
                    "too short to hold the record stride at offset 375"},
        RefusalCase{"SizeFieldBeyondFile",
                    BuildTable({.file_size = 1800, .table_size = 1801}),
                    {},
                    1,
                    "refused: the table-size field (offset 24) says 1801 bytes, but the file has 1800"},
        RefusalCase{"ShortForStride",
                    BuildTable({.file_size = 1430 - 1, .table_size = 1000, .stride = 255}),
                    {},
                    1,
                    "with a record stride of 255 the last child-device field written ends at offset 1430"},
        RefusalCase{"ShortForDelays",
                    BuildTable({.file_size = 1683 - 1, .table_size = 1000}),
                    {},
                    1,
                    "the last eDP power-on delay field ends at offset 1683"},
        RefusalCase{"TableSizeLeavesOutTheChecksum", BuildTable({.table_size = 26}), {}, 1, "the table cannot balance"},
        RefusalCase{
            "BoardWithoutSubId", BuildTable({}), {"--board-id", "4"}, 2, "give --board-id and --board-sub-id together"},
        RefusalCase{"SubIdWithoutBoard",
                    BuildTable({}),
                    {"--board-sub-id", "4"},
                    2,
                    "give --board-id and --board-sub-id together"},
        RefusalCase{"BoardOutOfRange", BuildTable({}), {"--board-id", "65536", "--board-sub-id", "0"}, 2, "--board-id"},
        RefusalCase{"NoSuchOption", BuildTable({}), {"--out", "x.vbt"}, 2, "--out"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// On the user's word another signature is shown, and said to be another.
TEST(Show, OtherSignatureTakenOnTheUsersWord) {
  ScratchDir dir;
  // "$VB\x01" differs from the display signature only in its last byte, and rebalancing leaves the
  // signature as the one finding.
  WriteBytes(dir / "in.vbt", StartingWith(BuildTable({}), "$VB\x01"));
  const RunResult text = Show(dir, {"--any-signature"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  // The signature is printed with its non-printable byte escaped as \x01 and marked as taken with
  // --any-signature. Stderr stays empty, so this is a note in the report, not a warning.
  EXPECT_NE(text.out.find("  signature      \"$VB\\x01\", not \"$VBT\" (taken with --any-signature)\n"),
            std::string::npos)
      << text.out;
  const nlohmann::json table = nlohmann::json::parse(Show(dir, {"--any-signature", "--json"}).out)["table"];
  // In JSON the escape is literal backslash text, and display_signature false marks the signature
  // as another one.
  EXPECT_EQ(table["signature"], "$VB\\x01");
  EXPECT_EQ(table["display_signature"], false);
}

TEST(Show, MissingFile) {
  ScratchDir dir;
  // The scratch directory holds no in.vbt, so opening it fails with exit 1.
  ExpectOneErrorLine(Show(dir, {}), 1, "cannot open display table");
  // Without --vbt the command line is refused with exit 2 and an error that names the option.
  ExpectOneErrorLine(RunTool({"show"}), 2, "--vbt");
}

}  // namespace
}  // namespace tooltest
