// Process-wide verbosity masks and the logging helpers every unit uses.
//
// A unit defines LOG_TAG before including this header. Debug messages are
// gated by the log mask: KX2_LOGD by bit 0 (API calls, life cycle, threads,
// queue statistics), KX2_LOGV by bit 1 (verbose traces). The mask is tested
// before anything is formatted; info, warning and error always print.
#pragma once

#include <log/log.h>

#include <atomic>
#include <cstdint>

namespace kx2 {

// Loaded from "vendor.kx2.log.msg", "vendor.kx2.log.buffers" and
// "vendor.kx2.log.trace" (hexadecimal, default "0") by updateLogLevel.
// Readers on other threads see either the old or the new value.
extern std::atomic<uint32_t> gC2LogLevel;
extern std::atomic<uint32_t> gC2LogBuffers;
extern std::atomic<uint32_t> gC2TraceLevel;

void updateLogLevel();

namespace log {
constexpr uint32_t kApiBit = 0x1;
constexpr uint32_t kVerboseBit = 0x2;

inline bool ApiOn() { return (gC2LogLevel.load(std::memory_order_relaxed) & kApiBit) != 0; }
inline bool VerboseOn() {
    return (gC2LogLevel.load(std::memory_order_relaxed) & kVerboseBit) != 0;
}
}  // namespace log

}  // namespace kx2

// Explicit-tag forms (a null tag logs without a tag).
#define KX2_LOGE_T(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)
#define KX2_LOGW_T(tag, ...) __android_log_print(ANDROID_LOG_WARN, tag, __VA_ARGS__)
#define KX2_LOGI_T(tag, ...) __android_log_print(ANDROID_LOG_INFO, tag, __VA_ARGS__)
#define KX2_LOGD_T(tag, ...)                                           \
    do {                                                               \
        if (::kx2::log::ApiOn())                                       \
            __android_log_print(ANDROID_LOG_DEBUG, tag, __VA_ARGS__);  \
    } while (0)
#define KX2_LOGV_T(tag, ...)                                           \
    do {                                                               \
        if (::kx2::log::VerboseOn())                                   \
            __android_log_print(ANDROID_LOG_DEBUG, tag, __VA_ARGS__);  \
    } while (0)

// Unit-tag forms.
#define KX2_LOGE(...) KX2_LOGE_T(LOG_TAG, __VA_ARGS__)
#define KX2_LOGW(...) KX2_LOGW_T(LOG_TAG, __VA_ARGS__)
#define KX2_LOGI(...) KX2_LOGI_T(LOG_TAG, __VA_ARGS__)
#define KX2_LOGD(...) KX2_LOGD_T(LOG_TAG, __VA_ARGS__)
#define KX2_LOGV(...) KX2_LOGV_T(LOG_TAG, __VA_ARGS__)
