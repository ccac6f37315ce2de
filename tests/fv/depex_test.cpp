// Dependency expressions: the programs each kind allows parse to their opcodes; one that does
// not reach END with one value, or uses an opcode its kind does not allow, names why.
#include "tools/fv/depex.h"

#include <gtest/gtest.h>

#include "tests/fv/fv_fixture.h"
#include "tools/common/guid.h"

namespace fvtest {
namespace {

constexpr uint8_t kPei = fv::kSectionPeiDepex;
constexpr uint8_t kDxe = fv::kSectionDxeDepex;
constexpr uint8_t kMm = fv::kSectionMmDepex;

Bytes WithGuid(uint8_t opcode, uint32_t n) {
  Bytes bytes = {opcode};
  bytes.resize(1 + sizeof(EFI_GUID));
  hostlib::StoreGuid(bytes.data() + 1, testsupport::TestGuid(n));
  return bytes;
}

Bytes Program(std::initializer_list<Bytes> parts) {
  Bytes program;
  for (const Bytes& part : parts) {
    program.insert(program.end(), part.begin(), part.end());
  }
  return program;
}

const Bytes kPushA = WithGuid(fv::kDepexPush, 1);
const Bytes kPushB = WithGuid(fv::kDepexPush, 2);
const Bytes kEnd = {fv::kDepexEnd};

struct DepexCase {
  const char* name;
  uint8_t kind;
  Bytes program;
  std::vector<uint8_t> opcodes;  // those parsed
  const char* defect;            // null for a whole expression
};

void PrintTo(const DepexCase& c, std::ostream* os) { *os << c.name; }

class DepexTest : public ::testing::TestWithParam<DepexCase> {};

TEST_P(DepexTest, ParsesOrNamesTheDefect) {
  const DepexCase& c = GetParam();
  const fv::ParsedDepex parsed = fv::ParseDependencyExpression(c.kind, c.program);
  std::vector<uint8_t> opcodes;
  for (const fv::DepexOp& op : parsed.ops) {
    opcodes.push_back(op.opcode);
    const bool takesGuid = op.opcode <= fv::kDepexPush;
    EXPECT_EQ(op.guid.has_value(), takesGuid);
  }
  EXPECT_EQ(opcodes, c.opcodes);
  if (c.defect == nullptr) {
    EXPECT_FALSE(parsed.defect) << *parsed.defect;
  } else {
    ASSERT_TRUE(parsed.defect);
    EXPECT_NE(parsed.defect->find(c.defect), std::string::npos) << *parsed.defect;
  }
}

using namespace fv;

const DepexCase kCases[] = {
    {"PeiTrue", kPei, {kDepexTrue, kDepexEnd}, {kDepexTrue, kDepexEnd}, nullptr},
    {"PeiPushAndPushNot", kPei, Program({kPushA, kPushB, {kDepexAnd, kDepexNot}, kEnd}),
     {kDepexPush, kDepexPush, kDepexAnd, kDepexNot, kDepexEnd}, nullptr},
    {"PeiOrFalse", kPei, Program({kPushA, {kDepexFalse, kDepexOr}, kEnd}),
     {kDepexPush, kDepexFalse, kDepexOr, kDepexEnd}, nullptr},
    {"DxeSorFirst", kDxe, Program({{kDepexSor}, kPushA, kEnd}), {kDepexSor, kDepexPush, kDepexEnd}, nullptr},
    {"DxeBefore", kDxe, Program({WithGuid(kDepexBefore, 3), kEnd}), {kDepexBefore, kDepexEnd}, nullptr},
    {"MmAfter", kMm, Program({WithGuid(kDepexAfter, 3), kEnd}), {kDepexAfter, kDepexEnd}, nullptr},
    {"PeiBefore", kPei, Program({WithGuid(kDepexBefore, 3), kEnd}), {}, "opcode 0x00 at expression offset 0x0"},
    {"PeiSor", kPei, Program({{kDepexSor}, kPushA, kEnd}), {}, "not one a PEI expression may hold"},
    {"UnknownOpcode", kDxe, {0x0A, kDepexEnd}, {}, "opcode 0x0A"},
    {"SorNotFirst", kDxe, Program({kPushA, {kDepexSor}, kEnd}), {kDepexPush}, "may only be the first"},
    {"AfterThenMore", kDxe, Program({WithGuid(kDepexAfter, 3), kPushA, kEnd}), {kDepexAfter},
     "only END may"},
    {"NoEnd", kPei, kPushA, {kDepexPush}, "has no END"},
    {"Empty", kPei, {}, {}, "has no END"},
    {"GuidCutOff", kPei, Bytes(kPushA.begin(), kPushA.begin() + 9), {}, "cut off"},
    {"AndOfOne", kPei, Program({kPushA, {kDepexAnd}, kEnd}), {kDepexPush, kDepexAnd}, "AND at expression offset 0x11 has 1"},
    {"NotOfNone", kDxe, {kDepexNot, kDepexEnd}, {kDepexNot}, "NOT at expression offset 0x0 has 0"},
    {"TwoValuesAtEnd", kPei, Program({kPushA, kPushB, kEnd}), {kDepexPush, kDepexPush, kDepexEnd},
     "leaves 2 values"},
    {"EndAlone", kPei, kEnd, {kDepexEnd}, "leaves 0 values"},
    {"BytesAfterEnd", kPei, {kDepexTrue, kDepexEnd, 0x00}, {kDepexTrue, kDepexEnd}, "1 bytes follow END"},
};

INSTANTIATE_TEST_SUITE_P(Depex, DepexTest, ::testing::ValuesIn(kCases), CaseName<DepexCase>);

}  // namespace
}  // namespace fvtest
