/*
 * Reads the text of QEMU's interrupt log one line at a time. Each `key=hex` field is parsed by
 * HexAfter. FirstException keeps the first line that carries all four fields it needs and names a
 * processor exception not raised by INT. TripleFault is a plain substring search over the whole
 * log, and ExceptionName turns a vector into its mnemonic.
 */
#include "tools/qemu/cpu_log.h"

#include <charconv>

namespace qemurun {

namespace {

// Vectors 0 to 0x1F are the processor's exception vectors. Lines with 0x20 or above are taken as
// interrupts and skipped.
constexpr uint8_t kFirstInterruptVector = 0x20;

// The hexadecimal number after `key` in `line`, up to the next space; none when absent.
std::optional<uint32_t> HexAfter(std::string_view line, std::string_view key) {
  // Only the first match of `key` is used. The keys carry a leading space or ": ", so " i=" cannot
  // match inside "cpl=" and " pc=" cannot match inside "IP=".
  const size_t at = line.find(key);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  const char* first = line.data() + at + key.size();
  const char* last = line.data() + line.size();
  uint32_t value = 0;
  // The digits are read in base 16 with no "0x" prefix. For example, "v=0e" gives 14. A value
  // wider than 32 bits reports result_out_of_range and gives none.
  const auto [end, error] = std::from_chars(first, last, value, 16);
  // The number must end at a space or at the end of the line, so text such as "e=0000x" yields
  // none instead of a value cut short.
  if (error != std::errc() || end == first || (end != last && *end != ' ')) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

// QEMU writes one line an interrupt or exception:
//   "     0: v=06 e=0000 i=0 cpl=0 IP=0010:0ef3f397 pc=0ef3f397 SP=0018:..."
// where i=1 marks an INT instruction and pc is the linear address.
std::optional<CpuException> FirstException(std::string_view log) {
  while (!log.empty()) {
    const size_t end = log.find('\n');
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view line = log.substr(0, end);
    log.remove_prefix(end + 1);
    // Lines that lack any of the four fields pass by, such as register dumps. For the sample line,
    // the fields read as vector 6, error 0, software 0 and pc 0x0ef3f397.
    const auto vector = HexAfter(line, ": v=");
    const auto error = HexAfter(line, " e=");
    const auto software = HexAfter(line, " i=");
    const auto pc = HexAfter(line, " pc=");
    // A line with i=1 is skipped even when its vector is below 32, for example an INT 3.
    if (vector && error && software && pc && *vector < kFirstInterruptVector && *software == 0) {
      return CpuException{static_cast<uint8_t>(*vector), *error, *pc};
    }
  }
  return std::nullopt;
}

// The text is matched anywhere in the log, with no splitting into lines.
bool TripleFault(std::string_view log) { return log.find("Triple fault") != std::string_view::npos; }

std::string ExceptionName(uint8_t vector) {
  switch (vector) {
    case 0:
      return "#DE, divide error";
    case 1:
      return "#DB, debug";
    case 2:
      return "NMI";
    case 3:
      return "#BP, breakpoint";
    case 4:
      return "#OF, overflow";
    case 5:
      return "#BR, bound range exceeded";
    case 6:
      return "#UD, invalid opcode";
    case 7:
      return "#NM, device not available";
    case 8:
      return "#DF, double fault";
    case 10:
      return "#TS, invalid TSS";
    case 11:
      return "#NP, segment not present";
    case 12:
      return "#SS, stack-segment fault";
    case 13:
      return "#GP, general protection";
    case 14:
      return "#PF, page fault";
    case 16:
      return "#MF, floating-point error";
    case 17:
      return "#AC, alignment check";
    case 18:
      return "#MC, machine check";
    case 19:
      return "#XM, SIMD floating-point exception";
    // Vectors without a case here, such as 9, 15 and 20 and above, are printed in decimal: vector
    // 0x20 gives "vector 32".
    default:
      return "vector " + std::to_string(vector);
  }
}

}  // namespace qemurun
