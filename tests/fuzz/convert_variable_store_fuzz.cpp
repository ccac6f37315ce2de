// ConvertVariableStore over authenticated variable stores read from flash, under HOB lists
// with little room left.
//
// Input layout (little-endian; missing bytes read as zero):
//   0      u8    flags: bit 0 no source HOB at all
//                       bit 1 a GUID HOB of another name precedes the source HOB
//   1      u16   capacity slack: bytes the list may still grow by once the source is in it
//   3...   the source HOB's data (the store, header first), as the Foundation's AddGuidHob
//          places it under AuthVariableStoreGuid
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "emu/foundation.h"
#include "hob/hob_layout.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/common/guid.h"
#include "variable/convert_variable_store.h"
#include "variable/variable_store_layout.h"

namespace {

constexpr const char* kTarget = "convert_variable_store_fuzz";
constexpr EFI_GUID kDecoyGuid = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
constexpr size_t kMaxSourceData = kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE);

void Require(bool holds, const char* what) { fuzz::Require(holds, kTarget, what); }

size_t Round8(size_t n) { return (n + 7) & ~size_t{7}; }

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The output store: its size field fits its HOB, every variable lies inside the store, and
// the bytes nobody defines (reserved fields, alignment gaps) read as zero.
void CheckOutput(const uint8_t* hob, const uint8_t* store) {
  const size_t room = LoadLe16(hob + 2) - sizeof(EFI_HOB_GUID_TYPE);
  Require(room >= kStoreHeaderSize, "the output HOB cannot hold a store header");
  const uint8_t* out = hob + sizeof(EFI_HOB_GUID_TYPE);
  const size_t size = LoadLe32(out + kStoreSizeOffset);
  Require(size >= kStoreHeaderSize && size <= room, "the output store's size field does not fit its HOB");
  Require(hostlib::SameGuid(out + kStoreSignatureOffset, VariableStoreGuid), "the output store's signature is wrong");
  Require(out[kStoreFormatOffset] == store[kStoreFormatOffset] && out[kStoreStateOffset] == store[kStoreStateOffset],
          "the output store's format or state differs from the source");
  Require(AllZero(out + kStoreStateOffset + 1, kStoreHeaderSize - kStoreStateOffset - 1),
          "the output store's reserved fields are not zero");

  const uintptr_t base = reinterpret_cast<uintptr_t>(out);
  size_t at = kStoreHeaderSize;
  while (at < size) {
    const size_t header = Align4(base + at) - base;
    Require(AllZero(out + at, header - at), "an alignment gap in the output is not zero");
    Require(header + kHeaderSize <= size, "an output header crosses the store's end");
    const uint8_t* h = out + header;
    Require(LoadLe16(h + kStartMarkerOffset) == kVariableStartMarker, "an output variable has no start marker");
    Require(h[kStateOffset] == kVariableStateAdded, "an output variable is not in the added state");
    const uint64_t body = uint64_t{LoadLe32(h + kNameSizeOffset)} + LoadLe32(h + kDataSizeOffset);
    Require(header + kHeaderSize + body <= size, "an output variable crosses the store's end");
    at = header + kHeaderSize + static_cast<size_t>(body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  fuzz::Input in(bytes, size);
  const uint8_t flags = in.U8();
  const bool sourceStored = (flags & 1) == 0;
  const bool decoyFirst = (flags & 2) != 0;
  const uint16_t slack = in.U16();
  std::vector<uint8_t> source = in.Rest();
  source.resize(std::min(source.size(), kMaxSourceData));

  const size_t sourceHob = sourceStored ? Round8(sizeof(EFI_HOB_GUID_TYPE) + source.size()) : 0;
  const size_t decoyHob = decoyFirst ? sizeof(EFI_HOB_GUID_TYPE) + 8 : 0;
  emu::FoundationOptions options;
  options.hob_capacity = kHandoffHobLength + decoyHob + sourceHob + sizeof(EFI_HOB_GENERIC_HEADER) + slack;
  emu::Foundation foundation(options);
  if (decoyFirst) {
    Require(foundation.AddGuidHob(kDecoyGuid, std::vector<uint8_t>(8, 0)) != nullptr,
            "the harness could not place the decoy");
  }
  const uint8_t* store = sourceStored ? foundation.AddGuidHob(AuthVariableStoreGuid, source) : nullptr;
  Require(!sourceStored || store != nullptr, "the harness could not place the source store");
  const size_t listBefore = foundation.hob_list_size();

  const EFI_STATUS status =
      ConvertVariableStore(const_cast<EFI_PEI_SERVICES**>(foundation.services()), nullptr, nullptr);

  if (store != nullptr) {
    Require(std::equal(source.begin(), source.end(), store), "the source store was changed");
  }
  const std::vector<const uint8_t*> outputs = foundation.FindGuidHobs(VariableStoreGuid);
  const bool sourceHoldsHeader = sourceStored && sourceHob - sizeof(EFI_HOB_GUID_TYPE) >= kStoreHeaderSize;
  if (!sourceHoldsHeader) {
    Require(status == EFI_NOT_FOUND, "no source store, yet the status is not EFI_NOT_FOUND");
  } else {
    Require(status == EFI_SUCCESS || status == EFI_OUT_OF_RESOURCES, "a status the conversion never reports");
  }
  if (status != EFI_SUCCESS) {
    Require(outputs.empty() && foundation.hob_list_size() == listBefore, "a failed conversion left a HOB behind");
    return 0;
  }
  Require(outputs.size() == 1, "a successful conversion did not create exactly one HOB");
  CheckOutput(outputs[0], store);
  return 0;
}
