// The variables image `peim-run firmware` boots: a copy of the user's, with "SaSetup" written
// as `vars set` writes it, or with every copy firmware could read deleted as `vars delete`
// deletes it. The user's file is never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peimrun {

struct BootVariables {
  std::vector<uint8_t> bytes;
  bool setup_deleted = false;  // the copy held "SaSetup", which was deleted for the boot
};

// `setup` none: boot with no "SaSetup". Throws RuntimeError naming `path`.
BootVariables VariablesForBoot(const std::string& path, const std::optional<std::vector<uint8_t>>& setup);

}  // namespace peimrun
