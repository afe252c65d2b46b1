// Works in flight when the client flushes, stops, restarts or resets a
// decoder, with the simulated driver in step mode so that the test decides
// when each output, returned input and event happens: every work handed to
// the component comes back exactly once, from flush_sm or to the listener.
#include <linux/videodev2.h>

#include <map>
#include <set>

#include "KX2E2ETestUtil.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::IndexOf;
using kx2e2e::RunningComponent;
using kx2e2e::RunWhileStepping;
using kx2e2e::StepMode;
using kx2e2e::StepUntilWorks;
using kx2sim::Node;

// Counts each frame index over both lists.
std::map<uint64_t, int> CountIndices(const std::list<std::unique_ptr<C2Work>>& a,
                                     const std::list<std::unique_ptr<C2Work>>& b) {
    std::map<uint64_t, int> counts;
    for (const auto& w : a) ++counts[IndexOf(*w)];
    for (const auto& w : b) ++counts[IndexOf(*w)];
    return counts;
}

std::list<std::unique_ptr<C2Work>> Works(uint64_t first, uint64_t n) {
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = first; i < first + n; ++i) {
        works.push_back(kx2e2e::MakeAuWork(i, 320, 240, 8, i == first ? kx2sim::kAuKeyframe : 0));
    }
    return works;
}

struct FlushCase {
    size_t stepsBeforeFlush;  // engine units run before the flush is asked for
    bool returnInputFirst;    // inputs come back before their outputs
};

class KX2E2EFlush : public ::testing::TestWithParam<FlushCase> {};

TEST_P(KX2E2EFlush, EveryWorkComesBackOnceAndDecodingGoesOn) {
    const FlushCase& param = GetParam();
    StepMode step(param.returnInputFirst);
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.avc.decoder", Node::kDecoder));
    kx2sim::Session& s = *c.session;

    constexpr uint64_t kWorks = 6;
    auto works = Works(0, kWorks);
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(kx2e2e::WaitUntil([&] {
        return s.queuedCount(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE) == kWorks;
    })) << Dump(s.calls());
    for (size_t i = 0; i < param.stepsBeforeFlush; ++i) s.step(1);
    // Let the poll thread see what the steps produced, or not: both orders
    // are legal.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

    std::list<std::unique_ptr<C2Work>> flushed;
    c2_status_t flushStatus = C2_TIMED_OUT;
    ASSERT_TRUE(RunWhileStepping(s, [&] {
        flushStatus = c.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed);
    })) << Dump(s.calls());
    EXPECT_EQ(flushStatus, C2_OK);
    // Flushed works whose inputs come back after the flush are returned
    // through the listener. The flush waits only briefly for the driver: one
    // that returns the buffers later (here, when stepped) still gives them all.
    EXPECT_TRUE(
        kx2e2e::StepUntil(s, [&] { return flushed.size() + c.listener->count() >= kWorks; }))
        << flushed.size() << " flushed, " << c.listener->count() << " done\n"
        << Dump(s.calls());
    for (const auto& w : flushed) EXPECT_EQ(w->result, C2_NOT_FOUND) << IndexOf(*w);

    const std::vector<std::string> calls = s.calls();
    bool flushedBoth = false;
    for (const auto& e : s.trace()) {
        if (e.request == VIDIOC_DECODER_CMD && e.cmd == 4 && e.flags == 3) flushedBoth = true;
    }
    EXPECT_TRUE(flushedBoth) << Dump(calls);
    EXPECT_EQ(kx2e2e::CountCalls(calls, "STREAMOFF"), 0u) << Dump(calls);

    // Decoding goes on after the flush: new works come back with pictures.
    auto more = Works(100, 3);
    ASSERT_EQ(c.comp->queue_nb(&more), C2_OK);
    ASSERT_TRUE(StepUntilWorks(s, *c.listener, kWorks - flushed.size() + 3)) << Dump(s.calls());
    // The stop's flush is stepped too, so that nothing waits for it. Once it
    // has returned nothing more comes: every work is counted.
    ASSERT_TRUE(RunWhileStepping(s, [&] { EXPECT_EQ(c.comp->stop(), C2_OK); }));
    EXPECT_TRUE(s.closed());
    auto done = c.listener->take();
    auto counts = CountIndices(flushed, done);
    ASSERT_EQ(counts.size(), kWorks + 3) << Dump(s.calls());
    for (const auto& [index, n] : counts) {
        EXPECT_TRUE(index < kWorks || (index >= 100 && index < 103)) << index;
        EXPECT_EQ(n, 1) << "work " << index;
    }
    uint64_t expected = 100;
    for (const auto& w : done) {
        if (IndexOf(*w) < 100) continue;
        EXPECT_EQ(IndexOf(*w), expected++);
        EXPECT_EQ(w->result, C2_OK);
        const C2Worklet* worklet = kx2e2e::FirstWorklet(*w);
        ASSERT_NE(worklet, nullptr);
        EXPECT_EQ(worklet->output.buffers.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, KX2E2EFlush,
                         ::testing::Values(FlushCase{0, false}, FlushCase{1, false},
                                           FlushCase{2, false}, FlushCase{3, false},
                                           FlushCase{5, false}, FlushCase{12, false},
                                           FlushCase{1, true}, FlushCase{2, true},
                                           FlushCase{5, true}),
                         [](const ::testing::TestParamInfo<FlushCase>& info) {
                             return std::to_string(info.param.stepsBeforeFlush) + "steps" +
                                    (info.param.returnInputFirst ? "_inputFirst" : "");
                         });

// More works than the driver has input buffers: those held back for lack of
// room come back from the flush with those the driver had.
TEST(KX2E2EFlushHeldBack, WorksHeldBackForRoomComeBackOnce) {
    StepMode step;
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.avc.decoder", Node::kDecoder));
    kx2sim::Session& s = *c.session;
    constexpr uint64_t kWorks = 72;
    auto works = Works(0, kWorks);
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    // The driver takes as many as it has input buffers.
    ASSERT_TRUE(kx2e2e::WaitUntil([&] {
        return s.queuedCount(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE) == 64u;
    })) << Dump(s.calls());
    s.step(4);
    std::list<std::unique_ptr<C2Work>> flushed;
    ASSERT_TRUE(RunWhileStepping(s, [&] {
        EXPECT_EQ(c.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed), C2_OK);
    })) << Dump(s.calls());
    EXPECT_TRUE(
        kx2e2e::StepUntil(s, [&] { return flushed.size() + c.listener->count() >= kWorks; }))
        << flushed.size() << " flushed, " << c.listener->count() << " done";
    ASSERT_TRUE(RunWhileStepping(s, [&] { EXPECT_EQ(c.comp->stop(), C2_OK); }));
    auto done = c.listener->take();
    auto counts = CountIndices(flushed, done);
    EXPECT_EQ(counts.size(), kWorks);
    for (const auto& [index, n] : counts) EXPECT_EQ(n, 1) << "work " << index;
    // No input was queued to the driver twice.
    std::set<uint32_t> tags;
    size_t qbufs = 0;
    for (const auto& e : s.trace()) {
        if (e.call == "QBUF 10" && e.result == 0) {
            ++qbufs;
            tags.insert(e.reserved5);
        }
    }
    EXPECT_EQ(tags.size(), qbufs);
}

// A stop with works held back for lack of room hands them back too, each
// once; none of them reaches the next session.
TEST(KX2E2EFlushHeldBack, WorksHeldBackForRoomComeBackOnAStop) {
    StepMode step;
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.hevc.decoder", Node::kDecoder));
    kx2sim::Session& s = *c.session;
    constexpr uint64_t kWorks = 70;
    auto works = Works(0, kWorks);
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(kx2e2e::WaitUntil([&] {
        return s.queuedCount(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE) == 64u;
    })) << Dump(s.calls());
    ASSERT_TRUE(RunWhileStepping(s, [&] { EXPECT_EQ(c.comp->stop(), C2_OK); }));
    auto counts = CountIndices(c.listener->take(), {});
    EXPECT_EQ(counts.size(), kWorks);
    for (const auto& [index, n] : counts) EXPECT_EQ(n, 1) << "work " << index;

    ASSERT_EQ(c.comp->start(), C2_OK);
    std::shared_ptr<kx2sim::Session> next = kx2sim::Simulator::Get().lastSession(Node::kDecoder);
    ASSERT_TRUE(next);
    auto more = Works(100, 2);
    ASSERT_EQ(c.comp->queue_nb(&more), C2_OK);
    ASSERT_TRUE(StepUntilWorks(*next, *c.listener, 2)) << Dump(next->calls());
    std::vector<uint32_t> tags;
    for (const auto& e : next->trace()) {
        if (e.call == "QBUF 10" && e.result == 0) tags.push_back(e.reserved5);
    }
    EXPECT_EQ(tags, (std::vector<uint32_t>{101, 102}));
}

// Stop with works in flight hands every one back; a restart opens a new
// session that decodes again.
TEST(KX2E2ELifecycle, StopWithWorksInFlightReturnsThemAndARestartDecodesAgain) {
    StepMode step;
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.hevc.decoder", Node::kDecoder));
    std::shared_ptr<kx2sim::Session> first = c.session;

    auto works = Works(0, 5);
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(kx2e2e::WaitUntil(
        [&] { return first->queuedCount(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE) == 5u; }));
    first->step(2);
    c2_status_t stopStatus = C2_TIMED_OUT;
    ASSERT_TRUE(RunWhileStepping(*first, [&] { stopStatus = c.comp->stop(); }))
        << Dump(first->calls());
    EXPECT_EQ(stopStatus, C2_OK);
    EXPECT_TRUE(first->closed());
    // The stop hands them back before it returns.
    auto done = c.listener->take();
    auto counts = CountIndices(done, {});
    EXPECT_EQ(counts.size(), 5u);
    for (const auto& [index, n] : counts) EXPECT_EQ(n, 1) << "work " << index;

    // Stop: flush both ports, then each port off and freed, input port last.
    const std::vector<std::string> calls = first->calls();
    auto offs = kx2e2e::CallsStartingWith(calls, "STREAMOFF");
    EXPECT_EQ(offs, (std::vector<std::string>{"STREAMOFF 9", "STREAMOFF 10"})) << Dump(calls);
    EXPECT_TRUE(first->subscribed().empty());

    // Restart: a new session, decoding from a new first access unit.
    ASSERT_EQ(c.comp->start(), C2_OK);
    std::shared_ptr<kx2sim::Session> second = kx2sim::Simulator::Get().lastSession(Node::kDecoder);
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    auto more = Works(10, 3);
    ASSERT_EQ(c.comp->queue_nb(&more), C2_OK);
    ASSERT_TRUE(StepUntilWorks(*second, *c.listener, 3)) << Dump(second->calls());
    ASSERT_TRUE(RunWhileStepping(*second, [&] { EXPECT_EQ(c.comp->stop(), C2_OK); }));
    EXPECT_TRUE(second->closed());
    auto after = c.listener->take();
    ASSERT_EQ(after.size(), 3u);
    uint64_t expected = 10;
    for (const auto& w : after) {
        EXPECT_EQ(IndexOf(*w), expected++);
        EXPECT_EQ(w->result, C2_OK);
        ASSERT_NE(kx2e2e::FirstWorklet(*w), nullptr);
        EXPECT_EQ(kx2e2e::FirstWorklet(*w)->output.buffers.size(), 1u);
    }
}

// Reset with works in flight returns every work once and closes the session.
TEST(KX2E2ELifecycle, ResetWithWorksInFlightReturnsEveryWorkOnce) {
    StepMode step;
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.vp9.decoder", Node::kDecoder));
    kx2sim::Session& s = *c.session;
    auto works = Works(0, 4);
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(
        kx2e2e::WaitUntil([&] { return s.queuedCount(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE) == 4u; }));
    s.step(3);
    c2_status_t resetStatus = C2_TIMED_OUT;
    ASSERT_TRUE(RunWhileStepping(s, [&] { resetStatus = c.comp->reset(); })) << Dump(s.calls());
    EXPECT_EQ(resetStatus, C2_OK);
    EXPECT_TRUE(s.closed());
    // The reset hands them back before it returns.
    auto done = c.listener->take();
    auto counts = CountIndices(done, {});
    EXPECT_EQ(counts.size(), 4u);
    for (const auto& [index, n] : counts) EXPECT_EQ(n, 1) << "work " << index;
    EXPECT_EQ(kx2sim::Simulator::Get().openSessions(), 0u);
}

}  // namespace
