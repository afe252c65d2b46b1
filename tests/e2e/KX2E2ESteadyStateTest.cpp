// Decoding and encoding in steady state allocate and map nothing per work:
// the pools hand back the blocks the client let go, and the library keeps the
// mappings of the buffers it holds. Counted through the device seam (every
// mapping the library makes of a shared buffer) and the host memory (every
// descriptor it creates, sizes and maps), never by time.
#include <gralloc_priv.h>
#include <kx2host/host_memory.h>

#include <string>

#include "KX2E2ETestUtil.h"

namespace {

using kx2e2e::RunningComponent;
using kx2sim::Node;

struct MappingCalls {
    uint64_t seamMaps, seamUnmaps;
    kx2host::HostMemoryCalls host;
};

MappingCalls Now() {
    const kx2sim::Simulator& sim = kx2sim::Simulator::Get();
    return {sim.mappings(), sim.unmappings(), kx2host::HostMemoryCallCounts()};
}

// Inputs made once and queued in turn, as a client recycles its own.
std::vector<std::shared_ptr<C2Buffer>> DecoderInputs(size_t n) {
    std::vector<std::shared_ptr<C2Buffer>> inputs;
    for (size_t i = 0; i < n; ++i) {
        std::unique_ptr<C2Work> work = kx2e2e::MakeAuWork(i, 640, 480);
        inputs.push_back(work->input.buffers.front());
    }
    return inputs;
}

std::vector<std::shared_ptr<C2Buffer>> EncoderInputs(size_t n) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    std::vector<std::shared_ptr<C2Buffer>> inputs;
    for (size_t i = 0; i < n; ++i) {
        std::shared_ptr<C2GraphicBlock> block;
        EXPECT_EQ(C2_OK,
                  pool->fetchGraphicBlock(
                      640, 480, GRALLOC_FMT_ORNYX_NV12,
                      C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE), &block));
        if (block) {
            inputs.push_back(
                C2Buffer::CreateGraphicBuffer(block->share(C2Rect(640, 480), C2Fence())));
        }
    }
    return inputs;
}

// Runs `works` works through the component, `inFlight` at a time, letting
// each finished one go at once as a client that rendered it would.
void RunWorks(RunningComponent& c, const std::vector<std::shared_ptr<C2Buffer>>& inputs,
              uint64_t* next, uint64_t works, uint64_t inFlight) {
    uint64_t done = 0;
    const uint64_t end = *next + works;
    uint64_t queued = *next;
    while (done < works) {
        while (queued < end && queued - *next - done < inFlight) {
            auto work = std::make_unique<C2Work>();
            work->input.ordinal.frameIndex = queued;
            work->input.ordinal.timestamp = queued * 33333;
            work->input.buffers.push_back(inputs[queued % inputs.size()]);
            work->worklets.emplace_back(new C2Worklet());
            ASSERT_EQ(c.queue(std::move(work)), C2_OK);
            ++queued;
        }
        ASSERT_TRUE(c.listener->waitForWorks(1)) << "stalled after " << done << " works";
        for (auto& work : c.listener->take()) {
            EXPECT_EQ(work->result, C2_OK);
            ++done;
        }
    }
    *next = end;
}

struct SteadyCase {
    const char* component;
    Node node;
};

class KX2E2ESteadyState : public ::testing::TestWithParam<SteadyCase> {};

TEST_P(KX2E2ESteadyState, TwoHundredWorksAllocateAndMapNothing) {
    const SteadyCase& param = GetParam();
    RunningComponent c;
    ASSERT_TRUE(c.make(param.component, param.node));
    const bool decoder = param.node == Node::kDecoder;
    const std::vector<std::shared_ptr<C2Buffer>> inputs =
        decoder ? DecoderInputs(32) : EncoderInputs(32);
    ASSERT_EQ(inputs.size(), 32u);

    // The first works set the stream up and fill the pools. The pools grow to
    // the most blocks ever out at once, which the threads' timing decides, so
    // steady state is reached once a window of 200 works needed nothing new;
    // a library that mapped or allocated per work never gets there.
    uint64_t next = 0;
    RunWorks(c, inputs, &next, 100, 8);
    std::string windows;
    bool clean = false;
    for (int window = 0; window < 5 && !clean; ++window) {
        const MappingCalls before = Now();
        RunWorks(c, inputs, &next, 200, 8);
        const MappingCalls after = Now();
        const uint64_t seam =
            (after.seamMaps - before.seamMaps) + (after.seamUnmaps - before.seamUnmaps);
        const uint64_t created = (after.host.memfdCreates - before.host.memfdCreates) +
                                 (after.host.truncates - before.host.truncates);
        const uint64_t mapped =
            (after.host.maps - before.host.maps) + (after.host.unmaps - before.host.unmaps);
        windows += "window " + std::to_string(window) + ": seam " + std::to_string(seam) +
                   ", host memory made " + std::to_string(created) + ", mapped " +
                   std::to_string(mapped) + "\n";
        clean = seam == 0 && created == 0 && mapped == 0;
    }
    EXPECT_TRUE(clean) << windows;
}

INSTANTIATE_TEST_SUITE_P(Components, KX2E2ESteadyState,
                         ::testing::Values(SteadyCase{"c2.vor.avc.decoder", Node::kDecoder},
                                           SteadyCase{"c2.vor.hevc.decoder", Node::kDecoder},
                                           SteadyCase{"c2.vor.avc.encoder", Node::kEncoder}),
                         [](const ::testing::TestParamInfo<SteadyCase>& info) {
                             std::string name = info.param.component;
                             for (char& ch : name) {
                                 if (ch == '.') ch = '_';
                             }
                             return name;
                         });

}  // namespace
