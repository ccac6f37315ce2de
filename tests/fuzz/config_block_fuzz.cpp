// FindConfigBlock over configuration block tables that the silicon code built.
//
// Input layout (little-endian):
//   0      GUID  the name looked up (the graphics block's name is looked up as well)
//   16...  the table, placed flush against a guard page in a buffer of exactly its length
//          (at least 36 bytes, zero-padded). Its size field (offset 2) is what defines the
//          table's memory, so it is clamped to the buffer's length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "emu/guarded_buffer.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "policy/config_block.h"
#include "policy/config_block_layout.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/common/guid.h"

namespace {

constexpr const char* kTarget = "config_block_fuzz";

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

void CheckLookup(const emu::GuardedBuffer& table, const EFI_GUID& name) {
  VOID* const untouched = reinterpret_cast<VOID*>(uintptr_t{1});
  VOID* block = untouched;
  const EFI_STATUS status = FindConfigBlock(table.data(), &name, &block);
  if (status == EFI_NOT_FOUND) {
    Require(block == untouched, "EFI_NOT_FOUND but the block reference was written");
    return;
  }
  Require(status == EFI_SUCCESS, "a status other than EFI_SUCCESS or EFI_NOT_FOUND");
  const auto* at = static_cast<const uint8_t*>(block);
  const size_t total = LoadLe16(table.data() + kConfigTableSizeOffset);
  Require(at >= table.data() + kConfigTableBlocksOffset, "the block starts inside the table header");
  Require(at + kConfigBlockHeaderSize <= table.data() + total, "the block header crosses the table's end");
  Require(hostlib::SameGuid(at + kConfigBlockGuidOffset, name), "the block carries another name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Input in(bytes, size);
  const EFI_GUID name = in.Guid();
  std::vector<uint8_t> content = in.Rest();
  content.resize(std::clamp<size_t>(content.size(), kConfigTableBlocksOffset, 0xFFFF), 0);

  emu::GuardedBuffer table(content.size(), 1);
  std::memcpy(table.data(), content.data(), content.size());
  if (LoadLe16(table.data() + kConfigTableSizeOffset) > table.size()) {
    StoreLe16(table.data() + kConfigTableSizeOffset, static_cast<uint16_t>(table.size()));
  }
  const std::vector<uint8_t> before(table.data(), table.data() + table.size());

  CheckLookup(table, name);
  CheckLookup(table, GraphicsConfigBlockGuid);
  Require(std::memcmp(before.data(), table.data(), table.size()) == 0, "the lookup wrote to the table");
  return 0;
}
