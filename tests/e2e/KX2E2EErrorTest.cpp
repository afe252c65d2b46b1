// A driver error in the middle of a stream: one error event to the component,
// which enters its error state (the client learns of it only from the
// statuses of its later calls), no more buffers taken from the driver, and
// on destruction the session closed with no descriptor left open.
#include <linux/videodev2.h>

#include <log/log.h>

#include "KX2E2ETestUtil.h"
#include "common/KX2TestUtil.h"
#include "component/KX2ComponentStateMachine.h"
#include "kx2host/android_host.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::RunningComponent;
using kx2sim::Node;
using State = kx2::KX2Component::State;

size_t Dequeues(const kx2sim::Session& s) {
    size_t n = 0;
    for (const auto& e : s.trace()) {
        if (e.request == VIDIOC_DQBUF) ++n;
    }
    return n;
}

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

TEST_P(KX2E2EError, OneErrorNoFurtherDequeuesAndTheSessionClosesOnDestruction) {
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
        ASSERT_TRUE(kx2e2e::WaitUntil([&] { return c.kx2()->currentStateId() == State::ERROR; }))
            << Dump(s.calls(true));

        // Nothing more is taken from the driver, whatever the client does.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const size_t dequeues = Dequeues(s);
        std::list<std::unique_ptr<C2Work>> more;
        more.push_back(kx2e2e::MakeAuWork(4, 320, 240));
        c.comp->queue_nb(&more);
        s.injectEvent(0x08001005);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Dequeues(s), dequeues) << Dump(s.calls(true));
        EXPECT_TRUE(c.listener->errors().empty());
        EXPECT_EQ(c.kx2()->currentStateId(), State::ERROR);
        EXPECT_FALSE(s.closed());
        // Every event queued before this one has been handled.
        EXPECT_EQ(int(c.comp->stop()), -1);
        EXPECT_EQ(log.count(0, nullptr, "Handling EVT_CODEC_ERROR"), 1u);
        EXPECT_EQ(c.kx2()->currentStateId(), State::ERROR);
    }
    // The component is gone: its poll thread stopped and its session closed.
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->closed());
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
