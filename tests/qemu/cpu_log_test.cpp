// QEMU's log of the guest CPU is how `peim-run firmware` learns, within the poll after it
// happens, that the guest took an exception: the first processor exception must be read from
// QEMU's own line format, and interrupts, INT instructions and a line still being written must
// not be taken for one.
#include "tools/qemu/cpu_log.h"

#include <gtest/gtest.h>

namespace qemurun {
namespace {

// As QEMU 7.2 writes them under -d int,cpu_reset.
constexpr char kUndefinedOpcode[] =
    "check_exception old: 0xffffffff new 0x6\n"
    "     0: v=06 e=0000 i=0 cpl=0 IP=0010:0ef3f2b2 pc=0ef3f2b2 SP=0008:0af97184 env->regs[R_EAX]=0ef3f2b2\n";

struct ExceptionCase {
  const char* name;
  std::string log;
  std::optional<CpuException> expected;
};

void PrintTo(const ExceptionCase& c, std::ostream* os) { *os << c.name; }

class FirstExceptionTest : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(FirstExceptionTest, ReadsTheFirstProcessorException) {
  const ExceptionCase& c = GetParam();
  const std::optional<CpuException> found = FirstException(c.log);
  ASSERT_EQ(found.has_value(), c.expected.has_value());
  if (found) {
    EXPECT_EQ(found->vector, c.expected->vector);
    EXPECT_EQ(found->error_code, c.expected->error_code);
    EXPECT_EQ(found->address, c.expected->address);
  }
}

INSTANTIATE_TEST_SUITE_P(
    CpuLog, FirstExceptionTest,
    ::testing::Values(
        ExceptionCase{"an_invalid_opcode", kUndefinedOpcode, CpuException{6, 0, 0x0EF3F2B2}},
        ExceptionCase{"a_page_fault_with_its_error_code_after_an_interrupt",
                      "     0: v=68 e=0000 i=0 cpl=0 IP=0010:00001000 pc=00001000 SP=0008:00002000\n"
                      "     1: v=0e e=0002 i=0 cpl=0 IP=0010:00847853 pc=00847853 SP=0008:00002000 CR2=00000000\n"
                      "     2: v=0d e=0010 i=0 cpl=0 IP=0010:00847900 pc=00847900 SP=0008:00002000\n",
                      CpuException{0x0E, 2, 0x00847853}},
        // The linear address: a code segment with a base moves the instruction pointer.
        ExceptionCase{"the_linear_address_not_the_offset",
                      "     0: v=0d e=0000 i=0 cpl=0 IP=0008:00000010 pc=000f0010 SP=0010:00002000\n",
                      CpuException{0x0D, 0, 0x000F0010}},
        ExceptionCase{"an_int_instruction_is_not_one",
                      "     0: v=03 e=0000 i=1 cpl=0 IP=0010:00001000 pc=00001000 SP=0008:00002000\n", std::nullopt},
        ExceptionCase{"a_line_being_written_is_not_read_yet", "     0: v=06 e=0000 i=0 cpl=0 IP=0010:0ef3f2",
                      std::nullopt},
        ExceptionCase{"a_reset_dump_is_not_one",
                      "CPU Reset (CPU 0)\nEAX=00000000 EBX=00000000 ECX=00000000 EDX=00000663\nEIP=0000fff0\n",
                      std::nullopt},
        ExceptionCase{"nothing", "", std::nullopt}),
    [](const ::testing::TestParamInfo<ExceptionCase>& info) { return std::string(info.param.name); });

TEST(CpuLog, TellsATripleFault) {
  EXPECT_TRUE(TripleFault("check_exception old: 0x8 new 0xd\nTriple fault\nCPU Reset (CPU 0)\n"));
  EXPECT_FALSE(TripleFault(kUndefinedOpcode));
}

TEST(CpuLog, NamesTheVectors) {
  EXPECT_EQ(ExceptionName(6), "#UD, invalid opcode");
  EXPECT_EQ(ExceptionName(14), "#PF, page fault");
  EXPECT_EQ(ExceptionName(15), "vector 15");
}

}  // namespace
}  // namespace qemurun
