/*
 * Checks the platform helpers one at a time: a bounds-checked copy, the ION lookup tables, thread
 * naming and the wall clock. The tests share no state, and table rows cover both the normal
 * results and the fallbacks for bad input.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <thread>

#include <log/log.h>

#include "kx2host/android_host.h"
#include "runtime/KX2Platform.h"

namespace {

using kx2::Platform;

// The result is the number of bytes copied, so 0 stands both for a refused copy and for a request
// of zero bytes. Only the refusal logs an error.
TEST(MemcpyS, CopiesOnlyWhenEverythingFits) {
    const char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    char dst[8];
    struct Row {
        void* dst;
        size_t dstSize;
        const void* src;
        size_t count;
        size_t result;
        const char* error;
    } rows[] = {
        {dst, 8, src, 8, 8, nullptr},
        {dst, 7, src, 8, 0, "memcpy_s: dst-size (7 bytes) is shorter than copy-size (8 bytes)"},
        {dst, 8, src, 0, 0, nullptr},
        {nullptr, 8, src, 8, 0, "memcpy_s: invalid dst addr"},
        {dst, 8, nullptr, 8, 0, "memcpy_s: invalid src addr"},
    };
    for (const Row& r : rows) {
        // The rows share dst, so it is zeroed each time. As src starts with 1, a dst[0] still at 0
        // shows that a refused copy did not write its first byte.
        memset(dst, 0, sizeof(dst));
        kx2host::LogCapture logs;
        EXPECT_EQ(r.result, kx2::memcpy_s(r.dst, r.dstSize, r.src, r.count));
        if (r.error) {
            EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2", r.error)) << r.error;
            EXPECT_EQ(0, dst[0]);
        } else {
            EXPECT_TRUE(logs.lines().empty());
            EXPECT_EQ(0, memcmp(dst, src, r.count));
        }
    }
}

// Domains outside the table, here 3 and -1, give an empty heap mask and no flags, yet alignment
// stays 4096 for them too.
TEST(PlatformIon, Tables) {
    using D = Platform::Ion::SecureDomain;
    struct Row {
        int32_t domain;
        uint32_t heap, flags;
    } rows[] = {{0, 0x2000000, 0}, {1, 0x600, 0x80040000}, {2, 0x200, 0x80080000},
                {3, 0, 0},         {-1, 0, 0}};
    for (const Row& r : rows) {
        EXPECT_EQ(r.heap, Platform::Ion::HeapMaskFor(static_cast<D>(r.domain))) << r.domain;
        EXPECT_EQ(r.flags, Platform::Ion::AllocFlagsFor(static_cast<D>(r.domain))) << r.domain;
        EXPECT_EQ(4096u, Platform::Ion::AlignmentFor(static_cast<D>(r.domain))) << r.domain;
    }
}

// Linux limits a thread name to 16 bytes with its terminator and rejects longer ones, so the
// 23-character name must be shortened before it is set for the call to return 0. A separate thread
// keeps the test runner's own name unchanged.
TEST(PlatformThread, NamesTheCallingThreadUpTo15Characters) {
    std::string seen;
    std::thread t([&] {
        EXPECT_EQ(0, Platform::SetThreadName("EvtQ_c2.vor.avc.decoder"));
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        seen = name;
    });
    // The join also makes it safe to read seen here, since the other thread wrote it.
    t.join();
    EXPECT_EQ("EvtQ_c2.vor.avc", seen);
}

TEST(PlatformTime, WallClockInMicroseconds) {
    uint64_t a = Platform::CurrentTimeUs();
    uint64_t b = Platform::CurrentTimeUs();
    // Equality is allowed because two calls can fall within the same microsecond. The lower bound
    // below also catches a wrong unit: milliseconds would be about a thousand times too small.
    EXPECT_LE(a, b);
    EXPECT_GT(a, 1600000000ull * 1000000ull);  // after 2020
}

}  // namespace
