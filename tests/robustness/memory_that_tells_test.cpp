// The memory the emulated platform hands the module must tell on an access outside it: a
// guard page faults in every build, and sanitizer builds also catch what lies between the
// bytes and the guard (alignment slack, the HOB list's unused tail). If these cases stop
// dying, the fuzz targets and unit tests can no longer see an overrun.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "emu/foundation.h"
#include "emu/guarded_buffer.h"
#include "emu/sanitizer.h"
#include "hob/hob_layout.h"
#include "hob/hob_list.h"
#include "hob/primitives.h"
#include "include/le_access.h"

namespace {

enum class Access { Read, Write };
void PrintTo(Access a, std::ostream* os) { *os << (a == Access::Read ? "read" : "write"); }

// A sanitizer build names the access in its report (a partly poisoned granule next to a
// guard page is reported as an unknown crash); a plain build just takes the fault.
void ExpectCaught(const std::function<void()>& touch, Access access) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(EMU_HAS_ASAN)
  const char* report = access == Access::Read ? "AddressSanitizer: (SEGV|use-after-poison|unknown-crash)(.|\n)*READ"
                                              : "AddressSanitizer: (SEGV|use-after-poison|unknown-crash)(.|\n)*WRITE";
  EXPECT_DEATH(touch(), report);
#else
  (void)access;
  EXPECT_EXIT(touch(), ::testing::KilledBySignal(SIGSEGV), "");
#endif
}

constexpr uint8_t kWritten = 0x5A;

// Reads the byte at `at`, or writes kWritten there first; what the byte then holds.
uint8_t Touch(const uint8_t* at, Access access) {
  volatile uint8_t* p = const_cast<uint8_t*>(at);
  if (access == Access::Write) {
    *p = kWritten;
  }
  return *p;
}

bool AlignedTo(const uint8_t* at, uintptr_t unit) { return reinterpret_cast<uintptr_t>(at) % unit == 0; }

uintptr_t PageSize() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

#if defined(EMU_HAS_ASAN)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
// AddressSanitizer tracks memory in 8-byte granules whose shadow says "the first k bytes are
// addressable": it can poison the tail of a granule, never its head.
constexpr uintptr_t kGranule = 8;

// Memory some part of the platform hands out, and the first byte outside it on one side.
struct Region {
  std::shared_ptr<void> owner;
  const uint8_t* first;  // the region's first byte
  const uint8_t* end;    // one past its last byte
  uint8_t first_holds;   // what its owner put in its first and last bytes
  uint8_t last_holds;
};

struct RegionCase {
  const char* name;
  std::function<Region()> make;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

Region Buffer(size_t size, size_t alignment) {
  auto buffer = std::make_shared<emu::GuardedBuffer>(size, alignment);
  buffer->data()[0] = 0xA1;
  buffer->data()[size - 1] = 0xB2;
  return {buffer, buffer->data(), buffer->data() + buffer->size(), 0xA1, 0xB2};
}

// The HOB list as the module may walk it: up to and including the end-of-list HOB.
Region HobList(size_t added, size_t capacity) {
  emu::FoundationOptions options;
  options.hob_capacity = capacity;
  auto foundation = std::make_shared<emu::Foundation>(options);
  if (added != 0) {
    foundation->AddGuidHob(EFI_GUID{}, std::vector<uint8_t>(added - sizeof(EFI_HOB_GUID_TYPE), 0));
  }
  // The list starts with the handoff HOB's type and ends with the end-of-list HOB's reserved field.
  return {foundation, foundation->hob_list(), foundation->hob_list() + foundation->hob_list_size(),
          static_cast<uint8_t>(EFI_HOB_TYPE_HANDOFF), 0x00};
}

const RegionCase kRegions[] = {
    {"BufferOfOddSize", [] { return Buffer(13, 1); }},
    {"BufferOfWholeUnits", [] { return Buffer(24, 8); }},
    {"BufferOfOnePage", [] { return Buffer(4096, 8); }},
    {"BufferWithAlignmentSlack", [] { return Buffer(13, 8); }},
    {"HobListWithRoomLeft", [] { return HobList(0, 64 * 1024); }},
    {"HobListGrownWithRoomLeft", [] { return HobList(48, 4096); }},
    {"HobListFull", [] { return HobList(0, kHandoffHobLength + sizeof(EFI_HOB_GENERIC_HEADER)); }},
    {"HobListGrownFull", [] { return HobList(48, kHandoffHobLength + 48 + sizeof(EFI_HOB_GENERIC_HEADER)); }},
};

class MemoryThatTells : public ::testing::TestWithParam<std::tuple<RegionCase, Access>> {
 protected:
  void SetUp() override { region_ = std::get<0>(GetParam()).make(); }
  Access access() const { return std::get<1>(GetParam()); }

  Region region_;
};

TEST_P(MemoryThatTells, BytesInsideAreReachable) {
  const bool write = access() == Access::Write;
  EXPECT_EQ(Touch(region_.first, access()), write ? kWritten : region_.first_holds);
  EXPECT_EQ(Touch(region_.end - 1, access()), write ? kWritten : region_.last_holds);
}

TEST_P(MemoryThatTells, ByteJustPastTheEndIsCaught) {
  if (!kSanitized && !AlignedTo(region_.end, PageSize())) {
    GTEST_SKIP() << "only a sanitizer build sees the bytes between the region and its guard page";
  }
  ExpectCaught([&] { Touch(region_.end, access()); }, access());
}

TEST_P(MemoryThatTells, ByteJustBeforeTheStartIsCaught) {
  if (!AlignedTo(region_.first, kSanitized ? kGranule : PageSize())) {
    GTEST_SKIP() << "the byte before the region shares " << (kSanitized ? "its sanitizer granule" : "its page");
  }
  ExpectCaught([&] { Touch(region_.first - 1, access()); }, access());
}

INSTANTIATE_TEST_SUITE_P(Platform, MemoryThatTells,
                         ::testing::Combine(::testing::ValuesIn(kRegions),
                                            ::testing::Values(Access::Read, Access::Write)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Access::Read ? "Read" : "Write");
                         });

// The module's own accesses are the ones that matter: a walk or a copy that leaves the
// memory it was given is stopped at the first byte outside it.
TEST(ModuleOverrun, UnboundedWalkPastAListWithoutEndHobIsCaught) {
  emu::GuardedBuffer list(sizeof(EFI_HOB_GENERIC_HEADER), 8);
  StoreLe16(list.data(), 0x0003);
  StoreLe16(list.data() + 2, sizeof(EFI_HOB_GENERIC_HEADER));
  StoreLe32(list.data() + 4, 0);
  ExpectCaught([&] { NextGuidHob(list.data(), nullptr); }, Access::Read);
}

TEST(ModuleOverrun, BoundedWalkOverTheSameListStopsInside) {
  emu::GuardedBuffer list(sizeof(EFI_HOB_GENERIC_HEADER), 8);
  StoreLe16(list.data(), 0x0003);
  StoreLe16(list.data() + 2, sizeof(EFI_HOB_GENERIC_HEADER));
  StoreLe32(list.data() + 4, 0);
  EXPECT_EQ(NextGuidHob(list.data(), list.data() + list.size()), nullptr);
}

TEST(ModuleOverrun, CopyOneBytePastTheDestinationIsCaught) {
  emu::GuardedBuffer destination(16, 8);
  const uint8_t source[17] = {};
  ExpectCaught([&] { CopyBytes(destination.data(), source, sizeof(source)); }, Access::Write);
}

TEST(ModuleOverrun, CopyOneBytePastTheSourceIsCaught) {
  emu::GuardedBuffer source(16, 8);
  uint8_t destination[17] = {};
  ExpectCaught([&] { CopyBytes(destination, source.data(), sizeof(destination)); }, Access::Read);
}

// A report is read by its stack: the frame that overran names its source file and line, which
// the sanitizer tree's line tables must keep.
TEST(ModuleOverrun, ReportNamesTheSourceLineOfTheOverrun) {
  if (!kSanitized) {
    GTEST_SKIP() << "only a sanitizer build writes a report";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  emu::GuardedBuffer destination(16, 8);
  const uint8_t source[17] = {};
  EXPECT_DEATH(CopyBytes(destination.data(), source, sizeof(source)), "in CopyBytes[^\n]*byte_loops_host\\.cpp:[0-9]+");
}

}  // namespace
