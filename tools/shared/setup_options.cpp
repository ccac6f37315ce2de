/*
 * Declares the SaSetup options for each kind of command and turns their parsed values into the
 * variable's bytes. SetupOptions gives the declarations and help for one SetupUse, and
 * SetupNumberConflicts pairs the three numbers against a command's other options. ReadSetupNumbers
 * collects what was given, and SetupData checks each value and fills in the defaults.
 */
#include "tools/shared/setup_options.h"

#include "emu/platform.h"
#include "entry/sa_setup.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace {

// "SaSetup byte 72, PanelPowerOnDelay": the byte from the module's own offset.
std::string ByteWords(uintptr_t offset, const char* field) { return "byte " + std::to_string(offset) + ", " + field; }

// With no value, `fallback` is returned unchecked. A given value must fit one byte: `--enable-a
// 300` throws "--enable-a 300 is out of range 0..255".
uint8_t SetupByte(const char* option, std::optional<uint32_t> value, uint8_t fallback) {
  if (!value) {
    return fallback;
  }
  if (*value > kLargestSetupByte) {
    throw UsageError(std::string(option) + " " + std::to_string(*value) + " is out of range 0.." +
                     std::to_string(kLargestSetupByte));
  }
  return static_cast<uint8_t>(*value);
}

}  // namespace

// Enable help always ends with its default, and delay help only when `defaults` has a delay.
std::vector<OptionSyntax> SetupOptions(SetupUse use, const SetupDefaults& defaults) {
  const std::string delayWords = ByteWords(kPanelPowerOnDelayOffset, "PanelPowerOnDelay in ms");
  const std::string enableAWords = ByteWords(kDisplayPatchEnableAOffset, "DisplayPatchEnableA");
  const std::string enableBWords = ByteWords(kDisplayPatchEnableBOffset, "DisplayPatchEnableB");
  auto defaultWords = [](uint8_t value) { return ", default " + std::to_string(value); };
  // `vars set` names the variable in quotes, as its other options name a variable.
  const std::string variable = use == SetupUse::kDelaySelectsSetup ? "\"SaSetup\" " : "SaSetup ";
  OptionSyntax delay{kPowerOnDelayOption, ValueKind::Number, "MS", kLargestSetupByte, variable + delayWords};
  OptionSyntax enableA{kEnableAOption, ValueKind::Number, "N", kLargestSetupByte,
                       variable + enableAWords + defaultWords(defaults.enable_a)};
  OptionSyntax enableB{kEnableBOption, ValueKind::Number, "N", kLargestSetupByte,
                       variable + enableBWords + defaultWords(defaults.enable_b)};
  if (defaults.power_on_delay) {
    delay.help += defaultWords(*defaults.power_on_delay);
  }
  // The cases differ only in order, in the extra --setup entry, and in the delay's help.
  switch (use) {
    case SetupUse::kSampleDefaults:
      return {enableA, enableB, delay};
    case SetupUse::kDelayOrFile:
      return {
          delay,
          enableA,
          enableB,
          {kSetupFileOption, ValueKind::Text, "FILE", 0, "the whole SaSetup variable, instead of the three numbers"}};
    case SetupUse::kDelaySelectsSetup:
      // This replaces the help built above, so any default words for the delay are dropped here.
      delay.help = "write \"SaSetup\" instead: " + delayWords;
      return {delay, enableA, enableB};
  }
  // Reached only by a SetupUse value that none of the cases names.
  return {};
}

// With others {--setup, --no-setup} and othersFirst set, there are six pairs: (--setup,
// --power-on-delay), (--setup, --enable-a), (--setup, --enable-b), then the same three for
// --no-setup. Unset, the numbers lead each pair and the outer loop.
std::vector<std::pair<std::string, std::string>> SetupNumberConflicts(std::initializer_list<const char*> others,
                                                                      bool othersFirst) {
  std::vector<std::pair<std::string, std::string>> conflicts;
  const char* const numbers[] = {kPowerOnDelayOption, kEnableAOption, kEnableBOption};
  if (othersFirst) {
    for (const char* other : others) {
      for (const char* number : numbers) {
        conflicts.emplace_back(other, number);
      }
    }
  } else {
    for (const char* number : numbers) {
      for (const char* other : others) {
        conflicts.emplace_back(number, other);
      }
    }
  }
  return conflicts;
}

SetupNumbers ReadSetupNumbers(const ParsedArgs& args) {
  return {args.Number(kPowerOnDelayOption), args.Number(kEnableAOption), args.Number(kEnableBOption)};
}

std::vector<uint8_t> SetupData(const SetupNumbers& numbers, const SetupDefaults& defaults) {
  // In this order, so that the first option out of range is the one named.
  const uint8_t delay = SetupByte(kPowerOnDelayOption, numbers.power_on_delay, defaults.power_on_delay.value_or(0));
  const uint8_t enableA = SetupByte(kEnableAOption, numbers.enable_a, defaults.enable_a);
  const uint8_t enableB = SetupByte(kEnableBOption, numbers.enable_b, defaults.enable_b);
  // Note the argument order: enable A, enable B, then the delay.
  return emu::SaSetupData(enableA, enableB, delay);
}

// Each CHAR16 unit becomes two bytes, low byte first, so the 'S' unit 0x0053 gives 0x53, 0x00.
std::vector<uint8_t> SaSetupNameBytes() {
  std::vector<uint8_t> name;
  for (const CHAR16 unit : kSaSetupVariableName) {
    name.push_back(static_cast<uint8_t>(unit));
    name.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return name;
}

}  // namespace peimrun
