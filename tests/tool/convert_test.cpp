// `peim-run convert`: raw stores and volume images in, normal-format stores out, compared
// byte by byte with the store the added variables make; the refusals; and the report.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "hob/hob_layout.h"
#include "tests/tool/store_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/shared/tool_error.h"
#include "tools/store/writer.h"
#include "tools/variables/convert_command.h"

namespace tooltest {
namespace {

// Added variables around each of the other states, with names and data of every length
// modulo 4 so that every alignment gap shows.
StoreShape MixedStore() {
  // Four records carry kVariableStateAdded and five do not: one 0x3C, one 0x7F, two 0x3D (Gone,
  // GoneToo) and one 0x3E. The tests below expect exactly those counts in the skipped report, and
  // expect only the four added records in the output. Their names run 3 to 8 characters and their
  // data 0 to 6 bytes, so each residue modulo 4 appears.
  return {{
              {kVariableStateAdded, u"Boot0000", {1, 2, 3, 4, 5}, 0x07, kVendorA},
              {0x3C, u"Old", {9, 9, 9}},
              {kVariableStateAdded, u"Lang", {'e', 'n', '-', 'U', 'S', 0}, 0x27, kVendorB},
              {0x7F, u"Half", {}},
              {0x3D, u"Gone", {1, 2, 3, 4}},
              {0x3E, u"Going", {1}},
              {kVariableStateAdded, u"Ab", {7, 7, 7}, 0x47, kVendorA},
              {0x3D, u"GoneToo", {}},
              {kVariableStateAdded, u"S\u00E9tup", {}, 0x01, kVendorB},
          },
          64};
}

// Runs the convert subcommand on two files inside the scratch directory. The --json flag is added
// only when asked, so one helper serves both the text and the JSON report tests.
RunResult Convert(const ScratchDir& dir, const std::string& in, const std::string& out, bool json = false) {
  std::vector<std::string> args = {"convert", "--in", dir / in, "--out", dir / out};
  if (json) {
    args.push_back("--json");
  }
  return RunTool(args);
}

// A parameter for the source tests. name becomes the test's name, and volume chooses whether the
// store is wrapped by BuildVolume or written raw.
struct SourceCase {
  const char* name;
  bool volume;
};

// Lets gtest print the case by its name in test listings.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class ConvertSourceTest : public ::testing::TestWithParam<SourceCase> {};

// The same store goes in bare or inside a volume, and the output must in both cases equal the
// normal-format store built from the shape's added variables alone.
TEST_P(ConvertSourceTest, WritesExactlyTheAddedVariables) {
  ScratchDir dir;
  const StoreShape shape = MixedStore();
  const std::vector<uint8_t> store = BuildAuthStore(shape);
  WriteBytes(dir / "in.bin", GetParam().volume ? BuildVolume(store) : store);

  const RunResult result = Convert(dir, "in.bin", "out.bin");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadBytes(dir / "out.bin"), ExpectedNormalStore(shape));
  // The expected counts follow MixedStore: one 0x3C (Old), two 0x3D (Gone, GoneToo), one 0x3E
  // (Going) and one 0x7F (Half), listed in ascending state order.
  EXPECT_NE(result.out.find("Skipped: 1 deleted after the transition (0x3C), 2 deleted (0x3D), "
                            "1 added, in deleted transition (0x3E), 1 header valid only (0x7F)"),
            std::string::npos)
      << result.out;
  // The non-ASCII name must reach the text report as its UTF-8 form, not escaped or dropped.
  EXPECT_NE(result.out.find("S\u00E9tup"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("\nCalls served by the emulated PEI Foundation:\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("road"), std::string::npos) << result.out;
  // Only the input and output may remain, so any file the tool uses on the way to the output must
  // be gone after a successful run.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin", "out.bin"}));
}

// The name generator turns each case into a test suffix, RawStore or VolumeImage.
INSTANTIATE_TEST_SUITE_P(Sources, ConvertSourceTest,
                         ::testing::Values(SourceCase{"RawStore", false}, SourceCase{"VolumeImage", true}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST(Convert, JsonListsTheVariablesAndTheSkippedStates) {
  ScratchDir dir;
  WriteBytes(dir / "in.bin", BuildVolume(BuildAuthStore(MixedStore())));
  const RunResult result = Convert(dir, "in.bin", "out.bin", true);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);

  EXPECT_EQ(report["command"], "convert");
  EXPECT_EQ(report["input"], dir / "in.bin");
  EXPECT_EQ(report["output"], dir / "out.bin");
  EXPECT_EQ(report["written"], true);
  EXPECT_EQ(report["source"]["container"], "firmware volume");
  // The store is expected 72 bytes into the volume that BuildVolume makes around it.
  EXPECT_EQ(report["source"]["offset"], 72);
  EXPECT_EQ(report["source"]["format"], 0x5A);
  EXPECT_EQ(report["source"]["state"], 0xFE);
  EXPECT_EQ(report["callback"]["name"], "ConvertVariableStore");
  EXPECT_EQ(report["callback"]["ran"], true);
  EXPECT_EQ(report["callback"]["status"], "EFI_SUCCESS");
  // The reported store size must match the bytes actually written.
  EXPECT_EQ(report["store"]["size"], ReadBytes(dir / "out.bin").size());

  const nlohmann::json& variables = report["variables"];
  // Only the four added records are listed, in store order, indexed from 0.
  ASSERT_EQ(variables.size(), 4u);
  EXPECT_EQ(variables[0]["index"], 0);
  EXPECT_EQ(variables[0]["name"], "Boot0000");
  EXPECT_EQ(variables[0]["vendor_guid"], "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}");
  EXPECT_EQ(variables[0]["attributes"], 7);
  // Attributes 7 set bits 0, 1 and 2, which the report names NV, BS and RT.
  EXPECT_EQ(variables[0]["attribute_flags"], nlohmann::json({"NV", "BS", "RT"}));
  EXPECT_EQ(variables[0]["data_size"], 5);
  EXPECT_EQ(variables[1]["name"], "Lang");
  EXPECT_EQ(variables[1]["vendor_guid"], "{12345678-9ABC-DEF0-0123-456789ABCDEF}");
  // Attributes 0x27 are 0x20 | 0x07, so TA follows the three usual flags.
  EXPECT_EQ(variables[1]["attribute_flags"], nlohmann::json({"NV", "BS", "RT", "TA"}));
  // Attributes 0x47 are 0x40 | 0x07, so AP follows the three usual flags.
  EXPECT_EQ(variables[2]["attribute_flags"], nlohmann::json({"NV", "BS", "RT", "AP"}));
  EXPECT_EQ(variables[3]["name"], "S\u00E9tup");
  // A variable with no data still appears, with data_size 0.
  EXPECT_EQ(variables[3]["data_size"], 0);

  // Each distinct skipped state appears once with its count, ordered by state value.
  const nlohmann::json skipped = nlohmann::json::array({
      {{"state", 0x3C}, {"meaning", "deleted after the transition"}, {"count", 1}},
      {{"state", 0x3D}, {"meaning", "deleted"}, {"count", 2}},
      {{"state", 0x3E}, {"meaning", "added, in deleted transition"}, {"count", 1}},
      {{"state", 0x7F}, {"meaning", "header valid only"}, {"count", 1}},
  });
  EXPECT_EQ(report["skipped"], skipped);
  EXPECT_EQ(report["walk"]["added"], 4);
  // The walk stops where the next record's start marker reads 0xFFFF rather than 0x55AA, after the
  // fourth added variable.
  EXPECT_EQ(report["walk"]["end_reason"], "start marker 0xFFFF is not 0x55AA");
  // The callback call is the last one recorded among the calls the emulated foundation served.
  EXPECT_EQ(report["calls"].back()["target"], "ConvertVariableStore");
}

TEST(Convert, EmptyStoreGivesAHeaderOnly) {
  ScratchDir dir;
  // The store holds only one deleted record, so nothing is added to the output.
  const StoreShape shape{{{0x3D, u"Gone", {1}}}};
  WriteBytes(dir / "in.bin", BuildAuthStore(shape));
  const RunResult result = Convert(dir, "in.bin", "out.bin", true);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadBytes(dir / "out.bin"), ExpectedNormalStore(shape));
  // With no variables to copy, the output is exactly kStoreHeaderSize bytes.
  EXPECT_EQ(ReadBytes(dir / "out.bin").size(), kStoreHeaderSize);
  EXPECT_TRUE(nlohmann::json::parse(result.out)["variables"].empty());
}

// A raw store converted onto its own path is replaced by the normal store, and no side file is
// left behind.
TEST(Convert, OutMayBeIn) {
  ScratchDir dir;
  const StoreShape shape = MixedStore();
  WriteBytes(dir / "store.bin", BuildAuthStore(shape));
  ASSERT_EQ(Convert(dir, "store.bin", "store.bin").exit_code, 0);
  EXPECT_EQ(ReadBytes(dir / "store.bin"), ExpectedNormalStore(shape));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"store.bin"}));
}

// A raw store converted in place through a link: the store is replaced, the link stays.
TEST(Convert, OutMayBeALinkToIn) {
  ScratchDir dir;
  const StoreShape shape = MixedStore();
  WriteBytes(dir / "store.bin", BuildAuthStore(shape));
  // The link's target is relative, so it resolves inside the scratch directory.
  ASSERT_EQ(symlink("store.bin", (dir / "link.bin").c_str()), 0);
  const RunResult result = Convert(dir, "store.bin", "link.bin");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The content lands in the file the link points to.
  EXPECT_EQ(ReadBytes(dir / "store.bin"), ExpectedNormalStore(shape));
  struct stat info {};
  // lstat, unlike stat, inspects the link itself, proving it was not replaced by a regular file.
  ASSERT_EQ(lstat((dir / "link.bin").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// One spelling of OUT that reaches the same file as the input volume.
struct InPlaceCase {
  const char* name;
  std::string out;  // how OUT names the volume "volume.bin"
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class ConvertVolumeInPlaceTest : public ::testing::TestWithParam<InPlaceCase> {};

// The volume holds more than the store: converting it onto itself would keep only the store.
TEST_P(ConvertVolumeInPlaceTest, IsRefusedWithNothingWritten) {
  ScratchDir dir;
  const std::vector<uint8_t> volume = BuildVolume(BuildAuthStore(MixedStore()));
  WriteBytes(dir / "volume.bin", volume);
  // The subdirectory exists so that "sub/../volume.bin" resolves to the volume.
  std::filesystem::create_directory(dir / "sub");
  // A hard link shares the volume's file under another name. Its refusal shows that the check
  // compares files, not path strings.
  ASSERT_EQ(link((dir / "volume.bin").c_str(), (dir / "hard.bin").c_str()), 0);
  ASSERT_EQ(symlink("volume.bin", (dir / "soft.bin").c_str()), 0);
  // The names taken before the run prove that the refusal creates and removes nothing.
  const std::set<std::string> before = dir.Names();

  const RunResult result = Convert(dir, "volume.bin", GetParam().out);
  // Exit code 1, and the refusal text must make up the only error line.
  ExpectOneErrorLine(result, 1, "would replace the firmware volume with a bare store; give another --out");
  EXPECT_EQ(result.out, "");
  // The volume keeps every byte, not just the store part.
  EXPECT_EQ(ReadBytes(dir / "volume.bin"), volume);
  EXPECT_EQ(dir.Names(), before);
}

// Five spellings of the same file: the literal path, a ./ prefix, a detour through a subdirectory,
// a hard link and a symbolic link.
INSTANTIATE_TEST_SUITE_P(
    Spellings, ConvertVolumeInPlaceTest,
    ::testing::Values(InPlaceCase{"SamePath", "volume.bin"}, InPlaceCase{"DotSlash", "./volume.bin"},
                      InPlaceCase{"ThroughASubdirectory", "sub/../volume.bin"}, InPlaceCase{"HardLink", "hard.bin"},
                      InPlaceCase{"SymbolicLink", "soft.bin"}),
    [](const ::testing::TestParamInfo<InPlaceCase>& info) { return std::string(info.param.name); });

// OUT a device node such as /dev/null: written into, never replaced (only root may make one).
TEST(Convert, DeviceOutStaysADevice) {
  ScratchDir dir;
  WriteBytes(dir / "in.bin", BuildAuthStore(MixedStore()));
  // mknod needs privileges the test may lack; the test skips rather than fails when it cannot make
  // the node.
  if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "cannot make a device node here (mknod: " << std::strerror(errno) << ")";
  }
  const RunResult result = Convert(dir, "in.bin", "null");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  struct stat info {};
  // The node must still be a character device with the same device number, so the tool wrote
  // through it instead of renaming a new file over it.
  ASSERT_EQ(lstat((dir / "null").c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(info.st_rdev, makedev(1, 3));
  // No temporary file may be left beside the device.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin", "null"}));
}

// A name that reorders what follows it on a terminal is shown with the override escaped.
TEST(Convert, BidirectionalControlsInNamesAreEscaped) {
  ScratchDir dir;
  // The name embeds U+202E and U+2066, two bidirectional control characters.
  WriteBytes(dir / "in.bin", BuildAuthStore({{{kVariableStateAdded, u"Boot\u202Etxt.efi\u2066", {1}}}}));
  const RunResult result = Convert(dir, "in.bin", "out.bin");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Each control is expected in the report as backslash-u text with its four hex digits.
  EXPECT_NE(result.out.find("Boot\\u202Etxt.efi\\u2066"), std::string::npos) << result.out;
  // Neither control character may appear raw in the output in its UTF-8 form.
  EXPECT_EQ(result.out.find("\u202E"), std::string::npos);
  EXPECT_EQ(result.out.find("\u2066"), std::string::npos);
}

// Returns std::string::npos when the text is absent from the line.
size_t ColumnOf(const std::string& line, const std::string& text) { return line.find(text); }

// However many unknown attribute bits a variable has, its flags end before the data size.
TEST(Convert, AttributesNeverRunIntoTheDataSize) {
  ScratchDir dir;
  // 0xFFFFFFF0 | 0x70 is just 0xFFFFFFF0, because 0x70 already lies inside 0xF0. That leaves bits
  // 4 to 6 (AW, TA, AP) named and 0xFFFFFF80 as the unnamed rest.
  const StoreShape shape{{{kVariableStateAdded, u"Wide", {1, 2, 3}, 0x7FFFFFFF},
                          {kVariableStateAdded, u"Odd", {4, 5}, 0xFFFFFFF0 | 0x70},
                          {kVariableStateAdded, u"Usual", {6}, 0x07}}};
  WriteBytes(dir / "in.bin", BuildAuthStore(shape));
  const RunResult result = Convert(dir, "in.bin", "out.bin");
  ASSERT_EQ(result.exit_code, 0) << result.err;

  std::istringstream lines(result.out);
  std::string header;
  // Skips report lines until the table heading that contains "data size".
  while (std::getline(lines, header) && header.find("data size") == std::string::npos) {
  }
  const size_t dataColumn = ColumnOf(header, "data size");
  ASSERT_NE(dataColumn, std::string::npos) << result.out;
  // For 0x7FFFFFFF, bits 0 to 6 are named NV through AP and the rest prints as 0x7FFFFF80. The
  // rows follow store order.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"NV|BS|RT|HR|AW|TA|AP|0x7FFFFF80", "3"}, {"AW|TA|AP|0xFFFFFF80", "2"}, {"NV|BS|RT", "1"}};
  for (const auto& [flags, size] : rows) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << result.out;
    const size_t flagsEnd = ColumnOf(line, flags) + flags.size();
    ASSERT_NE(ColumnOf(line, flags), std::string::npos) << line;
    // The flags text must end left of the heading's column, leaving at least one column between it
    // and the size.
    EXPECT_LT(flagsEnd, dataColumn) << line;
    // From the heading's column to the end of the row stands only the data size.
    EXPECT_EQ(line.substr(dataColumn), size) << "the data size is not under its heading:\n" << header << "\n" << line;
  }
}

// A variable whose sizes point past the end of the store ends the walk there: the
// variables before it are converted and nothing is read beyond the file.
TEST(Convert, TamperedVariableSizeEndsTheWalk) {
  ScratchDir dir;
  const StoreShape shape{{{kVariableStateAdded, u"First", {1, 2}}, {kVariableStateAdded, u"Second", {3}}}};
  std::vector<uint8_t> store = BuildAuthStore(shape);
  // The first record has an auth header, 12 bytes of name ("First" plus its terminator, in UTF-16)
  // and 2 data bytes. Aligning that to 4 gives the offset of the second record.
  const size_t second = Align4(kStoreHeaderSize + kAuthHeaderSize + 12 + 2);
  // Gives the second record a data size that runs far past the file.
  StoreLe32(store.data() + second + kAuthDataSizeOffset, 0x7FFFFFF0);
  WriteBytes(dir / "in.bin", store);

  const RunResult result = Convert(dir, "in.bin", "out.bin", true);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Only the first variable survives into the output.
  EXPECT_EQ(ReadBytes(dir / "out.bin"), ExpectedNormalStore({{shape.variables[0]}}));
  const nlohmann::json report = nlohmann::json::parse(result.out);
  // The walk reports stopping at the tampered record's own offset.
  EXPECT_EQ(report["walk"]["end_offset"], second);
  EXPECT_EQ(report["walk"]["end_reason"], "a variable's name and data would cross the end of the source HOB");
}

// One input file that convert must refuse, and a fragment its error line has to contain.
struct ConvertRefusalCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* fragment;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ConvertRefusalCase& c, std::ostream* os) { *os << c.name; }

class ConvertRefusalTest : public ::testing::TestWithParam<ConvertRefusalCase> {};

// Every refusal exits with code 1, prints nothing to stdout and creates no out.bin.
TEST_P(ConvertRefusalTest, ExitsOneWithNoOutput) {
  const ConvertRefusalCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.bin", c.file);
  const RunResult result = Convert(dir, "in.bin", "out.bin");
  ExpectOneErrorLine(result, 1, c.fragment);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin"}));
}

// Pads an empty authenticated store with 0xFF bytes, like erased flash, and rewrites its size
// field so that the declared size matches the new length.
std::vector<uint8_t> SizedStore(size_t size) {
  std::vector<uint8_t> store = BuildAuthStore({});
  store.resize(size, 0xFF);
  StoreLe32(store.data() + kStoreSizeOffset, static_cast<uint32_t>(size));
  return store;
}

// A store whose declared size and used part both pass what a HOB can carry.
std::vector<uint8_t> UsedPartBeyondHob() {
  // A single 65536-byte variable makes the used part itself exceed a HOB, not just the declared
  // size.
  return BuildAuthStore({{{kVariableStateAdded, u"Big", std::vector<uint8_t>(65536, 0x42)}}, 64});
}

INSTANTIATE_TEST_SUITE_P(
    Files, ConvertRefusalTest,
    ::testing::Values(
        ConvertRefusalCase{"NotAStore", std::vector<uint8_t>(4096, 0x42), "refused: not a variable store"},
        ConvertRefusalCase{"Empty", {}, "refused: not a variable store"},
        ConvertRefusalCase{"NormalFormat", BuildAuthStore({.signature = VariableStoreGuid}),
                           "{DDCF3616-3275-4164-98B6-FE85707FFE7D}"},
        ConvertRefusalCase{"SizeBeyondFile", BuildAuthStore({.size_adjust = 1}), "size field"},
        ConvertRefusalCase{"SizeBelowHeader", BuildAuthStore({.size_adjust = -1}), "smaller than its 28-byte header"},
        ConvertRefusalCase{"UsedPartTooLargeForHob", UsedPartBeyondHob(), "and so is its used part (65632 bytes)"},
        ConvertRefusalCase{"VolumeWithoutStore", BuildVolume(std::vector<uint8_t>(100, 0)),
                           "not an authenticated variable store"}),
    [](const ::testing::TestParamInfo<ConvertRefusalCase>& info) { return std::string(info.param.name); });

// The largest store a HOB can carry converts; a full HOB list makes the callback fail with
// EFI_OUT_OF_RESOURCES, which writes nothing.
TEST(Convert, LargestStoreConverts) {
  ScratchDir dir;
  // 0xFFF8 is the largest multiple of 8 that a 16-bit HOB length holds. The GUID HOB's header and
  // GUID take 24 bytes of it, leaving 65504 bytes for the store.
  WriteBytes(dir / "in.bin", SizedStore(0xFFF8 - 24));
  const RunResult result = Convert(dir, "in.bin", "out.bin");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The store has no variables, so only the header comes out.
  EXPECT_EQ(ReadBytes(dir / "out.bin").size(), kStoreHeaderSize);
}

// Stores declared larger than a HOB, as most real ones are: their used part goes into the
// HOB, and the conversion yields what it would of the whole store.
class ConvertUsedPartTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ConvertUsedPartTest, ConvertsTheUsedPartOfAStoreLargerThanAHob) {
  ScratchDir dir;
  StoreShape shape = MixedStore();
  // Sizes the free tail so the store, placed 72 bytes into a volume, ends at 0x40000, far above
  // what a HOB carries.
  shape.free_tail = 0x40000 - 72 - BuildAuthStore({shape.variables}).size();
  const std::vector<uint8_t> store = BuildAuthStore(shape);
  ASSERT_GT(store.size(), peimrun::kLargestHobStore);
  WriteBytes(dir / "in.bin", GetParam().volume ? BuildVolume(store) : store);

  const RunResult result = Convert(dir, "in.bin", "out.bin", true);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(ReadBytes(dir / "out.bin"), ExpectedNormalStore(shape));
  const nlohmann::json report = nlohmann::json::parse(result.out);
  // The used part is the store with no free tail, rounded up to a multiple of 4.
  const size_t used = Align4(BuildAuthStore({shape.variables}).size());
  EXPECT_EQ(report["source"]["size"], store.size());
  EXPECT_EQ(report["source"]["used_size"], used);
  EXPECT_EQ(report["source"]["converted"], "used part");
  // The HOB held exactly the used part, its size field saying so.
  EXPECT_EQ(report["walk"]["end_offset"], used);
  EXPECT_EQ(report["walk"]["end_reason"], "reached the end of the store");

  // A second run without --json checks that the text report states the same choice and size.
  const RunResult text = Convert(dir, "in.bin", "out.bin");
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("converted      the used part only, " + std::to_string(used) + " bytes"), std::string::npos)
      << text.out;
}

INSTANTIATE_TEST_SUITE_P(Sources, ConvertUsedPartTest,
                         ::testing::Values(SourceCase{"RawStore", false}, SourceCase{"VolumeImage", true}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// When the declared store fits a HOB, it goes in whole. The used size is still reported, apart
// from the full size.
TEST(Convert, StoreThatFitsAHobConvertsWhole) {
  ScratchDir dir;
  const StoreShape shape = MixedStore();
  WriteBytes(dir / "in.bin", BuildAuthStore(shape));
  const RunResult result = Convert(dir, "in.bin", "out.bin", true);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["source"]["converted"], "whole store");
  EXPECT_EQ(report["source"]["used_size"], Align4(BuildAuthStore({shape.variables}).size()));
  EXPECT_EQ(report["source"]["size"], BuildAuthStore(shape).size());
}

// The module converting the used part and the module converting the whole store agree,
// whatever ends the used part: the tool's walk and the module's cannot differ.
TEST(Convert, UsedPartConvertsAsTheWholeStore) {
  const StoreShape mixed = MixedStore();
  // The mixed store with its free tail, and the same variables with none.
  std::vector<std::vector<uint8_t>> stores = {BuildAuthStore(mixed), BuildAuthStore({mixed.variables})};
  // A tail of 0x12 bytes after the variables; the buffer is cut to the length the builder reports
  // in end.
  testsupport::Store garbage = BuilderFor({mixed.variables}).Tail(std::vector<uint8_t>(80, 0x12)).Build();
  garbage.bytes.resize(garbage.end);
  stores.push_back(garbage.bytes);
  std::vector<uint8_t> crossing = BuildAuthStore(mixed);
  // The first record's name "Boot0000" is 18 bytes in UTF-16, and it carries 5 data bytes. The
  // aligned sum locates the second record, whose data size is made to cross the store's end.
  StoreLe32(crossing.data() + Align4(kStoreHeaderSize + kAuthHeaderSize + 18 + 5) + kAuthDataSizeOffset, 0x7FFFFFF0);
  stores.push_back(crossing);
  // An added record whose attributes read as erased flash: the walk steps over its header
  // only, the conversion copies the data it claims.
  testsupport::Variable claiming = testsupport::Sized(kVariableStateAdded, 4, 10);
  claiming.attributesField = 0xFFFFFFFF;
  testsupport::Store claimed = BuilderFor({mixed.variables}).Add(claiming).Tail(std::vector<uint8_t>(80, 0xFF)).Build();
  claimed.bytes.resize(claimed.end);
  stores.push_back(claimed.bytes);
  // Each store is treated as a raw authenticated store spanning the whole buffer. Its used part
  // must convert to exactly what the whole store converts to.
  for (const std::vector<uint8_t>& store : stores) {
    const store::StoreLocation location{store::StoreContainer::RawStore, 0, store.size(),
                                        store::StoreFormat::Authenticated};
    const hostlib::Result<std::vector<uint8_t>> part = store::UsedPart(store, location);
    ASSERT_TRUE(part.ok()) << part.error();
    const peimrun::ConversionResult whole = peimrun::RunConversion(store);
    const peimrun::ConversionResult used = peimrun::RunConversion(*part);
    ASSERT_TRUE(whole.output && used.output);
    EXPECT_EQ(*used.output, *whole.output);
  }
}

TEST(Convert, CallbackFailureWritesNothing) {
  ScratchDir dir;
  const std::vector<uint8_t> store = BuildAuthStore(MixedStore());
  WriteBytes(dir / "in.bin", store);
  peimrun::ConvertOptions options;
  options.in = dir / "in.bin";
  options.out = dir / "out.bin";
  // Room for the handoff HOB, the source HOB and the end HOB, and nothing more.
  options.hob_capacity = kHandoffHobLength + ((sizeof(EFI_HOB_GUID_TYPE) + store.size() + 7) & ~size_t{7}) + 8;
  std::ostringstream out;
  try {
    // Both report streams go to one buffer. RunConvert must throw a RuntimeError that names
    // EFI_OUT_OF_RESOURCES.
    peimrun::RunConvert(options, out, out);
    ADD_FAILURE() << "the conversion did not fail";
  } catch (const peimrun::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("EFI_OUT_OF_RESOURCES"), std::string::npos) << error.what();
  }
  // A failed callback must leave no output file behind.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin"}));
}

}  // namespace
}  // namespace tooltest
