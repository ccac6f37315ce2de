/*
 * Runs the display patch in emulation for the input a firmware boot used, and compares the
 * emulated table and store with the firmware's. The emulated store comes from converting the
 * booted variables image, as `convert` would. Agreement turns each pair into a short verdict:
 * agreement, differing sizes, or a count of differing bytes. The gate text records whether the
 * emulated run armed the patch and why.
 */
#include "tools/firmware/emulated_comparison.h"

#include <algorithm>

#include "tools/display/patch_report.h"
#include "tools/store/locate.h"
#include "tools/store/writer.h"
#include "tools/variables/conversion_run.h"
#include "tools/variables/store_walk.h"

namespace peimrun {

namespace {

// The normal-format store `convert` makes of the booted variables image: its size field's bytes.
std::optional<std::vector<uint8_t>> EmulatedStore(std::span<const uint8_t> vars) {
  // Each step that fails yields none: no authenticated store, no conversion source, a conversion
  // callback other than EFI_SUCCESS or no output, or a malformed output store.
  const hostlib::Result<store::StoreLocation> located = store::LocateAuthenticatedStore(vars);
  if (!located) {
    return std::nullopt;
  }
  const hostlib::Result<ConversionSource> source = SourceForConversion(vars, *located);
  if (!source) {
    return std::nullopt;
  }
  const ConversionResult run = RunConversion(source->bytes);
  if (run.callback_status != EFI_SUCCESS || !run.output) {
    return std::nullopt;
  }
  const OutputStore store = ReadOutputStore(*run.output);
  if (!store.well_formed) {
    return std::nullopt;
  }
  // Only the first store.size bytes are kept, so output past the store's own size field takes no
  // part in the comparison.
  return std::vector<uint8_t>(run.output->begin(), run.output->begin() + store.size);
}

}  // namespace

std::string Agreement(std::span<const uint8_t> firmware, const std::optional<std::vector<uint8_t>>& emulated) {
  if (!emulated) {
    return "the emulated run made none";
  }
  if (std::ranges::equal(firmware, *emulated)) {
    return kAgrees;
  }
  // When the lengths differ only the two sizes are given, since a byte walk would index past the
  // shorter one.
  if (firmware.size() != emulated->size()) {
    return std::to_string(firmware.size()) + " bytes in firmware, " + std::to_string(emulated->size()) + " emulated";
  }
  // Same length but unequal contents: differing bytes are counted and the lowest offset kept. For
  // example, 01 02 03 04 against 01 09 03 08 gives "2 bytes differ, the first at offset 1".
  size_t differing = 0;
  size_t first = firmware.size();
  for (size_t i = 0; i < firmware.size(); ++i) {
    if (firmware[i] != (*emulated)[i]) {
      first = std::min(first, i);
      ++differing;
    }
  }
  return std::to_string(differing) + " bytes differ, the first at offset " + std::to_string(first);
}

EmulatedComparison CompareWithEmulatedRun(const DisplayRunInput& input, std::span<const uint8_t> firmwareTable,
                                          std::span<const uint8_t> firmwareStore, std::span<const uint8_t> bootedVars) {
  const DisplayRunResult emulated = RunDisplayPatch(input);
  const DisplayReport emulatedReport = MakeDisplayReport(input, emulated);
  EmulatedComparison comparison;
  // The gate reads, for example, "armed: " followed by the emulated report's gate reason.
  comparison.gate = (emulatedReport.steps.armed ? "armed: " : "not armed: ") + emulatedReport.steps.gate_reason;
  comparison.table_agreement = Agreement(firmwareTable, emulated.table);
  comparison.store_agreement = Agreement(firmwareStore, EmulatedStore(bootedVars));
  return comparison;
}

}  // namespace peimrun
