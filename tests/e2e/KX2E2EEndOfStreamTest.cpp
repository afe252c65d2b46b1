// The end of stream carried on the client's last work with data: the driver
// answers with an end of stream of its own, and that work comes back with
// FLAG_END_OF_STREAM on its output and its picture or bitstream.
#include <linux/videodev2.h>

#include <map>

#include "KX2E2ETestUtil.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::IndexOf;
using kx2e2e::RunningComponent;
using kx2sim::Node;

struct EosCase {
    const char* component;
    Node node;
};
void PrintTo(const EosCase& c, std::ostream* os) { *os << c.component; }

std::unique_ptr<C2Work> MakeInput(const EosCase& c, uint64_t index, uint32_t flags) {
    if (c.node == Node::kEncoder) return kx2e2e::MakeFrameWork(index, 320, 240, flags);
    return kx2e2e::MakeAuWork(index, 320, 240, 8, index == 0 ? kx2sim::kAuKeyframe : 0, flags);
}

bool HasOutputBuffer(const C2Work& work) {
    const C2Worklet* worklet = kx2e2e::FirstWorklet(work);
    return worklet && worklet->output.buffers.size() == 1 && worklet->output.buffers.front();
}

// Waits for the work that carries the end of stream.
bool WaitForEos(kx2e2e::Listener& listener, std::list<std::unique_ptr<C2Work>>* done) {
    const auto until = kx2e2e::Clock::now() + std::chrono::seconds(3);
    while (kx2e2e::Clock::now() < until) {
        auto more = listener.take();
        const bool eos =
            std::any_of(more.begin(), more.end(), [](const auto& w) { return kx2e2e::IsEos(*w); });
        done->splice(done->end(), more);
        if (eos) return true;
        listener.waitForWorks(1, 20);
    }
    return false;
}

class KX2E2EEndOfStream : public ::testing::TestWithParam<EosCase> {};

// Queues six works, the last ending the stream, after `drainsFirst` drains
// asked for while nothing is pending, and checks what comes back.
void EndTheStreamOnTheLastWork(const EosCase& param, int drainsFirst) {
    RunningComponent c;
    ASSERT_TRUE(c.make(param.component, param.node));
    kx2sim::Session& s = *c.session;
    for (int i = 0; i < drainsFirst; ++i) {
        ASSERT_EQ(c.comp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
    }

    constexpr uint64_t kWorks = 6;
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 0; i < kWorks; ++i) {
        const uint32_t flags = i + 1 == kWorks ? uint32_t(C2FrameData::FLAG_END_OF_STREAM) : 0u;
        works.push_back(MakeInput(param, i, flags));
    }
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    std::list<std::unique_ptr<C2Work>> done;
    ASSERT_TRUE(WaitForEos(*c.listener, &done)) << done.size() << " back\n" << Dump(s.calls(true));
    // Whatever would still be pending comes back with the stop.
    ASSERT_EQ(c.comp->stop(), C2_OK);
    done.splice(done.end(), c.listener->take());
    EXPECT_TRUE(c.listener->errors().empty());

    ASSERT_EQ(done.size(), kWorks) << Dump(s.calls(true));
    uint64_t expected = 0;
    for (const auto& work : done) {
        SCOPED_TRACE("work " + std::to_string(IndexOf(*work)));
        EXPECT_EQ(IndexOf(*work), expected);
        EXPECT_EQ(work->result, C2_OK);
        EXPECT_EQ(work->workletsProcessed, 1u);
        EXPECT_TRUE(HasOutputBuffer(*work));
        EXPECT_EQ(kx2e2e::IsEos(*work), expected + 1 == kWorks);
        ++expected;
    }
    // The end of stream went to the driver on the last input, with no drain.
    EXPECT_EQ(kx2e2e::CountCalls(s.calls(), "DECODER_CMD 1"), 0u) << Dump(s.calls());
}

TEST_P(KX2E2EEndOfStream, TheLastDataWorkComesBackFlaggedWithItsOutput) {
    EndTheStreamOnTheLastWork(GetParam(), 0);
}

// A drain with nothing pending has nothing to end: the works queued after it
// come back with their outputs, and the end of stream with the last of them.
TEST_P(KX2E2EEndOfStream, DrainsWithNothingPendingEndNoLaterWork) {
    EndTheStreamOnTheLastWork(GetParam(), 2);
}

// A client that plays one frame at a time: start, a sync frame that ends the
// stream, stop; 128 times on one component.
TEST_P(KX2E2EEndOfStream, StartOneSyncFrameEndingTheStreamStopRepeated) {
    const EosCase& param = GetParam();
    RunningComponent c;
    ASSERT_TRUE(c.make(param.component, param.node, /*start=*/false));
    for (uint64_t round = 0; round < 128; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(c.comp->start(), C2_OK);
        // Frame index 0 of the input helper is a sync frame; a new index
        // each round keeps the works apart.
        auto work = param.node == Node::kDecoder
                        ? kx2e2e::MakeAuWork(round, 320, 240, 8, kx2sim::kAuKeyframe,
                                             C2FrameData::FLAG_END_OF_STREAM)
                        : MakeInput(param, round, C2FrameData::FLAG_END_OF_STREAM);
        ASSERT_EQ(c.queue(std::move(work)), C2_OK);
        std::list<std::unique_ptr<C2Work>> done;
        ASSERT_TRUE(WaitForEos(*c.listener, &done));
        ASSERT_EQ(c.comp->stop(), C2_OK);
        done.splice(done.end(), c.listener->take());
        ASSERT_EQ(done.size(), 1u);
        const C2Work& back = *done.front();
        EXPECT_EQ(IndexOf(back), round);
        EXPECT_EQ(back.result, C2_OK);
        EXPECT_TRUE(kx2e2e::IsEos(back));
        EXPECT_TRUE(HasOutputBuffer(back));
    }
    EXPECT_TRUE(c.listener->errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Runs, KX2E2EEndOfStream,
                         ::testing::Values(EosCase{"c2.vor.avc.decoder", Node::kDecoder},
                                           EosCase{"c2.vor.vp9.decoder", Node::kDecoder},
                                           EosCase{"c2.vor.avc.encoder", Node::kEncoder},
                                           EosCase{"c2.vor.hevc.encoder", Node::kEncoder}),
                         [](const ::testing::TestParamInfo<EosCase>& info) {
                             std::string n = info.param.component;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

}  // namespace
