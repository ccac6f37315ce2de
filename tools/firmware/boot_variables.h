// The variables image `peim-run firmware` boots: a copy of the user's, with "SaSetup" written
// as `vars set` writes it, or with every copy firmware could read deleted as `vars delete`
// deletes it. The user's file is never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peimrun {

// `setup` none: boot with no "SaSetup". Throws RuntimeError naming `path`.
std::vector<uint8_t> VariablesForBoot(const std::string& path, const std::optional<std::vector<uint8_t>>& setup);

}  // namespace peimrun
