// The emulated Foundation's PPI database: installation, lookup and notifications.
#include <gtest/gtest.h>

#include <vector>

#include "emu/foundation.h"
#include "include/guids.h"
#include "pei/pei_services_access.h"
#include "tools/common/guid.h"

namespace {

// kAlpha and kBeta differ only in the first field, so a lookup must compare whole GUIDs.
constexpr EFI_GUID kAlpha = {0xA0A0A0A0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kBeta = {0xB0B0B0B0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};

using hostlib::SameGuid;

// Filters the Foundation's call log to one service and keeps the log's order.
std::vector<emu::ServiceCall> CallsOf(const emu::Foundation& foundation, emu::Service service) {
  std::vector<emu::ServiceCall> calls;
  for (const emu::ServiceCall& call : foundation.calls()) {
    if (call.service == service) {
      calls.push_back(call);
    }
  }
  return calls;
}

// Only the addresses are used, as distinct PPI interface pointers; the contents are never read.
int g_interfaces[4];

// Alpha is installed twice. Instances count only entries with the same GUID, in install order:
// Alpha 1 is the third installation, and Beta 0 is the second installation overall. The silicon
// policy GUID is not installed in a default Foundation.
TEST(LocatePpi, ByGuidAndInstance) {
  emu::Foundation foundation;
  ASSERT_EQ(foundation.InstallPpi(kAlpha, &g_interfaces[0]), EFI_SUCCESS);
  ASSERT_EQ(foundation.InstallPpi(kBeta, &g_interfaces[1]), EFI_SUCCESS);
  ASSERT_EQ(foundation.InstallPpi(kAlpha, &g_interfaces[2]), EFI_SUCCESS);

  struct Case {
    const EFI_GUID* guid;
    UINTN instance;
    EFI_STATUS status;
    void* ppi;
  } const cases[] = {
      {&kAlpha, 0, EFI_SUCCESS, &g_interfaces[0]}, {&kAlpha, 1, EFI_SUCCESS, &g_interfaces[2]},
      {&kAlpha, 2, EFI_NOT_FOUND, nullptr},        {&kBeta, 0, EFI_SUCCESS, &g_interfaces[1]},
      {&kBeta, 1, EFI_NOT_FOUND, nullptr},         {&SiliconPolicyPpiGuid, 0, EFI_NOT_FOUND, nullptr},
  };
  const EFI_PEI_SERVICES** services = foundation.services();
  for (const Case& c : cases) {
    VOID* ppi = nullptr;
    EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
    EXPECT_EQ((*services)->LocatePpi(services, c.guid, c.instance, &descriptor, &ppi), c.status);
    EXPECT_EQ(ppi, c.ppi);
    if (c.status == EFI_SUCCESS) {
      ASSERT_NE(descriptor, nullptr);
      EXPECT_TRUE(SameGuid(*descriptor->Guid, *c.guid));
      EXPECT_EQ(descriptor->Ppi, c.ppi);
    }
    // Each LocatePpi is logged with its status, and the asked instance as its value.
    const emu::ServiceCall& call = foundation.calls().back();
    EXPECT_EQ(call.service, emu::Service::LocatePpi);
    EXPECT_EQ(call.status, c.status);
    EXPECT_EQ(call.value, c.instance);
  }
}

// The read-only variable PPI is installed by the constructor when the option asks for it. These
// start-up installations stay out of the call log.
TEST(LocatePpi, VariablePpiIsThereUnlessDisabled) {
  for (const bool present : {true, false}) {
    emu::FoundationOptions options;
    options.variable_ppi = present;
    emu::Foundation foundation(options);
    VOID* ppi = nullptr;
    // A null descriptor output is accepted when only the interface is wanted.
    EXPECT_EQ(foundation.LocatePpi(&EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, nullptr, &ppi),
              present ? EFI_SUCCESS : EFI_NOT_FOUND);
    EXPECT_EQ(ppi != nullptr, present);
    EXPECT_EQ(CallsOf(foundation, emu::Service::InstallPpi).size(), 0u) << "start-up calls are not recorded";
  }
}

// The list ends at the first entry flagged TERMINATE_LIST, so the fourth entry is never installed
// and Beta has no instance 1. Each of the three installed entries is logged as its own InstallPpi
// call.
TEST(InstallPpi, MultiEntryListInstallsEveryEntry) {
  emu::Foundation foundation;
  const EFI_PEI_PPI_DESCRIPTOR list[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &kAlpha, &g_interfaces[0]},
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &kBeta, &g_interfaces[1]},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kAlpha, &g_interfaces[2]},
      // Past the terminator: never read as part of the list.
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kBeta, &g_interfaces[3]},
  };
  const EFI_PEI_SERVICES** services = foundation.services();
  ASSERT_EQ((*services)->InstallPpi(services, list), EFI_SUCCESS);

  VOID* ppi = nullptr;
  EXPECT_EQ(foundation.LocatePpi(&kAlpha, 1, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &g_interfaces[2]);
  EXPECT_EQ(foundation.LocatePpi(&kBeta, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &g_interfaces[1]);
  EXPECT_EQ(foundation.LocatePpi(&kBeta, 1, nullptr, &ppi), EFI_NOT_FOUND);
  EXPECT_EQ(CallsOf(foundation, emu::Service::InstallPpi).size(), 3u);
}

// Every entry is checked before any is installed. The first entry is valid, yet Alpha stays absent
// when the second lacks the PPI flag or a GUID. A null list is refused too.
TEST(InstallPpi, InvalidEntryRejectsTheWholeList) {
  struct Case {
    const char* name;
    UINTN second_flags;
    const EFI_GUID* second_guid;
  } const cases[] = {
      {"NoPpiFlag", EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kBeta},
      {"NotifyFlagsOnly", EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kBeta},
      {"NoGuid", EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Foundation foundation;
    const EFI_PEI_PPI_DESCRIPTOR list[] = {
        {EFI_PEI_PPI_DESCRIPTOR_PPI, &kAlpha, &g_interfaces[0]},
        {c.second_flags, c.second_guid, &g_interfaces[1]},
    };
    EXPECT_EQ(foundation.InstallPpi(list), EFI_INVALID_PARAMETER);
    VOID* ppi = nullptr;
    EXPECT_EQ(foundation.LocatePpi(&kAlpha, 0, nullptr, &ppi), EFI_NOT_FOUND);
  }
  emu::Foundation foundation;
  EXPECT_EQ(foundation.InstallPpi(static_cast<const EFI_PEI_PPI_DESCRIPTOR*>(nullptr)), EFI_INVALID_PARAMETER);
}

// What the callbacks saw, in the order they ran.
struct Seen {
  // The descriptor the callback was called with, compared by address with the registered one.
  const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor;
  void* ppi;
  // The services pointer the callback received, compared with the Foundation's.
  const EFI_PEI_SERVICES** services;
  bool located_alpha;  // the Foundation served a call made from inside the callback
};
// Callbacks are plain functions with no context, so their records go to a global that each fixture
// test clears in SetUp.
std::vector<Seen> g_seen;

// Services are reached through GetPeiServices rather than the parameter, so located_alpha shows
// the Foundation is current during a nested callback. EFI_UNSUPPORTED is returned so the test can
// see the callback's own status in the Notification record.
EFI_STATUS EFIAPI RecordingCallback(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, VOID* ppi) {
  const EFI_PEI_SERVICES** current = GetPeiServices();
  VOID* alpha = nullptr;
  const bool located = (*current)->LocatePpi(current, &kAlpha, 0, nullptr, &alpha) == EFI_SUCCESS;
  g_seen.push_back({descriptor, ppi, const_cast<const EFI_PEI_SERVICES**>(services), located});
  return EFI_UNSUPPORTED;
}

class NotifyPpiTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen.clear(); }
};

TEST_F(NotifyPpiTest, CallbackRunsNestedInALaterInstallation) {
  emu::Foundation foundation;
  const EFI_PEI_NOTIFY_DESCRIPTOR notify = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kAlpha, RecordingCallback};
  const EFI_PEI_SERVICES** services = foundation.services();
  ASSERT_EQ((*services)->NotifyPpi(services, &notify), EFI_SUCCESS);
  EXPECT_TRUE(g_seen.empty()) << "nothing installed yet";

  ASSERT_EQ(foundation.InstallPpi(kBeta, &g_interfaces[1]), EFI_SUCCESS);
  EXPECT_TRUE(g_seen.empty()) << "another GUID";

  // Clearing here makes the log begin at the Alpha installation that triggers the callback.
  foundation.ClearCalls();
  ASSERT_EQ(foundation.InstallPpi(kAlpha, &g_interfaces[0]), EFI_SUCCESS);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].descriptor, &notify);
  EXPECT_EQ(g_seen[0].ppi, &g_interfaces[0]);
  EXPECT_EQ(g_seen[0].services, foundation.services());
  EXPECT_TRUE(g_seen[0].located_alpha) << "installed before its callbacks run";

  // InstallPpi, then the callback's own LocatePpi one level down, then its run.
  const std::vector<emu::ServiceCall>& calls = foundation.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].service, emu::Service::InstallPpi);
  EXPECT_EQ(calls[0].depth, 0u);
  EXPECT_EQ(calls[1].service, emu::Service::LocatePpi);
  EXPECT_EQ(calls[1].depth, 1u);
  EXPECT_EQ(calls[2].service, emu::Service::Notification);
  EXPECT_EQ(calls[2].depth, 1u);
  EXPECT_EQ(calls[2].status, EFI_UNSUPPORTED);
  // A Notification record is logged after its callback returns, which is why it follows the nested
  // LocatePpi. Its value is the descriptor's address.
  EXPECT_EQ(calls[2].value, reinterpret_cast<uintptr_t>(&notify));

  // A second installation of the same GUID runs the callback again with the new interface.
  ASSERT_EQ(foundation.InstallPpi(kAlpha, &g_interfaces[2]), EFI_SUCCESS);
  ASSERT_EQ(g_seen.size(), 2u) << "every installation of the GUID notifies";
  EXPECT_EQ(g_seen[1].ppi, &g_interfaces[2]);
}

TEST_F(NotifyPpiTest, CallbackRunsAtOnceForAnInstalledPpi) {
  emu::Foundation foundation;
  ASSERT_EQ(foundation.InstallPpi(kAlpha, &g_interfaces[0]), EFI_SUCCESS);
  const EFI_PEI_NOTIFY_DESCRIPTOR notify = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kAlpha, RecordingCallback};
  foundation.ClearCalls();

  // When the PPI is already installed, NotifyPpi runs the callback itself, one level deep.
  ASSERT_EQ(foundation.NotifyPpi(&notify), EFI_SUCCESS);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].ppi, &g_interfaces[0]);
  const std::vector<emu::ServiceCall> runs = CallsOf(foundation, emu::Service::Notification);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].depth, 1u);
}

// Both entries are registered. Callbacks follow the order the GUIDs are installed (Beta first),
// not the list order.
TEST_F(NotifyPpiTest, MultiEntryListRegistersEveryEntry) {
  emu::Foundation foundation;
  const EFI_PEI_NOTIFY_DESCRIPTOR list[] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kAlpha, RecordingCallback},
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kBeta, RecordingCallback},
  };
  ASSERT_EQ(foundation.NotifyPpi(list), EFI_SUCCESS);
  foundation.InstallPpi(kBeta, &g_interfaces[1]);
  foundation.InstallPpi(kAlpha, &g_interfaces[0]);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[0].descriptor, &list[1]);
  EXPECT_EQ(g_seen[1].descriptor, &list[0]);
}

// The first entry is always valid, so an empty g_seen proves the whole list was dropped. A notify
// list rejects a PPI flag, a terminator without the callback flag, a null GUID and a null
// callback.
TEST_F(NotifyPpiTest, InvalidDescriptorsAreRejected) {
  struct Case {
    const char* name;
    UINTN flags;
    const EFI_GUID* guid;
    EFI_PEIM_NOTIFY_ENTRY_POINT notify;
  } const cases[] = {
      {"PpiFlag", EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kAlpha, RecordingCallback},
      {"TerminatorOnly", EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kAlpha, RecordingCallback},
      {"NoGuid", EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, nullptr,
       RecordingCallback},
      {"NoCallback", EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kAlpha, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    emu::Foundation foundation;
    const EFI_PEI_NOTIFY_DESCRIPTOR list[] = {
        {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kAlpha, RecordingCallback},
        {c.flags, c.guid, c.notify},
    };
    EXPECT_EQ(foundation.NotifyPpi(list), EFI_INVALID_PARAMETER);
    foundation.InstallPpi(kAlpha, &g_interfaces[0]);
    EXPECT_TRUE(g_seen.empty()) << "no entry of a rejected list stays registered";
  }
}

// A dispatch notification is accepted, but InstallPpi does not run it as a callback.
TEST_F(NotifyPpiTest, DispatchNotificationsAreNotCallbacks) {
  emu::Foundation foundation;
  const EFI_PEI_NOTIFY_DESCRIPTOR notify = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kAlpha, RecordingCallback};
  ASSERT_EQ(foundation.NotifyPpi(&notify), EFI_SUCCESS);
  foundation.InstallPpi(kAlpha, &g_interfaces[0]);
  EXPECT_TRUE(g_seen.empty());
}

// InstallPermanentMemory signals the permanent-memory-installed GUID, so a callback registered on
// it runs once.
TEST_F(NotifyPpiTest, PermanentMemorySignalNotifies) {
  emu::Foundation foundation;
  const EFI_PEI_NOTIFY_DESCRIPTOR notify = {
      EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      &EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, RecordingCallback};
  ASSERT_EQ(foundation.NotifyPpi(&notify), EFI_SUCCESS);
  ASSERT_EQ(foundation.InstallPermanentMemory(), EFI_SUCCESS);
  EXPECT_EQ(g_seen.size(), 1u);
}

// The call goes through the Foundation's own LocatePpi, so only the services pointer is foreign.
// The death message must contain "did not hand out".
TEST(ServicesCellDeathTest, ForeignServicesPointerAbortsLoudly) {
  emu::Foundation foundation;
  const EFI_PEI_SERVICES* table = *foundation.services();
  // The right table, reached through a cell the Foundation did not hand out.
  struct {
    const EFI_PEI_SERVICES* table;
    void* owner;
    uint64_t magic;
  } elsewhere = {table, &foundation, 0};
  auto* services = reinterpret_cast<const EFI_PEI_SERVICES**>(&elsewhere);
  VOID* ppi = nullptr;
  EXPECT_DEATH(table->LocatePpi(services, &kAlpha, 0, nullptr, &ppi), "did not hand out");
}

}  // namespace
