// What a writer lets into a volume beyond what the reader checks, so that a Foundation and a
// second parser read the result without a word: every attribute bit one the writer honours,
// a defined file type, and in every section list, down through encapsulations, defined
// section types holding bodies of their form and dependency expressions that evaluate.
#pragma once

#include <cstdint>
#include <span>

#include "include/efi_types.h"
#include "tools/common/result.h"
#include "tools/fv/firmware_image.h"

namespace fv {

// `bytes` is the whole file and `file` what ReadFfsFile read of it; it is to go into a volume
// of `fileSystem`. Accepted file types: 0x01 to 0x0F, OEM 0xC0 to 0xDF and debug 0xE0 to 0xEF
// (their data opaque); pad files are the writer's to make. Accepted section types: 0x01
// compression (type none, its sections checked, or the standard EFI compression, opaque),
// 0x02 GUID-defined (LZMA decoded and checked; others checked unless they require
// processing), 0x10 PE32, 0x11 PIC (holding a PE32), 0x12 TE, 0x13 DXE and 0x1C MM dependency
// expressions, 0x14 version, 0x15 user interface, 0x17 volume image, 0x18 freeform subtype
// GUID, 0x19 raw, and 0x1B PEI dependency expression (in a PEIM only, PEI opcodes only).
hostlib::Status CheckNewFile(std::span<const uint8_t> bytes, const File& file, const EFI_GUID& fileSystem,
                             const ReadLimits& limits = {});

}  // namespace fv
