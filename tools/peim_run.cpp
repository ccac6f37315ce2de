#include "tools/peim_run.h"

#include "tools/boot_command.h"
#include "tools/command_line.h"
#include "tools/convert_command.h"
#include "tools/fd_command.h"
#include "tools/patch_command.h"
#include "tools/vars_command.h"

namespace peimrun {

namespace {

Program PeimRun() {
  return {"peim-run",
          "Runs the display patch PEI module on an emulated PEI Foundation, and reads and writes the\n"
          "firmware images and variable stores it meets.\n"
          "With no command, runs `boot`, which takes its options here too: peim-run --board-id 5\n",
          {
              {BootCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream& err) {
                 return RunBoot(BootOptionsFrom(args), out, err);
               }},
              {PatchCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream& err) {
                 return RunPatch(PatchOptionsFrom(args), out, err);
               }},
              {ConvertCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
                 return RunConvert(ConvertOptionsFrom(args), out);
               }},
              {FdListCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream& err) {
                 return RunFdList(FdListOptionsFrom(args), out, err);
               }},
              {FdInsertCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
                 return RunFdInsert(FdInsertOptionsFrom(args), out);
               }},
              {FdReplaceCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
                 return RunFdReplace(FdReplaceOptionsFrom(args), out);
               }},
              {FdRemoveCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
                 return RunFdRemove(FdRemoveOptionsFrom(args), out);
               }},
              {VarsListCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
                 return RunVarsList(VarsListOptionsFrom(args), out);
               }},
              {VarsSetCommand(),
               [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
                 return RunVarsSet(VarsSetOptionsFrom(args), out);
               }},
          },
          "boot"};
}

}  // namespace

int RunPeimRun(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return RunProgram(PeimRun(), argc, argv, out, err);
}

}  // namespace peimrun
