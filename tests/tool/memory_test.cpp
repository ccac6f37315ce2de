// A listing's memory follows its input, not the size of the report it prints, and running out
// of memory is one error line and exit 1 rather than an abort. Each case runs peim-run in a
// process of its own whose address space is limited to what the program needs to start plus
// a headroom.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu/sanitizer.h"
#include "tests/support/listing_inputs.h"
#include "tests/tool/tool_fixture.h"

namespace tooltest {
namespace {

#if defined(EMU_HAS_ASAN)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr size_t kMiB = size_t{1} << 20;

// The exit code (128 + the signal when killed, as a shell reports it) and what went to stderr.
struct Limited {
  int exit_code;
  std::string err;
};

// Standard output goes to /dev/null.
Limited RunWithin(const std::vector<std::string>& args, size_t addressSpace) {
  std::vector<const char*> argv = {PEIM_RUN_PATH};
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  argv.push_back(nullptr);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {-1, ""};
  }
  const pid_t child = fork();
  if (child == 0) {
    const int sink = open("/dev/null", O_WRONLY);
    const rlimit limit{addressSpace, addressSpace};
    if (sink < 0 || dup2(sink, STDOUT_FILENO) < 0 || dup2(pipeEnds[1], STDERR_FILENO) < 0 ||
        setrlimit(RLIMIT_AS, &limit) != 0) {
      _exit(126);
    }
    close(pipeEnds[0]);
    execv(argv[0], const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(pipeEnds[1]);
  const std::string err = ReadAllAndClose(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

// The least address space, to a MiB, in which peim-run starts and prints its help: the
// program, its libraries and its stack, which a listing's headroom comes on top of.
size_t StartingAddressSpace() {
  size_t fails = kMiB;
  size_t starts = 1024 * kMiB;
  EXPECT_EQ(RunWithin({"--help"}, starts).exit_code, 0);
  while (starts - fails > kMiB) {
    const size_t middle = fails + (starts - fails) / 2;
    (RunWithin({"--help"}, middle).exit_code == 0 ? starts : fails) = middle;
  }
  return starts;
}

struct Listing {
  const char* name;
  std::vector<std::string> args;  // FILE stands for the input's path
  std::vector<uint8_t> (*input)();
  int exit = 0;              // 1 for an input with defects
  bool small_model = false;  // its model is smaller than its input: only half the input runs out
};

// FILE stands for the input's path, and DIR/ starts a path in the case's scratch folder.
std::vector<std::string> WithPath(std::vector<std::string> args, const std::string& path, const ScratchDir& dir) {
  for (std::string& arg : args) {
    arg = arg == "FILE" ? path : arg.rfind("DIR/", 0) == 0 ? dir / arg.substr(4) : arg;
  }
  return args;
}

class ListingMemory : public ::testing::TestWithParam<Listing> {
 protected:
  void SetUp() override {
    if (kSanitized) {
      GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no address-space limit can hold";
    }
    const std::vector<uint8_t> input = GetParam().input();
    WriteBytes(dir_ / "input.bin", input);
    WriteBytes(dir_ / "insert.ffs", testsupport::SmallFfsFile());
    input_size_ = input.size();
    start_ = StartingAddressSpace();
  }

  Limited RunWithHeadroom(size_t headroom) const {
    return RunWithin(WithPath(GetParam().args, dir_ / "input.bin", dir_), start_ + headroom);
  }

  ScratchDir dir_;
  size_t input_size_ = 0;
  size_t start_ = 0;
};

// What a listing may add to its address space: a few times its input (read once, the model
// built from it) and a fixed allowance for the program's own buffers.
TEST_P(ListingMemory, StaysWithinASmallMultipleOfTheInput) {
  const Limited run = RunWithHeadroom(8 * input_size_ + 32 * kMiB);
  EXPECT_EQ(run.exit_code, GetParam().exit) << run.err;
  if (GetParam().exit == 0) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << run.err;
  }
}

// Too little memory even for the model: a clean refusal, whichever allocation fails first.
TEST_P(ListingMemory, OutOfMemoryIsOneErrorLine) {
  for (const size_t headroom : {input_size_ / 2, GetParam().small_model ? input_size_ / 2 : 2 * input_size_}) {
    const Limited run = RunWithHeadroom(headroom);
    EXPECT_EQ(run.exit_code, 1) << "headroom " << headroom << ": " << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find(": error: out of memory"), std::string::npos) << run.err;
  }
}

std::vector<uint8_t> Files100k() { return testsupport::EmptyFilesVolume(100000); }
std::vector<uint8_t> Records100k() { return testsupport::SmallRecordsStore(100000); }
// What makes the most findings per byte: 4 MiB of damaged files once took 75 MB, 4 MiB of
// one-byte expressions about 350 MB, 8 MiB of PUSH expressions about 220 MB, and 8 MiB of
// volume signatures about 160 MB.
std::vector<uint8_t> DamagedFiles4MiB() { return testsupport::DamagedFilesVolume((4u << 20) / 24 - 3, 4u << 20); }
std::vector<uint8_t> InvalidDepex4MiB() { return testsupport::DependencyVolume({0xFF}, 4u << 20); }
std::vector<uint8_t> PushDepex8MiB() {
  std::vector<uint8_t> push(17, 0x11);  // PUSH, a GUID, then END
  push[0] = fv::kDepexPush;
  push.push_back(fv::kDepexEnd);
  return testsupport::DependencyVolume(push, 8u << 20);
}
std::vector<uint8_t> Signatures8MiB() { return testsupport::VolumeSignatures(8u << 20); }
// Empty compression sections, a record each, once took 17.9 times their input.
std::vector<uint8_t> EmptyCompression4MiB() {
  return testsupport::RepeatedSectionVolume(testsupport::EmptyCompressionSection(), 4u << 20);
}
std::vector<uint8_t> OpaqueCompression4MiB() {
  return testsupport::RepeatedSectionVolume(testsupport::OpaqueCompressionSection(), 4u << 20);
}
// The same behind a PEI Foundation, with room to insert into.
std::vector<uint8_t> EmptyCompressionPei4MiB() {
  return testsupport::RepeatedSectionVolume(testsupport::EmptyCompressionSection(), 4u << 20, fv::kFileTypePeiCore,
                                            0x10000);
}
std::vector<uint8_t> Files4MiB() { return testsupport::EmptyFilesVolume((4u << 20) / 24 - 3, 4u << 20); }

// 100,000 files once took 260 MB as JSON; 100,000 records 280 MB.
INSTANTIATE_TEST_SUITE_P(
    Listings, ListingMemory,
    ::testing::Values(Listing{"FdListJson", {"fd", "list", "FILE", "--json"}, Files100k},
                      Listing{"FdListText", {"fd", "list", "FILE"}, Files100k},
                      Listing{"VarsListJson", {"vars", "list", "FILE", "--json"}, Records100k},
                      Listing{"VarsListText", {"vars", "list", "FILE"}, Records100k},
                      Listing{"DamagedFilesText", {"fd", "list", "FILE"}, DamagedFiles4MiB, 1},
                      Listing{"DamagedFilesJson", {"fd", "list", "FILE", "--json"}, DamagedFiles4MiB, 1},
                      Listing{"InvalidDepexText", {"fd", "list", "FILE"}, InvalidDepex4MiB, 1},
                      // A 24-byte section's record is 16 bytes: its model is smaller than its input.
                      Listing{"PushDepexJson", {"fd", "list", "FILE", "--json"}, PushDepex8MiB, 0, true},
                      Listing{"SignaturesText", {"fd", "list", "FILE"}, Signatures8MiB, 1, true},
                      Listing{"EmptyCompressionText", {"fd", "list", "FILE"}, EmptyCompression4MiB},
                      Listing{"EmptyCompressionJson", {"fd", "list", "FILE", "--json"}, EmptyCompression4MiB},
                      Listing{"OpaqueCompressionText", {"fd", "list", "FILE"}, OpaqueCompression4MiB},
                      Listing{"EmptyCompressionInsert",
                              {"fd", "insert", "FILE", "--ffs", "DIR/insert.ffs", "--out", "DIR/out.fd"},
                              EmptyCompressionPei4MiB},
                      Listing{"FilesMap", {"fd", "list", "FILE", "--map", "DIR/map.svg"}, Files4MiB}),
    [](const ::testing::TestParamInfo<Listing>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
