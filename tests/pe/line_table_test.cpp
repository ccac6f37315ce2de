// The line-table reader on small units built to hold one thing at a time: the rows and files
// it reads, the line it gives an address (as gdb's `info line` does), and the reason it gives
// for each damaged unit.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/dwarf_line_builder.h"
#include "tools/pe/line_table.h"

namespace {

using testsupport::BuildLineUnit;
using testsupport::LineProgram;
using testsupport::LineUnitShape;

// Gives each parameterised case the name stored in its `name` field as its gtest suffix, so each
// case's name must be distinct and made only of letters, digits and underscores.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Takes `a` by value and appends `b`, so two built units sit back to back in one section and the
// reader must walk from the first unit into the second.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Three sequences: one switching files, with a line-0 row inside; one whose last row is line 0;
// one that starts with a line-0 row.
LineUnitShape ThreeSequences() {
  // Only the program is set; the header, directories and files are the shape's defaults, which the
  // next test expects to read as patch.cpp and le.h under two directories plus a bare
  // relative.cpp.
  LineUnitShape shape;
  shape.program = LineProgram()
                      .SetAddress(0x400300)
                      .AdvanceLine(71)
                      .Copy()          // 0x400300 patch.cpp:72
                      .Special(14, 8)  // 0x40030E :80
                      .SetFile(2)
                      .Special(2, -5)  // 0x400310 le.h:75
                      .AdvanceLine(-75)
                      .Special(4, 0)  // 0x400314 line 0
                      .SetFile(1)
                      .AdvanceLine(90)
                      .Special(4, 0)  // 0x400318 patch.cpp:90
                      .AdvancePc(8)
                      .EndSequence()  // to 0x400320
                      .SetAddress(0x400400)
                      .SetFile(3)
                      .AdvanceLine(9)
                      .Copy()  // 0x400400 relative.cpp:10
                      .AdvanceLine(-10)
                      .Special(2, 0)  // 0x400402 line 0
                      .AdvancePc(2)
                      .EndSequence()  // to 0x400404
                      .SetAddress(0x400500)
                      .AdvanceLine(-1)
                      .Copy()         // 0x400500 line 0
                      .Special(2, 5)  // 0x400502 patch.cpp:5, the registers reset
                      .AdvancePc(2)
                      .EndSequence()  // to 0x400504
                      .bytes();
  return shape;
}

// Five rows in the first sequence means the Copy and four Specials are rows, while the
// end-sequence address is kept apart as `end`.
TEST(LineTable, ReadsFilesAndSequences) {
  const auto table = pe::ReadLineTable(BuildLineUnit(ThreeSequences()));
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->files, (std::vector<std::string>{"/src/display/patch.cpp", "/src/include/le.h", "relative.cpp"}));
  ASSERT_EQ(table->sequences.size(), 3u);
  EXPECT_EQ(table->sequences[0].rows.size(), 5u);
  EXPECT_EQ(table->sequences[0].rows.front().address, 0x400300u);
  // 0x400318 plus the AdvancePc of 8 gives 0x400320.
  EXPECT_EQ(table->sequences[0].end, 0x400320u);
  EXPECT_EQ(table->sequences[1].end, 0x400404u);
  // The third sequence's last row is 1-1+5=5, which only holds if EndSequence put the line
  // register back to 1.
  EXPECT_EQ(table->sequences[2].rows.back().line, 5u);
}

// One LineAt probe: the address asked about and the file and line it must give.
struct LineAtCase {
  const char* name;
  uint64_t address;
  const char* file;  // nullptr: no line
  uint32_t line;
};

class LineAtTest : public ::testing::TestWithParam<LineAtCase> {};

TEST_P(LineAtTest, GivesTheLastRowWithALine) {
  // Static, so the unit is built and read once and every parameterised case probes the same table;
  // each case still checks that the read succeeded.
  static const auto table = pe::ReadLineTable(BuildLineUnit(ThreeSequences()));
  ASSERT_TRUE(table) << table.error();
  const auto line = table->LineAt(GetParam().address);
  if (GetParam().file == nullptr) {
    // The streamed message is only built when the expectation fails, that is when a line was
    // found, and then it shows which file and line came back.
    EXPECT_FALSE(line) << line->file << ":" << line->line;
    return;
  }
  ASSERT_TRUE(line);
  EXPECT_EQ(line->file, GetParam().file);
  EXPECT_EQ(line->line, GetParam().line);
}

// Traced against the sequences above: 0x40030D lies below the row at 0x40030E, so the row at
// 0x400300 applies; 0x400315 falls in the line-0 row at 0x400314, which is passed over for
// le.h:75; 0x400320 is the first sequence's end and counts as outside; 0x400403 follows the line-0
// row at 0x400402 and gives relative.cpp:10; 0x400501 has only a line-0 row before it, so no line.
INSTANTIATE_TEST_SUITE_P(LineTable, LineAtTest,
                         ::testing::Values(LineAtCase{"BelowEverySequence", 0x4002FF, nullptr, 0},
                                           LineAtCase{"FirstRow", 0x400300, "/src/display/patch.cpp", 72},
                                           LineAtCase{"BeforeTheNextRow", 0x40030D, "/src/display/patch.cpp", 72},
                                           LineAtCase{"AtARow", 0x40030E, "/src/display/patch.cpp", 80},
                                           LineAtCase{"AnotherFile", 0x400311, "/src/include/le.h", 75},
                                           LineAtCase{"InALineZeroRowTheLineBefore", 0x400315, "/src/include/le.h", 75},
                                           LineAtCase{"AfterTheLineZeroRow", 0x400318, "/src/display/patch.cpp", 90},
                                           LineAtCase{"LastByteOfTheSequence", 0x40031F, "/src/display/patch.cpp", 90},
                                           LineAtCase{"TheSequenceEnd", 0x400320, nullptr, 0},
                                           LineAtCase{"BetweenSequences", 0x400380, nullptr, 0},
                                           LineAtCase{"AfterALastRowOfLineZero", 0x400403, "relative.cpp", 10},
                                           LineAtCase{"OnlyLineZeroSoFar", 0x400501, nullptr, 0},
                                           LineAtCase{"RegistersResetBySequenceEnd", 0x400503, "/src/display/patch.cpp",
                                                      5}),
                         CaseName<LineAtCase>);

// The second unit's file 2 must resolve to its own second entry, third.cpp, and not to the first
// unit's table, while the table's file list still gathers all three names.
TEST(LineTable, EachUnitNumbersItsOwnFiles) {
  LineUnitShape first;
  first.files = {{"first.cpp", 1}};
  first.program = LineProgram().SetAddress(0x1000).Copy().AdvancePc(4).EndSequence().bytes();
  LineUnitShape second;
  second.files = {{"second.cpp", 1}, {"third.cpp", 1}};
  second.program = LineProgram().SetAddress(0x2000).SetFile(2).Copy().AdvancePc(4).EndSequence().bytes();
  const auto table = pe::ReadLineTable(Concat(BuildLineUnit(first), BuildLineUnit(second)));
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->files.size(), 3u);
  EXPECT_EQ(table->LineAt(0x1000)->file, "/src/display/first.cpp");
  // 0x2002 lies between the row at 0x2000 and the end at 0x2004, and its file index 2 is counted
  // within the second unit only.
  EXPECT_EQ(table->LineAt(0x2002)->file, "/src/display/third.cpp");
}

// Opcodes that move the address or the file in ways the clang output above does not use.
struct OpcodeCase {
  const char* name;
  // Gets the shape, to change header fields, and the program to append opcodes to; the test then
  // adds AdvancePc(1) and EndSequence so the case's last row lies inside its sequence.
  std::function<void(LineUnitShape&, LineProgram&)> write;  // after set_address 0x1000
  uint64_t address;                                         // where the row the case writes lies; nothing lies below it
  const char* file;
  uint32_t line;
};

class OpcodeTest : public ::testing::TestWithParam<OpcodeCase> {};

// Each case writes one row by an unusual route; its address must come out exactly, and LineAt at
// that address must give the row's file and line.
TEST_P(OpcodeTest, PlacesTheRow) {
  LineUnitShape shape;
  LineProgram program;
  program.SetAddress(0x1000);
  GetParam().write(shape, program);
  program.AdvancePc(1).EndSequence();
  shape.program = program.bytes();
  const auto table = pe::ReadLineTable(BuildLineUnit(shape));
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->sequences.size(), 1u);
  EXPECT_EQ(table->sequences[0].rows.back().address, GetParam().address);
  const auto line = table->LineAt(GetParam().address);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->file, GetParam().file);
  EXPECT_EQ(line->line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    LineTable, OpcodeTest,
    ::testing::Values(OpcodeCase{"ConstAddPcAddsSpecialOpcode255sAdvance", [](auto&, auto& p) { p.Byte(8).Copy(); },
                                 0x1000 + (255 - 13) / 14, "/src/display/patch.cpp", 1},
                      OpcodeCase{"FixedAdvancePcIsNotScaled",
                                 [](auto& s, auto& p) {
                                   // Opcode 9 takes a little-endian two-byte operand, here 0x34
                                   // 0x12 = 0x1234, and adds it as is; with a minimum length of 4
                                   // a scaled advance would give 0x48D0 instead.
                                   s.minInstructionLength = 4;
                                   p.Byte(9).Byte(0x34).Byte(0x12).Copy();
                                 },
                                 0x1000 + 0x1234, "/src/display/patch.cpp", 1},
                      OpcodeCase{"AdvancePcAndSpecialOpcodesAreScaled",
                                 [](auto& s, auto& p) {
                                   s.minInstructionLength = 2;
                                   p.AdvancePc(3).Special(5, 2);
                                 },
                                 0x1000 + 2 * 3 + 2 * 5, "/src/display/patch.cpp", 3},
                      OpcodeCase{"AStandardOpcodeOfNoKnownMeaningSkipsItsOperands",
                                 [](auto& s, auto& p) {
                                   // With base 14, opcode 13 becomes a standard opcode the reader
                                   // does not know; its length entry says two ULEB operands, and
                                   // 300 takes two bytes, so skipping must count operands rather
                                   // than bytes.
                                   s.opcodeBase = 14;
                                   s.opcodeLengths.push_back(2);
                                   p.Byte(13).Uleb(300).Uleb(5).Copy();
                                 },
                                 0x1000, "/src/display/patch.cpp", 1},
                      OpcodeCase{"AColumnAndFlagsChangeNothingKept",
                                 [](auto&, auto& p) {
                                   p.Byte(5).Uleb(77).Byte(6).Byte(7).Byte(10).Byte(11).Byte(12).Uleb(1).Copy();
                                 },
                                 0x1000, "/src/display/patch.cpp", 1},
                      OpcodeCase{"AVendorsExtendedOpcodeIsSkipped",
                                 [](auto&, auto& p) {
                                   // A vendor opcode 0x80 with three bytes and the discriminator
                                   // opcode 4 are each passed over by their stated length.
                                   p.Extended(0x80, {1, 2, 3}).Extended(4, {9}).Copy();
                                 },
                                 0x1000, "/src/display/patch.cpp", 1},
                      OpcodeCase{"DefineFileAddsAFile",
                                 [](auto&, auto& p) {
                                   // define_file gives the name "d.cpp" with its NUL, directory 1
                                   // and two zero ULEBs; it becomes file 4 after the three header
                                   // files, and directory 1 resolves to /src/display.
                                   p.Extended(3, {'d', '.', 'c', 'p', 'p', 0, 1, 0, 0}).SetFile(4).Copy();
                                 },
                                 0x1000, "/src/display/d.cpp", 1},
                      OpcodeCase{"ALowerOpcodeBaseMakesSpecialOpcodesOfStandardOnes",
                                 [](auto& s, auto& p) {
                                   s.opcodeBase = 10;
                                   p.AdvanceLine(9).Byte(10 + 5 + 14 * 3);  // address +3, line +0
                                 },
                                 0x1003, "/src/display/patch.cpp", 10},
                      OpcodeCase{"AnEightByteAddress",
                                 [](auto&, auto& p) {
                                   // set_address with eight operand bytes reads them little-endian
                                   // as 0x2000.
                                   p.Extended(2, {0x00, 0x20, 0, 0, 0, 0, 0, 0}).Copy();
                                 },
                                 0x2000, "/src/display/patch.cpp", 1}),
    CaseName<OpcodeCase>);

// `section` builds the whole section to read, and `error` is a piece of text the refusal message
// must contain.
struct DamageCase {
  const char* name;
  std::function<std::vector<uint8_t>()> section;
  const char* error;
};

// Prints only the case name for gtest rather than the raw bytes of the std::function.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// A unit of the default shape with `change` made to it, ending its one sequence properly
// unless the change writes a program of its own.
std::vector<uint8_t> Unit(const std::function<void(LineUnitShape&)>& change) {
  LineUnitShape shape;
  shape.program = LineProgram().SetAddress(0x1000).Copy().AdvancePc(4).EndSequence().bytes();
  change(shape);
  return BuildLineUnit(shape);
}

// Replaces the program outright, so a case can leave out EndSequence or any other part.
std::vector<uint8_t> WithProgram(const LineProgram& program) {
  return Unit([&](LineUnitShape& s) { s.program = program.bytes(); });
}

class DamagedLineTableTest : public ::testing::TestWithParam<DamageCase> {};

// Besides failing, the read must name the expected reason somewhere in its message.
TEST_P(DamagedLineTableTest, IsRefusedWithAReason) {
  const auto table = pe::ReadLineTable(GetParam().section());
  ASSERT_FALSE(table);
  EXPECT_NE(table.error().find(GetParam().error), std::string::npos) << table.error();
}

// CutBeforeTheLength has three bytes, one short of the four-byte unit length; 0xFFFFFFFF is the
// escape that marks 64-bit DWARF; dropping the last byte of a good unit makes its stated length
// reach past the section.
INSTANTIATE_TEST_SUITE_P(
    LineTable, DamagedLineTableTest,
    ::testing::Values(
        DamageCase{"CutBeforeTheLength",
                   [] {
                     return std::vector<uint8_t>{1, 0, 0};
                   },
                   "cut off before its length"},
        DamageCase{"SixtyFourBitDwarf", [] { return Unit([](auto& s) { s.unitLength = 0xFFFFFFFF; }); },
                   "64-bit DWARF"},
        DamageCase{"UnitPastTheSection",
                   [] {
                     auto unit = Unit([](auto&) {});
                     unit.pop_back();
                     return unit;
                   },
                   "runs past the section"},
        DamageCase{"HeaderPastTheUnit", [] { return std::vector<uint8_t>{8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 1, 1}; },
                   "header at 0x0 (from .debug_line's start) runs past its unit"},
        DamageCase{"Version5", [] { return Unit([](auto& s) { s.version = 5; }); }, "DWARF version 5, not 4"},
        DamageCase{"Version3", [] { return Unit([](auto& s) { s.version = 3; }); }, "DWARF version 3, not 4"},
        DamageCase{"LineRangeZero", [] { return Unit([](auto& s) { s.lineRange = 0; }); }, "line range 0"},
        DamageCase{"OpcodeBaseZero", [] { return Unit([](auto& s) { s.opcodeBase = 0; }); }, "opcode base 0"},
        DamageCase{"SeveralOperationsAnInstruction", [] { return Unit([](auto& s) { s.opsPerInstruction = 4; }); },
                   "4 operations an instruction"},
        DamageCase{"HeaderLengthPastTheUnit", [] { return Unit([](auto& s) { s.headerLength = 0x10000; }); },
                   "claims 65536 bytes"},
        DamageCase{"HeaderLengthShortOfTheOpcodeLengths", [] { return Unit([](auto& s) { s.headerLength = 8; }); },
                   "claims 8 bytes"},
        DamageCase{"DirectoriesPastTheHeader", [] { return Unit([](auto& s) { s.headerLength = 24; }); },
                   "include directories"},
        DamageCase{"FilesPastTheHeader", [] { return Unit([](auto& s) { s.headerLength = 32; }); }, "file entries"},
        DamageCase{"AFileOfAnUnlistedDirectory", [] { return Unit([](auto& s) { s.files[0].directory = 2; }); },
                   "names include directory 2 of 1"},
        DamageCase{"ARowOfAnUnlistedFile", [] { return WithProgram(LineProgram().SetFile(4).Copy().EndSequence()); },
                   "names file 4 of 3"},
        DamageCase{"ARowOfFileZero", [] { return WithProgram(LineProgram().SetFile(0).Copy().EndSequence()); },
                   "names file 0 of 3"},
        DamageCase{
            "AnAddressGoingBack",
            [] { return WithProgram(LineProgram().SetAddress(0x1000).Copy().SetAddress(0xFFF).Copy().EndSequence()); },
            "goes back to address 0xFFF"},
        DamageCase{"ASequenceEndingBelowItsLastRow",
                   [] { return WithProgram(LineProgram().SetAddress(0x1000).Copy().SetAddress(0xF00).EndSequence()); },
                   "below its last row"},
        DamageCase{"ASequenceLeftUnended", [] { return WithProgram(LineProgram().SetAddress(0x1000).Copy()); },
                   "leaves a sequence unended"},
        DamageCase{"AnEmptyExtendedOpcode", [] { return WithProgram(LineProgram().Byte(0).Uleb(0)); },
                   "extended opcode at"},
        DamageCase{"AnExtendedOpcodePastTheUnit",
                   [] { return WithProgram(LineProgram().Byte(0).Uleb(9).Byte(2).Byte(0)); }, "extended opcode at"},
        DamageCase{"ATwoByteAddress",
                   [] {
                     // set_address accepts only a four- or eight-byte operand.
                     return WithProgram(LineProgram().Extended(2, {0, 0x10}));
                   },
                   "is 2 bytes, not 4 or 8"},
        DamageCase{"ALinePast32Bits",
                   [] { return WithProgram(LineProgram().AdvanceLine(0xFFFFFFFF).Copy().EndSequence()); },
                   "leaves the 32-bit range"},
        DamageCase{"ALineBelowZero", [] { return WithProgram(LineProgram().AdvanceLine(-2).Copy().EndSequence()); },
                   "leaves the 32-bit range"},
        DamageCase{"AHugeLineAdvance",
                   [] { return WithProgram(LineProgram().AdvanceLine(INT64_MIN).Copy().EndSequence()); },
                   "leaves the 32-bit range"},
        DamageCase{"AnOperandCutOff", [] { return WithProgram(LineProgram().Byte(2).Byte(0x80)); }, "do not read"},
        DamageCase{"AnOperandWiderThan64Bits",
                   [] {
                     // Nine 0xFF bytes carry 63 bits, so the final 0x02 sets bit 64 and the
                     // ten-byte ULEB no longer fits in 64 bits.
                     LineProgram p;
                     p.Byte(2);
                     for (int i = 0; i < 9; ++i) {
                       p.Byte(0xFF);
                     }
                     return WithProgram(p.Byte(0x02).EndSequence());
                   },
                   "do not read"},
        DamageCase{"ADefinedFileWithoutItsNul",
                   [] {
                     // define_file's name "d.c" has no NUL within the opcode's length, so reading
                     // the name would run past the opcode.
                     return WithProgram(LineProgram().Extended(3, {'d', '.', 'c'}));
                   },
                   "runs past its opcode"}),
    CaseName<DamageCase>);

}  // namespace
