// Names for GUIDs from the user's files: the line format, which file wins, where the user's own
// file is looked for, and the names as the listings, the map and the reports show them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "include/guids.h"
#include "tests/fv/fv_fixture.h"
#include "tests/tool/store_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/guid_names.h"
#include "tools/shared/tool_error.h"

namespace tooltest {
namespace {

const std::string kGlobal = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C";  // kVendorA
const EFI_GUID kOuterFile = testsupport::TestGuid(4);                // no UI name in NestedImage
const std::string kOuterFileText = "A0000004-1111-2222-0304-05060708090A";

// Copies each character as one byte, with no terminating zero, which is the form WriteBytes takes.
std::vector<uint8_t> TextBytes(const std::string& text) { return {text.begin(), text.end()}; }

// A failure prints the whole text being searched, so a listing that lacks the part can be read in
// the test log.
void ExpectContains(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing '" << part << "' in:\n" << text;
}

// Sets an environment variable for one scope; unset when `value` is null.
class ScopedEnv {
 public:
  // The old value is copied into old_ before setenv or unsetenv runs, because those calls may
  // invalidate the pointer getenv returned. An empty old_ means the variable was unset, and the
  // destructor then unsets it again.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Restores exactly what the constructor found, so each test or loop pass leaves the environment
  // as it was.
  ~ScopedEnv() { old_ ? setenv(name_.c_str(), old_->c_str(), 1) : unsetenv(name_.c_str()); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct ReadCase {
  const char* what;
  std::string text;
  std::optional<std::string> name;  // what the file names kVendorA
  // Each entry is the text after the "peim-run: names file 'my names' " prefix; the test adds that
  // prefix and the newline itself.
  std::vector<std::string> warnings;
};

// Makes gtest name a failing case by its description instead of dumping the raw text.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class NamesFileTest : public ::testing::TestWithParam<ReadCase> {};

// With no expected warnings the expected string stays empty, so any stray warning fails the case.
TEST_P(NamesFileTest, ReadsGoodLinesAndReportsBadOnesWithTheirNumber) {
  peimrun::GuidNames names;
  std::ostringstream warnings;
  names.Read(GetParam().text, "my names", warnings);
  EXPECT_EQ(names.UserName(kVendorA), GetParam().name);
  std::string expected;
  for (const std::string& warning : GetParam().warnings) {
    expected += "peim-run: names file 'my names' " + warning + "\n";
  }
  EXPECT_EQ(warnings.str(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NamesFileTest,
    ::testing::Values(
        ReadCase{"plain", kGlobal + " GlobalVariable\n", "GlobalVariable", {}},
        ReadCase{"braces, lower case, tab, blanks around, CRLF, no last newline",
                 "  {" + std::string("8be4df61-93ca-11d2-aa0d-00e098032b8c") + "}\t EFI global  variables \r",
                 "EFI global  variables",
                 {}},
        ReadCase{"byte order mark", "\xEF\xBB\xBF" + kGlobal + " Global", "Global", {}},
        ReadCase{"comments and blank lines",
                 "# names\n\n   \n  # " + kGlobal + " Commented\n" + kGlobal + " Kept # too\n",
                 "Kept # too",
                 {}},
        ReadCase{"a later line wins", kGlobal + " First\n" + kGlobal + " Second\n", "Second", {}},
        ReadCase{"bad lines skipped, numbered from 1",
                 "8BE4DF61 Short\n" + kGlobal + "\n" + kGlobal + "   \n" + kGlobal + " Good\n" + kGlobal + "Glued\n",
                 "Good",
                 {"line 1: '8BE4DF61' is not a GUID in registry form {8-4-4-4-12}; line skipped",
                  "line 2: no name after the GUID; line skipped", "line 3: no name after the GUID; line skipped",
                  "line 5: '" + kGlobal + "Glued' is not a GUID in registry form {8-4-4-4-12}; line skipped"}},
        ReadCase{"names that would not print as themselves",
                 kGlobal + " Esc\x1B[2J\n" + kGlobal + " Byte\xFF\n" + kGlobal + " Flip\u202Eed\n",
                 std::nullopt,
                 {"line 1: the name 'Esc\\x1B[2J' holds a control character, a byte that is not UTF-8 or a "
                  "bidirectional formatting character; line skipped",
                  "line 2: the name 'Byte\\xFF' holds a control character, a byte that is not UTF-8 or a "
                  "bidirectional formatting character; line skipped",
                  "line 3: the name 'Flip\\u202Eed' holds a control character, a byte that is not UTF-8 or a "
                  "bidirectional formatting character; line skipped"}},
        ReadCase{"a good name in another script",
                 kGlobal + " Globale Variablen \u00FC\u00E9\n",
                 "Globale Variablen \u00FC\u00E9",
                 {}}));

TEST(GuidNames, ManyBadLinesAreCountedAfterTheFirstTen) {
  std::string text;
  for (int i = 0; i < 25; ++i) {
    text += "junk\n";
  }
  peimrun::GuidNames names;
  std::ostringstream warnings;
  names.Read(text, "image.fd", warnings);
  EXPECT_EQ(LineCount(warnings.str()), 11u) << warnings.str();
  ExpectContains(warnings.str(), "line 10: 'junk' is not a GUID");
  EXPECT_EQ(warnings.str().find("line 11:"), std::string::npos);
  ExpectContains(warnings.str(), "peim-run: names file 'image.fd': 15 more bad lines skipped\n");
}

// File "b" is read after "a", so its name for kVendorA replaces "Earlier". Name prefers the user's
// name over the tool's, while KnownGuidName still gives the tool's own. Text puts the chosen name
// in parentheses after the braced GUID.
TEST(GuidNames, LaterFilesWinAndTheUsersNameComesBeforeTheToolsInText) {
  peimrun::GuidNames names;
  std::ostringstream warnings;
  names.Read(kGlobal + " Earlier\n" + peimrun::GuidText(SaSetupGuid) + " MySetup\n", "a", warnings);
  names.Read(kGlobal + " Later\n", "b", warnings);
  EXPECT_EQ(warnings.str(), "");
  EXPECT_EQ(names.UserName(kVendorA), "Later");
  EXPECT_EQ(names.Name(kVendorA), "Later");
  EXPECT_EQ(names.Text(kVendorA), "{" + kGlobal + "} (Later)");
  EXPECT_EQ(names.UserNameJson(kVendorA), "Later");
  // The tool's own name stays what it was, for the members that carry it.
  EXPECT_EQ(names.Name(SaSetupGuid), "MySetup");
  EXPECT_EQ(peimrun::KnownGuidName(SaSetupGuid), "SaSetup");

  // With nothing read, Name falls back to the tool's known name, and a GUID with neither name
  // shows as bare braces. UserNameJson is then JSON null.
  const peimrun::GuidNames toolOnly;
  EXPECT_EQ(toolOnly.UserName(SaSetupGuid), std::nullopt);
  EXPECT_EQ(toolOnly.Name(SaSetupGuid), "SaSetup");
  EXPECT_EQ(toolOnly.Text(kVendorB), "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  EXPECT_TRUE(toolOnly.UserNameJson(kVendorA).is_null());
}

TEST(GuidNames, UsersOwnFileIsLookedForInTheConfigurationFolder) {
  struct Case {
    const char* xdg;
    const char* home;
    std::optional<std::string> path;
  };
  // The cases show the search order. An absolute XDG_CONFIG_HOME is used as it is. An empty, unset
  // or relative one falls back to HOME/.config. With HOME empty or unset there is no path at all.
  const std::vector<Case> cases = {
      {"/x/config", "/home/u", "/x/config/peim-run/names"},
      {"", "/home/u", "/home/u/.config/peim-run/names"},
      {nullptr, "/home/u", "/home/u/.config/peim-run/names"},
      {"relative/config", "/home/u", "/home/u/.config/peim-run/names"},
      {nullptr, "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both guards live inside the loop, so each case restores the environment before the next case
    // sets it.
    const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    const ScopedEnv home("HOME", c.home);
    EXPECT_EQ(peimrun::UserNamesPath(), c.path) << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

// A configuration folder of its own, holding `names` as the user's file when given.
struct UserConfig {
  // The initializers use dir before home, and home before userFile and env. That works only
  // because the fields are declared in that order, so reordering them would read unconstructed
  // members. Pointing XDG_CONFIG_HOME at home keeps the tests away from the real user's file.
  explicit UserConfig(const std::optional<std::string>& names)
      : home(dir / "config"), userFile(home + "/peim-run/names"), env("XDG_CONFIG_HOME", home.c_str()) {
    mkdir(home.c_str(), 0700);
    // Without names the folder stays empty, so the user's file is simply absent.
    if (names) {
      mkdir((home + "/peim-run").c_str(), 0700);
      WriteBytes(userFile, TextBytes(*names));
    }
  }
  ScratchDir dir;
  std::string home;
  std::string userFile;
  ScopedEnv env;
};

// The user's file is read first, then each --names file in order. "FromOne" therefore replaces
// "FromConfig" for kVendorA, while kVendorB, named only in the user's file, keeps "VendorB". The
// warning quotes "bad", the first blank-separated word of the line.
TEST(GuidNames, UsersFileComesFirstThenEachNamesFileInOrder) {
  UserConfig config(kGlobal + " FromConfig\n" + peimrun::GuidText(kVendorB) + " VendorB\n");
  WriteBytes(config.dir / "one", TextBytes(kGlobal + " FromOne\n"));
  WriteBytes(config.dir / "two", TextBytes("bad line\n"));
  std::ostringstream warnings;
  const peimrun::GuidNames names = peimrun::LoadGuidNames({config.dir / "one", config.dir / "two"}, warnings);
  EXPECT_EQ(names.UserName(kVendorA), "FromOne");
  EXPECT_EQ(names.UserName(kVendorB), "VendorB");
  EXPECT_EQ(warnings.str(), "peim-run: names file '" + config.dir / "two" +
                                "' line 1: 'bad' is not a GUID in registry form {8-4-4-4-12}; line skipped\n");
}

// An absent user file is silent. When the path is a directory, the result is a warning and the
// load still returns.
TEST(GuidNames, MissingUsersFileIsNothingAndAnUnreadableOneAWarning) {
  {
    UserConfig config(std::nullopt);
    std::ostringstream warnings;
    EXPECT_EQ(peimrun::LoadGuidNames({}, warnings).UserName(kVendorA), std::nullopt);
    EXPECT_EQ(warnings.str(), "");
  }
  {
    UserConfig config(std::nullopt);
    mkdir((config.home + "/peim-run").c_str(), 0700);
    mkdir(config.userFile.c_str(), 0700);
    std::ostringstream warnings;
    peimrun::LoadGuidNames({}, warnings);
    EXPECT_EQ(warnings.str(), "peim-run: cannot read names file '" + config.userFile +
                                  "': it is a directory; its names are not used\n");
  }
}

// A --names file that cannot be opened is an error with exit 1 and nothing on stdout. It is
// reported as one line, so the second file, "x", is not reported.
TEST(GuidNames, NamesFileThatCannotBeReadIsAnError) {
  UserConfig config(std::nullopt);
  WriteBytes(config.dir / "image.fd", fvtest::NestedImage());
  const RunResult result =
      RunTool({"fd", "list", config.dir / "image.fd", "--names", config.dir / "absent", "--names", "x"});
  ExpectOneErrorLine(result, 1, "cannot open names file '" + config.dir / "absent" + "'");
  EXPECT_EQ(result.out, "");
}

// The names a listing's user gave, in a scratch folder with its image and store.
class NamedListings : public ::testing::Test {
 protected:
  // Passing nullopt gives the fixture an empty configuration folder, so only the names file
  // written here applies. The store holds Lang under kVendorA and Other under kVendorB, and
  // kVendorB is left out of the names file.
  NamedListings() : config_(std::nullopt) {
    WriteBytes(dir() / "image.fd", fvtest::NestedImage());
    WriteBytes(dir() / "vars.bin", BuildAuthStore({{{kVariableStateAdded, u"Lang", {'e', 'n', 0}, 0x07, kVendorA},
                                                    {kVariableStateAdded, u"Other", {1}, 0x07, kVendorB}},
                                                   64}));
    WriteBytes(dir() / "names", TextBytes("# team names\n" + kOuterFileText + " OuterVolume\n" + kGlobal +
                                          " GlobalVariable\n" + peimrun::GuidText(fvsample::kPeimName) + " MyPeim\n"));
  }

  const ScratchDir& dir() const { return config_.dir; }
  std::string names() const { return dir() / "names"; }

  UserConfig config_;
};

TEST_F(NamedListings, FdListShowsTheUsersNamesInTextAndJson) {
  const RunResult text = RunTool({"fd", "list", dir() / "image.fd", "--names", names()});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(text.err, "");
  ExpectContains(text.out, "{" + kOuterFileText + "}  (OuterVolume)\n");
  // A UI name stays; the user's name follows it, as the tool's own would.
  ExpectContains(text.out, peimrun::GuidText(fvsample::kPeimName) + "  Existing  (MyPeim)\n");

  const RunResult json = RunTool({"fd", "list", dir() / "image.fd", "--json", "--names", names()});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  // In JSON, "name" stays the GUID text. The user's name goes in its own member, which is null
  // where the user gave none, and the tool's name fields keep their own values.
  const nlohmann::json& outer = report["volumes"][0]["files"][0];
  EXPECT_EQ(outer["name"], "{" + kOuterFileText + "}");
  EXPECT_EQ(outer["name_known"], "");
  EXPECT_EQ(outer["user_name"], "OuterVolume");
  const nlohmann::json& pei = report["volumes"][1];
  EXPECT_EQ(pei["file_system_user_name"], nullptr);
  EXPECT_EQ(pei["files"][0]["user_name"], nullptr);
  EXPECT_EQ(pei["files"][1]["user_name"], "MyPeim");
  EXPECT_EQ(outer["encapsulations"][0]["guid_name"], "LZMA");
  EXPECT_EQ(outer["encapsulations"][0]["guid_user_name"], nullptr);

  // Without --names nothing of the user's shows.
  const RunResult bare = RunTool({"fd", "list", dir() / "image.fd", "--json"});
  // config_ holds no user file, so without --names every user_name is null.
  EXPECT_EQ(nlohmann::json::parse(bare.out)["volumes"][0]["files"][0]["user_name"], nullptr);
}

// The --names file is read after the user's own file, so its "OuterVolume" replaces "FromConfig".
TEST_F(NamedListings, UsersOwnFileNamesWithoutAnOption) {
  mkdir((config_.home + "/peim-run").c_str(), 0700);
  WriteBytes(config_.userFile, TextBytes(kOuterFileText + " FromConfig\n" + kGlobal + " FromConfig\n"));
  const RunResult config = RunTool({"fd", "list", dir() / "image.fd"});
  ExpectContains(config.out, "{" + kOuterFileText + "}  (FromConfig)\n");
  const RunResult both = RunTool({"fd", "list", dir() / "image.fd", "--names", names()});
  ExpectContains(both.out, "{" + kOuterFileText + "}  (OuterVolume)\n");
}

TEST_F(NamedListings, MapLabelsAndTitlesCarryTheNames) {
  const RunResult result = RunTool({"fd", "list", dir() / "image.fd", "--names", names(), "--map", dir() / "map.svg"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<uint8_t> bytes = ReadBytes(dir() / "map.svg");
  const std::string svg(bytes.begin(), bytes.end());
  ExpectContains(svg, "<title>volume image {" + kOuterFileText + "} (OuterVolume), ");
  ExpectContains(svg, "<title>PEIM " + peimrun::GuidText(fvsample::kPeimName) + " (MyPeim) Existing, ");

  // A file without a UI name, wide enough for a label, is labelled with its GUID's name.
  testsupport::VolumeShape wide;
  // 0x3000 bytes of raw section in a 0x4000 volume make the file wide enough to get a map label.
  // With no UI name, the label falls back to kVendorA's user name.
  wide.files = {testsupport::SectionedFile(kVendorA, fv::kFileTypeFreeform, 0,
                                           {testsupport::RawSection(fvtest::Bytes(0x3000, 0))})};
  wide.length = 0x4000;
  WriteBytes(dir() / "wide.fd", testsupport::BuildVolume(wide).bytes);
  ASSERT_EQ(RunTool({"fd", "list", dir() / "wide.fd", "--names", names(), "--map", dir() / "wide.svg"}).exit_code, 0);
  const std::vector<uint8_t> wideBytes = ReadBytes(dir() / "wide.svg");
  ExpectContains(std::string(wideBytes.begin(), wideBytes.end()), ">GlobalVariable</text>");
}

// The second expectation ends at "Other" with no parentheses, because kVendorB has no user name.
// Its JSON member is null.
TEST_F(NamedListings, VarsListShowsVendorNamesInTextAndJson) {
  const RunResult text = RunTool({"vars", "list", dir() / "vars.bin", "--names", names()});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  ExpectContains(text.out, "{" + kGlobal + "}  Lang  (GlobalVariable)\n");
  ExpectContains(text.out, "{12345678-9ABC-DEF0-0123-456789ABCDEF}  Other\n");

  const RunResult json = RunTool({"vars", "list", dir() / "vars.bin", "--json", "--names", names()});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json records = nlohmann::json::parse(json.out)["records"];
  EXPECT_EQ(records[0]["vendor_guid"], "{" + kGlobal + "}");
  EXPECT_EQ(records[0]["vendor_name"], "");
  EXPECT_EQ(records[0]["vendor_user_name"], "GlobalVariable");
  EXPECT_EQ(records[1]["vendor_user_name"], nullptr);
}

TEST_F(NamedListings, EditReportsNameTheFilesTheyMove) {
  const RunResult text = RunTool({"fd", "remove", "--in", dir() / "image.fd", "--out", dir() / "out.fd", "--name",
                                  peimrun::GuidText(fvsample::kPeimName), "--names", names()});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The removal report puts the user's name between the GUID and the file type.
  ExpectContains(text.out, "removed: " + peimrun::GuidText(fvsample::kPeimName) + " (MyPeim) PEIM \"Existing\"");

  const RunResult json = RunTool({"fd", "remove", "--in", dir() / "image.fd", "--out", dir() / "out.fd", "--name",
                                  peimrun::GuidText(fvsample::kPeimName), "--names", names(), "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["removed"]["user_name"], "MyPeim");
}

// A bad line is only a warning on stderr. The listing still runs, exits 0 and prints its records.
TEST_F(NamedListings, BadLinesWarnAndTheCommandGoesOn) {
  WriteBytes(dir() / "bad", TextBytes(kGlobal + "\n"));
  const RunResult result = RunTool({"vars", "list", dir() / "vars.bin", "--names", dir() / "bad"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "peim-run: names file '" + dir() / "bad" + "' line 1: no name after the GUID; line skipped\n");
  ExpectContains(result.out, "Lang\n");
}

}  // namespace
}  // namespace tooltest
