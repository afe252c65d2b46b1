// Helpers shared by the test suites.
#pragma once

#include <C2Buffer.h>
#include <C2PlatformSupport.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kx2host/android_host.h"
#include "runtime/KX2Log.h"

#if defined(__SANITIZE_THREAD__)
#define KX2_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX2_UNDER_TSAN 1
#endif
#endif

// Skips a test that cannot run under ThreadSanitizer, saying why.
#ifdef KX2_UNDER_TSAN
#define KX2_SKIP_UNDER_TSAN(why) GTEST_SKIP() << "skipped under ThreadSanitizer: " << why
#else
#define KX2_SKIP_UNDER_TSAN(why) \
    do {                         \
    } while (0)
#endif

namespace kx2test {

// Sets the three mask properties for the scope of a test and reloads them.
class ScopedMasks {
public:
    ScopedMasks(const char* msg, const char* buffers = nullptr, const char* trace = nullptr) {
        Set("vendor.kx2.log.msg", msg);
        Set("vendor.kx2.log.buffers", buffers);
        Set("vendor.kx2.log.trace", trace);
        kx2::updateLogLevel();
    }
    ~ScopedMasks() {
        kx2host::ClearProperty("vendor.kx2.log.msg");
        kx2host::ClearProperty("vendor.kx2.log.buffers");
        kx2host::ClearProperty("vendor.kx2.log.trace");
        kx2::updateLogLevel();
    }

private:
    static void Set(const char* key, const char* value) {
        if (value) kx2host::SetProperty(key, value);
        else kx2host::ClearProperty(key);
    }
};

// One of the platform's basic block pools (C2BlockPool::BASIC_LINEAR or
// BASIC_GRAPHIC).
inline std::shared_ptr<C2BlockPool> BlockPool(C2BlockPool::local_id_t id) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(id, nullptr, &pool));
    return pool;
}

// A folder for files a test writes, inside the build tree.
inline std::string TempDir() {
    const char* dir = getenv("KX2_TEST_TMPDIR");
    return dir ? std::string(dir) : std::string("/tmp");
}

}  // namespace kx2test
