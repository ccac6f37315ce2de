// `fd diff` on small images that differ in one way each: what it reports, in text and JSON,
// and diff's exit codes (0 the same content, 1 they differ, 2 trouble).
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/tool/fd_samples.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

// Names the pad file that InnerWithAPad adds, so the pad cases and the JSON pad test build the
// same pad.
const EFI_GUID kPadName = fvsample::kPadName;

// Builds the inner volume from InnerShape with the named file left out; wrapped by ExtractSample
// as one side of a diff, it makes that side one file short.
Bytes InnerWithout(const EFI_GUID& name) {
  testsupport::VolumeShape shape = InnerShape();
  // erase_if drops every file with a matching GUID, not just the first; with no match the volume
  // is built unchanged and the FileAdded or FileRemoved case would find no difference.
  std::erase_if(shape.files, [&name](const testsupport::FileShape& f) { return hostlib::SameGuid(f.name, name); });
  return testsupport::BuildVolume(shape).bytes;
}

// A pad file before the blob, which moves it.
Bytes InnerWithAPad() {
  // The pad's 0x28-byte body plus the 0x18-byte FFS file header make the 0x40 bytes that the pad
  // tests expect in the report.
  testsupport::VolumeShape shape = InnerShape();
  // Inserting before the last entry puts the pad just ahead of the shape's final file, which the
  // pad cases expect to be the blob; InnerShape must hold at least one file.
  shape.files.insert(shape.files.end() - 1,
                     testsupport::DataFile(kPadName, fv::kFileTypePad, Bytes(0x28, fv::kErasedByte)));
  return testsupport::BuildVolume(shape).bytes;
}

// Appends a separately built 0x1000-byte volume holding only the blob after the whole sample
// image, so B has a volume A lacks and also more bytes outside A's volumes.
Bytes WithASecondVolume() {
  Bytes image = ExtractSample();
  testsupport::VolumeShape second;
  second.files = {BlobFile()};
  second.length = 0x1000;
  second.name = testsupport::TestGuid(26);
  const Bytes volume = testsupport::BuildVolume(second).bytes;
  image.insert(image.end(), volume.begin(), volume.end());
  return image;
}

// One row of the diff table: builders for A and B, the exit code expected, and text fragments that
// must each appear somewhere in standard output, in any order.
struct DiffCase {
  const char* name;
  std::function<Bytes()> a;
  std::function<Bytes()> b;
  int exit;
  std::vector<std::string> fragments;  // in the text report
};

// Lets gtest print only the case's name when a parameter shows in a failure, instead of a dump of
// the struct.
void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class DiffTest : public ::testing::TestWithParam<DiffCase> {};

// Each side is written to a scratch folder and the tool runs as its own process; standard error
// must stay empty even on exit 1, because differing is an answer and not trouble.
TEST_P(DiffTest, ReportsEachDifferenceWithDiffsExitCode) {
  ScratchDir dir;
  WriteBytes(dir / "a.fd", GetParam().a());
  WriteBytes(dir / "b.fd", GetParam().b());
  const RunResult run = RunTool({"fd", "diff", dir / "a.fd", dir / "b.fd"});
  EXPECT_EQ(run.exit_code, GetParam().exit) << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string& fragment : GetParam().fragments) {
    // A plain substring search, so fragments may begin or end with newlines to pin where a line
    // starts or stops.
    EXPECT_NE(run.out.find(fragment), std::string::npos) << "missing '" << fragment << "' in:\n" << run.out;
  }
}

// The last argument names each instance after DiffCase::name, so names must be unique and usable
// in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffTest,
    ::testing::Values(
        DiffCase{"Identical", [] { return ExtractSample(); }, [] { return ExtractSample(); }, 0, {"\nidentical\n"}},
        // Compressed or not: other bytes, the same volume inside.
        DiffCase{"EncodedDifferently",
                 [] { return ExtractSample(Holding::kLzma); },
                 [] { return ExtractSample(Holding::kAsItStands); },
                 0,
                 {"same     " + Registry(kHolder) + ", volume image: same content, encoded differently; resized 0x",
                  "\nthe same content, 1 file encoded differently\n"}},
        DiffCase{
            "ContentChanged",
            [] { return ExtractSample(); },
            [] {
              // The two sides differ only in what InnerVolume builds, and the fragments require
              // the change to be traced down: the holder's volume differs and the blob's content
              // changed.
              return ExtractSample(Holding::kLzma, InnerVolume({9, 9, 9, 9, 9, 9, 9, 9, 9}));
            },
            1,
            {"the volume it holds differs", "changed  " + Registry(kBlob) + " \"Blob\", freeform: content changed\n",
             "\ncontents differ: 1 file changed\n"}},
        DiffCase{"SectionsChanged",
                 [] {
                   // The fragment requires "resized 0x" with the content change, so a file's size
                   // must differ between the two sides and not only its bytes.
                   return ExtractSample(Holding::kLzma, InnerVolume(Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
                 },
                 [] { return ExtractSample(); },
                 1,
                 {"content changed; resized 0x"}},
        DiffCase{"AttributesChanged",
                 [] { return ExtractSample(); },
                 [] { return ExtractSample(Holding::kLzma, InnerVolume(kBlobBody, fv::kFileAttributeChecksum)); },
                 1,
                 {"freeform: attributes 0x00 -> 0x40\n", "contents differ: 1 file changed"}},
        DiffCase{"FileAdded",
                 [] { return ExtractSample(Holding::kLzma, InnerWithout(kBlob)); },
                 [] { return ExtractSample(); },
                 1,
                 {"  added    " + Registry(kBlob) + " \"Blob\", freeform, 0x", "contents differ: 1 file added\n"}},
        DiffCase{"FileRemoved",
                 [] { return ExtractSample(); },
                 [] { return ExtractSample(Holding::kLzma, InnerWithout(kTwinTe)); },
                 1,
                 {"  removed  " + Registry(kTwinTe) + " \"Twin\", PEIM, 0x",
                  "changed  " + Registry(kBlob) + " \"Blob\", freeform: moved 0x", "1 file removed, 1 file changed\n"}},
        // The pad is not a file added: it is shown apart, and the file it pushed on is moved.
        DiffCase{
            "PadAddedFileMoved",
            [] { return ExtractSample(); },
            [] { return ExtractSample(Holding::kLzma, InnerWithAPad()); },
            1,
            {"  pad added: 0x40 bytes at 0x", "freeform: moved 0x", "contents differ: 1 file changed, 1 pad added\n"}},
        DiffCase{"VolumeAdded",
                 [] { return ExtractSample(); },
                 WithASecondVolume,
                 1,
                 {": only in B, 1 files", "contents differ: 1 volume added, the bytes outside the volumes differ"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs diff with --json and checks the exit code with EXPECT, so a wrong code still lets the
// report be parsed; nlohmann::json::parse throws on output that is not JSON, which fails the
// calling test.
nlohmann::json DiffJson(const Bytes& a, const Bytes& b, int exit) {
  ScratchDir dir;
  WriteBytes(dir / "a.fd", a);
  WriteBytes(dir / "b.fd", b);
  const RunResult run = RunTool({"fd", "diff", dir / "a.fd", dir / "b.fd", "--json"});
  EXPECT_EQ(run.exit_code, exit) << run.err;
  return nlohmann::json::parse(run.out);
}

// Volume 0 is the outer volume whose first file is the holder; volume 1 is the volume decoded from
// it. The holder differs only in encoding, so same_content is true while identical is false.
TEST(DiffJson, SaysTheSameContentEncodedDifferently) {
  const Bytes a = ExtractSample(Holding::kLzma);
  const Bytes b = ExtractSample(Holding::kAsItStands);
  const nlohmann::json report = DiffJson(a, b, 0);
  EXPECT_EQ(report["command"], "fd diff");
  EXPECT_EQ(report["same_content"], true);
  EXPECT_EQ(report["identical"], false);
  EXPECT_EQ(report["counts"]["files_encoded_differently"], 1);
  EXPECT_EQ(report["counts"]["files_changed"], 0);
  const nlohmann::json& holder = report["volumes"][0]["files"][0];
  EXPECT_EQ(holder["name"], Registry(kHolder));
  EXPECT_EQ(holder["status"], "encoded differently");
  EXPECT_EQ(holder["content"], "encoded differently");
  EXPECT_EQ(report["volumes"][1]["status"], "same");
}

// A user's name for a file's GUID shows in the diff and in extract's report, and in their JSON
// apart from the tool's own.
TEST(DiffAndExtract, NameFilesWithTheUsersNames) {
  // B carries the added pad, so the diff exits 1 and writes a report in which the user's name can
  // show.
  ScratchDir dir;
  WriteBytes(dir / "a.fd", ExtractSample());
  WriteBytes(dir / "b.fd", ExtractSample(Holding::kLzma, InnerWithAPad()));
  const std::string names = dir / "team.names";
  // The names file holds one GUID per line followed by the user's name for it.
  const std::string text = Registry(kHolder) + " Our holder\n";
  WriteBytes(dir / "team.names", Bytes(text.begin(), text.end()));

  const RunResult diff = RunTool({"fd", "diff", dir / "a.fd", dir / "b.fd", "--names", names});
  EXPECT_EQ(diff.exit_code, 1) << diff.err;
  EXPECT_NE(diff.out.find("(Our holder)"), std::string::npos) << diff.out;
  const RunResult json = RunTool({"fd", "diff", dir / "a.fd", dir / "b.fd", "--names", names, "--json"});
  // The user's name goes in its own user_name key and leaves name as the tool's own GUID text.
  const nlohmann::json holder = nlohmann::json::parse(json.out)["volumes"][0]["files"][0];
  EXPECT_EQ(holder["name"], Registry(kHolder));
  EXPECT_EQ(holder["user_name"], "Our holder");

  // Extract reads the same names file, so its JSON report also carries the user's name for the
  // file it takes out.
  const RunResult extract = RunTool({"fd", "extract", dir / "a.fd", "--name", Registry(kHolder), "--out",
                                     dir / "holder.ffs", "--names", names, "--json"});
  ASSERT_EQ(extract.exit_code, 0) << extract.err;
  EXPECT_EQ(nlohmann::json::parse(extract.out)["file"]["user_name"], "Our holder");
}

TEST(DiffJson, ShowsPadsApartFromFiles) {
  const nlohmann::json report = DiffJson(ExtractSample(), ExtractSample(Holding::kLzma, InnerWithAPad()), 1);
  EXPECT_EQ(report["same_content"], false);
  EXPECT_EQ(report["counts"]["pads_added"], 1);
  EXPECT_EQ(report["counts"]["files_added"], 0);
  const nlohmann::json& inner = report["volumes"][1];
  EXPECT_EQ(inner["status"], "changed");
  ASSERT_EQ(inner["pads"].size(), 1u);
  EXPECT_EQ(inner["pads"][0]["status"], "added");
  // The pad exists only in B, so side a is null and side b carries its size.
  EXPECT_EQ(inner["pads"][0]["a"], nullptr);
  EXPECT_EQ(inner["pads"][0]["b"]["size"], 0x40);
  // The pad pushes the blob, so it is the only file listed; the two unchanged files are only
  // counted in files_same.
  ASSERT_EQ(inner["files"].size(), 1u);
  EXPECT_EQ(inner["files"][0]["name"], Registry(kBlob));
  EXPECT_EQ(inner["files"][0]["moved"], true);
  EXPECT_EQ(inner["files"][0]["content"], "same");
  EXPECT_EQ(inner["files_same"], 2);
}

// Every trouble is 2, not 1: 1 says the images differ.
struct TroubleCase {
  const char* name;
  // Placeholders are swapped for scratch paths in ExitsTwo; any other argument, such as a missing
  // path, is passed as it stands.
  std::vector<std::string> args;  // "@a" and "@b" name two sound images
  std::function<Bytes()> b;       // what "@b" holds
  std::string fragment;
};

void PrintTo(const TroubleCase& c, std::ostream* os) { *os << c.name; }

class DiffTroubleTest : public ::testing::TestWithParam<TroubleCase> {};

// Trouble must come as a single error line with exit 2 and nothing on standard output, so no
// partial report escapes.
TEST_P(DiffTroubleTest, ExitsTwo) {
  ScratchDir dir;
  WriteBytes(dir / "a.fd", ExtractSample());
  WriteBytes(dir / "b.fd", GetParam().b());
  std::vector<std::string> args = {"fd", "diff"};
  for (const std::string& arg : GetParam().args) {
    // "@a" and "@b" become the scratch images; every other argument reaches the tool unchanged.
    args.push_back(arg == "@a" ? dir / "a.fd" : arg == "@b" ? dir / "b.fd" : arg);
  }
  const RunResult run = RunTool(args);
  ExpectOneErrorLine(run, 2, GetParam().fragment);
  EXPECT_EQ(run.out, "");
}

// A named function so that it fits the std::function field that several rows share.
Bytes Sample() { return ExtractSample(); }

// Flipping one bit breaks only the first file's header checksum, so the image still parses but
// carries exactly one defect, which diff must treat as trouble.
Bytes Damaged() {
  Bytes image = ExtractSample();
  image[0x48 + fv::kFileTypeOffset] ^= 0x01;  // the first file's type: its header checksum fails
  return image;
}

INSTANTIATE_TEST_SUITE_P(
    Troubles, DiffTroubleTest,
    ::testing::Values(TroubleCase{"Missing", {"@a", "/nonexistent/b.fd"}, Sample, "/nonexistent/b.fd"},
                      TroubleCase{"NotAnImage", {"@a", "@b"}, [] { return Bytes(0x1000, 0); }, "not a firmware image"},
                      TroubleCase{"Damaged", {"@a", "@b"}, Damaged, "has 1 defect (fd list marks them), the first: "},
                      TroubleCase{"OneImage", {"@a"}, Sample, "B is required"},
                      TroubleCase{"UnknownOption", {"@a", "@b", "--bogus"}, Sample, "unknown option"}),
    [](const auto& info) { return std::string(info.param.name); });

// A report that cannot be written is trouble, not the answer 0 (the same) or 1 (they differ).
TEST(DiffOutput, ALostReportIsTroubleNotAnAnswer) {
  // B lacks the blob, so the loop covers both answers: A against itself (0) and A against B (1).
  ScratchDir dir;
  WriteBytes(dir / "a.fd", ExtractSample());
  WriteBytes(dir / "b.fd", ExtractSample(Holding::kLzma, InnerWithout(kBlob)));
  const std::string pathA = dir / "a.fd";
  for (const std::string& pathB : {dir / "a.fd", dir / "b.fd"}) {
    // The tool runs in process with five arguments, argv[0] standing for the program name, so a
    // failing output stream can be handed in.
    const char* argv[] = {"peim-run", "fd", "diff", pathA.c_str(), pathB.c_str()};
    std::ostringstream out;
    // With badbit set, every write to standard output fails, and either answer must then turn into
    // exit 2 with a message on standard error.
    out.setstate(std::ios::badbit);
    std::ostringstream err;
    EXPECT_EQ(peimrun::RunPeimRun(5, argv, out, err), 2) << pathB;
    EXPECT_NE(err.str().find("cannot write to standard output"), std::string::npos) << err.str();
  }
}

TEST(DiffHelp, SaysItsExitCodes) {
  const RunResult run = RunTool({"fd", "diff", "--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("Exit status, as diff's: 0 the same content, 1 they differ, 2 trouble"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace tooltest
