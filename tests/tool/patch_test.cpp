// `peim-run patch` on table files: the written file compared byte by byte with a model of
// the patch, the refusals, the closed gate, --setup, and the JSON report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "display/vbt_layout.h"
#include "include/le_access.h"
#include "tests/support/volume_builder.h"
#include "tests/tool/store_builder.h"
#include "tests/tool/table_builder.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

// One byte or word a correct patch stores into a child-device record: the record index, the
// field's offset inside the record, a width where 2 means a little-endian 16-bit store and
// anything else one byte, the value, and or_bits, which ORs the value into the byte already there
// instead of replacing it, so flag bits beside it survive.
struct Write {
  size_t record;
  size_t field;
  int width;
  uint32_t value;
  bool or_bits = false;
};

// The pair of writes that makes a record a DisplayPort dual-mode device on AUX channel C; most
// board rows below include it for record 2.
std::vector<Write> DualMode(size_t record) {
  return {{record, kChildDeviceTypeOffset, 2, kDeviceTypeDisplayPortDualMode},
          {record, kChildDeviceAuxChannelOffset, 1, kAuxChannelC}};
}

// Joins groups of writes in the order given; Model applies them in that order, so if two writes
// ever hit the same byte the later one wins.
std::vector<Write> Concat(std::vector<std::vector<Write>> parts) {
  std::vector<Write> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// Record 2's port set to DisplayPort C, shared by several rows.
const Write kPort2 = {2, kChildDevicePortOffset, 1, kPortDisplayPortC};
// Record 3's 16-bit device type set to none, shared by several rows.
const Write kNone3 = {3, kChildDeviceTypeOffset, 2, kDeviceTypeNone};

// The table a correct patch makes of `in`: the row's writes, the delays, a balanced checksum.
std::vector<uint8_t> Model(std::vector<uint8_t> table, const std::vector<Write>& writes, uint8_t delayMs) {
  // The stride is read from the table itself, so the model follows whatever stride BuildTable
  // wrote; record r's field then sits at kChildDeviceArrayOffset + r * stride + field, e.g. record
  // 2 at stride 38 starts 76 bytes into the array.
  const size_t stride = table[kChildDeviceStrideOffset];
  for (const Write& w : writes) {
    // The cases keep record and field small enough for this offset to land inside the table, even
    // at stride 255.
    uint8_t* at = table.data() + kChildDeviceArrayOffset + w.record * stride + w.field;
    if (w.width == 2) {
      StoreLe16(at, static_cast<uint16_t>(w.value));
    } else {
      *at = static_cast<uint8_t>(w.or_bits ? (*at | w.value) : w.value);
    }
  }
  // Every eDP power-sequence slot gets delayMs * 10 as a little-endian word, spaced
  // kEdpPowerSequenceSpacing apart; 200 gives 2000, which the JSON test also expects, and the
  // largest option value 255 gives 2550, still inside 16 bits. The delays are written even when
  // the row has no record writes.
  for (size_t k = 0; k < kEdpPowerSequenceCount; ++k) {
    StoreLe16(table.data() + kEdpPowerOnDelayOffset + k * kEdpPowerSequenceSpacing,
              static_cast<uint16_t>(delayMs * 10));
  }
  // The checksum covers the first `length` bytes named by the table-size field; subtracting their
  // sum from the checksum byte makes them total 0 modulo 256. Example: covered bytes summing to
  // 0x05 with a checksum of 0x10 give a new checksum of 0x0B. This balances only while the
  // checksum byte lies inside `length`.
  const size_t length = LoadLe16(table.data() + kVbtTableSizeOffset);
  table[kVbtChecksumOffset] = static_cast<uint8_t>(table[kVbtChecksumOffset] - SumOf(table, length));
  return table;
}

// Offsets where the two tables disagree, looked at only over the shorter length; callers assert
// the sizes separately so that a length change is not missed, and an empty result then means
// identical bytes.
std::vector<size_t> DifferingOffsets(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      offsets.push_back(i);
    }
  }
  return offsets;
}

// Decimal text for a numeric command-line option.
std::string Number(uint32_t value) { return std::to_string(value); }

// Runs `peim-run patch` on files in `dir` with the board ids and any further options; `in` and
// `out` default to in.vbt and out.vbt, and passing the same name for both patches in place.
RunResult Patch(const ScratchDir& dir, uint16_t board, uint16_t sub, std::vector<std::string> more,
                const std::string& in = "in.vbt", const std::string& out = "out.vbt") {
  // Paths are joined with the scratch directory, so the tool never depends on the working
  // directory.
  std::vector<std::string> args = {"patch",      "--vbt",       dir / in,         "--out",    dir / out,
                                   "--board-id", Number(board), "--board-sub-id", Number(sub)};
  args.insert(args.end(), more.begin(), more.end());
  return RunTool(args);
}

// One board row to check: the ids, the writes that row must make, the delay option (200 unless
// given) and the stride BuildTable puts in the table (38 unless given).
struct RowCase {
  const char* name;
  uint16_t board;
  uint16_t sub;
  std::vector<Write> writes;
  uint8_t delay = 200;
  uint8_t stride = 38;
};

// Names the case in test listings and failure messages instead of dumping its fields.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class PatchRowTest : public ::testing::TestWithParam<RowCase> {};

// The output must match Model byte for byte, still sum to zero, say so in the report, and be left
// as it is by a second run.
TEST_P(PatchRowTest, ChangesExactlyTheRowTheDelaysAndTheChecksum) {
  const RowCase& c = GetParam();
  ScratchDir dir;
  // The seed differs per row so each case patches different surrounding bytes; board 4, sub-id 96
  // gives 4 * 7 + 96 = 124.
  const std::vector<uint8_t> in = BuildTable({.stride = c.stride, .seed = c.board * 7u + c.sub});
  // The input starts balanced, so the zero sum checked after the run comes from the patch keeping
  // the balance.
  ASSERT_EQ(SumOf(in, in.size()), 0);
  WriteBytes(dir / "in.vbt", in);

  const RunResult result = Patch(dir, c.board, c.sub, {"--power-on-delay", Number(c.delay)});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const std::vector<uint8_t> out = ReadBytes(dir / "out.vbt");
  // The expected table is built from the input, never from the tool's output, so a wrong write
  // cannot confirm itself.
  const std::vector<uint8_t> expected = Model(in, c.writes, c.delay);
  // Sizes are compared first because DifferingOffsets ignores bytes past the shorter table.
  ASSERT_EQ(out.size(), in.size());
  EXPECT_EQ(DifferingOffsets(out, expected), std::vector<size_t>{}) << "bytes that differ from the model";
  EXPECT_EQ(SumOf(out, out.size()), 0) << "the patched table no longer sums to zero";
  EXPECT_NE(result.out.find("sum to zero: yes"), std::string::npos) << result.out;

  // A second run changes nothing more.
  const RunResult again = Patch(dir, c.board, c.sub, {"--power-on-delay", Number(c.delay)}, "out.vbt", "again.vbt");
  // Patching the patched table again must be a fixed point: the values are set, the OR bits are
  // already set, the delays are the same and the checksum rebalances to the same byte.
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(ReadBytes(dir / "again.vbt"), out);
}

// Rows with no writes (Board66Unlisted, Board6Unlisted, BoardTopUnlisted) still get the delays and
// checksum from Model; DelayZero and DelayTop take the ends of the 8-bit delay, and WideStride and
// LargestStride move the records apart.
INSTANTIATE_TEST_SUITE_P(
    BoardRows, PatchRowTest,
    ::testing::Values(
        RowCase{"Board4TypeC", 4, 96,
                Concat({DualMode(2), {kPort2, {2, kChildDeviceTypeCOffset, 1, kUsbTypeCBit, true}, kNone3}})},
        RowCase{"Board4NoTypeC", 4, 97, Concat({DualMode(2), {kPort2, kNone3}})},
        RowCase{"Board19", 19, 0, Concat({DualMode(2), {kPort2, kNone3}})},
        RowCase{"Board32KeepsPort", 32, 96, Concat({DualMode(2), {kNone3}})},
        RowCase{"Board66Listed", 66, 103,
                Concat({{{1, kChildDeviceLspconOffset, 1, kLspconPresentBit, true}},
                        DualMode(2),
                        {kPort2, {3, kChildDeviceTypeCOffset, 1, kUsbTypeCBit, true}}})},
        RowCase{"Board66Unlisted", 66, 104, {}},
        RowCase{"Board67", 67, 0, Concat({DualMode(2), {{2, kChildDeviceLspconOffset, 1, kLspconPresentBit, true}}})},
        RowCase{"Board68", 68, 0, {{4, kChildDeviceTypeOffset, 2, kDeviceTypeDisplayPort}}},
        RowCase{"Board72", 72, 0, {{1, kChildDeviceTypeCOffset, 1, kUsbTypeCBit, true}}},
        RowCase{"Board98", 98, 0,
                Concat({{{1, kChildDeviceTypeCOffset, 1, kUsbTypeCBit, true}}, DualMode(2), {kNone3}})},
        RowCase{"Board6Unlisted", 6, 96, {}}, RowCase{"BoardTopUnlisted", 0xFFFF, 0xFFFF, {}},
        RowCase{"DelayZero", 4, 96,
                Concat({DualMode(2), {kPort2, {2, kChildDeviceTypeCOffset, 1, kUsbTypeCBit, true}, kNone3}}), 0},
        RowCase{"DelayTop", 68, 0, {{4, kChildDeviceTypeOffset, 2, kDeviceTypeDisplayPort}}, 255},
        RowCase{"WideStride", 98, 0,
                Concat({{{1, kChildDeviceTypeCOffset, 1, kUsbTypeCBit, true}}, DualMode(2), {kNone3}}), 200, 64},
        // Record 4 is the last one a row writes: with the largest stride it still ends inside
        // an 1800-byte table, though record 7 would not.
        RowCase{"LargestStride", 68, 0, {{4, kChildDeviceTypeOffset, 2, kDeviceTypeDisplayPort}}, 200, 255}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// Writing over the input must leave exactly one file behind, with the permission bits it had.
TEST(PatchFile, OutMayBeInAndKeepsItsPermissions) {
  ScratchDir dir;
  const std::vector<uint8_t> in = BuildTable({});
  WriteBytes(dir / "in.vbt", in);
  // A mode set on purpose, so the check below shows it was carried over rather than recreated with
  // a default.
  ASSERT_EQ(chmod((dir / "in.vbt").c_str(), 0640), 0);

  const RunResult result = Patch(dir, 68, 0, {"--power-on-delay", "50"}, "in.vbt", "in.vbt");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadBytes(dir / "in.vbt"), Model(in, {{4, kChildDeviceTypeOffset, 2, kDeviceTypeDisplayPort}}, 50));
  // No temporary or backup file may remain in the directory after an in-place write.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt"}));
  struct stat info {};
  ASSERT_EQ(stat((dir / "in.vbt").c_str(), &info), 0);
  // Masked with 07777 so the setuid, setgid and sticky bits count as well as the rwx bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// OUT may be a link to IN: the table it names is patched, and the link stays a link.
TEST(PatchFile, OutMayBeALinkToIn) {
  ScratchDir dir;
  const std::vector<uint8_t> in = BuildTable({});
  WriteBytes(dir / "in.vbt", in);
  // The link target is relative, so it resolves inside the scratch directory.
  ASSERT_EQ(symlink("in.vbt", (dir / "link.vbt").c_str()), 0);

  const RunResult result = Patch(dir, 68, 0, {"--power-on-delay", "50"}, "in.vbt", "link.vbt");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadBytes(dir / "in.vbt"), Model(in, {{4, kChildDeviceTypeOffset, 2, kDeviceTypeDisplayPort}}, 50));
  struct stat info {};
  // lstat, not stat, looks at the link itself; a regular file here would mean the link was
  // replaced.
  ASSERT_EQ(lstat((dir / "link.vbt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt", "link.vbt"}));
}

// The smallest table-size field that covers the checksum byte: the patch balances it.
TEST(PatchFile, TableSizeJustCoveringTheChecksumBalances) {
  // With the size field at checksum offset + 1 the checksum is the last covered byte, so the sum
  // below runs over exactly those bytes.
  ScratchDir dir;
  WriteBytes(dir / "in.vbt", BuildTable({.table_size = kVbtChecksumOffset + 1}));
  const RunResult result = Patch(dir, 4, 96, {"--power-on-delay", "1"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(SumOf(ReadBytes(dir / "out.vbt"), kVbtChecksumOffset + 1), 0);
}

// A table shape BuildTable makes and that the tool must refuse, with a fragment its one error line
// must contain.
struct RefusalCase {
  const char* name;
  TableShape table;
  const char* fragment;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class PatchRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A refused table, or a callback that fails, writes nothing and leaves an existing OUT alone.
TEST_P(PatchRefusalTest, ExitsOneAndWritesNothing) {
  const RefusalCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.vbt", BuildTable(c.table));
  // An existing file with known bytes, to show that a refused run does not replace it.
  const std::vector<uint8_t> previous = {'o', 'l', 'd'};
  WriteBytes(dir / "old.vbt", previous);

  // Each shape is tried towards a new name and towards the existing file, and each run must exit 1
  // with a single line on stderr.
  for (const std::string out : {"out.vbt", "old.vbt"}) {
    const RunResult result = Patch(dir, 4, 96, {"--power-on-delay", "20"}, "in.vbt", out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(LineCount(result.err), 1u) << result.err;
    EXPECT_NE(result.err.find(c.fragment), std::string::npos) << result.err;
  }
  // Neither run created out.vbt, and old.vbt still holds its three bytes.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt", "old.vbt"}));
  EXPECT_EQ(ReadBytes(dir / "old.vbt"), previous);
}

// Table ends written out: record 4 at stride 255 ends at byte 1430, the last delay at 1683.
INSTANTIATE_TEST_SUITE_P(
    Tables, PatchRefusalTest,
    ::testing::Values(
        RefusalCase{"SizeFieldBeyondFile", {.file_size = 1800, .table_size = 1801}, "refused: the table-size field"},
        RefusalCase{"ShortForStride", {.file_size = 1430 - 1, .table_size = 1000, .stride = 255}, "stride of 255"},
        RefusalCase{"ShortForDelays", {.file_size = 1683 - 1, .table_size = 1000}, "refused"},
        RefusalCase{"NoStride", {.file_size = 300, .table_size = 300}, "refused"},
        RefusalCase{"TableSizeZero", {.table_size = 0}, "the table cannot balance"},
        RefusalCase{"TableSizeLeavesOutTheChecksum", {.table_size = kVbtChecksumOffset}, "the table cannot balance"},
        RefusalCase{"StrideBelowRecord", {.stride = 33}, "EFI_UNSUPPORTED"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A way to close the gate: either options, or an empty option list meaning the bytes go to a file
// passed with --setup, plus the reason text the report must give.
struct GateCase {
  const char* name;
  std::vector<std::string> setup_options;  // empty: setup from the file below
  std::vector<uint8_t> setup_file;
  const char* reason;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

// Cases come from the Setups instantiation below.
class PatchGateTest : public ::testing::TestWithParam<GateCase> {};

// With the gate closed the tool still writes OUT, but as an exact copy of IN.
TEST_P(PatchGateTest, ClosedGateWritesTheTableUnchanged) {
  const GateCase& c = GetParam();
  ScratchDir dir;
  const std::vector<uint8_t> in = BuildTable({});
  WriteBytes(dir / "in.vbt", in);
  std::vector<std::string> options = c.setup_options;
  // Cases given as a file get their bytes written here and passed through --setup.
  if (options.empty()) {
    WriteBytes(dir / "setup.bin", c.setup_file);
    options = {"--setup", dir / "setup.bin"};
  }

  const RunResult text = Patch(dir, 4, 96, options);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Not even the delays or the checksum may change when the gate stays closed.
  EXPECT_EQ(ReadBytes(dir / "out.vbt"), in);
  EXPECT_NE(text.out.find("gate           not armed: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(c.reason), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("unchanged: the patch was not armed"), std::string::npos) << text.out;

  // The JSON run writes out.vbt again and must report the same outcome: written, unchanged, and no
  // callback run.
  options.push_back("--json");
  const RunResult json = Patch(dir, 4, 96, options);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["road"]["gate"]["armed"], false);
  EXPECT_EQ(report["road"]["callback"]["ran"], false);
  EXPECT_EQ(report["written"], true);
  EXPECT_EQ(report["unchanged"], true);
}

// A setup variable of `size` bytes filled with `fill`, with enable A at byte 69, enable B at byte
// 71 and the delay at byte 72; these are set only when size is at least 73, so SetupBytes(72, 1,
// 1, 9) is 72 zero bytes.
std::vector<uint8_t> SetupBytes(size_t size, uint8_t enableA, uint8_t enableB, uint8_t delay, uint8_t fill = 0) {
  std::vector<uint8_t> setup(size, fill);
  if (size > 72) {
    setup[69] = enableA;
    setup[71] = enableB;
    setup[72] = delay;
  }
  return setup;
}

// Byte values of 0 and 2 both close the gate, and 0x2 shows the option takes hexadecimal; 599
// bytes fails with EFI_BUFFER_TOO_SMALL while 72 bytes and an empty file fail with
// EFI_BAD_BUFFER_SIZE.
INSTANTIATE_TEST_SUITE_P(
    Setups, PatchGateTest,
    ::testing::Values(GateCase{"EnableBZero", {"--power-on-delay", "9", "--enable-b", "0"}, {}, "(byte 71) is 0"},
                      GateCase{"EnableAZero", {"--power-on-delay", "9", "--enable-a", "0"}, {}, "(byte 69) is 0"},
                      GateCase{"EnableATwo", {"--power-on-delay", "9", "--enable-a", "2"}, {}, "(byte 69) is 2"},
                      GateCase{"EnableBTwo", {"--power-on-delay", "9", "--enable-b", "0x2"}, {}, "(byte 71) is 2"},
                      GateCase{"SetupFileGateClosed", {}, SetupBytes(598, 1, 0, 9), "(byte 71) is 0"},
                      GateCase{"SetupFileTooLong", {}, SetupBytes(599, 1, 1, 9), "EFI_BUFFER_TOO_SMALL"},
                      GateCase{"SetupFileTooShort", {}, SetupBytes(72, 1, 1, 9), "EFI_BAD_BUFFER_SIZE"},
                      GateCase{"SetupFileEmpty", {}, {}, "EFI_BAD_BUFFER_SIZE"}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// The whole file is the variable: its other bytes do not matter, and it may be as short as
// the bytes the module reads.
TEST(PatchSetup, SetupFileGivesWhatTheOptionsGive) {
  ScratchDir dir;
  WriteBytes(dir / "in.vbt", BuildTable({}));
  // The reference output comes from options alone, for board 98 with a 123 ms delay.
  ASSERT_EQ(Patch(dir, 98, 0, {"--power-on-delay", "123"}, "in.vbt", "by-options.vbt").exit_code, 0);
  // 598 is the full size and 73 the least that holds byte 72; the 0x5C fill shows the bytes the
  // module does not read change nothing.
  for (const size_t size : {size_t{598}, size_t{73}}) {
    WriteBytes(dir / "setup.bin", SetupBytes(size, 1, 1, 123, 0x5C));
    const RunResult result = Patch(dir, 98, 0, {"--setup", dir / "setup.bin"}, "in.vbt", "by-file.vbt");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(ReadBytes(dir / "by-file.vbt"), ReadBytes(dir / "by-options.vbt")) << size << "-byte setup";
  }
}

// A callback that fails writes nothing, so whether OUT holds IN's bytes has no answer.
TEST(PatchJson, FailedCallbackSaysNothingWritten) {
  ScratchDir dir;
  // One below the least stride makes the callback fail, as StrideBelowRecord does among the
  // refusals.
  WriteBytes(dir / "in.vbt", BuildTable({.stride = kChildDeviceLeastStride - 1}));
  const RunResult result = Patch(dir, 4, 96, {"--power-on-delay", "20", "--json"});
  EXPECT_EQ(result.exit_code, 1);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["written"], false);
  // With nothing written, `unchanged` is null rather than true or false.
  EXPECT_TRUE(report["unchanged"].is_null()) << report["unchanged"];
  EXPECT_EQ(report["road"]["callback"]["status"], "EFI_UNSUPPORTED");
  // The failed run leaves no OUT file behind.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt"}));
}

// The same checksum step as in Model, with no writes: the covered bytes end up summing to 0.
std::vector<uint8_t> Balanced(std::vector<uint8_t> table) {
  const size_t length = LoadLe16(table.data() + kVbtTableSizeOffset);
  table[kVbtChecksumOffset] = static_cast<uint8_t>(table[kVbtChecksumOffset] - SumOf(table, length));
  return table;
}

// The table with its covered bytes summing to `sum` instead of zero.
std::vector<uint8_t> SummingTo(std::vector<uint8_t> table, uint8_t sum) {
  // Balancing first and then adding `sum` to the checksum byte makes the covered bytes total
  // exactly `sum`; a sum of 1 yields the "sum to 0x01" warning below.
  table = Balanced(std::move(table));
  table[kVbtChecksumOffset] = static_cast<uint8_t>(table[kVbtChecksumOffset] + sum);
  return table;
}

// Overwrites the first bytes with `start` and rebalances, so the new signature is the only thing
// that differs.
std::vector<uint8_t> StartingWith(std::vector<uint8_t> table, const std::string& start) {
  std::copy(start.begin(), start.end(), table.begin());
  return Balanced(std::move(table));
}

// Random bytes, but for the three fields that let the tool run the module on them.
std::vector<uint8_t> RandomTable() {
  std::vector<uint8_t> table(2048);
  uint32_t state = 0x2545F491;
  for (uint8_t& byte : table) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  // A signature other than "$VBT", so the table is patched only with --any-signature.
  std::copy_n("RAND", 4, table.begin());
  // The size field covers all 2048 bytes, and the stride is one the module accepts.
  StoreLe16(table.data() + kVbtTableSizeOffset, static_cast<uint16_t>(table.size()));
  table[kChildDeviceStrideOffset] = 38;
  // Unbalanced on purpose, to 0x2A, which the RandomBytesTaken warning names.
  return SummingTo(std::move(table), 0x2A);
}

// A table and board with the exact warnings expected, in order, and extra options added after
// "--power-on-delay 20".
struct WarningCase {
  const char* name;
  std::vector<uint8_t> table;
  uint16_t board;
  uint16_t sub;
  std::vector<std::string> warnings;
  std::vector<std::string> options = {};  // beside --power-on-delay 20
};

void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.name; }

class PatchWarningTest : public ::testing::TestWithParam<WarningCase> {};

// Warnings go to stderr after the report and into the JSON, the run still succeeds; with
// --strict they refuse the run, naming the first, and nothing is written.
TEST_P(PatchWarningTest, WarnsOrRefusesUnderStrict) {
  const WarningCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.vbt", c.table);
  // Each warning becomes one stderr line, in the order the case lists them.
  std::string lines;
  for (const std::string& warning : c.warnings) {
    lines += "peim-run patch: warning: " + warning + "\n";
  }

  // Builds one run's options: the delay, then the case's own options, then this run's extras.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> options = {"--power-on-delay", "20"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    options.insert(options.end(), more.begin(), more.end());
    return options;
  };

  const RunResult text = Patch(dir, c.board, c.sub, with({}));
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, lines);
  // A warning does not stop the write; the report still says what was written.
  EXPECT_NE(text.out.find("wrote "), std::string::npos) << text.out;

  const RunResult json = Patch(dir, c.board, c.sub, with({"--json"}));
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, lines);
  // The JSON carries the same warning strings in the same order.
  EXPECT_EQ(nlohmann::json::parse(json.out)["warnings"], nlohmann::json(c.warnings));

  // --strict writes to strict.vbt, so a refusal shows as that file being absent.
  const RunResult strict = Patch(dir, c.board, c.sub, with({"--strict"}), "in.vbt", "strict.vbt");
  if (c.warnings.empty()) {
    EXPECT_EQ(strict.exit_code, 0) << strict.err;
    EXPECT_EQ(strict.err, "");
  } else {
    // Only the first warning is named in the refusal.
    ExpectOneErrorLine(strict, 1, "--strict: " + c.warnings.front());
    EXPECT_EQ(strict.out, "");
    // Only the files from the earlier two runs are present; strict.vbt was never created.
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt", "out.vbt"})) << "--strict wrote OUT";
  }
}

// Board 66 with sub-id 104 has a row that changes nothing, which is not a warning, while board
// 1000 has no row at all; RandomBytesTaken reports the checksum before the missing row, so
// --strict names the checksum.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PatchWarningTest,
    ::testing::Values(
        WarningCase{"None", BuildTable({}), 4, 96, {}},
        WarningCase{"UnlistedBoard", BuildTable({}), 1000, 0, {"board 1000 has no row: no record changed"}},
        WarningCase{"TopBoard", BuildTable({}), 0xFFFF, 0xFFFF, {"board 65535 has no row: no record changed"}},
        WarningCase{"RowThatChangesNothingForTheSubId", BuildTable({}), 66, 104, {}},
        WarningCase{"Unbalanced",
                    SummingTo(BuildTable({}), 1),
                    4,
                    96,
                    {"the checksum did not balance before the patch: the 1800 bytes the table-size field covers "
                     "sum to 0x01, not 0"}},
        WarningCase{"UnbalancedShortTable",
                    SummingTo(BuildTable({.table_size = 100}), 0xFF),
                    4,
                    96,
                    {"the checksum did not balance before the patch: the 100 bytes the table-size field covers "
                     "sum to 0xFF, not 0"}},
        // Taken on the user's word, another signature is no longer a finding of its own.
        WarningCase{"OtherSignatureTaken", StartingWith(BuildTable({}), "$VBS"), 4, 96, {}, {"--any-signature"}},
        WarningCase{"RandomBytesTaken",
                    RandomTable(),
                    1000,
                    7,
                    {"the checksum did not balance before the patch: the 2048 bytes the table-size field covers "
                     "sum to 0x2A, not 0",
                     "board 1000 has no row: no record changed"},
                    {"--any-signature"}}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

// A file without the "$VBT" signature and its first bytes as the error quotes them.
struct SignatureCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* shown;  // the first bytes as the error shows them
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

// Cases come from the Files instantiation below.
class PatchSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

// A file that does not start with "$VBT" is refused before the module runs, even in place,
// and is left byte for byte as it was; the error names the option that takes it.
TEST_P(PatchSignatureTest, RefusesInPlaceAndNamesTheOverride) {
  // The run is in place, so a refusal must leave the only copy intact.
  const SignatureCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.vbt", c.file);

  const RunResult result = Patch(dir, 4, 96, {"--power-on-delay", "50"}, "in.vbt", "in.vbt");
  // The quoted start, the option that would allow the file, and "nothing written" all appear on
  // the single error line.
  ExpectOneErrorLine(result, 1,
                     "' refused: it starts with " + std::string(c.shown) +
                         ", not \"$VBT\", so it may not be a display table (--any-signature patches it all the "
                         "same); nothing written");
  EXPECT_EQ(result.out, "");
  // The file keeps every byte it had.
  EXPECT_EQ(ReadBytes(dir / "in.vbt"), c.file);
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt"}));
}

// Printable bytes are quoted as they are, others as \xNN, and quote and backslash as \x22 and \x5C
// so the quoting stays unambiguous; files shorter than four bytes show only what they have, down
// to "" for an empty one.
INSTANTIATE_TEST_SUITE_P(
    Files, PatchSignatureTest,
    ::testing::Values(
        SignatureCase{"FirmwareVolume", testsupport::BuildVolume({}).bytes, "\"\\x00\\x00\\x00\\x00\""},
        SignatureCase{"VariableStore",
                      BuildAuthStore({.variables = {{kVariableStateAdded, u"Setup", std::vector<uint8_t>(598, 1)}},
                                      .free_tail = 4096}),
                      "\"x,\\xF3\\xAA\""},
        SignatureCase{"OtherSignature", StartingWith(BuildTable({}), "$VBS"), "\"$VBS\""},
        SignatureCase{"LowerCase", StartingWith(BuildTable({}), "$vbt"), "\"$vbt\""},
        SignatureCase{"ControlCharactersEscaped", StartingWith(BuildTable({}), "\x01\n\x1B\x9B"),
                      "\"\\x01\\x0A\\x1B\\x9B\""},
        SignatureCase{"QuoteAndBackslashEscaped", StartingWith(BuildTable({}), "\"\\ab"), "\"\\x22\\x5Cab\""},
        SignatureCase{"ShorterThanTheSignature", {'$', 'V'}, "\"$V\""}, SignatureCase{"Empty", {}, "\"\""}),
    [](const ::testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

// A setup file size and the warning text expected after its size, or none.
struct SetupSizeCase {
  const char* name;
  size_t size;
  const char* warning;  // after "SaSetup" has N bytes, not 598; null: none
};

void PrintTo(const SetupSizeCase& c, std::ostream* os) { *os << c.name; }

// Cases come from the Sizes instantiation below.
class PatchSetupSizeTest : public ::testing::TestWithParam<SetupSizeCase> {};

// A setup file of any size but 598 is a warning: the run goes on as the module would take it,
// and --strict refuses it before the run, writing nothing.
TEST_P(PatchSetupSizeTest, WarnsAndStrictRefuses) {
  const SetupSizeCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.vbt", BuildTable({}));
  WriteBytes(dir / "setup.bin", SetupBytes(c.size, 1, 1, 50));
  // The full warning is built only when the case expects one.
  const std::string warning =
      c.warning == nullptr ? "" : "\"SaSetup\" has " + std::to_string(c.size) + " bytes, not 598: " + c.warning;

  // A wrong size never stops the run; OUT is written in every case.
  const RunResult run = Patch(dir, 4, 96, {"--setup", dir / "setup.bin"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, c.warning == nullptr ? "" : "peim-run patch: warning: " + warning + "\n");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt", "setup.bin", "out.vbt"}));

  const RunResult strict = Patch(dir, 4, 96, {"--setup", dir / "setup.bin", "--strict"}, "in.vbt", "strict.vbt");
  if (c.warning == nullptr) {
    EXPECT_EQ(strict.exit_code, 0) << strict.err;
    // Without a warning, --strict changes nothing about the result.
    EXPECT_EQ(ReadBytes(dir / "strict.vbt"), ReadBytes(dir / "out.vbt"));
  } else {
    // Under --strict the same text becomes the error, and strict.vbt is not created.
    ExpectOneErrorLine(strict, 1, "peim-run patch: error: --strict: " + warning + "; nothing written");
    EXPECT_EQ(strict.out, "");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.vbt", "setup.bin", "out.vbt"}));
  }
}

// For sizes the module refuses: too short to reach byte 72, or anything past 598.
const char kUnreadable[] = "the module cannot read it, so the patch is not armed";
// For 73 to 597 bytes, which hold the bytes read but are not the expected size.
const char kReadAllTheSame[] = "it may not be the setup variable (the module reads it all the same)";

// The boundaries sit on both sides of 73 and of 598, plus an empty file and one far too large.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PatchSetupSizeTest,
    ::testing::Values(SetupSizeCase{"Exact", 598, nullptr}, SetupSizeCase{"FourBytes", 4, kUnreadable},
                      SetupSizeCase{"LargeImage", 3'500'000, kUnreadable},
                      SetupSizeCase{"OneByteLong", 599, kUnreadable}, SetupSizeCase{"Empty", 0, kUnreadable},
                      SetupSizeCase{"ShortOfTheDelayByte", 72, kUnreadable},
                      SetupSizeCase{"JustHoldsTheDelayByte", 73, kReadAllTheSame},
                      SetupSizeCase{"OneByteShort", 597, kReadAllTheSame}),
    [](const ::testing::TestParamInfo<SetupSizeCase>& info) { return std::string(info.param.name); });

// Board 4, sub-id 96 with the gate armed: every documented field is present, and the reported
// bytes match the written file.
TEST(PatchJson, HoldsTheDocumentedFieldsAndAgreesWithTheFile) {
  ScratchDir dir;
  const std::vector<uint8_t> in = BuildTable({});
  WriteBytes(dir / "in.vbt", in);
  // Only enable A is passed; the report shows enable B as 1 all the same.
  const RunResult result = Patch(dir, 4, 96, {"--power-on-delay", "200", "--enable-a", "1", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  const std::vector<uint8_t> out = ReadBytes(dir / "out.vbt");

  EXPECT_EQ(report["command"], "patch");
  EXPECT_EQ(report["input"], dir / "in.vbt");
  EXPECT_EQ(report["output"], dir / "out.vbt");
  EXPECT_EQ(report["written"], true);
  EXPECT_EQ(report["unchanged"], false);
  EXPECT_EQ(report["warnings"], nlohmann::json::array());
  EXPECT_EQ(report["board"]["id"], 4);
  EXPECT_EQ(report["board"]["sub_id"], 96);
  EXPECT_EQ(report["setup"]["source"], "options");
  EXPECT_EQ(report["setup"]["size"], 598);
  EXPECT_EQ(report["setup"]["enable_a"], 1);
  EXPECT_EQ(report["setup"]["enable_b"], 1);
  EXPECT_EQ(report["setup"]["power_on_delay_ms"], 200);
  EXPECT_EQ(report["table"]["file_size"], out.size());
  EXPECT_EQ(report["table"]["table_size"], 1800);
  EXPECT_EQ(report["table"]["stride"], 38);
  EXPECT_TRUE(report["table"]["checksum"].is_number());

  // The steps the module took, from finding the services through reading the setup variable, the
  // gate and the notification to the callback.
  const nlohmann::json& road = report["road"];
  EXPECT_EQ(road["services_found"], true);
  EXPECT_EQ(road["first_call"], "LocatePpi");
  EXPECT_EQ(road["setup_read"]["read"], true);
  EXPECT_EQ(road["setup_read"]["status"], "EFI_SUCCESS");
  EXPECT_EQ(road["setup_read"]["size"], 598);
  EXPECT_EQ(road["gate"]["armed"], true);
  EXPECT_TRUE(road["gate"]["reason"].is_string());
  EXPECT_EQ(road["notification"]["registered"], true);
  EXPECT_EQ(road["policy"]["installed"], true);
  EXPECT_EQ(road["callback"]["ran"], true);
  EXPECT_EQ(road["callback"]["name"], "PatchDisplayTable");
  EXPECT_EQ(road["callback"]["status"], "EFI_SUCCESS");
  EXPECT_EQ(road["callback"]["status_value"], 0);

  const nlohmann::json& changes = report["changes"];
  std::vector<std::pair<size_t, std::string>> fields;
  // Each record change is checked against the file: a width of 2 is read as a little-endian word
  // at its offset, anything else as a single byte.
  for (const nlohmann::json& change : changes["records"]) {
    fields.emplace_back(change["record"].get<size_t>(), change["field"].get<std::string>());
    const size_t offset = change["offset"].get<size_t>();
    const uint32_t stored = change["width"] == 2 ? uint32_t{LoadLe16(out.data() + offset)} : uint32_t{out[offset]};
    EXPECT_EQ(change["after"], stored);
    EXPECT_TRUE(change["before_meaning"].is_string());
    EXPECT_TRUE(change["after_meaning"].is_string());
  }
  // The Board4TypeC row's writes, in the order the report lists them rather than the order Model
  // applies them.
  const std::vector<std::pair<size_t, std::string>> expectedFields = {
      {2, "device type"}, {2, "port"}, {2, "AUX channel"}, {2, "Type-C flags"}, {3, "device type"}};
  EXPECT_EQ(fields, expectedFields);
  // One entry per power-sequence slot, each going from its input value to 200 * 10 = 2000.
  ASSERT_EQ(changes["delays"].size(), kEdpPowerSequenceCount);
  for (const nlohmann::json& delay : changes["delays"]) {
    EXPECT_EQ(delay["before"], LoadLe16(in.data() + delay["offset"].get<size_t>()));
    EXPECT_EQ(delay["after"], 2000);
    EXPECT_EQ(LoadLe16(out.data() + delay["offset"].get<size_t>()), 2000);
  }
  // The checksum entry points at the real checksum byte and agrees with the file.
  EXPECT_EQ(changes["checksum"]["offset"], kVbtChecksumOffset);
  EXPECT_EQ(changes["checksum"]["after"], out[kVbtChecksumOffset]);
  EXPECT_EQ(changes["checksum"]["sums_to_zero"], true);
  // Nothing outside the listed records, delays and checksum may change.
  EXPECT_EQ(changes["other_bytes_changed"], 0);

  // Every logged call carries the same set of keys, whatever the service.
  ASSERT_FALSE(report["calls"].empty());
  for (const nlohmann::json& call : report["calls"]) {
    for (const char* key : {"index", "depth", "service", "target", "status", "status_value", "guid"}) {
      EXPECT_TRUE(call.contains(key)) << key << " missing in " << call.dump();
    }
  }
  // The last call logged is the notification that ran PatchDisplayTable.
  EXPECT_EQ(report["calls"].back()["service"], "Notification");
  EXPECT_EQ(report["calls"].back()["target"], "PatchDisplayTable");
}

}  // namespace
}  // namespace tooltest
