// One grammar for every command: the input a command reads as its first argument (today's
// options saying the same), `help COMMAND`, and the nearest valid name for a slip.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/fv_samples.h"
#include "tests/tool/store_builder.h"
#include "tests/tool/table_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/shared/nearest_names.h"

namespace tooltest {
namespace {

const std::string kLangGuid = "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}";
const std::string kPeimGuid = "{A0000002-1111-2222-0304-05060708090A}";

// The inputs every case may read: a table, a store holding "Lang", and the board-shaped image
// with an FFS file named as its PEIM and one of a new name.
void WriteInputs(const ScratchDir& dir) {
  WriteBytes(dir / "in.vbt", BuildTable({}));
  WriteBytes(dir / "vars.fd", BuildVolume(BuildAuthStore({{{kVariableStateAdded, u"Lang", {'e', 'n', 0}}}, 1024})));
  WriteBytes(dir / "data.bin", {'d', 'e', 0});
  WriteBytes(dir / "board.fd", fvsample::BoardImage());
  WriteBytes(dir / "new.ffs", fvsample::NewPeimFile(fvsample::kPeimName));
  WriteBytes(dir / "other.ffs", fvsample::NewPeimFile());
}

std::vector<std::string> Expand(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> expanded;
  for (const std::string& arg : args) {
    expanded.push_back(!arg.empty() && arg[0] == '@' ? dir / arg.substr(1) : arg);
  }
  return expanded;
}

struct InputCase {
  const char* name;
  std::vector<std::string> legacy;      // today's spelling; "@name" is a path in the scratch directory
  std::vector<std::string> positional;  // the input as the first argument, elsewhere the same
  const char* out;                      // the file both write, "" for none
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class PositionalInputTest : public ::testing::TestWithParam<InputCase> {};

// Both spellings run the same command on the same input: the same exit code, the same OUT,
// and the same report once the OUT paths are aside.
TEST_P(PositionalInputTest, SaysWhatTheOptionSays) {
  const InputCase& c = GetParam();
  ScratchDir dir;
  WriteInputs(dir);
  const std::string out = c.out;
  std::vector<std::string> legacy = Expand(dir, c.legacy);
  std::vector<std::string> positional = Expand(dir, c.positional);
  if (!out.empty()) {
    legacy.insert(legacy.end(), {"--out", dir / ("legacy-" + out)});
    positional.insert(positional.end(), {"--out", dir / ("positional-" + out)});
  }
  const RunResult before = RunTool(legacy);
  const RunResult after = RunTool(positional);
  ASSERT_EQ(before.exit_code, 0) << before.err;
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.err, before.err);
  if (out.empty()) {
    EXPECT_EQ(after.out, before.out);
  } else {
    EXPECT_EQ(ReadBytes(dir / ("positional-" + out)), ReadBytes(dir / ("legacy-" + out)));
    std::string report = before.out;
    const std::string legacyOut = dir / ("legacy-" + out);
    for (size_t at; (at = report.find(legacyOut)) != std::string::npos;) {
      report.replace(at, legacyOut.size(), dir / ("positional-" + out));
    }
    EXPECT_EQ(after.out, report);
  }
}

#define IDS "--board-id", "4", "--board-sub-id", "96", "--power-on-delay", "50"
#define LANG "--name", "Lang", "--guid", kLangGuid

INSTANTIATE_TEST_SUITE_P(
    Commands, PositionalInputTest,
    ::testing::Values(
        InputCase{"Patch", {"patch", "--vbt", "@in.vbt", IDS}, {"patch", "@in.vbt", IDS}, "out.vbt"},
        // The first argument need not come first among the options.
        InputCase{"PatchAmongOptions", {"patch", IDS, "--vbt", "@in.vbt"}, {"patch", IDS, "@in.vbt"}, "out.vbt"},
        InputCase{"Show", {"show", "--vbt", "@in.vbt", "--json"}, {"show", "@in.vbt", "--json"}, ""},
        InputCase{"Convert", {"convert", "--in", "@vars.fd"}, {"convert", "@vars.fd"}, "out.bin"},
        InputCase{"VarsGet", {"vars", "get", "--in", "@vars.fd", LANG}, {"vars", "get", "@vars.fd", LANG}, ""},
        InputCase{"VarsSet",
                  {"vars", "set", "--in", "@vars.fd", LANG, "--data", "@data.bin"},
                  {"vars", "set", "@vars.fd", LANG, "--data", "@data.bin"},
                  "out.fd"},
        InputCase{
            "VarsDelete", {"vars", "delete", "--in", "@vars.fd", LANG}, {"vars", "delete", "@vars.fd", LANG}, "out.fd"},
        InputCase{"FdInsert",
                  {"fd", "insert", "--in", "@board.fd", "--ffs", "@other.ffs"},
                  {"fd", "insert", "@board.fd", "--ffs", "@other.ffs"},
                  "out.fd"},
        InputCase{"FdReplace",
                  {"fd", "replace", "--in", "@board.fd", "--ffs", "@new.ffs"},
                  {"fd", "replace", "@board.fd", "--ffs", "@new.ffs"},
                  "out.fd"},
        InputCase{"FdRemove",
                  {"fd", "remove", "--in", "@board.fd", "--name", kPeimGuid, "--json"},
                  {"fd", "remove", "--json", "@board.fd", "--name", kPeimGuid},
                  "out.fd"}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

struct MissingFolderCase {
  const char* name;
  std::vector<std::string> args;  // "@name" is a path in the scratch directory; "@no/such/..." is missing
  const char* written;            // a file written before the one that fails, "" for none
};

void PrintTo(const MissingFolderCase& c, std::ostream* os) { *os << c.name; }

class MissingFolderTest : public ::testing::TestWithParam<MissingFolderCase> {};

// Every writer of an output says that the output's folder does not exist, rather than that a
// temporary file could not be made there; nothing else is left behind.
TEST_P(MissingFolderTest, SaysTheFolderDoesNotExist) {
  const MissingFolderCase& c = GetParam();
  ScratchDir dir;
  WriteInputs(dir);
  std::set<std::string> expected = dir.Names();
  if (*c.written != '\0') {
    expected.insert(c.written);
  }
  const RunResult result = RunTool(Expand(dir, c.args));
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_EQ(LineCount(result.err), 1u) << result.err;
  EXPECT_NE(result.err.find("the folder '" + dir / "no/such" + "' does not exist"), std::string::npos) << result.err;
  EXPECT_EQ(dir.Names(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, MissingFolderTest,
    ::testing::Values(
        MissingFolderCase{"Patch", {"patch", "@in.vbt", IDS, "--out", "@no/such/out.vbt"}, ""},
        MissingFolderCase{"SampleTable", {"sample-table", "--out", "@no/such/t.bin"}, ""},
        MissingFolderCase{"Convert", {"convert", "@vars.fd", "--out", "@no/such/o.bin"}, ""},
        MissingFolderCase{"VarsGet", {"vars", "get", "@vars.fd", LANG, "--out", "@no/such/d.bin"}, ""},
        MissingFolderCase{
            "VarsSet", {"vars", "set", "@vars.fd", LANG, "--data", "@data.bin", "--out", "@no/such/o.fd"}, ""},
        MissingFolderCase{"VarsDelete", {"vars", "delete", "@vars.fd", LANG, "--out", "@no/such/o.fd"}, ""},
        MissingFolderCase{
            "FdInsert", {"fd", "insert", "@board.fd", "--ffs", "@other.ffs", "--out", "@no/such/o.fd"}, ""},
        MissingFolderCase{"FdRemove", {"fd", "remove", "@board.fd", "--name", kPeimGuid, "--out", "@no/such/o.fd"}, ""},
        MissingFolderCase{"FdListMap", {"fd", "list", "@board.fd", "--map", "@no/such/m.svg"}, ""},
        // The map is written after OUT, which stays.
        MissingFolderCase{
            "FdReplaceMap",
            {"fd", "replace", "@board.fd", "--ffs", "@new.ffs", "--out", "@o.fd", "--map", "@no/such/m.svg"},
            "o.fd"}),
    [](const ::testing::TestParamInfo<MissingFolderCase>& info) { return std::string(info.param.name); });

struct HelpCase {
  std::vector<std::string> help;  // `help ...`
  std::vector<std::string> same;  // the spelling it stands for
};

// `help COMMAND` prints what `COMMAND --help` prints, for a command, a group and the program.
TEST(HelpCommand, PrintsWhatTheHelpOptionPrints) {
  const std::vector<HelpCase> cases = {
      {{"help"}, {"--help"}},
      {{"help", "patch"}, {"patch", "--help"}},
      {{"help", "fd", "insert"}, {"fd", "insert", "--help"}},
      {{"help", "vars"}, {"vars", "--help"}},
      {{"help", "boot"}, {"boot", "-h"}},
  };
  for (const HelpCase& c : cases) {
    const RunResult help = RunTool(c.help);
    const RunResult same = RunTool(c.same);
    EXPECT_EQ(help.exit_code, 0) << c.help.back() << ": " << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_FALSE(help.out.empty());
    EXPECT_EQ(help.out, same.out) << c.help.back();
  }
  EXPECT_NE(RunTool({"--help"}).out.find("help COMMAND"), std::string::npos) << "the program's help names `help`";
}

// A command's help starts its synopsis with what it reads, and names the option that says the
// same on the input's line.
TEST(HelpCommand, SynopsisStartsWithTheInput) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"fd", "insert"}, "Usage: peim-run fd insert FD --out OUT "},
      {{"fd", "list"}, "Usage: peim-run fd list FILE [--json]"},
      {{"vars", "get"}, "Usage: peim-run vars get VARS "},
      {{"vars", "set"}, "Usage: peim-run vars set VARS --out OUT"},
      {{"convert"}, "Usage: peim-run convert STORE --out OUT"},
      {{"patch"}, "Usage: peim-run patch TABLE --out OUT"},
      {{"show"}, "Usage: peim-run show TABLE ["},
      {{"firmware"}, "Usage: peim-run firmware TABLE --board-id N"},
  };
  for (const auto& [command, synopsis] : cases) {
    std::vector<std::string> args = {"help"};
    args.insert(args.end(), command.begin(), command.end());
    const RunResult help = RunTool(args);
    EXPECT_EQ(help.out.rfind(synopsis, 0), 0u) << help.out;
  }
  EXPECT_NE(RunTool({"help", "fd", "remove"}).out.find("\n  FD, --in FD "), std::string::npos);
  EXPECT_NE(RunTool({"help", "patch"}).out.find("\n  TABLE, --vbt TABLE "), std::string::npos);
}

struct NearestCase {
  const char* given;
  std::vector<std::string> expected;
};

// The distance rule: the names `given` starts, else the fewest edits within a third of its
// length (at least one); options and commands never stand for each other.
TEST(NearestNames, SlipsAndTheirNames) {
  const std::vector<std::string> names = {"--vbt",  "--out",  "--board-id", "--board-sub-id", "--power-on-delay",
                                          "--json", "--help", "list",       "insert",         "remove"};
  const std::vector<NearestCase> cases = {
      {"--vtb", {"--vbt"}},                           // two neighbours swapped
      {"--vb", {"--vbt"}},                            // the start of one
      {"--board", {"--board-id", "--board-sub-id"}},  // the start of two
      {"--power-on-dely", {"--power-on-delay"}},      // a letter dropped
      {"--power-of-dlay", {"--power-on-delay"}},      // two edits in 14 letters
      {"--jsno", {"--json"}},                         //
      {"-j", {"--json"}},                             // a short option for a long one
      {"-h", {"--help"}},                             //
      {"--xyz", {}},                                  // three edits in three letters: too far
      {"--ot", {"--out"}},                            // one edit is always near enough
      {"--in", {}},                                   // no option "--in" here, and none near
      {"lsit", {"list"}},                             //
      {"remvoe", {"remove"}},                         //
      {"--list", {}},                                 // an option is not taken for a command
      {"vbt", {}},                                    // nor a command for an option
      {"-", {}},                                      //
      {"--", {}},                                     //
  };
  for (const NearestCase& c : cases) {
    EXPECT_EQ(peimrun::NearestNames(c.given, names), c.expected) << c.given;
  }
  EXPECT_EQ(peimrun::DidYouMean({"--a"}), "; did you mean --a?");
  EXPECT_EQ(peimrun::DidYouMean({"--a", "--b", "--c"}), "; did you mean --a, --b or --c?");
  EXPECT_EQ(peimrun::DidYouMean({}), "");
}

}  // namespace
}  // namespace tooltest
