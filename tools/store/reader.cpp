/*
 * Turns a located store into StoreContents. ReadStore checks the location against the file and
 * against the store's size field. It then walks the records, using WalkAuthenticatedStore (the
 * module's walk over an aligned copy) for the authenticated format or WalkNormal (the same rules
 * with the 32-byte normal header) for the normal one. Both walks fill a StoreWalk with the records
 * visited, where the walk stopped and why, and ReadStore copies that result into StoreContents and
 * adds whether the free space is erased. WhyAuthWalkEnds translates the module's reason for
 * stopping into this library's WalkEnd.
 */
#include "tools/store/reader.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "freestanding/used_variable_store.h"
#include "include/le_access.h"
#include "tools/common/byte_range.h"
#include "tools/common/guid.h"
#include "tools/store/store_layout.h"

namespace store {

namespace {

using hostlib::Error;
using hostlib::Result;

// The store copied to the start of a buffer the allocator aligns, so that the module's walk,
// which aligns absolute addresses, aligns offsets from the store's start as firmware does. The
// buffer reaches the next multiple of 4, where the walk may step after the last record.
std::vector<uint8_t> AlignedCopy(std::span<const uint8_t> bytes) {
  // For example, a 0x1F3-byte store gets a 0x1F4-byte buffer whose last byte is 0xFF, so a read
  // there sees erased flash.
  std::vector<uint8_t> copy(Align4(bytes.size()), kErasedByte);
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return copy;
}

bool HasUnsetNormalFields(const uint8_t* h) {
  // Any one of these fields reading as erased flash makes the record a bare header: the walk below
  // then takes its name and data sizes as 0.
  return h[kStateOffset] == kVariableStateUnset || LoadLe32(h + kNameSizeOffset) == kVariableFieldUnset ||
         LoadLe32(h + kDataSizeOffset) == kVariableFieldUnset || LoadLe32(h + kAttributesOffset) == kVariableFieldUnset;
}

// The normal format has no walk in the module; this one keeps the same rules with the
// 32-byte header.
StoreWalk WalkNormal(std::span<const uint8_t> storeBytes) {
  StoreWalk walked;
  const uint64_t size = storeBytes.size();
  // The first record starts at the store header's end, rounded up to 4.
  uint64_t at = Align4(kStoreHeaderSize);
  for (;;) {
    // Because `at` is rounded up to 4, it may stand up to 3 bytes past the store's size when the
    // walk ends here.
    if (at >= size) {
      walked.end = WalkEnd::StoreEnd;
      break;
    }
    const auto header = hostlib::SubRange(storeBytes, at, kHeaderSize);
    if (!header) {
      walked.end = WalkEnd::HeaderCrossesEnd;
      break;
    }
    const uint8_t* h = header->data();
    if (LoadLe16(h + kStartMarkerOffset) != kVariableStartMarker) {
      walked.end = WalkEnd::NotAStartMarker;
      walked.end_marker = LoadLe16(h + kStartMarkerOffset);
      break;
    }
    const bool unset = HasUnsetNormalFields(h);
    const uint32_t nameSize = unset ? 0 : LoadLe32(h + kNameSizeOffset);
    const uint32_t dataSize = unset ? 0 : LoadLe32(h + kDataSizeOffset);
    // The sum is taken in 64 bits, so two 32-bit sizes near their maximum cannot wrap into a
    // small, in-bounds range.
    const auto body = hostlib::SubRange(storeBytes, at + kHeaderSize, uint64_t{nameSize} + dataSize);
    if (!body) {
      walked.end = WalkEnd::BodyCrossesEnd;
      break;
    }
    VariableRecord record{};
    record.offset = static_cast<size_t>(at);
    record.state = h[kStateOffset];
    record.attributes = LoadLe32(h + kAttributesOffset);
    record.vendor = hostlib::LoadGuid(h + kVendorGuidOffset);
    record.name.assign(body->begin(), body->begin() + nameSize);
    record.data_size = dataSize;
    record.data_offset = record.offset + kHeaderSize + nameSize;
    walked.records.push_back(std::move(record));
    // For example, a record at 0x40 with a 32-byte header, a 10-byte name and 5 bytes of data ends
    // at 0x6F, so the next record is looked for at 0x70.
    at = Align4(at + kHeaderSize + nameSize + dataSize);
  }
  walked.end_offset = static_cast<size_t>(at);
  // The used part is clamped to the store, since the rounded `at` can pass its end.
  walked.used = std::min<size_t>(walked.end_offset, size);
  return walked;
}

AuthFields ReadAuthFields(const uint8_t* h) {
  AuthFields auth;
  auth.monotonic_count = LoadLe64(h + kAuthMonotonicCountOffset);
  std::copy_n(h + kAuthTimeStampOffset, auth.time_stamp.size(), auth.time_stamp.begin());
  auth.public_key_index = LoadLe32(h + kAuthPublicKeyIndexOffset);
  return auth;
}

}  // namespace

// Normal-format records keep the zero defaults, so for them this is always false.
bool AuthFields::AnySet() const {
  return monotonic_count != 0 || public_key_index != 0 ||
         std::any_of(time_stamp.begin(), time_stamp.end(), [](uint8_t b) { return b != 0; });
}

WalkEnd WhyAuthWalkEnds(const uint8_t* h, const VariableWalk& walk) {
  // Every step is named, with no default: a reason the module adds fails this build rather
  // than being reported as another.
  switch (StepAt(h, walk)) {
    case VariableWalkStep::kStoreEnd:
      return WalkEnd::StoreEnd;
    case VariableWalkStep::kHeaderCrossesEnd:
      return WalkEnd::HeaderCrossesEnd;
    case VariableWalkStep::kNoStartMarker:
      return WalkEnd::NotAStartMarker;
    case VariableWalkStep::kBodyCrossesEnd:
      return WalkEnd::BodyCrossesEnd;
    case VariableWalkStep::kVisit:
      break;
  }
  // The walk goes on at `h`: the caller asked short of where it stops.
  std::abort();
}

StoreWalk WalkAuthenticatedStore(std::span<const uint8_t> bytes) {
  const std::vector<uint8_t> copy = AlignedCopy(bytes);
  const uint8_t* base = copy.data();
  StoreWalk walked;
  // The walk is given the store's real length, not the padded copy's, and calls the lambda once
  // for each record it visits, in store order; `h - base` is therefore an offset from the store's
  // start.
  const UsedVariableStore used = WalkUsedVariableStore(base, static_cast<UINT32>(bytes.size()), [&](const uint8_t* h) {
    VariableRecord record{};
    record.offset = static_cast<size_t>(h - base);
    record.state = h[kAuthStateOffset];
    record.attributes = LoadLe32(h + kAuthAttributesOffset);
    record.vendor = hostlib::LoadGuid(h + kAuthVendorGuidOffset);
    const uint32_t nameSize = VariableNameSize(h);
    record.name.assign(h + kAuthHeaderSize, h + kAuthHeaderSize + nameSize);
    record.data_size = VariableDataSize(h);
    record.data_offset = record.offset + kAuthHeaderSize + nameSize;
    record.auth = ReadAuthFields(h);
    walked.records.push_back(std::move(record));
  });
  // `stop` is where the walk ended; WhyAuthWalkEnds must be asked at exactly this point, or it
  // aborts.
  const uint8_t* h = used.stop;
  walked.end = WhyAuthWalkEnds(h, used.walk);
  walked.end_offset = static_cast<size_t>(h - base);
  walked.used = used.used;
  if (walked.end == WalkEnd::NotAStartMarker) {
    // Only this kind of end has a marker to report; for the others, end_marker keeps its default
    // of 0.
    walked.end_marker = LoadLe16(h + kAuthStartMarkerOffset);
  }
  return walked;
}

Result<StoreContents> ReadStore(std::span<const uint8_t> file, const StoreLocation& location) {
  const auto storeBytes = hostlib::SubRange(file, location.offset, location.size);
  // Requiring at least a header's length also makes the size-field and header-byte reads below
  // stay in bounds.
  if (!storeBytes || location.size < kStoreHeaderSize) {
    return Error{"the store at offset " + std::to_string(location.offset) + " (" + std::to_string(location.size) +
                 " bytes) does not lie inside the " + std::to_string(file.size()) + "-byte file"};
  }
  // A location whose size does not match the store's own field is refused, so both walks are
  // bounded by the declared store.
  if (LoadLe32(storeBytes->data() + kStoreSizeOffset) != location.size) {
    return Error{"the store at offset " + std::to_string(location.offset) + " has a size field other than " +
                 std::to_string(location.size)};
  }
  StoreWalk walked =
      location.format == StoreFormat::Authenticated ? WalkAuthenticatedStore(*storeBytes) : WalkNormal(*storeBytes);
  StoreContents contents{};
  contents.format = location.format;
  contents.format_byte = (*storeBytes)[kStoreFormatOffset];
  contents.state_byte = (*storeBytes)[kStoreStateOffset];
  // The cast cannot truncate, since this value equals the store's 32-bit size field.
  contents.size = static_cast<uint32_t>(location.size);
  contents.used_size = walked.used;
  contents.records = std::move(walked.records);
  contents.end = walked.end;
  contents.end_offset = walked.end_offset;
  contents.end_marker = walked.end_marker;
  // When the used part fills the whole store, the range is empty and free_erased is true.
  contents.free_erased = std::all_of(storeBytes->begin() + static_cast<std::ptrdiff_t>(contents.used_size),
                                     storeBytes->end(), [](uint8_t b) { return b == kErasedByte; });
  return contents;
}

}  // namespace store
