#include "tools/firmware/gdb_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "standin/standin_contract.h"
#include "tools/common/hex_text.h"
#include "tools/firmware/firmware_files.h"
#include "tools/firmware/private_files.h"
#include "tools/pe/image_reader.h"
#include "tools/pe/source_place.h"
#include "tools/shared/file_descriptor.h"
#include "tools/shared/input_file.h"
#include "tools/shared/text.h"
#include "tools/shared/tool_error.h"

namespace peimrun {

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultBreak[] = "PeimEntry";
constexpr char kScriptName[] = "module.gdb";

// Turns a parse failure into a RuntimeError led by `what`, so each caller names which of the two
// images failed.
pe::Image Parsed(std::span<const uint8_t> file, const char* what) {
  hostlib::Result<pe::Image> image = pe::ParseImage(file);
  if (!image) {
    throw RuntimeError(std::string(what) + ": " + image.error());
  }
  return std::move(*image);
}

// A private folder for the script when nothing keeps the boot's files.
class ScriptDirectory {
 public:
  // The user's folder is never removed; a failure to create it is not reported here but when the
  // folder is opened to write the script.
  explicit ScriptDirectory(const std::optional<std::string>& keep) {
    if (keep) {
      path_ = *keep;
      std::error_code error;
      fs::create_directories(path_, error);
      return;
    }
    std::string name = (fs::temp_directory_path() / "peim-run-gdb-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) {
      throw RuntimeError("cannot make a temporary folder for the gdb script");
    }
    path_ = name;
    owned_ = true;
  }
  ScriptDirectory(const ScriptDirectory&) = delete;
  ScriptDirectory& operator=(const ScriptDirectory&) = delete;
  ~ScriptDirectory() {
    if (owned_) {
      std::error_code error;
      fs::remove_all(path_, error);
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool owned_ = false;
};

}  // namespace

std::string GdbScript(const fs::path& debugImagePath, std::span<const uint8_t> debugImage,
                      std::span<const uint8_t> image, const std::map<std::string, uint32_t>& copies,
                      const std::string& function, uint16_t port) {
  const pe::Image debug = Parsed(debugImage, "the module's debug image");
  const pe::Image booted = Parsed(image, "the module's image");
  std::string script =
      "# Written by peim-run firmware --gdb: the module's symbols where each copy runs, and QEMU's\n"
      "# gdb server. The flash image and its debug link differ only in their headers' size, so\n"
      "# one offset a copy takes the debug image's layout onto the copy.\n"
      "set pagination off\n"
      "set confirm off\n"
      "set architecture i386\n";
  // The memory copy comes before the volume copy; a copy the boot did not report is skipped, so an
  // empty map gives a script with only the connection and the breakpoint.
  for (const char* copy : {kCopyMemory, kCopyVolume}) {
    const auto base = copies.find(copy);
    if (base == copies.end()) {
      continue;
    }
    // The offset depends on both images' layouts and the copy's base; one copy that cannot be
    // placed fails the whole script.
    const hostlib::Result<int64_t> offset = pe::GdbSymbolFileOffset(booted, debug, base->second);
    if (!offset) {
      throw RuntimeError("the module's debug image cannot give its symbols: " + offset.error());
    }
    const hostlib::Result<std::string> line = pe::GdbAddSymbolFileLine(debugImagePath, *offset);
    if (!line) {
      throw RuntimeError(line.error());
    }
    script += "# " + std::string(copy) + " at " + hostlib::Hex(base->second, 8) + "\n" + *line + "\n";
  }
  script += "target remote 127.0.0.1:" + std::to_string(port) + "\n";
  script += "break " + function + "\n";
  return script;
}

uint16_t FreeLocalPort() {
  // Binding to port 0 on the loopback address lets the kernel choose an unused port, which
  // getsockname then reads back; the socket is closed before QEMU binds it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw RuntimeError("cannot open a socket to find a free port for gdb");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  const bool found = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  if (!found) {
    throw RuntimeError("cannot find a free local port for gdb (give --gdb-port)");
  }
  return ntohs(address.sin_port);
}

BootResult BootUnderGdb(const FirmwareOptions& options, BootRequest request, const std::optional<fs::path>& filesDir,
                        std::ostream& err) {
  // Without a files folder the message names the bare file name, and the check below fails without
  // looking at the disk.
  const fs::path debugImagePath = filesDir ? *filesDir / kModuleDebugImageName : fs::path(kModuleDebugImageName);
  std::error_code error;
  if (!filesDir || !fs::is_regular_file(debugImagePath, error)) {
    throw RuntimeError("cannot find the module's debug image " + Quoted(debugImagePath.string()) +
                       " beside this program: run `make firmware`");
  }
  const std::vector<uint8_t> debugImage = ReadInputFile(debugImagePath.string(), "module debug image");
  // Checked only after the debug image is read, so a missing debug image is reported first.
  if (request.symbols == nullptr) {
    throw RuntimeError("cannot read the module's image and link map for gdb");
  }

  err << "peim-run firmware: a first boot, to learn where the module runs\n";
  // The first boot keeps no files, so only the second boot's files end up in --keep's folder.
  BootRequest first = request;
  first.keep.reset();
  const BootResult learned = BootFirmware(first, err);

  // A given --gdb-port is used as it stands; only without one is a free port looked for.
  const uint16_t port = options.gdb_port ? static_cast<uint16_t>(*options.gdb_port) : FreeLocalPort();
  const ScriptDirectory folder(options.keep);
  const fs::path script = folder.path() / kScriptName;
  const std::string text = GdbScript(debugImagePath, debugImage, request.symbols->image(), learned.images,
                                     options.break_at.value_or(kDefaultBreak), port);
  {
    // Into --keep's folder too: made anew, never through a link.
    FileDescriptor dir(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    try {
      if (dir.get() < 0) {
        throw RuntimeError(SystemError(errno));
      }
      WritePrivateFile(dir.get(), kScriptName, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    } catch (const RuntimeError& failure) {
      throw RuntimeError("cannot write the gdb script " + Quoted(script.string()) + ": " + failure.what());
    }
  }
  err << "peim-run firmware: QEMU waits, paused, for gdb on 127.0.0.1:" << port
      << "; the time limit runs only while the guest runs with no debugger attached. Attach with:\n"
      << "  gdb -x " << script.string() << "\n"
      << "  (the module's symbols at each copy it runs from, a breakpoint at "
      << options.break_at.value_or(kDefaultBreak) << "; `continue` runs the boot to its end)\n";
  // Flushed before the second boot because that boot blocks while QEMU waits for gdb, and the user
  // needs the attach command first.
  err.flush();
  request.gdb_port = port;
  BootResult result = BootFirmware(request, err);
  // A difference only warns: the result stands, but the script's symbols may not match where this
  // boot ran the module.
  if (result.images != learned.images) {
    err << "peim-run firmware: warning: the module ran at other places than the first boot showed; "
           "gdb's symbols were placed where the first boot ran it\n";
  }
  return result;
}

}  // namespace peimrun
