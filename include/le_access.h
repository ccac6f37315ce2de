// Little-endian loads and stores at any alignment. Platform data (display table, board
// information, configuration blocks, variable stores) is only ever touched through these.
#pragma once

#include <stdint.h>

// Every build of the module, IA-32 and the host alike, is little-endian: a byte copy is the
// little-endian value, one instruction at any alignment.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the accessors copy bytes as they lie");

template <class T>
inline T LoadLe(const void* p) {
  T v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}

template <class T>
inline void StoreLe(void* p, T v) {
  __builtin_memcpy(p, &v, sizeof(v));
}

inline uint16_t LoadLe16(const void* p) { return LoadLe<uint16_t>(p); }
inline uint32_t LoadLe32(const void* p) { return LoadLe<uint32_t>(p); }
inline uint64_t LoadLe64(const void* p) { return LoadLe<uint64_t>(p); }
inline void StoreLe16(void* p, uint16_t v) { StoreLe(p, v); }
inline void StoreLe32(void* p, uint32_t v) { StoreLe(p, v); }
inline void StoreLe64(void* p, uint64_t v) { StoreLe(p, v); }

// Byte offset from a base pointer, kept as byte arithmetic so no wider type is implied.
inline uint8_t* ByteAt(void* base, uintptr_t offset) { return static_cast<uint8_t*>(base) + offset; }
inline const uint8_t* ByteAt(const void* base, uintptr_t offset) { return static_cast<const uint8_t*>(base) + offset; }
