// Writes the seed corpora: a few well-formed inputs per fuzz target, each in the layout its
// target documents, plus the near-misses worth starting from. Run it as
//   fuzz_make_seeds tests/fuzz/corpus
// and check the files in; the fuzz targets never need it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "display/board_info_layout.h"
#include "display/vbt_layout.h"
#include "emu/platform.h"
#include "entry/sa_setup.h"
#include "freestanding/image_layout.h"
#include "hob/hob_layout.h"
#include "include/guids.h"
#include "include/le_access.h"
#include "policy/config_block_layout.h"
#include "tests/support/dwarf_line_builder.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fv_samples.h"
#include "tests/support/listing_inputs.h"
#include "tests/support/pe32_builder.h"
#include "tests/support/volume_builder.h"
#include "tools/fv/lzma_stream.h"
#include "tools/pe/te_image.h"
#include "variable/variable_store_layout.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// A GUID distinct from every named GUID the seeds use: it is the name that must not match in HOB
// lists and configuration tables, and the vendor of every variable record built here.
constexpr EFI_GUID kOtherGuid = {0x1E2D3C4B, 0x5A69, 0x7887, {0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0, 0x0F}};

// Builds an input by appending fields in call order, so each seed's bytes follow the order of the
// chained calls, which must match the layout the target reads.
class Writer {
 public:
  Writer& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // Low byte first: 0x1234 is appended as 34 12.
  Writer& U16(uint16_t v) { return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8)); }
  // Two U16 halves, low half first, so 0x11223344 becomes 44 33 22 11.
  Writer& U32(uint32_t v) { return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16)); }
  // Copies the struct as it lies in memory, so the first three GUID fields come out in the host's
  // byte order.
  Writer& Guid(const EFI_GUID& g) {
    const auto* p = reinterpret_cast<const uint8_t*>(&g);
    bytes_.insert(bytes_.end(), p, p + sizeof(g));
    return *this;
  }
  Writer& Raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  // Returns a reference into the writer. A `return Writer()...bytes();` copies it into the
  // returned vector before the temporary writer is destroyed at the end of the full expression.
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// Creates the target's directory and any parents on each call, so `main` need not make the corpus
// tree first.
void Save(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  testsupport::WriteBytes(dir / name, bytes);
}

// ---- HOB lists -------------------------------------------------------------------------

Bytes Hob(uint16_t type, uint16_t length) {
  // The buffer is at least 8 bytes, but the length field keeps the value given. `Hob(3, 0)` is
  // therefore an 8-byte HOB that claims length 0, which is what the zero-length seed relies on.
  Bytes hob(length < 8 ? 8 : length, 0);
  StoreLe16(hob.data(), type);
  StoreLe16(hob.data() + 2, length);
  return hob;
}

Bytes GuidHob(const EFI_GUID& name, size_t dataLength) {
  // The length is 24 (the 8-byte header plus the 16-byte name) plus the data, rounded up to 8. For
  // example, 8 data bytes give 32, 16 give 40, 0 give 24, and 32 give 56.
  Bytes hob = Hob(EFI_HOB_TYPE_GUID_EXTENSION, static_cast<uint16_t>((24 + dataLength + 7) & ~size_t{7}));
  // The name follows the 8-byte generic header. Data bytes are left zero.
  std::memcpy(hob.data() + 8, &name, sizeof(name));
  return hob;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Target layout: a flags byte, a u16 slack, and a u32 create length, then the two GUIDs the
// harness treats as known names, then the raw HOB list.
Bytes HobInput(uint8_t flags, uint16_t slack, uint32_t createLength, const Bytes& hobs) {
  return Writer()
      .U8(flags)
      .U16(slack)
      .U32(createLength)
      .Guid(BoardInfoHobGuid)
      .Guid(AuthVariableStoreGuid)
      .Raw(hobs)
      .bytes();
}

void HobSeeds(const fs::path& dir) {
  const Bytes a = GuidHob(BoardInfoHobGuid, 8);
  const Bytes b = GuidHob(AuthVariableStoreGuid, 16);
  Save(dir, "empty-list", HobInput(0, 256, 16, {}));
  // A 16-byte type-3 HOB, a named HOB, a 24-byte HOB under the unmatched GUID with no data, and
  // the second named HOB, so lookups must skip HOBs both by type and by name.
  Save(dir, "mixed-list", HobInput(0, 256, 64, Concat({Hob(3, 16), a, GuidHob(kOtherGuid, 0), b})));
  // Two HOBs share a name but differ in size (32 and 56 bytes), so a lookup's choice between
  // duplicates is exercised.
  Save(dir, "duplicate-names", HobInput(0, 128, 0, Concat({a, GuidHob(BoardInfoHobGuid, 32)})));
  Save(dir, "zero-length-hob", HobInput(0, 64, 8, Concat({Hob(3, 0), a})));
  // The first HOB claims 12 bytes and the next HOB starts 16 bytes in. A walker that steps by the
  // length field lands inside the 4 padding bytes.
  Save(dir, "odd-length-hob", HobInput(0, 64, 8, Concat({Hob(3, 12), Bytes(4, 0), a})));
  Bytes crossing = GuidHob(BoardInfoHobGuid, 8);
  // Claims 256 bytes in a 32-byte HOB that ends the list, so the length runs past the input.
  StoreLe16(crossing.data() + 2, 0x100);
  Save(dir, "crossing-end", HobInput(0, 64, 8, crossing));
  // The two seeds differ from an ordinary list only in the flags byte, 1 and then 3.
  Save(dir, "list-status-error", HobInput(1, 64, 8, Concat({a, b})));
  Save(dir, "list-withheld", HobInput(3, 64, 8, Concat({a, b})));
  // The largest slack together with a create length just under `kMaxHobLength`, to probe the upper
  // bound of HOB creation.
  Save(dir, "create-too-long", HobInput(0, 0xFFFF, kMaxHobLength - 23, a));
  // Zero slack leaves no room for any HOB to be created.
  Save(dir, "list-full", HobInput(0, 0, 8, a));
}

// ---- Configuration block tables --------------------------------------------------------

Bytes Table(const std::vector<emu::ConfigBlockShape>& blocks) {
  // The table is built in a guarded buffer and copied out, so the seed carries exactly its bytes.
  const emu::GuardedBuffer table = emu::BuildConfigBlockTable(blocks);
  return Bytes(table.data(), table.data() + table.size());
}

// Each seed starts with the GUID to look up, followed by the table. The lookup GUID and the block
// order select which case is hit.
void ConfigBlockSeeds(const fs::path& dir) {
  const emu::ConfigBlockShape other{kOtherGuid, Bytes(16, 0)};
  const emu::ConfigBlockShape graphics = emu::GraphicsBlock(0x1000);
  Save(dir, "graphics-second", Writer().Guid(GraphicsConfigBlockGuid).Raw(Table({other, graphics})).bytes());
  Save(dir, "other-first", Writer().Guid(kOtherGuid).Raw(Table({other, graphics})).bytes());
  Save(dir, "empty-table", Writer().Guid(kOtherGuid).Raw(Table({})).bytes());
  Bytes overcounted = Table({other});
  // The table holds one block but its count field claims 9.
  StoreLe16(overcounted.data() + kConfigTableCountOffset, 9);
  Save(dir, "count-too-large", Writer().Guid(GraphicsConfigBlockGuid).Raw(overcounted).bytes());
  Bytes zeroSize = Table({other, graphics});
  // Zeroes the size field of the first block's header, which a walker stepping by block size could
  // loop on.
  StoreLe16(zeroSize.data() + kConfigTableBlocksOffset + kConfigBlockSizeOffset, 0);
  Save(dir, "zero-block-size", Writer().Guid(GraphicsConfigBlockGuid).Raw(zeroSize).bytes());
  Bytes cut = Table({other, graphics});
  // The table's size field is cut so that it claims only `kConfigTableBlocksOffset + 60` bytes of
  // the two-block table.
  StoreLe16(cut.data() + kConfigTableSizeOffset, static_cast<uint16_t>(kConfigTableBlocksOffset + 40 + 20));
  Save(dir, "header-crosses-end", Writer().Guid(GraphicsConfigBlockGuid).Raw(cut).bytes());
}

// ---- Display table patch ---------------------------------------------------------------

struct PatchSeed {
  // The defaults form a well-formed input. Each seed in `PatchSeeds` changes only the fields its
  // case needs.
  uint8_t flags = 0x07;  // setup, board information and policy present
  Bytes setup = emu::SaSetupData(1, 1, 5);
  Bytes board = emu::BoardInfoData(4, 96);
  // The smallest graphics block content the least size allows, once its header is taken off.
  size_t graphicsContent = kGraphicsLeastSize - kConfigBlockHeaderSize;
  // Written to the input as is. Zero is the default each seed keeps.
  uint16_t graphicsSizeField = 0;
  uint8_t stride = 36;
  // Zero means `PatchInput` computes the length itself.
  size_t vbtLength = 0;
};

Bytes PatchInput(const PatchSeed& s) {
  // By default the table ends 8 bytes past the farthest byte the patch writes, whether that is the
  // eDP delay or the last child record at this stride, so every patched byte lies inside the
  // table.
  const size_t length = s.vbtLength != 0 ? s.vbtLength : std::max(kEdpDelayEnd, PatchedRecordsEnd(s.stride)) + 8;
  Bytes vbt(length, 0);
  std::memcpy(vbt.data(), "$VBT", 4);
  // The size field equals the buffer length. It is truncated to 16 bits, which the computed
  // lengths here fit within.
  StoreLe16(vbt.data() + kVbtTableSizeOffset, static_cast<uint16_t>(length));
  vbt[kChildDeviceStrideOffset] = s.stride;
  for (size_t k = 0; k < kChildDeviceCount; ++k) {
    // Writes the same device type into each of the `kChildDeviceCount` records, spaced by the
    // stride. A different stride therefore moves every record after the first.
    StoreLe16(vbt.data() + kChildDeviceArrayOffset + k * s.stride + kChildDeviceTypeOffset, 0x1806);
  }
  // Layout: flags, setup size, board size, graphics content size (a single byte, so sizes over 255
  // are truncated), graphics size field, table length, and stride. These are followed by the
  // setup, board, zeroed graphics content and display table bytes in that order.
  return Writer()
      .U8(s.flags)
      .U16(static_cast<uint16_t>(s.setup.size()))
      .U16(static_cast<uint16_t>(s.board.size()))
      .U8(static_cast<uint8_t>(s.graphicsContent))
      .U16(s.graphicsSizeField)
      .U16(static_cast<uint16_t>(length))
      .U8(s.stride)
      .Raw(s.setup)
      .Raw(s.board)
      .Raw(Bytes(s.graphicsContent, 0))
      .Raw(vbt)
      .bytes();
}

void PatchSeeds(const fs::path& dir) {
  Save(dir, "board-4-typec", PatchInput({}));
  PatchSeed lspcon;
  // Board 66 with a wider record stride of 40 bytes.
  lspcon.board = emu::BoardInfoData(66, 103);
  lspcon.stride = 40;
  Save(dir, "board-66-lspcon", PatchInput(lspcon));
  PatchSeed narrow;
  // A stride of 20, narrower than the 36 default.
  narrow.stride = 20;
  Save(dir, "stride-too-small", PatchInput(narrow));
  PatchSeed shortSetup;
  // One byte shorter than `kSaSetupLeastSize`.
  shortSetup.setup.resize(kSaSetupLeastSize - 1);
  Save(dir, "setup-too-short", PatchInput(shortSetup));
  PatchSeed listError;
  // Adds bit 0x08 to the default flags, giving 0x0F.
  listError.flags |= 0x08;
  Save(dir, "list-status-error", PatchInput(listError));
  PatchSeed shortBlock;
  // Eight bytes of graphics content, well below the default least size.
  shortBlock.graphicsContent = 8;
  Save(dir, "graphics-block-short", PatchInput(shortBlock));
  PatchSeed everything;
  everything.flags = 0x27;  // a block before the graphics block
  everything.board = emu::BoardInfoData(97, 0);
  // The third setup argument is pushed to its largest byte value, 255.
  everything.setup = emu::SaSetupData(1, 1, 255);
  Save(dir, "board-97-decoy-block", PatchInput(everything));
}

// ---- Variable store conversion ---------------------------------------------------------

Bytes AuthVariable(uint8_t state, const Bytes& name, const Bytes& data) {
  // The header gets a start marker, the state, attributes 7, the name and data sizes, and
  // `kOtherGuid` as vendor. The name and data follow, and zero padding brings the record to
  // `Align4` of its size.
  Bytes h(kAuthHeaderSize, 0);
  StoreLe16(h.data() + kAuthStartMarkerOffset, kVariableStartMarker);
  h[kAuthStateOffset] = state;
  StoreLe32(h.data() + kAuthAttributesOffset, 7);
  StoreLe32(h.data() + kAuthNameSizeOffset, static_cast<uint32_t>(name.size()));
  StoreLe32(h.data() + kAuthDataSizeOffset, static_cast<uint32_t>(data.size()));
  std::memcpy(h.data() + kAuthVendorGuidOffset, &kOtherGuid, sizeof(EFI_GUID));
  h.insert(h.end(), name.begin(), name.end());
  h.insert(h.end(), data.begin(), data.end());
  h.resize(Align4(h.size()), 0);
  return h;
}

Bytes Store(const std::vector<Bytes>& variables, int64_t sizeAdjust = 0) {
  Bytes store(kStoreHeaderSize, 0);
  std::memcpy(store.data(), &AuthVariableStoreGuid, sizeof(EFI_GUID));
  store[kStoreFormatOffset] = 0x5A;
  store[kStoreStateOffset] = 0xFE;
  for (const Bytes& v : variables) {
    store.insert(store.end(), v.begin(), v.end());
  }
  // Computed in signed 64-bit so a negative adjustment can shrink the claimed size. A positive one
  // claims bytes past the store, as in `size-beyond-hob` with 4096.
  StoreLe32(store.data() + kStoreSizeOffset, static_cast<uint32_t>(static_cast<int64_t>(store.size()) + sizeAdjust));
  return store;
}

// Target layout: a flags byte, a u16 slack, then the store bytes.
Bytes StoreInput(uint8_t flags, uint16_t slack, const Bytes& store) {
  return Writer().U8(flags).U16(slack).Raw(store).bytes();
}

void StoreSeeds(const fs::path& dir) {
  const Bytes name = {'L', 0, 'a', 0, 'n', 0, 'g', 0, 0, 0};
  const Bytes a = AuthVariable(kVariableStateAdded, name, {1, 2, 3});
  // Shares the first record's name but carries state 0x3C instead of the added state.
  const Bytes deleted = AuthVariable(0x3C, name, {9});
  const Bytes b = AuthVariable(kVariableStateAdded, {'B', 0, 0, 0}, Bytes(17, 0x42));
  // The record `a` appears twice, before and after the others, so the same name is added twice
  // around a record in state 0x3C.
  Save(dir, "three-added", StoreInput(0, 1024, Store({a, deleted, b, a})));
  Save(dir, "empty-store", StoreInput(2, 1024, Store({})));
  Bytes unset(kAuthHeaderSize, 0xFF);
  // A header of all 0xFF except for a valid start marker, between two good records.
  StoreLe16(unset.data(), kVariableStartMarker);
  Save(dir, "unset-header", StoreInput(0, 1024, Store({a, unset, b})));
  Save(dir, "size-beyond-hob", StoreInput(0, 1024, Store({a, b}, 4096)));
  Bytes huge = AuthVariable(kVariableStateAdded, name, {});
  // Declares a 0x7FFFFFF0-byte data body while carrying none, so the size runs far past the store.
  StoreLe32(huge.data() + kAuthDataSizeOffset, 0x7FFFFFF0);
  Save(dir, "body-beyond-hob", StoreInput(0, 1024, Store({a, huge})));
  // Slack of only 40 bytes, too small for both records.
  Save(dir, "list-nearly-full", StoreInput(0, 40, Store({a, b})));
  // Flags 1 and no store bytes at all.
  Save(dir, "no-source", StoreInput(1, 1024, {}));
}

// ---- The tool's input files -----------------------------------------------------------

void InputFileSeeds(const fs::path& dir) {
  PatchSeed table;
  const Bytes patchInput = PatchInput(table);
  // This must match `PatchInput`'s length when `vbtLength` is 0. Otherwise the slice below would
  // cut into the graphics content or miss the table's start.
  const size_t vbtLength = std::max(kEdpDelayEnd, PatchedRecordsEnd(table.stride)) + 8;
  // Keeps only the trailing display table, so the tool's input file is the table alone.
  Save(dir, "display-table", Bytes(patchInput.end() - static_cast<std::ptrdiff_t>(vbtLength), patchInput.end()));
}

// ---- The store library ----------------------------------------------------------------

// A store of `variables` followed by `free` bytes of erased flash, its size field covering both.
Bytes StoreWithFree(const std::vector<Bytes>& variables, size_t free, uint8_t fill = 0xFF) {
  Bytes store = Store(variables);
  // Free space is filled after the records, and the size field is rewritten so it covers the free
  // space too.
  store.resize(store.size() + free, fill);
  StoreLe32(store.data() + kStoreSizeOffset, static_cast<uint32_t>(store.size()));
  return store;
}

Bytes VolumeHolding(const Bytes& store) {
  constexpr uint16_t kVolumeHeaderLength = 72;
  // A 72-byte firmware volume header with only the `_FVH` signature at offset 40 and the header
  // length at 48 set. The store starts right after it.
  Bytes volume(kVolumeHeaderLength, 0);
  std::memcpy(volume.data() + 40, "_FVH", 4);
  StoreLe16(volume.data() + 48, kVolumeHeaderLength);
  volume.insert(volume.end(), store.begin(), store.end());
  return volume;
}

// The variable to append, named "Lang" under the vendor the seed stores use, then the file.
Bytes SetInput(const Bytes& file, uint16_t dataSize = 6) {
  // The header fields come first (attributes 7, the vendor, and the UTF-16 name without a
  // terminator), then the store file. The default of 6 data bytes is what `exact-fit` sizes its
  // free space for.
  return Writer().U8(4).U16(dataSize).U32(7).Guid(kOtherGuid).Raw({'L', 0, 'a', 0, 'n', 0, 'g', 0}).Raw(file).bytes();
}

void VariableStoreSeeds(const fs::path& dir) {
  const Bytes name = {'L', 0, 'a', 0, 'n', 0, 'g', 0, 0, 0};
  const Bytes lang = AuthVariable(kVariableStateAdded, name, {1, 2, 3});
  const Bytes deleted = AuthVariable(0x3C, name, {9});
  const Bytes other = AuthVariable(kVariableStateAdded, {'B', 0, 0, 0}, Bytes(17, 0x42));
  // The records are followed by 256 bytes of erased free space.
  const Bytes store = StoreWithFree({lang, deleted, other}, 256);
  Save(dir, "raw-store-free", SetInput(store));
  Save(dir, "volume-store-free", SetInput(VolumeHolding(store)));
  Bytes normal = store;
  // The same store under the non-authenticated store GUID.
  std::memcpy(normal.data(), &VariableStoreGuid, sizeof(EFI_GUID));
  Save(dir, "normal-store", SetInput(normal));
  // No free space: the size field ends right after the last record.
  Save(dir, "store-full", SetInput(Store({lang, other})));
  Bytes unhealthy = store;
  // State 0xFF in place of the 0xFE that `Store` writes.
  unhealthy[kStoreStateOffset] = 0xFF;
  Save(dir, "unhealthy-store", SetInput(unhealthy));
  // The free space is filled with 0x12 rather than erased 0xFF, so the bytes after the records
  // look neither free nor like a record.
  Save(dir, "garbage-after-records", SetInput(StoreWithFree({lang, other}, 128, 0x12)));
  Bytes unset(kAuthHeaderSize, 0xFF);
  StoreLe16(unset.data(), kVariableStartMarker);
  Save(dir, "unset-header", SetInput(StoreWithFree({lang, unset, other}, 128)));
  // The free space equals the header plus the 10-byte UTF-16 name "Lang" with its terminator, plus
  // 6 data bytes. That is exactly one appended record when `kAuthHeaderSize` is a multiple of 4,
  // since 10 + 6 = 16 needs no padding.
  Save(dir, "exact-fit", SetInput(StoreWithFree({other}, kAuthHeaderSize + 10 + 6)));
  // More than 64 KiB of free space, beyond what a HOB's 16-bit length can describe.
  Save(dir, "larger-than-a-hob", SetInput(VolumeHolding(StoreWithFree({lang, other}, 0x10000))));
}

// ---- Firmware images -------------------------------------------------------------------

Bytes SmallPeiVolume() {
  testsupport::VolumeShape shape = fvsample::PeiVolumeShape();
  shape.length = 0x1000;
  return testsupport::BuildVolume(shape).bytes;
}

Bytes SmallNestedImage() {
  // An outer 0x2000-byte volume wrapping the small PEI volume.
  testsupport::VolumeShape outer = fvsample::OuterShape(SmallPeiVolume());
  outer.length = 0x2000;
  return testsupport::BuildVolume(outer).bytes;
}

Bytes TePeimFile() {
  return testsupport::BuildFile(testsupport::SectionedFile(
      fvsample::kNewName, fv::kFileTypePeim, fvsample::kAlign128,
      {testsupport::TeSection(*pe::MakeTeImage(fvsample::SmallPe32())), testsupport::UiSection(u"Te")}));
}

void FdListSeeds(const fs::path& dir) {
  Save(dir, "pei-volume", SmallPeiVolume());
  Save(dir, "nested-lzma", SmallNestedImage());

  testsupport::VolumeShape outer;
  // A volume-image file with the checksum attribute holds the small PEI volume. A second, empty
  // 0x400-byte volume under another file system GUID follows it directly.
  outer.files = {testsupport::SectionedFile(fvsample::kOuterFileName, fv::kFileTypeVolumeImage,
                                            fv::kFileAttributeChecksum,
                                            {testsupport::VolumeImageSection(SmallPeiVolume())})};
  outer.length = 0x2000;
  Bytes twoVolumes = testsupport::BuildVolume(outer).bytes;
  testsupport::VolumeShape other;
  other.length = 0x400;
  other.file_system = testsupport::TestGuid(50);
  const Bytes store = testsupport::BuildVolume(other).bytes;
  twoVolumes.insert(twoVolumes.end(), store.begin(), store.end());
  Save(dir, "volume-image-and-another-file-system", twoVolumes);

  testsupport::VolumeShape large;
  large.length = 0x400;
  // Sets the alignment field of the volume attributes to 7.
  large.attributes = 7u << fv::kVolumeAttributeAlignmentShift;
  testsupport::SectionShape ui = testsupport::UiSection(u"Large");
  // The UI section uses the extended header form, alongside a file flagged as large.
  ui.extended = true;
  large.files = {
      testsupport::SectionedFile(fvsample::kPeimName, fv::kFileTypeFreeform, fv::kFileAttributeLargeFile, {ui}),
      testsupport::DataFile(fvsample::kNewName, fv::kFileTypeRaw, Bytes(16, 0x5A))};
  // Both files carry the complete state as seen with erase polarity 0.
  large.files[0].state = fv::kFileStateCompletePolarity0;
  large.files[1].state = fv::kFileStateCompletePolarity0;
  Save(dir, "large-file-erase-polarity-zero", testsupport::BuildVolume(large).bytes);

  testsupport::VolumeShape te;
  te.length = 0x800;
  te.run_base = fvsample::kPeiBase;
  te.files = {testsupport::SectionedFile(fvsample::kPeiCoreName, fv::kFileTypePeiCore, 0,
                                         {testsupport::TeSection(*pe::MakeTeImage(fvsample::SmallPe32()))})};
  Save(dir, "te-image", testsupport::BuildVolume(te).bytes);

  Bytes damaged = SmallPeiVolume();
  // Flips one bit of the checksum in the file header 0x60 bytes in, leaving everything else
  // intact.
  damaged[0x60 + fv::kFileHeaderChecksumOffset] ^= 1;
  Save(dir, "file-header-checksum", damaged);

  // A region before the volume, then every encapsulation the reader knows, both dependency
  // expression kinds, a PE32+ image, and trailing bytes.
  const std::vector<testsupport::SectionShape> inner = {testsupport::UiSection(u"In"),
                                                        testsupport::RawSection(Bytes(6, 0xE8))};
  testsupport::Pe32Shape x64 = fvsample::SmallShape();
  // A PE32+ x64 image with no relocations and a base above 4 GiB.
  x64.addresses.clear();
  x64.wide = true;
  x64.machine = pe::kMachineX64;
  x64.wideBase = 0x180000000;
  testsupport::VolumeShape wrapped;
  wrapped.length = 0x1000;
  wrapped.files = {
      testsupport::SectionedFile(fvsample::kPeimName, fv::kFileTypeFreeform, 0,
                                 {testsupport::LzmaX86Section(inner), testsupport::Crc32Section(inner),
                                  testsupport::CompressionSection(fv::kCompressionNone, inner),
                                  testsupport::CompressionSection(fv::kCompressionStandard, inner)}),
      testsupport::SectionedFile(
          fvsample::kNewName, fv::kFileTypeDriver, 0,
          {testsupport::DependencySection(fv::kSectionDxeDepex,
                                          testsupport::PushAll({fvsample::kPeimName, fvsample::kNewName})),
           testsupport::Pe32Section(testsupport::BuildPe32(x64).bytes)}),
  };
  // 0x100 bytes of 0xFF precede the volume and 8 zero bytes follow it, so the reader must find a
  // volume that does not start at offset 0 and then stop at trailing bytes.
  Bytes flash(0x100, 0xFF);
  const Bytes volume = testsupport::BuildVolume(wrapped).bytes;
  flash.insert(flash.end(), volume.begin(), volume.end());
  flash.insert(flash.end(), 8, 0);
  Save(dir, "region-encapsulations-depex-pe32plus", flash);

  // 400 LZMA sections of 40 bytes, each declaring 64 MiB over 3 bytes of data (16 KiB).
  Bytes bomb = {0x5D, 0x00, 0x00, 0x10, 0x00};
  // Five property bytes are padded to the full header. The 64-bit size field declares 64 MiB, and
  // only 3 bytes of compressed data follow.
  bomb.resize(fv::kLzmaHeaderSize);
  StoreLe64(bomb.data() + fv::kLzmaUncompressedSizeOffset, 64u << 20);
  bomb.insert(bomb.end(), {0x00, 0x41, 0x42});
  testsupport::VolumeShape declared;
  // No name, so this volume has no name.
  declared.name = std::nullopt;
  declared.files = {testsupport::SectionedFile(
      fvsample::kPeimName, fv::kFileTypeFreeform, 0,
      std::vector<testsupport::SectionShape>(
          400, testsupport::GuidDefinedSection(fv::kLzmaSectionGuid, fv::kGuidSectionProcessingRequired, bomb)))};
  Save(dir, "lzma-declared-sizes", testsupport::BuildVolume(declared).bytes);

  // 64 KiB of 24-byte files whose header checksums are wrong.
  Save(dir, "damaged-files", testsupport::DamagedFilesVolume((0x10000 - 0x48) / 24, 0x10000));
}

void DepexSeeds(const fs::path& dir) {
  // The leading byte is 0 for this seed and 1 for the two below. After it comes the expression of
  // pushes for two GUIDs.
  Bytes pei = {0};
  const Bytes program = testsupport::PushAll({fvsample::kPeimName, fvsample::kNewName});
  pei.insert(pei.end(), program.begin(), program.end());
  Save(dir, "pei-push-and", pei);
  Save(dir, "dxe-sor-true", {1, fv::kDepexSor, fv::kDepexTrue, fv::kDepexNot, fv::kDepexEnd});
  Bytes before = {1, fv::kDepexBefore};
  // Copies the 16 bytes that follow the push program's first byte, then ends the expression.
  before.insert(before.end(), program.begin() + 1, program.begin() + 17);
  before.push_back(fv::kDepexEnd);
  Save(dir, "dxe-before", before);
}

void LzmaX86Seeds(const fs::path& dir) {
  Bytes code(0x400, 0x90);
  // 0x400 bytes of 0x90 with the x86 call opcode 0xE8 every 32 bytes while 5 bytes remain: i = 0,
  // 32, …, 992, which is 32 calls for the x86 conversion to rewrite.
  for (size_t i = 0; i + 5 <= code.size(); i += 32) {
    code[i] = 0xE8;
  }
  uint8_t properties[fv::kLzmaPropertiesSize] = {0x5D, 0, 0, 1, 0};
  // Encodes with the five property bytes above. The result is dereferenced unchecked.
  Save(dir, "calls", *fv::EncodeLzmaX86(code, properties));
}

Bytes InsertInput(uint8_t flags, uint32_t base, const Bytes& ffs, const Bytes& image) {
  // Target layout: flags, a u32 base, the u16 length of the file to insert, that file, then the
  // image.
  return Writer().U8(flags).U32(base).U16(static_cast<uint16_t>(ffs.size())).Raw(ffs).Raw(image).bytes();
}

void FdInsertSeeds(const fs::path& dir) {
  Save(dir, "top-level", InsertInput(0, 0, fvsample::NewPeimFile(), SmallPeiVolume()));
  Save(dir, "nested-lzma", InsertInput(0, 0, fvsample::NewPeimFile(), SmallNestedImage()));
  // Flags 1 with a base of 0x900000.
  Save(dir, "given-base", InsertInput(1, 0x900000, fvsample::NewPeimFile(), SmallPeiVolume()));
  Save(dir, "te-file", InsertInput(0, 0, TePeimFile(), SmallPeiVolume()));
  // The new file reuses a name the volume already holds.
  Save(dir, "name-present", InsertInput(0, 0, fvsample::NewPeimFile(fvsample::kPeimName), SmallPeiVolume()));
  // A 0xC00-byte raw section cannot fit in the 0x1000-byte volume alongside its contents.
  const Bytes big = testsupport::BuildFile(testsupport::SectionedFile(fvsample::kNewName, fv::kFileTypeFreeform, 0,
                                                                      {testsupport::RawSection(Bytes(0xC00, 0))}));
  Save(dir, "no-room", InsertInput(0, 0, big, SmallPeiVolume()));
}

// ---- DWARF line tables ----------------------------------------------------------------------

Bytes LineTableInput(uint32_t address, const Bytes& section) { return Writer().U32(address).Raw(section).bytes(); }

void LineTableSeeds(const fs::path& dir) {
  using testsupport::LineProgram;
  testsupport::LineUnitShape shape;
  // Lines start at 1, so +71, +8, −5 and −75 bring the register to 0 for the row after those
  // steps. Opcodes 8 and 9 are DWARF's const_add_pc and fixed_advance_pc, the latter taking the
  // u16 operand 0x20.
  shape.program = LineProgram()
                      .SetAddress(0x400300)
                      .AdvanceLine(71)
                      .Copy()
                      .Special(14, 8)
                      .SetFile(2)
                      .Special(2, -5)
                      .AdvanceLine(-75)
                      .Special(4, 0)
                      .Byte(8)
                      .Byte(9)
                      .U16Operand(0x20)
                      .Copy()
                      .AdvancePc(8)
                      .EndSequence()
                      .bytes();
  const Bytes sequences = testsupport::BuildLineUnit(shape);
  Save(dir, "two-files-and-a-line-0-row", LineTableInput(0x400316, sequences));
  testsupport::LineUnitShape other;
  other.files = {{"other.cpp", 1}};
  // Extended opcode 3 defines "d.cpp" in directory 1, making file 2 after the single listed file.
  // Opcode 5 sets the column to 12, extended opcode 4 sets a discriminator, and 0x80 is a vendor
  // extended opcode the reader must step over.
  other.program = LineProgram()
                      .Extended(3, {'d', '.', 'c', 'p', 'p', 0, 1, 0, 0})
                      .SetAddress(0x400400)
                      .SetFile(2)
                      .Byte(5)
                      .Uleb(12)
                      .Extended(4, {3})
                      .Extended(0x80, {1, 2})
                      .Copy()
                      .AdvancePc(4)
                      .EndSequence()
                      .bytes();
  Bytes twoUnits = sequences;
  const Bytes second = testsupport::BuildLineUnit(other);
  // Two units back to back in one section, with the looked-up address 0x400402 inside the second
  // unit's sequence.
  twoUnits.insert(twoUnits.end(), second.begin(), second.end());
  Save(dir, "two-units-and-a-defined-file", LineTableInput(0x400402, twoUnits));
  testsupport::LineUnitShape version5 = shape;
  // The first program under a version-5 unit header.
  version5.version = 5;
  Save(dir, "version-5", LineTableInput(0x400300, testsupport::BuildLineUnit(version5)));
}

}  // namespace

// ---- PE32 and TE images ------------------------------------------------------------------

Bytes ImageInput(uint64_t newBase, uint8_t alignmentExponent, const Bytes& image) {
  // Target layout: the new base as two u32 halves, low half first, then the alignment exponent
  // byte, then the image.
  return Writer()
      .U32(static_cast<uint32_t>(newBase))
      .U32(static_cast<uint32_t>(newBase >> 32))
      .U8(alignmentExponent)
      .Raw(image)
      .bytes();
}

testsupport::Pe32Shape ImageShape() {
  testsupport::Pe32Shape shape;
  shape.sections = {{".text", 0x60000020, Bytes(64, 0x90)}, {".rdata", 0x40000040, Bytes(4200, 0x11)}};
  shape.addresses = {{1, 0, 0, 4}, {1, 4096, 1, 8}, {1, 12, 0, 0}};
  return shape;
}

void PeImageSeeds(const fs::path& dir) {
  const Bytes pe32 = testsupport::BuildPe32(ImageShape()).bytes;
  const Bytes te = *pe::MakeTeImage(pe32);
  Save(dir, "pe32-moves-up", ImageInput(0x820000, 5, pe32));
  Save(dir, "te-moves-to-flash", ImageInput(0xFFE10278, 5, te));
  // A base of 0x100000000, which does not fit in 32 bits, with alignment exponent 12.
  Save(dir, "te-past-4gib", ImageInput(0x100000000, 12, te));
  testsupport::Pe32Shape bare = ImageShape();
  bare.addresses.clear();
  Save(dir, "pe32-without-relocations", ImageInput(0x820000, 6, testsupport::BuildPe32(bare).bytes));
  Bytes stripped = pe32;
  // Sets the relocations-stripped flag in the COFF characteristics while leaving the relocations
  // in place.
  stripped[testsupport::kCoffAt + pe::kCoffCharacteristicsOffset] |= pe::kFileRelocsStripped;
  Save(dir, "pe32-relocations-stripped", ImageInput(0x820000, 5, stripped));
  testsupport::Pe32Shape wide = bare;
  wide.wide = true;
  wide.machine = pe::kMachineX64;
  wide.wideBase = 0x180000000;
  Save(dir, "pe32plus", ImageInput(0x820000, 5, testsupport::BuildPe32(wide).bytes));
}

// Each subdirectory is named after its fuzz target's `kTarget`, so the names must stay in step
// with the targets. A wrong argument count prints usage and exits with 2.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  HobSeeds(root / "hob_list_fuzz");
  ConfigBlockSeeds(root / "config_block_fuzz");
  PatchSeeds(root / "patch_display_table_fuzz");
  StoreSeeds(root / "convert_variable_store_fuzz");
  InputFileSeeds(root / "input_files_fuzz");
  VariableStoreSeeds(root / "variable_store_fuzz");
  FdListSeeds(root / "fd_list_fuzz");
  FdInsertSeeds(root / "fd_insert_fuzz");
  DepexSeeds(root / "depex_fuzz");
  LzmaX86Seeds(root / "lzma_x86_fuzz");
  PeImageSeeds(root / "pe_image_fuzz");
  LineTableSeeds(root / "line_table_fuzz");
  return 0;
}
