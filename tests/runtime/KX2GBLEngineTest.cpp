// Exercises KX2GBLEngine against a host GPU library that records its calls and can be told to fail
// a chosen one. Early tests ask for sizes, strides and color codes; later ones run configure,
// which sets up a source and a target surface, and then convert, which works on the caller's
// buffers. YV12 to ORNYX_NV12 runs in software without a GPU call, while the other conversions
// tested here go through map, update, draw, finish and unmap. The call log and the live counts are
// global state, so the fixture resets or samples them around a test.
#define LOG_TAG "KX2GBLEngineTest"

#include <gralloc_priv.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/KX2TestUtil.h"
#include "kx2host/capture_layout.h"
#include "kx2host/gpu_host.h"
#include "runtime/KX2ColorConverter.h"

namespace {

using kx2::KX2GBLEngine;
using kx2::PixFormat;
using Format = kx2::KX2ColorConverter::Format;

// Plain numbers, not opened files. They have to be non-negative, since convert refuses -1, and
// different, so that a recorded gblMapAddr call shows which buffer it was for.
constexpr int kSrcFd = 41;
constexpr int kDstFd = 42;

// Rounds x up to a multiple of n, which need not be a power of two but must not be zero: Align(35,
// 16) is 50 / 16 * 16 = 48. The sum is 32 bits wide and wraps for x near the top of the range, so
// the oversized cases spell out their numbers instead.
uint32_t Align(uint32_t x, uint32_t n) { return (x + n - 1) / n * n; }

// Pokes a value into an expected GPU record, in host byte order. The offset is in bytes and is not
// checked, so the vector must already have the full record size; memcpy keeps the write valid at
// any alignment.
void Put32(std::vector<uint8_t>* v, size_t off, uint32_t x) { memcpy(v->data() + off, &x, 4); }
void Put64(std::vector<uint8_t>* v, size_t off, uint64_t x) { memcpy(v->data() + off, &x, 8); }
uint64_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

class GBLEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kx2host::GblResetCalls();
        kx2host::BralixResetCalls();
        // Sampled rather than taken to be zero: the surface tests compare with this baseline, plus
        // two for a configured engine.
        mSurfacesBefore = kx2host::GblLiveSurfaces();
    }
    void TearDown() override {
        kx2host::GblResetCalls();
        kx2host::BralixResetCalls();
        // By now the engine local to the test body is destroyed, so a mapping that neither convert
        // nor the destructor released fails the test here.
        EXPECT_EQ(kx2host::GblLiveMappings(), 0u);
    }
    size_t mSurfacesBefore = 0;
};

// ---------------------------------------------------------------------------
// Sizes and strides

struct SizeCase {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    // Sizes and strides are in bytes while width and height are in pixels, which is why a
    // 1920-pixel row of TP10_RAKZ has a stride of 2560.
    uint32_t size;
    uint32_t ySize;
    uint32_t stride;
};

// None of these queries needs a configure call first. As an example, ORNYX_NV12 at 34x18 has a
// stride of 128 and 32 padded luma rows, 4096 bytes, then 16 padded chroma rows, 2048 bytes; the
// sum of 6144 is rounded up to 8192.
TEST_F(GBLEngineTest, SizesAndStrides) {
    // The RAKZ luma sizes include metadata: 1920x1080 takes 1920 x 1088 = 2088960 bytes of pixels
    // and 12288 more. TP10_RAKZ rows are padded to 192 pixels and take 4 bytes for 3 pixels, so a
    // width of 1 << 20 becomes 1048704 pixels and 1398272 bytes.
    const SizeCase cases[] = {
        {PixFormat::YV12, 1920, 1080, 760 * 4096, 1920 * 1080, 1920},
        {PixFormat::YV12, 1080, 1920, 3133440, 1088 * 1920, 1088},
        {PixFormat::YV12, 35, 5, 4096, 48 * 5, 48},  // odd height: 4 chroma rows
        {PixFormat::YUV420P, 640, 480, Align(640 * 480 + 480 * 320, 4096), 640 * 480, 640},
        {PixFormat::YUV420SP, 100, 10, Align(112 * 10 + 10 * 64, 4096), 112 * 10, 112},
        {PixFormat::ORNYX_NV12, 1920, 1080, (1088 + 544) * 1920, 1088 * 1920, 1920},
        {PixFormat::ORNYX_NV12, 0, 0, 0, 0, 0},
        {PixFormat::ORNYX_NV12, 34, 18, 8192, 32 * 128, 128},
        {PixFormat::ORNYX_NV12_RAKZ, 1920, 1080, 3313664, 2101248, 1920},
        {PixFormat::ORNYX_NV12_RAKZ, 34, 18, 57344, 8192, 128},
        {PixFormat::ORNYX_NV12_RAKZ, 0, 1080, 0, 0, 0},
        // From 2400 x 2400 on, an extra align262144(512 x W).
        {PixFormat::ORNYX_NV12_RAKZ, 2400, 2400, 10366976, 5877760, 2432},
        {PixFormat::TP10_RAKZ, 1920, 1080, 4333568, 2805760, 2560},
        {PixFormat::TP10_RAKZ, 34, 18, 45056, 12288, 256},
        {PixFormat::TP10_RAKZ, 0, 0, 0, 0, 0},
        // Pictures whose sizes do not fit 32 bits give 0xFFFFFFFF, not a wrapped value.
        {PixFormat::ORNYX_NV12, 65536, 65536, 0xFFFFFFFF, 0xFFFFFFFF, 65536},
        {PixFormat::YV12, 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {PixFormat::ORNYX_NV12_RAKZ, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {PixFormat::TP10_RAKZ, 1u << 20, 1u << 12, 0xFFFFFFFF, 0xFFFFFFFF, 1398272},
    };
    KX2GBLEngine engine;
    ASSERT_TRUE(engine.enabled());
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << PixFormat::Str(c.format) << " " << c.width << "x" << c.height);
        // The sizes saturate independently of the stride: at 65536x65536 the ORNYX_NV12 luma plane
        // alone is 2^32 bytes, one more than 32 bits can hold, yet the stride is still a plain
        // 65536.
        EXPECT_EQ(engine.calcSize(c.format, c.width, c.height), c.size);
        EXPECT_EQ(engine.calcYSize(c.format, c.width, c.height), c.ySize);
        EXPECT_EQ(engine.calcStride(c.format, c.width), c.stride);
    }
    EXPECT_EQ(engine.calcStride(PixFormat::YV12, 1080), 1088u);
    EXPECT_EQ(engine.calcStride(PixFormat::TP10_RAKZ, 1920), 2560u);
}

// The video driver writes capture pictures in the platform's layouts; the
// converter must find both planes where they were written, inside what it maps
// and inside what gralloc allocated.
TEST_F(GBLEngineTest, CaptureLayoutsPutThePlanesWhereTheConverterReadsThem) {
    // Ties together the three names of one pixel format: the converter's, the capture layout's and
    // gralloc's. A wrong pairing would compare unrelated layouts.
    struct Case {
        uint32_t format;
        kx2host::CaptureFormat layout;
        uint32_t gralloc;
    };
    const Case formats[] = {
        {PixFormat::ORNYX_NV12_RAKZ, kx2host::CaptureFormat::kNv12Rakz,
         GRALLOC_FMT_ORNYX_NV12_RAKZ},
        {PixFormat::TP10_RAKZ, kx2host::CaptureFormat::kTp10Rakz, GRALLOC_FMT_TP10_RAKZ},
    };
    const std::pair<uint32_t, uint32_t> sizes[] = {
        {34, 18}, {176, 144}, {208, 112}, {640, 368}, {1920, 1088}, {2400, 2400}, {4096, 2304}};
    KX2GBLEngine engine;
    for (const Case& f : formats) {
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(::testing::Message() << PixFormat::Str(f.format) << " " << w << "x" << h);
            kx2host::CaptureLayout layout;
            ASSERT_TRUE(kx2host::CaptureLayoutFor(f.layout, w, h, &layout));
            EXPECT_EQ(layout.luma.offset, 0u);
            EXPECT_EQ(layout.luma.stride, engine.calcStride(f.format, w));
            EXPECT_EQ(layout.chroma.stride, engine.calcStride(f.format, w));
            // The converter finds the chroma plane by adding calcYSize to the start of the
            // picture, so padding and metadata must agree to the byte. One row of difference would
            // turn luma or metadata into color.
            EXPECT_EQ(layout.chroma.offset, engine.calcYSize(f.format, w, h));
            // A bound and not an equality, because calcSize may add padding past the last plane,
            // as it does from 2400 x 2400 on.
            EXPECT_LE(layout.extent, engine.calcSize(f.format, w, h));
            GrallocLayout allocated;
            // A picture could fit what the converter maps and still overrun its buffer, so the
            // allocation is checked on its own.
            ASSERT_TRUE(GrallocComputeLayout(w, h, f.gralloc, &allocated));
            EXPECT_EQ(allocated.stride, layout.luma.stride);
            EXPECT_LE(layout.extent, allocated.size);
        }
    }
}

TEST_F(GBLEngineTest, RgbSizesUseTheGpuAlignmentAndTheRecordedStride) {
    KX2GBLEngine engine;
    // No stride recorded yet: the GPU's aligned width (rows of 512 bytes).
    EXPECT_EQ(engine.calcSize(PixFormat::RGBA8888, 100, 30), Align(30 * 128 * 4, 4096));
    // With no recorded stride this is the bare 100 x 4 bytes, although calcSize has just counted
    // padded rows of 512. The two queries agree only once configure has stored a stride.
    EXPECT_EQ(engine.calcStride(PixFormat::RGBA8888, 100), 400u);
    auto calls = kx2host::BralixCalls();
    // One call for two queries: calcSize asks the GPU utility for the padding, calcStride does
    // not.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{100, 30, 0, 28, 1, 0, 0, 512, 128, 30}));

    ASSERT_EQ(engine.configure({100, 30, PixFormat::RGBA8888, 200, 0},
                               {100, 30, PixFormat::ORNYX_NV12, 128, 0}),
              0);
    // The stride given to configure, in pixels, now replaces the GPU's padding, and it serves the
    // compressed RGBA format too: 30 x 200 x 4 = 24000 bytes, rounded up to 24576.
    EXPECT_EQ(engine.calcSize(PixFormat::RGBA8888_RAKZ, 100, 30), Align(30 * 200 * 4, 4096));
    EXPECT_EQ(engine.calcStride(PixFormat::RGBA8888, 100), 800u);
}

TEST_F(GBLEngineTest, OversizedPicturesAreRefusedBeforeTheGpu) {
    // Handle words of 0x40000010 pixels: a row of RGBA takes more than 4 GiB,
    // which wrapped to a 4096-byte source and an 8192-byte target.
    constexpr uint32_t kWide = 0x40000010;
    KX2GBLEngine engine;
    kx2host::LogCapture log;
    // configure accepts the oversized picture; the refusal comes from the size checks in convert.
    ASSERT_EQ(engine.configure({kWide, 1, PixFormat::RGBA8888, kWide, 0},
                               {kWide, 1, PixFormat::ORNYX_NV12, 0, 0}),
              0);
    EXPECT_EQ(engine.calcSize(PixFormat::RGBA8888, kWide, 1), 0xFFFFFFFFu);
    EXPECT_EQ(engine.calcStride(PixFormat::RGBA8888, kWide), 0xFFFFFFFFu);
    EXPECT_EQ(engine.calcSize(PixFormat::ORNYX_NV12, kWide, 1), 0xFFFFFFFFu);
    // Just the sizes that wrapped arithmetic would accept, so convert can refuse them only if the
    // sizes saturate.
    std::vector<uint8_t> src(4096), dst(8192);
    // Drops what configure recorded, so that the empty list at the end speaks for convert alone.
    kx2host::GblResetCalls();
    EXPECT_EQ(engine.convert(kSrcFd, src.data(), 0, 4096, kDstFd, dst.data(), 0, 8192), -1);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "convert failed, incorrect input parameters"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "calcSize: RGBA8888 picture of 1073741840x1 is too large"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "calcStride: RGBA8888 row of 1073741840 pixels is too large"));
    EXPECT_TRUE(kx2host::GblCallNames().empty());
}

TEST_F(GBLEngineTest, RgbaStrideBelowTheWidthStillCountsWholeRows) {
    // A handle with a 16-pixel stride for 1024-pixel rows: the GPU reads 4 KiB
    // per row, so 64 rows reach far past 64 x 16 x 4 bytes.
    KX2GBLEngine engine;
    ASSERT_EQ(engine.configure({1024, 64, PixFormat::RGBA8888, 16, 0},
                               {1024, 64, PixFormat::ORNYX_NV12, 1024, 0}),
              0);
    // A row counts as at least the picture width, even if the recorded stride is smaller: 64 x
    // 1024 x 4 = 262144 bytes, against 4096 going by the stride.
    EXPECT_EQ(engine.calcSize(PixFormat::RGBA8888, 1024, 64), 64u * 1024 * 4);
    // The target has exactly the needed 1024 x (64 + 32) = 98304 bytes, which leaves the short
    // source as the one reason to refuse.
    std::vector<uint8_t> src(64 * 16 * 4), dst(96 * 1024);
    kx2host::GblResetCalls();
    kx2host::LogCapture log;
    EXPECT_EQ(engine.convert(kSrcFd, src.data(), 0, uint32_t(src.size()), kDstFd, dst.data(), 0,
                             uint32_t(dst.size())),
              -1);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "convert failed, incorrect input parameters"));
    EXPECT_TRUE(kx2host::GblCallNames().empty());
}

TEST_F(GBLEngineTest, WidthsNearTheIntLimitAreRefusedByTheGpuUtility) {
    // Padding 0x7FFFFFF0 to 128 pixels leaves the int range.
    KX2GBLEngine engine;
    // The next multiple of 128 is 0x80000000, one past the largest int. A refusal by the utility
    // shows as 0, unlike the 0xFFFFFFFF that stands for a size too large for 32 bits, so callers
    // have to handle both values.
    EXPECT_EQ(engine.calcSize(PixFormat::RGBA8888, 0x7FFFFFF0, 1), 0u);
    auto calls = kx2host::BralixCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, -EINVAL);
}

// Zero is the failure value of the size and stride queries, while getGBLColorFormat answers
// 0xFFFFFFFF. RGBA8888 is refused by calcYSize alone, as it has no separate luma plane.
TEST_F(GBLEngineTest, UnsupportedFormatsGiveZeroWithTheirMessage) {
    KX2GBLEngine engine;
    kx2host::LogCapture log;
    EXPECT_EQ(engine.calcSize(PixFormat::P010, 64, 64), 0u);
    EXPECT_EQ(engine.calcYSize(PixFormat::RGBA8888, 64, 64), 0u);
    EXPECT_EQ(engine.calcStride(PixFormat::P010, 64), 0u);
    EXPECT_EQ(engine.getGBLColorFormat(PixFormat::P010), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "calcSize: unsupported color format, P010(287)"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "calcYSize: unsupported color format, RGBA8888(1)"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "calcStride: unsupported color format, P010(287)"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "getGBLColorFormat: unsupported color format, P010(287)"));
}

TEST_F(GBLEngineTest, ColorCodesAndSurfaceKinds) {
    KX2GBLEngine engine;
    // A compressed format has the code of its plain form with 0x800000 set: 152 is 0x98 and
    // becomes 0x800098. ORNYX_NV12 and YUV420SP share 152, so the code does not tell their layouts
    // apart; the strides and plane addresses in the surface record must.
    const struct {
        uint32_t format;
        uint32_t code;
        bool yuv;
        bool rgb;
    } cases[] = {
        {PixFormat::YV12, 172, true, false},
        {PixFormat::YUV420P, 173, true, false},
        {PixFormat::ORNYX_NV12, 152, true, false},
        {PixFormat::YUV420SP, 152, true, false},
        {PixFormat::ORNYX_NV12_RAKZ, 0x800098, true, false},
        {PixFormat::TP10_RAKZ, 0x8000BF, true, false},
        {PixFormat::RGBA8888, 0xA14, false, true},
        {PixFormat::RGBA8888_RAKZ, 0x800A14, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine.getGBLColorFormat(c.format), c.code) << PixFormat::Str(c.format);
        EXPECT_EQ(KX2GBLEngine::isYUVSurface(c.format), c.yuv) << PixFormat::Str(c.format);
        EXPECT_EQ(KX2GBLEngine::isRGBSurface(c.format), c.rgb) << PixFormat::Str(c.format);
    }
    EXPECT_FALSE(KX2GBLEngine::isYUVSurface(PixFormat::P010));
    EXPECT_FALSE(KX2GBLEngine::isRGBSurface(PixFormat::P010));
}

TEST_F(GBLEngineTest, CapabilityTable) {
    const auto& caps = KX2GBLEngine::QueryCapabilities();
    // Maps a source format to the targets it can become. The table is not symmetric: ORNYX_NV12 is
    // offered as a target only, and TP10_RAKZ as a source only.
    const kx2::KX2ColorConverter::Capabilities expected = {
        {PixFormat::RGBA8888, {PixFormat::ORNYX_NV12, PixFormat::ORNYX_NV12_RAKZ}},
        {PixFormat::YV12, {PixFormat::ORNYX_NV12, PixFormat::ORNYX_NV12_RAKZ}},
        {PixFormat::ORNYX_NV12_RAKZ, {PixFormat::YV12}},
        {PixFormat::TP10_RAKZ, {PixFormat::YV12}},
    };
    EXPECT_EQ(caps, expected);
    // Compares addresses, not contents: both classes must hand out the same table object, so a
    // second copy that could drift apart fails here.
    EXPECT_EQ(&kx2::KX2ColorConverter::QueryCapabilities(), &caps);
}

// ---------------------------------------------------------------------------
// Software path

// A YV12 picture of W x H in its gralloc layout: luma, then Cr, then Cb,
// padding filled with a value no plane uses.
struct Yv12Picture {
    // Both pitches are in bytes, which for these 8-bit planes is also samples.
    uint32_t w, h, pitch, chromaPitch;
    std::vector<uint8_t> bytes;

    // The planes draw from separate ranges, 0x10 to 0x6F, 0x80 to 0xAF and 0xC0 to 0xEF, so a
    // swapped or misplaced plane shows up in a byte comparison. The row and column factors differ
    // to expose a wrong stride as well.
    static uint8_t Y(uint32_t r, uint32_t c) { return uint8_t(0x10 + ((r * 11 + c * 3) % 0x60)); }
    static uint8_t Cr(uint32_t r, uint32_t c) { return uint8_t(0x80 + ((r * 5 + c) % 0x30)); }
    static uint8_t Cb(uint32_t r, uint32_t c) { return uint8_t(0xC0 + ((r * 3 + c * 2) % 0x30)); }

    // The size is that of the whole buffer, offset included, and is not checked against the
    // planes. At 34x18 the pitches are 48 and 32, so Cr starts at 48 x 18 = 864, Cb at 864 + 32 x
    // 9 = 1152, and the picture ends by 1440.
    Yv12Picture(uint32_t width, uint32_t height, size_t size, size_t offset = 0)
        : w(width),
          h(height),
          pitch(Align(width, 16)),
          chromaPitch(Align(width / 2, 16)),
          bytes(size, 0xEE) {
        uint8_t* p = bytes.data() + offset;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) p[r * pitch + c] = Y(r, c);
        uint8_t* cr = p + pitch * h;
        uint8_t* cb = cr + chromaPitch * (h / 2);
        // Halves are rounded down, so the last row or column of an odd picture has no chroma
        // sample of its own.
        for (uint32_t r = 0; r < h / 2; ++r)
            for (uint32_t c = 0; c < w / 2; ++c) {
                cr[r * chromaPitch + c] = Cr(r, c);
                cb[r * chromaPitch + c] = Cb(r, c);
            }
    }

    // The ORNYX_NV12 bytes it must become, over a buffer prefilled with 0xCD.
    std::vector<uint8_t> nv12(size_t size, size_t offset = 0) const {
        std::vector<uint8_t> out(size, 0xCD);
        uint32_t s = Align(w, 128);
        uint8_t* p = out.data() + offset;
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) p[r * s + c] = Y(r, c);
        // Chroma starts after the padded luma rows, not after the visible ones: at 34x18 that is
        // 32 x 128 = 4096 bytes in.
        uint8_t* uv = p + Align(h, 32) * s;
        for (uint32_t r = 0; r < h / 2; ++r)
            for (uint32_t c = 0; c < w / 2; ++c) {
                // NV12 interleaves Cb before Cr, while the YV12 source stores the whole Cr plane
                // first, so the order is reversed here.
                uv[r * s + 2 * c] = Cb(r, c);
                uv[r * s + 2 * c + 1] = Cr(r, c);
            }
        return out;
    }
};

TEST_F(GBLEngineTest, SoftwareYv12ToNv12ExactBytesWithoutTheGpu) {
    kx2test::ScopedMasks masks("1");
    KX2GBLEngine engine;
    ASSERT_EQ(
        engine.configure({34, 18, PixFormat::YV12, 48, 0}, {34, 18, PixFormat::ORNYX_NV12, 128, 0}),
        0);
    // Both buffers grow by their offset, so the space after it is still exactly calcSize. The
    // second pair shows that the offsets reach the plane addresses and that nothing is written in
    // front of the target picture.
    const struct { uint32_t srcOffset, dstOffset; } offsets[] = {{0, 0}, {256, 4096}};
    for (const auto& o : offsets) {
        SCOPED_TRACE(::testing::Message() << "offsets " << o.srcOffset << ", " << o.dstOffset);
        kx2host::GblResetCalls();
        kx2host::LogCapture log;
        Yv12Picture src(34, 18, 4096 + o.srcOffset, o.srcOffset);
        std::vector<uint8_t> dst(8192 + o.dstOffset, 0xCD);
        EXPECT_EQ(engine.convert(kSrcFd, src.bytes.data(), o.srcOffset, src.bytes.size(), kDstFd,
                                 dst.data(), o.dstOffset, dst.size()),
                  0);
        EXPECT_EQ(dst, src.nv12(dst.size(), o.dstOffset));
        // Not even a mapping is made: the software path works directly on the caller's pointers.
        EXPECT_TRUE(kx2host::GblCalls().empty());
        EXPECT_TRUE(log.contains(ANDROID_LOG_DEBUG, "KX2GBLEngine",
                                 "using SW conversion for YV12 --> ORNYX_NV12"));
    }
}

// Two checks guard this path. convert first compares the space after the offset with calcSize and
// answers -1; the software routine then checks what its planes really touch and answers
// KX2_NO_MEMORY. Odd heights are where the second asks for more than the first.
TEST_F(GBLEngineTest, SoftwarePathRefusesBuffersTooSmallForWhatItTouches) {
    struct Case {
        const char* what;
        uint32_t w, h;
        uint32_t srcSize, srcOffset, dstSize, dstOffset;
        int result;
        const char* message;
    };
    KX2GBLEngine engine;
    // calcSize(YV12, 50, 43) = 4096 but the planes need (16 + 64) x 43 = 4128
    // bytes; calcSize(ORNYX_NV12, 200, 33) = 20480 but the chroma plane needs
    // rows up to align16(17) past align32(33) rows of 256: 24576.
    const Case cases[] = {
        {"src short at odd height", 50, 43, 4096, 0, 12288, 0, kx2::KX2_NO_MEMORY,
         "convertIYUVToNV12Ornyx: src buffer size is insufficient"},
        {"dst short at odd height", 200, 33, 12288, 0, 20480, 0, kx2::KX2_NO_MEMORY,
         "convertIYUVToNV12Ornyx: dst buffer size is insufficient"},
        {"dst fits at odd height", 200, 33, 12288, 0, 24576, 0, 0, nullptr},
        {"src offset past the picture", 34, 18, 4096, 1, 8192, 0, -1,
         "convert failed, incorrect input parameters"},
        {"dst offset past the picture", 34, 18, 4096, 0, 8192, 4096, -1,
         "convert failed, incorrect input parameters"},
        {"src offset leaves too little for the planes", 50, 43, 4096 + 16, 16, 12288, 0,
         kx2::KX2_NO_MEMORY, "convertIYUVToNV12Ornyx: src buffer size is insufficient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One engine serves the whole table, so a refused conversion must not spoil the next
        // configuration.
        ASSERT_EQ(engine.configure({c.w, c.h, PixFormat::YV12, Align(c.w, 16), 0},
                                   {c.w, c.h, PixFormat::ORNYX_NV12, Align(c.w, 128), 0}),
                  0);
        // The picture is built at offset zero even for cases with a source offset. Those are
        // refused before a pixel is read, so only the buffer size counts.
        Yv12Picture src(c.w, c.h, c.srcSize, 0);
        std::vector<uint8_t> dst(c.dstSize, 0xCD);
        kx2host::LogCapture log;
        EXPECT_EQ(engine.convert(kSrcFd, src.bytes.data(), c.srcOffset, c.srcSize, kDstFd,
                                 dst.data(), c.dstOffset, c.dstSize),
                  c.result);
        if (c.message) {
            EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, nullptr, c.message));
            // The size check must come before the first write, or a refused call would leave a
            // half-converted target.
            EXPECT_EQ(dst, std::vector<uint8_t>(c.dstSize, 0xCD)) << "nothing written";
        } else {
            EXPECT_EQ(dst, src.nv12(c.dstSize));
        }
    }
}

TEST_F(GBLEngineTest, ConvertRefusesBadArgumentsAndAnUnconfiguredEngine) {
    KX2GBLEngine engine;
    std::vector<uint8_t> src(4096), dst(8192);
    {
        kx2host::LogCapture log;
        EXPECT_EQ(engine.convert(kSrcFd, src.data(), 0, 4096, kDstFd, dst.data(), 0, 8192), -1);
        EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                                 "convert:  can't do color conversion now (enable 1, config 0)"));
    }
    ASSERT_EQ(
        engine.configure({34, 18, PixFormat::YV12, 48, 0}, {34, 18, PixFormat::ORNYX_NV12, 128, 0}),
        0);
    // One argument is bad in each row. The last two are a single byte short of calcSize: the 34x18
    // source uses only 1440 bytes, but convert insists on the page-rounded 4096.
    const struct {
        int srcFd;
        uint8_t* srcBase;
        uint32_t srcSize;
        int dstFd;
        uint8_t* dstBase;
        uint32_t dstSize;
    } cases[] = {
        {-1, src.data(), 4096, kDstFd, dst.data(), 8192},
        {kSrcFd, nullptr, 4096, kDstFd, dst.data(), 8192},
        {kSrcFd, src.data(), 4096, -1, dst.data(), 8192},
        {kSrcFd, src.data(), 4096, kDstFd, nullptr, 8192},
        {kSrcFd, src.data(), 4095, kDstFd, dst.data(), 8192},
        {kSrcFd, src.data(), 4096, kDstFd, dst.data(), 8191},
    };
    for (const auto& c : cases) {
        kx2host::LogCapture log;
        EXPECT_EQ(
            engine.convert(c.srcFd, c.srcBase, 0, c.srcSize, c.dstFd, c.dstBase, 0, c.dstSize), -1);
        EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                                 "convert failed, incorrect input parameters"));
    }
}

// ---------------------------------------------------------------------------
// GPU path

// BT.601 limited range, as a GPU blit gives it.
uint8_t Clamp(int x) { return uint8_t(x < 0 ? 0 : (x > 255 ? 255 : x)); }
// Takes R, G, B in that order and ignores alpha. White gives (220 x 255 + 128) >> 8 = 219, plus 16
// = 235; black gives 16.
uint8_t LumaOf(const uint8_t* p) {
    return Clamp(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16);
}
// Returns an unclamped int, so that the four samples of a block can be summed before the result is
// rounded and clamped once.
int CbOf(const uint8_t* p) { return ((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) >> 8) + 128; }
int CrOf(const uint8_t* p) { return ((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) >> 8) + 128; }

struct RgbaPicture {
    uint32_t w, h, pitch;
    std::vector<uint8_t> bytes;
    // The stride comes in pixels and is kept in bytes. The size is the whole buffer including the
    // offset and must hold h rows of the pitch. Colors wrap at 256, which gives sharp steps
    // between neighbors and so makes an error in position visible.
    RgbaPicture(uint32_t width, uint32_t height, uint32_t stridePx, size_t size, size_t offset)
        : w(width), h(height), pitch(4 * stridePx), bytes(size, 0x55) {
        for (uint32_t r = 0; r < h; ++r)
            for (uint32_t c = 0; c < w; ++c) {
                uint8_t* p = bytes.data() + offset + r * pitch + 4 * c;
                p[0] = uint8_t(r * 13 + c * 7);
                p[1] = uint8_t(255 - r * 9 - c * 5);
                p[2] = uint8_t(c * 11 + 40);
                p[3] = 0xFF;
            }
    }
    // The picture does not keep its offset, so callers must pass the one given to the constructor.
    const uint8_t* px(size_t offset, uint32_t r, uint32_t c) const {
        return bytes.data() + offset + r * pitch + 4 * c;
    }
};

TEST_F(GBLEngineTest, GpuRgbaToNv12CallsRecordsAndBytes) {
    constexpr uint32_t W = 34, H = 18, kStridePx = 40;
    constexpr uint32_t kSrcOffset = 128, kDstOffset = 4096;
    KX2GBLEngine engine;
    ASSERT_EQ(engine.configure({W, H, PixFormat::RGBA8888, kStridePx, 0},
                               {W, H, PixFormat::ORNYX_NV12, 128, 0}),
              0);
    const uint32_t srcSize = engine.calcSize(PixFormat::RGBA8888, W, H);  // 18 rows x 160
    const uint32_t dstSize = engine.calcSize(PixFormat::ORNYX_NV12, W, H);
    ASSERT_EQ(srcSize, 4096u);
    ASSERT_EQ(dstSize, 8192u);

    // The surfaces configure made, with placeholder addresses.
    auto calls = kx2host::GblCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The library picks the ids, so they are read back from the log; the update and draw calls
    // further down must use the same two.
    const uint32_t srcId = uint32_t(calls[0].args[2]);
    const uint32_t dstId = uint32_t(calls[1].args[2]);
    EXPECT_EQ(calls[0].name, "gblCreateSurface");
    EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{1, 25, srcId}));
    // The RGB record holds the color code, width, height, host address, GPU address and stride in
    // bytes. configure knows no buffers yet, so both addresses are placeholders that convert
    // overwrites.
    std::vector<uint8_t> rgbDummy(40, 0);
    Put32(&rgbDummy, 0, 0xA14);
    Put32(&rgbDummy, 4, W);
    Put32(&rgbDummy, 8, H);
    Put64(&rgbDummy, 16, 0xAAAAAAAA);
    Put64(&rgbDummy, 24, 0xAAAAAAAA);
    Put32(&rgbDummy, 32, 4 * kStridePx);
    EXPECT_EQ(calls[0].record, rgbDummy);
    EXPECT_EQ(calls[1].name, "gblCreateSurface");
    EXPECT_EQ(calls[1].args, (std::vector<uint64_t>{2, 27, dstId}));
    // Three plane entries of 24 bytes start at offset 16: host address, GPU address, stride. NV12
    // uses two of them, and the third carries a stride without addresses.
    std::vector<uint8_t> yuvDummy(88, 0);
    Put32(&yuvDummy, 0, 152);
    Put32(&yuvDummy, 4, W);
    Put32(&yuvDummy, 8, H);
    Put64(&yuvDummy, 24, 0xAAAAAAAA);
    Put32(&yuvDummy, 32, 128);
    Put64(&yuvDummy, 40, 0xAAAAAAAA);
    Put64(&yuvDummy, 48, 0xAAAAAAAA);
    Put32(&yuvDummy, 56, 128);
    Put32(&yuvDummy, 80, 128);
    EXPECT_EQ(calls[1].record, yuvDummy);

    kx2host::GblResetCalls();
    RgbaPicture src(W, H, kStridePx, kSrcOffset + srcSize, kSrcOffset);
    std::vector<uint8_t> dst(kDstOffset + dstSize, 0xCD);
    ASSERT_EQ(engine.convert(kSrcFd, src.bytes.data(), kSrcOffset, src.bytes.size(), kDstFd,
                             dst.data(), kDstOffset, dst.size()),
              0);

    calls = kx2host::GblCalls();
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.name);
    // Order matters: a surface can be updated only once its mapping has given a GPU address, and
    // gblFinish must come before the unmaps, or the GPU could still be using memory that is being
    // taken away.
    ASSERT_EQ(names, (std::vector<std::string>{"gblMapAddr", "gblUpdateSurface", "gblMapAddr",
                                               "gblUpdateSurface", "gblDraw", "gblFinish",
                                               "gblUnMapAddr", "gblUnMapAddr"}));
    const uint64_t srcHost = Addr(src.bytes.data() + kSrcOffset);
    const uint64_t dstHost = Addr(dst.data() + kDstOffset);
    const uint64_t srcGpu = calls[0].args[5];
    const uint64_t dstGpu = calls[2].args[5];
    // The mapping starts at the picture, base plus offset, and covers calcSize bytes: 4096 here,
    // although the buffer is 128 bytes longer.
    EXPECT_EQ(calls[0].args, (std::vector<uint64_t>{kSrcFd, srcHost, srcSize, 0, 3, srcGpu}));
    EXPECT_EQ(calls[1].args, (std::vector<uint64_t>{srcId, 1, 9}));
    std::vector<uint8_t> rgbDef = rgbDummy;
    Put64(&rgbDef, 16, srcHost);
    Put64(&rgbDef, 24, srcGpu);
    EXPECT_EQ(calls[1].record, rgbDef);
    EXPECT_EQ(calls[2].args, (std::vector<uint64_t>{kDstFd, dstHost, dstSize, 0, 3, dstGpu}));
    EXPECT_EQ(calls[3].args, (std::vector<uint64_t>{dstId, 2, 11}));
    std::vector<uint8_t> yuvDef = yuvDummy;
    Put64(&yuvDef, 16, dstHost);
    Put64(&yuvDef, 24, dstGpu);
    // Chroma follows the 32 padded luma rows of 128 bytes. The host and GPU addresses must move by
    // the same 4096, or the two views of the plane would disagree.
    Put64(&yuvDef, 40, dstHost + 32 * 128);
    Put64(&yuvDef, 48, dstGpu + 32 * 128);
    EXPECT_EQ(calls[3].record, yuvDef);
    EXPECT_EQ(calls[4].args, (std::vector<uint64_t>{dstId, 0, 0, 0, 0, 1}));
    std::vector<uint8_t> draw(104, 0);
    Put32(&draw, 0, srcId);
    Put32(&draw, 16, 0x0200C010);
    // Extents are passed shifted left by 16 bits, so 34 becomes 0x220000. The two pairs are equal,
    // which means the draw does not scale.
    Put32(&draw, 28, W << 16);
    Put32(&draw, 32, H << 16);
    Put32(&draw, 44, W << 16);
    Put32(&draw, 48, H << 16);
    EXPECT_EQ(calls[4].record, draw);
    EXPECT_EQ(calls[4].result, 0);
    EXPECT_EQ(calls[5].args, (std::vector<uint64_t>{dstId}));
    EXPECT_EQ(calls[6].args, (std::vector<uint64_t>{srcGpu}));
    EXPECT_EQ(calls[7].args, (std::vector<uint64_t>{dstGpu}));

    // Starts as the untouched target, so the final comparison also covers the bytes before the
    // offset and the padding at the end of the rows.
    std::vector<uint8_t> expected(dst.size(), 0xCD);
    uint8_t* y = expected.data() + kDstOffset;
    uint8_t* uv = y + 32 * 128;
    for (uint32_t r = 0; r < H; ++r)
        for (uint32_t c = 0; c < W; ++c) y[r * 128 + c] = LumaOf(src.px(kSrcOffset, r, c));
    for (uint32_t r = 0; r < H / 2; ++r)
        for (uint32_t c = 0; c < W / 2; ++c) {
            int cb = 0, cr = 0;
            for (uint32_t d = 0; d < 4; ++d) {
                // Walks the 2x2 block: d / 2 picks the row and d % 2 the column, so d = 2 is the
                // lower left pixel.
                const uint8_t* p = src.px(kSrcOffset, 2 * r + d / 2, 2 * c + d % 2);
                cb += CbOf(p);
                cr += CrOf(p);
            }
            // Adding 2 before the shift rounds the mean to nearest: a sum of 403 gives 405 >> 2 =
            // 101.
            uv[r * 128 + 2 * c] = Clamp((cb + 2) >> 2);
            uv[r * 128 + 2 * c + 1] = Clamp((cr + 2) >> 2);
        }
    EXPECT_EQ(dst, expected);
}

// The compressed formats are laid out by the stand-in as their plain forms,
// chroma one luma size (metadata included) after the luma.
TEST_F(GBLEngineTest, GpuCompressedToYv12) {
    constexpr uint32_t W = 34, H = 18;
    KX2GBLEngine engine;
    for (uint32_t format : {PixFormat::ORNYX_NV12_RAKZ, PixFormat::TP10_RAKZ}) {
        SCOPED_TRACE(PixFormat::Str(format));
        ASSERT_EQ(engine.configure({W, H, format, W, 0x08000000}, {W, H, PixFormat::YV12, 48, 0}),
                  0);
        const uint32_t srcSize = engine.calcSize(format, W, H);
        const uint32_t ySize = engine.calcYSize(format, W, H);
        const uint32_t stride = engine.calcStride(format, W);
        std::vector<uint8_t> src(srcSize, 0);
        // Stores sample i of a row. For TP10_RAKZ the value is ORed into its word, so the buffer
        // must start out zeroed and a sample may be written only once.
        auto put = [&](uint8_t* row, uint32_t i, uint8_t v) {
            if (format == PixFormat::ORNYX_NV12_RAKZ) {
                row[i] = v;
            } else {  // 10-bit samples, three to a little-endian word
                uint32_t word;
                memcpy(&word, row + i / 3 * 4, 4);
                // The shift by 2 widens an 8-bit value to 10 bits, and i % 3 * 10 moves it to its
                // slot: sample 4 lands in the second word, 10 bits up. Converting back to 8 bits
                // then returns v exactly.
                word |= uint32_t(v) << 2 << (i % 3 * 10);
                memcpy(row + i / 3 * 4, &word, 4);
            }
        };
        for (uint32_t r = 0; r < H; ++r)
            for (uint32_t c = 0; c < W; ++c) put(&src[r * stride], c, Yv12Picture::Y(r, c));
        for (uint32_t r = 0; r < H / 2; ++r)
            for (uint32_t c = 0; c < W / 2; ++c) {
                put(&src[ySize + r * stride], 2 * c, Yv12Picture::Cb(r, c));
                put(&src[ySize + r * stride], 2 * c + 1, Yv12Picture::Cr(r, c));
            }
        // Prefilled with the padding value of Yv12Picture, so the whole page can be compared and
        // not just the visible samples.
        std::vector<uint8_t> dst(4096, 0xEE);
        ASSERT_EQ(engine.convert(kSrcFd, src.data(), 0, srcSize, kDstFd, dst.data(), 0, 4096), 0);
        EXPECT_EQ(dst, Yv12Picture(W, H, 4096).bytes);
    }
}

TEST_F(GBLEngineTest, GpuFailuresReleaseTheMappingsAndKeepTheConfiguration) {
    struct Case {
        const char* call;
        // Number of matching calls that succeed before one fails. convert maps and updates the
        // source first, so 0 hits the source and 1 the target.
        int skip;
        std::vector<const char*> messages;
    };
    const Case cases[] = {
        {"gblMapAddr", 0, {"gblMapAddr failed: status -5", "get mapped src GPU address failed"}},
        {"gblMapAddr", 1, {"get mapped dst GPU adress failed"}},
        {"gblUpdateSurface", 0, {"Update src surface def failed (-5)"}},
        {"gblUpdateSurface", 1, {"Update dst surface def failed (-5)"}},
        {"gblDraw", 0, {"GBL draw failed (-5)"}},
        {"gblUnMapAddr",
         1,
         {"gblUnMapAddr failed: status -5", "unmapping GPU address failed (1, 0)"}},
    };
    constexpr uint32_t W = 34, H = 18;
    KX2GBLEngine engine;
    // Configured once for the whole table: a failure in convert must leave the surfaces usable,
    // unlike a failed configure.
    ASSERT_EQ(
        engine.configure({W, H, PixFormat::RGBA8888, W, 0}, {W, H, PixFormat::ORNYX_NV12, 128, 0}),
        0);
    RgbaPicture src(W, H, W, 4096, 0);
    std::vector<uint8_t> dst(8192, 0xCD);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.call << " after " << c.skip);
        kx2host::GblResetCalls();
        kx2host::GblFailCall(c.call, -5, c.skip);
        kx2host::LogCapture log;
        EXPECT_EQ(engine.convert(kSrcFd, src.bytes.data(), 0, 4096, kDstFd, dst.data(), 0, 8192),
                  -1);
        for (const char* m : c.messages)
            EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, nullptr, m)) << m;
        size_t maps = 0, unmaps = 0;
        // Counts successful maps against attempted unmaps, so a refused unmap still counts as an
        // attempt. When the second map fails, for example, one mapping exists and one unmap is
        // due.
        for (const auto& call : kx2host::GblCalls()) {
            if (call.name == "gblMapAddr" && call.result == 0) ++maps;
            if (call.name == "gblUnMapAddr") ++unmaps;
        }
        EXPECT_EQ(maps, unmaps) << "every mapping is released";
        // The failure to unmap leaves a mapping behind in the stand-in; drop it.
        for (const auto& call : kx2host::GblCalls()) {
            // Without this the mapping would outlive the case. The retry succeeds because the
            // injected failure has already been used up.
            if (call.name == "gblUnMapAddr" && call.result != 0) {
                EXPECT_TRUE(engine.unmapGPUAddr(call.args[0]));
            }
        }
        // Nothing else changed: the next conversion works.
        kx2host::GblResetCalls();
        EXPECT_EQ(engine.convert(kSrcFd, src.bytes.data(), 0, 4096, kDstFd, dst.data(), 0, 8192),
                  0);
    }
}

TEST_F(GBLEngineTest, FailedReconfigurationNeverDraws) {
    KX2GBLEngine engine;
    ASSERT_EQ(engine.configure({34, 18, PixFormat::RGBA8888, 34, 0},
                               {34, 18, PixFormat::ORNYX_NV12, 128, 0}),
              0);
    // With a skip of 1 the source surface is made and only the target fails. The second round also
    // starts from an engine that is already unconfigured.
    for (int skip : {0, 1}) {  // the source or the target surface fails
        SCOPED_TRACE(skip ? "target" : "source");
        kx2host::GblFailCall("gblCreateSurface", -7, skip);
        kx2host::LogCapture log;
        EXPECT_EQ(engine.configure({64, 32, PixFormat::RGBA8888, 64, 0},
                                   {64, 32, PixFormat::ORNYX_NV12, 128, 0}),
                  -1);
        EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine", "configure: configure failed"));
        // The earlier 34x18 setup must not survive a failed configure, or convert would draw with
        // surfaces that no longer match the requested pictures.
        EXPECT_FALSE(engine.configured());
        // Larger than a 64x32 picture needs on either side, so the refusal cannot be put down to
        // buffer size.
        std::vector<uint8_t> src(65536), dst(65536);
        kx2host::GblResetCalls();
        EXPECT_EQ(engine.convert(kSrcFd, src.data(), 0, 65536, kDstFd, dst.data(), 0, 65536), -1);
        EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                                 "can't do color conversion now (enable 1, config 0)"));
        EXPECT_TRUE(kx2host::GblCalls().empty());
    }
    // A later good configuration recovers.
    EXPECT_EQ(engine.configure({34, 18, PixFormat::RGBA8888, 34, 0},
                               {34, 18, PixFormat::ORNYX_NV12, 128, 0}),
              0);
    EXPECT_TRUE(engine.configured());
}

TEST_F(GBLEngineTest, SurfacesAreReplacedAndReleased) {
    {
        KX2GBLEngine engine;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(engine.configure({34, 18, PixFormat::YV12, 48, 0},
                                       {34, 18, PixFormat::ORNYX_NV12_RAKZ, 128, 0x08000000}),
                      0);
            // Stays at two on each round: configuring again replaces the surfaces and does not
            // pile up new ones.
            EXPECT_EQ(kx2host::GblLiveSurfaces(), mSurfacesBefore + 2);
        }
        kx2host::LogCapture log;
        EXPECT_EQ(engine.getDummySurfaceDef(PixFormat::P010, 34, 18, true), -1);
        EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                                 "getDummySurfaceDef: unsupported color format P010(287)"));
        // The failed call has already given up the surface it was to replace, so only one of the
        // two is left. An engine in this state needs a new configure before it can draw.
        EXPECT_EQ(kx2host::GblLiveSurfaces(), mSurfacesBefore + 1);
    }
    EXPECT_EQ(kx2host::GblLiveSurfaces(), mSurfacesBefore);
}

// An engine that goes away releases what the GPU library still holds for it:
// its two surfaces, and a mapping whose release the library refused once.
TEST_F(GBLEngineTest, DestroyingTheEngineReleasesItsSurfacesAndMappings) {
    const size_t mappingsBefore = kx2host::GblLiveMappings();
    uint64_t kept = 0;
    {
        KX2GBLEngine engine;
        ASSERT_EQ(engine.configure({34, 18, PixFormat::RGBA8888, 34, 0},
                                   {34, 18, PixFormat::ORNYX_NV12, 128, 0}),
                  0);
        std::vector<uint8_t> src(engine.calcSize(PixFormat::RGBA8888, 34, 18));
        std::vector<uint8_t> dst(engine.calcSize(PixFormat::ORNYX_NV12, 34, 18));
        kx2host::GblResetCalls();
        // With no skip count the first unmap fails, and that is the source's. convert still
        // releases the target but reports -1.
        kx2host::GblFailCall("gblUnMapAddr", -5);  // the source's release
        EXPECT_EQ(
            engine.convert(kSrcFd, src.data(), 0, src.size(), kDstFd, dst.data(), 0, dst.size()),
            -1);
        for (const auto& call : kx2host::GblCalls()) {
            if (call.name == "gblUnMapAddr" && call.result != 0) kept = call.args[0];
        }
        ASSERT_NE(kept, 0u);
        // Only the refused mapping is left. The engine has to remember its address, since the
        // caller never sees it.
        EXPECT_EQ(kx2host::GblLiveMappings(), mappingsBefore + 1);
        EXPECT_EQ(kx2host::GblLiveSurfaces(), mSurfacesBefore + 2);
        kx2host::GblResetCalls();
    }
    EXPECT_EQ(kx2host::GblLiveMappings(), mappingsBefore);
    EXPECT_EQ(kx2host::GblLiveSurfaces(), mSurfacesBefore);
    const auto calls = kx2host::GblCalls();
    // The destructor retries the mapping before it destroys the two surfaces, and makes no other
    // GPU call. A kept address that was not cleared after a successful release would add a call
    // here.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].name, "gblUnMapAddr");
    EXPECT_EQ(calls[0].args[0], kept);
    EXPECT_EQ(calls[1].name, "gblDestroySurface");
    EXPECT_EQ(calls[2].name, "gblDestroySurface");
}

// The planar chroma planes follow one another; the GPU sees exactly the
// planes of the software layout.
TEST_F(GBLEngineTest, GpuYv12ToCompressedNv12PlaneAddresses) {
    // Odd on both sides, to show that the chroma sizes round down: 17 samples padded to 32 bytes,
    // and 9 rows.
    constexpr uint32_t W = 35, H = 19;
    KX2GBLEngine engine;
    ASSERT_EQ(engine.configure({W, H, PixFormat::YV12, 48, 0},
                               {W, H, PixFormat::ORNYX_NV12_RAKZ, 128, 0x08000000}),
              0);
    Yv12Picture src(W, H, engine.calcSize(PixFormat::YV12, W, H));
    std::vector<uint8_t> dst(engine.calcSize(PixFormat::ORNYX_NV12_RAKZ, W, H), 0xCD);
    kx2host::GblResetCalls();
    ASSERT_EQ(engine.convert(kSrcFd, src.bytes.data(), 0, src.bytes.size(), kDstFd, dst.data(), 0,
                             dst.size()),
              0);
    auto calls = kx2host::GblCalls();
    // The map of the source comes first in the log, so entry 1 is the update that carries its
    // plane addresses.
    ASSERT_EQ(calls[1].name, "gblUpdateSurface");
    gbl_yuv_surface_def def;
    // Guards the copy below: a record of another size would be read past its end or leave part of
    // def unset.
    ASSERT_EQ(calls[1].record.size(), sizeof(def));
    memcpy(&def, calls[1].record.data(), sizeof(def));
    const uint64_t base = Addr(src.bytes.data());
    EXPECT_EQ(def.planes[0].hostAddr, base);
    EXPECT_EQ(def.planes[1].hostAddr, base + 48 * H);
    // Plane 1 starts at 48 x 19 = 912 and plane 2 at 912 + 32 x 9 = 1200, the same places where
    // Yv12Picture puts Cr and Cb.
    EXPECT_EQ(def.planes[2].hostAddr, base + 48 * H + 32 * (H / 2));
    EXPECT_EQ(def.planes[1].stride, 32u);
    EXPECT_EQ(def.planes[2].stride, 32u);
    // The compressed NV12 bytes are the plain ones with the compressed strides.
    std::vector<uint8_t> plain = src.nv12(dst.size());
    const uint32_t ySize = engine.calcYSize(PixFormat::ORNYX_NV12_RAKZ, W, H);
    // Only visible bytes are compared, because the chroma offsets of the two layouts differ: the
    // plain one starts at 32 x 128 = 4096, the compressed one at ySize, past the metadata.
    for (uint32_t r = 0; r < H; ++r)
        EXPECT_EQ(0, memcmp(&dst[r * 128], &plain[r * 128], W)) << "luma row " << r;
    // A width of 35 gives 17 Cb and Cr pairs, 34 bytes; the odd last column has no chroma of its
    // own.
    for (uint32_t r = 0; r < H / 2; ++r)
        EXPECT_EQ(0, memcmp(&dst[ySize + r * 128], &plain[32 * 128 + r * 128], 2 * (W / 2)))
            << "chroma row " << r;
}

}  // namespace
