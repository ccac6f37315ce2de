// `--map`: every map read back as XML and checked rectangle by rectangle against the listing
// of the image it draws (tests/tool/check_flash_map.py), the edits' marks against their
// reports, and every map rendered by librsvg's rsvg-convert without a word; names from the
// image escaped; the map refused where it would overwrite an input or share standard output.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "tests/fv/fv_fixture.h"
#include "tests/support/listing_inputs.h"
#include "tests/tool/tool_fixture.h"
#include "tools/fd/fd_command.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace tooltest {
namespace {

namespace fs = std::filesystem;
using fvtest::Bytes;
using peimrun::Hex;

constexpr const char* kRsvgConvert = "/usr/bin/rsvg-convert";

struct Ran {
  int status = -1;
  std::string output;  // standard output and error together
};

// `command` through the shell; the tests give it only their own scratch paths.
Ran RunShell(const std::string& command) {
  Ran ran;
  FILE* pipe = popen(("(" + command + ") 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    ran.output = "cannot run " + command;
    return ran;
  }
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    ran.output.append(buffer, n);
  }
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

// The map agrees with the listing (and the edit report, when given), and renders.
void ExpectMapMatches(const std::string& svg, const std::string& listing, const std::string& edit = "") {
  const Ran check = RunShell("python3 '" PEIM_MAP_CHECK "' '" + svg + "' '" + listing + "'" +
                             (edit.empty() ? "" : " '" + edit + "'"));
  EXPECT_EQ(check.status, 0) << check.output;
  ASSERT_TRUE(fs::exists(kRsvgConvert)) << "rsvg-convert is absent: Debian's librsvg2-bin ships it "
                                           "(tools/install-deps.sh installs it)";
  const Ran render = RunShell(std::string(kRsvgConvert) + " -o '" + svg + ".png' '" + svg + "'");
  EXPECT_EQ(render.status, 0) << render.output;
  EXPECT_EQ(render.output, "");
  EXPECT_GT(fs::file_size(svg + ".png"), 0u);
}

// Lists `image` with a map, writes the JSON listing beside it, and returns the listing's exit.
int ListWithMap(const std::string& image, const std::string& svg, const std::string& listing) {
  std::ostringstream out;
  std::ostringstream err;
  const int exit = peimrun::RunFdList({image, true, svg}, out, err);
  WriteText(listing, out.str());
  return exit;
}

// The board image listed with its map; returns the map.
std::string BoardMap(const ScratchDir& dir) {
  WriteBytes(dir / "image.fd", fvtest::BoardImage());
  EXPECT_EQ(ListWithMap(dir / "image.fd", dir / "map.svg", dir / "listing.json"), peimrun::kExitDone);
  return ReadText(dir / "map.svg");
}

struct ImageCase {
  std::string name;
  std::function<Bytes()> image;  // empty: the case is skipped (an image not installed)
  int exit = peimrun::kExitDone;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

std::function<Bytes()> Installed(const char* path) {
  if (!fs::exists(path)) {
    return {};
  }
  return [path] { return ReadBytes(path); };
}

// A region no volume covers before the PEI volume, as boards keep their descriptor there.
Bytes RegionThenVolume() {
  Bytes image(0x800, 0xFF);
  const Bytes volume = testsupport::BuildVolume(fvtest::PeiVolumeShape()).bytes;
  image.insert(image.end(), volume.begin(), volume.end());
  return image;
}

// A volume in a volume-image section stored as it stands: nested, yet in the image file.
Bytes VolumeImageAsItStands() {
  testsupport::VolumeShape outer = fvtest::OuterShape({});
  outer.files = {testsupport::SectionedFile(
      fvtest::kOuterFileName, fv::kFileTypeVolumeImage, 0,
      {testsupport::VolumeImageSection(testsupport::BuildVolume(fvtest::PeiVolumeShape()).bytes)})};
  return testsupport::BuildVolume(outer).bytes;
}

// A damaged file header: the map still draws everything the listing lists.
Bytes DamagedNestedImage() {
  Bytes image = fvtest::NestedImage();
  image[0x60 + fv::kFileHeaderChecksumOffset] ^= 1;
  return image;
}

// Files narrower than a pixel between files that are not, of one type and of several: runs
// of both colourings, and files drawn alone on either side of them.
Bytes SmallFilesBesideLargeOnes() {
  testsupport::VolumeShape shape;
  shape.name = std::nullopt;
  shape.length = 0x40000;
  shape.files.push_back(testsupport::DataFile(testsupport::TestGuid(0), fv::kFileTypeRaw, Bytes(0x8000, 0xA5)));
  for (uint32_t i = 1; i <= 2000; ++i) {
    shape.files.push_back(testsupport::DataFile(testsupport::TestGuid(i), fv::kFileTypeRaw, {}));
  }
  shape.files.push_back(testsupport::DataFile(testsupport::TestGuid(3000), fv::kFileTypeRaw, Bytes(0x8000, 0x5A)));
  for (uint32_t i = 1; i <= 2000; ++i) {
    shape.files.push_back(testsupport::DataFile(testsupport::TestGuid(3000 + i),
                                                i % 2 ? fv::kFileTypeApplication : fv::kFileTypeRaw, {}));
  }
  return testsupport::BuildVolume(shape).bytes;
}

class FlashMapListTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FlashMapListTest, EveryRectangleMatchesTheListing) {
  if (!GetParam().image) {
    GTEST_SKIP() << GetParam().name << " is not installed (Debian packages ovmf-ia32, ovmf)";
  }
  ScratchDir dir;
  WriteBytes(dir / "image.fd", GetParam().image());
  EXPECT_EQ(ListWithMap(dir / "image.fd", dir / "map.svg", dir / "listing.json"), GetParam().exit);
  ExpectMapMatches(dir / "map.svg", dir / "listing.json");
}

INSTANTIATE_TEST_SUITE_P(Images, FlashMapListTest,
                         ::testing::Values(ImageCase{"Board", [] { return fvtest::BoardImage(); }},
                                           ImageCase{"Nested", [] { return fvtest::NestedImage(); }},
                                           ImageCase{"RegionThenVolume", RegionThenVolume},
                                           ImageCase{"VolumeImageAsItStands", VolumeImageAsItStands},
                                           ImageCase{"DamagedNested", DamagedNestedImage, peimrun::kExitRuntimeError},
                                           ImageCase{"SmallFilesBesideLargeOnes", SmallFilesBesideLargeOnes},
                                           ImageCase{"Ovmf32SecureBoot",
                                                     Installed("/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd")},
                                           ImageCase{"OvmfX64", Installed("/usr/share/OVMF/OVMF_CODE_4M.fd")}),
                         fvtest::CaseName<ImageCase>);

// A map's size follows what can be seen, not the count of files: 100,000 header-only files
// once made a 34 MB map, one rectangle each.
TEST(FlashMapRuns, FilesNarrowerThanAPixelAreOneRectangle) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", testsupport::EmptyFilesVolume(100000));
  ASSERT_EQ(ListWithMap(dir / "image.fd", dir / "map.svg", dir / "listing.json"), peimrun::kExitDone);
  const std::string map = ReadText(dir / "map.svg");
  EXPECT_LT(map.size(), 64u * 1024) << "a rectangle a file";
  EXPECT_NE(map.find("data-kind=\"run\" data-offset=\"0x48\" data-size=\"0x249F00\""), std::string::npos);
  EXPECT_NE(map.find("data-file=\"0\" data-count=\"100000\" class=\"data\""), std::string::npos);
  ExpectMapMatches(dir / "map.svg", dir / "listing.json");
}

enum class Edit { kInsert, kReplace, kRemove };

struct EditCase {
  std::string name;
  std::function<Bytes()> image;
  Edit edit = Edit::kInsert;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

// Runs the edit with a map, keeping its JSON report, then lists what it wrote.
void EditWithMap(const EditCase& c, const ScratchDir& dir) {
  WriteBytes(dir / "in.fd", c.image());
  std::ostringstream out;
  std::ostringstream err;
  int exit = -1;
  if (c.edit == Edit::kRemove) {
    peimrun::FdRemoveOptions options{dir / "in.fd", dir / "out.fd", peimrun::GuidText(fvtest::kPeimName), true,
                                     dir / "map.svg"};
    exit = peimrun::RunFdRemove(options, out, err);
  } else {
    const Bytes file = c.edit == Edit::kInsert ? fvtest::NewPeimFile() : fvtest::NewPeimFile(fvtest::kPeimName);
    WriteBytes(dir / "new.ffs", file);
    peimrun::FdInsertOptions options;
    options.in = dir / "in.fd";
    options.out = dir / "out.fd";
    options.ffs = {dir / "new.ffs"};
    options.json = true;
    options.map = dir / "map.svg";
    exit = c.edit == Edit::kInsert ? peimrun::RunFdInsert(options, out, err) : peimrun::RunFdReplace(options, out, err);
  }
  ASSERT_EQ(exit, peimrun::kExitDone) << err.str();
  WriteText(dir / "edit.json", out.str());
  EXPECT_EQ(ListWithMap(dir / "out.fd", dir / "listed.svg", dir / "listing.json"), peimrun::kExitDone);
}

class FlashMapEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(FlashMapEditTest, MarksWhatTheEditChanged) {
  if (!GetParam().image) {
    GTEST_SKIP() << GetParam().name << " is not installed (Debian package ovmf-ia32)";
  }
  ScratchDir dir;
  EditWithMap(GetParam(), dir);
  ExpectMapMatches(dir / "map.svg", dir / "listing.json", dir / "edit.json");
}

INSTANTIATE_TEST_SUITE_P(
    Edits, FlashMapEditTest,
    ::testing::Values(EditCase{"BoardInsert", [] { return fvtest::BoardImage(); }, Edit::kInsert},
                      EditCase{"BoardReplace", [] { return fvtest::BoardImage(); }, Edit::kReplace},
                      EditCase{"BoardRemove", [] { return fvtest::BoardImage(); }, Edit::kRemove},
                      EditCase{"NestedReplace", [] { return fvtest::NestedImage(); }, Edit::kReplace},
                      EditCase{"Ovmf32Insert", Installed("/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"), Edit::kInsert}),
    fvtest::CaseName<EditCase>);

// What a reader of the board's map sees: the names of files whose blocks are wide enough (a
// file without one by its type), the PEI volume's run addresses, the decoded volume under
// the file it came from.
TEST(FlashMap, LabelsWhatFitsAndNamesTheRunAddresses) {
  ScratchDir dir;
  const std::string svg = BoardMap(dir);
  for (const std::string& part :
       {std::string(">Dxe</text>"), std::string(">volume image</text>"), std::string(">pad</text>"),
        "runs in place at " + Hex(fvtest::kBoardPeiBase) + "\u2013" + Hex((uint64_t{1} << 32) - 1),
        "data-run-base=\"" + Hex(fvtest::kBoardPeiBase) + "\"",
        "in the data decoded from the LZMA section of file " + peimrun::GuidText(fvtest::kBoardOuterName)}) {
    EXPECT_NE(svg.find(part), std::string::npos) << "missing " << part;
  }
}

// The check itself: a map whose one file lies elsewhere, or lacks, fails it.
TEST(FlashMap, TheCheckFindsAMisplacedOrMissingFile) {
  ScratchDir dir;
  const std::string svg = BoardMap(dir);
  const size_t file = svg.find("data-kind=\"file\" data-offset=\"0x");
  ASSERT_NE(file, std::string::npos);
  const struct {
    const char* name;
    std::string from;
    std::string to;
  } tamperings[] = {{"moved", "data-kind=\"file\" data-offset=\"0x", "data-kind=\"file\" data-offset=\"0x1"},
                    {"missing", "data-kind=\"file\"", "data-kind=\"drawn\""}};
  for (const auto& tampering : tamperings) {
    std::string changed = svg;
    changed.replace(changed.find(tampering.from, file), tampering.from.size(), tampering.to);
    WriteText(dir / "changed.svg", changed);
    const Ran check =
        RunShell("python3 '" PEIM_MAP_CHECK "' '" + (dir / "changed.svg") + "' '" + (dir / "listing.json") + "'");
    EXPECT_EQ(check.status, 1) << tampering.name;
    EXPECT_NE(check.output.find("missing from the map"), std::string::npos) << tampering.name << ": " << check.output;
  }
}

// Names and paths come from outside: markup, quotes, controls and XML's forbidden
// noncharacters are escaped, and the document still parses and renders.
TEST(FlashMap, EscapesNamesFromTheImage) {
  ScratchDir dir;
  testsupport::VolumeShape shape = fvtest::PeiVolumeShape();
  shape.files.push_back(testsupport::SectionedFile(testsupport::TestGuid(9), fv::kFileTypeFreeform, 0,
                                                   {testsupport::UiSection(u"<b>&\"x'\x01\xFFFE</b>")}));
  const std::string image = dir / "a<&'\".fd";
  WriteBytes(image, testsupport::BuildVolume(shape).bytes);
  EXPECT_EQ(ListWithMap(image, dir / "map.svg", dir / "listing.json"), peimrun::kExitDone);
  ExpectMapMatches(dir / "map.svg", dir / "listing.json");
  const std::string text = ReadText(dir / "map.svg");
  EXPECT_NE(text.find("&lt;b&gt;&amp;&quot;x&apos;\\x01\\uFFFE&lt;/b&gt;"), std::string::npos) << text;
  EXPECT_NE(text.find("a&lt;&amp;&apos;&quot;.fd"), std::string::npos);
  EXPECT_EQ(text.find("<b>"), std::string::npos);
}

struct RefusalCase {
  std::string name;
  std::vector<std::string> args;  // "DIR/" begins a path in the scratch directory
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FlashMapRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FlashMapRefusalTest, RefusesAndWritesNothing) {
  ScratchDir dir;
  WriteBytes(dir / "in.fd", fvtest::BoardImage());
  WriteBytes(dir / "new.ffs", fvtest::NewPeimFile());
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) {
    args.push_back(arg.rfind("DIR/", 0) == 0 ? dir / arg.substr(4) : arg);
  }
  const auto before = dir.Names();
  const RunResult result = RunTool(args);
  ExpectOneErrorLine(result, peimrun::kExitUsageError, GetParam().message);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(dir.Names(), before);
  EXPECT_EQ(ReadBytes(dir / "in.fd"), fvtest::BoardImage());
}

const RefusalCase kRefusals[] = {
    {"ListMapOnStandardOutput",
     {"fd", "list", "DIR/in.fd", "--map", "-"},
     "is standard output, which carries the listing: give the map a file name"},
    {"ListJsonMapOnStandardOutput",
     {"fd", "list", "DIR/in.fd", "--json", "--map", "/dev/stdout"},
     "carries the listing"},
    {"ListMapOverTheImage", {"fd", "list", "DIR/in.fd", "--map", "DIR/in.fd"}, "which the command reads or writes"},
    {"ListMapWithoutName", {"fd", "list", "DIR/in.fd", "--map", ""}, "--map needs a file name"},
    {"InsertMapOverOut",
     {"fd", "insert", "--in", "DIR/in.fd", "--out", "DIR/out.fd", "--ffs", "DIR/new.ffs", "--map", "DIR/out.fd"},
     "which the command reads or writes"},
    {"InsertMapOverTheFfs",
     {"fd", "insert", "--in", "DIR/in.fd", "--out", "DIR/out.fd", "--ffs", "DIR/new.ffs", "--map", "DIR/./new.ffs"},
     "which the command reads or writes"},
    {"InsertMapAndOutOnStandardOutput",
     {"fd", "insert", "--in", "DIR/in.fd", "--out", "-", "--ffs", "DIR/new.ffs", "--map", "-"},
     "which carries the image"},
    {"RemoveMapOverIn",
     {"fd", "remove", "--in", "DIR/in.fd", "--out", "DIR/out.fd", "--name", "{A0000002-1111-2222-0304-05060708090A}",
      "--map", "DIR/in.fd"},
     "which the command reads or writes"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, FlashMapRefusalTest, ::testing::ValuesIn(kRefusals), fvtest::CaseName<RefusalCase>);

// A map that cannot be written once OUT is: the error says OUT was written.
TEST(FlashMap, AMapThatCannotBeWrittenAfterOutSaysOutWasWritten) {
  ScratchDir dir;
  WriteBytes(dir / "in.fd", fvtest::BoardImage());
  WriteBytes(dir / "new.ffs", fvtest::NewPeimFile());
  fs::create_directory(dir / "maps");
  const RunResult result = RunTool({"fd", "insert", "--in", dir / "in.fd", "--out", dir / "out.fd", "--ffs",
                                    dir / "new.ffs", "--map", dir / "maps"});
  ExpectOneErrorLine(result, peimrun::kExitRuntimeError, "out.fd' written, but not the map: cannot write");
  EXPECT_TRUE(fs::exists(dir / "out.fd"));
}

// The program itself: with the map on standard output the report moves to standard error, as
// it does for OUT there, and each stream carries one whole document.
TEST(FlashMap, MapOnStandardOutputMovesTheReportToStandardError) {
  ScratchDir dir;
  WriteBytes(dir / "in.fd", fvtest::BoardImage());
  WriteBytes(dir / "new.ffs", fvtest::NewPeimFile());
  const Ran ran = RunShell(std::string("'" PEIM_RUN_PATH "' fd insert --in '") + (dir / "in.fd") + "' --out '" +
                           (dir / "out.fd") + "' --ffs '" + (dir / "new.ffs") + "' --json --map - >'" +
                           (dir / "map.svg") + "' 2>'" + (dir / "edit.json") + "'");
  ASSERT_EQ(ran.status, 0) << ran.output;
  EXPECT_EQ(ListWithMap(dir / "out.fd", dir / "listed.svg", dir / "listing.json"), peimrun::kExitDone);
  ExpectMapMatches(dir / "map.svg", dir / "listing.json", dir / "edit.json");
}

}  // namespace
}  // namespace tooltest
