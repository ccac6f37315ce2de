// `fd list` and `fd insert` through their Run functions: the text and JSON reports, OUT
// written whole or not at all, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "freestanding/image_layout.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "tests/fv/fv_fixture.h"
#include "tests/support/listing_inputs.h"
#include "tests/tool/tool_fixture.h"
#include "tools/fd/fd_command.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/tool_error.h"

namespace tooltest {
namespace {

using fvtest::Bytes;

std::string List(const std::string& path, bool json = false) {
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(peimrun::RunFdList({path, json}, out, err), peimrun::kExitDone);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

std::string Insert(const peimrun::FdInsertOptions& options) {
  std::ostringstream out;
  EXPECT_EQ(peimrun::RunFdInsert(options, out, out), peimrun::kExitDone);
  return out.str();
}

void ExpectContains(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing '" << part << "' in:\n" << text;
}

TEST(FdList, ShowsNestedVolumesFilesImagesAndFreeSpace) {
  ScratchDir dir;
  // NestedImage is a 32768-byte file holding two volumes: volume 1 lies 0x10 into the decoded data
  // of an LZMA section at 0x78 of a file in volume 0.
  WriteBytes(dir / "image.fd", fvtest::NestedImage());
  const std::string text = List(dir / "image.fd");
  // The heading gives the file's length in decimal and counts the nested volume along with the
  // outer one.
  ExpectContains(text, "image.fd': 32768 bytes, 2 volumes");
  ExpectContains(text, "volume 0 at file offset 0x0");
  // Volume 0 gets no run base: the only image in it is inside the compressed section.
  ExpectContains(text, "runs at: not known (no image is stored in it as it stands)");
  ExpectContains(text,
                 "volume 1 inside the LZMA section at 0x78 (from volume 0) of file "
                 "{A0000004-1111-2222-0304-05060708090A} in volume 0, at 0x10 (from its decoded data)");
  // The run base of volume 1 is taken from its images, and two of them agree on it.
  ExpectContains(text, "runs at: 0x820000 (2 images agree)");
  ExpectContains(text, "free space: ");
  ExpectContains(text, "PEI Foundation  {A0000001-1111-2222-0304-05060708090A}");
  ExpectContains(text, "PeiCore");
  // The image base is the run base plus the image's offset in the volume (0x820000 + 0x7C =
  // 0x82007C), so "runs at" equals the image base.
  ExpectContains(text, "PE32 image at 0x7C: IA-32, image base 0x82007C, entry point 0x82023C, runs at 0x82007C");
  ExpectContains(text, "volume image");
}

TEST(FdList, JsonNamesLocationsTypesAndRunAddresses) {
  ScratchDir dir;
  testsupport::VolumeShape shape = fvtest::PeiVolumeShape();
  // A data file of type 0x42 is added behind the volume's two files, which makes the three checked
  // below. It has four bytes of 1.
  shape.files.push_back(testsupport::DataFile(testsupport::TestGuid(9), 0x42, Bytes(4, 1)));
  WriteBytes(dir / "image.fd", testsupport::BuildVolume(shape).bytes);
  const nlohmann::json report = nlohmann::json::parse(List(dir / "image.fd", true));
  EXPECT_EQ(report["command"], "fd list");
  // In JSON, numbers come out as numbers, not hex text, so they compare directly with the
  // fixture's constants.
  EXPECT_EQ(report["size"], fvtest::kPeiVolumeLength);
  ASSERT_EQ(report["volumes"].size(), 1u);
  const nlohmann::json& volume = report["volumes"][0];
  EXPECT_EQ(volume["location"]["container"], "image file");
  EXPECT_EQ(volume["location"]["file_offset"], 0);
  EXPECT_EQ(volume["file_system_name"], "FFS2");
  EXPECT_EQ(volume["alignment"], 128);
  EXPECT_EQ(volume["run_base"], fvtest::kPeiBase);
  // run_base is backed by "images agree", the same basis the text report words as "2 images
  // agree".
  EXPECT_EQ(volume["run_base_basis"], "images agree");
  ASSERT_EQ(volume["files"].size(), 3u);
  EXPECT_EQ(volume["files"][0]["type_name"], "PEI Foundation");
  EXPECT_EQ(volume["files"][0]["ui_name"], "PeiCore");
  const nlohmann::json& image = volume["files"][0]["images"][0];
  EXPECT_EQ(image["kind"], "PE32");
  EXPECT_EQ(image["offset"], 0x7C);
  EXPECT_EQ(image["image_base"], fvtest::kPeiBase + 0x7C);
  EXPECT_EQ(image["runs_at"], fvtest::kPeiBase + 0x7C);
  // A type with no name is reported as its hex value.
  EXPECT_EQ(volume["files"][2]["type_name"], "0x42");
  // The free space runs to the volume's very end: its offset plus its size is the volume length.
  EXPECT_EQ(volume["free"]["offset"].get<uint64_t>() + volume["free"]["size"].get<uint64_t>(),
            fvtest::kPeiVolumeLength);
}

TEST(FdList, ListsEverythingMarksTheDefectAndExitsOne) {
  ScratchDir dir;
  Bytes image = fvtest::NestedImage();
  // Flipping one bit of the header checksum of the first file of volume 0 (the holder of the
  // nested volume) makes exactly one defect.
  image[0x60 + fv::kFileHeaderChecksumOffset] ^= 1;
  WriteBytes(dir / "bad.fd", image);
  const std::string where = "volume at 0x0 (from the image file): file at 0x60 (from the volume)";
  for (const bool json : {false, true}) {
    std::ostringstream out;
    std::ostringstream err;
    // A defect does not stop the listing: the full report is still written, but the exit code is
    // kExitRuntimeError and the error line counts the defects.
    EXPECT_EQ(peimrun::RunFdList({dir / "bad.fd", json}, out, err), peimrun::kExitRuntimeError);
    ExpectContains(err.str(), "bad.fd' has 1 defect, each marked where it lies in the listing");
    if (json) {
      const nlohmann::json report = nlohmann::json::parse(out.str());
      ASSERT_EQ(report["volumes"].size(), 2u);
      // Volume 1 is still read with both its files, though it lies inside the damaged file.
      EXPECT_EQ(report["volumes"][1]["files"].size(), 2u);
      ASSERT_EQ(report["defects"].size(), 1u);
      EXPECT_EQ(report["defects"][0]["location"], where);
      // volume and file are indexes into the report's arrays: the first volume and its first file.
      EXPECT_EQ(report["defects"][0]["volume"], 0);
      EXPECT_EQ(report["defects"][0]["file"], 0);
    } else {
      ExpectContains(out.str(), "bad.fd': 32768 bytes, 2 volumes, 1 defect\n");
      // Six leading spaces mark a file-level defect, under that file's row.
      ExpectContains(out.str(), "      DEFECT: header checksum");
      ExpectContains(out.str(), "PeiCore");
      ExpectContains(out.str(), "1 defect:\n  " + where + ": header checksum");
    }
  }
}

// A note (a block map that covers more than the volume) is listed where it lies and in a list
// of its own, the files are read, and only --strict makes it fail the listing.
TEST(FdList, NotesListTheFilesAndFailOnlyWhenStrict) {
  ScratchDir dir;
  // The edit gives the block map a figure of 0x4000000 bytes against a volume length of 0x4000.
  // Per the note, the tool then takes the length.
  Bytes image = testsupport::BuildVolume(fvtest::PeiVolumeShape()).bytes;
  StoreLe32(image.data() + fv::kVolumeBlockMapOffset, 0x40000);
  // The header is resealed after the edit. The checks below then expect no defect, only the note.
  testsupport::SealVolumeHeader(image, 0);
  WriteBytes(dir / "noted.fd", image);
  const std::string note = "the block map covers 0x4000000 bytes, not the volume's length 0x4000: the length is taken";
  // All four pairs of strictness and output form are run. The listing is the same in each, and
  // only --strict turns the note into a failing exit and an error line.
  for (const bool strict : {false, true}) {
    for (const bool json : {false, true}) {
      std::ostringstream out;
      std::ostringstream err;
      const int exit = peimrun::RunFdList({.file = dir / "noted.fd", .json = json, .strict = strict}, out, err);
      EXPECT_EQ(exit, strict ? peimrun::kExitRuntimeError : peimrun::kExitDone);
      EXPECT_EQ(err.str(), strict ? "peim-run fd list: error: '" + (dir / "noted.fd") +
                                        "' has 1 note (--strict), each marked where it lies in the listing\n"
                                  : "");
      if (json) {
        const nlohmann::json report = nlohmann::json::parse(out.str());
        EXPECT_EQ(report["defects"], nlohmann::json::array());
        ASSERT_EQ(report["notes"].size(), 1u);
        EXPECT_EQ(report["notes"][0]["message"], note);
        EXPECT_EQ(report["notes"][0]["volume"], 0);
        // A note on the volume header belongs to no file, so file is null while volume is 0.
        EXPECT_EQ(report["notes"][0]["file"], nullptr);
        EXPECT_EQ(report["volumes"][0]["files"].size(), 2u);
      } else {
        ExpectContains(out.str(), "noted.fd': 16384 bytes, 1 volume, 1 note\n");
        // In the text, the note sits right under the volume's name line, before its "runs at"
        // line.
        ExpectContains(out.str(), "name {6A3C1F20-4B5D-4E6F-8192-A3B4C5D6E7F8}\n  NOTE: " + note + "\n  runs at:");
        ExpectContains(out.str(), "PeiCore");
        ExpectContains(out.str(), "\n1 note:\n  volume at 0x0 (from the image file): " + note + "\n");
      }
    }
  }
}

// Past the defects a listing keeps, the rest are counted in both reports and in the exit line.
TEST(FdList, CountsTheDefectsItDoesNotKeep) {
  ScratchDir dir;
  // DamagedFilesVolume(10003) gives one defect per damaged file. 10003 defects is three more than
  // the listing keeps.
  WriteBytes(dir / "damaged.fd", testsupport::DamagedFilesVolume(10003));
  for (const bool json : {false, true}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(peimrun::RunFdList({dir / "damaged.fd", json}, out, err), peimrun::kExitRuntimeError);
    ExpectContains(err.str(), "damaged.fd' has 10003 defects, each marked where it lies in the listing");
    if (json) {
      const nlohmann::json report = nlohmann::json::parse(out.str());
      // The listing keeps 10000 defects; the other 3 (10003 − 10000) are only counted, in
      // defects_not_kept.
      EXPECT_EQ(report["defects"].size(), 10000u);
      EXPECT_EQ(report["defects_not_kept"], 3);
    } else {
      ExpectContains(out.str(), "1 volume, 10003 defects\n");
      ExpectContains(out.str(), "\n10003 defects:\n");
      ExpectContains(out.str(), "header checksum 0x");
      // The text says how many more were dropped instead of listing them.
      ExpectContains(out.str(), "\n  and 3 more of this kind, counted but not kept\n");
    }
  }
}

// Every defect of the JSON list is marked once in the text, under the volume or file it lies in,
// in the order found, however the reader came upon them (a nested volume's defects are found
// while its holder file is being read).
struct MarkedCase {
  // Used as the case's name in gtest output.
  const char* name;
  // Builds the image under test each time the case runs.
  std::function<Bytes()> make;
};

// Lets gtest print the case by its name instead of its raw bytes.
void PrintTo(const MarkedCase& c, std::ostream* os) { *os << c.name; }

class FdListMarkTest : public ::testing::TestWithParam<MarkedCase> {};

TEST_P(FdListMarkTest, MarksEachDefectUnderItsOwnPlace) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", GetParam().make());
  std::ostringstream text;
  std::ostringstream json;
  std::ostringstream err;
  // Both runs must exit with kExitRuntimeError, so every case has to carry at least one defect.
  EXPECT_EQ(peimrun::RunFdList({dir / "image.fd", false}, text, err), peimrun::kExitRuntimeError);
  EXPECT_EQ(peimrun::RunFdList({dir / "image.fd", true}, json, err), peimrun::kExitRuntimeError);
  std::vector<std::string> expected;
  const nlohmann::json report = nlohmann::json::parse(json.str());
  // Each JSON defect becomes a "volume/file message" key, with "-" for a defect on the volume
  // itself. Defects whose volume is null are left out, since they have no heading to sit under in
  // the text.
  for (const nlohmann::json& defect : report["defects"]) {
    if (!defect["volume"].is_null()) {
      expected.push_back(std::to_string(defect["volume"].get<int>()) + "/" +
                         (defect["file"].is_null() ? "-" : std::to_string(defect["file"].get<int>())) + " " +
                         defect["message"].get<std::string>());
    }
  }
  // Guards against a case that yields nothing to compare, which would make the final equality pass
  // trivially.
  ASSERT_FALSE(expected.empty());
  // The sort is stable and keys only on the "volume/file" prefix. That groups entries by place
  // while keeping the order found within each place. Both lists use the same comparison, so the
  // string order ("0/10" before "0/2") does not matter.
  std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
  });
  // The place of each DEFECT line: the volume heading above it, and the file row above it.
  std::vector<std::string> marked;
  std::istringstream lines(text.str());
  // "?" stands until the first volume heading. file is -1 until the heading's first file row, so
  // that row becomes file 0.
  std::string volume = "?";
  int file = -1;
  // A file row starts with two spaces and two upper-case hex numbers. Indented detail lines and
  // DEFECT lines do not match this.
  const std::regex fileRow("^  0x[0-9A-F]+ +0x[0-9A-F]+ .*");
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("volume ", 0) == 0) {
      // From "volume 1 inside ..." this takes the index "1": the text from position 7 up to the
      // next space.
      volume = line.substr(7, line.find(' ', 7) - 7);
      // File numbering restarts under each volume, matching the per-volume file index in JSON.
      file = -1;
    } else if (std::regex_match(line, fileRow)) {
      ++file;
    } else if (line.rfind("  DEFECT: ", 0) == 0) {
      // "  DEFECT: " is 10 characters long, so substr(10) leaves the message. The defect is the
      // volume's own, marked "/-".
      marked.push_back(volume + "/- " + line.substr(10));
    } else if (line.rfind("      DEFECT: ", 0) == 0) {
      // "      DEFECT: " is 14 characters long. The defect belongs to the last file row seen.
      marked.push_back(volume + "/" + std::to_string(file) + " " + line.substr(14));
    }
  }
  std::stable_sort(marked.begin(), marked.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find(' ')) < b.substr(0, b.find(' '));
  });
  // Equality checks three things at once. Each JSON defect is marked exactly once in the text,
  // under the right volume and file, and in the same order within each place.
  EXPECT_EQ(marked, expected);
}

Bytes DamagedNested() {
  Bytes pei = testsupport::BuildVolume(fvtest::PeiVolumeShape()).bytes;
  // The first defect is the data checksum of the PEI volume's first file.
  pei[0x60 + fv::kFileDataChecksumOffset] ^= 1;
  pei[pei.size() - 1] = 0;  // written bytes in the free space: the volume's own defect
  // The damaged PEI volume is wrapped in an outer volume by OuterShape. Its defects are then found
  // only while the outer holder file is being read.
  Bytes image = testsupport::BuildVolume(fvsample::OuterShape(pei)).bytes;
  // The third defect, the outer holder file's header checksum, lies in a different volume from the
  // other two.
  image[0x60 + fv::kFileHeaderChecksumOffset] ^= 1;
  return image;
}

Bytes EveryThirdFileDamaged() {
  // The 60 files are laid back to back from offset 0x48, each the size of a bare file header. That
  // lets the loop below find file n at 0x48 + n * kFileHeaderSize.
  Bytes image = testsupport::EmptyFilesVolume(60);
  // Files 0, 3, …, 57 are damaged, 20 in all, so damaged and sound rows alternate and the file
  // index in each mark is tested.
  for (size_t file = 0; file < 60; file += 3) {
    image[0x48 + file * fv::kFileHeaderSize + fv::kFileHeaderChecksumOffset] ^= 1;
  }
  return image;
}

// CaseName turns each case into its test name.
INSTANTIATE_TEST_SUITE_P(Places, FdListMarkTest,
                         ::testing::Values(MarkedCase{"NestedVolumeInsideADamagedFile", DamagedNested},
                                           MarkedCase{"EveryThirdFileOfAVolume", EveryThirdFileDamaged}),
                         fvtest::CaseName<MarkedCase>);

// A whole flash image as a board has one, written with the project's own builders: a region
// before the volumes, then a PEI volume (a PEIM whose expression waits for the variable PPI,
// a CRC32 section, a file whose LZMA-over-x86 section holds an image) and, past a gap, a DXE
// volume of one x64 driver with a DXE expression. It lists exactly as written.
TEST(FdList, ListsAWholeFlashImageExactlyAsWritten) {
  // 0x800 bytes of 0xFF come before the first volume, reported as the first gap (offset 0, size
  // 2048).
  constexpr uint64_t kRegion = 0x800;
  // 0x18 zero bytes separate the PEI volume's end (0x800 + 0x2000 = 0x2800 = 10240) from the DXE
  // volume at 0x2818.
  constexpr uint64_t kBetween = 0x18;
  // The 0x10 bytes after the DXE volume (0x2818 + 0x1000 = 0x3818 = 14360) form the last gap.
  constexpr uint64_t kTail = 0x10;
  constexpr uint64_t kDxeBase = 0x7F000000;
  const EFI_GUID driverName = testsupport::TestGuid(20);
  const EFI_GUID x86Name = testsupport::TestGuid(21);

  testsupport::VolumeShape pei;
  pei.length = 0x2000;
  // The PEI volume is built for kPeiBase, so its images are linked where they run and runs_at
  // equals image_base.
  pei.run_base = fvtest::kPeiBase;
  pei.files = {
      testsupport::SectionedFile(
          fvtest::kPeimName, fv::kFileTypePeim, 0,
          {testsupport::DependencySection(fv::kSectionPeiDepex,
                                          testsupport::PushAll({EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID})),
           testsupport::Pe32Section(fvtest::SmallPe32()),
           testsupport::Crc32Section({testsupport::UiSection(u"Checked")})}),
      testsupport::SectionedFile(x86Name, fv::kFileTypeFreeform, 0,
                                 {testsupport::LzmaX86Section({testsupport::Pe32Section(fvtest::SmallPe32())})}),
  };
  testsupport::Pe32Shape x64 = fvtest::SmallShape();
  x64.addresses.clear();
  x64.wide = true;
  x64.machine = pe::kMachineX64;
  // The image data starts at offset 0x7C of the DXE volume: the file sits at 0x60, then a file
  // header and a section header follow. Linking the image at kDxeBase + 0x7C = 0x7F00007C lets the
  // DXE volume's run base be inferred as exactly kDxeBase.
  x64.wideBase = kDxeBase + 0x60 + fv::kFileHeaderSize + fv::kSectionHeaderSize;  // where it lies
  testsupport::VolumeShape dxe;
  dxe.length = 0x1000;
  dxe.files = {testsupport::SectionedFile(
      driverName, fv::kFileTypeDriver, 0,
      {testsupport::Pe32Section(testsupport::BuildPe32(x64).bytes),
       testsupport::DependencySection(fv::kSectionDxeDepex,
                                      testsupport::PushAll({fvtest::kPeimName, testsupport::TestGuid(22)})),
       testsupport::UiSection(u"X64Driver")})};

  Bytes image(kRegion, 0xFF);
  const Bytes peiBytes = testsupport::BuildVolume(pei).bytes;
  image.insert(image.end(), peiBytes.begin(), peiBytes.end());
  image.insert(image.end(), kBetween, 0x00);
  // The DXE volume's offset is recorded after the PEI volume and the gap have gone in, so it is
  // 0x2818.
  const uint64_t dxeAt = image.size();
  const Bytes dxeBytes = testsupport::BuildVolume(dxe).bytes;
  image.insert(image.end(), dxeBytes.begin(), dxeBytes.end());
  image.insert(image.end(), kTail, 0xFF);
  ScratchDir dir;
  WriteBytes(dir / "flash.fd", image);

  const nlohmann::json report = nlohmann::json::parse(List(dir / "flash.fd", true));
  EXPECT_EQ(report["defects"], nlohmann::json::array());
  // Each gap is a stretch of the file that holds no volume, with offsets and sizes in decimal.
  EXPECT_EQ(report["gaps"], nlohmann::json::parse(R"([{"offset": 0, "size": 2048}, {"offset": 10240, "size": 24},
                                                      {"offset": 14360, "size": 16}])"));
  ASSERT_EQ(report["volumes"].size(), 2u);

  const nlohmann::json& v0 = report["volumes"][0];
  EXPECT_EQ(v0["path"], "volume at 0x800 (from the image file)");
  EXPECT_EQ(v0["location"]["file_offset"], kRegion);
  EXPECT_EQ(v0["run_base"], fvtest::kPeiBase);
  ASSERT_EQ(v0["files"].size(), 2u);
  const nlohmann::json& peim = v0["files"][0];
  EXPECT_EQ(peim["ui_name"], "Checked");
  ASSERT_EQ(peim["dependencies"].size(), 1u);
  EXPECT_EQ(peim["dependencies"][0]["kind"], "PEI");
  // The dependency section is the file's first section, right after the 24-byte (0x18) file
  // header.
  EXPECT_EQ(peim["dependencies"][0]["location"], "section at 0x18 (from the file)");
  EXPECT_EQ(peim["dependencies"][0]["expression"],
            "PUSH {2AB86EF5-ECB5-4134-B556-3854CA1FE1B4} (EFI_PEI_READ_ONLY_VARIABLE2_PPI) END");
  EXPECT_EQ(peim["dependencies"][0]["valid"], true);
  ASSERT_EQ(peim["images"].size(), 1u);
  EXPECT_EQ(peim["images"][0]["format"], "PE32");
  EXPECT_EQ(peim["images"][0]["machine_name"], "IA-32");
  // runs_at equals image_base, because the PEIM is linked for the volume's own run base.
  EXPECT_EQ(peim["images"][0]["runs_at"], peim["images"][0]["image_base"]);
  ASSERT_EQ(peim["encapsulations"].size(), 1u);
  EXPECT_EQ(peim["encapsulations"][0]["kind"], "crc32");
  EXPECT_EQ(peim["encapsulations"][0]["guid_name"], "CRC32");
  EXPECT_EQ(peim["encapsulations"][0]["crc32_matches"], true);

  const nlohmann::json& x86 = v0["files"][1];
  ASSERT_EQ(x86["encapsulations"].size(), 1u);
  EXPECT_EQ(x86["encapsulations"][0]["kind"], "lzma x86");
  EXPECT_EQ(x86["encapsulations"][0]["decoded"], true);
  // decoded_size is the size of the section bytes that were compressed, so decoding must give them
  // back whole.
  EXPECT_EQ(x86["encapsulations"][0]["decoded_size"],
            testsupport::SectionBytes({testsupport::Pe32Section(fvtest::SmallPe32())}).size());
  ASSERT_EQ(x86["images"].size(), 1u);
  EXPECT_EQ(x86["images"][0]["compressed"], true);
  // The image inside the compressed section keeps the base it was linked at.
  EXPECT_EQ(x86["images"][0]["image_base"], fvtest::kLinkedBase);

  const nlohmann::json& v1 = report["volumes"][1];
  EXPECT_EQ(v1["path"], "volume at 0x2818 (from the image file)");
  EXPECT_EQ(v1["location"]["file_offset"], dxeAt);
  EXPECT_EQ(v1["run_base"], kDxeBase);
  ASSERT_EQ(v1["files"].size(), 1u);
  const nlohmann::json& driver = v1["files"][0];
  EXPECT_EQ(driver["type_name"], "driver");
  EXPECT_EQ(driver["ui_name"], "X64Driver");
  EXPECT_EQ(driver["dependencies"][0]["kind"], "DXE");
  // With two GUIDs the expression is joined with AND; the PEI expression above, with one GUID, has
  // none.
  EXPECT_EQ(driver["dependencies"][0]["expression"], "PUSH " + peimrun::GuidText(fvtest::kPeimName) + " PUSH " +
                                                         peimrun::GuidText(testsupport::TestGuid(22)) + " AND END");
  const nlohmann::json& wide = driver["images"][0];
  EXPECT_EQ(wide["format"], "PE32+");
  EXPECT_EQ(wide["machine"], pe::kMachineX64);
  EXPECT_EQ(wide["machine_name"], "x64");
  EXPECT_EQ(wide["image_base"], x64.wideBase);
  EXPECT_EQ(wide["runs_at"], x64.wideBase);
  // The entry point is the image base plus the entry point RVA.
  EXPECT_EQ(wide["entry_point"], wide["image_base"].get<uint64_t>() + wide["entry_point_rva"].get<uint64_t>());

  const std::string text = List(dir / "flash.fd");
  // The text report names the leading region as a stretch without a volume.
  ExpectContains(text, "no volume in 0x800 bytes at file offset 0x0\n");
  ExpectContains(text,
                 "section at 0x18 (from the file): PEI dependency expression: PUSH {2AB86EF5-ECB5-4134-B556-"
                 "3854CA1FE1B4} (EFI_PEI_READ_ONLY_VARIABLE2_PPI) END\n");
  ExpectContains(text, ": CRC32, ");
  ExpectContains(text, "(matches)");
  ExpectContains(text, ": LZMA over x86 code, ");
  ExpectContains(text, "PE32+ image at 0x7C: x64, image base 0x7F00007C");
  // No defect appears anywhere in the text either.
  EXPECT_EQ(text.find("DEFECT"), std::string::npos) << text;
}

TEST(FdList, RefusesAFileWithoutAVolume) {
  ScratchDir dir;
  WriteBytes(dir / "none.fd", Bytes(0x1000, 0xFF));
  std::ostringstream out;
  std::ostringstream err;
  try {
    // A file with no volume is not listed with defects. The run throws instead, before anything is
    // written to out.
    peimrun::RunFdList({dir / "none.fd", false}, out, err);
    FAIL() << "no error";
  } catch (const peimrun::RuntimeError& error) {
    EXPECT_NE(std::string(error.what()).find("none.fd' refused: not a firmware image"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(out.str().empty());
  // A missing file likewise throws RuntimeError, not a usage error.
  EXPECT_THROW(peimrun::RunFdList({dir / "missing.fd", false}, out, err), peimrun::RuntimeError);
}

TEST(FdInsert, WritesOutAndReportsPlacementRebaseAndRecompression) {
  ScratchDir dir;
  WriteBytes(dir / "in.fd", fvtest::NestedImage());
  WriteBytes(dir / "new.ffs", fvtest::NewPeimFile());
  const std::string text =
      Insert({dir / "in.fd", dir / "out.fd", {dir / "new.ffs"}, std::nullopt, std::nullopt, false});
  ExpectContains(text, "PEI volume: volume 1 inside the LZMA section at 0x78 (from volume 0)");
  ExpectContains(text, "its images say it runs at: 0x820000 (2 images agree)");
  ExpectContains(text, "{A0000003-1111-2222-0304-05060708090A} PEIM \"NewPeim\" from '" + dir / "new.ffs");
  // The new PEIM, linked at 0x400000, is moved to its place inside the nested volume.
  ExpectContains(text, "rebased 0x400000 -> 0x82");
  // The new file lands in the nested volume, so the LZMA section holding it is compressed again.
  ExpectContains(text, "LZMA section of file {A0000004-1111-2222-0304-05060708090A} (volume 0)");
  // The output keeps the input's length of 32768 bytes.
  ExpectContains(text, "wrote '" + dir / "out.fd" + "' (32768 bytes)");
  // Only out.fd is new in the directory: no scratch file is left behind.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.fd", "new.ffs", "out.fd"}));

  const nlohmann::json listed = nlohmann::json::parse(List(dir / "out.fd", true));
  const nlohmann::json& files = listed["volumes"][1]["files"];
  EXPECT_TRUE(
      std::any_of(files.begin(), files.end(), [](const nlohmann::json& f) { return f["ui_name"] == "NewPeim"; }));
  // The nested volume's inferred run base is unchanged, so the new image was rebased to agree with
  // the others.
  EXPECT_EQ(listed["volumes"][1]["run_base"], fvtest::kPeiBase);
}

TEST(FdInsert, JsonGivesEveryFigure) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", testsupport::BuildVolume(fvtest::PeiVolumeShape()).bytes);
  WriteBytes(dir / "new.ffs", fvtest::NewPeimFile());
  const nlohmann::json report = nlohmann::json::parse(
      Insert({dir / "image.fd", dir / "image.fd", {dir / "new.ffs"}, uint64_t{0x900000}, std::nullopt, true, true}));
  EXPECT_EQ(report["command"], "fd insert");
  EXPECT_EQ(report["written"], true);
  EXPECT_EQ(report["pei_volume"]["location"]["container"], "image file");
  EXPECT_EQ(report["pei_volume"]["run_base"], 0x900000);
  EXPECT_EQ(report["pei_volume"]["run_base_given"], true);
  // The report keeps the base the images gave next to the base used, with run_base_given marking
  // that the latter came from the options.
  EXPECT_EQ(report["pei_volume"]["inferred_run_base"], fvtest::kPeiBase);
  ASSERT_EQ(report["files"].size(), 1u);
  const nlohmann::json& file = report["files"][0];
  EXPECT_EQ(file["path"], dir / "new.ffs");
  EXPECT_EQ(file["type_name"], "PEIM");
  EXPECT_EQ(file["data_alignment"], 128);
  // The file's data starts after its 24-byte header and must fall on a 128-byte boundary. For
  // example, an offset of 0x168 plus 24 gives 0x180, which is 3 × 128.
  EXPECT_EQ((file["offset"].get<uint64_t>() + 24) % 128, 0u);
  // The new image's base is the given run base plus its offset in the volume.
  EXPECT_EQ(file["images"][0]["new_base"], 0x900000 + file["images"][0]["offset"].get<uint64_t>());
  EXPECT_EQ(file["images"][0]["rebased"], true);
  // Nothing is recompressed, because the volume lies directly in the image file.
  EXPECT_TRUE(report["recompressed"].empty());
  EXPECT_GT(report["free_before"].get<uint64_t>(), report["free_after"].get<uint64_t>());

  // OUT was IN: the image now holds the file, at the base given.
  const nlohmann::json listed = nlohmann::json::parse(List(dir / "image.fd", true));
  // The new image at 0x900000 now disagrees with the old images at kPeiBase, so no run base is
  // inferred.
  EXPECT_EQ(listed["volumes"][0]["run_base"], nullptr);
  EXPECT_EQ(listed["volumes"][0]["run_base_basis"], "images disagree");
}

TEST(FdInsert, RefusalWritesNothingAndKeepsAnExistingOut) {
  ScratchDir dir;
  WriteBytes(dir / "in.fd", fvtest::NestedImage());
  // dup.ffs reuses the name of a file already in the image, which makes the insert refuse.
  WriteBytes(dir / "dup.ffs", fvtest::NewPeimFile(fvtest::kPeimName));
  WriteBytes(dir / "out.fd", {1, 2, 3});
  std::ostringstream out;
  try {
    // out and err are one stream here, so checking it empty below shows that neither report was
    // written.
    peimrun::RunFdInsert({dir / "in.fd", dir / "out.fd", {dir / "dup.ffs"}, std::nullopt, std::nullopt, false}, out,
                         out);
    FAIL() << "no error";
  } catch (const peimrun::RuntimeError& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("cannot insert into '" + dir / "in.fd" + "': '" + dir / "dup.ffs" + "': a file named"),
              std::string::npos)
        << what;
    EXPECT_NE(what.find("nothing written"), std::string::npos) << what;
  }
  EXPECT_TRUE(out.str().empty());
  // An existing OUT keeps its old three bytes when the command refuses.
  EXPECT_EQ(ReadBytes(dir / "out.fd"), (Bytes{1, 2, 3}));
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.fd", "dup.ffs", "out.fd"}));
}

// The volume's images agree on 0x820000: another --pei-base would link the new file for an
// address where it does not lie, so it takes --force-pei-base; the agreed base itself needs none.
TEST(FdInsert, PeiBaseAgainstTheVolumesImagesTakesForce) {
  ScratchDir dir;
  const Bytes image = testsupport::BuildVolume(fvtest::PeiVolumeShape()).bytes;
  WriteBytes(dir / "image.fd", image);
  WriteBytes(dir / "new.ffs", fvtest::NewPeimFile());
  const std::vector<std::string> args = {"fd",    "insert",       "--in",  dir / "image.fd",
                                         "--out", dir / "out.fd", "--ffs", dir / "new.ffs"};

  std::vector<std::string> contradicting = args;
  contradicting.insert(contradicting.end(), {"--pei-base", "0x900000"});
  const RunResult refused = RunTool(contradicting);
  // Exit code 1 marks a runtime refusal. The error line names both the given base and the base the
  // images agree on.
  ExpectOneErrorLine(refused, 1, "--pei-base 0x900000 contradicts 0x820000");
  ExpectContains(refused.err, "--force-pei-base");
  EXPECT_EQ(refused.out, "");
  // The refusal writes no out.fd.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"image.fd", "new.ffs"}));

  std::vector<std::string> agreeing = args;
  agreeing.insert(agreeing.end(), {"--pei-base", "0x820000"});
  const RunResult same = RunTool(agreeing);
  // Giving exactly the agreed base needs no --force-pei-base.
  EXPECT_EQ(same.exit_code, 0) << same.err;

  contradicting.push_back("--force-pei-base");
  const RunResult forced = RunTool(contradicting);
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // With force, the given base is used, and the new image is rebased to it.
  ExpectContains(forced.out, "runs at 0x900000: as --pei-base gives");
  ExpectContains(forced.out, "rebased 0x400000 -> 0x90");

  std::vector<std::string> forceAlone = args;
  forceAlone.push_back("--force-pei-base");
  // --force-pei-base without --pei-base is a usage error, exit code 2.
  ExpectOneErrorLine(RunTool(forceAlone), 2, "--force-pei-base needs --pei-base");
}

// A PEIM replaced by a file of another type takes --any-type; a Foundation never is.
TEST(FdReplace, AnotherTypeTakesAnyType) {
  ScratchDir dir;
  WriteBytes(dir / "image.fd", testsupport::BuildVolume(fvtest::PeiVolumeShape()).bytes);
  // The freeform file takes the PEIM's name, so it replaces that PEIM but with a different type.
  WriteBytes(dir / "raw.ffs",
             testsupport::BuildFile(testsupport::SectionedFile(fvtest::kPeimName, fv::kFileTypeFreeform, 0,
                                                               {testsupport::RawSection(Bytes(8, 1))})));
  WriteBytes(dir / "core.ffs", fvtest::NewPeimFile(fvtest::kPeiCoreName));
  const std::vector<std::string> args = {"fd", "replace", "--in", dir / "image.fd", "--out", dir / "out.fd", "--ffs"};

  std::vector<std::string> raw = args;
  raw.push_back(dir / "raw.ffs");
  ExpectOneErrorLine(RunTool(raw), 1,
                     "is of type 0x06 (PEIM), '" + dir / "raw.ffs" + "' of type 0x02 (freeform); give --any-type");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"image.fd", "raw.ffs", "core.ffs"}));
  raw.push_back("--any-type");
  const RunResult taken = RunTool(raw);
  EXPECT_EQ(taken.exit_code, 0) << taken.err;

  std::vector<std::string> core = args;
  core.insert(core.end(), {dir / "core.ffs", "--any-type"});
  // Replacing the Foundation is refused even with --any-type.
  ExpectOneErrorLine(RunTool(core), 1, "a Foundation is replaced only by a file of its own type");
}

// A nested location names the start each offset counts from, and every hexadecimal number is
// upper case after its 0x.
TEST(FdList, DefectNamesTheBaseOfEveryOffsetInUpperCase) {
  ScratchDir dir;
  Bytes image = fvtest::NestedImage();
  // The bit flip breaks volume 0's own header checksum. The defect then lies on the volume itself,
  // at file offset 0x0.
  image[fv::kVolumeChecksumOffset] ^= 1;
  WriteBytes(dir / "bad.fd", image);
  const RunResult run = RunTool({"fd", "list", dir / "bad.fd"});
  ExpectOneErrorLine(run, 1, "bad.fd' has 1 defect");
  ExpectContains(run.out, "\n  volume at 0x0 (from the image file): header checksum 0x");
  // Matches any 0x number that has a lower-case hex digit anywhere after the 0x.
  const std::regex lowerHex("0x[0-9A-F]*[a-f]");
  EXPECT_FALSE(std::regex_search(run.out, lowerHex)) << run.out;
}

TEST(FdInsert, UsageErrors) {
  std::ostringstream out;
  // An insert with no FFS file is a usage error. It is refused before in.fd is opened, as no such
  // file exists.
  EXPECT_THROW(peimrun::RunFdInsert({"in.fd", "out.fd", {}, std::nullopt, std::nullopt, false}, out, out),
               peimrun::UsageError);
  EXPECT_THROW(peimrun::RunFdInsert({"", "out.fd", {"a.ffs"}, std::nullopt, std::nullopt, false}, out, out),
               peimrun::UsageError);
  // An empty path to list is a usage error, not a missing file.
  EXPECT_THROW(peimrun::RunFdList({"", false}, out, out), peimrun::UsageError);
}

// ---- fd replace and fd remove ----------------------------------------------------------------

TEST(FdReplaceRemove, ReplaceThenRemoveInTheBoardImage) {
  ScratchDir dir;
  // In BoardImage, the PEI volume is volume 2, at file offset 0x8000.
  WriteBytes(dir / "board.fd", fvtest::BoardImage());
  WriteBytes(dir / "new.ffs", fvtest::NewPeimFile(fvtest::kPeimName));
  std::ostringstream out;
  ASSERT_EQ(
      peimrun::RunFdReplace(
          {dir / "board.fd", dir / "replaced.fd", {dir / "new.ffs"}, std::nullopt, std::nullopt, false}, out, out),
      peimrun::kExitDone);
  ExpectContains(out.str(), "PEI volume: volume 2 at file offset 0x8000");
  // No base is given, so the run base is the one the PEI volume's images agree on, 0xFFFFC000.
  ExpectContains(out.str(), "runs at 0xFFFFC000: where its images agree it runs");
  ExpectContains(out.str(), "removed: {A0000002-1111-2222-0304-05060708090A} PEIM \"Existing\"");
  ExpectContains(out.str(), "inserted:\n  {A0000002-1111-2222-0304-05060708090A} PEIM \"NewPeim\"");

  std::ostringstream removed;
  ASSERT_EQ(
      peimrun::RunFdRemove({dir / "replaced.fd", dir / "removed.fd", "{A0000002-1111-2222-0304-05060708090A}", true},
                           removed, removed),
      peimrun::kExitDone);
  const nlohmann::json report = nlohmann::json::parse(removed.str());
  EXPECT_EQ(report["command"], "fd remove");
  // The removed file is turned into a pad file rather than cut out, so the volume's layout around
  // it stays put.
  EXPECT_EQ(report["removed"]["became"], "pad file");
  // Remove inserts no file, so files is empty.
  EXPECT_TRUE(report["files"].empty());
  EXPECT_EQ(List(dir / "removed.fd").find("NewPeim"), std::string::npos);
}

TEST(FdReplaceRemove, RefusalsWriteNothing) {
  ScratchDir dir;
  WriteBytes(dir / "board.fd", fvtest::BoardImage());
  WriteBytes(dir / "bare.efi", fvtest::SmallPe32());
  std::ostringstream out;
  // Returns the refusal's message, or "no error" when the run does not throw, so a run that
  // succeeds fails the check below with readable text.
  const auto refusal = [&](const std::function<void()>& run) {
    try {
      run();
    } catch (const peimrun::RuntimeError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  ExpectContains(refusal([&] {
                   peimrun::RunFdReplace(
                       {dir / "board.fd", dir / "out.fd", {dir / "bare.efi"}, std::nullopt, std::nullopt, false}, out,
                       out);
                 }),
                 "this is an image, not an FFS file; make one with: peim-pack ffs --image IMAGE");
  ExpectContains(refusal([&] {
                   peimrun::RunFdRemove(
                       {dir / "board.fd", dir / "out.fd", "{1BA0062E-C779-4582-8566-336AE8F78F09}", false}, out, out);
                 }),
                 "cannot remove from '" + dir / "board.fd" + "': the volume top file is not removed");
  EXPECT_TRUE(out.str().empty());
  // Neither refusal leaves an out.fd.
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"board.fd", "bare.efi"}));

  // Not a GUID: a UI name, which no file has.
  ExpectContains(refusal([&] {
                   peimrun::RunFdRemove({dir / "board.fd", dir / "out.fd", "not-a-guid", false}, out, out);
                 }),
                 "no file in '" + dir / "board.fd" + "' has the UI name 'not-a-guid'");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"board.fd", "bare.efi"}));
  EXPECT_THROW(peimrun::RunFdReplace(
                   {dir / "board.fd", dir / "out.fd", {"a.ffs", "b.ffs"}, std::nullopt, std::nullopt, false}, out, out),
               peimrun::UsageError);
  EXPECT_THROW(
      peimrun::RunFdInsert({dir / "board.fd", dir / "out.fd", {"a.ffs"}, std::nullopt, "0x100000001", false}, out, out),
      peimrun::UsageError);
}

}  // namespace
}  // namespace tooltest
