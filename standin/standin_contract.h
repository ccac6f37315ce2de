// What the stand-in PEIM and the host that boots it agree on: the FFS file names, the
// firmware configuration files that carry a run's inputs, and the lines the stand-in writes
// to the debug port. Freestanding, so that both the IA-32 stand-in and host code include it.
#pragma once

#include "include/efi_types.h"

// FFS file names (GUIDs) of the module and of the stand-in.
inline constexpr EFI_GUID kModuleFileGuid = {
    0xECAA7B71, 0x3E04, 0x435A, {0x87, 0x6D, 0x90, 0x4C, 0x01, 0x65, 0xBE, 0xCE}};
inline constexpr EFI_GUID kStandInFileGuid = {
    0xC7A7D26C, 0xD886, 0x45F2, {0xB4, 0x77, 0x63, 0xE0, 0x14, 0xFC, 0x22, 0x36}};
// The watch: a PEIM that waits for nothing, so that a boot in which neither the module nor
// the stand-in is dispatched still says why at the end of PEI.
inline constexpr EFI_GUID kWatchFileGuid = {
    0x5B0E3C1A, 0x8F47, 0x4D2E, {0x9A, 0x61, 0x2C, 0x7D, 0xB4, 0x05, 0xE8, 0x93}};

// A run's inputs reach the stand-in as QEMU firmware configuration files, so that one
// firmware image serves every table and board.
//   kTableFileName: the display table, 1 to kLargestTable bytes
//   kBoardFileName: u16 BoardId, then u16 BoardSubId
inline constexpr char kTableFileName[] = "opt/displaypatchpei/vbt";
inline constexpr char kBoardFileName[] = "opt/displaypatchpei/board";
constexpr UINT32 kLargestTable = 64 * 1024;
constexpr uintptr_t kBoardFileIdOffset = 0;     // u16
constexpr uintptr_t kBoardFileSubIdOffset = 2;  // u16
constexpr UINT32 kBoardFileSize = 4;

// The debug port: every byte written to it lands in QEMU's debug-console file.
constexpr UINT16 kDebugConsolePort = 0x402;
// A byte v written here ends QEMU with exit status (v << 1) | 1.
constexpr UINT16 kDebugExitPort = 0xF4;
constexpr UINT8 kDebugExitValue = 0x10;
constexpr int kDebugExitStatus = (kDebugExitValue << 1) | 1;

// Lines the stand-in writes, each ending in '\n'; numbers are 8 upper-case hexadecimal digits:
//   "PEIM-STANDIN STEP <name> <status>"   a step of the stand-in and the status it ended with
//   "PEIM-STANDIN COUNT <name> <count>"   instructions the guest ran inside a call (exact under
//                                     QEMU's -icount shift=0, see instruction_count.h)
//   "PEIM-STANDIN BEGIN <what> <bytes>"   a dump follows: lines of at most kDumpBytesPerLine bytes,
//                                     two lower-case hexadecimal digits each
//   "PEIM-STANDIN END <what>"
//   "PEIM-STANDIN DONE"                   the last line, written just before QEMU is ended
//   "PEIM-STANDIN DEPEX <who> <state>"    at the end of PEI, whether the dependency expression
//                                     of <who> (kWhoModule, kWhoStandIn) held: a kDepex* state
//   "PEIM-STANDIN MISSING <who> <GUID>"   a PPI that expression waits for and nobody installed
//   "PEIM-STANDIN IMAGE <copy> <base>"    where a copy of the module runs (kCopy*): the address
//                                     its RVAs count from, as a TE image's too
//   "PEIM-STANDIN ADDRESS <what> <addr>"  where the stand-in put something the module reads
//   "PEIM-STANDIN WATCH <event>"          the watch's own lines: kWatchArmed at its dispatch,
//                                     kWatchEnded just before it ends QEMU itself
inline constexpr char kLineMarker[] = "PEIM-STANDIN ";
inline constexpr char kStepWord[] = "STEP ";
inline constexpr char kBeginWord[] = "BEGIN ";
inline constexpr char kCountWord[] = "COUNT ";
inline constexpr char kEndWord[] = "END ";
inline constexpr char kDoneWord[] = "DONE";
inline constexpr char kDepexWord[] = "DEPEX ";
inline constexpr char kMissingWord[] = "MISSING ";
inline constexpr char kImageWord[] = "IMAGE ";
inline constexpr char kAddressWord[] = "ADDRESS ";
inline constexpr char kWatchWord[] = "WATCH ";
constexpr UINTN kDumpBytesPerLine = 32;

inline constexpr char kWhoModule[] = "module";
inline constexpr char kWhoStandIn[] = "stand-in";
// The expression held; it did not; no volume holds the file; the file has no PEI dependency
// section (a Foundation dispatches it at once); the section is not an expression it can run.
inline constexpr char kDepexMet[] = "MET";
inline constexpr char kDepexUnmet[] = "UNMET";
inline constexpr char kDepexNoFile[] = "NO-FILE";
inline constexpr char kDepexNone[] = "NONE";
inline constexpr char kDepexBad[] = "BAD";
// The copy the Foundation dispatched from its volume, and the one it loaded into memory.
inline constexpr char kCopyVolume[] = "module-volume";
inline constexpr char kCopyMemory[] = "module-memory";
inline constexpr char kAddressTable[] = "table";
inline constexpr char kAddressPolicy[] = "policy";
inline constexpr char kWatchArmed[] = "armed";
inline constexpr char kWatchEnded[] = "ended";
// The patched display table, and the normal-format store that the module's conversion made.
inline constexpr char kTableDumpName[] = "TABLE";
inline constexpr char kStoreDumpName[] = "STORE";
