// Color conversions through the store: a decoder asked for a planar output and
// an encoder given raw frames the codec does not take. The library opens the
// GPU stand-ins by name, as on a device (this binary does not link them).
// Every work comes back converted, and once the component is gone the GPU
// library holds no surface or mapping for it.
#include <dlfcn.h>
#include <gralloc_priv.h>
#include <linux/videodev2.h>

#include "KX2E2ETestUtil.h"

namespace {

using kx2e2e::IndexOf;
using kx2e2e::RunningComponent;
using kx2sim::Node;

// What the GPU library holds, read from the copy the library opened; false
// while it is not loaded.
struct GpuCounts {
    size_t surfaces = 0;
    size_t mappings = 0;
};

bool ReadGpuCounts(GpuCounts* out) {
    void* lib = dlopen("libGBL2.so", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return false;
    auto surfaces = reinterpret_cast<size_t (*)()>(dlsym(lib, "kx2hostGblLiveSurfaces"));
    auto mappings = reinterpret_cast<size_t (*)()>(dlsym(lib, "kx2hostGblLiveMappings"));
    const bool ok = surfaces && mappings;
    if (ok) *out = {surfaces(), mappings()};
    dlclose(lib);
    return ok;
}

// A converting component's engine holds its source and target surfaces.
void ExpectGpuSurfacesInUse() {
    GpuCounts counts;
    ASSERT_TRUE(ReadGpuCounts(&counts)) << "the library never opened the GPU library";
    EXPECT_EQ(counts.surfaces, 2u);
    EXPECT_EQ(counts.mappings, 0u);
}

// Once every component that converted is gone, the GPU library holds
// nothing; it stays loaded once the library has opened it.
void ExpectGpuReleased() {
    GpuCounts counts;
    ASSERT_TRUE(ReadGpuCounts(&counts)) << "the GPU library was unloaded";
    EXPECT_EQ(counts.surfaces, 0u);
    EXPECT_EQ(counts.mappings, 0u);
}

uint32_t FormatOf(const C2Buffer& buffer) {
    auto blocks = buffer.data().graphicBlocks();
    if (blocks.size() != 1) return 0;
    const auto* h = reinterpret_cast<const private_handle_t*>(blocks.front().handle());
    return h ? uint32_t(h->format) : 0;
}

struct DecodeCase {
    const char* component;
    uint32_t format;  // asked by the client
    uint8_t depth;
};

class KX2E2EConversionDecoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KX2E2EConversionDecoder, PicturesComeBackInTheAskedFormat) {
    const DecodeCase& param = GetParam();
    {
        RunningComponent c;
        ASSERT_TRUE(c.make(param.component, Node::kDecoder));
        C2StreamPixelFormatInfo::output format(0u, param.format);
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        ASSERT_EQ(c.comp->intf()->config_vb({&format}, C2_MAY_BLOCK, &failures), C2_OK);

        constexpr uint64_t kWorks = 3;
        std::list<std::unique_ptr<C2Work>> works;
        for (uint64_t i = 0; i < kWorks; ++i) {
            works.push_back(
                kx2e2e::MakeAuWork(i, 320, 240, param.depth, i == 0 ? kx2sim::kAuKeyframe : 0));
        }
        works.push_back(kx2e2e::MakeWork(kWorks, {}, C2FrameData::FLAG_END_OF_STREAM));
        ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
        ASSERT_TRUE(c.listener->waitForWorks(kWorks + 1));
        for (const auto& work : c.listener->take()) {
            SCOPED_TRACE("work " + std::to_string(IndexOf(*work)));
            EXPECT_EQ(work->result, C2_OK);
            const C2Worklet* worklet = kx2e2e::FirstWorklet(*work);
            ASSERT_NE(worklet, nullptr);
            if (IndexOf(*work) == kWorks) continue;  // the end of stream
            ASSERT_EQ(worklet->output.buffers.size(), 1u);
            const C2Buffer& out = *worklet->output.buffers.front();
            EXPECT_EQ(FormatOf(out), param.format);
            auto blocks = out.data().graphicBlocks();
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_EQ(blocks.front().crop(), C2Rect(320, 240));
        }
        EXPECT_TRUE(c.listener->errors().empty());
        ExpectGpuSurfacesInUse();
        ASSERT_EQ(c.comp->stop(), C2_OK);
    }
    ExpectGpuReleased();
}

INSTANTIATE_TEST_SUITE_P(Runs, KX2E2EConversionDecoder,
                         ::testing::Values(DecodeCase{"c2.vor.avc.decoder", GRALLOC_FMT_YV12, 8},
                                           DecodeCase{"c2.vor.vp9.decoder", GRALLOC_FMT_YUV420P, 8},
                                           DecodeCase{"c2.vor.hevc.decoder", GRALLOC_FMT_YV12, 10}),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             return std::to_string(info.index) +
                                    (info.param.depth == 10 ? "_10bit" : "_8bit");
                         });

struct EncodeCase {
    const char* name;
    uint32_t format;
    uint32_t width, height;
};

class KX2E2EConversionEncoder : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(KX2E2EConversionEncoder, FramesAreEncodedFromTheCodecsFormat) {
    const EncodeCase& param = GetParam();
    {
        RunningComponent c;
        ASSERT_TRUE(c.make("c2.vor.avc.encoder", Node::kEncoder));
        constexpr uint64_t kFrames = 3;
        std::list<std::unique_ptr<C2Work>> works;
        for (uint64_t i = 0; i < kFrames; ++i) {
            works.push_back(kx2e2e::MakeFrameWork(i, param.width, param.height, 0, param.format));
        }
        ASSERT_EQ(c.comp->queue_nb(&works), C2_OK);
        ASSERT_TRUE(c.listener->waitForWorks(kFrames));
        std::vector<uint64_t> indices;
        for (const auto& work : c.listener->take()) {
            SCOPED_TRACE("work " + std::to_string(IndexOf(*work)));
            indices.push_back(IndexOf(*work));
            EXPECT_EQ(work->result, C2_OK);
            const C2Worklet* worklet = kx2e2e::FirstWorklet(*work);
            ASSERT_NE(worklet, nullptr);
            ASSERT_EQ(worklet->output.buffers.size(), 1u);
            auto blocks = worklet->output.buffers.front()->data().linearBlocks();
            ASSERT_EQ(blocks.size(), 1u);
            EXPECT_GT(blocks.front().size(), 0u);
        }
        EXPECT_EQ(indices, (std::vector<uint64_t>{0, 1, 2}));
        EXPECT_TRUE(c.listener->errors().empty());
        // The codec was given the pictures in its own format at their size.
        kx2sim::Session& s = *c.session;
        EXPECT_EQ(s.width(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE), param.width);
        EXPECT_EQ(s.height(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE), param.height);
        EXPECT_EQ(s.pixelFormat(V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE), uint32_t(V4L2_PIX_FMT_NV12));
        ExpectGpuSurfacesInUse();
        ASSERT_EQ(c.comp->stop(), C2_OK);
    }
    ExpectGpuReleased();
}

INSTANTIATE_TEST_SUITE_P(Runs, KX2E2EConversionEncoder,
                         ::testing::Values(EncodeCase{"yv12", GRALLOC_FMT_YV12, 320, 240},
                                           // A width that is not a multiple of 64.
                                           EncodeCase{"yuv420sp", GRALLOC_FMT_YUV420SP, 352, 288},
                                           EncodeCase{"yuv420p", GRALLOC_FMT_YUV420P, 176, 144},
                                           EncodeCase{"rgba", GRALLOC_FMT_RGBA8888, 320, 240}),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
