// A death test for a touch of guarded memory that must die because of that touch, not for any
// other reason: a sanitizer build must report a bad access of the right kind, a plain build
// must take the fault of the guard page.
#pragma once

#include <gtest/gtest.h>

#include <csignal>

#include "emu/sanitizer.h"

#if defined(EMU_HAS_ASAN)
// What AddressSanitizer prints for a read or a write of guarded memory: the guard page faults
// (SEGV), a poisoned tail is a use-after-poison, and a partly poisoned granule next to the
// guard is an unknown crash.
#define TESTSUPPORT_OVERRUN_REPORT(kind) "AddressSanitizer: (SEGV|use-after-poison|unknown-crash)(.|\n)*" kind
#define EXPECT_OVERRUN_DEATH_(statement, kind) EXPECT_DEATH(statement, TESTSUPPORT_OVERRUN_REPORT(kind))
#else
#define EXPECT_OVERRUN_DEATH_(statement, kind) EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGSEGV), "")
#endif

// The statement must die reading, or writing, memory it was not given.
#define EXPECT_READ_OVERRUN_DEATH(statement) EXPECT_OVERRUN_DEATH_(statement, "READ")
#define EXPECT_WRITE_OVERRUN_DEATH(statement) EXPECT_OVERRUN_DEATH_(statement, "WRITE")
