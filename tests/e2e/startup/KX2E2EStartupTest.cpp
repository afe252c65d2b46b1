// The store's start-up with the simulated driver: one temporary codec per
// registry row, each probed through its own session and closed again.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "component/KX2ComponentStore.h"
#include "kx2sim/V4l2Sim.h"

namespace {

TEST(KX2E2EStartup, EveryRowGetsCapabilitiesAndEverySessionCloses) {
    // The start-up happens at the first Get of a process, which a repeated
    // run of this test does not see again.
    static bool sRan = false;
    if (sRan) GTEST_SKIP() << "the store was made by an earlier run in this process";
    sRan = true;
    kx2sim::Simulator& sim = kx2sim::Install();
    std::shared_ptr<kx2::KX2ComponentStore> store = kx2::KX2ComponentStore::Get();
    ASSERT_TRUE(store);
    auto traits = store->listComponents();
    ASSERT_EQ(traits.size(), 20u);
    size_t decoders = 0, encoders = 0;
    for (const auto& t : traits) {
        EXPECT_EQ(store->getCapabilitiesFor(t->name, nullptr), kx2::KX2_OK) << t->name;
        (t->kind == C2Component::KIND_DECODER ? decoders : encoders)++;
    }
    auto sessions = sim.sessions();
    ASSERT_EQ(sessions.size(), 20u);
    EXPECT_EQ(sim.openSessions(), 0u);
    size_t decoderSessions = 0;
    for (const auto& session : sessions) {
        EXPECT_TRUE(session->closed());
        EXPECT_TRUE(session->subscribed().empty());
        if (session->node() == kx2sim::Node::kDecoder) ++decoderSessions;
        // Each session was probed, set up and never streamed.
        const auto calls = session->calls();
        ASSERT_FALSE(calls.empty());
        size_t subscribes = 0, unsubscribes = 0, streamons = 0, queryCaps = 0;
        for (const auto& c : calls) {
            if (c.rfind("SUBSCRIBE", 0) == 0) ++subscribes;
            if (c.rfind("UNSUBSCRIBE", 0) == 0) ++unsubscribes;
            if (c.rfind("STREAMON", 0) == 0) ++streamons;
            if (c.rfind("QUERYCAP", 0) == 0) ++queryCaps;
        }
        EXPECT_EQ(subscribes, 9u);
        EXPECT_EQ(unsubscribes, 9u);
        EXPECT_EQ(streamons, 0u);
        EXPECT_EQ(queryCaps, 1u);
    }
    EXPECT_EQ(decoderSessions, decoders);
    EXPECT_EQ(sessions.size() - decoderSessions, encoders);
    EXPECT_EQ(sim.stalls(), 0u);
    store.reset();
    sim.reset();
    kx2sim::Uninstall();
}

}  // namespace
