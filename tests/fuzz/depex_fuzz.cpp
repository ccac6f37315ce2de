// The dependency expression checker and the opcode listing over any program.
//
// Input layout: byte 0 picks the kind (even: PEI, odd: DXE or MM); the rest is the program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "tests/fuzz/fuzz_input.h"
#include "tools/fv/depex.h"
#include "tools/fv/fv_layout.h"

namespace {

constexpr const char* kTarget = "depex_fuzz";

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) {
    return 0;
  }
  const fv::DepexKind kind = bytes[0] % 2 == 0 ? fv::DepexKind::kPei : fv::DepexKind::kDxe;
  const std::span<const uint8_t> program(bytes + 1, size - 1);
  const hostlib::Status checked = fv::CheckDepex(program, kind);
  const std::vector<fv::DepexOp> ops = fv::ListDepexOps(program);
  size_t length = 0;
  for (const fv::DepexOp& op : ops) {
    const bool takesGuid = op.opcode == fv::kDepexPush || op.opcode == fv::kDepexBefore || op.opcode == fv::kDepexAfter;
    Require(op.guid.has_value() == takesGuid, "a GUID on the wrong opcode");
    Require(op.opcode <= fv::kDepexSor, "an opcode no kind defines");
    length += takesGuid ? 1 + sizeof(EFI_GUID) : 1;
  }
  Require(length <= program.size(), "opcodes listed past the program");
  if (checked) {
    // A whole expression lists whole, to its END.
    Require(length == program.size() && !ops.empty() && ops.back().opcode == fv::kDepexEnd,
            "a sound expression that does not list to its END");
  } else {
    Require(!checked.error().empty(), "a refusal without a reason");
  }
  return 0;
}
