// Several components at once, as a media service runs them: a player's
// decoders next to a recorder's encoder, components made and dropped while
// others decode, two instances of one name. Each component has its own client
// thread and its own real stream; every result is checked as if it ran alone.
#include <C2Config.h>
#include <gralloc_priv.h>

#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "KX2E2ERealUtil.h"
#include "KX2E2ETestUtil.h"
#include "runtime/KX2Types.h"

namespace {

using kx2e2e::RunningComponent;
using kx2sim::Node;
using kx2streams::Reference;
using kx2streams::StreamUnit;

constexpr uint32_t kWaitMs = kx2e2e::kStreamWaitMs;
constexpr uint32_t kEos = C2FrameData::FLAG_END_OF_STREAM;

// What one client does with its component: decode `stream` and compare with
// libavcodec's `reference` decoder, or encode `frames` moving pictures of
// width x height and decode them again with `reference`.
struct Job {
    const char* component;
    const char* stream;  // null for an encoder
    const char* reference;
    bool planar = false;  // a decoder asked for YV12, so that it converts
    uint32_t width = 0, height = 0;
    uint64_t frames = 0;
};

Job Decode(const char* component, const char* stream, const char* reference, bool planar = false) {
    return {component, stream, reference, planar, 0, 0, 0};
}
Job Encode(const char* component, const char* reference, uint32_t w, uint32_t h) {
    return {component, nullptr, reference, false, w, h, 16};
}

std::string NameOf(const Job& job) {
    return std::string(job.component) + " " + (job.stream ? job.stream : "frames") +
           (job.planar ? " yv12" : "");
}

// Lets every client through once all have come to it, so that their
// components run at the same time rather than one after the other.
class Gate {
  public:
    explicit Gate(size_t count) : mLeft(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mLock);
        if (mLeft > 0 && --mLeft == 0) mCond.notify_all();
        mCond.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return mLeft == 0; });
    }

  private:
    std::mutex mLock;
    std::condition_variable mCond;
    size_t mLeft;
};

// Creates `job`'s component and starts it. No session is looked up: with
// other clients starting theirs, the last one opened need not be this one's.
bool MakeAndStart(RunningComponent& c, const Job& job) {
    if (!c.make(job.component, job.stream ? Node::kDecoder : Node::kEncoder, false)) return false;
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    if (job.planar) {
        C2StreamPixelFormatInfo::output format(0u, kx2::PixFormat::YV12);
        EXPECT_EQ(c.comp->intf()->config_vb({&format}, C2_MAY_BLOCK, &failures), C2_OK);
    }
    if (!job.stream) {
        C2StreamBitrateInfo::output bitrate(0u, 1000000);
        C2StreamPictureSizeInfo::input size(0u, job.width, job.height);
        EXPECT_EQ(c.comp->intf()->config_vb({&bitrate, &size}, C2_MAY_BLOCK, &failures), C2_OK);
    }
    return c.comp->start() == C2_OK;
}

void RunDecode(const Job& job, Gate& gate) {
    const std::vector<StreamUnit> units = kx2streams::ReadStream(job.stream);
    const std::vector<Reference> refs = kx2streams::DecodeReference(job.reference, units);
    RunningComponent c;
    const bool started = !units.empty() && refs.size() == units.size() && MakeAndStart(c, job);
    gate.arriveAndWait();
    ASSERT_TRUE(started);
    kx2e2e::QueueUnits(c, units, 0, false);
    ASSERT_TRUE(c.listener->waitForWorks(units.size() + 1, kWaitMs))
        << c.listener->count() << " of " << units.size() + 1;
    ASSERT_EQ(c.comp->stop(), C2_OK);
    kx2e2e::Returned back;
    back.add(c.listener->take());
    EXPECT_TRUE(back.duplicates.empty());
    EXPECT_EQ(back.works.size(), units.size() + 1);
    EXPECT_TRUE(c.listener->errors().empty());
    for (uint64_t i = 0; i < units.size(); ++i) {
        ASSERT_TRUE(refs[i].picture) << "the reference decodes every unit, " << i;
        kx2e2e::ExpectPicture(back.get(i), refs[i], job.planar, i);
    }
    const C2Work* eos = back.get(units.size());
    ASSERT_NE(eos, nullptr);
    EXPECT_TRUE(kx2e2e::IsEos(*eos));
}

void RunEncode(const Job& job, Gate& gate) {
    RunningComponent c;
    const bool started = MakeAndStart(c, job);
    gate.arriveAndWait();
    ASSERT_TRUE(started);
    for (uint64_t i = 0; i < job.frames; ++i) {
        const kx2test::I420 pic = kx2test::MovingPicture(job.width, job.height, uint32_t(i));
        ASSERT_EQ(c.queue(kx2e2e::MakeBlockWork(i, GRALLOC_FMT_ORNYX_NV12, job.width, job.height,
                                                C2Rect(job.width, job.height), &pic,
                                                i + 1 == job.frames ? kEos : 0)),
                  C2_OK);
    }
    ASSERT_TRUE(c.listener->waitForWorks(job.frames, kWaitMs))
        << c.listener->count() << " of " << job.frames;
    ASSERT_EQ(c.comp->stop(), C2_OK);
    std::vector<kx2e2e::EncodedWork> works;
    std::set<uint64_t> indices;
    for (const auto& work : c.listener->take()) {
        works.push_back(kx2e2e::ReadEncoded(*work));
        EXPECT_TRUE(indices.insert(works.back().index).second)
            << "work " << works.back().index << " twice";
        EXPECT_EQ(works.back().result, C2_OK) << "work " << works.back().index;
    }
    EXPECT_EQ(indices.size(), job.frames);
    EXPECT_TRUE(c.listener->errors().empty());
    bool ok = false;
    kx2e2e::ExpectPictures(kx2e2e::DecodeEncoded(job.reference, works, &ok), job.width, job.height,
                           job.frames, 30.0);
    EXPECT_TRUE(ok);
}

// Runs each job on its own client thread, all at once, and `alongside` (when
// given) on one more thread while they run; `alongside` is told when the jobs
// are done.
void RunAtOnce(const std::vector<Job>& jobs,
               const std::function<void(const std::atomic<bool>& jobsDone)>& alongside = {}) {
    Gate gate(jobs.size());
    std::atomic<bool> jobsDone{false};
    std::thread other;
    if (alongside) other = std::thread([&] { alongside(jobsDone); });
    std::vector<std::thread> clients;
    for (const Job& job : jobs) {
        clients.emplace_back([&job, &gate] {
            SCOPED_TRACE(NameOf(job));
            if (job.stream) {
                RunDecode(job, gate);
            } else {
                RunEncode(job, gate);
            }
        });
    }
    for (std::thread& t : clients) t.join();
    jobsDone = true;
    if (other.joinable()) other.join();
}

// ---- Components of different kinds at once --------------------------------

TEST(KX2E2EConcurrent, DecodersAConvertingDecoderAndEncodersRunTogether) {
    RunAtOnce({
        Decode("c2.vor.avc.decoder", "avc_bframes_176x144.h264", "h264"),
        Decode("c2.vor.hevc.decoder", "hevc_176x144.hevc", "hevc"),
        Decode("c2.vor.vp9.decoder", "vp9_176x144.ivf", "vp9"),
        Decode("c2.vor.vp8.decoder", "vp8_176x144.ivf", "vp8", true),
        Encode("c2.vor.avc.encoder", "h264", 176, 144),
        Encode("c2.vor.vp8.encoder", "vp8", 176, 144),
    });
}

// ---- Two instances of one name ---------------------------------------------

// Different streams and sizes in each, so that a picture crossing over from
// the other instance shows.
TEST(KX2E2EConcurrent, TwoInstancesOfOneNameKeepTheirStreamsApart) {
    RunAtOnce({
        Decode("c2.vor.avc.decoder", "avc_176x144.h264", "h264"),
        Decode("c2.vor.avc.decoder", "avc_640x360.h264", "h264"),
        Encode("c2.vor.avc.encoder", "h264", 176, 144),
        Encode("c2.vor.avc.encoder", "h264", 320, 240),
    });
}

// ---- Components made and dropped while others decode -----------------------

// One life of a short-lived component: created, started, a few works queued,
// stopped (after they came back, or at once with them still in the codec),
// released and destroyed. Every work comes back exactly once.
void OneLife(const char* name, const std::vector<StreamUnit>& units, bool stopAtOnce) {
    SCOPED_TRACE(std::string(name) + (stopAtOnce ? " stopped at once" : " stopped when done"));
    RunningComponent c;
    ASSERT_TRUE(c.make(name, Node::kDecoder, false));
    ASSERT_EQ(c.comp->start(), C2_OK);
    for (uint64_t i = 0; i < units.size(); ++i) {
        ASSERT_EQ(c.queue(kx2e2e::MakeWork(i, units[i].bytes, i + 1 == units.size() ? kEos : 0)),
                  C2_OK);
    }
    if (!stopAtOnce) {
        ASSERT_TRUE(c.listener->waitForWorks(units.size(), kWaitMs));
    }
    ASSERT_EQ(c.comp->stop(), C2_OK);
    // A stop hands back what the codec still held.
    ASSERT_TRUE(c.listener->waitForWorks(units.size(), kWaitMs));
    kx2e2e::Returned back;
    back.add(c.listener->take());
    EXPECT_TRUE(back.duplicates.empty());
    EXPECT_EQ(back.works.size(), units.size());
    EXPECT_EQ(c.comp->release(), C2_OK);
    c.comp.reset();
    EXPECT_EQ(c.listener->count(), 0u) << "works came back after the stop";
}

TEST(KX2E2EConcurrent, ComponentsComeAndGoOnOneThreadWhileOthersDecode) {
    struct Short {
        const char* component;
        const char* stream;
    };
    const Short kShort[] = {{"c2.vor.avc.decoder", "avc_176x144.h264"},
                            {"c2.vor.vp8.decoder", "vp8_176x144.ivf"},
                            {"c2.vor.hevc.decoder", "hevc_176x144.hevc"},
                            {"c2.vor.vp9.decoder", "vp9_176x144.ivf"}};
    std::vector<std::vector<StreamUnit>> heads;
    for (const Short& s : kShort) {
        std::vector<StreamUnit> units = kx2streams::ReadStream(s.stream);
        ASSERT_GE(units.size(), 4u) << s.stream;
        units.resize(4);
        heads.push_back(std::move(units));
    }
    size_t lives = 0;
    RunAtOnce(
        {
            Decode("c2.vor.avc.decoder", "avc_640x360.h264", "h264"),
            Decode("c2.vor.hevc.decoder", "hevc_640x360.hevc", "hevc"),
            Decode("c2.vor.vp9.decoder", "vp9_176x144.ivf", "vp9", true),
        },
        [&](const std::atomic<bool>& jobsDone) {
            // At least one round of every kind, both ways of stopping, and
            // on for as long as the others decode.
            for (; lives < 2 * std::size(kShort) || !jobsDone; ++lives) {
                const size_t k = lives % std::size(kShort);
                OneLife(kShort[k].component, heads[k], (lives / std::size(kShort)) % 2 != 0);
                if (::testing::Test::HasFatalFailure()) return;
            }
        });
    EXPECT_GE(lives, 2 * std::size(kShort));
}

}  // namespace
