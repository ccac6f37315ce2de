// A variable's copies among a store's records, found by name and vendor GUID as firmware
// finds them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "include/efi_types.h"
#include "tools/store/reader.h"

namespace store {

// The UTF-16 units of a stored name up to its terminator (or its end, when it has none).
std::vector<uint16_t> NameUnits(std::span<const uint8_t> name);

// Whether a stored name is `name` (UTF-16LE, terminated): the same bytes over the whole stored
// length, as firmware compares a name with its size. A NUL inside a stored name is part of it,
// so "Foo" never matches a longer stored "Foo\0Bar".
bool SameName(std::span<const uint8_t> stored, std::span<const uint8_t> name);

// Whether `record` is a copy of the variable `name` (UTF-16LE, terminated) of `vendor` that
// firmware still reads: added (0x3F), or added and in deleted transition (0x3E).
bool IsLiveCopy(const VariableRecord& record, std::span<const uint8_t> name, const EFI_GUID& vendor);

// The copy firmware's GetVariable returns: the first added record; when there is none, the
// last one in deleted transition (the copy an interrupted update left, newest last); null
// when there is neither.
const VariableRecord* ReadCopy(const StoreContents& contents, std::span<const uint8_t> name, const EFI_GUID& vendor);

}  // namespace store
