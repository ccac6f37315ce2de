// peim-pack run in-process: it writes what the libraries make, and every error is one line,
// an exit code and no output file.
#include <gtest/gtest.h>

#include <sstream>

#include "freestanding/image_layout.h"
#include "include/guids.h"
#include "tests/support/module_peim_file.h"
#include "tests/support/pe32_builder.h"
#include "tests/tool/tool_fixture.h"
#include "tools/fv/peim_file.h"
#include "tools/pack/peim_pack.h"
#include "tools/pe/te_image.h"

namespace {

// testsupport::kModuleFileGuid in registry form.
constexpr const char* kGuid = "ECAA7B71-3E04-435A-876D-904C0165BECE";
// Braced, unlike kGuid; ExpectedFile builds its dependency from
// EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, so the packed files match only if this text parses to that
// GUID.
constexpr const char* kVariablePpi = "{2AB86EF5-ECB5-4134-B556-3854CA1FE1B4}";

// Runs the tool in-process with "peim-pack" as argv[0]; argv points into the strings of args,
// which outlive the call, and the exit code and both streams come back for checking.
tooltest::RunResult Pack(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"peim-pack"};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  std::ostringstream out;
  std::ostringstream err;
  const int code = peimpack::RunPeimPack(static_cast<int>(argv.size()), argv.data(), out, err);
  return {code, out.str(), err.str()};
}

// Builds the same bytes on every call, a 64-byte-aligned PE32 with a code and a data section, so
// tests can compare the tool's output against a library call on a fresh copy.
std::vector<uint8_t> Pe32() {
  testsupport::Pe32Shape shape;
  shape.sections = {{".text", pe::kScnCntCode | pe::kScnMemExecute, std::vector<uint8_t>(70, 0x90)},
                    {".rdata", 0x40000040, std::vector<uint8_t>(12, 0)}};
  shape.addresses = {{1, 0, 0, 0}};
  shape.alignment = 64;
  return testsupport::BuildPe32(shape).bytes;
}

// The file the libraries make from the same parts that FfsArgs names on the command line; the
// tool's ffs output must equal it byte for byte.
std::vector<uint8_t> ExpectedFile(const std::vector<uint8_t>& image, uint8_t sectionType, uint32_t alignment) {
  fv::PeimFileParts parts{testsupport::kModuleFileGuid,
                          "DisplayPatchPei",
                          fv::DepexWaitingFor(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID),
                          image,
                          sectionType,
                          alignment};
  return *fv::BuildPeimFile(parts);
}

// The options every ffs run needs; kGuid and the name must match what ExpectedFile uses, and
// --alignment is left for callers to add.
std::vector<std::string> FfsArgs(const std::string& image, const std::string& out) {
  return {"ffs",    "--image",         image,         "--out",     out, "--guid", kGuid,
          "--name", "DisplayPatchPei", "--depex-ppi", kVariablePpi};
}

class PeimPackTest : public ::testing::Test {
 protected:
  tooltest::ScratchDir dir_;
};

TEST_F(PeimPackTest, TeWritesTheTeImage) {
  tooltest::WriteBytes(dir_ / "m.efi", Pe32());
  const auto run = Pack({"te", "--in", dir_ / "m.efi", "--out", dir_ / "m.te"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tooltest::ReadBytes(dir_ / "m.te"), *pe::MakeTeImage(Pe32()));
  // Success names the written file on standard output and writes nothing to standard error.
  EXPECT_NE(run.out.find("m.te"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
}

// A PE32 names its own section alignment; a TE does not keep one, so it must be given.
TEST_F(PeimPackTest, FfsOfEitherForm) {
  const std::vector<uint8_t> te = *pe::MakeTeImage(Pe32());
  tooltest::WriteBytes(dir_ / "m.efi", Pe32());
  tooltest::WriteBytes(dir_ / "m.te", te);

  // No --alignment here: the PE32's own header gives 64.
  auto run = Pack(FfsArgs(dir_ / "m.efi", dir_ / "m.ffs"));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tooltest::ReadBytes(dir_ / "m.ffs"), ExpectedFile(Pe32(), fv::kSectionPe32, 64));

  std::vector<std::string> args = FfsArgs(dir_ / "m.te", dir_ / "m.te.ffs");
  // The TE run needs it, and the hex spelling is read as 64.
  args.insert(args.end(), {"--alignment", "0x40"});
  run = Pack(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tooltest::ReadBytes(dir_ / "m.te.ffs"), ExpectedFile(te, fv::kSectionTe, 64));

  // Read back as `fd insert` would take them: 64-byte sections need the 128-byte boundary.
  const uint8_t align128 = 2 << fv::kFileAttributeAlignmentShift;
  // Both forms were packed at 64, so both must carry the same attribute alignment.
  EXPECT_TRUE(testsupport::ReadModulePeimFile(tooltest::ReadBytes(dir_ / "m.ffs"), Pe32(), fv::kSectionPe32, align128));
  EXPECT_TRUE(testsupport::ReadModulePeimFile(tooltest::ReadBytes(dir_ / "m.te.ffs"), te, fv::kSectionTe, align128));
}

// In args, "OUT" becomes the scratch output path and "IN:name" the scratch file of that name;
// exitCode must match exactly, while error need only appear somewhere in standard error.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the scratch files
  int exitCode;
  const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class PeimPackErrorTest : public ::testing::TestWithParam<ErrorCase> {
 protected:
  tooltest::ScratchDir dir_;
};

// Each case gets a valid PE32, its TE form and 100 bytes of one repeated value that no reader
// takes for an image, so each case tests a single refusal.
TEST_P(PeimPackErrorTest, IsOneLineAndWritesNothing) {
  tooltest::WriteBytes(dir_ / "m.efi", Pe32());
  tooltest::WriteBytes(dir_ / "m.te", *pe::MakeTeImage(Pe32()));
  tooltest::WriteBytes(dir_ / "junk", std::vector<uint8_t>(100, 0x4D));
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) {
    args.push_back(arg == "OUT" ? dir_ / "out" : arg.starts_with("IN:") ? dir_ / arg.substr(3) : arg);
  }
  const auto run = Pack(args);
  EXPECT_EQ(run.exit_code, GetParam().exitCode) << run.err;
  EXPECT_NE(run.err.find(GetParam().error), std::string::npos) << run.err;
  // The message starts with the tool name and is exactly one line, nothing goes to standard
  // output, and no output file is left behind.
  EXPECT_TRUE(run.err.starts_with("peim-pack")) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(dir_.Names().contains("out"));
}

// An ffs command that differs from a passing run only in its image and the extra options in more.
std::vector<std::string> Ffs(std::string image, std::vector<std::string> more = {}) {
  std::vector<std::string> args = FfsArgs(image, "OUT");
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Alignment cases: 32 is below the 64 the PE32 itself demands, 48 is not a power of two, and 65537
// lies outside the range the option accepts; a TE without --alignment is refused because its
// header keeps none.
INSTANTIATE_TEST_SUITE_P(
    PeimPack, PeimPackErrorTest,
    ::testing::Values(ErrorCase{"NoCommand", {}, 2, "peim-pack: error"},
                      ErrorCase{"UnknownCommand", {"fv"}, 2, "peim-pack: error"},
                      ErrorCase{"TeWithoutOut", {"te", "--in", "IN:m.efi"}, 2, "--out"},
                      ErrorCase{"TeOfAMissingFile", {"te", "--in", "IN:none", "--out", "OUT"}, 1, "cannot open"},
                      ErrorCase{"TeOfJunk", {"te", "--in", "IN:junk", "--out", "OUT"}, 1, "no DOS header"},
                      ErrorCase{"TeOfATe", {"te", "--in", "IN:m.te", "--out", "OUT"}, 1, "already a TE image"},
                      ErrorCase{"FfsWithABadGuid",
                                {"ffs", "--image", "IN:m.efi", "--out", "OUT", "--guid", "ECAA7B71", "--name", "X",
                                 "--depex-ppi", kVariablePpi},
                                2,
                                "--guid 'ECAA7B71' is not a GUID"},
                      ErrorCase{"FfsWithABadDepexGuid",
                                {"ffs", "--image", "IN:m.efi", "--out", "OUT", "--guid", kGuid, "--name", "X",
                                 "--depex-ppi", "gVariablePpi"},
                                2,
                                "--depex-ppi"},
                      ErrorCase{"FfsOfJunk", Ffs("IN:junk"), 1, "no DOS header"},
                      ErrorCase{"FfsOfATeWithoutAlignment", Ffs("IN:m.te"), 2, "give --alignment"},
                      ErrorCase{"FfsAlignmentBelowThePe32s", Ffs("IN:m.efi", {"--alignment", "32"}), 1, "is above 32"},
                      ErrorCase{"FfsAlignmentNotAPowerOfTwo", Ffs("IN:m.te", {"--alignment", "48"}), 1,
                                "not a power of two"},
                      ErrorCase{"FfsAlignmentOutOfRange", Ffs("IN:m.te", {"--alignment", "65537"}), 2, "--alignment"},
                      ErrorCase{"FfsNameWithAControlCharacter",
                                {"ffs", "--image", "IN:m.efi", "--out", "OUT", "--guid", kGuid, "--name", "a\tb",
                                 "--depex-ppi", kVariablePpi},
                                1,
                                "printable ASCII"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
