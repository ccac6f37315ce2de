// The stack analysis behind the image's stack figures (firmware/stack-depth.awk), fed small
// functions written as llvm-objdump prints them: each case's depth is worked out by hand, and
// what the analysis cannot bound must stop it with a message, never yield a figure.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_dir.h"

namespace {

// One function: its name (without the underscore extern "C" adds) and its instructions,
// "mnemonic operands" in AT&T form. In operands, {g} stands for the start of function g and
// {g+N} for its N-th instruction; each instruction takes one byte.
struct Function {
  std::string name;
  std::vector<std::string> code;
};

constexpr unsigned kFirstAddress = 0x401000;
constexpr unsigned kFunctionSpacing = 0x100;

// The analysis's input: the map's code symbols, then the disassembly.
std::string Disassembly(const std::vector<Function>& functions) {
  std::map<std::string, unsigned> start;
  for (size_t i = 0; i < functions.size(); ++i) {
    start[functions[i].name] = kFirstAddress + static_cast<unsigned>(i) * kFunctionSpacing;
  }
  char line[160];
  std::string text;
  for (const Function& f : functions) {
    std::snprintf(line, sizeof(line), "SYM\t%016x\t_%s\n", start[f.name], f.name.c_str());
    text += line;
  }
  text += "\nimage.efi:\tfile format coff-i386\n\nDisassembly of section .text:\n";
  const std::regex reference(R"(\{(\w+)(?:\+(\d+))?\})");
  for (const Function& f : functions) {
    std::snprintf(line, sizeof(line), "\n%08x <_%s>:\n", start[f.name], f.name.c_str());
    text += line;
    for (size_t i = 0; i < f.code.size(); ++i) {
      std::string instruction = f.code[i];
      std::smatch m;
      while (std::regex_search(instruction, m, reference)) {
        const unsigned offset = m[2].matched ? static_cast<unsigned>(std::stoul(m[2])) : 0;
        char target[80];
        if (offset == 0) {
          std::snprintf(target, sizeof(target), "0x%x <_%s>", start.at(m[1]), m[1].str().c_str());
        } else {
          std::snprintf(target, sizeof(target), "0x%x <_%s+0x%x>", start.at(m[1]) + offset, m[1].str().c_str(), offset);
        }
        instruction = m.prefix().str() + target + m.suffix().str();
      }
      const size_t space = instruction.find(' ');
      if (space != std::string::npos) {
        instruction[space] = '\t';
      }
      std::snprintf(line, sizeof(line), "%8x:      \t", start[f.name] + static_cast<unsigned>(i));
      text += line + instruction + "\n";
    }
  }
  return text;
}

struct Analysis {
  int exit_code = -1;
  std::string out;
  std::string err;
};

Analysis Analyse(const std::vector<Function>& functions, const std::string& root) {
  testsupport::ScratchDir dir;
  {
    std::ofstream in(dir / "in.txt");
    in << Disassembly(functions);
  }
  const std::string command = std::string("awk -F'\t' -v figures_only=1 -v roots='") + root + "' -f '" +
                              PEIM_STACK_DEPTH_AWK + "' <'" + dir / "in.txt" + "' >'" + dir / "out.txt" + "' 2>'" +
                              dir / "err.txt" + "'";
  const int status = std::system(command.c_str());
  Analysis analysis;
  analysis.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  analysis.out = testsupport::ReadText(dir / "out.txt");
  analysis.err = testsupport::ReadText(dir / "err.txt");
  return analysis;
}

struct DepthCase {
  const char* name;
  std::vector<Function> functions;  // the first one is the root
  int figure;                       // bytes below the caller's stack pointer, return address included
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class StackDepthTest : public testing::TestWithParam<DepthCase> {};

TEST_P(StackDepthTest, GivesTheDepthWorkedOutByHand) {
  const DepthCase& c = GetParam();
  const std::string root = c.functions.front().name;
  const Analysis analysis = Analyse(c.functions, root);
  ASSERT_EQ(analysis.exit_code, 0) << analysis.err;
  EXPECT_EQ(analysis.out, "FIGURE\tstack_" + root + "\t" + std::to_string(c.figure) + "\n") << analysis.err;
}

INSTANTIATE_TEST_SUITE_P(
    Functions, StackDepthTest,
    testing::Values(
        DepthCase{"Leaf", {{"f", {"retl"}}}, 4},
        DepthCase{"SavedRegisters", {{"f", {"pushl %ebp", "pushl %esi", "popl %esi", "popl %ebp", "retl"}}}, 12},
        // f holds 4 bytes when it calls g, g holds 16 when it calls h, h pushes 4: with the two
        // return addresses and the one into f, 4 + 4 + 16 + 4 + 4 + 4.
        DepthCase{"CallChain",
                  {{"f", {"pushl %ebp", "calll {g}", "popl %ebp", "retl"}},
                   {"g", {"subl $0x10, %esp", "calll {h}", "addl $0x10, %esp", "retl"}},
                   {"h", {"pushl %eax", "popl %eax", "retl"}}},
                  36},
        // The arguments pushed before a call count at the call.
        DepthCase{"PushedArguments",
                  {{"f", {"pushl $0x0", "pushl %eax", "calll {g}", "addl $0x8, %esp", "retl"}},
                   {"g", {"pushl %esi", "popl %esi", "retl"}}},
                  4 + 8 + 4 + 4},
        DepthCase{"LargeArrayFreedByLeave",
                  {{"f", {"pushl %ebp", "movl %esp, %ebp", "subl $0x258, %esp", "leave", "retl"}}},
                  4 + 4 + 600},
        // The frame pointer marks the saved registers' place: esp goes back there through lea.
        DepthCase{"LargeArrayFreedByLea",
                  {{"f",
                    {"pushl %ebp", "movl %esp, %ebp", "pushl %esi", "pushl %edi", "subl $0x200, %esp",
                     "leal -0x8(%ebp), %esp", "popl %edi", "popl %esi", "popl %ebp", "retl"}}},
                  4 + 12 + 512},
        DepthCase{
            "LargeArrayFreedByMov",
            {{"f", {"pushl %ebp", "movl %esp, %ebp", "subl $0x100, %esp", "movl %ebp, %esp", "popl %ebp", "retl"}}},
            4 + 4 + 256},
        // A tail jump reuses f's return address: g's 32 bytes start where f's did.
        DepthCase{"TailCall",
                  {{"f", {"subl $0x8, %esp", "addl $0x8, %esp", "jmp {g}"}},
                   {"g", {"subl $0x20, %esp", "addl $0x20, %esp", "retl"}}},
                  4 + 32},
        DepthCase{
            "TailCallShallowerThanTheCaller",
            {{"f", {"subl $0x40, %esp", "addl $0x40, %esp", "jmp {g}"}}, {"g", {"pushl %eax", "popl %eax", "retl"}}},
            4 + 64},
        // A service is entered with f's 12 bytes and the return address into f in use.
        DepthCase{
            "ServiceCallThroughAPointer",
            {{"f",
              {"pushl %ebp", "pushl $0x0", "pushl %eax", "calll *0x18(%eax)", "addl $0x8, %esp", "popl %ebp", "retl"}}},
            4 + 12 + 4},
        DepthCase{"ServiceEnteredByATailJump", {{"f", {"pushl %esi", "popl %esi", "jmpl *0x4(%eax)"}}}, 4 + 4},
        DepthCase{"ServiceBelowACall",
                  {{"f", {"pushl %eax", "calll {g}", "popl %eax", "retl"}},
                   {"g", {"pushl %ecx", "pushl %ecx", "calll *(%ecx)", "popl %ecx", "popl %ecx", "retl"}}},
                  4 + 4 + 4 + 8 + 4},
        // Only the path that takes the branch reaches the deep part.
        DepthCase{
            "DeepOnTheBranchTarget",
            {{"f",
              {"testl %eax, %eax", "jne {f+4}", "retl", "int3", "subl $0x100, %esp", "addl $0x100, %esp", "retl"}}},
            4 + 256},
        DepthCase{
            "DeepOnTheFallthrough",
            {{"f",
              {"testl %eax, %eax", "je {f+6}", "pushl %eax", "pushl %ecx", "calll {g}", "addl $0x8, %esp", "retl"}},
             {"g", {"subl $0x40, %esp", "addl $0x40, %esp", "retl"}}},
            4 + 8 + 4 + 64},
        // The deeper of two calls decides: h's, with the 4 bytes f pushed before it.
        DepthCase{"DeeperOfTwoCalls",
                  {{"f", {"calll {g}", "pushl %eax", "calll {h}", "popl %eax", "retl"}},
                   {"g", {"subl $0x10, %esp", "addl $0x10, %esp", "retl"}},
                   {"h", {"subl $0x18, %esp", "addl $0x18, %esp", "retl"}}},
                  4 + 4 + 4 + 24}),
    [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  std::vector<Function> functions;  // the first one is the root
  const char* message;              // part of what the analysis says on stderr
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class StackRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(StackRefusalTest, StopsWithAMessageAndNoFigure) {
  const RefusalCase& c = GetParam();
  const Analysis analysis = Analyse(c.functions, c.functions.front().name);
  EXPECT_NE(analysis.exit_code, 0);
  EXPECT_EQ(analysis.out.find("FIGURE"), std::string::npos) << analysis.out;
  EXPECT_NE(analysis.err.find(c.message), std::string::npos) << analysis.err;
}

INSTANTIATE_TEST_SUITE_P(
    Functions, StackRefusalTest,
    testing::Values(
        RefusalCase{"SelfRecursion", {{"f", {"pushl %eax", "calll {f}", "popl %eax", "retl"}}}, "recursion through _f"},
        RefusalCase{"MutualRecursion",
                    {{"f", {"calll {g}", "retl"}}, {"g", {"pushl %eax", "calll {f}", "popl %eax", "retl"}}},
                    "recursion through _f"},
        RefusalCase{"TailJumpRecursion", {{"f", {"jmp {g}"}}, {"g", {"jmp {f}"}}}, "recursion through _f"},
        RefusalCase{"StackAligned", {{"f", {"andl $-0x10, %esp", "retl"}}}, "cannot follow \"andl esp, -0x10\""},
        RefusalCase{"StackPointerLoaded", {{"f", {"movl %eax, %esp", "retl"}}}, "cannot follow \"mov esp, eax\""},
        RefusalCase{"StackGrownByARegister", {{"f", {"subl %eax, %esp", "retl"}}}, "cannot follow \"sub esp, eax\""},
        RefusalCase{"BranchIntoAnotherFunction",
                    {{"f", {"testl %eax, %eax", "jne {g+1}", "retl"}}, {"g", {"pushl %eax", "popl %eax", "retl"}}},
                    "outside the function"},
        RefusalCase{"CallIntoAFunctionBody",
                    {{"f", {"calll {g+1}", "retl"}}, {"g", {"pushl %eax", "popl %eax", "retl"}}},
                    "where no function of the map starts"},
        RefusalCase{"PathsDisagree",
                    {{"f", {"testl %eax, %eax", "je {f+3}", "pushl %eax", "retl"}}},
                    "differs at 0x401003 on two paths"},
        RefusalCase{"PopBelowEntry", {{"f", {"popl %eax", "retl"}}}, "below entry"},
        RefusalCase{"CodeNoPathReaches", {{"f", {"retl", "pushl %eax", "retl"}}}, "unreachable code"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(StackRefusal, RootThatIsNoSymbol) {
  const Analysis analysis = Analyse({{"f", {"retl"}}}, "g");
  EXPECT_NE(analysis.exit_code, 0);
  EXPECT_EQ(analysis.out.find("FIGURE"), std::string::npos) << analysis.out;
  EXPECT_NE(analysis.err.find("g is not a code symbol"), std::string::npos) << analysis.err;
}

}  // namespace
