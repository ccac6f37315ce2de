// The options that give "SaSetup" (`--power-on-delay`, `--enable-a`, `--enable-b` and
// `--setup`), declared once for `boot`, `patch`, `firmware` and `vars set`, with the variable's
// name and the enable bytes' default. Where the commands differ, it is said here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/shared/command_line.h"

namespace peimrun {

// The enable bytes' value when a command is given none: the gate open.
inline constexpr uint8_t kDefaultEnable = 1;
// Each of the three numbers is one byte of the variable.
inline constexpr uint32_t kLargestSetupByte = 0xFF;

inline constexpr char kPowerOnDelayOption[] = "--power-on-delay";
inline constexpr char kEnableAOption[] = "--enable-a";
inline constexpr char kEnableBOption[] = "--enable-b";
inline constexpr char kSetupFileOption[] = "--setup";

// How a command takes the setup options.
enum class SetupUse {
  // `boot`: each number defaults to the sample platform's value; there is no --setup.
  kSampleDefaults,
  // `patch` and `firmware`: the delay or --setup (the whole variable from a file) is
  // required; the enable bytes default to kDefaultEnable.
  kDelayOrFile,
  // `vars set`: the delay selects the "SaSetup" form over a named variable; the enable bytes
  // need it and default to kDefaultEnable.
  kDelaySelectsSetup,
};

// The values of the numbers not given: the enable bytes' default, and for `boot` the delay.
struct SetupDefaults {
  uint8_t enable_a = kDefaultEnable;
  uint8_t enable_b = kDefaultEnable;
  std::optional<uint8_t> power_on_delay;  // none: the command requires it
};

// The options in the command's help order (`boot`: enable A, enable B, delay; the others:
// delay, enable A, enable B, then --setup for kDelayOrFile), each help naming its byte of the
// variable and its default.
std::vector<OptionSyntax> SetupOptions(SetupUse use, const SetupDefaults& defaults = {});

// Each of `others` against the three numbers, in the order the command's help lists the
// conflicts (`others` first when `othersFirst`): --setup and --no-setup for `patch` and
// `firmware`, the named variable's options for `vars set`.
std::vector<std::pair<std::string, std::string>> SetupNumberConflicts(std::initializer_list<const char*> others,
                                                                      bool othersFirst);

// The three numbers as given; none when not given.
struct SetupNumbers {
  std::optional<uint32_t> power_on_delay;
  std::optional<uint32_t> enable_a;
  std::optional<uint32_t> enable_b;
};

SetupNumbers ReadSetupNumbers(const ParsedArgs& args);

// The 598 bytes of "SaSetup" from the numbers, each one not given taken from `defaults` (the
// delay must be one or the other). A number above kLargestSetupByte is a UsageError naming its
// option.
std::vector<uint8_t> SetupData(const SetupNumbers& numbers, const SetupDefaults& defaults = {});

// "SaSetup" as a store holds the name: UTF-16LE with its terminator.
std::vector<uint8_t> SaSetupNameBytes();

}  // namespace peimrun
