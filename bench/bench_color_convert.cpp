// The software YV12 -> ORNYX_NV12 conversion at 1920x1080 beside a plain
// memcpy of the bytes it moves (luma plus both chroma planes), in one run.
#define LOG_TAG "KX2Bench"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/KX2ColorConverter.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
// 1920 * 1080 = 2073600 luma bytes plus two chroma planes of 518400 each give 3110400 bytes. Both
// benchmarks report throughput from this figure, so their bytes per second compare directly.
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;

void BM_SoftwareYv12ToNv12(benchmark::State& state) {
    kx2::KX2GBLEngine engine;
    if (engine.configure({kWidth, kHeight, kx2::PixFormat::YV12, kWidth, 0},
                         {kWidth, kHeight, kx2::PixFormat::ORNYX_NV12, kWidth, 0}) != 0) {
        state.SkipWithError("engine not configured (GPU libraries missing?)");
        return;
    }
    // The engine is asked for the buffer sizes, so the vectors follow its layout rather than
    // kPictureBytes.
    uint32_t srcSize = engine.calcSize(kx2::PixFormat::YV12, kWidth, kHeight);
    uint32_t dstSize = engine.calcSize(kx2::PixFormat::ORNYX_NV12, kWidth, kHeight);
    // Filling both vectors writes every byte before the loop, so first-touch page faults stay out
    // of the timing.
    std::vector<uint8_t> src(srcSize, 0x5A), dst(dstSize, 0);
    for (auto _ : state) {
        int err = engine.convert(3, src.data(), 0, srcSize, 4, dst.data(), 0, dstSize);
        if (err != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPictureBytes));
}
BENCHMARK(BM_SoftwareYv12ToNv12)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPictureBytes(benchmark::State& state) {
    std::vector<uint8_t> src(kPictureBytes, 0x5A), dst(kPictureBytes, 0);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), kPictureBytes);
        // Nothing reads dst afterwards. These two calls make the compiler treat its contents as
        // used, otherwise it could drop the copy.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPictureBytes));
}
BENCHMARK(BM_MemcpyPictureBytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
