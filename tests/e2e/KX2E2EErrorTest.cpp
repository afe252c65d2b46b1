// A driver error in the middle of a stream: one error event to the component,
// which enters its error state and tells the client once, no more buffers
// taken from the driver; a stop hands back every work still held and closes
// the session, with no descriptor left open once the component is gone.
#include <linux/videodev2.h>

#include <log/log.h>

#include <map>

#include "KX2E2ETestUtil.h"
#include "common/KX2TestUtil.h"
#include "component/KX2ComponentStateMachine.h"
#include "kx2host/android_host.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::RunningComponent;
using kx2sim::Node;
using State = kx2::KX2Component::State;

class KX2E2EError : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override {
        const uint32_t event = GetParam();
        kx2sim::Simulator::Get().updateKnobs(Node::kDecoder,
                                             [event](kx2sim::Knobs& k) { k.errorEvent = event; });
    }
    void TearDown() override {
        kx2sim::Simulator::Get().updateKnobs(Node::kDecoder,
                                             [](kx2sim::Knobs& k) { k.errorEvent = 0x08001005; });
    }
};

TEST_P(KX2E2EError, OneErrorReportedNoFurtherDequeuesAndStopReturnsEveryWork) {
    // The store and its start-up sessions exist before the count is taken.
    ASSERT_TRUE(kx2::KX2ComponentStore::Get());
    const size_t descriptorsBefore = kx2e2e::OpenDescriptors();
    const size_t openBefore = kx2sim::Simulator::Get().openSessions();
    std::shared_ptr<kx2sim::Session> session;
    {
        kx2test::ScopedMasks masks("1");
        kx2host::LogCapture log;
        RunningComponent c;
        ASSERT_TRUE(c.make("c2.vor.avc.decoder", Node::kDecoder));
        session = c.session;
        kx2sim::Session& s = *session;

        // Three good frames, then one that makes the driver report the error.
        std::list<std::unique_ptr<C2Work>> works;
        for (uint64_t i = 0; i < 3; ++i) {
            works.push_back(kx2e2e::MakeAuWork(i, 320, 240, 8, i == 0 ? kx2sim::kAuKeyframe : 0));
        }
        works.push_back(kx2e2e::MakeAuWork(3, 320, 240, 8, kx2sim::kAuRaiseError));
        ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
        // The client hears of it once, with a Codec2 status.
        ASSERT_TRUE(c.listener->waitForErrors(1)) << Dump(s.calls(true));
        EXPECT_EQ(c.listener->errors(), std::vector<uint32_t>{C2_CORRUPTED});
        ASSERT_TRUE(kx2e2e::WaitUntil([&] { return c.kx2()->currentStateId() == State::ERROR; }));

        // Nothing more is taken from the driver, whatever the client does.
        std::list<std::unique_ptr<C2Work>> more;
        more.push_back(kx2e2e::MakeAuWork(4, 320, 240));
        EXPECT_EQ(c.comp->queue_nb(&more), C2_BAD_STATE);
        EXPECT_EQ(more.size(), 1u);
        s.injectEvent(0x08001005);
        // A stop does not make the component work again, but it stops the
        // codec and hands back every work it still held, each once.
        EXPECT_EQ(c.comp->stop(), C2_BAD_STATE);
        EXPECT_TRUE(s.closed());
        auto done = c.listener->take();
        std::map<uint64_t, int> counts;
        for (const auto& w : done) {
            ++counts[kx2e2e::IndexOf(*w)];
            EXPECT_TRUE(w->result == C2_OK || w->result == C2_CORRUPTED) << w->result;
        }
        EXPECT_EQ(counts, (std::map<uint64_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
        EXPECT_EQ(c.comp->reset(), C2_BAD_STATE);
        EXPECT_EQ(c.listener->count(), 0u);
        EXPECT_EQ(c.listener->errors().size(), 1u);
        EXPECT_EQ(log.count(0, nullptr, "Handling EVT_CODEC_ERROR"), 1u);
        EXPECT_EQ(c.kx2()->currentStateId(), State::ERROR);

        // No buffer was dequeued after the error event.
        const std::vector<kx2sim::TraceEntry> trace = s.trace();
        auto error = std::find_if(trace.begin(), trace.end(), [](const kx2sim::TraceEntry& e) {
            return e.request == VIDIOC_DQEVENT && e.result == 0 && e.type == GetParam();
        });
        ASSERT_NE(error, trace.end()) << Dump(s.calls(true));
        EXPECT_TRUE(std::none_of(error, trace.end(), [](const kx2sim::TraceEntry& e) {
            return e.request == VIDIOC_DQBUF;
        })) << Dump(s.calls(true));
    }
    // The component is gone: its session closed, no descriptor left open.
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->subscribed().empty());
    EXPECT_EQ(kx2sim::Simulator::Get().openSessions(), openBefore);
    EXPECT_EQ(kx2e2e::OpenDescriptors(), descriptorsBefore);
    const auto calls = session->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "close") << Dump(calls);
}

INSTANTIATE_TEST_SUITE_P(Events, KX2E2EError,
                         ::testing::Values(0x08001005u, 0x08001008u, 0x0800100Au),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             char name[16];
                             snprintf(name, sizeof(name), "0x%08X", info.param);
                             return std::string(name);
                         });

}  // namespace

namespace {

// The driver asks for pictures of a size the decoder cannot have: the
// component reports it once instead of waiting for pictures that never come,
// and a stop hands back the works the driver held.
struct SizeCase {
    const char* name;
    uint16_t width, height;
    bool deviceRangeFromZero;  // the device claims to decode 0x0: the allocation fails
    uint32_t error;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class KX2E2EUnusableSize : public ::testing::TestWithParam<SizeCase> {
  protected:
    void SetUp() override { mBefore = kx2sim::Simulator::Get().knobs(Node::kDecoder); }
    void TearDown() override { kx2sim::Simulator::Get().setKnobs(Node::kDecoder, mBefore); }
    kx2sim::Knobs mBefore;
};

TEST_P(KX2E2EUnusableSize, IsReportedOnceAndStopReturnsEveryWork) {
    const SizeCase& param = GetParam();
    if (param.deviceRangeFromZero) {
        kx2sim::Simulator::Get().updateKnobs(Node::kDecoder, [](kx2sim::Knobs& k) {
            k.minWidth = 0;
            k.minHeight = 0;
        });
    }
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.hevc.decoder", Node::kDecoder));
    kx2sim::Session& s = *c.session;
    // The first access unit announces the size; the driver holds all three
    // inputs until its capture port has been set up for it.
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 0; i < 3; ++i) {
        works.push_back(kx2e2e::MakeAuWork(i, param.width, param.height, 8,
                                           i == 0 ? kx2sim::kAuKeyframe : 0));
    }
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(c.listener->waitForErrors(1)) << Dump(s.calls(true));
    EXPECT_EQ(c.listener->errors(), std::vector<uint32_t>{param.error});
    ASSERT_TRUE(kx2e2e::WaitUntil([&] { return c.kx2()->currentStateId() == State::ERROR; }));
    EXPECT_EQ(c.listener->count(), 0u);

    EXPECT_EQ(c.comp->stop(), C2_BAD_STATE);
    EXPECT_TRUE(s.closed());
    auto done = c.listener->take();
    ASSERT_EQ(done.size(), 3u);
    uint64_t expected = 0;
    for (const auto& w : done) {
        EXPECT_EQ(kx2e2e::IndexOf(*w), expected++);
        EXPECT_EQ(w->result, C2_CORRUPTED);
    }
    EXPECT_EQ(c.comp->reset(), C2_BAD_STATE);
    EXPECT_EQ(c.listener->count(), 0u);
    EXPECT_EQ(c.listener->errors().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, KX2E2EUnusableSize,
    ::testing::Values(SizeCase{"Zero", 0, 0, false, C2_BAD_VALUE},
                      SizeCase{"Largest", 65535, 65535, false, C2_BAD_VALUE},
                      SizeCase{"ZeroTheDeviceClaims", 0, 0, true, C2_NO_MEMORY}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

}  // namespace
