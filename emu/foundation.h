// An emulated PEI Foundation: the services table in the PI layout, reachable through the
// IDT register as on IA-32, a PPI database with notifications, a HOB list, and the
// read-only variable PPI. It holds real state, has a few explicit fault knobs for failure
// paths, and records every service call it serves so that a run can be told afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/guarded_buffer.h"
#include "include/pei_services.h"

namespace emu {

enum class Service { InstallPpi, LocatePpi, NotifyPpi, GetHobList, CreateHob, GetVariable, Notification };

const char* ServiceName(Service service);

// One service served (or one notification callback run), in the order they happened.
struct ServiceCall {
  Service service;
  EFI_GUID guid{};  // the PPI, variable or notification GUID, where there is one
  EFI_STATUS status = EFI_SUCCESS;
  uint64_t value = 0;  // CreateHob: the length asked; GetVariable: size returned; LocatePpi: instance
  unsigned depth = 0;  // nesting: a callback and its calls run inside an InstallPpi
};

struct FoundationOptions {
  size_t hob_capacity = 64 * 1024;           // bytes the HOB list may grow to, end HOB included
  EFI_STATUS hob_list_status = EFI_SUCCESS;  // what GetHobList returns
  bool hob_list_withheld = false;            // GetHobList gives no list (and its status)
  bool variable_ppi = true;                  // install the read-only variable PPI at start
};

class Foundation;

// The variable PPI as the module sees it, with the Foundation that serves it behind it.
struct VariablePpiBlock {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI ppi;
  Foundation* self;
};

class Foundation {
 public:
  explicit Foundation(FoundationOptions options = {});
  ~Foundation();
  Foundation(const Foundation&) = delete;
  Foundation& operator=(const Foundation&) = delete;

  // The pointer the module finds below the IDT base.
  const EFI_PEI_SERVICES** services() const;

  EFI_STATUS Dispatch(EFI_PEIM_ENTRY_POINT2 entry);

  // Platform-side services, as other PEIMs would call them through the table.
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list);
  EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list);
  // Installs a one-entry PPI list owned by the Foundation.
  EFI_STATUS InstallPpi(const EFI_GUID& guid, void* interface);
  // The Foundation's own signal that permanent memory is in place.
  EFI_STATUS InstallPermanentMemory();

  // Appends a GUID HOB holding `data` and returns its data, or null when the list is full.
  uint8_t* AddGuidHob(const EFI_GUID& name, const std::vector<uint8_t>& data);
  // Appends raw bytes as they stand (a test's hand-made HOBs); they must be a multiple of 8.
  uint8_t* AddRawHobs(const std::vector<uint8_t>& bytes);
  const uint8_t* hob_list() const { return hobs_.data(); }
  size_t hob_list_size() const;  // bytes up to and including the end-of-list HOB
  // GUID HOBs of this name, in list order (their headers).
  std::vector<const uint8_t*> FindGuidHobs(const EFI_GUID& name) const;

  void SetVariable(const std::u16string& name, const EFI_GUID& guid, std::vector<uint8_t> data);
  void RemoveVariable(const std::u16string& name, const EFI_GUID& guid);

  FoundationOptions& options() { return options_; }
  const std::vector<ServiceCall>& calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

  // Served by the table's entries.
  EFI_STATUS LocatePpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor, VOID** ppi);
  EFI_STATUS GetHobList(VOID** list);
  EFI_STATUS CreateHob(UINT16 type, UINT16 length, VOID** hob);
  EFI_STATUS GetVariable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes, UINTN* size, VOID* data);

 private:
  struct OwnedPpi {
    EFI_GUID guid;
    EFI_PEI_PPI_DESCRIPTOR descriptor;
  };
  struct VariableKey {
    std::u16string name;
    std::vector<uint8_t> guid;
    bool operator<(const VariableKey& other) const;
  };

  void Record(Service service, const EFI_GUID* guid, EFI_STATUS status, uint64_t value = 0);
  // Makes the emulated IDT register lead to this Foundation's services table.
  void PointIdtAtTable();
  template <class Descriptor>
  EFI_STATUS TakeList(Service service, const Descriptor* list, bool (*valid)(const Descriptor&),
                      std::vector<const Descriptor*>& into);
  void RunNotification(const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, void* ppi);
  uint8_t* AppendHob(UINT16 type, uint32_t length);
  void SetEndOfList(size_t offset);

  FoundationOptions options_;
  GuardedBuffer low_;  // services cell, IDT, variable PPI and owned descriptors
  GuardedBuffer hobs_;
  size_t end_offset_ = 0;  // where the end-of-list HOB starts
  EFI_PEI_SERVICES table_{};
  std::vector<const EFI_PEI_PPI_DESCRIPTOR*> installed_;
  std::vector<const EFI_PEI_NOTIFY_DESCRIPTOR*> registered_;
  std::vector<std::unique_ptr<OwnedPpi>> owned_;
  VariablePpiBlock variable_ppi_{};
  std::map<VariableKey, std::vector<uint8_t>> variables_;
  std::vector<ServiceCall> calls_;
  unsigned depth_ = 0;
};

// The Foundation that serves a services pointer, recovered from the pointer itself.
Foundation& FoundationOf(const EFI_PEI_SERVICES** services);

}  // namespace emu
