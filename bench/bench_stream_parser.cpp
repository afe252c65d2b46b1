// The header scan over a large encoded unit, beside memchr over the same bytes.
// The scan must walk every byte looking for the next start code, so memchr's
// throughput is the yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "BenchRatioReporter.h"
#include "runtime/KX2StreamParser.h"

namespace {

// A start code, an SPS header, then pseudo-random payload as an encoder
// writes it: no byte 0xFF (memchr's target, so it scans to the end) and
// emulation prevention after every two zero bytes, so no start code follows.
std::vector<uint8_t> MakeUnit(size_t kSize) {
    {
        std::vector<uint8_t> b = {0, 0, 0, 1, 0x67};
        b.reserve(kSize + 16);
        std::mt19937 rng(1234);
        std::uniform_int_distribution<int> dist(0, 254);
        int zeros = 0;
        while (b.size() < kSize) {
            uint8_t v = uint8_t(dist(rng));
            if (zeros == 2 && v <= 3) {
                b.push_back(3);
                zeros = 0;
            }
            b.push_back(v);
            zeros = v == 0 ? zeros + 1 : 0;
        }
        return b;
    }
}

// 256 KiB stays in the caches; 16 MiB streams from memory.
const std::vector<uint8_t>& LargeUnit(size_t size) {
    static const std::vector<uint8_t> small = MakeUnit(256 << 10);
    static const std::vector<uint8_t> large = MakeUnit(16 << 20);
    return size <= small.size() ? small : large;
}

void BM_AvcFindHeaders(benchmark::State& state) {
    const auto& bytes = LargeUnit(size_t(state.range(0)));
    for (auto _ : state) {
        uint32_t size = 0;
        benchmark::DoNotOptimize(
            kx2::KX2AVCStreamParser::FindHeaders(bytes.data(), uint32_t(bytes.size()), &size));
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_AvcFindHeaders)->Arg(256 << 10)->Arg(16 << 20);

void BM_HevcFindHeaders(benchmark::State& state) {
    const auto& bytes = LargeUnit(size_t(state.range(0)));
    for (auto _ : state) {
        uint32_t size = 0;
        benchmark::DoNotOptimize(
            kx2::KX2HEVCStreamParser::FindHeaders(bytes.data(), uint32_t(bytes.size()), &size));
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_HevcFindHeaders)->Arg(256 << 10)->Arg(16 << 20);

void BM_Memchr(benchmark::State& state) {
    const auto& bytes = LargeUnit(size_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(memchr(bytes.data(), 0xFF, bytes.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Memchr)->Arg(256 << 10)->Arg(16 << 20);

}  // namespace

int main(int argc, char** argv) {
    return kx2bench::RunWithRatios(
        argc, argv,
        {{"AVC header scan / memchr at 256 KiB", "BM_AvcFindHeaders/262144", "BM_Memchr/262144",
          "bytes_per_second"},
         {"HEVC header scan / memchr at 256 KiB", "BM_HevcFindHeaders/262144", "BM_Memchr/262144",
          "bytes_per_second"},
         {"AVC header scan / memchr at 16 MiB", "BM_AvcFindHeaders/16777216", "BM_Memchr/16777216",
          "bytes_per_second"}});
}
