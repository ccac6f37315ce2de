// The add-symbol-file line written for gdb: a path gdb reads back as the one local file it
// names, whatever characters it holds, or a refusal where no spelling would do.
#include <gtest/gtest.h>

#include "tools/pe/source_place.h"

namespace {

struct LineCase {
  const char* name;
  std::string path;
  int64_t offset;
  // What follows "add-symbol-file ": the whole of it, or for a relative path what follows the
  // working directory.
  std::string rest;
  bool relative = false;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class GdbLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(GdbLineTest, WritesTheCommand) {
  const auto line = pe::GdbAddSymbolFileLine(GetParam().path, GetParam().offset);
  ASSERT_TRUE(line) << line.error();
  if (GetParam().relative) {
    EXPECT_TRUE(line->starts_with("add-symbol-file /")) << *line;
    EXPECT_TRUE(line->ends_with("/" + GetParam().rest)) << *line;
  } else {
    EXPECT_EQ(*line, "add-symbol-file " + GetParam().rest);
  }
}

INSTANTIATE_TEST_SUITE_P(
    SourcePlace, GdbLineTest,
    ::testing::Values(LineCase{"AbsolutePath", "/build/firmware/DisplayPatchPei.debug.efi", 0x7F6FFF20,
                               "/build/firmware/DisplayPatchPei.debug.efi -o 0x7F6FFF20"},
                      LineCase{"NegativeOffset", "/b/x.efi", -0x300120, "/b/x.efi -o -0x300120"},
                      LineCase{"CharactersGdbWouldSplitOrQuote", "/a b/'q' \"d\" $H\\x~y/f.efi", 0,
                               R"(/a\ b/\'q\'\ \"d\"\ \$H\\x\~y/f.efi -o 0x0)"},
                      LineCase{"RelativePath", "sub/f.efi", 16, "sub/f.efi -o 0x10", true},
                      LineCase{"ALeadingTildeIsADirectoryHere", "~/f.efi", 16, "\\~/f.efi -o 0x10", true}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(GdbLine, RefusesWhatNoSpellingKeeps) {
  for (const char* path : {"/a\nb/f.efi", "/a\rb/f.efi", "/a ~/f.efi", "/a\t~b/f.efi"}) {
    const auto line = pe::GdbAddSymbolFileLine(path, 0);
    EXPECT_FALSE(line) << *line;
  }
}

}  // namespace
