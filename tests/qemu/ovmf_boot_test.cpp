// QEMU's argument vector: each path stays one option value whatever it holds, so a file name
// can never add an option of its own.
#include "tools/qemu/ovmf_boot.h"
#include "tools/qemu/qmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace qemurun {
namespace {

TEST(QemuArguments, CommasInPathsAreDoubledSoTheyStayInTheirValue) {
  const BootFiles files{"/c,readonly=off/code.fd", "/v/vars.fd", "/t,name=opt/x/vbt.bin", "/b/board.bin",
                        "/l,path=/etc/x/log",      "/o/out",     "/s/serial.log",         "/d/cpu.log"};
  const std::vector<std::string> args = QemuArguments(files);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], kQemuProgram);
  auto has = [&](const std::string& value) { return std::find(args.begin(), args.end(), value) != args.end(); };
  EXPECT_TRUE(has("if=pflash,format=raw,unit=0,readonly=on,file.driver=file,file.filename=/c,,readonly=off/code.fd"));
  EXPECT_TRUE(has("if=pflash,format=raw,unit=1,file.driver=file,file.filename=/v/vars.fd"));
  EXPECT_TRUE(has("name=opt/displaypatchpei/vbt,file=/t,,name=opt/x/vbt.bin"));
  EXPECT_TRUE(has("name=opt/displaypatchpei/board,file=/b/board.bin"));
  EXPECT_TRUE(has("file,id=standin,path=/l,,path=/etc/x/log"));
}

// A name that reads as a protocol ("http:", "nbd:") stays a local file: absolute, and the
// flash drives name the file driver.
TEST(QemuArguments, NamesThatLookLikeProtocolsStayLocalFiles) {
  const BootFiles files{
      "http://127.0.0.1:8767/code.fd", "nbd:keep/vars.fd",  "nbd:keep/vbt.bin",    "nbd:keep/board.bin",
      "nbd:keep/debugcon.log",         "nbd:keep/qemu.out", "nbd:keep/serial.log", "nbd:keep/cpu.log"};
  const std::string cwd = std::filesystem::current_path().string();
  const std::vector<std::string> args = QemuArguments(files);
  auto has = [&](const std::string& value) { return std::find(args.begin(), args.end(), value) != args.end(); };
  EXPECT_TRUE(has("if=pflash,format=raw,unit=0,readonly=on,file.driver=file,file.filename=" + cwd +
                  "/http://127.0.0.1:8767/code.fd"));
  EXPECT_TRUE(has("if=pflash,format=raw,unit=1,file.driver=file,file.filename=" + cwd + "/nbd:keep/vars.fd"));
  EXPECT_TRUE(has("name=opt/displaypatchpei/vbt,file=" + cwd + "/nbd:keep/vbt.bin"));
  EXPECT_TRUE(has("file,id=standin,path=" + cwd + "/nbd:keep/debugcon.log"));
  EXPECT_TRUE(has(cwd + "/nbd:keep/cpu.log"));
}

TEST(QemuArguments, DebugPortsAreTheStandInOnes) {
  const std::vector<std::string> args = QemuArguments({"c", "v", "t", "b", "l", "o", "s", "d"});
  EXPECT_NE(std::find(args.begin(), args.end(), "isa-debugcon,iobase=0x402,chardev=standin"), args.end());
  EXPECT_NE(std::find(args.begin(), args.end(), "isa-debug-exit,iobase=0xF4,iosize=0x04"), args.end());
}

// The stand-in's counts are instruction counts, and `make bench` compares two boots, only when
// virtual time advances one nanosecond a guest instruction; an ordinary boot runs at full speed.
TEST(QemuArguments, VirtualTimeCountsInstructionsOnlyWhenAsked) {
  qemurun::BootFiles files{"c", "v", "t", "b", "l", "o", "s", "d"};
  std::vector<std::string> args = QemuArguments(files);
  EXPECT_EQ(std::find(args.begin(), args.end(), "-icount"), args.end());
  files.count_instructions = true;
  args = QemuArguments(files);
  const auto option = std::find(args.begin(), args.end(), "-icount");
  ASSERT_NE(option, args.end());
  ASSERT_NE(option + 1, args.end());
  EXPECT_EQ(option[1], "shift=0");
}

// A fault or a reset must end QEMU with its traces: the serial port and QEMU's CPU log go to
// files, a reset ends QEMU, and only a debugging boot waits, paused, for gdb.
TEST(QemuArguments, TracesEveryBootAndWaitsOnlyForADebugger) {
  BootFiles files{"c", "v", "t", "b", "l", "o", "/s,x/serial.log", "/d,x/cpu.log"};
  std::vector<std::string> args = QemuArguments(files);
  auto has = [&](const std::string& value) { return std::find(args.begin(), args.end(), value) != args.end(); };
  auto after = [&](const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    return at == args.end() || at + 1 == args.end() ? std::string() : at[1];
  };
  EXPECT_TRUE(has("-no-reboot"));
  EXPECT_TRUE(has("file,id=serial,path=/s,,x/serial.log"));
  EXPECT_EQ(after("-serial"), "chardev:serial");
  EXPECT_EQ(after("-d"), "int,cpu_reset");
  EXPECT_EQ(after("-D"), "/d,x/cpu.log");  // a file name, not an option list
  EXPECT_FALSE(has("-S"));
  EXPECT_FALSE(has("-gdb"));
  EXPECT_FALSE(has("-qmp"));

  files.qmp = "/q/qmp";
  files.gdb_port = 1234;
  args = QemuArguments(files);
  EXPECT_EQ(after("-qmp"), QmpServerArgument("/q/qmp"));
  EXPECT_TRUE(has("-S"));
  EXPECT_EQ(after("-gdb"), "tcp:127.0.0.1:1234");
}

}  // namespace
}  // namespace qemurun
