// Thin wrappers over prctl and gettimeofday, a per-domain lookup of ION allocation values, and a
// copy that logs and refuses bad arguments; nothing is kept between calls.
#define LOG_TAG "KX2"

#include "runtime/KX2Platform.h"

#include <sys/prctl.h>
#include <sys/time.h>

#include <cstring>

#include "runtime/KX2Log.h"

namespace kx2 {

int Platform::SetThreadName(const std::string& name) {
    return prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

uint64_t Platform::CurrentTimeUs() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // A double holds whole numbers exactly up to 2^53, about 9.0e15, so present-day times near
    // 1.7e15 microseconds lose nothing.
    double us = static_cast<double>(tv.tv_sec) * 1000000.0 + static_cast<double>(tv.tv_usec);
    return static_cast<uint64_t>(us);
}

namespace {

struct IonRow {
    uint32_t heapMask;
    uint32_t allocFlags;
};

// Indexed by the SecureDomain value, so the rows must stay in the enum's order.
constexpr IonRow kIonRows[] = {
    {0x2000000, 0},         // non-secure
    {0x600, 0x80040000},    // first secure domain
    {0x200, 0x80080000},    // second secure domain
};
constexpr uint32_t kIonAlignment = 4096;

const IonRow* IonRowFor(Platform::Ion::SecureDomain domain) {
    // A negative domain becomes a large unsigned value (-1 gives 0xFFFFFFFF), so one comparison
    // rejects both ends.
    auto i = static_cast<uint32_t>(domain);
    return i < sizeof(kIonRows) / sizeof(kIonRows[0]) ? &kIonRows[i] : nullptr;
}

}  // namespace

uint32_t Platform::Ion::HeapMaskFor(SecureDomain domain) {
    const IonRow* row = IonRowFor(domain);
    return row ? row->heapMask : 0;
}

uint32_t Platform::Ion::AllocFlagsFor(SecureDomain domain) {
    const IonRow* row = IonRowFor(domain);
    return row ? row->allocFlags : 0;
}

uint32_t Platform::Ion::AlignmentFor(SecureDomain) { return kIonAlignment; }

size_t memcpy_s(void* dst, size_t dstSize, const void* src, size_t count) {
    if (dst == nullptr) {
        KX2_LOGE("memcpy_s: invalid dst addr");
        return 0;
    }
    if (src == nullptr) {
        KX2_LOGE("memcpy_s: invalid src addr");
        return 0;
    }
    if (dstSize < count) {
        KX2_LOGE("memcpy_s: dst-size (%zu bytes) is shorter than copy-size (%zu bytes)", dstSize,
                 count);
        return 0;
    }
    // The two regions must not overlap. A count of 0 also returns 0, just as a refusal does.
    memcpy(dst, src, count);
    return count;
}

}  // namespace kx2
