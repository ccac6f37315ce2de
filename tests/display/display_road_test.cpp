// The whole road on an emulated platform: PeimEntry registers the patch, the silicon policy
// PPI's installation runs it, in either order, once or repeatedly.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "emu/platform.h"
#include "entry/notify_descriptors.h"
#include "entry/sa_setup.h"
#include "include/guids.h"
#include "tests/display/vbt_fixture.h"
#include "tools/common/guid.h"

namespace {

using displaytest::ExpectedPatch;
using displaytest::MakeVbt;
using displaytest::SumOf;

// The board and sub ids go into the board-information HOB and the delay into the setup variable.
// The same three values are passed to ExpectedPatch, so the expected table matches what the
// platform was given.
constexpr uint16_t kBoardId = 66;
constexpr uint16_t kSubId = 103;
constexpr uint8_t kDelayMs = 100;

using hostlib::SameGuid;

// Keeps the Foundation's recorded calls of one service kind, in the order they were recorded, so
// tests can count notifications or registrations.
std::vector<emu::ServiceCall> CallsOf(const emu::Foundation& foundation, emu::Service service) {
  std::vector<emu::ServiceCall> found;
  for (const emu::ServiceCall& call : foundation.calls()) {
    if (call.service == service) {
      found.push_back(call);
    }
  }
  return found;
}

// The board information always comes from the fixed ids. The setup is passed as given, and the
// SetupAbsent case passes none. The last member is left default-constructed.
emu::PlatformConfig Config(std::optional<std::vector<uint8_t>> setup, const std::vector<uint8_t>& vbt) {
  return {std::move(setup), emu::BoardInfoData(kBoardId, kSubId), vbt, {}};
}

// Copies the bytes, so the value reflects the table at the moment of the call and not later
// writes.
std::vector<uint8_t> VbtOf(const emu::Platform& platform) {
  return {platform.vbt(), platform.vbt() + platform.vbt_size()};
}

// A genuine patch notification is for the silicon policy PPI, succeeded, carries
// DisplayPatchNotify as its value and was recorded at depth 1.
void ExpectPatchNotification(const emu::ServiceCall& call) {
  EXPECT_TRUE(SameGuid(call.guid, SiliconPolicyPpiGuid));
  EXPECT_EQ(call.status, EFI_SUCCESS);
  EXPECT_EQ(call.value, reinterpret_cast<uintptr_t>(&DisplayPatchNotify));
  EXPECT_EQ(call.depth, 1u);
}

// The two orders in which the patch's registration and the policy it waits for can arrive.
enum class Order { DispatchThenPolicy, PolicyThenDispatch };
void PrintTo(Order o, std::ostream* os) {
  *os << (o == Order::DispatchThenPolicy ? "dispatch, then policy" : "policy, then dispatch");
}

class RoadTest : public testing::TestWithParam<Order> {};

// In both orders the table must stay unchanged until both steps have happened. It must then equal
// the model and sum to zero over the buffer.
TEST_P(RoadTest, PolicyInstallationPatchesTheTable) {
  const std::vector<uint8_t> before = MakeVbt({.seed = 3});
  emu::Platform platform(Config(emu::SaSetupData(1, 1, kDelayMs), before));

  if (GetParam() == Order::DispatchThenPolicy) {
    ASSERT_EQ(platform.Dispatch(), EFI_SUCCESS);
    // Dispatch alone only registers the callback, so the table must still be the original.
    EXPECT_EQ(VbtOf(platform), before) << "nothing is patched before the policy exists";
    ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);
  } else {
    ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);
    // With the policy installed first but nothing registered yet, no patch can have run.
    EXPECT_EQ(VbtOf(platform), before);
    ASSERT_EQ(platform.Dispatch(), EFI_SUCCESS);
  }

  const std::vector<emu::ServiceCall> notifications = CallsOf(platform.foundation(), emu::Service::Notification);
  // Exactly one notification in either order: an already-installed policy still triggers the
  // callback once at registration.
  ASSERT_EQ(notifications.size(), 1u);
  ExpectPatchNotification(notifications[0]);
  EXPECT_EQ(VbtOf(platform), ExpectedPatch(before, kBoardId, kSubId, kDelayMs));
  EXPECT_EQ(SumOf(platform.vbt(), platform.vbt_size()), 0);
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, RoadTest, testing::Values(Order::DispatchThenPolicy, Order::PolicyThenDispatch),
                         [](const testing::TestParamInfo<Order>& info) {
                           return info.param == Order::DispatchThenPolicy ? "DispatchThenPolicy" : "PolicyThenDispatch";
                         });

// A setup variable under which dispatch must decline to register the callback at all.
struct ClosedGateCase {
  const char* name;
  std::optional<std::vector<uint8_t>> setup;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ClosedGateCase& c, std::ostream* os) { *os << c.name; }

class ClosedGateTest : public testing::TestWithParam<ClosedGateCase> {};

TEST_P(ClosedGateTest, PolicyInstallationLeavesTheTable) {
  const std::vector<uint8_t> before = MakeVbt({.seed = 4});
  emu::Platform platform(Config(GetParam().setup, before));

  ASSERT_EQ(platform.Dispatch(), EFI_SUCCESS);
  ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);

  // An empty NotifyPpi record shows the gate was judged at dispatch. The closed gate stops
  // registration, not just the later patch.
  EXPECT_TRUE(CallsOf(platform.foundation(), emu::Service::NotifyPpi).empty());
  EXPECT_TRUE(CallsOf(platform.foundation(), emu::Service::Notification).empty());
  EXPECT_EQ(VbtOf(platform), before);
}

// One byte longer than SaSetupData's output, so the variable no longer has the exact size the
// patch accepts.
std::vector<uint8_t> Setup599() {
  std::vector<uint8_t> setup = emu::SaSetupData(1, 1, kDelayMs);
  setup.push_back(0);
  return setup;
}

// A gate opens only when both values are exactly 1. A2B1 and A1B2 show that 2 does not count as
// enabled, and an absent or oversized variable also keeps it closed.
INSTANTIATE_TEST_SUITE_P(Gates, ClosedGateTest,
                         testing::Values(ClosedGateCase{"A1B0", emu::SaSetupData(1, 0, kDelayMs)},
                                         ClosedGateCase{"A0B1", emu::SaSetupData(0, 1, kDelayMs)},
                                         ClosedGateCase{"A0B0", emu::SaSetupData(0, 0, kDelayMs)},
                                         ClosedGateCase{"A2B1", emu::SaSetupData(2, 1, kDelayMs)},
                                         ClosedGateCase{"A1B2", emu::SaSetupData(1, 2, kDelayMs)},
                                         ClosedGateCase{"SetupAbsent", std::nullopt},
                                         ClosedGateCase{"Setup599Bytes", Setup599()}),
                         [](const testing::TestParamInfo<ClosedGateCase>& info) {
                           return std::string(info.param.name);
                         });

// The gate opened at dispatch; what setup says when the policy arrives decides the rest.
struct LaterSetupCase {
  const char* name;
  std::optional<std::vector<uint8_t>> setup;  // none: removed
  std::optional<uint8_t> patchedWithDelay;    // none: the table stays as it was
};

void PrintTo(const LaterSetupCase& c, std::ostream* os) { *os << c.name; }

class LaterSetupTest : public testing::TestWithParam<LaterSetupCase> {};

// The gate opens at dispatch; the variable is then replaced or removed before the policy arrives.
// The single notification proves registration held, while the table shows what the callback read
// from setup at that moment.
TEST_P(LaterSetupTest, CallbackReadsSetupAfresh) {
  const LaterSetupCase& c = GetParam();
  const std::vector<uint8_t> before = MakeVbt({.seed = 5});
  emu::Platform platform(Config(emu::SaSetupData(1, 1, kDelayMs), before));
  ASSERT_EQ(platform.Dispatch(), EFI_SUCCESS);
  if (c.setup) {
    // Overwrites the variable that Config stored, keeping its name and GUID.
    platform.foundation().SetVariable(kSaSetupVariableName, SaSetupGuid, *c.setup);
  } else {
    platform.foundation().RemoveVariable(kSaSetupVariableName, SaSetupGuid);
  }

  ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);

  const std::vector<emu::ServiceCall> notifications = CallsOf(platform.foundation(), emu::Service::Notification);
  ASSERT_EQ(notifications.size(), 1u);
  ExpectPatchNotification(notifications[0]);
  if (c.patchedWithDelay) {
    EXPECT_EQ(VbtOf(platform), ExpectedPatch(before, kBoardId, kSubId, *c.patchedWithDelay));
  } else {
    EXPECT_EQ(VbtOf(platform), before);
  }
}

// Truncated to 72 bytes, one short of the 73 the failure table shows as the least the callback
// accepts.
std::vector<uint8_t> Setup72() {
  std::vector<uint8_t> setup = emu::SaSetupData(1, 1, kDelayMs);
  setup.resize(72);
  return setup;
}

// Removed, grown and shrunk setups leave the table untouched. A new delay is used as read.
// GateClosedSince still patches, with delay 9, because the callback does not recheck the gate.
INSTANTIATE_TEST_SUITE_P(SetupAtCallback, LaterSetupTest,
                         testing::Values(LaterSetupCase{"Removed", std::nullopt, std::nullopt},
                                         LaterSetupCase{"Grown599Bytes", Setup599(), std::nullopt},
                                         LaterSetupCase{"Shrunk72Bytes", Setup72(), std::nullopt},
                                         LaterSetupCase{"DelayChanged", emu::SaSetupData(1, 1, 7), uint8_t{7}},
                                         LaterSetupCase{"GateClosedSince", emu::SaSetupData(0, 0, 9), uint8_t{9}}),
                         [](const testing::TestParamInfo<LaterSetupCase>& info) {
                           return std::string(info.param.name);
                         });

// The second installation notifies again, yet must change nothing. The delays are rewritten to the
// same values, and since the covered bytes already sum to zero, the checksum byte is adjusted by
// zero.
TEST(RepeatedCallbacks, SecondInstallationChangesNothingMore) {
  const std::vector<uint8_t> before = MakeVbt({.seed = 6});
  emu::Platform platform(Config(emu::SaSetupData(1, 1, kDelayMs), before));
  ASSERT_EQ(platform.Dispatch(), EFI_SUCCESS);

  ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);
  const std::vector<uint8_t> once = VbtOf(platform);
  ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);

  const std::vector<emu::ServiceCall> notifications = CallsOf(platform.foundation(), emu::Service::Notification);
  // One notification per installation: registration is not consumed by the first delivery.
  ASSERT_EQ(notifications.size(), 2u);
  ExpectPatchNotification(notifications[0]);
  ExpectPatchNotification(notifications[1]);
  EXPECT_EQ(once, ExpectedPatch(before, kBoardId, kSubId, kDelayMs));
  EXPECT_EQ(VbtOf(platform), once);
  EXPECT_EQ(SumOf(platform.vbt(), platform.vbt_size()), 0);
}

// The second pass must produce exactly what a single patch with 255 would, 2550 in each field, and
// the checksum must be recomputed over the new values.
TEST(RepeatedCallbacks, NewDelayReplacesTheOldAndChecksumStaysZeroSum) {
  const std::vector<uint8_t> before = MakeVbt({.seed = 8});
  emu::Platform platform(Config(emu::SaSetupData(1, 1, kDelayMs), before));
  ASSERT_EQ(platform.Dispatch(), EFI_SUCCESS);
  ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);

  platform.foundation().SetVariable(kSaSetupVariableName, SaSetupGuid, emu::SaSetupData(1, 1, 255));
  ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);

  EXPECT_EQ(VbtOf(platform), ExpectedPatch(before, kBoardId, kSubId, 255));
  EXPECT_EQ(SumOf(platform.vbt(), platform.vbt_size()), 0);
}

}  // namespace
