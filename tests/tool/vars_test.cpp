// `peim-run vars list`, `get`, `set` and `delete`, run through their Run functions: the
// records and sizes listed, the copy firmware reads, the record appended byte for byte, the
// records deleted, and the refusals that leave nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "entry/sa_setup.h"
#include "tests/tool/store_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"
#include "tools/variables/convert_command.h"
#include "tools/variables/vars_command.h"

namespace tooltest {
namespace {

// Ran: the exit code and what was printed; or the error's kind and words.
struct Ran {
  // Every path that returns from CallWith overwrites this initial value.
  int code = -1;
  std::string out;
  std::string error;
};

// Runs a command with an in-memory stdout and turns its two error kinds into exit codes, keeping
// the error's words in `error`. Any other exception leaves CallWith.
Ran CallWith(const std::function<int(std::ostream&)>& run) {
  Ran ran;
  std::ostringstream out;
  try {
    ran.code = run(out);
  } catch (const peimrun::UsageError& error) {
    // Usage errors, such as missing or conflicting options, become kExitUsageError; failures over
    // files and stores become kExitRuntimeError below.
    ran.code = peimrun::kExitUsageError;
    ran.error = error.what();
  } catch (const peimrun::RuntimeError& error) {
    ran.code = peimrun::kExitRuntimeError;
    ran.error = error.what();
  }
  // Read after the try, so anything printed before a throw is still there for callers that expect
  // the output empty.
  ran.out = out.str();
  return ran;
}

// The overload for commands that take only options and stdout, chosen by the function pointer's
// type.
template <typename Options>
Ran Call(int (*run)(const Options&, std::ostream&), const Options& options) {
  return CallWith([&](std::ostream& out) { return run(options, out); });
}

// The commands that write OUT also take the stream a report goes to when OUT is standard
// output; it must stay empty here.
template <typename Options>
Ran Call(int (*run)(const Options&, std::ostream&, std::ostream&), const Options& options) {
  // The report stream used when OUT is standard output. These tests write to files, so the check
  // below demands it stays empty.
  std::ostringstream err;
  const Ran ran = CallWith([&](std::ostream& out) { return run(options, out, err); });
  EXPECT_EQ(err.str(), "");
  return ran;
}

// The store most tests start from. It holds Boot0000 added with attributes 0x07, "Old" already
// deleted (0x3C), "Lang" added with 0x27 under vendor B, and "Half" in state 0x7F with no data,
// followed by 512 erased bytes of free space inside the store.
StoreShape FreeStore() {
  return {{
              {kVariableStateAdded, u"Boot0000", {1, 2, 3, 4, 5}, 0x07, kVendorA},
              {0x3C, u"Old", {9, 9, 9}},
              {kVariableStateAdded, u"Lang", {'e', 'n', 0}, 0x27, kVendorB},
              {0x7F, u"Half", {}},
          },
          512};
}

// Offset of the first free byte: the used part's end.
size_t UsedEnd(const StoreShape& shape) { return Align4(BuildAuthStore({shape.variables}).size()); }

// The name's bytes as the store builder encodes them in a record. The state passed is needed only
// to build the variable and is then discarded.
std::vector<uint8_t> Utf16(const std::u16string& text) { return testsupport::Var(0x3F, text, {}).name; }

// Stores whose records hold copies of "X" (vendor A) in the states firmware passes through.
Variable X(uint8_t state, std::vector<uint8_t> data, const EFI_GUID& vendor = kVendorA) {
  // Name and attributes are the same every time, so cases differ only in state, data and vendor.
  return {state, u"X", std::move(data), 0x07, vendor};
}

// A copy of "X\0Y": a name that reads as "X" up to its first NUL, and is another name.
Variable XNulY(uint8_t state, std::vector<uint8_t> data) {
  // The explicit length of 3 keeps the embedded NUL and the Y; the literal alone would stop at the
  // NUL.
  return {state, std::u16string(u"X\0Y", 3), std::move(data), 0x07, kVendorA};
}

struct SourceCase {
  const char* name;
  bool volume;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// The test file is either the bare store or the store behind a 72-byte volume header, which is why
// offsets below add 72 in the volume case.
std::vector<uint8_t> InFile(const StoreShape& shape, bool volume) {
  return volume ? BuildVolume(BuildAuthStore(shape)) : BuildAuthStore(shape);
}

class VarsListTest : public ::testing::TestWithParam<SourceCase> {};

// Runs on both the raw store and the volume image, which must list the same records and sizes.
TEST_P(VarsListTest, ListsEveryRecordAndTheSizes) {
  ScratchDir dir;
  const StoreShape shape = FreeStore();
  // With a 512-byte free tail and no size adjustment, the built store's length equals its declared
  // size.
  const size_t declared = BuildAuthStore(shape).size();
  WriteBytes(dir / "in.bin", InFile(shape, GetParam().volume));

  const Ran text = Call(peimrun::RunVarsList, peimrun::VarsListOptions{dir / "in.bin", false});
  ASSERT_EQ(text.code, 0) << text.error;
  for (const char* fragment :
       {"Boot0000", "0x3C deleted after the transition", "NV|BS|RT|TA", "Half", "0x7F header valid only",
        "{12345678-9ABC-DEF0-0123-456789ABCDEF}", "Records in the used part: 4", "start marker 0xFFFF is not 0x55AA"}) {
    EXPECT_NE(text.out.find(fragment), std::string::npos) << fragment << " in\n" << text.out;
  }
  // The declared size counts the free tail, the used size stops at the first free byte, and the
  // free space is their difference.
  EXPECT_NE(text.out.find("declared size  " + std::to_string(declared) + " bytes"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("used size      " + std::to_string(UsedEnd(shape)) + " bytes"), std::string::npos);
  EXPECT_NE(text.out.find("free space     " + std::to_string(declared - UsedEnd(shape)) + " bytes, erased"),
            std::string::npos);

  const Ran json = Call(peimrun::RunVarsList, peimrun::VarsListOptions{dir / "in.bin", true});
  ASSERT_EQ(json.code, 0) << json.error;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["command"], "vars list");
  EXPECT_EQ(report["input"], dir / "in.bin");
  // In the volume the store is found at offset 72, the header length BuildVolume uses by default.
  EXPECT_EQ(report["store"]["container"], GetParam().volume ? "firmware volume" : "raw store");
  EXPECT_EQ(report["store"]["offset"], GetParam().volume ? 72 : 0);
  EXPECT_EQ(report["store"]["signature"], "authenticated");
  EXPECT_EQ(report["store"]["format"], 0x5A);
  EXPECT_EQ(report["store"]["state"], 0xFE);
  EXPECT_EQ(report["store"]["declared_size"], declared);
  EXPECT_EQ(report["store"]["used_size"], UsedEnd(shape));
  EXPECT_EQ(report["store"]["free_size"], declared - UsedEnd(shape));
  EXPECT_EQ(report["store"]["free_erased"], true);
  // The store is built again here only to learn each record's offset within it.
  const testsupport::Store built = BuilderFor(shape).Build();
  const nlohmann::json& records = report["records"];
  ASSERT_EQ(records.size(), 4u);
  // The first record follows the store header, at offset 28 from the store's start in both
  // containers.
  EXPECT_EQ(records[0]["offset"], 28);
  EXPECT_EQ(records[0]["state"], 0x3F);
  EXPECT_EQ(records[0]["state_meaning"], "added");
  EXPECT_EQ(records[0]["attributes"], 7);
  // 0x07 reads as NV, BS and RT. The NV|BS|RT|TA fragment above belongs to Lang's 0x27.
  EXPECT_EQ(records[0]["attribute_flags"], nlohmann::json({"NV", "BS", "RT"}));
  EXPECT_EQ(records[0]["name"], "Boot0000");
  EXPECT_EQ(records[0]["vendor_guid"], "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}");
  EXPECT_EQ(records[0]["data_size"], 5);
  EXPECT_EQ(records[1]["offset"], built.offsets[1]);
  EXPECT_EQ(records[1]["state_meaning"], "deleted after the transition");
  EXPECT_EQ(records[3]["name"], "Half");
  EXPECT_EQ(records[3]["data_size"], 0);
  // The walk stops at the used end because the next bytes are erased 0xFF, read as start marker
  // 0xFFFF.
  EXPECT_EQ(report["walk"]["end_offset"], UsedEnd(shape));
  EXPECT_EQ(report["walk"]["end_reason"], "start marker 0xFFFF is not 0x55AA");
}

INSTANTIATE_TEST_SUITE_P(Sources, VarsListTest,
                         ::testing::Values(SourceCase{"RawStore", false}, SourceCase{"VolumeImage", true}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// A NUL inside a stored name is shown, escaped, with what follows it: never as the shorter
// name it would read as.
TEST(VarsList, ShowsANulInsideANameEscaped) {
  ScratchDir dir;
  // "X\0Y" comes first, then "X", both added, with 64 free bytes after them.
  WriteBytes(dir / "in.bin", BuildAuthStore(StoreShape{{XNulY(0x3F, {1}), X(0x3F, {2})}, 64}));
  const Ran text = Call(peimrun::RunVarsList, peimrun::VarsListOptions{dir / "in.bin", false});
  ASSERT_EQ(text.code, 0) << text.error;
  // Text output escapes the NUL as \x00 and keeps the Y that follows.
  EXPECT_NE(text.out.find("X\\x00Y"), std::string::npos) << text.out;

  const Ran json = Call(peimrun::RunVarsList, peimrun::VarsListOptions{dir / "in.bin", true});
  ASSERT_EQ(json.code, 0) << json.error;
  EXPECT_NE(json.out.find("\"X\\u0000Y\""), std::string::npos) << json.out;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["records"][0]["name"], std::string("X\0Y", 3));
  EXPECT_EQ(report["records"][1]["name"], "X");
}

TEST(VarsList, ListsANormalStore) {
  ScratchDir dir;
  // ExpectedNormalStore keeps only the added variables, Boot0000 and Lang, so two records are
  // listed and the deleted and header-only ones are gone.
  WriteBytes(dir / "normal.bin", ExpectedNormalStore(FreeStore()));
  const Ran ran = Call(peimrun::RunVarsList, peimrun::VarsListOptions{dir / "normal.bin", true});
  ASSERT_EQ(ran.code, 0) << ran.error;
  const nlohmann::json report = nlohmann::json::parse(ran.out);
  EXPECT_EQ(report["store"]["signature"], "normal");
  ASSERT_EQ(report["records"].size(), 2u);
  EXPECT_EQ(report["records"][1]["name"], "Lang");
  // ExpectedNormalStore trims the output to its size field, so the walk runs to the store's end
  // rather than stopping at erased bytes.
  EXPECT_EQ(report["walk"]["end_reason"], "reached the end of the store");
}

TEST(VarsList, RefusesWhatHoldsNoStore) {
  ScratchDir dir;
  // 4096 bytes of 0x42 carry neither a store signature nor a volume header.
  WriteBytes(dir / "in.bin", std::vector<uint8_t>(4096, 0x42));
  const Ran ran = Call(peimrun::RunVarsList, peimrun::VarsListOptions{dir / "in.bin", false});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.error.find("refused: not a variable store"), std::string::npos) << ran.error;
  EXPECT_EQ(ran.out, "");
  // A missing input is also exit 1, a runtime failure rather than a usage one.
  const Ran missing = Call(peimrun::RunVarsList, peimrun::VarsListOptions{dir / "absent.bin", false});
  EXPECT_EQ(missing.code, 1);
}

// Options that set "Lang" under vendor A and write out.bin. FreeStore holds Lang only under vendor
// B, so this is a new variable.
peimrun::VarsSetOptions SetOptions(const ScratchDir& dir) {
  peimrun::VarsSetOptions options;
  options.in = dir / "in.bin";
  options.out = dir / "out.bin";
  options.name = "Lang";
  options.guid = "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}";
  options.data = dir / "data.bin";
  return options;
}

class VarsSetTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(VarsSetTest, AppendsTheRecordAndChangesNothingElse) {
  ScratchDir dir;
  const StoreShape shape = FreeStore();
  const std::vector<uint8_t> in = InFile(shape, GetParam().volume);
  // The store's offset inside the file: 0 for the raw store, 72 behind the volume header.
  const size_t storeOffset = GetParam().volume ? 72 : 0;
  // Seven bytes, including a NUL and a byte above 0x7F, that must reach the record unchanged.
  const std::vector<uint8_t> data = {'f', 'r', '-', 'F', 'R', 0, 0x80};
  WriteBytes(dir / "in.bin", in);
  WriteBytes(dir / "data.bin", data);
  peimrun::VarsSetOptions options = SetOptions(dir);
  options.attributes = 0x27;
  options.json = true;

  const Ran ran = Call(peimrun::RunVarsSet, options);
  ASSERT_EQ(ran.code, 0) << ran.error;
  std::vector<uint8_t> expected = in;
  // The record is built independently of the command: a header with state added and zero optional
  // fields, then the UTF-16 name and the data.
  const std::vector<uint8_t> record = AppendedRecord(Utf16(u"Lang"), kVendorA, 0x27, data);
  // The expected file is the input with the record written over the erased bytes at the used end,
  // so any other changed byte fails the comparison.
  std::copy(record.begin(), record.end(), expected.begin() + static_cast<std::ptrdiff_t>(storeOffset + UsedEnd(shape)));
  EXPECT_EQ(ReadBytes(dir / "out.bin"), expected);
  // The input is left as it was, because out differs from in.
  EXPECT_EQ(ReadBytes(dir / "in.bin"), in);

  const nlohmann::json report = nlohmann::json::parse(ran.out);
  EXPECT_EQ(report["command"], "vars set");
  EXPECT_EQ(report["written"], true);
  EXPECT_EQ(report["variable"]["name"], "Lang");
  EXPECT_EQ(report["variable"]["vendor_guid"], "{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}");
  EXPECT_EQ(report["variable"]["attributes"], 0x27);
  EXPECT_EQ(report["variable"]["data_size"], data.size());
  // offset is counted within the store, and file_offset adds the volume header when there is one.
  EXPECT_EQ(report["variable"]["offset"], UsedEnd(shape));
  EXPECT_EQ(report["variable"]["file_offset"], storeOffset + UsedEnd(shape));
  EXPECT_EQ(report["variable"]["size"], record.size());
  EXPECT_EQ(report["store"]["used_size_before"], UsedEnd(shape));
  // Align4 rounds the end of the new record up to a multiple of four, giving the new used end.
  EXPECT_EQ(report["store"]["used_size_after"], Align4(UsedEnd(shape) + record.size()));
  // Vendor A's Lang had no earlier copy, so nothing is deleted.
  EXPECT_TRUE(report["deleted"].empty());
  // Only out.bin is added to the directory, and no temporary file remains.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin", "data.bin", "out.bin"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, VarsSetTest,
                         ::testing::Values(SourceCase{"RawStore", false}, SourceCase{"VolumeImage", true}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// Setting a variable the store holds deletes the old record, so that one added record of the
// name remains; converting the result carries the new data over.
TEST(VarsSet, ReplacesTheAddedRecordOfTheSameNameAndVendor) {
  ScratchDir dir;
  const StoreShape shape = FreeStore();
  WriteBytes(dir / "in.bin", BuildAuthStore(shape));
  WriteBytes(dir / "data.bin", {'d', 'e', 0});
  peimrun::VarsSetOptions options = SetOptions(dir);
  // out equals in, so the store is rewritten in place.
  options.out = options.in;
  // The GUID is accepted in lower case without braces. It is vendor B, Lang's vendor in FreeStore,
  // so the existing Lang is the one replaced.
  options.guid = "12345678-9abc-def0-0123-456789abcdef";  // Lang's vendor, no braces, lower case
  std::ostringstream err;
  // Called through CallWith directly, because the two-stream Call overload would fail on the
  // warning this run writes to err.
  const Ran ran = CallWith([&](std::ostream& out) { return peimrun::RunVarsSet(options, out, err); });
  ASSERT_EQ(ran.code, 0) << ran.error;
  // The old Lang is time-authenticated (0x27), its header fields set; the new one gets 0x07.
  EXPECT_NE(err.str().find("attributes change from 0x00000027 (NV|BS|RT|TA) to 0x00000007 (NV|BS|RT)"),
            std::string::npos)
      << err.str();
  // offsets[2] is Lang's place in the built store, the record the command must mark deleted.
  const size_t langOffset = BuilderFor(shape).Build().offsets[2];
  EXPECT_NE(ran.out.find("deleted        the added record at offset " + std::to_string(langOffset)), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("wrote '" + dir / "in.bin" + "'"), std::string::npos) << ran.out;

  const Ran listed = Call(peimrun::RunVarsList, peimrun::VarsListOptions{dir / "in.bin", true});
  const nlohmann::json records = nlohmann::json::parse(listed.out)["records"];
  // The four records from before plus the appended one: Lang's old record at index 2 now has state
  // 0x3C, and the new one is last.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[2]["state"], 0x3C);
  EXPECT_EQ(records[4]["name"], "Lang");
  EXPECT_EQ(records[4]["state"], 0x3F);
  EXPECT_EQ(records[4]["data_size"], 3);
  // The in-place write leaves no extra file in the directory.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin", "data.bin"}));
}

// The setup form writes "SaSetup" as the module reads it; the conversion carries it over.
TEST(VarsSet, WritesSaSetupFromThePowerOnDelay) {
  ScratchDir dir;
  // An empty store with 1024 free bytes, so SaSetup becomes its first record.
  const StoreShape shape = {{}, 1024};
  WriteBytes(dir / "in.bin", BuildVolume(BuildAuthStore(shape)));
  peimrun::VarsSetOptions options;
  options.in = dir / "in.bin";
  options.out = dir / "out.bin";
  // Only the power-on delay and enable_b are given, with no name, GUID or data, which selects the
  // setup form.
  options.setup_numbers.power_on_delay = 150;
  options.setup_numbers.enable_b = 0;
  const Ran ran = Call(peimrun::RunVarsSet, options);
  ASSERT_EQ(ran.code, 0) << ran.error;

  // The expected SaSetup data is zeros of kSaSetupSize with three bytes set: byte 72 holds the
  // delay of 150 and byte 71 the enable_b of 0.
  std::vector<uint8_t> setup(kSaSetupSize, 0);
  setup[69] = 1;
  setup[71] = 0;
  setup[72] = 150;
  std::vector<uint8_t> expected = BuildVolume(BuildAuthStore(shape));
  const std::vector<uint8_t> record = AppendedRecord(Utf16(u"SaSetup"), SaSetupGuid, 0x07, setup);
  // 72 for the volume header plus 28 for the store header puts the record at the first record's
  // place.
  std::copy(record.begin(), record.end(), expected.begin() + 72 + 28);
  EXPECT_EQ(ReadBytes(dir / "out.bin"), expected);

  // The written volume is then converted. One variable, SaSetup under its GUID with the full setup
  // size, must come through the conversion.
  peimrun::ConvertOptions convert;
  convert.in = dir / "out.bin";
  convert.out = dir / "normal.bin";
  convert.json = true;
  const Ran converted = Call(peimrun::RunConvert, convert);
  ASSERT_EQ(converted.code, 0) << converted.error;
  const nlohmann::json variables = nlohmann::json::parse(converted.out)["variables"];
  ASSERT_EQ(variables.size(), 1u);
  EXPECT_EQ(variables[0]["name"], "SaSetup");
  EXPECT_EQ(variables[0]["vendor_guid"], "{72C5E28C-7783-43A1-8767-FAD73FCCAFA4}");
  EXPECT_EQ(variables[0]["data_size"], kSaSetupSize);
}

// The copy of "Timeout" (vendor A) a warning case's store holds, and its signed-write fields.
struct OldCopy {
  // The defaults describe an added copy with attributes 0x07 and no count, stamp or key, which
  // gives no warning.
  uint8_t state = kVariableStateAdded;
  uint32_t attributes = 0x07;
  uint64_t count = 0;
  // Sixteen zero bytes, the "time stamp zero" of the warning texts.
  std::vector<uint8_t> stamp = std::vector<uint8_t>(16, 0);  // EFI_TIME as stored
  uint32_t key = 0;
};

// Builds a store holding only "Timeout", with data {5, 0}, 256 erased bytes after it, and the
// case's state, attributes, count and key in the header.
std::vector<uint8_t> StoreHolding(const OldCopy& old) {
  testsupport::Variable v = testsupport::Var(old.state, u"Timeout", {5, 0});
  v.attributes = old.attributes;
  v.vendor = kVendorA;
  v.monotonicCount = old.count;
  // The builder writes a zero time stamp, and the case's stamp is copied into the bytes
  // afterwards.
  v.timestampFill = 0;
  v.publicKeyIndex = old.key;
  testsupport::StoreBuilder builder;
  builder.Signature(AuthVariableStoreGuid).Add(v).Tail(std::vector<uint8_t>(256, 0xFF));
  testsupport::Store store = builder.Build();
  store.bytes.resize(store.end);
  // The stamp goes 16 bytes into the record, over the zero fill the builder wrote.
  std::copy(old.stamp.begin(), old.stamp.end(), store.bytes.begin() + store.offsets[0] + 16);
  // The vector was trimmed to the store's end just above, so the size field is set to that same
  // length.
  testsupport::Put32(store.bytes, kStoreSizeOffset, static_cast<uint32_t>(store.end));
  return store.bytes;
}

// 2025-03-10 02:53:39, as a time-authenticated variable's last signed write left it.
const std::vector<uint8_t> kStamp = {0xE9, 0x07, 3, 10, 2, 53, 39, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// One run of vars set over "Timeout": the old copy, any extra --attributes arguments, and the
// warning sentences expected in order.
struct SetWarningCase {
  const char* name;
  OldCopy old;
  std::vector<std::string> attributes;  // --attributes, when given
  std::vector<std::string> warnings;    // whole lines after "peim-run vars set: warning: "
};

void PrintTo(const SetWarningCase& c, std::ostream* os) { *os << c.name; }

class VarsSetWarningTest : public ::testing::TestWithParam<SetWarningCase> {};

const std::string kTimeout = "'Timeout' {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}: ";
// The common start of every unsigned-data warning. Each case appends what the old copy had and
// what the new record gets.
const std::string kUnsigned =
    kTimeout + "an authenticated variable gets new data without a signature: it had attributes ";

// Each warning names what the variable had and what it gets; the run goes ahead, and the
// JSON carries the same sentences. Under --strict the first one is the error and nothing is
// written.
TEST_P(VarsSetWarningTest, WarnsOrRefusesUnderStrict) {
  const SetWarningCase& c = GetParam();
  ScratchDir dir;
  const std::vector<uint8_t> in = StoreHolding(c.old);
  WriteBytes(dir / "in.bin", in);
  WriteBytes(dir / "data.bin", {1, 0});
  // Runs through the full command line rather than RunVarsSet, so the stderr prefix and the
  // --strict handling are part of what is tested.
  std::vector<std::string> args = {
      "vars",          "set",           "--in",    dir / "in.bin", "--out",
      dir / "out.bin", "--name",        "Timeout", "--guid",       peimrun::GuidText(kVendorA),
      "--data",        dir / "data.bin"};
  // Without --attributes the new record gets 0x07, as the warning texts of CountedWrite and
  // KeyIndex show.
  args.insert(args.end(), c.attributes.begin(), c.attributes.end());

  const RunResult text = RunTool(args);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  std::string lines;
  for (const std::string& warning : c.warnings) {
    lines += "peim-run vars set: warning: " + warning + "\n";
  }
  // Stderr must hold exactly the expected warnings; an empty list means stderr is empty.
  EXPECT_EQ(text.err, lines);
  EXPECT_NE(text.out.find("wrote '"), std::string::npos) << text.out;

  args.push_back("--json");
  // out.bin is removed before each rerun, so the strict run's check that it is absent shows that
  // run wrote nothing.
  std::filesystem::remove(dir / "out.bin");
  const RunResult json = RunTool(args);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, lines);
  EXPECT_EQ(nlohmann::json::parse(json.out)["warnings"], nlohmann::json(c.warnings));

  std::filesystem::remove(dir / "out.bin");
  args.push_back("--strict");
  const RunResult strict = RunTool(args);
  if (c.warnings.empty()) {
    EXPECT_EQ(strict.exit_code, 0) << strict.err;
    return;
  }
  // The first warning becomes the one error line with exit 1, and the message says nothing was
  // written.
  ExpectOneErrorLine(strict, 1, "peim-run vars set: error: --strict: " + c.warnings.front());
  EXPECT_EQ(strict.out, "");
  EXPECT_NE(strict.err.find("; nothing written"), std::string::npos) << strict.err;
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin", "data.bin"}));
  EXPECT_EQ(ReadBytes(dir / "in.bin"), in);
}

// The cases cover unchanged attributes; a copy that is only deleted, which raises nothing though
// it was time-authenticated; RT dropped; a stamped, counted or keyed copy replaced by unsigned
// data; and a change to AW, which gives two warnings with the attribute change first.
INSTANTIATE_TEST_SUITE_P(
    Cases, VarsSetWarningTest,
    ::testing::Values(
        SetWarningCase{"SameAttributes", {}, {}, {}},
        SetWarningCase{
            "OnlyADeletedCopy", {.state = 0x3C, .attributes = 0x27, .stamp = kStamp}, {"--attributes", "3"}, {}},
        SetWarningCase{"RuntimeDropped",
                       {},
                       {"--attributes", "0x3"},
                       {kTimeout + "attributes change from 0x00000007 (NV|BS|RT) to 0x00000003 (NV|BS)"}},
        SetWarningCase{"TimeAuthenticated",
                       {.attributes = 0x27, .stamp = kStamp},
                       {"--attributes", "0x27"},
                       {kUnsigned + "0x00000027 (NV|BS|RT|TA), monotonic count 0, time stamp 2025-03-10 02:53:39, "
                                    "public-key index 0; it gets attributes 0x00000027 (NV|BS|RT|TA), monotonic "
                                    "count 0, time stamp zero, public-key index 0, 2 bytes of unsigned data"}},
        SetWarningCase{"CountedWrite",
                       {.count = 9},
                       {},
                       {kUnsigned + "0x00000007 (NV|BS|RT), monotonic count 9, time stamp zero, public-key index 0; "
                                    "it gets attributes 0x00000007 (NV|BS|RT), monotonic count 0, time stamp zero, "
                                    "public-key index 0, 2 bytes of unsigned data"}},
        SetWarningCase{"KeyIndex",
                       {.key = 3},
                       {},
                       {kUnsigned + "0x00000007 (NV|BS|RT), monotonic count 0, time stamp zero, public-key index 3; "
                                    "it gets attributes 0x00000007 (NV|BS|RT), monotonic count 0, time stamp zero, "
                                    "public-key index 0, 2 bytes of unsigned data"}},
        SetWarningCase{"BecomesAuthenticated",
                       {},
                       {"--attributes", "0x17"},
                       {kTimeout + "attributes change from 0x00000007 (NV|BS|RT) to 0x00000017 (NV|BS|RT|AW)",
                        kUnsigned + "0x00000007 (NV|BS|RT), monotonic count 0, time stamp zero, public-key index 0; "
                                    "it gets attributes 0x00000017 (NV|BS|RT|AW), monotonic count 0, time stamp zero, "
                                    "public-key index 0, 2 bytes of unsigned data"}}),
    [](const ::testing::TestParamInfo<SetWarningCase>& info) { return std::string(info.param.name); });

// The case on Debian's store with the Microsoft keys enrolled: "db" carries the time
// stamp of its signed write, which two unsigned bytes would replace.
TEST(VarsSet, WarnsOverDebiansTimeAuthenticatedDb) {
  // A variable store file shipped with the system's firmware package; the test is skipped when the
  // file is absent.
  const std::string path = "/usr/share/OVMF/OVMF_VARS_4M.ms.fd";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << path << " is absent: Debian's ovmf package ships it";
  }
  ScratchDir dir;
  WriteBytes(dir / "data.bin", {5, 0});
  // Writes "db" under its GUID with TA set and two bytes of data to a scratch output.
  const std::vector<std::string> args = {"vars",         "set",
                                         "--in",         path,
                                         "--out",        dir / "out.fd",
                                         "--name",       "db",
                                         "--guid",       "d719b2cb-3d3a-4596-a3bc-dad00e67656f",
                                         "--attributes", "0x27",
                                         "--data",       dir / "data.bin"};
  const RunResult warned = RunTool(args);
  ASSERT_EQ(warned.exit_code, 0) << warned.err;
  const std::string start =
      "peim-run vars set: warning: 'db' {D719B2CB-3D3A-4596-A3BC-DAD00E67656F}: an "
      "authenticated variable gets new data without a signature: it had attributes 0x00000027 "
      "(NV|BS|RT|TA), monotonic count 0, time stamp ";
  const size_t gets = warned.err.find(
      "; it gets attributes 0x00000027 (NV|BS|RT|TA), monotonic count 0, time stamp zero, public-key index 0, 2 "
      "bytes of unsigned data\n");
  // The warning must begin stderr. The old time stamp between the start and the "it gets" part
  // depends on the file, so only its first two characters are checked.
  ASSERT_EQ(warned.err.rfind(start, 0), 0u) << warned.err;
  ASSERT_NE(gets, std::string::npos) << warned.err;
  // What it had is a date: "20YY-MM-DD hh:mm:ss, public-key index 0".
  EXPECT_EQ(warned.err.substr(start.size(), 2), "20") << warned.err;
  // No other warning is raised for db.
  EXPECT_EQ(LineCount(warned.err), 1u) << warned.err;

  std::vector<std::string> strict = args;
  strict.push_back("--strict");
  // Index 5 is the value after --out, so the strict run targets a fresh name whose absence shows
  // nothing was written.
  strict[5] = dir / "strict.fd";
  ExpectOneErrorLine(RunTool(strict), 1, "--strict: 'db' {D719B2CB-3D3A-4596-A3BC-DAD00E67656F}");
  EXPECT_FALSE(std::filesystem::exists(dir / "strict.fd"));
}

// Each case holds an edit to SetOptions' defaults, an input store, the expected exit code (2 for
// usage, 1 for a refused file) and an error fragment.
struct SetRefusalCase {
  const char* name;
  std::function<void(peimrun::VarsSetOptions&)> change;
  std::vector<uint8_t> in;
  int code;
  const char* fragment;
};

void PrintTo(const SetRefusalCase& c, std::ostream* os) { *os << c.name; }

class VarsSetRefusalTest : public ::testing::TestWithParam<SetRefusalCase> {};

TEST_P(VarsSetRefusalTest, WritesNothing) {
  const SetRefusalCase& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.bin", c.in);
  WriteBytes(dir / "data.bin", {1, 2, 3});
  peimrun::VarsSetOptions options = SetOptions(dir);
  // Each case edits the default options; NoChange keeps them, so those cases differ only in the
  // input store.
  c.change(options);
  const Ran ran = Call(peimrun::RunVarsSet, options);
  EXPECT_EQ(ran.code, c.code) << ran.error;
  EXPECT_NE(ran.error.find(c.fragment), std::string::npos) << ran.error;
  // The error is a single line with no newline inside it.
  EXPECT_EQ(ran.error.find('\n'), std::string::npos) << ran.error;
  EXPECT_EQ(ran.out, "");
  // Nothing written means no out.bin appears and the input is byte for byte the same.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin", "data.bin"}));
  EXPECT_EQ(ReadBytes(dir / "in.bin"), c.in);
}

// The free store, built once and shared as input by most refusal cases.
const std::vector<uint8_t> kFree = BuildAuthStore(FreeStore());

// FreeStore with its header's format and state bytes replaced, for the unhealthy-header refusals.
StoreShape WithHeader(uint8_t format, uint8_t state) {
  StoreShape shape = FreeStore();
  shape.format = format;
  shape.state = state;
  return shape;
}

void NoChange(peimrun::VarsSetOptions&) {}

// Clears the name, GUID and data, so a case can try the setup form alone.
void WithoutVariable(peimrun::VarsSetOptions& options) {
  options.name.reset();
  options.guid.reset();
  options.data.reset();
}

// Usage refusals come first, each exit 2: missing or mixed variable and setup options,
// out-of-range setup numbers, a GUID one hex digit short, an empty or non-UTF-8 name, and all-ones
// attributes. File refusals follow, each exit 1: no store, a normal-format store, an unhealthy
// header, only 40 free bytes, and a missing data file.
INSTANTIATE_TEST_SUITE_P(
    Refusals, VarsSetRefusalTest,
    ::testing::Values(
        SetRefusalCase{"NoVariable", WithoutVariable, kFree, 2,
                       "give --name NAME --guid GUID --data FILE, or --power-on-delay MS"},
        SetRefusalCase{"NameWithoutData", [](auto& o) { o.data.reset(); }, kFree, 2, "give --name"},
        SetRefusalCase{"DelayWithName", [](auto& o) { o.setup_numbers.power_on_delay = 5; }, kFree, 2,
                       "--power-on-delay cannot be used with --name"},
        SetRefusalCase{"DelayWithAttributes",
                       [](auto& o) {
                         WithoutVariable(o);
                         o.setup_numbers.power_on_delay = 5;
                         // Attributes belong to the named form, so giving them with the delay is
                         // refused.
                         o.attributes = 7;
                       },
                       kFree, 2, "cannot be used with"},
        SetRefusalCase{"EnableWithoutDelay", [](auto& o) { o.setup_numbers.enable_a = 1; }, kFree, 2,
                       "--enable-a and --enable-b need --power-on-delay"},
        SetRefusalCase{"DelayOutOfRange",
                       [](auto& o) {
                         WithoutVariable(o);
                         o.setup_numbers.power_on_delay = 256;
                       },
                       kFree, 2, "--power-on-delay 256 is out of range 0..255"},
        SetRefusalCase{"EnableOutOfRange",
                       [](auto& o) {
                         WithoutVariable(o);
                         o.setup_numbers.power_on_delay = 5;
                         o.setup_numbers.enable_b = 300;
                       },
                       kFree, 2, "--enable-b 300 is out of range"},
        SetRefusalCase{"GuidMalformed", [](auto& o) { o.guid = "{8BE4DF61-93CA-11D2-AA0D-00E098032B8}"; }, kFree, 2,
                       "is not a GUID in registry form"},
        SetRefusalCase{"NameEmpty", [](auto& o) { o.name = ""; }, kFree, 2, "the variable name is empty"},
        SetRefusalCase{"NameNotUtf8", [](auto& o) { o.name = "La\xFFng"; }, kFree, 2, "not UTF-8 (at byte 2)"},
        SetRefusalCase{"AttributesErased", [](auto& o) { o.attributes = 0xFFFFFFFF; }, kFree, 2,
                       "reads as erased flash"},
        SetRefusalCase{"NotAStore", NoChange, std::vector<uint8_t>(600, 0x42), 1, "refused: not a variable store"},
        SetRefusalCase{"NormalStore", NoChange, ExpectedNormalStore(FreeStore()), 1, "normal format"},
        SetRefusalCase{"NotFormatted", NoChange, BuildAuthStore(WithHeader(0xFF, 0xFE)), 1,
                       "the store header is not healthy: format byte 0xFF"},
        SetRefusalCase{"NotHealthy", NoChange, BuildAuthStore(WithHeader(0x5A, 0xFC)), 1, "state byte 0xFC"},
        SetRefusalCase{"NoRoom", NoChange, BuildAuthStore({FreeStore().variables, 40}), 1, "no room"},
        SetRefusalCase{"DataFileMissing", [](auto& o) { o.data = o.data.value() + ".absent"; }, kFree, 1,
                       "variable data file"}),
    [](const ::testing::TestParamInfo<SetRefusalCase>& info) { return std::string(info.param.name); });

// Each case holds the records of a store with 64 free bytes, its container, the name asked for
// under vendor A, the index of the record whose data must come out, and that data.
struct GetCase {
  const char* name;
  std::vector<Variable> records;
  bool volume;
  std::string query;  // the name asked for; vendor A
  int index;          // of the record read, or -1: absent
  std::vector<uint8_t> data;
};

void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }

class VarsGetTest : public ::testing::TestWithParam<GetCase> {};

// The copy read is firmware's: the first added record, else the last one in deleted
// transition; deleted copies, other vendors and other names are absent.
TEST_P(VarsGetTest, ReadsTheCopyFirmwareReads) {
  const GetCase& c = GetParam();
  ScratchDir dir;
  const StoreShape shape{c.records, 64};
  WriteBytes(dir / "in.bin", InFile(shape, c.volume));
  const size_t storeOffset = c.volume ? 72 : 0;
  // The fields are input, output file, name, GUID text and the JSON flag.
  peimrun::VarsGetOptions options{dir / "in.bin", dir / "data.bin", c.query, peimrun::GuidText(kVendorA), true};

  const Ran json = Call(peimrun::RunVarsGet, options);
  // A miss gives exit 1 with a message naming the states that count, and no data file is created.
  if (c.index < 0) {
    EXPECT_EQ(json.code, 1);
    EXPECT_NE(json.error.find("no variable '" + c.query + "' {8BE4DF61-93CA-11D2-AA0D-00E098032B8C}: no record"),
              std::string::npos)
        << json.error;
    EXPECT_NE(json.error.find("(state 0x3F) or in deleted transition (0x3E)"), std::string::npos) << json.error;
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin"}));
    return;
  }
  ASSERT_EQ(json.code, 0) << json.error;
  EXPECT_EQ(ReadBytes(dir / "data.bin"), c.data);
  // The expected offset is the chosen record's, taken from the store built the same way.
  const size_t recordOffset = BuilderFor(shape).Build().offsets[static_cast<size_t>(c.index)];
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["command"], "vars get");
  EXPECT_EQ(report["output"], dir / "data.bin");
  EXPECT_EQ(report["variable"]["offset"], recordOffset);
  EXPECT_EQ(report["variable"]["file_offset"], storeOffset + recordOffset);
  EXPECT_EQ(report["variable"]["state"], c.records[static_cast<size_t>(c.index)].state);
  EXPECT_EQ(report["variable"]["data_size"], c.data.size());
  // With --out, the data goes to the file and the report's data key is null.
  EXPECT_EQ(report["data"], nullptr);

  // Without --out the data is in the report: hexadecimal lines of sixteen bytes.
  options.out.reset();
  // Without an output file or JSON, the data is printed after a blank line as a hex dump.
  options.json = false;
  const Ran text = Call(peimrun::RunVarsGet, options);
  ASSERT_EQ(text.code, 0) << text.error;
  std::string lines;
  // Builds the dump. Each 16-byte slice gets two spaces, its offset as Hex(at, 4) and a space,
  // then each byte preceded by a space, with the first two characters of Hex's text dropped. With
  // 35 bytes there are three lines, at 0, 16 and 32, the last holding three bytes.
  for (size_t at = 0; at < c.data.size(); at += 16) {
    lines += "  " + peimrun::Hex(static_cast<uint32_t>(at), 4) + " ";
    for (size_t i = at; i < std::min(c.data.size(), at + 16); ++i) {
      lines += " " + peimrun::Hex(c.data[i], 2).substr(2);
    }
    lines += "\n";
  }
  EXPECT_NE(text.out.find("offset " + std::to_string(recordOffset) + " of the store"), std::string::npos) << text.out;
  // The dump must end the text output. With empty data there are no lines, and the output ends
  // with the blank line.
  EXPECT_TRUE(text.out.ends_with("\n\n" + lines)) << text.out;
}

// Bytes 0xA0, 0xA1 and so on; for the counts used here, 35 and 40, they stay below 0xFF.
std::vector<uint8_t> Counting(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<uint8_t>(0xA0 + i);
  }
  return bytes;
}

// An added copy wins over in-transition copies wherever it stands, and among in-transition copies
// alone the last is read. Copies in 0x3C, 0x3D or 0x7F, another vendor, a longer name, or "X\0Y"
// never count as "X". An empty store in a volume holds nothing.
INSTANTIATE_TEST_SUITE_P(
    Copies, VarsGetTest,
    ::testing::Values(GetCase{"Added", {X(0x3C, {9}), X(0x3F, Counting(35))}, false, "X", 1, Counting(35)},
                      GetCase{"AddedInAVolume", {X(0x3F, {1, 2})}, true, "X", 0, {1, 2}},
                      GetCase{"AddedBeforeTransition", {X(0x3F, {1}), X(0x3E, {2})}, false, "X", 0, {1}},
                      GetCase{"AddedAfterTransition", {X(0x3E, {1}), X(0x3F, {2})}, false, "X", 1, {2}},
                      GetCase{"LastInTransition", {X(0x3E, {1}), X(0x3C, {2}), X(0x3E, {3})}, false, "X", 2, {3}},
                      GetCase{"EmptyData", {X(0x3F, {})}, false, "X", 0, {}},
                      GetCase{"OnlyDeleted", {X(0x3C, {1}), X(0x3D, {2}), X(0x7F, {3})}, false, "X", -1, {}},
                      GetCase{"OtherVendor", {X(0x3F, {1}, kVendorB)}, false, "X", -1, {}},
                      GetCase{"OtherName", {X(0x3F, {1})}, false, "XY", -1, {}},
                      GetCase{"LongerNameAfterANul", {XNulY(0x3F, {1})}, false, "X", -1, {}},
                      GetCase{"NameBesideItsLongerTwin", {XNulY(0x3F, {1}), X(0x3F, {2})}, false, "X", 1, {2}},
                      GetCase{"EmptyStore", {}, true, "X", -1, {}}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return std::string(info.param.name); });

TEST(VarsGet, ReadsANormalStore) {
  ScratchDir dir;
  WriteBytes(dir / "normal.bin", ExpectedNormalStore(FreeStore()));
  // Lang is read from the normal-format store under vendor B, without JSON.
  const Ran ran = Call(peimrun::RunVarsGet, peimrun::VarsGetOptions{dir / "normal.bin", dir / "data.bin", "Lang",
                                                                    peimrun::GuidText(kVendorB), false});
  ASSERT_EQ(ran.code, 0) << ran.error;
  EXPECT_EQ(ReadBytes(dir / "data.bin"), (std::vector<uint8_t>{'e', 'n', 0}));
}

// The data written over the store would lose the store.
TEST(VarsGet, RefusesToWriteOverTheStore) {
  ScratchDir dir;
  WriteBytes(dir / "in.bin", kFree);
  // The output path is the input path.
  const Ran ran = Call(peimrun::RunVarsGet, peimrun::VarsGetOptions{dir / "in.bin", dir / "in.bin", "Lang",
                                                                    peimrun::GuidText(kVendorB), false});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.error.find("is the input store"), std::string::npos) << ran.error;
  EXPECT_EQ(ReadBytes(dir / "in.bin"), kFree);
}

// Each case holds a store, its container, the indices that must turn into 0x3C, and, for refused
// cases, the error fragment.
struct DeleteCase {
  const char* name;
  StoreShape shape;
  bool volume;
  std::vector<int> deleted;  // indices of the records set to 0x3C; empty: refused
  const char* refusal;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class VarsDeleteTest : public ::testing::TestWithParam<DeleteCase> {};

// Every copy firmware could read becomes 0x3C, and no other byte of the file changes.
TEST_P(VarsDeleteTest, DeletesEveryReadableCopy) {
  const DeleteCase& c = GetParam();
  ScratchDir dir;
  const std::vector<uint8_t> in = InFile(c.shape, c.volume);
  WriteBytes(dir / "in.bin", in);
  // The fields are input, output, name "X", vendor A and JSON.
  const peimrun::VarsDeleteOptions options{dir / "in.bin", dir / "out.bin", "X", peimrun::GuidText(kVendorA), true};

  const Ran ran = Call(peimrun::RunVarsDelete, options);
  // An empty deleted list marks a refusal: exit 1, no output and no out.bin.
  if (c.deleted.empty()) {
    EXPECT_EQ(ran.code, 1);
    EXPECT_NE(ran.error.find(c.refusal), std::string::npos) << ran.error;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.bin"}));
    return;
  }
  ASSERT_EQ(ran.code, 0) << ran.error;
  const size_t storeOffset = c.volume ? 72 : 0;
  const testsupport::Store built = BuilderFor(c.shape).Build();
  std::vector<uint8_t> expected = in;
  nlohmann::json deleted = nlohmann::json::array();
  for (const int index : c.deleted) {
    const size_t offset = built.offsets[static_cast<size_t>(index)];
    // The expected file differs from the input only in each deleted record's state byte, at
    // kAuthStateAt within the record.
    expected[storeOffset + offset + testsupport::kAuthStateAt] = 0x3C;
    // The report lists each deleted record in the order of the given indices, with its store and
    // file offsets and its state before and after.
    deleted.push_back({{"offset", offset},
                       {"file_offset", storeOffset + offset},
                       {"state_before", c.shape.variables[static_cast<size_t>(index)].state},
                       {"state_after", 0x3C}});
  }
  EXPECT_EQ(ReadBytes(dir / "out.bin"), expected);
  EXPECT_EQ(ReadBytes(dir / "in.bin"), in);
  const nlohmann::json report = nlohmann::json::parse(ran.out);
  EXPECT_EQ(report["command"], "vars delete");
  EXPECT_EQ(report["variable"]["name"], "X");
  EXPECT_EQ(report["deleted"], deleted);

  // Reading X back from the output must fail, showing that no readable copy remains; the empty
  // output option writes no data file.
  const Ran after =
      Call(peimrun::RunVarsGet, peimrun::VarsGetOptions{dir / "out.bin", {}, "X", peimrun::GuidText(kVendorA), false});
  EXPECT_EQ(after.code, 1) << after.out;
}

StoreShape Unhealthy() {
  StoreShape shape{{X(0x3F, {1})}, 64};
  shape.state = 0xFC;
  return shape;
}

// The cases are an X beside a vendor-B record of the same name; one record in a volume; an
// in-transition and an added copy both deleted while the deleted one between them is left; and an
// in-transition copy alone. Refusals come when no readable copy exists, when only "X\0Y" exists,
// when the header is unhealthy, and when the signature is not a store's.
INSTANTIATE_TEST_SUITE_P(
    Copies, VarsDeleteTest,
    ::testing::Values(DeleteCase{"Added", {{X(0x3F, {1}), X(0x3F, {2}, kVendorB)}, 64}, false, {0}, ""},
                      DeleteCase{"AddedInAVolume", {{X(0x3F, {1})}, 64}, true, {0}, ""},
                      DeleteCase{
                          "AddedAndInTransition", {{X(0x3E, {1}), X(0x3C, {2}), X(0x3F, {3})}, 64}, false, {0, 2}, ""},
                      DeleteCase{"InTransitionOnly", {{X(0x3E, {1})}, 64}, false, {0}, ""},
                      DeleteCase{"Absent", {{X(0x3C, {1}), X(0x3F, {2}, kVendorB)}, 64}, false, {}, "no variable 'X'"},
                      DeleteCase{"OnlyALongerNameAfterANul", {{XNulY(0x3F, {1})}, 64}, false, {}, "no variable 'X'"},
                      DeleteCase{"NotTheLongerNameAfterANul", {{XNulY(0x3F, {1}), X(0x3F, {2})}, 64}, false, {1}, ""},
                      DeleteCase{"UnhealthyStore", Unhealthy(), false, {}, "the store header is not healthy"},
                      DeleteCase{"NotAStore", {{}, 0, {}}, false, {}, "refused: not a variable store"}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// The command line's round trip, in place: what `set` wrote `get` reads back; after `delete`,
// `get` refuses with one line.
TEST(VarsRoundTrip, SetGetDeleteGet) {
  ScratchDir dir;
  // An empty authenticated store with 1024 free bytes inside a volume.
  WriteBytes(dir / "vars.fd", BuildVolume(BuildAuthStore({{}, 1024})));
  const std::vector<uint8_t> data = Counting(40);
  WriteBytes(dir / "data.bin", data);
  const std::vector<std::string> variable = {"--name", "Lang", "--guid", peimrun::GuidText(kVendorB)};
  // Appends the shared --name Lang and vendor-B --guid arguments to each command line.
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), variable.begin(), variable.end());
    return RunTool(args);
  };

  // set writes in place with the default attributes.
  ASSERT_EQ(
      with({"vars", "set", "--in", dir / "vars.fd", "--out", dir / "vars.fd", "--data", dir / "data.bin"}).exit_code,
      0);
  const RunResult got = with({"vars", "get", "--in", dir / "vars.fd", "--out", dir / "got.bin"});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(ReadBytes(dir / "got.bin"), data);

  const RunResult deleted = with({"vars", "delete", "--in", dir / "vars.fd", "--out", dir / "vars.fd"});
  ASSERT_EQ(deleted.exit_code, 0) << deleted.err;
  // The text report names the deleted record's state change.
  EXPECT_NE(deleted.out.find("state 0x3F -> 0x3C"), std::string::npos) << deleted.out;
  // get without --out, after the delete, fails with exit 1 and names both the file and the
  // variable.
  ExpectOneErrorLine(with({"vars", "get", "--in", dir / "vars.fd"}), 1,
                     "peim-run vars get: error: '" + dir / "vars.fd" + "': no variable 'Lang'");
  // A second delete is refused and must not create again.fd.
  ExpectOneErrorLine(with({"vars", "delete", "--in", dir / "vars.fd", "--out", dir / "again.fd"}), 1,
                     "no variable 'Lang'");
  // Only the store, the data file and get's output remain.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"vars.fd", "data.bin", "got.bin"}));
}

}  // namespace
}  // namespace tooltest
