#include "standin/dependency_report.h"

#include "freestanding/image_layout.h"
#include "include/le_access.h"
#include "standin/debug_port.h"
#include "standin/ffs_file.h"
#include "standin/standin_contract.h"

namespace {

// PEI expressions push one value a PPI; deeper than this is refused, not overrun.
constexpr UINT32 kDeepestStack = 32;

bool Installed(const EFI_PEI_SERVICES** services, const EFI_GUID* ppi) {
  VOID* interface = nullptr;
  return (*services)->LocatePpi(services, ppi, 0, nullptr, &interface) == EFI_SUCCESS;
}

// Runs the expression as a Foundation would, on what is installed now, and names each PUSH
// that finds nothing. The stack is a word of bits, its depth counted apart.
const char* Evaluate(const EFI_PEI_SERVICES** services, const char* who, const UINT8* program, UINT32 length) {
  UINT32 stack = 0;
  UINT32 depth = 0;
  for (UINT32 at = 0; at < length;) {
    const UINT8 opcode = program[at++];
    UINT32 value = 0;
    switch (opcode) {
      case fv::kDepexPush: {
        if (length - at < sizeof(EFI_GUID)) {
          return kDepexBad;
        }
        const auto* ppi = reinterpret_cast<const EFI_GUID*>(program + at);
        at += sizeof(EFI_GUID);
        value = Installed(services, ppi) ? 1 : 0;
        if (value == 0) {
          ReportGuid(kMissingWord, who, ppi);
        }
        break;
      }
      case fv::kDepexTrue:
        value = 1;
        break;
      case fv::kDepexFalse:
        break;
      case fv::kDepexAnd:
      case fv::kDepexOr: {
        if (depth < 2) {
          return kDepexBad;
        }
        const UINT32 a = stack & 1;
        const UINT32 b = (stack >> 1) & 1;
        stack >>= 2;
        depth -= 2;
        value = opcode == fv::kDepexAnd ? (a & b) : (a | b);
        break;
      }
      case fv::kDepexNot:
        if (depth < 1) {
          return kDepexBad;
        }
        stack ^= 1;
        continue;
      case fv::kDepexEnd:
        if (depth != 1) {
          return kDepexBad;
        }
        return (stack & 1) != 0 ? kDepexMet : kDepexUnmet;
      default:
        return kDepexBad;
    }
    if (depth == kDeepestStack) {
      return kDepexBad;
    }
    stack = (stack << 1) | value;
    ++depth;
  }
  return kDepexBad;
}

// The state of `name`'s expression, its MISSING lines first.
const char* ReportOne(const EFI_PEI_SERVICES** services, const EFI_GUID* name, const char* who) {
  EFI_PEI_FILE_HANDLE file = nullptr;
  if (FindFfsFile(services, name, &file) != EFI_SUCCESS) {
    return kDepexNoFile;
  }
  VOID* data = nullptr;
  if ((*services)->FfsFindSectionData(services, fv::kSectionPeiDepex, file, &data) != EFI_SUCCESS) {
    return kDepexNone;
  }
  // The section's data follows its 4-byte header; an expression never needs the extended size.
  const UINT8* header = static_cast<const UINT8*>(data) - fv::kSectionHeaderSize;
  const UINT32 size = LoadLe32(header + fv::kSectionSizeOffset) & fv::kLargestSize24;
  if (size < fv::kSectionHeaderSize) {
    return kDepexBad;
  }
  return Evaluate(services, who, static_cast<const UINT8*>(data), size - fv::kSectionHeaderSize);
}

}  // namespace

bool ReportDependencies(const EFI_PEI_SERVICES** services) {
  ReportText(kDepexWord, kWhoModule, ReportOne(services, &kModuleFileGuid, kWhoModule));
  const char* standIn = ReportOne(services, &kStandInFileGuid, kWhoStandIn);
  ReportText(kDepexWord, kWhoStandIn, standIn);
  // An expression-less file is dispatched at once, so it ran as well.
  return standIn == kDepexMet || standIn == kDepexNone;
}
