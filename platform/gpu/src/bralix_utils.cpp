// libbralix_utils.so stand-in: the GPU's aligned picture size.
#include "bralix_utils.h"

#include <cerrno>
#include <cstdint>

#include "call_recorder.h"

namespace {

kx2host::CallRecorder& Recorder() {
    static kx2host::CallRecorder* recorder = new kx2host::CallRecorder();
    return *recorder;
}

// Rows are padded to the alignment asked for (at 4 bytes per pixel); the
// stand-in's gralloc does not pad heights, so neither does this.
constexpr int kBytesPerPixel = 4;

// In 64 bits: a width near the int limit pads past it.
int64_t AlignUp(int64_t v, int64_t a) { return (v + a - 1) / a * a; }

}  // namespace

extern "C" __attribute__((visibility("default"))) int compute_fmt_aligned_width_and_height(
    int width, int height, int planeId, int format, int samples, int tileMode, int rawFormat,
    int alignment, int* alignedWidth, int* alignedHeight) {
    int status = 0;
    int aw = 0, ah = 0;
    if (!Recorder().shouldFail("compute_fmt_aligned_width_and_height", &status)) {
        if (width < 0 || height < 0 || alignment <= 0 || alignment % kBytesPerPixel != 0 ||
            !alignedWidth || !alignedHeight) {
            status = -EINVAL;
        } else {
            const int64_t padded = AlignUp(width, alignment / kBytesPerPixel);
            if (padded > INT32_MAX) {
                status = -EINVAL;
            } else {
                aw = static_cast<int>(padded);
                ah = height;
                *alignedWidth = aw;
                *alignedHeight = ah;
            }
        }
    }
    Recorder().record(
        "compute_fmt_aligned_width_and_height",
        {uint64_t(width), uint64_t(height), uint64_t(planeId), uint64_t(format), uint64_t(samples),
         uint64_t(tileMode), uint64_t(rawFormat), uint64_t(alignment), uint64_t(aw), uint64_t(ah)},
        nullptr, 0, status);
    return status;
}

namespace kx2host {

__attribute__((visibility("default"))) std::vector<GpuCall> BralixCalls() {
    return Recorder().calls();
}

__attribute__((visibility("default"))) void BralixFailCall(const std::string& name, int status,
                                                           int skip, int times) {
    Recorder().fail(name, status, skip, times);
}

__attribute__((visibility("default"))) void BralixResetCalls() { Recorder().reset(); }

}  // namespace kx2host
