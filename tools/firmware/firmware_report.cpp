/*
 * Renders a FirmwareReport. PrintFirmwareReport writes the text report, FirmwareReportJson writes
 * the JSON of a finished boot, and FailedBootJson writes the JSON of a boot without a result,
 * using the same top-level keys with nulls where no result exists. All three dereference
 * report.options and both board numbers, so these must be set. CountsOf derives the store
 * conversion from two named counts and serves both the text and the JSON under
 * --count-instructions.
 */
#include "tools/firmware/firmware_report.h"

#include <cstdio>

#include "display/vbt_layout.h"
#include "entry/sa_setup.h"
#include "include/le_access.h"
#include "tools/display/patch_report.h"
#include "tools/firmware/boot_failure.h"
#include "tools/shared/efi_names.h"
#include "tools/shared/text.h"
#include "tools/variables/store_variables.h"

namespace peimrun {

namespace {

// An absent setup is described by whether the variables copy had one to delete. A setup shorter
// than kSaSetupLeastSize is reported by its size alone, without reading bytes 69, 71 or 72.
std::string SetupText(const std::optional<std::vector<uint8_t>>& setup, bool deleted) {
  if (!setup) {
    return deleted ? "absent: deleted from the variables copy" : "absent";
  }
  std::string text = std::to_string(setup->size()) + " bytes";
  if (setup->size() < kSaSetupLeastSize) {
    return text + " (too short to hold bytes 69, 71 and 72)";
  }
  return text + ": DisplayPatchEnableA (69) = " + std::to_string((*setup)[kDisplayPatchEnableAOffset]) +
         ", DisplayPatchEnableB (71) = " + std::to_string((*setup)[kDisplayPatchEnableBOffset]) +
         ", PanelPowerOnDelay (72) = " + std::to_string((*setup)[kPanelPowerOnDelayOffset]) + " ms";
}

// Gives null when no module was replaced, so the key is present either way.
nlohmann::ordered_json ReplacedModuleJson(const std::optional<ReplacedModule>& replaced) {
  if (!replaced) {
    return nullptr;
  }
  return {{"volume", replaced->volume},
          {"volume_path", replaced->volume_path},
          {"offset", replaced->offset},
          {"size_before", replaced->size_before},
          {"size_after", replaced->size_after}};
}

// Gives null unless --count-instructions was given, since only then are the counts instructions.
// store_conversion is null when CountsOf could not derive it.
nlohmann::ordered_json CountsJson(const FirmwareReport& report) {
  if (!report.options->count_instructions) {
    return nullptr;
  }
  const BootCounts counts = CountsOf(report.boot);
  nlohmann::ordered_json measured = nlohmann::ordered_json::object();
  for (const auto& [name, count] : counts.measured) {
    measured[name] = count;
  }
  return {{"measured", measured},
          {"store_conversion", counts.store_conversion ? nlohmann::ordered_json(*counts.store_conversion)
                                                       : nlohmann::ordered_json(nullptr)}};
}

}  // namespace

// All counts are kept as measured. If a name appears twice, the loop keeps its last count.
BootCounts CountsOf(const BootResult& boot) {
  BootCounts counts;
  counts.measured = boot.counts;
  std::optional<uint32_t> quick;
  std::optional<uint32_t> conversion;
  for (const auto& [name, count] : boot.counts) {
    if (name == "notify-quick-callback") {
      quick = count;
    } else if (name == "notify-variable-store") {
      conversion = count;
    }
  }
  // For example, notify-variable-store 150000 and notify-quick-callback 20000 give 130000. The
  // result stays empty when either count is missing or the store count is the smaller one, which
  // keeps the unsigned subtraction from wrapping.
  if (quick && conversion && *conversion >= *quick) {
    counts.store_conversion = *conversion - *quick;
  }
  return counts;
}

// Only what is known before the boot is filled in. image.path is null when the image was not
// cached.
nlohmann::ordered_json FailedBootJson(const FirmwareReport& report, const BootFailure& failure) {
  const FirmwareOptions& options = *report.options;
  return {{"command", "firmware"},
          {"input", options.vbt},
          {"output", nullptr},
          {"form", report.form},
          {"warnings", report.warnings},
          {"board", {{"id", *options.board_id}, {"sub_id", *options.board_sub_id}}},
          {"image",
           {{"path",
             report.image.path ? nlohmann::ordered_json(report.image.path->string()) : nlohmann::ordered_json(nullptr)},
            {"reused", report.image.reused},
            {"code", options.code},
            {"vars", options.vars}}},
          {"boot", {{"failure", BootFailureJson(failure)}}},
          {"emulated", nullptr},
          {"changes", nullptr},
          {"store", nullptr}};
}

// Reads the table-size field and the checksum at fixed offsets, so the table must reach past both.
// The stride printed comes from CompareTables, not from the table.
void PrintFirmwareReport(std::ostream& out, const FirmwareReport& report) {
  const FirmwareOptions& options = *report.options;
  out << "peim-run firmware: " << Quoted(options.vbt) << " in " << Quoted(options.code) << " under QEMU, the module as "
      << report.form << "\n";
  if (report.image.path) {
    out << "  firmware image " << Quoted(report.image.path->string())
        << (report.image.reused ? " (reused)" : " (prepared now)") << "\n";
  } else {
    out << "  firmware image prepared now, for this run only (not cached)\n";
  }
  if (const std::optional<ReplacedModule>& replaced = report.image.replaced) {
    out << "  module         replaced: the code image held the module's file at " << Hex(replaced->offset)
        << " in volume " << replaced->volume << " (" << replaced->volume_path << "), " << replaced->size_before
        << " bytes; the " << (options.module_ffs ? "given " : "built ") << report.form << " file, "
        << replaced->size_after << " bytes, took its place\n";
  }
  out << "  board          BoardId " << *options.board_id << ", BoardSubId " << *options.board_sub_id
      << " (board-information HOB)\n";
  out << "  SaSetup        " << SetupText(report.setup, report.setup_deleted) << "\n";
  out << "  display table  " << report.table.size() << " bytes, table-size field "
      << LoadLe16(report.table.data() + kVbtTableSizeOffset) << ", record stride " << report.changes.stride
      << ", checksum " << Hex(report.table[kVbtChecksumOffset], 2) << "\n";
  out << "  stand-in       " << report.boot.steps.size() << " steps, each EFI_SUCCESS\n";
  out << "  gate           (emulated) " << report.emulated.gate << "\n";

  out << "\nWhat changed in the display table, in firmware:\n";
  // Whole vectors are compared, so a table returned with a different length also counts as
  // changed.
  if (report.boot.table == report.table) {
    out << "  nothing\n";
  } else {
    PrintTableChanges(out, report.changes);
  }
  out << "\nThe converted store, in firmware: normal-format store of " << report.store.size << " bytes\n";
  PrintStoreVariables(out, report.store);

  out << "\nemulated run (patch and convert on the same inputs): ";
  if (report.emulated.Agrees()) {
    out << "agrees byte for byte\n";
  } else {
    out << "DIFFERS: table " << report.emulated.table_agreement << "; store " << report.emulated.store_agreement
        << "\n";
  }
  if (options.count_instructions) {
    const BootCounts counts = CountsOf(report.boot);
    out << "\nGuest instructions (QEMU -icount), as the stand-in counted them:\n";
    for (const auto& [name, count] : counts.measured) {
      // Names are padded to 24 columns: a 21-character name gets 3 spaces, and a name of 24
      // characters or more gets exactly one.
      out << "  " << name << std::string(name.size() < 24 ? 24 - name.size() : 1, ' ') << count << "\n";
    }
    if (counts.store_conversion) {
      out << "  store conversion        " << *counts.store_conversion
          << " (notify-variable-store less notify-quick-callback: the callback alone)\n";
    }
    out << "  install-silicon-policy holds the patch callback and the Foundation's installation around it; "
           "`make bench` takes the callback alone from a second boot with the gate closed\n";
  }
  char seconds[32];
  // Two decimals, so 3.14159 seconds prints as 3.14.
  std::snprintf(seconds, sizeof(seconds), "%.2f", report.boot.seconds);
  out << "boot: " << seconds << " s to the end of PEI (QEMU exit status " << report.boot.exit_status << ")\n";
  if (report.kept) {
    out << "kept the boot's files in " << Quoted(*report.kept) << "\n";
  }
  if (options.out) {
    out << "wrote " << Quoted(*options.out) << " (" << report.boot.table.size() << " bytes)\n";
  }
}

nlohmann::ordered_json FirmwareReportJson(const FirmwareReport& report) {
  const FirmwareOptions& options = *report.options;
  auto optionalText = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json setup = {{"source", options.no_setup ? "none" : options.setup ? "file" : "options"}};
  if (options.setup) {
    setup["path"] = *options.setup;
  }
  // enable_a, enable_b and power_on_delay_ms are null unless the setup holds all three bytes, the
  // same rule SetupText applies.
  const bool holds = report.setup && report.setup->size() >= kSaSetupLeastSize;
  auto byte = [&](uintptr_t offset) {
    return holds ? nlohmann::ordered_json((*report.setup)[offset]) : nlohmann::ordered_json(nullptr);
  };
  setup["size"] = report.setup ? nlohmann::ordered_json(report.setup->size()) : nlohmann::ordered_json(nullptr);
  setup["enable_a"] = byte(kDisplayPatchEnableAOffset);
  setup["enable_b"] = byte(kDisplayPatchEnableBOffset);
  setup["power_on_delay_ms"] = byte(kPanelPowerOnDelayOffset);
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  // Each step's status is given both as a name and as its number.
  for (const qemurun::StandInStep& step : report.boot.steps) {
    steps.push_back({{"name", step.name}, {"status", StatusName(step.status)}, {"status_value", step.status}});
  }
  return {
      {"command", "firmware"},
      {"input", options.vbt},
      {"output", optionalText(options.out)},
      {"form", report.form},
      {"warnings", report.warnings},
      {"board", {{"id", *options.board_id}, {"sub_id", *options.board_sub_id}}},
      {"setup", setup},
      {"table",
       {{"file_size", report.table.size()},
        {"table_size", LoadLe16(report.table.data() + kVbtTableSizeOffset)},
        {"stride", report.changes.stride},
        {"checksum", report.table[kVbtChecksumOffset]}}},
      {"image",
       {{"path",
         report.image.path ? nlohmann::ordered_json(report.image.path->string()) : nlohmann::ordered_json(nullptr)},
        {"reused", report.image.reused},
        {"replaced_module", ReplacedModuleJson(report.image.replaced)},
        {"code", options.code},
        {"vars", options.vars}}},
      {"boot",
       {{"seconds", report.boot.seconds},
        {"exit_status", report.boot.exit_status},
        {"kept", optionalText(report.kept)},
        {"module_copies", report.boot.images},
        {"addresses", report.boot.addresses},
        {"failure", nullptr}}},
      {"counts", CountsJson(report)},
      {"steps", steps},
      {"changes", TableChangesJson(report.changes)},
      {"store", {{"size", report.store.size}, {"variables", StoreVariablesJson(report.store)}}},
      {"emulated",
       {{"agrees", report.emulated.Agrees()},
        {"table", report.emulated.table_agreement},
        {"store", report.emulated.store_agreement}}},
  };
}

}  // namespace peimrun
