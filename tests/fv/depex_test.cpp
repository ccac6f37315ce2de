// Dependency expressions: the programs a Foundation evaluates to one value, and the first
// opcode of each broken one, by its offset.
#include "tools/fv/depex.h"

#include <gtest/gtest.h>

#include "tests/fv/fv_fixture.h"
#include "tools/common/guid.h"
#include "tools/fv/fv_layout.h"

namespace fvtest {
namespace {

using fv::DepexKind;

// An opcode followed by a GUID's 16 bytes.
Bytes WithGuid(uint8_t opcode) {
  // The 16 bytes after the opcode are filled with 0x5A and serve as the GUID.
  Bytes bytes(1 + sizeof(EFI_GUID), 0x5A);
  bytes[0] = opcode;
  return bytes;
}

// Joins the parts in order into one program.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

const Bytes kPush = WithGuid(fv::kDepexPush);
const Bytes kEnd = {fv::kDepexEnd};

// One program, the kind it is checked as, and a fragment the error message must contain. An empty
// fragment means the program must be accepted.
struct DepexCase {
  const char* name;
  DepexKind kind;
  Bytes program;
  std::string refusal;  // empty: accepted
};

// Makes gtest print a case by its name instead of its raw bytes.
void PrintTo(const DepexCase& c, std::ostream* os) { *os << c.name; }

class DepexTest : public ::testing::TestWithParam<DepexCase> {};

// A refusal is matched by substring, so each case names only the part of the message that pins
// down the fault and its offset.
TEST_P(DepexTest, EvaluatesToOneValueAndEndsWithEnd) {
  const DepexCase& c = GetParam();
  const hostlib::Status checked = fv::CheckDepex(c.program, c.kind);
  if (c.refusal.empty()) {
    EXPECT_TRUE(checked) << checked.error();
  } else {
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().find(c.refusal), std::string::npos) << checked.error();
  }
}

// Offsets in the expected messages are hexadecimal and counted from the expression's start.
// BEFORE, AFTER and SOR are refused as PEI. As DXE they are accepted only at the start of the
// expression, with BEFORE or AFTER followed by just one GUID and END.
const DepexCase kCases[] = {
    {"PushEnd", DepexKind::kPei, Cat({kPush, kEnd}), ""},
    {"TrueEnd", DepexKind::kPei, {fv::kDepexTrue, fv::kDepexEnd}, ""},
    {"TwoPushesAnd", DepexKind::kPei, Cat({kPush, kPush, {fv::kDepexAnd}, kEnd}), ""},
    {"FalseTrueOrNot",
     DepexKind::kPei,
     {fv::kDepexFalse, fv::kDepexTrue, fv::kDepexOr, fv::kDepexNot, fv::kDepexEnd},
     ""},
    {"Empty", DepexKind::kPei, {}, "does not end with END (0x08)"},
    {"NoEnd", DepexKind::kPei, {fv::kDepexTrue}, "does not end with END (0x08)"},
    {"EndAlone", DepexKind::kPei, kEnd, "END at 0x0 (from the expression's start) leaves 0 values, not one"},
    {"EndLeavesTwo", DepexKind::kPei, {fv::kDepexTrue, fv::kDepexTrue, fv::kDepexEnd}, "leaves 2 values"},
    {"AndShort",
     DepexKind::kPei,
     {fv::kDepexTrue, fv::kDepexAnd, fv::kDepexEnd},
     "AND at 0x1 (from the expression's start) has 1 of the two values"},
    {"OrEmpty", DepexKind::kPei, {fv::kDepexOr, fv::kDepexEnd}, "OR at 0x0"},
    {"NotEmpty", DepexKind::kPei, {fv::kDepexNot, fv::kDepexEnd}, "NOT at 0x0 (from the expression's start) has no"},
    {"PushCutOff", DepexKind::kPei, Bytes(kPush.begin(), kPush.end() - 1), "PUSH at 0x0"},
    {"BytesAfterEnd", DepexKind::kPei, {fv::kDepexTrue, fv::kDepexEnd, 0}, "1 byte follows END at 0x1"},
    {"BeforeInPei", DepexKind::kPei, Cat({WithGuid(fv::kDepexBefore), kEnd}),
     "opcode 0x0 at 0x0 (from the expression's start) is not a PEI dependency expression opcode"},
    {"SorInPei", DepexKind::kPei, {fv::kDepexSor, fv::kDepexTrue, fv::kDepexEnd}, "opcode 0x9 at 0x0"},
    {"UnknownOpcode", DepexKind::kDxe, {fv::kDepexTrue, 0x0A, fv::kDepexEnd}, "opcode 0xA at 0x1"},
    {"BeforeInDxe", DepexKind::kDxe, Cat({WithGuid(fv::kDepexBefore), kEnd}), ""},
    {"AfterInDxe", DepexKind::kDxe, Cat({WithGuid(fv::kDepexAfter), kEnd}), ""},
    {"SorFirstInDxe", DepexKind::kDxe, Cat({{fv::kDepexSor}, kPush, kEnd}), ""},
    {"AfterWithMore", DepexKind::kDxe, Cat({WithGuid(fv::kDepexAfter), {fv::kDepexTrue}, kEnd}),
     "BEFORE or AFTER must be followed by one GUID and END"},
    {"SorLater", DepexKind::kDxe, {fv::kDepexTrue, fv::kDepexSor, fv::kDepexEnd}, "may only open the expression"},
};

INSTANTIATE_TEST_SUITE_P(Programs, DepexTest, ::testing::ValuesIn(kCases), CaseName<DepexCase>);

}  // namespace
}  // namespace fvtest

namespace fvtest {
namespace {

// The listing shows a program's opcodes and GUIDs as far as they go, sound or not.
TEST(DepexOps, ListOpcodesWithTheirGuidsAsFarAsTheyGo) {
  // BEFORE with TestGuid(7), then END, SOR, NOT, the undefined opcode 0x0A and TRUE. The listing
  // stops before 0x0A, so it gives four ops. Only BEFORE carries a GUID, and NOT is the fourth.
  Bytes before = {fv::kDepexBefore};
  before.resize(1 + sizeof(EFI_GUID));
  hostlib::StoreGuid(before.data() + 1, testsupport::TestGuid(7));
  const Bytes program = Cat({before, {fv::kDepexEnd, fv::kDepexSor, fv::kDepexNot, 0x0A, fv::kDepexTrue}});
  const std::vector<fv::DepexOp> ops = fv::ListDepexOps(program);
  ASSERT_EQ(ops.size(), 4u) << "up to the opcode no kind defines";
  EXPECT_EQ(ops[0].opcode, fv::kDepexBefore);
  ASSERT_TRUE(ops[0].guid);
  EXPECT_TRUE(hostlib::SameGuid(*ops[0].guid, testsupport::TestGuid(7)));
  EXPECT_EQ(ops[1].opcode, fv::kDepexEnd);
  EXPECT_FALSE(ops[1].guid);
  EXPECT_EQ(ops[3].opcode, fv::kDepexNot);

  // Nine bytes are the PUSH opcode and 8 of its 16 GUID bytes. A PUSH cut off this way yields no
  // ops at all.
  const Bytes cut(kPush.begin(), kPush.begin() + 9);
  EXPECT_TRUE(fv::ListDepexOps(cut).empty()) << "a PUSH whose GUID is cut off";
}

}  // namespace
}  // namespace fvtest
