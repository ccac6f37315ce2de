// Poisoning hooks that do nothing outside AddressSanitizer builds.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Both compilers' detection set the same macro, so the hooks below test a single name.
#define EMU_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define EMU_HAS_ASAN 1
#endif

#if defined(EMU_HAS_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace emu {

// Marks n bytes from p as unreachable in AddressSanitizer builds. In other builds it does nothing.
inline void PoisonRegion(const void* p, size_t n) {
#if defined(EMU_HAS_ASAN)
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

// Makes n bytes from p reachable again. Outside AddressSanitizer builds it has no effect.
inline void UnpoisonRegion(const void* p, size_t n) {
#if defined(EMU_HAS_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace emu
