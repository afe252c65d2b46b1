// Host stand-in for the Android log: lines go to stderr in logcat form
// ("D/TAG: message"); tests can capture them (kx2host/android_host.h).
//
// Which lines reach stderr follows Android's host logging: ANDROID_LOG_TAGS
// ("*:w", "KX2Comp:d *:s", ...) decides where it names the tag or gives a
// default ("*"); otherwise the minimum priority the program set; otherwise
// every line. Captures see every line whatever the filter.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8,
} android_LogPriority;

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// 1 when a line of `prio` under `tag` would be printed; `default_prio` stands
// where neither the variable nor the program set a minimum.
int __android_log_is_loggable(int prio, const char* tag, int default_prio);

// The program's own minimum priority; returns the previous one
// (ANDROID_LOG_DEFAULT: none set).
int32_t __android_log_set_minimum_priority(int32_t priority);
int32_t __android_log_get_minimum_priority(void);

#ifdef __cplusplus
}
#endif
