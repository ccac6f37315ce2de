// The image's budgets: every figure `make budgets` measures stays at or under the ceiling
// recorded for it. The figures come from the same script that prints them, run here in its
// machine-readable mode, so the guard and the report cannot measure differently. Sizes and
// stack depths of a built image are deterministic: this is a build check, not a timing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Figure {
  std::string name;
  std::string value;    // "-" when the script does not measure it
  std::string ceiling;  // "-" when no ceiling is recorded for it
};

struct Report {
  std::vector<Figure> figures;
  int status = -1;
};

Report RunBudgets() {
  const std::string command =
      std::string("'") + PEIM_BUDGETS_SCRIPT + "' --figures '" + PEIM_IMAGE_PATH + "' '" + PEIM_BUDGET_CEILINGS + "'";
  Report report;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) {
    return report;
  }
  std::string text;
  char buffer[256];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), out)) > 0;) {
    text.append(buffer, n);
  }
  report.status = pclose(out);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Figure figure;
    if (words >> figure.name >> figure.value >> figure.ceiling) {
      report.figures.push_back(figure);
    }
  }
  return report;
}

TEST(Budgets, EveryFigureIsAtOrUnderItsCeiling) {
  ASSERT_TRUE(std::filesystem::exists(PEIM_IMAGE_PATH))
      << "no " << PEIM_IMAGE_PATH << ": run `make firmware` to build the IA-32 image";
  const Report report = RunBudgets();
  ASSERT_TRUE(WIFEXITED(report.status) && WEXITSTATUS(report.status) == 0)
      << PEIM_BUDGETS_SCRIPT << " could not measure the image (its error is above)";

  for (const char* required : {"text_and_rdata", "writable_bytes", "import_bytes", "stack_PeimEntry",
                               "stack_PatchDisplayTable", "stack_ConvertVariableStore"}) {
    EXPECT_TRUE(
        std::any_of(report.figures.begin(), report.figures.end(), [&](const Figure& f) { return f.name == required; }))
        << required << " is neither measured nor given a ceiling";
  }
  for (const Figure& f : report.figures) {
    if (f.value == "-") {
      ADD_FAILURE() << f.name << " has a ceiling, but nothing measures it";
    } else if (f.ceiling == "-") {
      ADD_FAILURE() << f.name << " is measured, but " << PEIM_BUDGET_CEILINGS << " records no ceiling for it";
    } else {
      EXPECT_LE(std::stoull(f.value), std::stoull(f.ceiling))
          << f.name << " is " << f.value << " bytes, over its ceiling of " << f.ceiling;
    }
  }
}

}  // namespace
