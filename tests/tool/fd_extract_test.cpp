// `fd extract` on a small image of nested, compressed volumes: a file, a section's body and a
// decoded volume come out as they went in, chosen by GUID or UI name; every refusal writes
// nothing. And `fd remove --name` takes a UI name through the same choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "tests/support/module_peim_file.h"
#include "tests/tool/fd_samples.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

// One successful extraction: options placed after IMAGE and a builder for the bytes that must come
// out.
struct ExtractCase {
  const char* name;
  std::vector<std::string> args;  // after IMAGE; --out is added
  std::function<Bytes()> expected;
};

// Lets gtest print only the case's name when a parameter shows in a failure.
void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class ExtractTest : public ::testing::TestWithParam<ExtractCase> {};

// Every case reads the same sample image; the bytes written must match the expected builder
// exactly, and standard output must name the file written.
TEST_P(ExtractTest, WritesWhatWentIn) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", ExtractSample());
  std::vector<std::string> args = {"fd", "extract", dir / "image.fd"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  // --out goes last so that the cases' own options stay between IMAGE and it.
  args.insert(args.end(), {"--out", dir / "out.bin"});
  const RunResult run = RunTool(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadBytes(dir / "out.bin"), GetParam().expected());
  EXPECT_NE(run.out.find("bytes written to '" + dir / "out.bin" + "'"), std::string::npos) << run.out;
}

// FileByGuid and FileByUiName expect the same bytes, so a GUID and a UI name must pick the same
// file; EitherImageKind asks for "image" and gets the TE body.
INSTANTIATE_TEST_SUITE_P(
    Items, ExtractTest,
    ::testing::Values(
        ExtractCase{"FileByGuid", {"--name", Registry(kBlob)}, [] { return testsupport::BuildFile(BlobFile()); }},
        ExtractCase{"FileByUiName", {"--name", "Blob"}, [] { return testsupport::BuildFile(BlobFile()); }},
        ExtractCase{
            "Pe32Body", {"--name", Registry(kTwinPe32), "--section", "pe32"}, [] { return fvsample::SmallPe32(); }},
        ExtractCase{"TeBody", {"--name", Registry(kTwinTe), "--section", "te"}, TeImage},
        ExtractCase{"EitherImageKind", {"--name", Registry(kTwinTe), "--section", "image"}, TeImage},
        ExtractCase{"RawBody", {"--name", "Blob", "--section", "raw"}, [] { return kBlobBody; }},
        ExtractCase{"UiBody", {"--name", "Blob", "--section", "ui"}, [] { return testsupport::Utf16("Blob"); }},
        ExtractCase{"DepexBody",
                    {"--name", Registry(kTwinPe32), "--section", "depex"},
                    [] {
                      // The depex body is just the two opcodes kDepexTrue and kDepexEnd, byte for
                      // byte.
                      return Bytes{fv::kDepexTrue, fv::kDepexEnd};
                    }},
        ExtractCase{"DecodedVolume", {"--name", Registry(kHolder), "--volume"}, [] { return InnerVolume(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// --in names the image in place of the positional IMAGE.
TEST(Extract, TakesTheImageAsInToo) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", ExtractSample());
  const RunResult run =
      RunTool({"fd", "extract", "--in", dir / "image.fd", "--name", "Blob", "--section", "raw", "--out", dir / "o"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir / "o"), kBlobBody);
}

// The decoded volume on its own must be a whole image to fd list: exactly one volume whose files
// keep their order.
TEST(Extract, AVolumeTakenOutIsAnImageFdListReads) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", ExtractSample());
  ASSERT_EQ(
      RunTool({"fd", "extract", dir / "image.fd", "--name", Registry(kHolder), "--volume", "--out", dir / "inner.fv"})
          .exit_code,
      0);
  const RunResult list = RunTool({"fd", "list", dir / "inner.fv", "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const nlohmann::json report = nlohmann::json::parse(list.out);
  ASSERT_EQ(report["volumes"].size(), 1u);
  std::vector<std::string> names;
  for (const nlohmann::json& file : report["volumes"][0]["files"]) {
    names.push_back(file["name"]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{Registry(kTwinPe32), Registry(kTwinTe), Registry(kBlob)}));
}

// The file sits in volume 1, the inner one, and the section's decoded flag is true because the
// volume lies inside LZMA data; volume is null since no volume was asked for.
TEST(Extract, ReportsAsJson) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", ExtractSample());
  const RunResult run =
      RunTool({"fd", "extract", dir / "image.fd", "--name", "Blob", "--section", "ui", "--out", dir / "o", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::json report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report["command"], "fd extract");
  EXPECT_EQ(report["what"], "section");
  // The size reported is the section body's length, the UTF-16 form of "Blob" as
  // testsupport::Utf16 builds it.
  EXPECT_EQ(report["size"], testsupport::Utf16("Blob").size());
  EXPECT_EQ(report["file"]["name"], Registry(kBlob));
  EXPECT_EQ(report["file"]["ui_name"], "Blob");
  EXPECT_EQ(report["file"]["volume"], 1);
  EXPECT_EQ(report["section"]["type"], fv::kSectionUserInterface);
  EXPECT_EQ(report["section"]["decoded"], true) << "the inner volume lies in decoded LZMA data";
  EXPECT_EQ(report["volume"], nullptr);
}

// exit is 1 when the image holds nothing that matches, and 2 for options that cannot be used; the
// first fragment goes to ExpectOneErrorLine.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after IMAGE; --out is added
  int exit;
  std::vector<std::string> fragments;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ExtractRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Beyond the error line, every fragment must appear in standard error, and the scratch folder must
// hold only image.fd, so a refusal never leaves even an empty out.bin behind.
TEST_P(ExtractRefusalTest, SaysWhyAndWritesNothing) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", ExtractSample());
  std::vector<std::string> args = {"fd", "extract"};
  for (const std::string& arg : GetParam().args) {
    // Only the exact "@image" is replaced; "@image-not-there" stays a relative path to no file,
    // which gives exit 1 with that path in the message.
    args.push_back(arg == "@image" ? dir / "image.fd" : arg);
  }
  args.insert(args.end(), {"--out", dir / "out.bin"});
  const RunResult run = RunTool(args);
  ExpectOneErrorLine(run, GetParam().exit, GetParam().fragments.front());
  for (const std::string& fragment : GetParam().fragments) {
    EXPECT_NE(run.err.find(fragment), std::string::npos) << "missing '" << fragment << "' in: " << run.err;
  }
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"image.fd"});
}

// IndexPastTheSections shows --index counting from 1: index 2 is past a file with one raw section.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ExtractRefusalTest,
    ::testing::Values(
        RefusalCase{"NoSuchUiName", {"@image", "--name", "Nothing"}, 1, {"has the UI name 'Nothing'"}},
        RefusalCase{"NoSuchGuid", {"@image", "--name", Registry(testsupport::TestGuid(99))}, 1, {"is named"}},
        RefusalCase{"AmbiguousUiName",
                    {"@image", "--name", "Twin"},
                    1,
                    {"2 files in", "have the UI name 'Twin'", Registry(kTwinPe32) + " \"Twin\" in volume 1 at 0x",
                     Registry(kTwinTe) + " \"Twin\" in volume 1 at 0x", "give one's GUID"}},
        RefusalCase{"NoSuchSection",
                    {"@image", "--name", "Blob", "--section", "pe32"},
                    1,
                    {"has no PE32 section (it has sections of types 0x19, 0x15)"}},
        RefusalCase{"NoVolume", {"@image", "--name", "Blob", "--volume"}, 1, {"holds no volume"}},
        RefusalCase{"IndexPastTheSections",
                    {"@image", "--name", "Blob", "--section", "raw", "--index", "2"},
                    1,
                    {"--index 2 is past the 1 raw sections it has"}},
        RefusalCase{"NotAnImage", {"@image-not-there", "--name", "Blob"}, 1, {"image-not-there"}},
        RefusalCase{"UnknownKind",
                    {"@image", "--name", "Blob", "--section", "bogus"},
                    2,
                    {"'bogus' is not one of pe32, te, image, raw, ui, depex"}},
        RefusalCase{"SectionAndVolume",
                    {"@image", "--name", "Blob", "--section", "raw", "--volume"},
                    2,
                    {"--section cannot be used with --volume"}},
        RefusalCase{"IndexAlone", {"@image", "--name", "Blob", "--index", "2"}, 2, {"--index needs"}},
        RefusalCase{"ImageTwice", {"@image", "--in", "@image", "--name", "Blob"}, 2, {"once"}},
        RefusalCase{"NoImage", {"--name", "Blob"}, 2, {"give the firmware image IMAGE"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A section behind encapsulations the reader reads as they stand (a CRC32 section, a
// compression section of type 0) is found through them.
TEST(Extract, FindsASectionThroughEncapsulationsReadAsTheyStand) {
  // Three bytes of body, which must come out unchanged through both wrappers.
  const Bytes body = {0xA5, 0x5A, 0x11};
  testsupport::VolumeShape shape;
  // The raw section sits inside a compression section of type none, which sits inside a CRC32
  // section; the UI section beside them lets the file be chosen as "Wrapped".
  shape.files = {testsupport::SectionedFile(kBlob, fv::kFileTypeFreeform, 0,
                                            {testsupport::Crc32Section({testsupport::CompressionSection(
                                                 fv::kCompressionNone, {testsupport::RawSection(body)})}),
                                             testsupport::UiSection(u"Wrapped")})};
  ScratchDir dir;
  WriteBytes(dir / "image.fd", testsupport::BuildVolume(shape).bytes);
  const RunResult run =
      RunTool({"fd", "extract", dir / "image.fd", "--name", "Wrapped", "--section", "raw", "--out", dir / "raw.bin"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir / "raw.bin"), body);
}

// OUT "-": the bytes alone on standard output, the report on standard error.
TEST(Extract, WritesStandardOutputWithTheReportOnStandardError) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", ExtractSample());
  // Runs through the shell so that standard output and standard error can go to separate files;
  // each path is quoted, and PEIM_RUN_PATH is a string literal joined at compile time.
  const std::string command = std::string("'" PEIM_RUN_PATH "' fd extract '") + (dir / "image.fd") +
                              "' --name Blob --section raw --out - 2>'" + (dir / "report.txt") + "' >'" +
                              (dir / "out.bin") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(ReadBytes(dir / "out.bin"), kBlobBody);
  const Bytes report = ReadBytes(dir / "report.txt");
  // With OUT "-" the report goes to standard error and names "-" as the destination; 0x9 is the
  // blob body's length.
  EXPECT_NE(std::string(report.begin(), report.end()).find("0x9 bytes written to '-'"), std::string::npos);
}

// `fd remove` takes the file by UI name too, and refuses a name two files share.
TEST(RemoveByUiName, TakesAUniqueNameAndRefusesAShared) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", ExtractSample());
  const RunResult removed =
      RunTool({"fd", "remove", "--in", dir / "image.fd", "--out", dir / "out.fd", "--name", "Blob"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_NE(removed.out.find("removed: " + Registry(kBlob)), std::string::npos) << removed.out;

  const RunResult shared =
      RunTool({"fd", "remove", "--in", dir / "image.fd", "--out", dir / "shared.fd", "--name", "Twin"});
  // "Twin" is shared by two files, so the removal is refused with exit 1 and the error lists both,
  // the TE one among them.
  ExpectOneErrorLine(shared, 1, "2 files in");
  EXPECT_NE(shared.err.find(Registry(kTwinTe)), std::string::npos) << shared.err;
  // Only the first removal wrote its output; the refused one left no shared.fd.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"image.fd", "out.fd"}));
}

}  // namespace
}  // namespace tooltest
