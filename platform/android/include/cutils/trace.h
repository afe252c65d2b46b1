// Host stand-in for the Android trace interface. Calls are recorded for tests
// (kx2host/android_host.h); the enabled tags come from the property
// "debug.atrace.tags.enableflags" (hexadecimal) when the trace set-up runs.
#pragma once

#include <stdint.h>

#define ATRACE_TAG_VIDEO (1ULL << 9)

#ifdef __cplusplus
extern "C" {
#endif

// Runs the trace set-up: reads the enabled tags. Safe to call more than once.
void atrace_setup(void);
// The enabled tags as of the last set-up.
uint64_t atrace_get_enabled_tags(void);

void atrace_begin_body(const char* name);
void atrace_end_body(void);
void atrace_int64_body(const char* name, int64_t value);

#ifdef __cplusplus
}
#endif
