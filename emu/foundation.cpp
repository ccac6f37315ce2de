#include "emu/foundation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <tuple>

#include "emu/idt_register_host.h"
#include "emu/sanitizer.h"
#include "hob/hob_layout.h"
#include "include/guids.h"
#include "include/le_access.h"

namespace emu {

namespace {

constexpr uint64_t kCellMagic = 0x4C4C454353494550ull;  // "PEISCELL"
constexpr size_t kIdtOffset = 8;                       // the services pointer sits 4 bytes below
constexpr uint16_t kIdtLimit = 256 * 8 - 1;
constexpr size_t kCellOffset = kIdtOffset + kIdtLimit + 1;
constexpr uint8_t kUnclearedHobByte = 0xA5;  // CreateHob does not clear bodies; make that visible

// What the 32-bit value below the IDT base points at: the EFI_PEI_SERVICES* first, as PI has
// it, and behind it the Foundation that serves it.
struct ServicesCell {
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
template <int Slot, class Result, class... Args>
struct Trap<Slot, Result(EFIAPI*)(Args...)> {
  static Result EFIAPI Entry(Args...) { TrapSlot(Slot); }
};

template <int Slot, class Service>
void SetTrap(Service& slot) {
  slot = Trap<Slot, Service>::Entry;
}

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
  const auto* block = reinterpret_cast<const VariablePpiBlock*>(self);
  return block->self->GetVariable(name, guid, attributes, size, data);
}

std::vector<uint8_t> GuidBytes(const EFI_GUID* guid) {
  const auto* p = reinterpret_cast<const uint8_t*>(guid);
  return std::vector<uint8_t>(p, p + sizeof(EFI_GUID));
}

bool IsPpiEntry(const EFI_PEI_PPI_DESCRIPTOR& d) { return (d.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) != 0 && d.Guid != nullptr; }

bool IsNotifyEntry(const EFI_PEI_NOTIFY_DESCRIPTOR& d) {
  constexpr UINTN kNotifyKinds = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;
  return (d.Flags & kNotifyKinds) != 0 && d.Guid != nullptr && d.Notify != nullptr;
}

}  // namespace

bool SameGuid(const void* bytes, const EFI_GUID& guid) { return std::memcmp(bytes, &guid, sizeof(EFI_GUID)) == 0; }

const char* ServiceName(Service service) {
  switch (service) {
    case Service::InstallPpi: return "InstallPpi";
    case Service::LocatePpi: return "LocatePpi";
    case Service::NotifyPpi: return "NotifyPpi";
    case Service::GetHobList: return "GetHobList";
    case Service::CreateHob: return "CreateHob";
    case Service::GetVariable: return "GetVariable";
    case Service::Notification: return "Notification";
  }
  return "?";
}

Foundation& FoundationOf(const EFI_PEI_SERVICES** services) {
  const auto* cell = reinterpret_cast<const ServicesCell*>(services);
  if (cell == nullptr || cell->magic != kCellMagic) {
    Fail("a service was called with a services pointer this Foundation did not hand out");
  }
  return *cell->self;
}

bool Foundation::VariableKey::operator<(const VariableKey& other) const {
  return std::tie(name, guid) < std::tie(other.name, other.guid);
}

Foundation::Foundation(FoundationOptions options)
    : options_(options), low_(kCellOffset + sizeof(ServicesCell)), hobs_(options.hob_capacity) {
  if (options_.hob_capacity < kHandoffHobLength + sizeof(EFI_HOB_GENERIC_HEADER)) {
    Fail("the HOB list needs room for its handoff and end HOBs");
  }
  table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table_.Hdr.Revision = (1u << 16) | 80u;
  table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  table_.InstallPpi = InstallPpiEntry;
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

  std::memset(low_.data(), 0, low_.size());
  auto* cell = new (low_.data() + kCellOffset) ServicesCell{&table_, this, kCellMagic};
  StoreLe32(low_.data() + kIdtOffset - 4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cell)));
  SetEmulatedIdtRegister(low_.address32() + kIdtOffset, kIdtLimit);

  // The handoff HOB heads the list; the end-of-list HOB follows it until HOBs are added.
  std::memset(hobs_.data(), 0, kHandoffHobLength);
  StoreLe16(hobs_.data() + kHobTypeOffset, EFI_HOB_TYPE_HANDOFF);
  StoreLe16(hobs_.data() + kHobLengthOffset, kHandoffHobLength);
  StoreLe32(hobs_.data() + kHandoffVersionOffset, 9);
  StoreLe64(hobs_.data() + kHandoffMemoryTopOffset, reinterpret_cast<uintptr_t>(hobs_.data() + hobs_.size()));
  StoreLe64(hobs_.data() + kHandoffMemoryBottomOffset, reinterpret_cast<uintptr_t>(hobs_.data()));
  StoreLe64(hobs_.data() + kHandoffFreeMemoryTopOffset, reinterpret_cast<uintptr_t>(hobs_.data() + hobs_.size()));
  SetEndOfList(kHandoffHobLength);

  variable_ppi_.ppi.GetVariable = GetVariableEntry;
  SetTrap<100>(variable_ppi_.ppi.NextVariableName);
  variable_ppi_.self = this;
  if (options_.variable_ppi) {
    InstallPpi(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, &variable_ppi_.ppi);
  }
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
  SetEmulatedIdtRegister(low_.address32() + kIdtOffset, kIdtLimit);
  return entry(nullptr, services());
}

void Foundation::Record(Service service, const EFI_GUID* guid, EFI_STATUS status, uint64_t value) {
  ServiceCall call{service, {}, status, value, depth_};
  if (guid != nullptr) {
    std::memcpy(&call.guid, guid, sizeof(EFI_GUID));
  }
  calls_.push_back(call);
}

void Foundation::RunNotification(const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, void* ppi) {
  ++depth_;
  const EFI_STATUS status = descriptor->Notify(const_cast<EFI_PEI_SERVICES**>(services()),
                                               const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(descriptor), ppi);
  Record(Service::Notification, descriptor->Guid, status, reinterpret_cast<uintptr_t>(descriptor));
  --depth_;
}

// Takes a descriptor list, up to the entry that ends it, into `into`: all of it, or none of it
// when an entry is malformed.
template <class Descriptor>
EFI_STATUS Foundation::TakeList(Service service, const Descriptor* list, bool (*valid)(const Descriptor&),
                                std::vector<const Descriptor*>& into) {
  SetEmulatedIdtRegister(low_.address32() + kIdtOffset, kIdtLimit);
  if (list == nullptr) {
    Record(service, nullptr, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const size_t first = into.size();
  for (const Descriptor* d = list;; ++d) {
    if (!valid(*d)) {
      into.resize(first);
      Record(service, d->Guid, EFI_INVALID_PARAMETER);
      return EFI_INVALID_PARAMETER;
    }
    into.push_back(d);
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS Foundation::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list) {
  const size_t first = installed_.size();
  const EFI_STATUS status = TakeList(Service::InstallPpi, list, IsPpiEntry, installed_);
  if (status != EFI_SUCCESS) {
    return status;
  }
  const size_t last = installed_.size();
  for (size_t i = first; i < last; ++i) {
    const EFI_PEI_PPI_DESCRIPTOR* d = installed_[i];
    Record(Service::InstallPpi, d->Guid, EFI_SUCCESS);
    // Callbacks run nested in the installation, in the order they were registered.
    const std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> registered = registered_;
    for (const EFI_PEI_NOTIFY_DESCRIPTOR* r : registered) {
      if ((r->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 && SameGuid(r->Guid, *d->Guid)) {
        RunNotification(r, d->Ppi);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::InstallPpi(const EFI_GUID& guid, void* interface) {
  auto owned = std::make_unique<OwnedPpi>();
  owned->guid = guid;
  owned->descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &owned->guid, interface};
  const EFI_PEI_PPI_DESCRIPTOR* descriptor = &owned->descriptor;
  owned_.push_back(std::move(owned));
  return InstallPpi(descriptor);
}

EFI_STATUS Foundation::InstallPermanentMemory() {
  return InstallPpi(EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID, nullptr);
}

EFI_STATUS Foundation::NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list) {
  const size_t first = registered_.size();
  const EFI_STATUS status = TakeList(Service::NotifyPpi, list, IsNotifyEntry, registered_);
  if (status != EFI_SUCCESS) {
    return status;
  }
  const size_t last = registered_.size();
  for (size_t i = first; i < last; ++i) {
    const EFI_PEI_NOTIFY_DESCRIPTOR* d = registered_[i];
    Record(Service::NotifyPpi, d->Guid, EFI_SUCCESS);
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) {
      continue;
    }
    // A module must work whichever comes first: a PPI already installed notifies at once.
    const std::vector<const EFI_PEI_PPI_DESCRIPTOR*> installed = installed_;
    for (const EFI_PEI_PPI_DESCRIPTOR* p : installed) {
      if (SameGuid(p->Guid, *d->Guid)) {
        RunNotification(d, p->Ppi);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::LocatePpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor,
                                 VOID** ppi) {
  if (guid == nullptr || ppi == nullptr) {
    Record(Service::LocatePpi, guid, EFI_INVALID_PARAMETER, instance);
    return EFI_INVALID_PARAMETER;
  }
  UINTN seen = 0;
  for (const EFI_PEI_PPI_DESCRIPTOR* p : installed_) {
    if (SameGuid(p->Guid, *guid) && seen++ == instance) {
      if (descriptor != nullptr) {
        *descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR*>(p);
      }
      *ppi = p->Ppi;
      Record(Service::LocatePpi, guid, EFI_SUCCESS, instance);
      return EFI_SUCCESS;
    }
  }
  Record(Service::LocatePpi, guid, EFI_NOT_FOUND, instance);
  return EFI_NOT_FOUND;
}

EFI_STATUS Foundation::GetHobList(VOID** list) {
  if (options_.hob_list_withheld) {
    const EFI_STATUS status = EFI_ERROR(options_.hob_list_status) ? options_.hob_list_status : EFI_NOT_FOUND;
    *list = nullptr;
    Record(Service::GetHobList, nullptr, status);
    return status;
  }
  *list = hobs_.data();
  Record(Service::GetHobList, nullptr, options_.hob_list_status);
  return options_.hob_list_status;
}

EFI_STATUS Foundation::CreateHob(UINT16 type, UINT16 length, VOID** hob) {
  if (hob == nullptr || length < sizeof(EFI_HOB_GENERIC_HEADER)) {
    Record(Service::CreateHob, nullptr, EFI_INVALID_PARAMETER, length);
    return EFI_INVALID_PARAMETER;
  }
  uint8_t* created = AppendHob(type, length);
  const EFI_STATUS status = created == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  if (created != nullptr) {
    std::memset(created + sizeof(EFI_HOB_GENERIC_HEADER), kUnclearedHobByte,
                LoadLe16(created + kHobLengthOffset) - sizeof(EFI_HOB_GENERIC_HEADER));
    *hob = created;
  }
  Record(Service::CreateHob, nullptr, status, length);
  return status;
}

uint8_t* Foundation::AppendHob(UINT16 type, uint32_t length) {
  const uint32_t rounded = (length + 7u) & ~7u;
  if (rounded > kMaxHobLength || end_offset_ + rounded + sizeof(EFI_HOB_GENERIC_HEADER) > hobs_.size()) {
    return nullptr;
  }
  uint8_t* hob = hobs_.data() + end_offset_;
  hobs_.UnpoisonTail(end_offset_);
  StoreLe16(hob + kHobTypeOffset, type);
  StoreLe16(hob + kHobLengthOffset, static_cast<uint16_t>(rounded));
  StoreLe32(hob + kHobReservedOffset, 0);
  SetEndOfList(end_offset_ + rounded);
  return hob;
}

void Foundation::SetEndOfList(size_t offset) {
  end_offset_ = offset;
  uint8_t* end = hobs_.data() + offset;
  hobs_.UnpoisonTail(offset);
  StoreLe16(end + kHobTypeOffset, EFI_HOB_TYPE_END_OF_HOB_LIST);
  StoreLe16(end + kHobLengthOffset, sizeof(EFI_HOB_GENERIC_HEADER));
  StoreLe32(end + kHobReservedOffset, 0);
  StoreLe64(hobs_.data() + kHandoffFreeMemoryBottomOffset, reinterpret_cast<uintptr_t>(end + sizeof(EFI_HOB_GENERIC_HEADER)));
  StoreLe64(hobs_.data() + kHandoffEndOfHobListOffset, reinterpret_cast<uintptr_t>(end));
  // Nothing past the end-of-list HOB belongs to anyone yet.
  hobs_.PoisonTail(offset + sizeof(EFI_HOB_GENERIC_HEADER));
}

size_t Foundation::hob_list_size() const { return end_offset_ + sizeof(EFI_HOB_GENERIC_HEADER); }

uint8_t* Foundation::AddGuidHob(const EFI_GUID& name, const std::vector<uint8_t>& data) {
  const uint32_t length = static_cast<uint32_t>(sizeof(EFI_HOB_GUID_TYPE) + data.size());
  if (length > kMaxHobLength) {
    return nullptr;
  }
  uint8_t* hob = AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, length);
  if (hob == nullptr) {
    return nullptr;
  }
  std::memcpy(hob + kGuidHobNameOffset, &name, sizeof(EFI_GUID));
  const uint32_t rounded = LoadLe16(hob + kHobLengthOffset);
  std::memset(hob + sizeof(EFI_HOB_GUID_TYPE), 0, rounded - sizeof(EFI_HOB_GUID_TYPE));
  if (!data.empty()) {
    std::memcpy(hob + sizeof(EFI_HOB_GUID_TYPE), data.data(), data.size());
  }
  return hob + sizeof(EFI_HOB_GUID_TYPE);
}

uint8_t* Foundation::AddRawHobs(const std::vector<uint8_t>& bytes) {
  if (bytes.size() % 8 != 0 || end_offset_ + bytes.size() + sizeof(EFI_HOB_GENERIC_HEADER) > hobs_.size()) {
    return nullptr;
  }
  uint8_t* at = hobs_.data() + end_offset_;
  hobs_.UnpoisonTail(end_offset_);
  if (!bytes.empty()) {
    std::memcpy(at, bytes.data(), bytes.size());
  }
  SetEndOfList(end_offset_ + bytes.size());
  return at;
}

std::vector<const uint8_t*> Foundation::FindGuidHobs(const EFI_GUID& name) const {
  std::vector<const uint8_t*> found;
  for (size_t offset = 0; offset < end_offset_;) {
    const uint8_t* hob = hobs_.data() + offset;
    const uint16_t length = LoadLe16(hob + kHobLengthOffset);
    if (length < sizeof(EFI_HOB_GENERIC_HEADER) || length > end_offset_ - offset) {
      break;
    }
    if (LoadLe16(hob + kHobTypeOffset) == EFI_HOB_TYPE_GUID_EXTENSION && length >= sizeof(EFI_HOB_GUID_TYPE) &&
        SameGuid(hob + kGuidHobNameOffset, name)) {
      found.push_back(hob);
    }
    offset += length;
  }
  return found;
}

void Foundation::SetVariable(const std::u16string& name, const EFI_GUID& guid, std::vector<uint8_t> data) {
  variables_[{name, GuidBytes(&guid)}] = std::move(data);
}

void Foundation::RemoveVariable(const std::u16string& name, const EFI_GUID& guid) {
  variables_.erase({name, GuidBytes(&guid)});
}

EFI_STATUS Foundation::GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size,
                                   VOID* data) {
  if (name == nullptr || guid == nullptr || size == nullptr) {
    Record(Service::GetVariable, guid, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const auto it = variables_.find({std::u16string(name), GuidBytes(guid)});
  if (it == variables_.end()) {
    Record(Service::GetVariable, guid, EFI_NOT_FOUND);
    return EFI_NOT_FOUND;
  }
  const std::vector<uint8_t>& value = it->second;
  if (*size < value.size()) {
    *size = value.size();
    Record(Service::GetVariable, guid, EFI_BUFFER_TOO_SMALL, value.size());
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr && !value.empty()) {
    Record(Service::GetVariable, guid, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  if (!value.empty()) {
    std::memcpy(data, value.data(), value.size());
  }
  *size = value.size();
  if (attributes != nullptr) {
    *attributes = 0x7;  // NV, BS, RT: a setup variable's usual attributes
  }
  Record(Service::GetVariable, guid, EFI_SUCCESS, value.size());
  return EFI_SUCCESS;
}

}  // namespace emu
