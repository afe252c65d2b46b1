// Cost of the translation map on the path of one configuration: a client's
// typical parameters turned into property values, and the property values of
// a property store turned back into parameters.
#include <C2Param.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "params/KX2PropId.h"
#include "params/map/KX2CodecPropMap.h"

namespace {

using kx2::KX2CodecPropMap;
using kx2::KX2CodecPropValue;
using kx2::KX2Value;

// Picture size, frame rate, bitrate, rate-control mode, profile and level,
// color aspects.
const uint32_t kIndices[] = {0xd2001800, 0xd2002000, 0xd2001000,
                             0x52001001, 0xd2000808, 0xc2001809};

std::vector<std::unique_ptr<C2Param>> TypicalParams(const KX2CodecPropMap& map) {
    std::vector<KX2CodecPropValue> values = {
        {kx2::prop::OutputPortWidth, KX2Value(std::vector<C2Value>{C2Value(uint32_t(1920))})},
        {kx2::prop::OutputPortHeight, KX2Value(std::vector<C2Value>{C2Value(uint32_t(1080))})},
        {kx2::prop::FrameRate, KX2Value(std::vector<C2Value>{C2Value(30.f)})},
        {kx2::prop::Bitrate, KX2Value(std::vector<C2Value>{C2Value(uint32_t(8000000))})},
        {kx2::prop::BitrateMode, KX2Value(std::vector<C2Value>{C2Value(uint32_t(1))})},
        {kx2::prop::Profile, KX2Value(std::vector<C2Value>{C2Value(uint32_t(0x5004))})},
        {kx2::prop::Level, KX2Value(std::vector<C2Value>{C2Value(uint32_t(0x500c))})},
        {kx2::prop::StreamColorRange, KX2Value(std::vector<C2Value>{C2Value(uint32_t(2))})},
        {kx2::prop::StreamColorPrimaries, KX2Value(std::vector<C2Value>{C2Value(uint32_t(1))})},
        {kx2::prop::StreamColorTransfer, KX2Value(std::vector<C2Value>{C2Value(uint32_t(3))})},
        {kx2::prop::StreamColorMatrix, KX2Value(std::vector<C2Value>{C2Value(uint32_t(1))})},
    };
    std::vector<std::unique_ptr<C2Param>> params;
    for (uint32_t index : kIndices)
        params.push_back(map.convertToParam(C2Param::Index(index), values));
    return params;
}

void BM_ConvertToProp(benchmark::State& state) {
    const KX2CodecPropMap& map = *KX2CodecPropMap::Get();
    std::vector<std::unique_ptr<C2Param>> params = TypicalParams(map);
    for (auto _ : state) {
        for (const auto& p : params) {
            std::vector<KX2CodecPropValue> values = map.convertToProp(p.get());
            benchmark::DoNotOptimize(values.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(params.size()));
}
BENCHMARK(BM_ConvertToProp);

// The way a component pushes its configuration: every parameter built from
// the whole list of gathered property values.
void BM_ConvertToParamByIndex(benchmark::State& state) {
    const KX2CodecPropMap& map = *KX2CodecPropMap::Get();
    std::vector<std::unique_ptr<C2Param>> params = TypicalParams(map);
    std::vector<KX2CodecPropValue> values;
    for (const auto& p : params) {
        std::vector<KX2CodecPropValue> v = map.convertToProp(p.get());
        values.insert(values.end(), v.begin(), v.end());
    }
    for (auto _ : state) {
        for (uint32_t index : kIndices) {
            std::unique_ptr<C2Param> p = map.convertToParam(C2Param::Index(index), values);
            benchmark::DoNotOptimize(p.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(sizeof(kIndices) / sizeof(kIndices[0])));
}
BENCHMARK(BM_ConvertToParamByIndex);

// The way a query answers: the client's parameters filled in place.
void BM_ConvertToParamInPlace(benchmark::State& state) {
    const KX2CodecPropMap& map = *KX2CodecPropMap::Get();
    std::vector<std::unique_ptr<C2Param>> params = TypicalParams(map);
    std::vector<std::vector<KX2CodecPropValue>> values;
    for (const auto& p : params) values.push_back(map.convertToProp(p.get()));
    for (auto _ : state) {
        for (size_t i = 0; i < params.size(); ++i) {
            benchmark::DoNotOptimize(map.convertToParam(params[i].get(), values[i]));
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(params.size()));
}
BENCHMARK(BM_ConvertToParamInPlace);

}  // namespace

BENCHMARK_MAIN();
