// A decoder run from the first access unit to the end of stream: the driver's
// resolution change, the capture port's reconfiguration and every work back
// once, in order, with its picture and its infos.
#include <gralloc_priv.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include "KX2E2ETestUtil.h"
#include "params/KX2ConfigUtils.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::IndexOf;
using kx2e2e::InfoOf;
using kx2e2e::RunningComponent;
using kx2sim::Node;

constexpr uint32_t kFourccQ08C = 0x38323151;
constexpr uint32_t kFourccTP10 = 0x41323151;

// The first 4 bytes of a work's picture: the simulator writes the tag of the
// input it decoded there.
uint32_t PictureTag(const C2Buffer& buffer) {
    auto blocks = buffer.data().graphicBlocks();
    if (blocks.empty()) return 0;
    const auto* h = reinterpret_cast<const private_handle_t*>(blocks.front().handle());
    if (!h || h->fd < 0) return 0;
    const size_t length = size_t(h->offset) + 4;
    void* p = mmap(nullptr, length, PROT_READ, MAP_SHARED, h->fd, 0);
    if (p == MAP_FAILED) return 0;
    uint32_t tag = 0;
    memcpy(&tag, static_cast<const uint8_t*>(p) + h->offset, 4);
    munmap(p, length);
    return tag;
}

struct DecodeCase {
    const char* component;
    int switchTo10BitAt;      // -1: every frame is 8-bit
    bool sufficient = false;  // the driver reports a new size as "sufficient"
};

class KX2E2EDecoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KX2E2EDecoder, TenWorksAndAnEndOfStreamComeBackOnceInOrder) {
    const DecodeCase& param = GetParam();
    const bool sufficient = param.sufficient;
    kx2sim::Simulator::Get().updateKnobs(
        Node::kDecoder, [sufficient](kx2sim::Knobs& k) { k.sufficientMode = sufficient; });
    struct Restore {
        ~Restore() {
            kx2sim::Simulator::Get().updateKnobs(
                Node::kDecoder, [](kx2sim::Knobs& k) { k.sufficientMode = false; });
        }
    } restore;
    RunningComponent c;
    ASSERT_TRUE(c.make(param.component, Node::kDecoder));
    kx2sim::Session& s = *c.session;
    s.clearTrace();

    constexpr uint64_t kWorks = 10;
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 0; i < kWorks; ++i) {
        const bool ten = param.switchTo10BitAt >= 0 && int(i) >= param.switchTo10BitAt;
        works.push_back(kx2e2e::MakeAuWork(i, 1920, 1080, ten ? 10 : 8,
                                           i == 0 || int(i) == param.switchTo10BitAt
                                               ? kx2sim::kAuKeyframe
                                               : 0));
    }
    works.push_back(kx2e2e::MakeWork(kWorks, {}, C2FrameData::FLAG_END_OF_STREAM));
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);

    ASSERT_TRUE(c.listener->waitForWorks(kWorks + 1)) << Dump(s.calls());
    // The ports stream up to the stop.
    EXPECT_TRUE(s.streaming(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE));
    EXPECT_TRUE(s.streaming(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE));
    const std::vector<std::string> calls = s.calls();
    // Nothing more arrives once the end of stream is back: a stop hands back
    // whatever would still be pending.
    ASSERT_EQ(c.comp->stop(), C2_OK);
    auto done = c.listener->take();
    ASSERT_EQ(done.size(), kWorks + 1) << Dump(calls);
    EXPECT_TRUE(c.listener->errors().empty());

    // The input tags in the order the inputs were queued.
    std::vector<uint32_t> inputTags;
    for (const auto& e : s.trace()) {
        if (e.call.rfind("QBUF 10", 0) == 0 && e.result == 0) inputTags.push_back(e.reserved5);
    }

    uint64_t expected = 0;
    for (const auto& work : done) {
        SCOPED_TRACE("work " + std::to_string(IndexOf(*work)));
        EXPECT_EQ(IndexOf(*work), expected);
        EXPECT_EQ(work->result, C2_OK);
        const C2Worklet* worklet = kx2e2e::FirstWorklet(*work);
        ASSERT_NE(worklet, nullptr);
        if (expected == kWorks) {
            EXPECT_TRUE(kx2e2e::IsEos(*work));
            EXPECT_TRUE(worklet->output.buffers.empty());
            ++expected;
            continue;
        }
        EXPECT_FALSE(kx2e2e::IsEos(*work));
        ASSERT_EQ(worklet->output.buffers.size(), 1u);
        const C2Buffer& out = *worklet->output.buffers.front();
        auto blocks = out.data().graphicBlocks();
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks.front().crop().width, 1920u);
        EXPECT_EQ(blocks.front().crop().height, 1080u);
        const bool tenBit =
            param.switchTo10BitAt >= 0 && int(expected) >= param.switchTo10BitAt;
        const auto* handle = reinterpret_cast<const private_handle_t*>(blocks.front().handle());
        ASSERT_NE(handle, nullptr);
        if (tenBit) EXPECT_EQ(uint32_t(handle->format), uint32_t(GRALLOC_FMT_TP10_RAKZ));
        else EXPECT_NE(uint32_t(handle->format), uint32_t(GRALLOC_FMT_TP10_RAKZ));
        EXPECT_EQ(worklet->output.ordinal.timestamp.peeku(), expected * 33333);

        auto crop = InfoOf(out, kx2::C2StreamVideoCropInfo::CORE_INDEX);
        ASSERT_TRUE(crop);
        const auto* cropInfo = static_cast<const kx2::C2StreamVideoCropInfo*>(crop.get());
        EXPECT_EQ(cropInfo->displayWidth, 1920u);
        EXPECT_EQ(cropInfo->displayHeight, 1080u);
        EXPECT_TRUE(InfoOf(out, C2StreamColorAspectsInfo::CORE_INDEX));

        ASSERT_LT(expected, inputTags.size());
        EXPECT_NE(inputTags[expected], 0u);
        EXPECT_EQ(PictureTag(out), inputTags[expected]);
        ++expected;
    }

    // Each input queued once; the input port is never streamed off.
    EXPECT_EQ(inputTags.size(), kWorks) << Dump(calls);
    EXPECT_EQ(std::set<uint32_t>(inputTags.begin(), inputTags.end()).size(), inputTags.size());
    EXPECT_EQ(kx2e2e::CountCalls(calls, "STREAMOFF 10"), 0u) << Dump(calls);
    EXPECT_EQ(s.width(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE), 1920u);
    EXPECT_EQ(s.height(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE), 1080u);
    const size_t reconfigures = param.switchTo10BitAt >= 0 ? 2u : 1u;
    EXPECT_EQ(kx2e2e::CountCalls(calls, "STREAMOFF 9"), reconfigures) << Dump(calls);
    // The driver's insufficient event was read, and the capture port was
    // restarted in place for each change.
    size_t events = 0;
    for (const auto& e : s.trace()) {
        if (e.request == VIDIOC_DQEVENT && e.result == 0) ++events;
    }
    EXPECT_GE(events, reconfigures);
    const std::string depth8 = "S_FMT 9 1920x1080 " + std::string("Q128");
    const std::string depth10 = "S_FMT 9 1920x1080 " + std::string("Q12A");
    const std::string coded = param.component == std::string("c2.vor.avc.decoder")    ? "H264"
                              : param.component == std::string("c2.vor.hevc.decoder") ? "HEVC"
                                                                                       : "VP90";
    size_t at = 0;
    for (size_t r = 0; r < reconfigures; ++r) {
        SCOPED_TRACE("reconfiguration " + std::to_string(r));
        while (at < calls.size() && calls[at] != "DECODER_CMD 4 flags=2") ++at;
        ASSERT_LT(at, calls.size()) << Dump(calls);
        const std::vector<std::string> expectedCalls = {
            "DECODER_CMD 4 flags=2",
            "STREAMOFF 9",
            "REQBUFS 9 0",
            "S_EXT_CTRLS 0x992016=0 0x99202C=0",
            r == 0 && param.switchTo10BitAt != 0 ? depth8 : depth10,
            "S_FMT 10 1920x1080 " + coded,
            "G_CTRL 0x980927",
            "G_EXT_CTRLS 0x980927=6",
            "REQBUFS 9 64",
            "G_FMT 9",
            "STREAMON 9",
        };
        ASSERT_LE(at + expectedCalls.size(), calls.size()) << Dump(calls);
        std::vector<std::string> got(calls.begin() + at, calls.begin() + at + expectedCalls.size());
        EXPECT_EQ(got, expectedCalls) << Dump(calls);
        at += expectedCalls.size();
        // The capture port is filled again at once.
        ASSERT_LT(at, calls.size());
        EXPECT_EQ(calls[at], "QBUF 9");
    }
    // A sufficient event at a new size is handled as an insufficient one: no
    // session continue.
    EXPECT_EQ(kx2e2e::CountCalls(calls, "DECODER_CMD 6"), 0u) << Dump(calls);
    EXPECT_EQ(s.pixelFormat(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE),
              param.switchTo10BitAt >= 0 ? kFourccTP10 : kFourccQ08C);
}

INSTANTIATE_TEST_SUITE_P(Runs, KX2E2EDecoder,
                         ::testing::Values(DecodeCase{"c2.vor.avc.decoder", -1},
                                           DecodeCase{"c2.vor.hevc.decoder", -1},
                                           DecodeCase{"c2.vor.vp9.decoder", -1},
                                           DecodeCase{"c2.vor.hevc.decoder", 5},
                                           DecodeCase{"c2.vor.avc.decoder", -1, true}),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             std::string n = std::to_string(info.index);
                             return n + (info.param.switchTo10BitAt >= 0 ? "_10bit" : "_8bit") +
                                    (info.param.sufficient ? "_sufficient" : "");
                         });

}  // namespace

namespace {

// An access unit the driver answers with several pictures: the client gets
// the work once per picture, every one but the last flagged incomplete, so
// that it can tell the parts from the work's end.
TEST(KX2E2EDecoderParts, AWorkWithSeveralPicturesComesBackInMarkedParts) {
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.vp9.decoder", Node::kDecoder));
    constexpr uint8_t kExtra[] = {0, 2, 0, 1};
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 0; i < 4; ++i) {
        kx2sim::AccessUnit au{320, 240, 8, i == 0 ? kx2sim::kAuKeyframe : uint8_t(0), kExtra[i]};
        works.push_back(kx2e2e::MakeWork(i, kx2sim::MakeAccessUnit(au)));
    }
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_TRUE(c.listener->waitForWorks(4 + 2 + 1)) << Dump(c.session->calls(true));
    ASSERT_EQ(c.comp->stop(), C2_OK);
    std::vector<std::pair<uint64_t, bool>> back;  // index, incomplete
    for (const auto& w : c.listener->take()) {
        const C2Worklet* worklet = kx2e2e::FirstWorklet(*w);
        ASSERT_NE(worklet, nullptr);
        EXPECT_EQ(w->result, C2_OK);
        ASSERT_EQ(worklet->output.buffers.size(), 1u) << "work " << IndexOf(*w);
        EXPECT_EQ(PictureTag(*worklet->output.buffers.front()), IndexOf(*w) + 1);
        back.emplace_back(IndexOf(*w), (worklet->output.flags & C2FrameData::FLAG_INCOMPLETE) != 0);
    }
    EXPECT_EQ(
        back,
        (std::vector<std::pair<uint64_t, bool>>{
            {0, false}, {1, true}, {1, true}, {1, false}, {2, false}, {3, true}, {3, false}}));
}

}  // namespace
