// The command line: which argument lists run, which are usage errors (exit 2), which are
// runtime errors (exit 1), and that every error is one line with no output file behind it.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool/store_builder.h"
#include "tests/tool/table_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/shared/numbers.h"

namespace tooltest {
namespace {

// Drives the tool's whole command line through a table of cases and checks the exit code, the
// message and what is left on disk. Each case runs in a fresh scratch directory holding a default
// table, a one-variable store and an empty directory; "@name" arguments are turned into paths
// there before the run. A run that succeeds may print only warnings on stderr and must show its
// fragment on stdout. A run that fails must print one error line with the expected code, nothing
// on stdout and no raw 0x9B byte, and must leave the directory's file names unchanged. A second
// table tests ParseNumber on its own.
struct CliCase {
  const char* name;
  std::vector<std::string> args;  // "@name" is a path in the scratch directory
  // 0 selects the success checks; any other value is the exact code the error checks expect.
  int exit_code;
  const char* fragment;  // expected on stderr for errors, on stdout otherwise
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class CliTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(CliTest, ExitCodeAndMessage) {
  const CliCase& c = GetParam();
  // Each case gets a new directory, so an output one case writes cannot change what the next one
  // sees.
  ScratchDir dir;
  // BuildTable with no options gives the default table that the patch and firmware cases read as
  // in.vbt.
  WriteBytes(dir / "in.vbt", BuildTable({}));
  // The store holds one added variable named A whose data is the single byte 1, which VarsGet
  // prints as "  0x0000  01". Name B is absent, so VarsGetAbsent fails with exit 1.
  WriteBytes(dir / "store.bin", BuildAuthStore({{{kVariableStateAdded, u"A", {1}}}}));
  // This is an existing directory, used as the output target by PatchOutIsDirectory and
  // PatchOutNotAFileName.
  std::filesystem::create_directory(dir / "outdir");
  std::vector<std::string> args;
  // Each argument is taken by value so the shared case stays untouched. A bare "@" becomes the
  // scratch directory itself, which PatchTableIsDirectory needs.
  for (std::string arg : c.args) {
    // The emptiness check comes first, so the empty value in DelayEmpty reaches the tool unchanged
    // and is never indexed.
    if (!arg.empty() && arg[0] == '@') {
      arg = dir / arg.substr(1);
    }
    args.push_back(arg);
  }
  // The names are taken after the setup files exist, so only files the tool itself creates or
  // removes can change the comparison.
  const std::set<std::string> before = dir.Names();

  const RunResult result = RunTool(args);

  if (c.exit_code == 0) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // A successful run may still write to stderr, but every line there must be a warning, as with
    // an unlisted board.
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(line.find(": warning: "), std::string::npos) << "a run that succeeded printed: " << line;
    }
    // The fragment may sit anywhere in stdout; the help cases look for one option line among many.
    EXPECT_NE(result.out.find(c.fragment), std::string::npos) << result.out;
  } else {
    // Checks the exit code and that stderr is a single line holding the fragment.
    ExpectOneErrorLine(result, c.exit_code, c.fragment);
    // 0x9B is the 8-bit CSI. The cases that pass it in a path or a name expect it escaped as \x9B,
    // so the raw byte must never appear in the message.
    EXPECT_EQ(result.err.find('\x9B'), std::string::npos) << "a raw 8-bit CSI in: " << result.err;
    // Failed runs print nothing on stdout, and that includes --json runs.
    EXPECT_EQ(result.out, "");
    // This catches partial outputs: a failed patch, convert or delete must neither create its
    // --out file nor remove any file.
    EXPECT_EQ(dir.Names(), before) << "an error left a file behind";
  }
}

// These are macros because each expands to several strings inside a braced argument list, which a
// named vector could not be spliced into.
#define PATCH_IO "patch", "--vbt", "@in.vbt", "--out", "@out.vbt"
#define PATCH_IDS "--board-id", "4", "--board-sub-id", "96"
// With only the table and the ids, firmware is a usage error naming --no-setup, so the firmware
// cases add a delay or a setup choice.
#define FIRMWARE_IN "firmware", "--vbt", "@in.vbt"

// Numbers take decimal or hex with either prefix case: "0xFF" is 255, shown as 2550 tenths; "010"
// is 10, giving 100 (10.0 ms); "0X60" is sub-id 96. Board ids stop at 65535, so 0x10000 and 70000
// fail, and --pei-base stops at 4294967295. Before a command, an option the default command lacks
// is reported as the program's error ("peim-run:"), but a boot option with a bad value is reported
// by boot. Newlines and 0x9B in values, paths and names are printed escaped as \x0A and \x9B.
INSTANTIATE_TEST_SUITE_P(
    Args, CliTest,
    ::testing::Values(
        CliCase{"NoArgumentsBoots", {}, 0, "simulated boot"}, CliCase{"Boot", {"boot"}, 0, "simulated boot"},
        CliCase{"BootJson", {"boot", "--json"}, 0, "\"command\": \"boot\""},
        CliCase{"RootHelp", {"--help"}, 0, "Usage: peim-run"},
        CliCase{"BootHelp", {"boot", "--help"}, 0, "--power-on-delay"},
        CliCase{"PatchHelp", {"patch", "--help"}, 0, "--setup"},
        CliCase{"PatchHelpStrict", {"patch", "--help"}, 0, "--strict"},
        CliCase{"ShowHelp", {"show", "--help"}, 0, "writes nothing"},
        CliCase{"RootHelpListsShow", {"--help"}, 0, "\n  show "},
        CliCase{"BootHelpStrict", {"boot", "--help"}, 0, "--strict"},
        CliCase{"BootStrictListedBoard", {"boot", "--strict"}, 0, "simulated boot"},
        CliCase{"BootStrictUnlistedBoard",
                {"boot", "--board-id", "1000", "--strict"},
                1,
                "--strict: board 1000 has no row: no record changed"},
        CliCase{"PatchStrictUnlistedBoard",
                {PATCH_IO, "--board-id", "1000", "--board-sub-id", "0", "--power-on-delay", "1", "--strict"},
                1,
                "--strict: board 1000 has no row: no record changed; nothing written"},
        // Refused before anything is prepared or booted: no QEMU is needed to see these.
        CliCase{"FirmwareHelp", {"firmware", "--help"}, 0, "--no-setup"},
        CliCase{"FirmwareHelpTimeoutRange",
                {"firmware", "--help"},
                0,
                "seconds the boot may take, default 120 (1 to 3600)"},
        CliCase{"FirmwareHelpDelay", {"firmware", "--help"}, 0, "SaSetup byte 72, PanelPowerOnDelay in ms (0 to 255)"},
        CliCase{"BootHelpDelayDefault",
                {"boot", "--help"},
                0,
                "SaSetup byte 72, PanelPowerOnDelay in ms, default 200 (0 to 255)"},
        CliCase{"VarsSetHelpEnable",
                {"vars", "set", "--help"},
                0,
                "\"SaSetup\" byte 69, DisplayPatchEnableA, default 1 (0 to 255)"},
        CliCase{"VarsSetHelpDelay",
                {"vars", "set", "--help"},
                0,
                "write \"SaSetup\" instead: byte 72, PanelPowerOnDelay in ms (0 to 255)"},
        CliCase{"FirmwareNoSetupChosen", {FIRMWARE_IN, PATCH_IDS}, 2, "--no-setup"},
        CliCase{
            "FirmwareSetupAndNoSetup", {FIRMWARE_IN, PATCH_IDS, "--setup", "@in.vbt", "--no-setup"}, 2, "--no-setup"},
        CliCase{"FirmwareDelayAndNoSetup",
                {FIRMWARE_IN, PATCH_IDS, "--power-on-delay", "1", "--no-setup"},
                2,
                "--no-setup"},
        CliCase{"FirmwareUnknownForm",
                {FIRMWARE_IN, PATCH_IDS, "--power-on-delay", "1", "--form", "elf"},
                2,
                "neither pe32 nor te"},
        CliCase{"FirmwareNoTime",
                {FIRMWARE_IN, PATCH_IDS, "--power-on-delay", "1", "--timeout", "0"},
                2,
                "--timeout: '0' is not a number from 1 to 3600"},
        CliCase{"FirmwareMissingTable",
                {"firmware", "--vbt", "@none.vbt", PATCH_IDS, "--power-on-delay", "1"},
                1,
                "none.vbt"},
        CliCase{"FirmwareStrictUnlistedBoard",
                {FIRMWARE_IN, "--board-id", "1000", "--board-sub-id", "0", "--power-on-delay", "1", "--strict"},
                1,
                "--strict: board 1000 has no row: no record changed; nothing booted"},
        CliCase{"FirmwareVarsWithoutStore",
                {FIRMWARE_IN, PATCH_IDS, "--power-on-delay", "1", "--vars", "@in.vbt"},
                1,
                "variables image"},
        CliCase{"ConvertHasNoStrict", {"convert", "--in", "@store.bin", "--out", "@o", "--strict"}, 2, "--strict"},
        CliCase{"ConvertHelp", {"convert", "-h"}, 0, "--in"},
        CliCase{"DelayHexTop", {"boot", "--power-on-delay", "0xFF"}, 0, "2550"},
        CliCase{"DelayLeadingZeroIsDecimal", {"boot", "--power-on-delay", "010"}, 0, "-> 100 (10.0 ms)"},
        CliCase{"BoardIdTop", {"boot", "--board-id", "65535"}, 0, "BoardId 65535"},
        CliCase{"UpperCaseHexPrefix", {"boot", "--board-sub-id", "0X60"}, 0, "BoardSubId 96"},
        CliCase{"DefaultCommandTakesBootOptions", {"--board-id", "5"}, 0, "BoardId 5"},
        CliCase{"DefaultCommandJson", {"--json", "--power-on-delay", "7"}, 0, "\"power_on_delay_ms\": 7"},
        CliCase{"ValueAfterEquals", {"boot", "--power-on-delay=10"}, 0, "-> 100 (10.0 ms)"},
        CliCase{"UnknownCommand", {"reboot"}, 2, "peim-run: error: unknown command 'reboot'"},
        CliCase{"UnknownOption", {"boot", "--verbose"}, 2, "peim-run boot: error: unknown option '--verbose'"},
        // Before any command, what the default command does not take is the program's slip.
        CliCase{"DefaultCommandUnknownOption", {"--verbose"}, 2, "peim-run: error: unknown option '--verbose'"},
        CliCase{"ShortOptionBeforeCommand",
                {"-v"},
                2,
                "peim-run: error: unknown option '-v'; did you mean --version? (see peim-run --help)"},
        CliCase{"SlipBeforeCommand",
                {"--verison"},
                2,
                "peim-run: error: unknown option '--verison'; did you mean --version?"},
        CliCase{"SlipOfADefaultOption",
                {"--board-di", "5"},
                2,
                "peim-run: error: unknown option '--board-di'; did you mean --board-id?"},
        CliCase{"ArgumentAfterDefaultOptions", {"--json", "lst"}, 2, "peim-run: error: unexpected argument 'lst'"},
        CliCase{"DefaultOptionMisusedIsBoots", {"--board-id", "70000"}, 2, "peim-run boot: error: --board-id: '70000'"},
        CliCase{"UnknownOptionSuggested",
                {"patch", "--vtb", "@in.vbt"},
                2,
                "peim-run patch: error: unknown option '--vtb'; did you mean --vbt? (see peim-run patch --help)"},
        CliCase{"UnknownOptionTwoNear", {"show", "--board", "1"}, 2, "did you mean --board-id or --board-sub-id?"},
        CliCase{"UnknownOptionNothingNear", {"show", "--frobnicate"}, 2, "unknown option '--frobnicate' (see"},
        CliCase{"UnknownCommandSuggested", {"shwo"}, 2, "peim-run: error: unknown command 'shwo'; did you mean show?"},
        CliCase{"GroupCommandWithoutGroup", {"list", "@store.bin"}, 2, "did you mean fd list or vars list?"},
        CliCase{"GroupUnknownCommandSuggested",
                {"vars", "lsit"},
                2,
                "peim-run vars: error: unknown command 'lsit'; did you mean list?"},
        CliCase{"HelpUnknownCommand", {"help", "reboot"}, 2, "peim-run: error: unknown command 'reboot'"},
        CliCase{"HelpUnknownGroupCommand",
                {"help", "fd", "lst"},
                2,
                "peim-run fd: error: unknown command 'lst'; did you mean list?"},
        CliCase{"HelpExtraWord",
                {"help", "fd", "list", "x"},
                2,
                "peim-run: error: unexpected argument 'x' after the command fd list"},
        CliCase{"HelpOption",
                {"help", "--json"},
                2,
                "peim-run: error: help takes a command's name, not the option '--json'"},
        CliCase{"InputGivenTwice",
                {"patch", "@in.vbt", "--vbt", "@in.vbt", "--out", "@o", PATCH_IDS, "--power-on-delay", "1"},
                2,
                "peim-run patch: error: give TABLE once: as the first argument '"},
        CliCase{"StoreGivenTwice",
                {"vars", "get", "@store.bin", "--in", "@store.bin", "--name", "A", "--guid",
                 "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"},
                2,
                "or with --in, not both"},
        CliCase{"TwoTables", {"show", "@in.vbt", "@in.vbt"}, 2, "peim-run show: error: unexpected argument '"},
        CliCase{"FdMissingImage",
                {"fd", "remove", "--out", "@o", "--name", "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"},
                2,
                "peim-run fd remove: error: FD is required: give it as the first argument (or with --in)"},
        CliCase{"FirmwareTableFirst", {"firmware", "@none.vbt", PATCH_IDS, "--power-on-delay", "1"}, 1, "none.vbt"},
        CliCase{"ExtraPositional", {"boot", "extra"}, 2, "peim-run boot: error: unexpected argument 'extra'"},
        CliCase{"FlagWithValue", {"boot", "--json=yes"}, 2, "peim-run boot: error: --json takes no value"},
        CliCase{"DelayOverRange", {"boot", "--power-on-delay", "256"}, 2, "--power-on-delay"},
        CliCase{"DelayNegative", {"boot", "--power-on-delay", "-1"}, 2, "--power-on-delay"},
        CliCase{"DelayMalformed",
                {"boot", "--power-on-delay", "12ms"},
                2,
                "peim-run boot: error: --power-on-delay: '12ms' is not a number from 0 to 255"},
        CliCase{"DelayBareHexPrefix", {"boot", "--power-on-delay", "0x"}, 2, "--power-on-delay"},
        CliCase{"ValueWithNewline", {"boot", "--power-on-delay", "1\n2"}, 2, "'1\\x0A2'"},
        CliCase{"PathWithNewline",
                {"patch", "--vbt", "@bad\nname", "--out", "@out.vbt", PATCH_IDS, "--power-on-delay", "1"},
                1,
                "bad\\x0Aname"},
        CliCase{"DelayEmpty", {"boot", "--power-on-delay", ""}, 2, "--power-on-delay"},
        CliCase{"DelayMissingValue", {"boot", "--power-on-delay"}, 2, "--power-on-delay needs a value"},
        CliCase{"EnableOverRange", {"boot", "--enable-a", "0x100"}, 2, "--enable-a"},
        CliCase{"BoardIdOverRange", {"boot", "--board-id", "0x10000"}, 2, "--board-id"},
        CliCase{"BoardIdHuge", {"boot", "--board-id", "99999999999999999999"}, 2, "--board-id"},
        CliCase{"PatchMissingVbt",
                {"patch", "--out", "@out.vbt", PATCH_IDS, "--power-on-delay", "1"},
                2,
                "peim-run patch: error: TABLE is required: give it as the first argument (or with --vbt)"},
        CliCase{"PatchMissingOut", {"patch", "--vbt", "@in.vbt", PATCH_IDS, "--power-on-delay", "1"}, 2, "--out"},
        CliCase{"PatchMissingBoardId", {PATCH_IO, "--board-sub-id", "1", "--power-on-delay", "1"}, 2, "--board-id"},
        CliCase{"PatchMissingSubId", {PATCH_IO, "--board-id", "1", "--power-on-delay", "1"}, 2, "--board-sub-id"},
        CliCase{"PatchNoDelayNorSetup", {PATCH_IO, PATCH_IDS}, 2, "--power-on-delay MS or --setup FILE"},
        CliCase{"PatchSetupWithDelay",
                {PATCH_IO, PATCH_IDS, "--setup", "@s", "--power-on-delay", "1"},
                2,
                "peim-run patch: error: --setup cannot be used with --power-on-delay"},
        CliCase{"PatchSetupWithEnable",
                {PATCH_IO, PATCH_IDS, "--setup", "@s", "--enable-b", "1"},
                2,
                "--setup cannot be used with --enable-b"},
        CliCase{"PatchEnableWithoutDelay", {PATCH_IO, PATCH_IDS, "--enable-a", "1"}, 2, "--power-on-delay"},
        CliCase{"PatchDuplicateOption",
                {PATCH_IO, PATCH_IDS, "--board-id", "5", "--power-on-delay", "1"},
                2,
                "peim-run patch: error: --board-id is given more than once"},
        CliCase{"PatchSubIdOverRange",
                {PATCH_IO, "--board-id", "4", "--board-sub-id", "70000", "--power-on-delay", "1"},
                2,
                "--board-sub-id"},
        CliCase{"PatchMissingTable",
                {"patch", "--vbt", "@none.vbt", "--out", "@out.vbt", PATCH_IDS, "--power-on-delay", "1"},
                1,
                "none.vbt"},
        CliCase{"PatchTableIsDirectory",
                {"patch", "--vbt", "@", "--out", "@out.vbt", PATCH_IDS, "--power-on-delay", "1"},
                1,
                "directory"},
        CliCase{"PatchMissingSetupFile", {PATCH_IO, PATCH_IDS, "--setup", "@none.setup"}, 1, "none.setup"},
        CliCase{"PatchOutInMissingDirectory",
                {"patch", "--vbt", "@in.vbt", "--out", "@no/such/out.vbt", PATCH_IDS, "--power-on-delay", "1"},
                1,
                "/no/such' does not exist"},
        CliCase{"PatchOutIsDirectory",
                {"patch", "--vbt", "@in.vbt", "--out", "@outdir", PATCH_IDS, "--power-on-delay", "1"},
                1,
                "cannot write"},
        CliCase{"PatchOutNotAFileName",
                {"patch", "--vbt", "@in.vbt", "--out", "@outdir/", PATCH_IDS, "--power-on-delay", "1"},
                1,
                "not a file name"},
        CliCase{"ConvertMissingIn", {"convert", "--out", "@out.bin"}, 2, "--in"},
        CliCase{"ConvertMissingOut", {"convert", "--in", "@store.bin"}, 2, "--out"},
        CliCase{"ConvertDelayOption",
                {"convert", "--in", "@store.bin", "--out", "@o", "--power-on-delay", "1"},
                2,
                "--power-on-delay"},
        CliCase{"ConvertMissingFile", {"convert", "--in", "@none.bin", "--out", "@out.bin"}, 1, "none.bin"},
        CliCase{"GroupWithoutCommand", {"vars"}, 2, "peim-run vars: error: give a command: list, get, set, delete"},
        CliCase{"GroupWithOptionOnly", {"vars", "--json"}, 2, "peim-run vars: error: give a command"},
        CliCase{"GroupUnknownCommand", {"vars", "remove"}, 2, "peim-run vars: error: unknown command 'remove'"},
        CliCase{"GroupHelp", {"vars", "--help"}, 0, "Usage: peim-run vars set"},
        CliCase{"VarsList", {"vars", "list", "@store.bin"}, 0, "Records in the used part: 1"},
        CliCase{"VarsListMissingFile", {"vars", "list"}, 2, "peim-run vars list: error: FILE is required"},
        CliCase{"VarsListTwoFiles", {"vars", "list", "@store.bin", "@store.bin"}, 2, "unexpected argument"},
        CliCase{"FdGroupWithoutCommand", {"fd"}, 2, "peim-run fd: error: give a command: list, insert"},
        CliCase{"FdInsertWithoutFfs",
                {"fd", "insert", "--in", "@store.bin", "--out", "@o"},
                2,
                "peim-run fd insert: error: --ffs is required"},
        CliCase{"FdInsertBaseOverRange",
                {"fd", "insert", "--in", "@store.bin", "--out", "@o", "--ffs", "@in.vbt", "--pei-base", "0x100000000"},
                2,
                "--pei-base: '0x100000000' is not a number from 0 to 4294967295"},
        CliCase{"FdListNotAnImage", {"fd", "list", "@store.bin"}, 1, "peim-run fd list: error:"},
        // A byte that is not UTF-8 (0x9B, the 8-bit CSI) in a path or a name is shown escaped.
        CliCase{"PathNotUtf8",
                {"vars", "list",
                 "@st\x9B"
                 "ore.bin"},
                1,
                "st\\x9Bore.bin'"},
        CliCase{"NameNotUtf8",
                {"vars", "get", "--in", "@store.bin", "--name", "A\x9B", "--guid",
                 "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"},
                2,
                "--name 'A\\x9B': the variable name is not UTF-8"},
        CliCase{"OutPathNotUtf8",
                {"vars", "delete", "--in", "@store.bin", "--out", "@no\x9B/o", "--name", "A", "--guid",
                 "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"},
                1,
                "no\\x9B'"},
        CliCase{
            "VarsGetAbsent",
            {"vars", "get", "--in", "@store.bin", "--name", "B", "--guid", "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"},
            1,
            "peim-run vars get: error: "},
        CliCase{
            "VarsGet",
            {"vars", "get", "--in", "@store.bin", "--name", "A", "--guid", "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}"},
            0,
            "  0x0000  01\n"},
        CliCase{"VarsDeleteWithoutGuid",
                {"vars", "delete", "--in", "@store.bin", "--out", "@o", "--name", "A"},
                2,
                "peim-run vars delete: error: --guid is required"},
        CliCase{"VarsSetSetupWithName",
                {"vars", "set", "--in", "@store.bin", "--out", "@o", "--power-on-delay", "1", "--name", "x"},
                2,
                "peim-run vars set: error: --power-on-delay cannot be used with --name"}),
    [](const ::testing::TestParamInfo<CliCase>& info) { return std::string(info.param.name); });

// One ParseNumber case: the text, the inclusive maximum, and the expected value, or nullopt when
// the text must be rejected.
struct NumberCase {
  const char* text;
  uint32_t max;
  std::optional<uint32_t> expected;
};

// Shows the text and its maximum in test listings instead of the raw struct bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << "\" up to " << c.max; }

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, DecimalOrHexWithinRange) {
  const NumberCase& c = GetParam();
  // ParseNumber returns an optional, so a rejection and an accepted value are both checked by one
  // equality.
  EXPECT_EQ(peimrun::ParseNumber(c.text, c.max), c.expected) << "'" << c.text << "'";
}

// A leading zero means decimal, not octal: "010" is 10 and "0008" is 8. The maximum is inclusive:
// 255 passes at 255 and 256 fails, 0xFFFFFFFF passes at that maximum while 0x100000000 fails, and
// a 23-digit number is rejected rather than wrapped. A prefix with no digits, a sign, surrounding
// spaces, an exponent and a 0b prefix are all refused.
INSTANTIATE_TEST_SUITE_P(Texts, NumberTest,
                         ::testing::Values(NumberCase{"0", 255, 0u}, NumberCase{"255", 255, 255u},
                                           NumberCase{"256", 255, std::nullopt}, NumberCase{"0x0", 255, 0u},
                                           NumberCase{"0xfF", 255, 255u}, NumberCase{"0X10", 255, 16u},
                                           NumberCase{"0x100", 255, std::nullopt}, NumberCase{"010", 255, 10u},
                                           NumberCase{"0008", 255, 8u}, NumberCase{"", 255, std::nullopt},
                                           NumberCase{"0x", 255, std::nullopt}, NumberCase{"x10", 255, std::nullopt},
                                           NumberCase{"-1", 255, std::nullopt}, NumberCase{"+1", 255, std::nullopt},
                                           NumberCase{" 1", 255, std::nullopt}, NumberCase{"1 ", 255, std::nullopt},
                                           NumberCase{"1e2", 255, std::nullopt}, NumberCase{"0b1", 255, std::nullopt},
                                           NumberCase{"65535", 0xFFFF, 65535u},
                                           NumberCase{"0xFFFFFFFF", 0xFFFFFFFF, 0xFFFFFFFFu},
                                           NumberCase{"0x100000000", 0xFFFFFFFF, std::nullopt},
                                           NumberCase{"99999999999999999999999", 0xFFFFFFFF, std::nullopt}));

}  // namespace
}  // namespace tooltest
