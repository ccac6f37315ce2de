#include <gtest/gtest.h>

#include "emu/foundation.h"
#include "entry/peim_entry.h"
#include "entry/sa_setup.h"
#include "include/guids.h"

namespace {

TEST(Smoke, OpenGateRegisters) {
  emu::Foundation foundation;
  std::vector<uint8_t> setup(SaSetupSize, 0);
  setup[69] = 1;
  setup[71] = 1;
  foundation.SetVariable(u"SaSetup", SaSetupGuid, setup);
  EXPECT_EQ(foundation.Dispatch(PeimEntry), EFI_SUCCESS);
  bool registered = false;
  for (const auto& call : foundation.calls()) {
    registered |= call.service == emu::Service::NotifyPpi;
  }
  EXPECT_TRUE(registered);
}

}  // namespace
