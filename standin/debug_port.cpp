/*
 * Writes each report as one text line to QEMU's debug console port, one outb per character. It
 * ends QEMU with a single write of the exit value to the exit port. Each line starts with
 * kLineMarker and a word, and numbers are upper-case hexadecimal. DumpBytes alone writes its bytes
 * in lower case, kDumpBytesPerLine to a line. FinishRun writes the done line, then calls EndRun.
 */
#include "standin/debug_port.h"

#include "standin/standin_contract.h"

namespace {

void OutByte(UINT16 port, UINT8 value) { __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port)); }

void WriteChar(char c) { OutByte(kDebugConsolePort, static_cast<UINT8>(c)); }

void WriteText(const char* text) {
  for (; *text != '\0'; ++text) {
    WriteChar(*text);
  }
}

// `ten` is the digit for ten, 'A' or 'a', so a nibble of 11 gives ten + 1, that is 'B' or 'b'.
char HexDigit(UINT32 nibble, char ten) { return static_cast<char>(nibble < 10 ? '0' + nibble : ten + (nibble - 10)); }

void WriteHex(UINT32 value, int digits) {
  // Writes the low `digits` nibbles, most significant first: for 0x1A2B and 4 digits, shifts 12,
  // 8, 4 and 0 give 1, A, 2, B; any higher bits are dropped.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    WriteChar(HexDigit((value >> shift) & 0xF, 'A'));
  }
}

void WriteHex32(UINT32 value) { WriteHex(value, 8); }

void WriteHexBytes(const UINT8* bytes, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    WriteHex(bytes[i], 2);
  }
}

void WriteMarked(const char* word, const char* rest) {
  WriteText(kLineMarker);
  WriteText(word);
  WriteText(rest);
}

}  // namespace

EFI_STATUS ReportStep(const char* name, EFI_STATUS status) {
  WriteMarked(kStepWord, name);
  WriteChar(' ');
  WriteHex32(status);
  WriteChar('\n');
  return status;
}

void ReportCount(const char* name, UINT32 instructions) { ReportValue(kCountWord, name, instructions); }

void ReportValue(const char* word, const char* name, UINT32 value) {
  WriteMarked(word, name);
  WriteChar(' ');
  WriteHex32(value);
  WriteChar('\n');
}

void ReportText(const char* word, const char* name, const char* text) {
  WriteMarked(word, name);
  if (*text != '\0') {
    WriteChar(' ');
    WriteText(text);
  }
  WriteChar('\n');
}

void ReportGuid(const char* word, const char* name, const EFI_GUID* guid) {
  WriteMarked(word, name);
  WriteChar(' ');
  WriteHex32(guid->Data1);
  WriteChar('-');
  WriteHex(guid->Data2, 4);
  WriteChar('-');
  WriteHex(guid->Data3, 4);
  WriteChar('-');
  // Data4's first two bytes make the fourth group and its last six the fifth, each written in
  // memory order.
  WriteHexBytes(guid->Data4, 2);
  WriteChar('-');
  WriteHexBytes(guid->Data4 + 2, 6);
  WriteChar('\n');
}

void DumpBytes(const char* what, const UINT8* bytes, UINT32 length) {
  WriteMarked(kBeginWord, what);
  WriteChar(' ');
  WriteHex32(length);
  WriteChar('\n');
  for (UINT32 i = 0; i < length; ++i) {
    WriteChar(HexDigit(bytes[i] >> 4, 'a'));
    WriteChar(HexDigit(bytes[i] & 0xF, 'a'));
    if ((i + 1) % kDumpBytesPerLine == 0 || i + 1 == length) {
      WriteChar('\n');
    }
  }
  WriteMarked(kEndWord, what);
  WriteChar('\n');
}

void FinishRun() {
  WriteMarked(kDoneWord, "");
  WriteChar('\n');
  EndRun();
}

void EndRun() { OutByte(kDebugExitPort, kDebugExitValue); }
