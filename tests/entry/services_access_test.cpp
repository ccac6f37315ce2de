// Reaching the Foundation's services table through the IDT register, never through the
// pointer a caller passes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/vbt_layout.h"
#include "emu/foundation.h"
#include "emu/platform.h"
#include "entry/notify_descriptors.h"
#include "entry/peim_entry.h"
#include "entry/sa_setup.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "pei/idt_register.h"
#include "pei/pei_services_access.h"

namespace {

// Counts the logged calls to one service; each comparison adds 0 or 1.
size_t CountCalls(const emu::Foundation& foundation, emu::Service service) {
  size_t count = 0;
  for (const emu::ServiceCall& call : foundation.calls()) {
    count += call.service == service;
  }
  return count;
}

// Building a Foundation is expected to set the IDT register. The 32-bit little-endian word just
// below its base must hold the services table pointer, and the limit 256 * 8 - 1 = 2047 must
// describe 256 eight-byte entries.
TEST(ServicesAccess, IdtBaseSitsFourBytesAboveTheServicesCell) {
  emu::Foundation foundation;
  uint8_t idtr[kIdtrSize];
  StoreIdtRegister(idtr);
  const uint32_t base = LoadLe32(idtr + kIdtrBaseOffset);

  ASSERT_NE(base, 0u);
  EXPECT_EQ(LoadLe16(idtr + kIdtrLimitOffset), 256 * 8 - 1);
  // base - 4 is computed in 32-bit arithmetic and only then widened to an address.
  const uint32_t cell = LoadLe32(reinterpret_cast<const void*>(static_cast<uintptr_t>(base - 4)));
  EXPECT_EQ(cell, reinterpret_cast<uintptr_t>(foundation.services()));
  EXPECT_EQ(GetPeiServices(), foundation.services());
}

// The table reached through the register must carry the PEI services signature, its own struct
// size and a CRC32 of 0.
TEST(ServicesAccess, TableHeaderIsThePeiServicesHeader) {
  emu::Foundation foundation;
  const EFI_PEI_SERVICES* table = *GetPeiServices();
  EXPECT_EQ(table->Hdr.Signature, PEI_SERVICES_SIGNATURE);
  EXPECT_EQ(table->Hdr.HeaderSize, sizeof(EFI_PEI_SERVICES));
  EXPECT_EQ(table->Hdr.CRC32, 0u);
}

// Slots the emulation does not serve abort with a message naming their index; slots 4, 15 and 27
// are checked.
TEST(ServicesAccessDeathTest, UnusedSlotsAbortLoudly) {
  emu::Foundation foundation;
  const EFI_PEI_SERVICES* table = *foundation.services();
  EXPECT_DEATH(table->GetBootMode(), "service slot 4 was called");
  EXPECT_DEATH(table->SetMem(), "service slot 15 was called");
  EXPECT_DEATH(table->FreePages(), "service slot 27 was called");
}

// A services table that is not the Foundation's: any of its services that is reached says so.
bool g_decoy_reached = false;

// Each decoy service sets the flag and returns a failure, so any call that reached it would also
// change the outcome under test.
EFI_STATUS EFIAPI DecoyInstallPpi(const EFI_PEI_SERVICES**, const EFI_PEI_PPI_DESCRIPTOR*) {
  g_decoy_reached = true;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DecoyLocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID*, UINTN, EFI_PEI_PPI_DESCRIPTOR**, VOID**) {
  g_decoy_reached = true;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DecoyNotifyPpi(const EFI_PEI_SERVICES**, const EFI_PEI_NOTIFY_DESCRIPTOR*) {
  g_decoy_reached = true;
  return EFI_NOT_FOUND;
}
// It also writes a null list, so a caller that reached it would find no HOBs.
EFI_STATUS EFIAPI DecoyGetHobList(const EFI_PEI_SERVICES**, VOID** list) {
  g_decoy_reached = true;
  *list = nullptr;
  return EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI DecoyCreateHob(const EFI_PEI_SERVICES**, UINT16, UINT16, VOID**) {
  g_decoy_reached = true;
  return EFI_OUT_OF_RESOURCES;
}

// The header is valid, so it would pass a signature check; only five service slots are filled and
// all others stay null.
EFI_PEI_SERVICES MakeDecoyTable() {
  EFI_PEI_SERVICES table{};
  table.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  table.InstallPpi = DecoyInstallPpi;
  table.LocatePpi = DecoyLocatePpi;
  table.NotifyPpi = DecoyNotifyPpi;
  table.GetHobList = DecoyGetHobList;
  table.CreateHob = DecoyCreateHob;
  return table;
}

class DecoyServicesTest : public ::testing::TestWithParam<bool> {
 protected:
  // The flag is global, so it is cleared before each test.
  void SetUp() override { g_decoy_reached = false; }

  // The argument a caller passes: a different table, or none at all.
  const EFI_PEI_SERVICES** Decoy() { return GetParam() ? &decoy_pointer_ : nullptr; }

  // Must stay declared before decoy_pointer_, which takes its address during member
  // initialisation.
  EFI_PEI_SERVICES decoy_table_ = MakeDecoyTable();
  const EFI_PEI_SERVICES* decoy_pointer_ = &decoy_table_;
};

// Whether the caller passes null or another table, the entry point must succeed, never touch the
// decoy, and make its one GetVariable and one NotifyPpi on the Foundation.
TEST_P(DecoyServicesTest, EntryPointReachesTheRealFoundation) {
  emu::Foundation foundation;
  foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, emu::SaSetupData(1, 1, 0));

  EXPECT_EQ(PeimEntry(nullptr, Decoy()), EFI_SUCCESS);

  EXPECT_FALSE(g_decoy_reached);
  EXPECT_EQ(CountCalls(foundation, emu::Service::GetVariable), 1u);
  EXPECT_EQ(CountCalls(foundation, emu::Service::NotifyPpi), 1u);
}

// The callback is called directly, not through a notification. Its GetVariable, both LocatePpi
// calls and its GetHobList must all be logged by the Foundation, and the decoy must stay
// untouched.
TEST_P(DecoyServicesTest, CallbackReachesTheRealFoundation) {
  emu::Foundation foundation;
  foundation.SetVariable(kSaSetupVariableName, SaSetupGuid, emu::SaSetupData(1, 1, 0));

  // No policy and no board information: the callback looks for both and finds neither.
  EXPECT_EQ(DisplayPatchNotify.Notify(const_cast<EFI_PEI_SERVICES**>(Decoy()), nullptr, nullptr), EFI_NOT_FOUND);

  EXPECT_FALSE(g_decoy_reached);
  EXPECT_EQ(CountCalls(foundation, emu::Service::GetVariable), 1u);
  EXPECT_EQ(CountCalls(foundation, emu::Service::LocatePpi), 2u);
  EXPECT_EQ(CountCalls(foundation, emu::Service::GetHobList), 1u);
}

// Names the instances "Null" and "OtherTable" after the argument passed.
INSTANTIATE_TEST_SUITE_P(Arguments, DecoyServicesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OtherTable" : "Null");
                         });

// The table is looked up at every call: when the register names another Foundation, the
// next call goes there.
TEST(ServicesAccess, FollowsTheRegisterFromCallToCall) {
  // Both Foundations are alive at once, and each dispatch must land only in the Foundation that
  // ran it, whichever was built last.
  emu::Foundation first;
  emu::Foundation second;
  first.SetVariable(kSaSetupVariableName, SaSetupGuid, emu::SaSetupData(1, 1, 0));
  second.SetVariable(kSaSetupVariableName, SaSetupGuid, emu::SaSetupData(1, 1, 0));

  ASSERT_EQ(first.Dispatch(PeimEntry), EFI_SUCCESS);
  EXPECT_EQ(CountCalls(first, emu::Service::NotifyPpi), 1u);
  EXPECT_EQ(CountCalls(second, emu::Service::NotifyPpi), 0u);

  ASSERT_EQ(second.Dispatch(PeimEntry), EFI_SUCCESS);
  EXPECT_EQ(CountCalls(first, emu::Service::NotifyPpi), 1u);
  EXPECT_EQ(CountCalls(second, emu::Service::NotifyPpi), 1u);
}

// A display table the callback can patch to the end: every offset it writes is inside.
std::vector<uint8_t> PatchableVbt() {
  // Builds a zeroed 2048-byte table whose size field records 2048 and whose stride byte is set to
  // 38.
  std::vector<uint8_t> vbt(2048, 0);
  StoreLe16(vbt.data() + kVbtTableSizeOffset, static_cast<uint16_t>(vbt.size()));
  vbt[kChildDeviceStrideOffset] = 38;
  return vbt;
}

enum class Order { EntryFirst, PolicyFirst };
void PrintTo(Order o, std::ostream* os) { *os << (o == Order::EntryFirst ? "entry first" : "policy first"); }

class NotificationOrderTest : public ::testing::TestWithParam<Order> {};

// The setup record opens the gate with a panel delay of 5, and board information and a patchable
// table are supplied, so the callback can run to its end.
TEST_P(NotificationOrderTest, CallbackRunsOnceWhicheverComesFirst) {
  emu::PlatformConfig config;
  config.setup = emu::SaSetupData(1, 1, 5);
  config.board_info = emu::BoardInfoData(0x1234, 0);
  config.vbt = PatchableVbt();
  emu::Platform platform(config);

  // The callback must run exactly once in either order: after entry first it fires when the policy
  // is installed, and with the policy first it fires at registration.
  if (GetParam() == Order::EntryFirst) {
    ASSERT_EQ(platform.Dispatch(), EFI_SUCCESS);
    ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);
  } else {
    ASSERT_EQ(platform.InstallPolicy(), EFI_SUCCESS);
    ASSERT_EQ(platform.Dispatch(), EFI_SUCCESS);
  }

  size_t runs = 0;
  for (const emu::ServiceCall& call : platform.foundation().calls()) {
    if (call.service == emu::Service::Notification) {
      ++runs;
      EXPECT_EQ(call.value, reinterpret_cast<uintptr_t>(&DisplayPatchNotify));
      EXPECT_EQ(call.status, EFI_SUCCESS);
      EXPECT_EQ(call.depth, 1u);
    }
  }
  // One run only, so neither installing the policy nor registering the notification set it off
  // twice.
  EXPECT_EQ(runs, 1u);
  // The run reached its end: the delay from setup is in the table.
  EXPECT_EQ(LoadLe16(platform.vbt() + kEdpPowerOnDelayOffset), 5 * kEdpDelayUnitsPerMs);
}

// Names the instances after the order, "EntryFirst" or "PolicyFirst".
INSTANTIATE_TEST_SUITE_P(Orders, NotificationOrderTest, ::testing::Values(Order::EntryFirst, Order::PolicyFirst),
                         [](const ::testing::TestParamInfo<Order>& info) {
                           return std::string(info.param == Order::EntryFirst ? "EntryFirst" : "PolicyFirst");
                         });

}  // namespace
