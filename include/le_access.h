// Little-endian loads and stores at any alignment. Platform data (display table, board
// information, configuration blocks, variable stores) is only ever touched through these.
#pragma once

#include <stdint.h>

inline uint8_t LoadLe8(const void* p) { return *static_cast<const uint8_t*>(p); }

inline uint16_t LoadLe16(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t LoadLe32(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

inline uint64_t LoadLe64(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return static_cast<uint64_t>(LoadLe32(b)) | (static_cast<uint64_t>(LoadLe32(b + 4)) << 32);
}

inline void StoreLe8(void* p, uint8_t v) { *static_cast<uint8_t*>(p) = v; }

inline void StoreLe16(void* p, uint16_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(void* p, uint32_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreLe64(void* p, uint64_t v) {
  uint8_t* b = static_cast<uint8_t*>(p);
  StoreLe32(b, static_cast<uint32_t>(v));
  StoreLe32(b + 4, static_cast<uint32_t>(v >> 32));
}

// Byte offset from a base pointer, kept as byte arithmetic so no wider type is implied.
inline uint8_t* ByteAt(void* base, uintptr_t offset) { return static_cast<uint8_t*>(base) + offset; }
inline const uint8_t* ByteAt(const void* base, uintptr_t offset) {
  return static_cast<const uint8_t*>(base) + offset;
}
