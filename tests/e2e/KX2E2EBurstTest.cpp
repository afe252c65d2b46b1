// A burst of works queued in one call, more than the driver has input buffers
// for, ending in an end of stream, with the simulated driver in step mode so
// that the test decides the order in which the poll thread sees returned
// inputs, pictures and the end of stream: every work comes back exactly once,
// in order, and nothing reaches the driver ahead of a work queued earlier.
#include <linux/videodev2.h>

#include <map>

#include "KX2E2ETestUtil.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::IndexOf;
using kx2e2e::RunningComponent;
using kx2e2e::RunWhileStepping;
using kx2e2e::StepMode;

constexpr uint32_t kCapture = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kOutput = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint64_t kBurst = 70;  // the driver has 64 input buffers

struct BurstCase {
    const char* name;
    const char* component;
    bool inputFirst;                     // the driver returns an input before its picture
    bool allAtOnce;                      // everything possible runs before the poll thread looks
    bool eosOnLastWork;                  // else an empty end-of-stream work follows the burst
    uint16_t width = 352, height = 288;  // 320x240 needs no reconfiguration
};
void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

// True once the poll thread has taken everything the driver finished.
bool Taken(const kx2sim::Session& s) {
    return s.doneCount(kCapture) == 0 && s.doneCount(kOutput) == 0 && s.pendingEvents() == 0;
}

class KX2E2EBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(KX2E2EBurst, EveryWorkComesBackOnceInOrder) {
    const BurstCase& param = GetParam();
    StepMode step(param.inputFirst);
    RunningComponent c;
    ASSERT_TRUE(c.make(param.component, kx2sim::Node::kDecoder));
    kx2sim::Session& s = *c.session;

    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 0; i < kBurst; ++i) {
        const uint32_t flags =
            param.eosOnLastWork && i + 1 == kBurst ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u;
        works.push_back(kx2e2e::MakeAuWork(i, param.width, param.height, 8,
                                           i == 0 ? kx2sim::kAuKeyframe : 0, flags));
    }
    if (!param.eosOnLastWork) {
        works.push_back(kx2e2e::MakeWork(kBurst, {}, C2FrameData::FLAG_END_OF_STREAM));
    }
    const size_t total = works.size();
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);

    // Each round lets the engine run once the poll thread has taken what the
    // last one made: one unit, or everything it can.
    const auto until = kx2e2e::Clock::now() + std::chrono::seconds(10);
    while (c.listener->count() < total && kx2e2e::Clock::now() < until) {
        if (!Taken(s)) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            continue;
        }
        if (s.step(param.allAtOnce ? 1000 : 1) == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    ASSERT_EQ(c.listener->count(), total) << Dump(s.calls());
    ASSERT_TRUE(RunWhileStepping(s, [&] { EXPECT_EQ(c.comp->stop(), C2_OK); }));
    auto done = c.listener->take();
    EXPECT_TRUE(c.listener->errors().empty());

    ASSERT_EQ(done.size(), total);
    uint64_t expected = 0;
    for (const auto& work : done) {
        SCOPED_TRACE("work " + std::to_string(IndexOf(*work)));
        EXPECT_EQ(IndexOf(*work), expected);
        EXPECT_EQ(work->result, C2_OK);
        const C2Worklet* worklet = kx2e2e::FirstWorklet(*work);
        ASSERT_NE(worklet, nullptr);
        EXPECT_EQ(worklet->output.buffers.size(), expected < kBurst ? 1u : 0u);
        EXPECT_EQ(kx2e2e::IsEos(*work), expected + 1 == total);
        ++expected;
    }
    // Every input reached the driver once, in the order the client queued it.
    std::vector<uint32_t> tags;
    for (const auto& e : s.trace()) {
        if (e.call == "QBUF 10" && e.result == 0) tags.push_back(e.reserved5);
    }
    ASSERT_EQ(tags.size(), kBurst);
    for (uint64_t i = 0; i < kBurst; ++i) EXPECT_EQ(tags[i], i + 1) << "input " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Orders, KX2E2EBurst,
    ::testing::Values(
        BurstCase{"InputFirstUnitByUnit", "OMX.tarn.video.decoder.vp9", true, false, false},
        BurstCase{"InputFirstAllAtOnce", "OMX.tarn.video.decoder.vp9", true, true, false},
        BurstCase{"OutputsFirstUnitByUnit", "OMX.tarn.video.decoder.vp9", false, false, false},
        BurstCase{"OutputsFirstAllAtOnce", "OMX.tarn.video.decoder.vp9", false, true, false},
        BurstCase{"InputFirstAllAtOnceEosOnLastWork", "OMX.tarn.video.decoder.vp9", true, true,
                  true},
        BurstCase{"OutputsFirstUnitByUnitEosOnLastWork", "OMX.tarn.video.decoder.vp9", false, false,
                  true},
        BurstCase{"AvcOutputsFirstAllAtOnce", "c2.vor.avc.decoder", false, true, false},
        BurstCase{"HevcInputFirstUnitByUnit", "c2.vor.hevc.decoder", true, false, false},
        BurstCase{"AtTheStartSizeInputFirstAllAtOnce", "OMX.tarn.video.decoder.vp9", true, true,
                  false, 320, 240}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

}  // namespace
