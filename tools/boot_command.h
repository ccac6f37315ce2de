// `peim-run boot`: a simulated boot of the module on the built-in sample platform.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

namespace CLI {
class App;
}  // namespace CLI

namespace peimrun {

struct BootOptions {
  std::optional<uint32_t> board_id;
  std::optional<uint32_t> board_sub_id;
  std::optional<uint32_t> enable_a;
  std::optional<uint32_t> enable_b;
  std::optional<uint32_t> power_on_delay;
  bool json = false;
};

void AddBootOptions(CLI::App& command, BootOptions& options);

// Prints the report; throws RuntimeError when the callback fails.
int RunBoot(const BootOptions& options, std::ostream& out);

}  // namespace peimrun
