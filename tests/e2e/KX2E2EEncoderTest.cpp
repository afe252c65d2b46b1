// An encoder run: the start deferred to the first frame, the parameter sets
// of the first output handed to the client as init data, keyframes marked,
// and a drain that returns every work.
#include <gralloc_priv.h>
#include <linux/videodev2.h>

#include "KX2E2ETestUtil.h"
#include "driver/KX2V4l2Vendor.h"

namespace {

using kx2e2e::Dump;
using kx2e2e::IndexOf;
using kx2e2e::MakeFrameWork;
using kx2e2e::RunningComponent;
using kx2sim::Node;

constexpr uint32_t kInitDataCoreIndex = 0x10809;

// The length of the parameter sets at the start of an H264 or HEVC output:
// every NAL unit before the first one that is no parameter set.
size_t ParameterSetLength(const std::vector<uint8_t>& bytes, bool hevc) {
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
            const uint8_t type =
                hevc ? uint8_t((bytes[i + 4] >> 1) & 0x3F) : uint8_t(bytes[i + 4] & 0x1F);
            const bool parameterSet = hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
            if (!parameterSet) return i;
        }
    }
    return 0;
}

std::vector<uint8_t> Bytes(const C2Buffer& buffer) {
    auto blocks = buffer.data().linearBlocks();
    if (blocks.empty()) return {};
    C2ReadView view = blocks.front().map().get();
    if (!view.data()) return {};
    return std::vector<uint8_t>(view.data(), view.data() + view.capacity());
}

struct EncodeCase {
    const char* component;
    bool hevc;
    bool vp8;
};

class KX2E2EEncoder : public ::testing::TestWithParam<EncodeCase> {};

void RunFiveFrames(const EncodeCase& param) {
    // Stepped, so that the drain finds the frames still in the driver.
    kx2e2e::StepMode step(false, Node::kEncoder);
    RunningComponent c;
    ASSERT_TRUE(c.make(param.component, Node::kEncoder));
    kx2sim::Session& s = *c.session;
    // Nothing streams before the first frame.
    EXPECT_FALSE(s.streaming(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE));
    EXPECT_FALSE(s.streaming(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE));
    EXPECT_EQ(kx2e2e::CountCalls(s.calls(), "STREAMON"), 0u) << Dump(s.calls());
    if (param.vp8) {
        // Profile, then level, on the one VP8 control: main profile, version 0.
        EXPECT_EQ(kx2e2e::CallsStartingWith(s.calls(), "S_CTRL 0x992014"),
                  (std::vector<std::string>{"S_CTRL 0x992014=0", "S_CTRL 0x992014=1"}))
            << Dump(s.calls());
    }
    s.clearTrace();

    constexpr uint64_t kFrames = 5;
    std::list<std::unique_ptr<C2Work>> works;
    for (uint64_t i = 0; i < kFrames; ++i) works.push_back(MakeFrameWork(i, 320, 240));
    ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
    ASSERT_EQ(c.comp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
    // The drain is answered by the codec's end of stream; once the component
    // has taken it, a stop hands back whatever is left, so every work the
    // component returns is in the listener when the stop returns.
    ASSERT_TRUE(kx2e2e::StepUntil(s, [&] {
        if (c.listener->count() < kFrames) return false;
        for (const auto& e : s.trace()) {
            if (e.request == VIDIOC_DQBUF && e.result == 0 && (e.flags & kx2::v4l2::kBufFlagEos))
                return true;
        }
        return false;
    })) << Dump(s.calls(true));
    const std::vector<std::string> calls = s.calls();
    ASSERT_EQ(c.comp->stop(), C2_OK);
    auto done = c.listener->take();
    EXPECT_TRUE(c.listener->errors().empty());
    // The deferred start: both ports set up and streamed once the first
    // frame is there, the input port first.
    {
        std::vector<std::string> streamons = kx2e2e::CallsStartingWith(calls, "STREAMON");
        EXPECT_EQ(streamons, (std::vector<std::string>{"STREAMON 10", "STREAMON 9"}))
            << Dump(calls);
        std::vector<std::string> reqbufs = kx2e2e::CallsStartingWith(calls, "REQBUFS");
        EXPECT_EQ(reqbufs, (std::vector<std::string>{"REQBUFS 10 64", "REQBUFS 9 64"}))
            << Dump(calls);
    }
    EXPECT_EQ(kx2e2e::CountCalls(calls, "QBUF 10"), kFrames) << Dump(calls);
    EXPECT_EQ(kx2e2e::CountCalls(calls, "DECODER_CMD 1"), 1u) << Dump(calls);

    // Every frame's work back once, in order, with one output.
    std::vector<uint64_t> indices;
    size_t initData = 0;
    for (const auto& work : done) {
        const uint64_t index = IndexOf(*work);
        SCOPED_TRACE("work " + std::to_string(index));
        const C2Worklet* worklet = kx2e2e::FirstWorklet(*work);
        ASSERT_NE(worklet, nullptr);
        if (index >= kFrames) {
            // The drain's own marker, without output.
            EXPECT_TRUE(kx2e2e::IsEos(*work));
            EXPECT_TRUE(worklet->output.buffers.empty());
            continue;
        }
        indices.push_back(index);
        EXPECT_EQ(work->result, C2_OK);
        ASSERT_EQ(worklet->output.buffers.size(), 1u);
        const C2Buffer& out = *worklet->output.buffers.front();
        const std::vector<uint8_t> bytes = Bytes(out);
        ASSERT_GE(bytes.size(), 6u);
        auto pictureType = kx2e2e::InfoOf(out, C2StreamPictureTypeInfo::CORE_INDEX);
        if (index == 0) {
            ASSERT_TRUE(pictureType);
            EXPECT_EQ(static_cast<const C2StreamPictureTypeInfo*>(pictureType.get())->value,
                      C2Config::SYNC_FRAME);
        } else if (pictureType) {
            EXPECT_EQ(static_cast<const C2StreamPictureTypeInfo*>(pictureType.get())->value,
                      C2Config::SYNC_FRAME);
        }
        for (const auto& update : worklet->output.configUpdate) {
            if (!update ||
                (uint32_t(update->index()) & C2Param::CORE_INDEX_MASK) != kInitDataCoreIndex) {
                continue;
            }
            ++initData;
            EXPECT_EQ(index, 0u);
            const size_t payload = update->size() - 8;
            if (!param.vp8) {
                const size_t sets = ParameterSetLength(bytes, param.hevc);
                EXPECT_GT(sets, 0u);
                EXPECT_EQ(payload, sets);
                EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(update.get()) + 8, bytes.data(),
                                 std::min(payload, sets)),
                          0);
            }
        }
    }
    EXPECT_EQ(indices, (std::vector<uint64_t>{0, 1, 2, 3, 4})) << Dump(calls);
    EXPECT_EQ(initData, param.vp8 ? 0u : 1u);
}

TEST_P(KX2E2EEncoder, FiveFramesStartTheCodecLateAndDrainReturnsEveryWork) {
    RunFiveFrames(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Runs, KX2E2EEncoder,
                         ::testing::Values(EncodeCase{"c2.vor.avc.encoder", false, false},
                                           EncodeCase{"c2.vor.hevc.encoder", true, false},
                                           EncodeCase{"c2.vor.vp8.encoder", false, true}),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) {
                             return std::string(info.param.vp8    ? "vp8"
                                                : info.param.hevc ? "hevc"
                                                                  : "avc");
                         });

}  // namespace

namespace {

// One session at 352x288, then the client configures a new picture size and
// starts again: the size the client configured is the one the encoder uses,
// whatever the first session's frames set in the interface.
struct ResizeCase {
    const char* name;
    bool inputSize;  // the client configures the input size, else the output size
};
void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class KX2E2EEncoderResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(KX2E2EEncoderResize, ASecondSessionEncodesAtTheSizeTheClientConfigured) {
    RunningComponent c;
    ASSERT_TRUE(c.make("c2.vor.avc.encoder", Node::kEncoder));
    for (uint64_t i = 0; i < 2; ++i) ASSERT_EQ(c.queue(kx2e2e::MakeFrameWork(i, 352, 288)), C2_OK);
    ASSERT_TRUE(c.listener->waitForWorks(2));
    ASSERT_EQ(c.comp->stop(), C2_OK);
    for (const auto& w : c.listener->take()) EXPECT_EQ(w->result, C2_OK);

    std::vector<std::unique_ptr<C2SettingResult>> failures;
    C2StreamPictureSizeInfo::input inputSize(0u, 640, 480);
    C2StreamPictureSizeInfo::output outputSize(0u, 640, 480);
    C2Param* size = GetParam().inputSize ? static_cast<C2Param*>(&inputSize) : &outputSize;
    ASSERT_EQ(c.comp->intf()->config_vb({size}, C2_MAY_BLOCK, &failures), C2_OK);
    ASSERT_EQ(c.comp->start(), C2_OK);
    std::shared_ptr<kx2sim::Session> second = kx2sim::Simulator::Get().lastSession(Node::kEncoder);
    ASSERT_TRUE(second);
    for (uint64_t i = 2; i < 4; ++i) ASSERT_EQ(c.queue(kx2e2e::MakeFrameWork(i, 640, 480)), C2_OK);
    ASSERT_TRUE(c.listener->waitForWorks(2)) << Dump(second->calls());
    const std::vector<std::string> calls = second->calls();
    ASSERT_EQ(c.comp->stop(), C2_OK);
    auto done = c.listener->take();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& w : done) {
        SCOPED_TRACE("work " + std::to_string(IndexOf(*w)));
        EXPECT_EQ(w->result, C2_OK);
        ASSERT_NE(kx2e2e::FirstWorklet(*w), nullptr);
        EXPECT_EQ(kx2e2e::FirstWorklet(*w)->output.buffers.size(), 1u);
    }
    EXPECT_EQ(kx2e2e::CountCalls(calls, "S_FMT 10 640x480"), kx2e2e::CountCalls(calls, "S_FMT 10"))
        << Dump(calls);
    EXPECT_EQ(kx2e2e::CountCalls(calls, "QBUF 10"), 2u) << Dump(calls);
}

INSTANTIATE_TEST_SUITE_P(Sizes, KX2E2EEncoderResize,
                         ::testing::Values(ResizeCase{"InputSize", true},
                                           ResizeCase{"OutputSize", false}),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
