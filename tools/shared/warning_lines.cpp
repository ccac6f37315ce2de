/*
 * Writes each warning as its own escaped line on standard error, and condenses the warnings into
 * the single message `--strict` fails with.
 */
#include "tools/shared/warning_lines.h"

#include "tools/shared/text.h"

namespace peimrun {

void PrintWarnings(std::ostream& err, const std::string& command, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    err << command << ": warning: " << Printable(warning) << "\n";
  }
}

// Needs at least one warning. Three warnings give "--strict: FIRST (and 2 more warnings)", and two
// give "(and 1 more warning)".
std::string StrictRefusal(const std::vector<std::string>& warnings) {
  std::string text = "--strict: " + warnings.front();
  if (warnings.size() > 1) {
    text += " (and " + std::to_string(warnings.size() - 1) + " more warning" + (warnings.size() > 2 ? "s" : "") + ")";
  }
  return text;
}

}  // namespace peimrun
