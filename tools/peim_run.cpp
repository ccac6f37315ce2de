#include "tools/peim_run.h"

#include <CLI/CLI.hpp>

#include "tools/boot_command.h"
#include "tools/convert_command.h"
#include "tools/patch_command.h"
#include "tools/text.h"
#include "tools/tool_error.h"

namespace peimrun {

namespace {

void PrintError(std::ostream& err, const std::string& command, const std::string& message) {
  err << command << ": error: " << Printable(message) << "\n";
}

}  // namespace

int RunPeimRun(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app("Runs the display patch PEI module on an emulated PEI Foundation.\n"
               "With no command, runs `boot`.",
               "peim-run");
  app.require_subcommand(0, 1);
  app.footer("Exit codes: 0 done, 1 runtime error, 2 usage error.");

  BootOptions boot;
  CLI::App* bootCommand = app.add_subcommand("boot", "a simulated boot on the built-in sample platform (the default)");
  AddBootOptions(*bootCommand, boot);

  PatchOptions patch;
  CLI::App* patchCommand = app.add_subcommand("patch", "run the module on a display table file and write the result");
  AddPatchOptions(*patchCommand, patch);

  ConvertOptions convert;
  CLI::App* convertCommand =
      app.add_subcommand("convert", "convert an authenticated variable store into a normal-format one");
  AddConvertOptions(*convertCommand, convert);

  std::string command = "peim-run";
  try {
    app.parse(argc, argv);
    if (patchCommand->parsed()) {
      command = "peim-run patch";
      return RunPatch(patch, out, err);
    }
    if (convertCommand->parsed()) {
      command = "peim-run convert";
      return RunConvert(convert, out);
    }
    command = "peim-run boot";
    return RunBoot(boot, out, err);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const std::string name = chosen.empty() ? "peim-run" : "peim-run " + chosen.front()->get_name();
    PrintError(err, name, std::string(error.what()) + " (see " + name + " --help)");
    return kExitUsageError;
  } catch (const UsageError& error) {
    PrintError(err, command, std::string(error.what()) + " (see " + command + " --help)");
    return kExitUsageError;
  } catch (const RuntimeError& error) {
    PrintError(err, command, error.what());
    return kExitRuntimeError;
  } catch (const std::exception& error) {
    PrintError(err, command, error.what());
    return kExitRuntimeError;
  }
}

}  // namespace peimrun
