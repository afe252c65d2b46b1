// A driver that stops answering: it takes commands and buffers but returns
// none and raises no event, or its poll loop has ended on an error. Every
// synchronous call still returns (bounded here only as a hang would be,
// far above what the calls take), the component says what it could not do,
// and the next stop hands back every work once and closes the device.
#include <linux/videodev2.h>

#include <map>

#include "KX2E2ETestUtil.h"
#include "driver/KX2V4l2Vendor.h"
#include "component/KX2ComponentStateMachine.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::RunningComponent;
using kx2e2e::StepMode;
using kx2sim::Node;
using State = kx2::KX2Component::State;

constexpr uint32_t kOutput = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;

// Runs `call` on a thread of its own; false when it has not returned within
// `timeoutMs` (it is joined all the same).
template <typename Call>
bool ReturnsWithin(uint32_t timeoutMs, Call call) {
    std::mutex lock;
    std::condition_variable cond;
    bool done = false;
    std::thread t([&] {
        call();
        std::lock_guard<std::mutex> l(lock);
        done = true;
        cond.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> l(lock);
        inTime = cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return done; });
    }
    t.join();
    return inTime;
}

enum class Silence {
    kNeverAnswers,          // nothing ever comes back
    kPollLoopEnded,         // an error ended the poll loop: nothing is taken back
    kDuringReconfiguration  // the capture port's flush is never answered
};

struct NoAnswerCase {
    const char* name;
    Silence silence;
};
void PrintTo(const NoAnswerCase& c, std::ostream* os) { *os << c.name; }

class KX2E2ENoAnswer : public ::testing::TestWithParam<NoAnswerCase> {};

TEST_P(KX2E2ENoAnswer, CallsReturnAndTheStopHandsBackEveryWork) {
    const NoAnswerCase& param = GetParam();
    // Step mode, never stepped but where a case says: the engine does
    // nothing on its own.
    StepMode step;
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.avc.decoder", Node::kDecoder));
    kx2sim::Session& s = *c.session;
    constexpr uint64_t kWorks = 5;
    std::list<std::unique_ptr<C2Work>> works;
    const uint16_t width = param.silence == Silence::kDuringReconfiguration ? 352 : 320;
    for (uint64_t i = 0; i < kWorks; ++i) {
        works.push_back(kx2e2e::MakeAuWork(i, width, 288, 8, i == 0 ? kx2sim::kAuKeyframe : 0));
    }
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(kx2e2e::WaitUntil([&] { return s.queuedCount(kOutput) == kWorks; }))
        << Dump(s.calls());

    switch (param.silence) {
        case Silence::kNeverAnswers:
            break;
        case Silence::kPollLoopEnded:
            s.injectEvent(kx2::v4l2::kEventSysError);
            ASSERT_TRUE(c.listener->waitForErrors(1));
            ASSERT_TRUE(
                kx2e2e::WaitUntil([&] { return c.kx2()->currentStateId() == State::ERROR; }));
            break;
        case Silence::kDuringReconfiguration:
            // The first access unit raises the size change; the component's
            // reconfiguration then flushes the capture port, which the driver
            // never answers.
            ASSERT_EQ(s.step(1), 1u);
            ASSERT_TRUE(kx2e2e::WaitUntil([&] {
                for (const auto& call : s.calls()) {
                    if (call == "DECODER_CMD 4 flags=2") return true;
                }
                return false;
            })) << Dump(s.calls());
            break;
    }

    const bool failed = param.silence == Silence::kPollLoopEnded;
    std::list<std::unique_ptr<C2Work>> flushed;
    c2_status_t flushStatus = C2_TIMED_OUT;
    ASSERT_TRUE(ReturnsWithin(1000, [&] {
        flushStatus = c.comp->flush_sm(C2Component::FLUSH_COMPONENT, &flushed);
    })) << Dump(s.calls());
    EXPECT_EQ(flushStatus, failed ? C2_BAD_STATE : C2_OK);

    c2_status_t stopStatus = C2_TIMED_OUT;
    ASSERT_TRUE(ReturnsWithin(1500, [&] { stopStatus = c.comp->stop(); })) << Dump(s.calls());
    EXPECT_EQ(stopStatus, failed ? C2_BAD_STATE : C2_OK);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(c.listener->errors().size(), failed ? 1u : 0u);

    std::map<uint64_t, int> counts;
    for (const auto& w : flushed) ++counts[kx2e2e::IndexOf(*w)];
    for (const auto& w : c.listener->take()) ++counts[kx2e2e::IndexOf(*w)];
    EXPECT_EQ(counts.size(), kWorks);
    for (const auto& [index, n] : counts) EXPECT_EQ(n, 1) << "work " << index;
}

INSTANTIATE_TEST_SUITE_P(Silences, KX2E2ENoAnswer,
                         ::testing::Values(NoAnswerCase{"NeverAnswers", Silence::kNeverAnswers},
                                           NoAnswerCase{"PollLoopEnded", Silence::kPollLoopEnded},
                                           NoAnswerCase{"DuringReconfiguration",
                                                        Silence::kDuringReconfiguration}),
                         [](const ::testing::TestParamInfo<NoAnswerCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
