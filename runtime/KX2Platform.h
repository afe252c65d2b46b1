// Small platform helpers: thread names, the wall clock, the ION allocation
// tables published by the store, and a bounded copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kx2 {

struct Platform {
    // Names the calling thread (the kernel keeps 15 characters); returns the
    // result of prctl(PR_SET_NAME), 0 on success.
    static int SetThreadName(const std::string& name);

    // Wall-clock time in microseconds.
    static uint64_t CurrentTimeUs();

    struct Ion {
        enum SecureDomain : int32_t {
            NON_SECURE = 0,
            SECURE_DOMAIN_1 = 1,
            SECURE_DOMAIN_2 = 2,
        };
        static uint32_t HeapMaskFor(SecureDomain domain);
        static uint32_t AllocFlagsFor(SecureDomain domain);
        static uint32_t AlignmentFor(SecureDomain domain);
    };
};

// Copies `count` bytes and returns `count`; copies nothing and returns 0 when
// either pointer is null or the destination is smaller than `count`.
size_t memcpy_s(void* dst, size_t dstSize, const void* src, size_t count);

}  // namespace kx2
