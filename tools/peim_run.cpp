#include "tools/peim_run.h"

#include <functional>
#include <string>
#include <vector>

#include "tools/boot_command.h"
#include "tools/command_line.h"
#include "tools/convert_command.h"
#include "tools/patch_command.h"
#include "tools/text.h"
#include "tools/tool_error.h"
#include "tools/vars_command.h"

namespace peimrun {

namespace {

struct Command {
  CommandSpec spec;
  std::function<int(const ParsedArgs&, std::ostream& out, std::ostream& err)> run;
};

std::vector<Command> Commands() {
  return {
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
      {VarsListCommand(),
       [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
         return RunVarsList(VarsListOptionsFrom(args), out);
       }},
      {VarsSetCommand(),
       [](const ParsedArgs& args, std::ostream& out, std::ostream&) {
         return RunVarsSet(VarsSetOptionsFrom(args), out);
       }},
  };
}

constexpr const char* kDefaultCommand = "boot";

std::string RootHelp(const std::vector<Command>& commands) {
  std::string help =
      "Usage: peim-run [COMMAND] [OPTIONS]\n\n"
      "Runs the display patch PEI module on an emulated PEI Foundation.\n"
      "With no command, runs `boot`, which takes its options here too: peim-run --board-id 5\n\n"
      "Commands:\n";
  size_t width = 0;
  for (const Command& command : commands) {
    width = std::max(width, command.spec.name.size());
  }
  for (const Command& command : commands) {
    help += "  " + command.spec.name + std::string(width + 2 - command.spec.name.size(), ' ') +
            command.spec.summary + "\n";
  }
  help += "\nRun `peim-run COMMAND --help` for a command's options.\n"
          "Exit codes: 0 done, 1 runtime error, 2 usage error.\n";
  return help;
}

// The command named by the first words of `args`, and how many words its name takes. Command
// names of two words ("fd list") are matched before their one-word group ("fd").
const Command* MatchCommand(const std::vector<Command>& commands, const std::vector<std::string>& args,
                            size_t* words) {
  const Command* best = nullptr;
  for (const Command& command : commands) {
    const std::string& name = command.spec.name;
    std::string joined;
    for (size_t n = 0; n < args.size(); ++n) {
      joined += (n == 0 ? "" : " ") + args[n];
      if (joined == name && (best == nullptr || n + 1 > *words)) {
        best = &command;
        *words = n + 1;
      }
      if (joined.size() >= name.size()) {
        break;
      }
    }
  }
  return best;
}

// The commands whose name starts with the word `group` and a space ("fd list" for "fd").
std::vector<const Command*> GroupMembers(const std::vector<Command>& commands, const std::string& group) {
  std::vector<const Command*> members;
  for (const Command& command : commands) {
    if (command.spec.name.rfind(group + " ", 0) == 0) {
      members.push_back(&command);
    }
  }
  return members;
}

void PrintError(std::ostream& err, const std::string& command, const std::string& message) {
  err << command << ": error: " << Printable(message) << "\n";
}

}  // namespace

int RunPeimRun(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const std::vector<Command> commands = Commands();

  std::string name = "peim-run";
  try {
    size_t words = 0;
    const Command* command = MatchCommand(commands, args, &words);
    if (command == nullptr) {
      if (args.empty() || args.front().rfind("-", 0) == 0) {
        if (AsksForHelp(args)) {
          out << RootHelp(commands);
          return kExitDone;
        }
        command = MatchCommand(commands, {kDefaultCommand}, &words);
        words = 0;
      } else {
        const std::vector<const Command*> members = GroupMembers(commands, args.front());
        if (members.empty()) {
          throw UsageError("unknown command " + Quoted(args.front()));
        }
        name += " " + args.front();
        std::string choices;
        for (const Command* member : members) {
          choices += (choices.empty() ? "" : ", ") + member->spec.name.substr(args.front().size() + 1);
        }
        if (args.size() > 1 && args[1].rfind("-", 0) != 0) {
          throw UsageError("unknown command " + Quoted(args[1]) + "; the commands are " + choices);
        }
        if (AsksForHelp(args)) {
          for (const Command* member : members) {
            out << CommandHelp(member->spec) << "\n";
          }
          return kExitDone;
        }
        throw UsageError("give a command: " + choices);
      }
    }
    name = "peim-run " + command->spec.name;
    const std::span<const std::string> rest(args.data() + words, args.size() - words);
    if (AsksForHelp(rest)) {
      out << CommandHelp(command->spec);
      return kExitDone;
    }
    return command->run(ParseCommandArgs(command->spec, rest), out, err);
  } catch (const UsageError& error) {
    PrintError(err, name, std::string(error.what()) + " (see " + name + " --help)");
    return kExitUsageError;
  } catch (const RuntimeError& error) {
    PrintError(err, name, error.what());
    return kExitRuntimeError;
  } catch (const std::exception& error) {
    PrintError(err, name, error.what());
    return kExitRuntimeError;
  }
}

}  // namespace peimrun
