// The simulated driver's choice of engine, and the real engine seen through
// the device alone: a real stream's first picture asks for the capture format,
// survives the capture port's flush and restart, and arrives with its tag and
// the stream's crop and bit depth.
#include <fcntl.h>

#include "common/KX2SimTestUtil.h"
#include "streams/KX2TestStreams.h"

using kx2sim::EngineChoice;
using kx2sim::Knobs;
using kx2sim::Node;
using kx2sim::Simulator;
using kx2test::Io;
using kx2test::RawDevice;
using kx2test::ShmBuffer;

namespace {

constexpr uint32_t kCap = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr size_t kPic320 = 384 * 256 * 3 / 2;
// The real engine works on a thread of its own; these bound the waits for it.
constexpr int kWaitMs = 20000;

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t w = 0;
    memcpy(&w, bytes.data() + at, 4);
    return w;
}

class SimRealEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { Simulator::Get().reset(); }
    void TearDown() override {
        if (mDev.fd >= 0) Io().close(mDev.fd);
        Simulator::Get().reset();
    }
    void startDecoder(const std::function<void(Knobs&)>& knobs) {
        Simulator::Get().updateKnobs(Node::kDecoder, knobs);
        mDev.fd = Io().open(kx2sim::kDecoderNode, O_RDWR | O_NONBLOCK);
        ASSERT_GE(mDev.fd, 0);
        mSession = Simulator::Get().lastSession(Node::kDecoder);
        ASSERT_EQ(mDev.subscribeAll(), 0);
        ASSERT_EQ(mDev.sctrl(0x992011, 25), 0);
        ASSERT_EQ(mDev.sctrl(0x992011, 29), 0);
        ASSERT_EQ(mDev.reqbufs(kOut, 64), 0);
        ASSERT_EQ(mDev.reqbufs(kCap, 64), 0);
        ASSERT_EQ(mDev.stream(kOut, true), 0);
        ASSERT_EQ(mDev.stream(kCap, true), 0);
    }

    RawDevice mDev;
    std::shared_ptr<kx2sim::Session> mSession;
};

TEST_F(SimRealEngineTest, TheFirstAccessUnitPicksTheEngine) {
    const std::vector<kx2streams::StreamUnit> units = kx2streams::ReadStream("avc_176x144.h264");
    ASSERT_FALSE(units.empty());
    const std::vector<uint8_t> synthetic =
        kx2sim::MakeAccessUnit({320, 240, 8, kx2sim::kAuKeyframe, 0}, true);
    struct Case {
        const char* name;
        EngineChoice engine;
        bool stepMode;
        bool syntheticUnit;
        bool real;
    };
    const Case cases[] = {
        {"a real unit", EngineChoice::kAuto, false, false, true},
        {"a synthetic unit", EngineChoice::kAuto, false, true, false},
        {"a real unit, synthetic by knob", EngineChoice::kSynthetic, false, false, false},
        {"a real unit in step mode", EngineChoice::kAuto, true, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        startDecoder([&](Knobs& knobs) {
            knobs.engine = k.engine;
            knobs.stepMode = k.stepMode;
        });
        ShmBuffer in(64 * 1024), pic(kPic320), meta(16 * 1024);
        ASSERT_EQ(mDev.queueCapture(0, pic, 0, &meta), 0);
        const std::vector<uint8_t>& bytes = k.syntheticUnit ? synthetic : units.front().bytes;
        ASSERT_EQ(mDev.queueInput(0, in, bytes, 7), 0);
        if (k.stepMode) mSession->step(8);
        if (k.real) {
            // The stream's size is asked for; nothing is produced meanwhile.
            ASSERT_EQ(mDev.pollOnce(POLLPRI, kWaitMs), POLLPRI);
            auto ev = mDev.dqevent();
            ASSERT_EQ(ev.result, 0);
            EXPECT_EQ(ev.ev.type, kx2::v4l2::kEventInsufficient);
            uint32_t payload[3];
            memcpy(payload, ev.ev.u.data, sizeof(payload));
            EXPECT_EQ(payload[0], 144u);
            EXPECT_EQ(payload[1], 176u);
            EXPECT_EQ(payload[2], 0u);
            EXPECT_EQ(mSession->doneCount(kCap), 0u);
            EXPECT_EQ(mSession->doneCount(kOut), 1u) << "the input comes back first";
        } else {
            // The synthetic engine answers inside the call: a picture of the
            // current size with the input's tag as its pattern.
            EXPECT_EQ(mSession->doneCount(kCap), 1u);
            EXPECT_EQ(Word(pic.read(0, 4), 0), 7u);
            EXPECT_EQ(mSession->pendingEvents(), 0u);
        }
        Io().close(mDev.fd);
        mDev.fd = -1;
        Simulator::Get().reset();
    }
}

TEST_F(SimRealEngineTest, TheFirstPictureOutlastsTheCapturePortRestart) {
    const std::vector<kx2streams::StreamUnit> units =
        kx2streams::ReadStream("avc_crop_200x108.h264");
    ASSERT_FALSE(units.empty());
    startDecoder([](Knobs&) {});
    ShmBuffer in(64 * 1024), pic(kPic320), meta(16 * 1024);
    ASSERT_EQ(mDev.queueCapture(0, pic, 0, &meta), 0);
    // With B-frames the decoder holds its first picture back; the end of
    // stream on the unit lets it go.
    ASSERT_EQ(mDev.queueInput(0, in, units.front().bytes, 3, kx2::v4l2::kBufFlagEos, 4242), 0);
    ASSERT_EQ(mDev.pollOnce(POLLPRI, kWaitMs), POLLPRI);
    auto ev = mDev.dqevent();
    ASSERT_EQ(ev.ev.type, kx2::v4l2::kEventInsufficient);
    uint32_t payload[3];
    memcpy(payload, ev.ev.u.data, sizeof(payload));
    // Coded in whole macroblocks; the display window comes with the picture.
    EXPECT_EQ(payload[0], 112u);
    EXPECT_EQ(payload[1], 208u);

    // The codec's reconfiguration: the capture port alone is flushed, its old
    // buffer comes back unused, and the picture waits for the new ones.
    ASSERT_EQ(mDev.decoderCmd(4, 2), 0);
    ASSERT_EQ(mDev.pollOnce(POLLIN, kWaitMs), POLLIN);
    auto flushed = mDev.dqbuf(kCap);
    ASSERT_EQ(flushed.result, 0);
    EXPECT_EQ(flushed.planes[0].reserved[5], 0u);
    ASSERT_EQ(mDev.stream(kCap, false), 0);
    ASSERT_EQ(mDev.reqbufs(kCap, 0), 0);
    ASSERT_EQ(mDev.sfmt(kCap, 208, 112, 0x38323151), 0);
    ASSERT_EQ(mDev.reqbufs(kCap, 64), 0);
    ShmBuffer pic2(mDev.gfmt(kCap).fmt.pix_mp.plane_fmt[0].sizeimage + 65536);
    ASSERT_EQ(mDev.stream(kCap, true), 0);
    ASSERT_EQ(mDev.queueCapture(0, pic2, 1, &meta), 0);

    ASSERT_EQ(mDev.pollOnce(POLLIN, kWaitMs), POLLIN);
    auto out = mDev.dqbuf(kCap);
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.planes[0].reserved[5], 3u);
    EXPECT_EQ(out.planes[0].reserved[6], 1u);
    EXPECT_EQ(out.b.timestamp.tv_usec, 4242);
    EXPECT_NE(out.b.flags & kx2::v4l2::kBufFlagKeyframe, 0u);
    EXPECT_EQ(out.b.flags & kx2::v4l2::kBufFlagDataCorrupt, 0u);
    // The index record: display window 200x108 at (0, 0) of the coded
    // 208x112, eight-bit samples; then the color and the 4:3 pixels.
    ASSERT_GT(out.planes[1].bytesused, 104u);
    auto m = meta.read(0, out.planes[1].bytesused);
    EXPECT_EQ(Word(m, 12), kx2::v4l2::kMetaTypeIndex);
    const uint32_t d = 20;
    EXPECT_EQ(Word(m, d + 4 * 4), 0u);
    EXPECT_EQ(Word(m, d + 5 * 4), 0u);
    EXPECT_EQ(Word(m, d + 6 * 4), 200u);
    EXPECT_EQ(Word(m, d + 7 * 4), 108u);
    EXPECT_EQ(Word(m, d + 8 * 4), 208u);
    EXPECT_EQ(Word(m, d + 9 * 4), 112u);
    EXPECT_EQ(Word(m, d + 11 * 4), 8u);
    EXPECT_EQ(Word(m, 104 + 12), kx2::v4l2::kMetaTypeVideoSignal);
    EXPECT_EQ(Word(m, 184 + 12), kx2::v4l2::kMetaTypeSar);
    EXPECT_EQ(Word(m, 184 + 20 + 3 * 4), 4u);
    EXPECT_EQ(Word(m, 184 + 20 + 4 * 4), 3u);

    // Then the end of stream, in the next capture buffer.
    ShmBuffer pic3(pic2.size());
    ASSERT_EQ(mDev.queueCapture(1, pic3, 2, &meta), 0);
    ASSERT_EQ(mDev.pollOnce(POLLIN, kWaitMs), POLLIN);
    auto eos = mDev.dqbuf(kCap);
    ASSERT_EQ(eos.result, 0);
    EXPECT_EQ(eos.b.flags, kx2::v4l2::kBufFlagEos);
    EXPECT_EQ(eos.planes[0].reserved[5], 0u);
    EXPECT_EQ(eos.planes[0].bytesused, 0u);
}

}  // namespace
