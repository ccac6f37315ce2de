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

char HexDigit(UINT32 nibble, char ten) { return static_cast<char>(nibble < 10 ? '0' + nibble : ten + (nibble - 10)); }

void WriteHex32(UINT32 value) {
  for (int shift = 28; shift >= 0; shift -= 4) {
    WriteChar(HexDigit((value >> shift) & 0xF, 'A'));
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

void ReportCount(const char* name, UINT32 instructions) {
  WriteMarked(kCountWord, name);
  WriteChar(' ');
  WriteHex32(instructions);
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
  OutByte(kDebugExitPort, kDebugExitValue);
}
