#include "tools/qemu/ovmf_boot.h"

#include "standin/standin_contract.h"
#include "tools/common/hex_text.h"
#include "tools/qemu/qmp.h"

namespace qemurun {

std::string QemuOptionValue(const std::filesystem::path& path) {
  std::string value;
  // Absolute: a relative name that starts like "nbd:" or "http:" is still a local file.
  for (const char c : std::filesystem::absolute(path).string()) {
    value.push_back(c);
    if (c == ',') {
      value.push_back(',');
    }
  }
  return value;
}

std::vector<std::string> QemuArguments(const BootFiles& files) {
  const std::string port = hostlib::Hex(kDebugConsolePort, 3);
  const std::string exitPort = hostlib::Hex(kDebugExitPort, 2);
  std::vector<std::string> args{
      kQemuProgram,
      // The variable PEIM of the secure-boot build wants SMM and a secure flash.
      "-machine", "q35,smm=on", "-global", "driver=cfi.pflash01,property=secure,value=on", "-drive",
      // The file driver named: QEMU reads no protocol out of the name.
      "if=pflash,format=raw,unit=0,readonly=on,file.driver=file,file.filename=" + QemuOptionValue(files.code), "-drive",
      "if=pflash,format=raw,unit=1,file.driver=file,file.filename=" + QemuOptionValue(files.vars), "-fw_cfg",
      std::string("name=") + kTableFileName + ",file=" + QemuOptionValue(files.table), "-fw_cfg",
      std::string("name=") + kBoardFileName + ",file=" + QemuOptionValue(files.board), "-chardev",
      "file,id=standin,path=" + QemuOptionValue(files.log), "-device",
      "isa-debugcon,iobase=" + port + ",chardev=standin", "-device",
      "isa-debug-exit,iobase=" + exitPort + ",iosize=0x04", "-display", "none", "-net", "none", "-m", "256",
      // A reset ends QEMU, so that a guest that faults past repair ends the boot at once
      // instead of starting the firmware over until the time limit.
      "-no-reboot", "-chardev", "file,id=serial,path=" + QemuOptionValue(files.serial), "-serial", "chardev:serial",
      "-d", "int,cpu_reset", "-D", std::filesystem::absolute(files.cpu_log).string()};
  if (files.qmp) {
    args.insert(args.end(), {"-qmp", QmpServerArgument(*files.qmp)});
  }
  if (files.gdb_port) {
    args.insert(args.end(), {"-S", "-gdb", "tcp:127.0.0.1:" + std::to_string(*files.gdb_port)});
  }
  if (files.count_instructions) {
    args.insert(args.end(), {"-icount", "shift=0"});
  }
  return args;
}

hostlib::Result<RunOutcome> BootOvmf(const BootFiles& files, std::chrono::seconds timeout) {
  return RunWithTimeout(QemuArguments(files), files.output, timeout);
}

}  // namespace qemurun
