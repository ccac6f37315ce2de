// Words for variable store values: attribute flags, state bytes, store format, state and
// container, why a walk stopped, and variable names decoded from UTF-16.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/store/reader.h"

namespace peimrun {

// "NV", "BS", "RT", "HR", "AW", "TA", "AP" for the bits set, then any unknown bits in hex.
std::vector<std::string> AttributeFlags(uint32_t attributes);

// The flags joined by "|", or "none".
std::string AttributeText(uint32_t attributes);

// "YYYY-MM-DD hh:mm:ss" (".nnnnnnnnn" after it when the nanoseconds are not zero), or "zero"
// when every byte is.
std::string TimeStampText(std::span<const uint8_t, store::kAuthTimeStampSize> stamp);

// "monotonic count N, time stamp T, public-key index N".
std::string AuthFieldsText(const store::AuthFields& auth);

// "added", "deleted", ... or "state 0xNN" for a value without a name.
std::string VariableStateName(uint8_t state);

std::string StoreFormatName(uint8_t format);
std::string StoreStateName(uint8_t state);

// "raw store" or "firmware volume": what holds the store in the file.
std::string StoreContainerName(store::StoreContainer container);

// Why a walk of a store stopped; `bound` names what a record would cross ("the store"), and
// `marker` is what stands where a start marker was looked for.
std::string WalkEndReason(store::WalkEnd end, uint16_t marker, const std::string& bound);

// UTF-8 of a whole UTF-16LE name less its final terminator, a NUL inside it kept as U+0000
// for the reports to escape; unpaired surrogates become U+FFFD, and an odd last byte, no
// whole unit, is left out.
std::string DecodeUtf16Name(std::span<const uint8_t> name);

}  // namespace peimrun
