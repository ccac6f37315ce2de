/*
 * Builds the emulated Foundation's state in two guarded buffers: low_ holds a 32-bit services
 * pointer, an IDT and a ServicesCell, and hobs_ holds the HOB list. The module reaches the
 * services table through the emulated IDT register: the 32-bit value four bytes below the IDT base
 * leads to the cell, whose first member is the table pointer. Each table entry the Foundation
 * serves recovers its Foundation from that pointer through FoundationOf and forwards to a member,
 * while every other function slot holds a trap that aborts. Dispatch and the PPI list calls point
 * the register at this Foundation again before they go on, since several Foundations may exist at
 * once.
 */
#include "emu/foundation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "emu/idt_register_host.h"
#include "emu/sanitizer.h"
#include "hob/hob_layout.h"
#include "include/guids.h"
#include "include/le_access.h"

namespace emu {

namespace {

// FoundationOf checks this value to tell a cell built by a Foundation from any other pointer.
constexpr uint64_t kCellMagic = 0x4C4C454353494550ull;  // "PEISCELL"
constexpr size_t kIdtOffset = 8;                        // the services pointer sits 4 bytes below
constexpr uint16_t kIdtLimit = 256 * 8 - 1;
// 256 gates of 8 bytes span 2048 bytes, so the limit is 2047 and the cell starts at 8 + 2048 =
// 2056.
constexpr size_t kCellOffset = kIdtOffset + kIdtLimit + 1;

// What the 32-bit value below the IDT base points at: the EFI_PEI_SERVICES* first, as PI has
// it, and behind it the Foundation that serves it.
struct ServicesCell {
  // First member, so that the services pointer read as EFI_PEI_SERVICES** and dereferenced yields
  // the table.
  EFI_PEI_SERVICES* table;
  Foundation* self;
  uint64_t magic;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "emulated PEI Foundation: %s\n", what);
  std::abort();
}

[[noreturn]] void TrapSlot(int slot) {
  std::fprintf(stderr, "emulated PEI Foundation: service slot %d was called, and it serves no such service\n", slot);
  std::abort();
}

// A stand-in for a service this Foundation does not serve, of whatever type the slot has.
template <int Slot, class Service>
struct Trap;
// TrapSlot never returns, so Entry needs no return statement whatever Result is, and this one
// specialization fits every slot's signature.
template <int Slot, class Result, class... Args>
struct Trap<Slot, Result(EFIAPI*)(Args...)> {
  static Result EFIAPI Entry(Args...) { TrapSlot(Slot); }
};

template <int Slot, class Service>
void SetTrap(Service& slot) {
  slot = Trap<Slot, Service>::Entry;
}

// Each entry takes the services pointer the module passed and forwards to the member of the
// Foundation behind it; a pointer no Foundation handed out aborts in FoundationOf.
EFI_STATUS EFIAPI InstallPpiEntry(const EFI_PEI_SERVICES** s, const EFI_PEI_PPI_DESCRIPTOR* list) {
  return FoundationOf(s).InstallPpi(list);
}
EFI_STATUS EFIAPI LocatePpiEntry(const EFI_PEI_SERVICES** s, const EFI_GUID* guid, UINTN instance,
                                 EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi) {
  return FoundationOf(s).LocatePpi(guid, instance, descriptor, ppi);
}
EFI_STATUS EFIAPI NotifyPpiEntry(const EFI_PEI_SERVICES** s, const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  return FoundationOf(s).NotifyPpi(list);
}
EFI_STATUS EFIAPI GetHobListEntry(const EFI_PEI_SERVICES** s, VOID** list) { return FoundationOf(s).GetHobList(list); }
EFI_STATUS EFIAPI CreateHobEntry(const EFI_PEI_SERVICES** s, UINT16 type, UINT16 length, VOID** hob) {
  return FoundationOf(s).CreateHob(type, length, hob);
}
EFI_STATUS EFIAPI GetVariableEntry(const EFI_PEI_READ_ONLY_VARIABLE2_PPI* self, const CHAR16* name,
                                   const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data) {
  // The Foundation installs the address of variable_ppi_.ppi, the block's first member, so the PPI
  // pointer is also the block's address and leads on to self.
  const auto* block = reinterpret_cast<const VariablePpiBlock*>(self);
  return block->self->GetVariable(name, guid, attributes, size, data);
}

}  // namespace

const char* ServiceName(Service service) {
  switch (service) {
    case Service::InstallPpi:
      return "InstallPpi";
    case Service::LocatePpi:
      return "LocatePpi";
    case Service::NotifyPpi:
      return "NotifyPpi";
    case Service::GetHobList:
      return "GetHobList";
    case Service::CreateHob:
      return "CreateHob";
    case Service::GetVariable:
      return "GetVariable";
    case Service::Notification:
      return "Notification";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

Foundation& FoundationOf(const EFI_PEI_SERVICES** services) {
  const auto* cell = reinterpret_cast<const ServicesCell*>(services);
  // Without the magic check a stray pointer would be read as a cell and its self followed; a null
  // or foreign pointer aborts instead.
  if (cell == nullptr || cell->magic != kCellMagic) {
    Fail("a service was called with a services pointer this Foundation did not hand out");
  }
  return *cell->self;
}

Foundation::Foundation(FoundationOptions options)
    : options_(options), low_(kCellOffset + sizeof(ServicesCell)), hobs_(options.hob_capacity) {
  // The handoff HOB and the end-of-list header must both fit, or the writes below and SetEndOfList
  // would run past hobs_.
  if (options_.hob_capacity < kHandoffHobLength + sizeof(EFI_HOB_GENERIC_HEADER)) {
    Fail("the HOB list needs room for its handoff and end HOBs");
  }
  table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table_.Hdr.Revision = (1u << 16) | 80u;
  table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  table_.InstallPpi = InstallPpiEntry;
  // Slots 18 and 19 are not set here and stay zero from table_'s value-initializer.
  SetTrap<1>(table_.ReInstallPpi);
  table_.LocatePpi = LocatePpiEntry;
  table_.NotifyPpi = NotifyPpiEntry;
  SetTrap<4>(table_.GetBootMode);
  SetTrap<5>(table_.SetBootMode);
  table_.GetHobList = GetHobListEntry;
  table_.CreateHob = CreateHobEntry;
  SetTrap<8>(table_.FfsFindNextVolume);
  SetTrap<9>(table_.FfsFindNextFile);
  SetTrap<10>(table_.FfsFindSectionData);
  SetTrap<11>(table_.InstallPeiMemory);
  SetTrap<12>(table_.AllocatePages);
  SetTrap<13>(table_.AllocatePool);
  SetTrap<14>(table_.CopyMem);
  SetTrap<15>(table_.SetMem);
  SetTrap<16>(table_.ReportStatusCode);
  SetTrap<17>(table_.ResetSystem);
  SetTrap<20>(table_.FfsFindFileByName);
  SetTrap<21>(table_.FfsGetFileInfo);
  SetTrap<22>(table_.FfsGetVolumeInfo);
  SetTrap<23>(table_.RegisterForShadow);
  SetTrap<24>(table_.FindSectionData3);
  SetTrap<25>(table_.FfsGetFileInfo2);
  SetTrap<26>(table_.ResetSystem2);
  SetTrap<27>(table_.FreePages);

  // Clears everything below the IDT base, the IDT itself and the cell space before the cell is
  // built in place.
  std::memset(low_.data(), 0, low_.size());
  auto* cell = new (low_.data() + kCellOffset) ServicesCell{&table_, this, kCellMagic};
  // Only the low 32 bits of the cell address are stored, as a 32-bit value is what sits below the
  // IDT base.
  StoreLe32(low_.data() + kIdtOffset - 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell)));
  PointIdtAtTable();

  // The handoff HOB heads the list; the end-of-list HOB follows it until HOBs are added.
  std::memset(hobs_.data(), 0, kHandoffHobLength);
  StoreLe16(hobs_.data() + kHobTypeOffset, EFI_HOB_TYPE_HANDOFF);
  StoreLe16(hobs_.data() + kHobLengthOffset, kHandoffHobLength);
  StoreLe32(hobs_.data() + kHandoffVersionOffset, 9);
  StoreLe64(hobs_.data() + kHandoffMemoryTopOffset, reinterpret_cast<uintptr_t>(hobs_.data() + hobs_.size()));
  StoreLe64(hobs_.data() + kHandoffMemoryBottomOffset, reinterpret_cast<uintptr_t>(hobs_.data()));
  StoreLe64(hobs_.data() + kHandoffFreeMemoryTopOffset, reinterpret_cast<uintptr_t>(hobs_.data() + hobs_.size()));
  // The end-of-list HOB starts right after the handoff HOB; SetEndOfList also fills the handoff's
  // free-memory bottom and end-of-list fields.
  SetEndOfList(kHandoffHobLength);

  variable_ppi_.ppi.GetVariable = GetVariableEntry;
  SetTrap<100>(variable_ppi_.ppi.NextVariableName);
  variable_ppi_.self = this;
  if (options_.variable_ppi) {
    InstallPpi(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, &variable_ppi_.ppi);
  }
  // Installing the variable PPI recorded calls; clearing them makes calls() begin with what is
  // served after construction.
  calls_.clear();
}

Foundation::~Foundation() {
  // Another Foundation may be the running one by now; only our own register goes stale.
  if (EmulatedIdtBase() == low_.address32() + kIdtOffset) {
    SetEmulatedIdtRegister(0, 0);
  }
}

const EFI_PEI_SERVICES** Foundation::services() const {
  return reinterpret_cast<const EFI_PEI_SERVICES**>(low_.data() + kCellOffset);
}

EFI_STATUS Foundation::Dispatch(EFI_PEIM_ENTRY_POINT2 entry) {
  // Another Foundation may have taken the register since this one was built; the entry then gets a
  // null file handle and this Foundation's services pointer.
  PointIdtAtTable();
  return entry(nullptr, services());
}

void Foundation::Record(Service service, const EFI_GUID* guid, EFI_STATUS status, uint64_t value) {
  // Stamps the call with the current nesting depth; without a GUID the guid field keeps its
  // value-initialized bytes.
  ServiceCall call{service, {}, status, value, depth_};
  if (guid != nullptr) {
    std::memcpy(&call.guid, guid, sizeof(EFI_GUID));
  }
  calls_.push_back(call);
}

void Foundation::PointIdtAtTable() { SetEmulatedIdtRegister(low_.address32() + kIdtOffset, kIdtLimit); }

}  // namespace emu
