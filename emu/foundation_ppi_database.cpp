/*
 * Keeps installed PPI descriptors in installed_ and notification descriptors in registered_, as
 * pointers into lists the callers own or into owned_. InstallPpi and NotifyPpi first take a whole
 * list through TakeList, which accepts all its entries or none, then record each new entry and run
 * the callbacks it meets: a new PPI runs every earlier callback for its GUID, and a new callback
 * runs at once for every PPI of its GUID already installed. Callbacks run through RunNotification,
 * which raises depth_ so that calls made inside them are recorded as nested.
 */
#include "emu/foundation.h"

#include <memory>

#include "include/guids.h"
#include "tools/common/guid.h"

// The PPI database: installed PPIs in installation order, notifications in registration order.
namespace emu {

namespace {

// A PPI entry needs the PPI flag and a GUID.
bool IsPpiEntry(const EFI_PEI_PPI_DESCRIPTOR& d) {
  return (d.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) != 0 && d.Guid != nullptr;
}

bool IsNotifyEntry(const EFI_PEI_NOTIFY_DESCRIPTOR& d) {
  // A notify entry needs at least one of the two notify kinds, a GUID and a function to call.
  constexpr UINTN kNotifyKinds = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH;
  return (d.Flags & kNotifyKinds) != 0 && d.Guid != nullptr && d.Notify != nullptr;
}

}  // namespace

void Foundation::RunNotification(const EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, void* ppi) {
  ++depth_;
  const EFI_STATUS status = descriptor->Notify(const_cast<EFI_PEI_SERVICES**>(services()),
                                               const_cast<EFI_PEI_NOTIFY_DESCRIPTOR*>(descriptor), ppi);
  // Recorded before the depth drops, so this record sits at the callback's depth; its value is the
  // descriptor's address.
  Record(Service::Notification, descriptor->Guid, status, reinterpret_cast<uintptr_t>(descriptor));
  --depth_;
}

// Takes a descriptor list, up to the entry that ends it, into `into`: all of it, or none of it
// when an entry is malformed.
template <class Descriptor>
EFI_STATUS Foundation::TakeList(Service service, const Descriptor* list, bool (*valid)(const Descriptor&),
                                std::vector<const Descriptor*>& into) {
  // Points the register at this Foundation so that services called from callbacks run for this
  // list reach it.
  PointIdtAtTable();
  if (list == nullptr) {
    Record(service, nullptr, EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  const size_t first = into.size();
  // The walk has no count: it ends only at an entry carrying the terminate flag, or at the first
  // invalid one.
  for (const Descriptor* d = list;; ++d) {
    if (!valid(*d)) {
      // Drops the entries of this list already taken, so a bad third entry leaves the database as
      // it was before the call.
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
      // Only callback entries run here; entries carrying only the dispatch flag are kept but never
      // run.
      if ((r->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) != 0 && hostlib::SameGuid(*r->Guid, *d->Guid)) {
        RunNotification(r, d->Ppi);
      }
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS Foundation::InstallPpi(const EFI_GUID& guid, void* interface) {
  auto owned = std::make_unique<OwnedPpi>();
  owned->guid = guid;
  // The descriptor points at the owned GUID, whose address stays fixed because the object is held
  // through a unique_ptr as owned_ grows.
  owned->descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &owned->guid, interface};
  const EFI_PEI_PPI_DESCRIPTOR* descriptor = &owned->descriptor;
  owned_.push_back(std::move(owned));
  return InstallPpi(descriptor);
}

EFI_STATUS Foundation::InstallPermanentMemory() {
  // Installed with a null interface, which callbacks for this GUID receive as their PPI.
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
    // Dispatch-only entries are registered and recorded but notify nothing.
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK) == 0) {
      continue;
    }
    // A module must work whichever comes first: a PPI already installed notifies at once.
    const std::vector<const EFI_PEI_PPI_DESCRIPTOR*> installed = installed_;
    for (const EFI_PEI_PPI_DESCRIPTOR* p : installed) {
      if (hostlib::SameGuid(*p->Guid, *d->Guid)) {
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
    // seen counts matching PPIs only, from zero: instance 1 returns the second PPI of this GUID in
    // installation order.
    if (hostlib::SameGuid(*p->Guid, *guid) && seen++ == instance) {
      // The descriptor output is optional, unlike ppi.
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

}  // namespace emu
