// A driver that fails a call: the client is told through the call it made or
// through the works it queued, never left waiting for pictures that cannot
// come.
#include <linux/videodev2.h>

#include "KX2E2ETestUtil.h"
#include "component/KX2ComponentStateMachine.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::RunningComponent;
using kx2sim::Node;
using State = kx2::KX2Component::State;

struct SubscribeCase {
    const char* name;
    const char* component;
    Node node;
};
void PrintTo(const SubscribeCase& c, std::ostream* os) { *os << c.name; }

class KX2E2EEventsRefused : public ::testing::TestWithParam<SubscribeCase> {
  protected:
    void SetUp() override { mBefore = kx2sim::Simulator::Get().knobs(GetParam().node); }
    void TearDown() override { kx2sim::Simulator::Get().setKnobs(GetParam().node, mBefore); }
    kx2sim::Knobs mBefore;
};

// Without the driver's events a codec would never hear of a new picture
// size or an error: it does not start, and says so; with them it does.
TEST_P(KX2E2EEventsRefused, TheCodecDoesNotStartAndSaysSo) {
    const SubscribeCase& param = GetParam();
    const bool encoder = param.node == Node::kEncoder;
    kx2sim::Simulator::Get().updateKnobs(param.node,
                                         [](kx2sim::Knobs& k) { k.failSubscribeNth = 4; });
    RunningComponent c;
    ASSERT_TRUE(c.make(param.component, param.node, false));
    // An encoder starts its codec with the first frame.
    ASSERT_EQ(c.comp->start(), encoder ? C2_OK : C2_NO_INIT);
    if (encoder) {
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(kx2e2e::MakeFrameWork(0, 320, 240));
        works.push_back(kx2e2e::MakeFrameWork(1, 320, 240));
        ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
        ASSERT_TRUE(c.listener->waitForWorks(2));
        for (const auto& w : c.listener->take()) EXPECT_EQ(w->result, C2_NO_INIT);
        ASSERT_EQ(c.comp->stop(), C2_OK);
    } else {
        EXPECT_EQ(c.kx2()->currentStateId(), State::STOPPED);
    }
    EXPECT_TRUE(c.listener->errors().empty());

    // The next start, with a driver that takes every subscription, works.
    kx2sim::Simulator::Get().updateKnobs(param.node,
                                         [](kx2sim::Knobs& k) { k.failSubscribeNth = 0; });
    ASSERT_EQ(c.comp->start(), C2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 10; i < 12; ++i) {
        works.push_back(
            encoder ? kx2e2e::MakeFrameWork(i, 320, 240)
                    : kx2e2e::MakeAuWork(i, 352, 288, 8, i == 10 ? kx2sim::kAuKeyframe : 0));
    }
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(c.listener->waitForWorks(2))
        << Dump(kx2sim::Simulator::Get().lastSession(param.node)->calls());
    for (const auto& w : c.listener->take()) EXPECT_EQ(w->result, C2_OK);
    EXPECT_EQ(c.comp->stop(), C2_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KX2E2EEventsRefused,
    ::testing::Values(SubscribeCase{"Decoder", "c2.vor.hevc.decoder", Node::kDecoder},
                      SubscribeCase{"Encoder", "c2.vor.avc.encoder", Node::kEncoder}),
    [](const ::testing::TestParamInfo<SubscribeCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
