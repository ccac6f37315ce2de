// The enabling gate of the entry point: which stored "SaSetup" records arm the display patch.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "emu/foundation.h"
#include "emu/guarded_buffer.h"
#include "emu/platform.h"
#include "entry/notify_descriptors.h"
#include "entry/peim_entry.h"
#include "entry/sa_setup.h"
#include "include/guids.h"
#include "tools/common/guid.h"

namespace {

using hostlib::SameGuid;

size_t CountCalls(const emu::Foundation& foundation, emu::Service service) {
  size_t count = 0;
  for (const emu::ServiceCall& call : foundation.calls()) {
    count += call.service == service;
  }
  return count;
}

// Notification runs of one descriptor, told by the descriptor address the Foundation records.
size_t CountRuns(const emu::Foundation& foundation, const EFI_PEI_NOTIFY_DESCRIPTOR& descriptor) {
  size_t count = 0;
  for (const emu::ServiceCall& call : foundation.calls()) {
    count += call.service == emu::Service::Notification && call.value == reinterpret_cast<uintptr_t>(&descriptor);
  }
  return count;
}

// What one dispatch left behind: the entry status, the registrations made, and the callback
// runs that installing the policy (and then permanent memory) afterwards produced.
struct Outcome {
  EFI_STATUS entry;
  size_t notify_calls;
  size_t display_patch_runs;
  size_t variable_store_runs;
};

Outcome DispatchThenInstall(emu::Foundation& foundation) {
  Outcome outcome{};
  outcome.entry = foundation.Dispatch(PeimEntry);
  outcome.notify_calls = CountCalls(foundation, emu::Service::NotifyPpi);
  // An empty table: the callback finds nothing and touches nothing, which is all this needs.
  emu::GuardedBuffer policy = emu::BuildConfigBlockTable({});
  foundation.InstallPpi(SiliconPolicyPpiGuid, policy.data());
  foundation.InstallPermanentMemory();
  outcome.display_patch_runs = CountRuns(foundation, DisplayPatchNotify);
  outcome.variable_store_runs = CountRuns(foundation, VariableStoreNotify);
  return outcome;
}

// A stored record of `size` bytes with the gate bytes and the delay set where they fit.
std::vector<uint8_t> SetupRecord(size_t size, uint8_t enableA, uint8_t enableB, uint8_t delay) {
  std::vector<uint8_t> record(size, 0);
  const std::pair<uintptr_t, uint8_t> fields[] = {
      {kDisplayPatchEnableAOffset, enableA}, {kDisplayPatchEnableBOffset, enableB}, {kPanelPowerOnDelayOffset, delay}};
  for (const auto& [offset, value] : fields) {
    if (offset < size) {
      record[offset] = value;
    }
  }
  return record;
}

struct GateCase {
  const char* name;
  std::optional<size_t> size;  // none: no variable stored
  uint8_t enable_a;            // byte 69
  uint8_t enable_b;            // byte 71
  uint8_t delay;               // byte 72
  bool registers;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class EntryGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(EntryGateTest, RegistersOnlyForAnOpenGate) {
  const GateCase& c = GetParam();
  emu::Foundation foundation;
  if (c.size) {
    foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, SetupRecord(*c.size, c.enable_a, c.enable_b, c.delay));
  }
  const Outcome outcome = DispatchThenInstall(foundation);

  EXPECT_EQ(outcome.entry, EFI_SUCCESS);
  EXPECT_EQ(outcome.notify_calls, c.registers ? 1u : 0u);
  EXPECT_EQ(outcome.display_patch_runs, c.registers ? 1u : 0u);
  EXPECT_EQ(outcome.variable_store_runs, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryGateTest,
    ::testing::Values(
        GateCase{"Open", kSaSetupSize, 1, 1, 0, true}, GateCase{"AOnly", kSaSetupSize, 1, 0, 0, false},
        GateCase{"BOnly", kSaSetupSize, 0, 1, 0, false}, GateCase{"BTwo", kSaSetupSize, 1, 2, 0, false},
        GateCase{"ATwo", kSaSetupSize, 2, 1, 0, false}, GateCase{"BothZero", kSaSetupSize, 0, 0, 0, false},
        GateCase{"AAllOnes", kSaSetupSize, 0xFF, 1, 0, false}, GateCase{"BAllOnes", kSaSetupSize, 1, 0xFF, 0, false},
        // Byte 72 is the panel delay, not part of the gate.
        GateCase{"OpenDelay1", kSaSetupSize, 1, 1, 1, true}, GateCase{"OpenDelay80", kSaSetupSize, 1, 1, 0x80, true},
        GateCase{"OpenDelayFF", kSaSetupSize, 1, 1, 0xFF, true}, GateCase{"ClosedDelay1", kSaSetupSize, 0, 1, 1, false},
        GateCase{"ClosedDelayFF", kSaSetupSize, 1, 0, 0xFF, false}, GateCase{"Absent", std::nullopt, 0, 0, 0, false},
        // Larger than the 598-byte read: GetVariable answers EFI_BUFFER_TOO_SMALL.
        GateCase{"Size599", 599, 1, 1, 0, false}, GateCase{"Size4096", 4096, 1, 1, 0, false},
        // A record that reaches byte 72 is enough; one that stops before it is refused even
        // though its bytes 69 and 71 are 1.
        GateCase{"Size73", 73, 1, 1, 0, true}, GateCase{"Size72", 72, 1, 1, 0, false},
        GateCase{"Size70", 70, 1, 0, 0, false}, GateCase{"Empty", 0, 0, 0, 0, false}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST(EntryGate, RegistersDisplayPatchNotifyForThePolicyPpi) {
  emu::Foundation foundation;
  foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, emu::SaSetupData(1, 1, 0));
  ASSERT_EQ(foundation.Dispatch(PeimEntry), EFI_SUCCESS);

  std::vector<emu::ServiceCall> notifies;
  for (const emu::ServiceCall& call : foundation.calls()) {
    if (call.service == emu::Service::NotifyPpi) {
      notifies.push_back(call);
    }
  }
  ASSERT_EQ(notifies.size(), 1u);
  EXPECT_EQ(notifies[0].status, EFI_SUCCESS);
  EXPECT_TRUE(SameGuid(notifies[0].guid, SiliconPolicyPpiGuid));

  emu::GuardedBuffer policy = emu::BuildConfigBlockTable({});
  foundation.ClearCalls();
  foundation.InstallPpi(SiliconPolicyPpiGuid, policy.data());
  size_t runs = 0;
  for (const emu::ServiceCall& call : foundation.calls()) {
    if (call.service == emu::Service::Notification) {
      ++runs;
      EXPECT_EQ(call.value, reinterpret_cast<uintptr_t>(&DisplayPatchNotify));
      EXPECT_TRUE(SameGuid(call.guid, SiliconPolicyPpiGuid));
      EXPECT_EQ(call.depth, 1u);
    }
  }
  EXPECT_EQ(runs, 1u);
}

TEST(EntryGate, NoVariablePpiRegistersNothing) {
  emu::FoundationOptions options;
  options.variable_ppi = false;
  emu::Foundation foundation(options);
  foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, emu::SaSetupData(1, 1, 0));
  const Outcome outcome = DispatchThenInstall(foundation);

  EXPECT_EQ(outcome.entry, EFI_SUCCESS);
  EXPECT_EQ(outcome.notify_calls, 0u);
  EXPECT_EQ(outcome.display_patch_runs, 0u);
  EXPECT_EQ(CountCalls(foundation, emu::Service::GetVariable), 0u);
}

// The record is found only under its own name and vendor GUID.
struct StoredAsCase {
  const char* name;
  std::u16string variable_name;
  EFI_GUID guid;
};

void PrintTo(const StoredAsCase& c, std::ostream* os) { *os << c.name; }

EFI_GUID WithLastByte(EFI_GUID guid, uint8_t value) {
  guid.Data4[7] = value;
  return guid;
}

class EntryGateStoredAsTest : public ::testing::TestWithParam<StoredAsCase> {};

TEST_P(EntryGateStoredAsTest, OtherVariablesDoNotOpenTheGate) {
  emu::Foundation foundation;
  foundation.SetVariable(GetParam().variable_name, GetParam().guid, emu::SaSetupData(1, 1, 0));
  const Outcome outcome = DispatchThenInstall(foundation);
  EXPECT_EQ(outcome.entry, EFI_SUCCESS);
  EXPECT_EQ(outcome.notify_calls, 0u);
  EXPECT_EQ(outcome.display_patch_runs, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryGateStoredAsTest,
                         ::testing::Values(StoredAsCase{"ShorterName", u"SaSetu", SaSetupGuid},
                                           StoredAsCase{"LongerName", u"SaSetup1", SaSetupGuid},
                                           StoredAsCase{"OtherCase", u"sasetup", SaSetupGuid},
                                           StoredAsCase{"OtherGuid", u"SaSetup", WithLastByte(SaSetupGuid, 0xA5)},
                                           StoredAsCase{"PolicyGuid", u"SaSetup", SiliconPolicyPpiGuid}),
                         [](const ::testing::TestParamInfo<StoredAsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
