// An encoder run: the start deferred to the first frame, the parameter sets
// of the first output handed to the client as init data, keyframes marked,
// and a drain that returns every work.
#include <gralloc_priv.h>
#include <linux/videodev2.h>

#include "KX2E2ETestUtil.h"

namespace {

using kx2e2e::IndexOf;
using kx2e2e::RunningComponent;
using kx2sim::Node;

constexpr uint32_t kInitDataCoreIndex = 0x10809;

std::string Dump(const std::vector<std::string>& calls) {
    std::string s;
    for (const auto& c : calls) s += c + "\n";
    return s;
}

std::unique_ptr<C2Work> MakeFrameWork(uint64_t index, uint32_t w, uint32_t h,
                                      uint32_t flags = 0) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    work->input.ordinal.timestamp = index * 33333;
    work->input.flags = C2FrameData::flags_t(flags);
    work->worklets.emplace_back(new C2Worklet());
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK, pool->fetchGraphicBlock(
                         w, h, GRALLOC_FMT_ORNYX_NV12,
                         C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                         &block));
    if (block) {
        work->input.buffers.push_back(
            C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w, h), C2Fence())));
    }
    return work;
}

// The length of the parameter sets at the start of an H264 or HEVC output:
// every NAL unit before the first one that is no parameter set.
size_t ParameterSetLength(const std::vector<uint8_t>& bytes, bool hevc) {
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
            const uint8_t type = hevc ? uint8_t((bytes[i + 4] >> 1) & 0x3F) : uint8_t(bytes[i + 4] & 0x1F);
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
    ASSERT_TRUE(c.listener->waitForWorks(kFrames)) << Dump(s.calls());
    ASSERT_EQ(c.comp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS), C2_OK);
    // Whatever the drain brings back comes within the wait; nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto done = c.listener->take();
    EXPECT_TRUE(c.listener->errors().empty());

    const std::vector<std::string> calls = s.calls();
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
            if (!update || (uint32_t(update->index()) & C2Param::CORE_INDEX_MASK) !=
                               kInitDataCoreIndex) {
                continue;
            }
            ++initData;
            EXPECT_EQ(index, 0u);
            const size_t payload = update->size() - 8;
            if (!param.vp8) {
                const size_t sets = ParameterSetLength(bytes, param.hevc);
                EXPECT_GT(sets, 0u);
                EXPECT_EQ(payload, sets);
                EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t*>(update.get()) + 8,
                                 bytes.data(), std::min(payload, sets)),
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
