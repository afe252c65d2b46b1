// Runs KX2ColorConverter on pictures allocated from the Codec2 graphic block pool and checks the
// resulting bytes, the calls recorded by the kx2host engine, the log and the returned status. A
// conversion test allocates a pair with NewPicture, fills the source with a pattern that can be
// recomputed for a given pixel, converts, and compares the mapped destination with values worked
// out by the helpers here. The recorded calls are global state, so the fixture resets them around
// a test, and tests that count one step reset them again just before it. The tests that count
// surfaces and draws use RGBA8888 sources, because YV12 to ORNYX_NV12 is expected to finish
// without a draw.
#define LOG_TAG "KX2ColorConverterTest"

#include <C2PlatformSupport.h>
#include <gralloc_priv.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/KX2TestUtil.h"
#include "kx2host/gpu_host.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2ColorConverter.h"

namespace {

using kx2::KX2Buffer;
using kx2::KX2ColorConverter;
using kx2::PixFormat;

// Rounds up by integer division, so n need not be a power of two but must not be 0. Align(34, 16)
// is 49 / 16 * 16 = 48. The sum x + n - 1 has to fit in 32 bits.
uint32_t Align(uint32_t x, uint32_t n) { return (x + n - 1) / n * n; }

// Uses EXPECT because gtest's ASSERT macros need a function that returns void, so a failed step
// here is recorded without ending the function. CPU read and write usage is requested because Fill
// and Bytes access the picture through a mapping.
std::shared_ptr<KX2Buffer> NewPicture(uint32_t w, uint32_t h, uint32_t format) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK,
              pool->fetchGraphicBlock(
                  w, h, format, C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                  &block));
    auto buffer = std::make_shared<KX2Buffer>(block);
    EXPECT_TRUE(buffer->graphic()->valid());
    return buffer;
}

// Bytes of a picture's whole allocation.
std::vector<uint8_t> Bytes(const std::shared_ptr<KX2Buffer>& b) {
    auto m = b->graphic()->mapReadOnly();
    EXPECT_TRUE(m && m->base());
    // The failure is already recorded above; returning early keeps the copy from reading through a
    // null base. The empty result then also differs from any non-empty expected picture.
    if (!m || !m->base()) return {};
    return std::vector<uint8_t>(m->base(), m->base() + m->size());
}

// ASSERT leaves only this function, so after a failed mapping or an oversized vector the calling
// test goes on with the picture unfilled. A vector shorter than the allocation is accepted and
// leaves the tail as it was.
void Fill(const std::shared_ptr<KX2Buffer>& b, const std::vector<uint8_t>& bytes) {
    auto m = b->graphic()->map();
    ASSERT_TRUE(m && m->writableBase());
    ASSERT_LE(bytes.size(), m->size());
    memcpy(m->writableBase(), bytes.data(), bytes.size());
}

// A YV12 picture: luma, then Cr, then Cb; padding holds 0xEE.
uint8_t Y(uint32_t r, uint32_t c) { return uint8_t(0x10 + ((r * 11 + c * 3) % 0x60)); }
// The three patterns keep to separate ranges: Y gives 0x10 to 0x6F, Cr 0x80 to 0xAF and Cb 0xC0 to
// 0xEF. Swapped planes therefore always change the bytes, and the different row and column factors
// expose shifted rows or columns.
uint8_t Cr(uint32_t r, uint32_t c) { return uint8_t(0x80 + ((r * 5 + c) % 0x30)); }
uint8_t Cb(uint32_t r, uint32_t c) { return uint8_t(0xC0 + ((r * 3 + c * 2) % 0x30)); }

std::vector<uint8_t> Yv12(uint32_t w, uint32_t h, size_t size) {
    std::vector<uint8_t> out(size, 0xEE);
    // Luma and chroma rows are each padded to 16 bytes. For 34x18, p is 48 and cp is Align(17, 16)
    // = 32, so Cr starts at 48 * 18 = 864, Cb at 864 + 32 * 9 = 1152, and the picture ends at
    // 1440. The size passed in must reach that end, or the writes below leave the vector.
    uint32_t p = Align(w, 16), cp = Align(w / 2, 16);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) out[r * p + c] = Y(r, c);
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w / 2; ++c) {
            out[p * h + r * cp + c] = Cr(r, c);
            out[p * h + cp * (h / 2) + r * cp + c] = Cb(r, c);
        }
    return out;
}

// What ORNYX_NV12 must hold over a buffer prefilled with `fill`.
std::vector<uint8_t> Nv12Of(uint32_t w, uint32_t h, std::vector<uint8_t> out) {
    // Luma and chroma share one 128-byte stride, and chroma starts after the luma height rounded
    // up to 32 rows. For 34x18 that is 32 * 128 = 4096, so the chroma sample at r = 1, c = 2 has
    // Cb at 4096 + 128 + 4 = 4228 and Cr at 4229.
    uint32_t s = Align(w, 128);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) out[r * s + c] = Y(r, c);
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t c = 0; c < w / 2; ++c) {
            out[Align(h, 32) * s + r * s + 2 * c] = Cb(r, c);
            out[Align(h, 32) * s + r * s + 2 * c + 1] = Cr(r, c);
        }
    return out;
}

size_t CountCalls(const char* name) {
    size_t n = 0;
    // The comparison adds 0 or 1 for a recorded call, so the total covers what was recorded since
    // the last GblResetCalls.
    for (const auto& c : kx2host::GblCalls()) n += c.name == name;
    return n;
}

class ColorConverterTest : public ::testing::Test {
  protected:
    void SetUp() override { kx2host::GblResetCalls(); }
    void TearDown() override {
        kx2host::GblResetCalls();
        // The test body's local converter and pictures are already destroyed when this runs, so a
        // mapping still counted here was never released.
        EXPECT_EQ(kx2host::GblLiveMappings(), 0u);
    }
};

TEST_F(ColorConverterTest, Yv12ToNv12InSoftwareExactBytes) {
    auto src = NewPicture(34, 18, PixFormat::YV12);
    auto dst = NewPicture(34, 18, PixFormat::ORNYX_NV12);
    Fill(src, Yv12(34, 18, src->graphic()->allocSize()));
    // The same 0xCD prefill goes into the expected picture, so the comparison also covers padding:
    // 34 bytes of a 128-byte luma row may change, while the other 94 and the unused rows 18 to 31
    // must stay 0xCD.
    Fill(dst, std::vector<uint8_t>(dst->graphic()->allocSize(), 0xCD));
    KX2ColorConverter converter;
    ASSERT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_OK);
    EXPECT_EQ(Bytes(dst), Nv12Of(34, 18, std::vector<uint8_t>(dst->graphic()->allocSize(), 0xCD)));
    EXPECT_EQ(CountCalls("gblDraw"), 0u);
    EXPECT_EQ(CountCalls("gblMapAddr"), 0u);
}

TEST_F(ColorConverterTest, SameFormatsConfigureOnceAndANewStrideReconfigures) {
    auto src = NewPicture(34, 18, PixFormat::RGBA8888);
    auto dst = NewPicture(34, 18, PixFormat::ORNYX_NV12);
    KX2ColorConverter converter;
    ASSERT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_OK);
    // The formats are unchanged, so this call reuses the surfaces of the first one: two
    // conversions end with two surfaces but two draws.
    ASSERT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_OK);
    EXPECT_EQ(CountCalls("gblCreateSurface"), 2u) << "one configuration: two surfaces";
    EXPECT_EQ(CountCalls("gblDraw"), 2u);

    // The same picture seen with a wider row stride is a new source format.
    auto wider = NewPicture(34, 18, PixFormat::RGBA8888);
    // Editing the handle in place changes what stride() reports while width and pixel format stay
    // the same, so a reconfiguration can come only from the stride.
    const_cast<private_handle_t*>(wider->graphic()->handle())->alignedWidth = 40;
    ASSERT_EQ(wider->graphic()->stride(), 40u);
    kx2host::GblResetCalls();
    ASSERT_EQ(converter.convert(wider->graphic(), dst->graphic()), kx2::KX2_OK);
    EXPECT_EQ(CountCalls("gblCreateSurface"), 2u);
    std::vector<uint8_t> srcSurface;
    for (const auto& c : kx2host::GblCalls()) {
        // Keeps the record of the source surface, the one created with first argument 1. If none
        // matches, the vector stays empty and the size check stops the test before bytes 32 to 35
        // are read.
        if (c.name == "gblCreateSurface" && c.args[0] == 1) srcSurface = c.record;
    }
    ASSERT_EQ(srcSurface.size(), 40u);
    uint32_t stride;
    // Copied with memcpy because a byte buffer gives no guarantee that it can be read as a
    // uint32_t at this offset. With 4 bytes per RGBA pixel, 40 pixels give 160.
    memcpy(&stride, srcSurface.data() + 32, 4);
    EXPECT_EQ(stride, 160u) << "rows of 40 pixels";
}

TEST_F(ColorConverterTest, CropFollowsTheSource) {
    auto src = NewPicture(34, 18, PixFormat::YV12);
    auto dst = NewPicture(34, 18, PixFormat::ORNYX_NV12);
    // A 30x16 rectangle at (2, 1) ends at column 32 and row 17, inside the 34x18 picture. The test
    // never sets a crop on dst, so the value checked later has to come from convert.
    ASSERT_EQ(src->graphic()->setCrop(C2Rect(30, 16).at(2, 1)), kx2::KX2_OK);
    KX2ColorConverter converter;
    ASSERT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_OK);
    EXPECT_EQ(dst->graphic()->crop(), C2Rect(30, 16).at(2, 1));
}

TEST_F(ColorConverterTest, RefusalsBeforeTheEngine) {
    auto src = NewPicture(1920, 1080, PixFormat::YV12);
    // The widths agree and the heights differ by 8 rows, so this pair is refused on height alone,
    // before a single engine call is recorded.
    auto dst = NewPicture(1920, 1088, PixFormat::ORNYX_NV12);
    KX2ColorConverter converter;
    {
        kx2host::LogCapture log;
        EXPECT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_ERROR);
        EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2ColorConverter",
                                 "convert: configure gbl engine failed, input and output buffer "
                                 "has different dimensions"));
        EXPECT_TRUE(kx2host::GblCalls().empty());
    }
    {
        kx2host::LogCapture log;
        EXPECT_EQ(converter.convert(nullptr, dst->graphic()), kx2::KX2_BAD_ARG);
        EXPECT_EQ(converter.convert(src->graphic(), nullptr), kx2::KX2_BAD_ARG);
        EXPECT_EQ(log.count(ANDROID_LOG_ERROR, "KX2ColorConverter", "convert: invalid buffers"),
                  2u);
    }
}

TEST_F(ColorConverterTest, FailedReconfigurationFailsLaterConversionsWithoutDrawing) {
    auto src = NewPicture(34, 18, PixFormat::RGBA8888);
    auto dst = NewPicture(34, 18, PixFormat::ORNYX_NV12);
    auto src2 = NewPicture(64, 32, PixFormat::RGBA8888);
    auto dst2 = NewPicture(64, 32, PixFormat::ORNYX_NV12);
    KX2ColorConverter converter;
    ASSERT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_OK);

    // Drops the calls of the successful first conversion, so the counts at the end cover just the
    // failed configuration and the repeated call.
    kx2host::GblResetCalls();
    kx2host::GblFailCall("gblCreateSurface", -12, 1);  // the target surface
    kx2host::LogCapture log;
    EXPECT_EQ(converter.convert(src2->graphic(), dst2->graphic()), kx2::KX2_ERROR);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2ColorConverter",
                             "convert: configure gbl engine failed"));
    // The same pair again is not configured again, and nothing is drawn with
    // the old surfaces into buffers of the new size.
    EXPECT_EQ(converter.convert(src2->graphic(), dst2->graphic()), kx2::KX2_ERROR);
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2GBLEngine",
                             "can't do color conversion now (enable 1, config 0)"));
    EXPECT_TRUE(log.contains(ANDROID_LOG_ERROR, "KX2ColorConverter", "convert: convert failed"));
    // Both surface calls belong to the failed attempt, the failing one included. A count above 2
    // would mean that the repeated call had tried to configure again.
    EXPECT_EQ(CountCalls("gblCreateSurface"), 2u);
    EXPECT_EQ(CountCalls("gblDraw"), 0u);
    EXPECT_EQ(CountCalls("gblMapAddr"), 0u);
}

// One converter shared by two threads with different pairs: each call runs
// whole under the converter's lock, so every conversion reconfigures and
// still gives its own bytes.
TEST_F(ColorConverterTest, ConcurrentCallersEachGetTheirConversion) {
    struct Side {
        std::shared_ptr<KX2Buffer> src, dst;
        std::vector<uint8_t> expected;
    };
    Side sides[2];
    const uint32_t sizes[2][2] = {{34, 18}, {48, 20}};
    for (int i = 0; i < 2; ++i) {
        uint32_t w = sizes[i][0], h = sizes[i][1];
        sides[i].src = NewPicture(w, h, PixFormat::YV12);
        sides[i].dst = NewPicture(w, h, PixFormat::ORNYX_NV12);
        Fill(sides[i].src, Yv12(w, h, sides[i].src->graphic()->allocSize()));
        // The destinations are not prefilled, so the expected picture starts from zeros and the
        // comparison relies on a new allocation reading as 0 outside the picture.
        sides[i].expected =
            Nv12Of(w, h, std::vector<uint8_t>(sides[i].dst->graphic()->allocSize(), 0));
    }
    KX2ColorConverter converter;
    // Each thread writes its own element and the main thread reads both after the joins, so plain
    // ints need no further synchronisation.
    int failures[2] = {0, 0};
    auto run = [&](int i) {
        for (int n = 0; n < 20; ++n) {
            if (converter.convert(sides[i].src->graphic(), sides[i].dst->graphic()) !=
                kx2::KX2_OK) {
                ++failures[i];
            }
        }
    };
    // The lambda captures the converter and both sides by reference; the joins must come before
    // those locals go out of scope.
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(failures[i], 0);
        EXPECT_EQ(Bytes(sides[i].dst), sides[i].expected);
    }
}

// Bytes per luma row of a picture as gralloc lays it out.
uint32_t LumaPitch(uint32_t format, uint32_t w) {
    // The same width gives different pitches: 321 pixels take 384 bytes in the ORNYX_NV12 formats
    // and 336 in the planar ones. Reading a destination with the wrong pitch would shift every row
    // after the first.
    switch (format) {
        case PixFormat::ORNYX_NV12:
        case PixFormat::ORNYX_NV12_RAKZ:
            return Align(w, 128);
        case PixFormat::TP10_RAKZ:
            return (w + 191) / 192 * 256;
        default:
            return Align(w, 16);
    }
}

// Fills a source picture; returns the luma the destination must then hold
// at (row, column).
std::function<uint8_t(uint32_t, uint32_t)> FillSource(const std::shared_ptr<KX2Buffer>& b,
                                                      uint32_t format, uint32_t w, uint32_t h) {
    auto m = b->graphic()->map();
    EXPECT_TRUE(m && m->writableBase());
    // An empty function signals the failed mapping; the caller asserts on it before converting.
    if (!m || !m->writableBase()) return nullptr;
    uint8_t* p = m->writableBase();
    switch (format) {
        case PixFormat::RGBA8888:
        case PixFormat::RGBA8888_RAKZ:
            // Mid grey: luma 126 in limited range.
            memset(p, 0x80, m->size());
            // A grey of 128 scales to 16 + 128 * 219 / 255 = 125.9, which rounds to 126 at every
            // pixel.
            return [](uint32_t, uint32_t) { return uint8_t(126); };
        case PixFormat::TP10_RAKZ: {
            // Every 10-bit sample 0x200, three to a word.
            const uint32_t word = 0x200 | (0x200 << 10) | (0x200 << 20);
            for (size_t i = 0; i + 4 <= m->size(); i += 4) memcpy(p + i, &word, 4);
            // Going from 10 to 8 bits divides by 4, so 0x200 becomes 0x80.
            return [](uint32_t, uint32_t) { return uint8_t(0x80); };
        }
        default: {
            // Sets chroma to the neutral value and covers the padding; it must come before the
            // loop, which then overwrites the luma alone.
            memset(p, 0x80, m->size());
            const uint32_t pitch = LumaPitch(format, w);
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t c = 0; c < w; ++c) p[size_t(r) * pitch + c] = Y(r, c);
            return [](uint32_t r, uint32_t c) { return Y(r, c); };
        }
    }
}

// Every pair the components convert, at sizes whose widths are odd or not a
// multiple of 64: the pictures gralloc allocates must hold all the engine
// reads and writes, and the luma must land row by row.
TEST_F(ColorConverterTest, EveryInputFormatAtOddAndUnalignedSizes) {
    struct Pair {
        uint32_t src, dst;
    };
    const Pair pairs[] = {
        // Encoder inputs into the codec's format.
        {PixFormat::YV12, PixFormat::ORNYX_NV12},
        {PixFormat::YV12, PixFormat::ORNYX_NV12_RAKZ},
        {PixFormat::YUV420P, PixFormat::ORNYX_NV12},
        {PixFormat::YUV420SP, PixFormat::ORNYX_NV12},
        {PixFormat::RGBA8888, PixFormat::ORNYX_NV12},
        {PixFormat::RGBA8888, PixFormat::ORNYX_NV12_RAKZ},
        {PixFormat::RGBA8888_RAKZ, PixFormat::ORNYX_NV12},
        // Decoder outputs into the planar format a client asked for.
        {PixFormat::ORNYX_NV12_RAKZ, PixFormat::YV12},
        {PixFormat::ORNYX_NV12_RAKZ, PixFormat::YUV420P},
        {PixFormat::ORNYX_NV12, PixFormat::YV12},
        {PixFormat::TP10_RAKZ, PixFormat::YV12},
    };
    const uint32_t sizes[][2] = {{352, 288}, {321, 241}, {66, 34}};
    for (const Pair& pair : pairs) {
        for (const auto& size : sizes) {
            const uint32_t w = size[0], h = size[1];
            SCOPED_TRACE(std::string(PixFormat::Str(pair.src)) + " -> " + PixFormat::Str(pair.dst) +
                         " " + std::to_string(w) + "x" + std::to_string(h));
            auto src = NewPicture(w, h, pair.src);
            auto dst = NewPicture(w, h, pair.dst);
            auto expected = FillSource(src, pair.src, w, h);
            ASSERT_TRUE(expected);
            // A new converter for each size means that no result depends on a configuration left
            // by the previous pair.
            KX2ColorConverter converter;
            ASSERT_EQ(converter.convert(src->graphic(), dst->graphic()), kx2::KX2_OK);
            const std::vector<uint8_t> out = Bytes(dst);
            const uint32_t pitch = LumaPitch(pair.dst, w);
            // The last luma byte read below is at (h - 1) * pitch + w - 1. For 321x241 into
            // ORNYX_NV12 this asks for at least 240 * 384 + 321 = 92481 bytes.
            ASSERT_GE(out.size(), size_t(h - 1) * pitch + w);
            // Mismatches are summed so that a bad conversion gives one failure with a count
            // instead of one message per pixel.
            size_t wrong = 0;
            for (uint32_t r = 0; r < h; ++r)
                for (uint32_t c = 0; c < w; ++c)
                    wrong += out[size_t(r) * pitch + c] != expected(r, c);
            EXPECT_EQ(wrong, 0u);
        }
    }
}

TEST_F(ColorConverterTest, CapabilitiesAndFormatComparisons) {
    const auto& caps = KX2ColorConverter::QueryCapabilities();
    ASSERT_EQ(caps.size(), 4u);
    EXPECT_EQ(caps.at(PixFormat::TP10_RAKZ), std::vector<uint32_t>{PixFormat::YV12});
    KX2ColorConverter converter;
    KX2ColorConverter::Format a(34, 18, PixFormat::YV12, 48, 0);
    KX2ColorConverter::Format b(34, 18, PixFormat::ORNYX_NV12, 128, 0);
    // The two differ in pixel format and stride, so this shows that only width and height are
    // compared; the next check changes the height by one row.
    EXPECT_TRUE(converter.isDimensionsSame(a, b));
    EXPECT_FALSE(converter.isDimensionsSame(a, {34, 19, PixFormat::YV12, 48, 0}));
    EXPECT_FALSE(converter.isFormatSame(a, b)) << "nothing configured yet";
    // Before the first configuration the converter holds default formats, so a default pair counts
    // as the current one.
    EXPECT_TRUE(converter.isFormatSame({}, {}));
    EXPECT_NE(a, KX2ColorConverter::Format(34, 18, PixFormat::YV12, 48, 1));
}

}  // namespace
