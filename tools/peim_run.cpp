/*
 * Builds the description of the `peim-run` command line and runs it. The description holds the
 * program name, its help text, and a table that pairs each subcommand's definition with a lambda.
 * It also names `boot` as the default command and carries the version string. RunPeimRun passes
 * the description, argv and the two streams to RunProgram. RunProgram chooses a command and calls
 * its lambda. Each call builds a fresh description, and no state is kept between calls.
 */
#include "tools/peim_run.h"

#include "tools/display/boot_command.h"
#include "tools/display/patch_command.h"
#include "tools/display/sample_table_command.h"
#include "tools/display/show_command.h"
#include "tools/fd/fd_command.h"
#include "tools/fd/fd_diff_command.h"
#include "tools/fd/fd_extract_command.h"
#include "tools/firmware/firmware_command.h"
#include "tools/shared/program.h"
#include "tools/variables/convert_command.h"
#include "tools/variables/vars_command.h"

namespace peimrun {

namespace {

// The version is copied into a std::string, so the returned Program owns its own text rather than
// pointing at the caller's string_view.
Program PeimRun(std::string_view version) {
  // Every table entry has the same shape. The XxxOptionsFrom(args) call turns the parsed arguments
  // into that command's typed options. The matching RunXxx then writes its report to `out` and
  // errors to `err`, and returns the exit code.
  return {
      "peim-run",
      "Runs the display patch PEI module on an emulated PEI Foundation, and reads and writes the\n"
      "firmware images and variable stores it meets.\n"
      "With no command, runs `boot`, which takes its options here too: peim-run --board-id 5\n",
      {
          {BootCommand(), [](const ParsedArgs& args, std::ostream& out,
                             std::ostream& err) { return RunBoot(BootOptionsFrom(args), out, err); }},
          {PatchCommand(), [](const ParsedArgs& args, std::ostream& out,
                              std::ostream& err) { return RunPatch(PatchOptionsFrom(args), out, err); }},
          {ShowCommand(), [](const ParsedArgs& args, std::ostream& out,
                             std::ostream& err) { return RunShow(ShowOptionsFrom(args), out, err); }},
          {SampleTableCommand(),
           [](const ParsedArgs& args, std::ostream& out, std::ostream& err) {
             // The sample-table entry is written across several lines only because of its length;
             // it works like every other entry.
             return RunSampleTable(SampleTableOptionsFrom(args), out, err);
           }},
          {ConvertCommand(), [](const ParsedArgs& args, std::ostream& out,
                                std::ostream& err) { return RunConvert(ConvertOptionsFrom(args), out, err); }},
          {FirmwareCommand(), [](const ParsedArgs& args, std::ostream& out,
                                 std::ostream& err) { return RunFirmware(FirmwareOptionsFrom(args), out, err); }},
          {FdListCommand(), [](const ParsedArgs& args, std::ostream& out,
                               std::ostream& err) { return RunFdList(FdListOptionsFrom(args), out, err); }},
          {FdInsertCommand(), [](const ParsedArgs& args, std::ostream& out,
                                 std::ostream& err) { return RunFdInsert(FdInsertOptionsFrom(args), out, err); }},
          {FdReplaceCommand(), [](const ParsedArgs& args, std::ostream& out,
                                  std::ostream& err) { return RunFdReplace(FdReplaceOptionsFrom(args), out, err); }},
          {FdRemoveCommand(), [](const ParsedArgs& args, std::ostream& out,
                                 std::ostream& err) { return RunFdRemove(FdRemoveOptionsFrom(args), out, err); }},
          {FdExtractCommand(), [](const ParsedArgs& args, std::ostream& out,
                                  std::ostream& err) { return RunFdExtract(FdExtractOptionsFrom(args), out, err); }},
          {FdDiffCommand(),
           [](const ParsedArgs& args, std::ostream& out, std::ostream& err) {
             // Of all the entries, only the fd diff entry passes a third value, kExitDiffTrouble,
             // after its command and its runner.
             return RunFdDiff(FdDiffOptionsFrom(args), out, err);
           },
           kExitDiffTrouble},
          {VarsListCommand(), [](const ParsedArgs& args, std::ostream& out,
                                 std::ostream& err) { return RunVarsList(VarsListOptionsFrom(args), out, err); }},
          {VarsGetCommand(), [](const ParsedArgs& args, std::ostream& out,
                                std::ostream& err) { return RunVarsGet(VarsGetOptionsFrom(args), out, err); }},
          {VarsSetCommand(), [](const ParsedArgs& args, std::ostream& out,
                                std::ostream& err) { return RunVarsSet(VarsSetOptionsFrom(args), out, err); }},
          {VarsDeleteCommand(), [](const ParsedArgs& args, std::ostream& out,
                                   std::ostream& err) { return RunVarsDelete(VarsDeleteOptionsFrom(args), out, err); }},
      },
      "boot",
      std::string(version)};
}

}  // namespace

// The exit code is whatever RunProgram returns for the description built on this call.
int RunPeimRun(int argc, const char* const* argv, std::ostream& out, std::ostream& err, std::string_view version) {
  return RunProgram(PeimRun(version), argc, argv, out, err);
}

}  // namespace peimrun
