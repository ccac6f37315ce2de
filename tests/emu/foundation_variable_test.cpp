// The emulated read-only variable PPI, called as a module calls it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/foundation.h"
#include "include/guids.h"

namespace {

// Vendor GUID under which SetUp stores the test variable; the OtherGuid case differs from it by a
// single bit.
constexpr EFI_GUID kVendor = {0x5E7A5E7A, 0x0102, 0x0304, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C}};
// Fill byte for every read buffer, so any byte still equal to it after a call was not written by
// GetVariable.
constexpr uint8_t kUntouched = 0xCC;

// Finds instance 0 of the read-only variable PPI through the Foundation's services table, the same
// route a module takes, and returns nullptr if LocatePpi fails.
const EFI_PEI_READ_ONLY_VARIABLE2_PPI* VariablePpi(emu::Foundation& foundation) {
  const EFI_PEI_SERVICES** services = foundation.services();
  VOID* ppi = nullptr;
  if ((*services)->LocatePpi(services, &EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, 0, nullptr, &ppi) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI*>(ppi);
}

// What one GetVariable call left behind: its status, the in/out size, the whole buffer and the
// attributes.
struct Read {
  EFI_STATUS status;
  UINTN size;
  std::vector<uint8_t> buffer;
  UINT32 attributes;
};

Read GetVariable(emu::Foundation& foundation, const char16_t* name, const EFI_GUID& guid, UINTN size,
                 size_t bufferSize = 64) {
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI* ppi = VariablePpi(foundation);
  // size is the capacity claimed to GetVariable, separate from bufferSize; attributes start at
  // 0xDEAD so a test can tell whether the call wrote them.
  Read read{EFI_SUCCESS, size, std::vector<uint8_t>(bufferSize, kUntouched), 0xDEAD};
  read.status = ppi->GetVariable(ppi, name, &guid, &read.attributes, &read.size, read.buffer.data());
  return read;
}

class GetVariableTest : public ::testing::Test {
 protected:
  // Runs before each test, so every case starts with the same 12-byte record stored under "Setup"
  // and kVendor.
  void SetUp() override { foundation_.SetVariable(u"Setup", kVendor, stored_); }

  emu::Foundation foundation_;
  const std::vector<uint8_t> stored_ = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
};

TEST_F(GetVariableTest, SuccessCopiesTheDataAndReportsItsSize) {
  // The exact fit (12), one spare byte (13) and the whole buffer (64) all succeed, and each
  // reports the stored size of 12, not the capacity.
  for (const UINTN size : {UINTN{12}, UINTN{13}, UINTN{64}}) {
    const Read read = GetVariable(foundation_, u"Setup", kVendor, size);
    EXPECT_EQ(read.status, EFI_SUCCESS);
    EXPECT_EQ(read.size, stored_.size());
    EXPECT_EQ(read.attributes, 0x7u);
    EXPECT_TRUE(std::equal(stored_.begin(), stored_.end(), read.buffer.begin()));
    // Byte 12 keeps the fill even with a capacity of 64, so only the stored bytes are copied.
    EXPECT_EQ(read.buffer[stored_.size()], kUntouched);
  }
  // The last logged call is the GetVariable from the size-64 pass, and it records the size
  // returned.
  const emu::ServiceCall& call = foundation_.calls().back();
  EXPECT_EQ(call.service, emu::Service::GetVariable);
  EXPECT_EQ(call.value, stored_.size());
}

TEST_F(GetVariableTest, TooSmallReportsTheNeededSizeAndWritesNothing) {
  // Each capacity is below 12: the status is EFI_BUFFER_TOO_SMALL and size becomes 12 so a caller
  // can retry, while the buffer and attributes stay as they were.
  for (const UINTN size : {UINTN{0}, UINTN{1}, UINTN{11}}) {
    const Read read = GetVariable(foundation_, u"Setup", kVendor, size);
    EXPECT_EQ(read.status, EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(read.size, stored_.size());
    EXPECT_EQ(read.buffer, std::vector<uint8_t>(64, kUntouched));
    EXPECT_EQ(read.attributes, 0xDEADu);
  }
}

TEST_F(GetVariableTest, OnlyTheExactNameAndGuidMatch) {
  EFI_GUID otherVendor = kVendor;
  // Flips only the lowest bit of the last byte, so the GUID differs from kVendor by a single bit.
  otherVendor.Data4[7] ^= 1;
  struct Case {
    const char* label;
    const char16_t* name;
    EFI_GUID guid;
  } const cases[] = {
      {"ShorterName", u"Setu", kVendor},
      {"LongerName", u"Setup2", kVendor},
      {"OtherCase", u"setup", kVendor},
      {"OtherGuid", u"Setup", otherVendor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Read read = GetVariable(foundation_, c.name, c.guid, 64);
    EXPECT_EQ(read.status, EFI_NOT_FOUND);
    // On EFI_NOT_FOUND the capacity passed in comes back unchanged.
    EXPECT_EQ(read.size, 64u);
    EXPECT_EQ(read.buffer, std::vector<uint8_t>(64, kUntouched));
  }
}

TEST_F(GetVariableTest, RemovedVariableIsNotFound) {
  foundation_.RemoveVariable(u"Setup", kVendor);
  EXPECT_EQ(GetVariable(foundation_, u"Setup", kVendor, 64).status, EFI_NOT_FOUND);
}

TEST_F(GetVariableTest, SetVariableReplacesTheData) {
  // Replacing the 12 bytes with one: size drops to 1 and byte 1 keeps the fill, so nothing of the
  // old record is copied.
  foundation_.SetVariable(u"Setup", kVendor, {0xAB});
  const Read read = GetVariable(foundation_, u"Setup", kVendor, 64);
  EXPECT_EQ(read.status, EFI_SUCCESS);
  EXPECT_EQ(read.size, 1u);
  EXPECT_EQ(read.buffer[0], 0xAB);
  EXPECT_EQ(read.buffer[1], kUntouched);
}

// A zero-length variable read with zero capacity counts as a fit, not as EFI_BUFFER_TOO_SMALL.
TEST(GetVariable, EmptyVariableReadsAsZeroBytes) {
  emu::Foundation foundation;
  foundation.SetVariable(u"Empty", kVendor, {});
  const Read read = GetVariable(foundation, u"Empty", kVendor, 0);
  EXPECT_EQ(read.status, EFI_SUCCESS);
  EXPECT_EQ(read.size, 0u);
}

}  // namespace
