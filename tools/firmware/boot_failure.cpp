/*
 * Builds the JSON document `--json` prints for a BootFailure. Each unmet dependency becomes an
 * object with file, ppi and text keys, and the fault and the module place become nested objects.
 * An absent optional becomes JSON null rather than a missing key, so every document carries the
 * same top-level keys, in the insertion order that ordered_json keeps.
 */
#include "tools/firmware/boot_failure.h"

#include <nlohmann/json.hpp>

namespace peimrun {

nlohmann::ordered_json BootFailureJson(const BootFailure& failure) {
  nlohmann::ordered_json unmet = nlohmann::ordered_json::array();
  for (const UnmetDependency& dependency : failure.unmet) {
    unmet.push_back({{"file", dependency.who}, {"ppi", dependency.guid}, {"text", dependency.words}});
  }
  nlohmann::ordered_json fault = nullptr;
  // With no fault, "fault" stays null; its name comes from the vector number.
  if (failure.fault) {
    fault = {{"vector", failure.fault->vector},
             {"name", qemurun::ExceptionName(failure.fault->vector)},
             {"error_code", failure.fault->error_code}};
  }
  nlohmann::ordered_json place = nullptr;
  if (failure.place) {
    const CodePlace& p = *failure.place;
    place = {{"copy", p.copy},
             {"base", p.base},
             {"rva", p.rva},
             {"function", p.function.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(p.function)},
             {"file", p.file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(p.file)},
             {"line", p.line == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(p.line)}};
  }
  // A negative exit_status means QEMU did not exit by itself, so it is written as null.
  return {{"kind", failure.kind},
          {"message", failure.message},
          {"seconds", failure.seconds},
          {"qemu_exit_status",
           failure.exit_status < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(failure.exit_status)},
          {"unmet_dependencies", unmet},
          {"fault", fault},
          {"address", failure.address ? nlohmann::ordered_json(*failure.address) : nlohmann::ordered_json(nullptr)},
          {"module_place", place},
          {"files", failure.files}};
}

}  // namespace peimrun
