/*
 * Renders the Foundation's record of served calls in two ways: PrintCalls writes a numbered,
 * column-aligned table with phase titles placed where each phase starts, and CallsJson builds one
 * object per call. Both name a call's target the same way. CallTarget first tries the two known
 * notification callbacks, then a known GUID name, then the GUID's text.
 */
#include "tools/shared/calls_served.h"

#include <iomanip>

#include "entry/notify_descriptors.h"
#include "tools/shared/efi_names.h"

namespace peimrun {

namespace {

// What a recorded call was about: the PPI, variable or callback it names.
std::string CallTarget(const emu::ServiceCall& call) {
  // HOB calls are treated as naming nothing; CallsJson gives them a null guid for the same reason.
  if (call.service == emu::Service::GetHobList || call.service == emu::Service::CreateHob) {
    return "";
  }
  if (call.service == emu::Service::Notification) {
    // Notification calls are recognised by the callback's address stored in `value`. An unknown
    // callback falls through to its GUID.
    if (call.value == reinterpret_cast<uintptr_t>(&DisplayPatchNotify)) {
      return "PatchDisplayTable";
    }
    if (call.value == reinterpret_cast<uintptr_t>(&VariableStoreNotify)) {
      return "ConvertVariableStore";
    }
  }
  const std::string name = GuidName(call.guid);
  return name.empty() ? GuidText(call.guid) : name;
}

// The value the Foundation kept with the call, where it says something.
std::string CallDetail(const emu::ServiceCall& call) {
  // A detail appears only where the value means something for that service and status; for
  // example, a GetVariable that failed with any other status shows none.
  switch (call.service) {
    case emu::Service::GetVariable:
      if (call.status == EFI_SUCCESS) {
        return std::to_string(call.value) + " bytes";
      }
      if (call.status == EFI_BUFFER_TOO_SMALL) {
        return "the variable is " + std::to_string(call.value) + " bytes";
      }
      return "";
    case emu::Service::CreateHob:
      return std::to_string(call.value) + " bytes asked";
    case emu::Service::LocatePpi:
      return call.value == 0 ? "" : "instance " + std::to_string(call.value);
    case emu::Service::Notification:
      return "callback returned";
    default:
      return "";
  }
}

}  // namespace

void PrintCalls(std::ostream& out, const std::vector<emu::ServiceCall>& calls, const std::vector<CallPhase>& phases) {
  size_t phase = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Each title is printed before the first call whose index reaches its first_call, so titles
    // come out in vector order and that order must rise. Several phases starting at the same call
    // print together. Titles at or past the end of the record print after the last call, and with
    // no calls at all every title prints.
    while (phase < phases.size() && phases[phase].first_call <= i) {
      out << "  " << phases[phase].title << "\n";
      ++phase;
    }
    const emu::ServiceCall& call = calls[i];
    const std::string indent(2 * call.depth, ' ');
    const std::string detail = CallDetail(call);
    // Rows count from 1, while the JSON index counts from 0. Each level of depth adds two spaces
    // before the service name, inside its 16-character column.
    out << std::right << std::setw(5) << (i + 1) << "  " << std::left << std::setw(16)
        << (indent + emu::ServiceName(call.service)) << std::setw(40) << CallTarget(call) << StatusName(call.status)
        << (detail.empty() ? "" : ", " + detail) << "\n";
  }
  while (phase < phases.size()) {
    out << "  " << phases[phase].title << "\n";
    ++phase;
  }
}

nlohmann::ordered_json CallsJson(const std::vector<emu::ServiceCall>& calls) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < calls.size(); ++i) {
    const emu::ServiceCall& call = calls[i];
    nlohmann::ordered_json entry = {
        {"index", i},
        {"depth", call.depth},
        {"service", emu::ServiceName(call.service)},
        {"target", CallTarget(call)},
        {"status", StatusName(call.status)},
        {"status_value", call.status},
    };
    // This matches CallTarget's HOB case: only calls that name something carry a guid.
    const bool hasGuid = call.service != emu::Service::GetHobList && call.service != emu::Service::CreateHob;
    entry["guid"] = hasGuid ? nlohmann::ordered_json(GuidText(call.guid)) : nlohmann::ordered_json(nullptr);
    if (call.service == emu::Service::GetVariable || call.service == emu::Service::CreateHob ||
        call.service == emu::Service::LocatePpi) {
      entry["value"] = call.value;
    }
    list.push_back(entry);
  }
  return list;
}

}  // namespace peimrun
