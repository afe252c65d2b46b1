// The simulated driver's synthetic engine: decoding access units, resolution
// changes, metadata, flag knobs, flush, drain, step mode and encoding.
#include <fcntl.h>

#include "common/KX2SimTestUtil.h"

using kx2sim::AccessUnit;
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

uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t w = 0;
    memcpy(&w, bytes.data() + at, 4);
    return w;
}

class SimEngineTest : public ::testing::Test {
  protected:
    // Inputs here are frames of the synthetic engine, header or not.
    void SetUp() override {
        Simulator::Get().reset();
        for (Node node : {Node::kDecoder, Node::kEncoder}) {
            Simulator::Get().updateKnobs(
                node, [](kx2sim::Knobs& k) { k.engine = kx2sim::EngineChoice::kSynthetic; });
        }
    }
    void TearDown() override {
        if (mDev.fd >= 0) Io().close(mDev.fd);
        Simulator::Get().reset();
    }
    // A decoder streaming both ports, with crop and color metadata enabled.
    void startDecoder(const std::function<void(Knobs&)>& knobs = nullptr) {
        if (knobs) Simulator::Get().updateKnobs(Node::kDecoder, knobs);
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
    // An encoder on the synthetic engine, streaming both ports.
    void startEncoder(uint32_t fourcc, const std::function<void(Knobs&)>& knobs = nullptr) {
        Simulator::Get().updateKnobs(Node::kEncoder,
                                     [](Knobs& k) { k.engine = kx2sim::EngineChoice::kSynthetic; });
        if (knobs) Simulator::Get().updateKnobs(Node::kEncoder, knobs);
        mDev.fd = Io().open(kx2sim::kEncoderNode, O_RDWR | O_NONBLOCK);
        ASSERT_GE(mDev.fd, 0);
        mSession = Simulator::Get().lastSession(Node::kEncoder);
        ASSERT_EQ(mDev.subscribeAll(), 0);
        ASSERT_EQ(mDev.sfmt(kOut, 128, 64, V4L2_PIX_FMT_NV12), 0);
        ASSERT_EQ(mDev.sfmt(kCap, 128, 64, fourcc), 0);
        ASSERT_EQ(mDev.reqbufs(kOut, 64), 0);
        ASSERT_EQ(mDev.reqbufs(kCap, 64), 0);
        ASSERT_EQ(mDev.stream(kOut, true), 0);
        ASSERT_EQ(mDev.stream(kCap, true), 0);
    }
    std::vector<RawDevice::Dequeued> drain(uint32_t type) {
        std::vector<RawDevice::Dequeued> out;
        for (;;) {
            auto d = mDev.dqbuf(type);
            if (d.result != 0) break;
            out.push_back(d);
        }
        return out;
    }
    std::vector<uint32_t> eventTypes() {
        std::vector<uint32_t> out;
        for (;;) {
            auto e = mDev.dqevent();
            if (e.result != 0) break;
            out.push_back(e.ev.type);
        }
        return out;
    }

    RawDevice mDev;
    std::shared_ptr<kx2sim::Session> mSession;
};

TEST_F(SimEngineTest, DecodesAPictureWithItsTagAndMetadata) {
    startDecoder([](Knobs& k) {
        k.colorRange = 1;
        k.colorPrimaries = 9;
        k.writeSar = true;
    });
    ShmBuffer in(4096), pic(kPic320), meta(16 * 1024);
    ASSERT_EQ(mDev.queueCapture(3, pic, 17, &meta), 0);
    AccessUnit au{320, 240, 8, kx2sim::kAuKeyframe, 0};
    ASSERT_EQ(mDev.queueInput(0, in, kx2sim::MakeAccessUnit(au, true), 5, 0, 1234567), 0);

    auto outs = drain(kCap);
    ASSERT_EQ(outs.size(), 1u);
    const auto& o = outs[0];
    EXPECT_EQ(o.b.index, 3u);
    EXPECT_EQ(o.b.flags, kx2::v4l2::kBufFlagKeyframe | kx2::v4l2::kBufFlagSyncFrame);
    EXPECT_EQ(o.b.timestamp.tv_sec, 1);
    EXPECT_EQ(o.b.timestamp.tv_usec, 234567);
    EXPECT_EQ(o.b.length, 2u);
    EXPECT_EQ(o.planes[0].bytesused, kPic320);
    EXPECT_EQ(o.planes[0].reserved[5], 5u);
    EXPECT_EQ(o.planes[0].reserved[6], 17u);
    EXPECT_EQ(Word(pic.read(0, 4), 0), 5u);  // the input tag as the picture's pattern

    // Index record, video signal record, SAR record, end record.
    ASSERT_EQ(o.planes[1].bytesused, 104u + 80 + 44 + 24);
    auto m = meta.read(0, o.planes[1].bytesused);
    EXPECT_EQ(Word(m, 0), 104u);
    EXPECT_EQ(Word(m, 12), 0x7F100002u);
    EXPECT_EQ(Word(m, 20), 0x0700000Fu);
    EXPECT_EQ(Word(m, 20 + 6 * 4), 320u);  // display width
    EXPECT_EQ(Word(m, 20 + 7 * 4), 240u);
    EXPECT_EQ(Word(m, 20 + 11 * 4), 8u);  // luma bit depth
    EXPECT_EQ(Word(m, 104 + 12), 0x7F100006u);
    EXPECT_EQ(Word(m, 104 + 20), 1u);          // d0 present
    EXPECT_EQ(Word(m, 104 + 20 + 4 * 4), 1u);  // d4 full range
    EXPECT_EQ(Word(m, 104 + 20 + 5 * 4), 1u);  // d5 present
    EXPECT_EQ(Word(m, 104 + 20 + 6 * 4), 9u);  // primaries
    EXPECT_EQ(Word(m, 184 + 12), 0x7F100003u);
    EXPECT_EQ(Word(m, 228 + 12), 0u);

    auto ins = drain(kOut);
    ASSERT_EQ(ins.size(), 1u);
    EXPECT_EQ(ins[0].planes[0].bytesused, kx2sim::MakeAccessUnit(au, true).size());
}

TEST_F(SimEngineTest, ANewSizeRaisesInsufficientAndResumesAfterTheCaptureRestart) {
    startDecoder();
    ShmBuffer in(4096), pic(kPic320), meta(16 * 1024), big(10 * 256 * 1088 * 3 / 2),
        bigMeta(16 * 1024);
    ASSERT_EQ(mDev.queueCapture(0, pic, 0, &meta), 0);
    AccessUnit au{1920, 1080, 10, 0, 0};
    ASSERT_EQ(mDev.queueInput(0, in, kx2sim::MakeAccessUnit(au), 1), 0);

    auto ev = mDev.dqevent();
    ASSERT_EQ(ev.result, 0);
    EXPECT_EQ(ev.ev.type, 0x08001003u);
    uint32_t payload[3];
    memcpy(payload, ev.ev.u.data, sizeof(payload));
    EXPECT_EQ(payload[0], 1080u);
    EXPECT_EQ(payload[1], 1920u);
    EXPECT_EQ(payload[2], 10u);
    EXPECT_EQ(mSession->queuedCount(kOut), 1u);  // the input waits
    EXPECT_TRUE(drain(kCap).empty());

    // The codec's reconfigure: flush port 9, restart it at the new size.
    ASSERT_EQ(mDev.decoderCmd(4, 2), 0);
    auto flushed = drain(kCap);
    ASSERT_EQ(flushed.size(), 1u);
    EXPECT_EQ(flushed[0].planes[0].reserved[5], 0u);
    EXPECT_EQ(flushed[0].b.flags & kx2::v4l2::kBufFlagEos, 0u);
    EXPECT_EQ(eventTypes(), std::vector<uint32_t>{0x08001001});
    ASSERT_EQ(mDev.stream(kCap, false), 0);
    ASSERT_EQ(mDev.reqbufs(kCap, 0), 0);
    ASSERT_EQ(mDev.sfmt(kCap, 1920, 1080, 0x41323151), 0);
    ASSERT_EQ(mDev.sfmt(kOut, 1920, 1080, V4L2_PIX_FMT_H264), 0);  // port 10 still streams
    ASSERT_EQ(mDev.reqbufs(kCap, 64), 0);
    const uint32_t tp10 = mDev.gfmt(kCap).fmt.pix_mp.plane_fmt[0].sizeimage;
    ASSERT_LE(tp10, big.size());
    ASSERT_EQ(mDev.stream(kCap, true), 0);
    ASSERT_EQ(mDev.queueCapture(0, big, 1, &bigMeta), 0);

    auto outs = drain(kCap);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].planes[0].reserved[5], 1u);
    EXPECT_EQ(outs[0].planes[0].bytesused, tp10);
    EXPECT_EQ(Word(bigMeta.read(0, 104), 20 + 11 * 4), 10u);
    EXPECT_EQ(drain(kOut).size(), 1u);
    EXPECT_TRUE(mSession->streaming(kOut));
}

TEST_F(SimEngineTest, SufficientModeResumesOnSessionContinue) {
    startDecoder([](Knobs& k) { k.sufficientMode = true; });
    ShmBuffer in(4096), pic(kPic320), meta(16 * 1024);
    ASSERT_EQ(mDev.queueCapture(0, pic, 0, &meta), 0);
    AccessUnit au{320, 240, 10, 0, 0};  // same size, new bit depth
    ASSERT_EQ(mDev.queueInput(0, in, kx2sim::MakeAccessUnit(au), 1), 0);
    auto ev = mDev.dqevent();
    ASSERT_EQ(ev.result, 0);
    EXPECT_EQ(ev.ev.type, 0x08001002u);
    EXPECT_TRUE(drain(kCap).empty());
    ASSERT_EQ(mDev.decoderCmd(6), 0);
    EXPECT_EQ(drain(kCap).size(), 1u);

    // Session continue with nothing awaited is a recorded no-op; a knob fails it.
    EXPECT_EQ(mDev.decoderCmd(6), 0);
    mSession->updateKnobs([](Knobs& k) { k.failSessionContinue = true; });
    EXPECT_EQ(mDev.decoderCmd(6), -1);
    EXPECT_EQ(mDev.decoderCmd(9), -1);
}

TEST_F(SimEngineTest, AccessUnitFlagsShapeTheOutputs) {
    startDecoder([](Knobs& k) { k.holdReleaseAfter = 1; });
    ShmBuffer in0(4096), in1(4096), in2(4096);
    std::vector<std::unique_ptr<ShmBuffer>> pics;
    for (uint32_t i = 0; i < 6; ++i) {
        pics.emplace_back(new ShmBuffer(kPic320));
        ASSERT_EQ(mDev.queueCapture(i, *pics.back(), 100 + i), 0);
    }
    // Three outputs for one input; then a held, corrupt picture; then a drop.
    ASSERT_EQ(mDev.queueInput(0, in0, kx2sim::MakeAccessUnit({320, 240, 8, 0, 2}), 1), 0);
    ASSERT_EQ(mDev.queueInput(1, in1,
                              kx2sim::MakeAccessUnit(
                                  {320, 240, 8, kx2sim::kAuHoldReference | kx2sim::kAuCorrupt, 0}),
                              2),
              0);
    ASSERT_EQ(mDev.queueInput(2, in2, kx2sim::MakeAccessUnit({320, 240, 8, kx2sim::kAuDrop, 0}), 3),
              0);
    auto outs = drain(kCap);
    ASSERT_EQ(outs.size(), 5u);
    const uint32_t pending = kx2::v4l2::kBufFlagInputPending;
    EXPECT_EQ(outs[0].b.flags, pending);
    EXPECT_EQ(outs[1].b.flags, pending);
    EXPECT_EQ(outs[2].b.flags, 0u);
    EXPECT_EQ(outs[3].b.flags, kx2::v4l2::kBufFlagReadOnly | kx2::v4l2::kBufFlagDataCorrupt);
    EXPECT_EQ(outs[3].planes[0].reserved[5], 2u);
    EXPECT_EQ(outs[4].planes[0].reserved[5], 0u);  // dropped: nothing produced
    EXPECT_EQ(outs[4].b.flags, 0u);
    EXPECT_EQ(drain(kOut).size(), 3u);

    // The held picture is released after one further output.
    auto ev = mDev.dqevent();
    ASSERT_EQ(ev.result, 0);
    EXPECT_EQ(ev.ev.type, 0x08001006u);
    uint32_t payload[3];
    memcpy(payload, ev.ev.u.data, sizeof(payload));
    EXPECT_EQ(payload[0], static_cast<uint32_t>(pics[3]->fd()));
    EXPECT_EQ(payload[2], 103u);
}

TEST_F(SimEngineTest, RaisedErrorsAndReleaseOnRequest) {
    startDecoder([](Knobs& k) {
        k.holdReleaseAfter = 0;  // only on request
        k.errorEvent = 0x08001008;
    });
    ShmBuffer in0(4096), in1(4096), p0(kPic320), p1(kPic320);
    ASSERT_EQ(mDev.queueCapture(0, p0, 7), 0);
    ASSERT_EQ(mDev.queueCapture(1, p1, 8), 0);
    ASSERT_EQ(mDev.queueInput(
                  0, in0, kx2sim::MakeAccessUnit({320, 240, 8, kx2sim::kAuHoldReference, 0}), 1),
              0);
    EXPECT_TRUE(eventTypes().empty());
    mSession->release();
    EXPECT_EQ(eventTypes(), std::vector<uint32_t>{0x08001006});
    ASSERT_EQ(
        mDev.queueInput(1, in1, kx2sim::MakeAccessUnit({320, 240, 8, kx2sim::kAuRaiseError, 0}), 2),
        0);
    EXPECT_EQ(eventTypes(), std::vector<uint32_t>{0x08001008});
}

TEST_F(SimEngineTest, FlushReturnsQueuedBuffersByPort) {
    struct Case {
        uint32_t flags;
        size_t inputsBack, capturesBack;
        bool flushDoneEvent;
    };
    const Case cases[] = {
        {3, 2, 2, true}, {2, 0, 2, true}, {1, 0, 0, false},  // accepted, no effect
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        startDecoder();
        ShmBuffer in0(4096), in1(4096), p0(kPic320), p1(kPic320);
        // Input of a new size: everything stays queued while the change waits.
        ASSERT_EQ(mDev.queueInput(0, in0, kx2sim::MakeAccessUnit({640, 480, 8, 0, 0}), 1), 0);
        ASSERT_EQ(mDev.queueInput(1, in1, kx2sim::MakeAccessUnit({640, 480, 8, 0, 0}), 2), 0);
        ASSERT_EQ(eventTypes(), std::vector<uint32_t>{0x08001003});
        ASSERT_EQ(mDev.queueCapture(0, p0, 1), 0);
        ASSERT_EQ(mDev.queueCapture(1, p1, 2), 0);
        ASSERT_EQ(mDev.decoderCmd(1), 0);  // a pending drain is cancelled by flush 3
        ASSERT_EQ(mDev.decoderCmd(4, c.flags), 0);
        auto ins = drain(kOut);
        auto caps = drain(kCap);
        EXPECT_EQ(ins.size(), c.inputsBack);
        EXPECT_EQ(caps.size(), c.capturesBack);
        for (const auto& i : ins) EXPECT_EQ(i.planes[0].bytesused, 0u);
        for (const auto& o : caps) {
            EXPECT_EQ(o.planes[0].bytesused, 0u);
            EXPECT_EQ(o.planes[0].reserved[5], 0u);
            EXPECT_EQ(o.b.flags & kx2::v4l2::kBufFlagEos, 0u);
        }
        EXPECT_EQ(!eventTypes().empty(), c.flushDoneEvent);
        Io().close(mDev.fd);
        mDev.fd = -1;
        Simulator::Get().reset();
    }
}

TEST_F(SimEngineTest, DrainEndsWithAnEmptyEosBuffer) {
    startDecoder();
    ShmBuffer in(4096), eos(4096), p0(kPic320), p1(kPic320), p2(kPic320);
    // Nothing pending: the EOS buffer comes when a capture buffer is queued.
    ASSERT_EQ(mDev.decoderCmd(1), 0);
    EXPECT_TRUE(drain(kCap).empty());
    ASSERT_EQ(mDev.queueCapture(0, p0, 1), 0);
    auto first = drain(kCap);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].b.flags, kx2::v4l2::kBufFlagEos);
    EXPECT_EQ(first[0].planes[0].bytesused, 0u);
    EXPECT_EQ(first[0].planes[0].reserved[5], 0u);

    // An input flagged EOS: its picture, then the EOS buffer.
    ASSERT_EQ(mDev.queueCapture(1, p1, 2), 0);
    ASSERT_EQ(mDev.queueCapture(2, p2, 3), 0);
    ASSERT_EQ(mDev.queueInput(0, in, std::vector<uint8_t>(32, 1), 4, kx2::v4l2::kBufFlagEos), 0);
    auto outs = drain(kCap);
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_EQ(outs[0].planes[0].reserved[5], 4u);
    EXPECT_EQ(outs[0].b.flags & kx2::v4l2::kBufFlagEos, 0u);
    EXPECT_EQ(outs[1].b.flags, kx2::v4l2::kBufFlagEos);
}

// Every end of stream asked for comes back as a buffer of its own, once the
// inputs queued before the request are done, and before the inputs queued
// after it, whenever it was asked for: a drain between inputs or after them
// all, and an input that carries one.
TEST_F(SimEngineTest, EachEndOfStreamComesAfterTheInputsQueuedBeforeIt) {
    struct Case {
        const char* name;
        bool drainFirst;              // the drain comes before the input that ends the stream
        std::vector<uint32_t> order;  // input tags of the capture buffers, 0 an EOS
    };
    const Case cases[] = {{"DrainBetweenInputs", true, {1, 0, 2, 0, 3}},
                          {"DrainAfterEveryInput", false, {1, 2, 0, 3, 0}}};
    for (const Case& c : cases) {
        for (bool inputFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (inputFirst ? ", input first" : ", outputs first"));
            startDecoder([inputFirst](Knobs& k) {
                k.stepMode = true;
                k.returnInputFirst = inputFirst;
            });
            ShmBuffer in0(4096), in1(4096), in2(4096);
            std::vector<std::unique_ptr<ShmBuffer>> caps;
            for (uint32_t i = 0; i < 5; ++i) {
                caps.push_back(std::make_unique<ShmBuffer>(kPic320));
                ASSERT_EQ(mDev.queueCapture(i, *caps.back(), i + 1), 0);
            }
            const auto au = kx2sim::MakeAccessUnit({320, 240, 8, 0, 0});
            ASSERT_EQ(mDev.queueInput(0, in0, au, 1), 0);
            if (c.drainFirst) {
                ASSERT_EQ(mDev.decoderCmd(1), 0);
            }
            ASSERT_EQ(mDev.queueInput(1, in1, au, 2, kx2::v4l2::kBufFlagEos), 0);
            ASSERT_EQ(mDev.queueInput(2, in2, au, 3), 0);
            if (!c.drainFirst) {
                ASSERT_EQ(mDev.decoderCmd(1), 0);
            }
            while (mSession->step(1) == 1) {
            }
            std::vector<uint32_t> order;
            for (const auto& d : drain(kCap)) {
                const bool eos = (d.b.flags & kx2::v4l2::kBufFlagEos) != 0;
                order.push_back(eos ? 0 : d.planes[0].reserved[5]);
            }
            EXPECT_EQ(order, c.order);
            Io().close(mDev.fd);
            mDev.fd = -1;
            Simulator::Get().reset();
            SetUp();
        }
    }
}

// With the end of stream on the last picture, an input that carries it but
// makes no picture (dropped) still ends the stream: on its empty buffer.
TEST_F(SimEngineTest, AnEndOfStreamWithoutAPictureComesOnTheEmptyBuffer) {
    startDecoder([](Knobs& k) { k.eosOnLastPicture = true; });
    ShmBuffer in(4096), p0(kPic320);
    ASSERT_EQ(mDev.queueCapture(0, p0, 1), 0);
    ASSERT_EQ(mDev.queueInput(0, in, kx2sim::MakeAccessUnit({320, 240, 8, kx2sim::kAuDrop, 0}), 5,
                              kx2::v4l2::kBufFlagEos),
              0);
    auto outs = drain(kCap);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].b.flags, kx2::v4l2::kBufFlagEos);
    EXPECT_EQ(outs[0].planes[0].reserved[5], 0u);
    EXPECT_EQ(outs[0].planes[0].bytesused, 0u);
}

// An injected failure carries the errno the knob chose; a slow request still
// answers, after its delay.
TEST_F(SimEngineTest, InjectedFailuresTakeTheirErrnoAndSlowRequestsAnswer) {
    startDecoder([](Knobs& k) {
        k.failRequests[VIDIOC_DECODER_CMD] = 2;
        k.failErrno = EBUSY;
        k.delayRequestsUs[VIDIOC_S_CTRL] = 2000;
    });
    EXPECT_EQ(mDev.decoderCmd(1), 0);
    errno = 0;
    EXPECT_EQ(mDev.decoderCmd(1), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(mDev.decoderCmd(1), 0);
    // Failures that are not injected keep their own errno.
    errno = 0;
    EXPECT_EQ(mDev.decoderCmd(99), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mDev.sctrl(0x992003, 1), 0);
    EXPECT_EQ(mSession->control(0x992003), 1);
}

// By default an input is returned as soon as it is consumed, before its
// pictures; the knob returns it after its last one.
TEST_F(SimEngineTest, AnInputComesBackBeforeItsPicturesUnlessTheKnobSaysAfter) {
    struct Case {
        const char* name;
        bool setKnob;
        bool returnInputFirst;
        std::vector<short> order;  // what each step makes ready
    };
    const Case cases[] = {
        {"default", false, true, {POLLOUT, POLLIN, POLLIN}},
        {"outputs first", true, false, {POLLIN, POLLIN, POLLOUT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startDecoder([&c](Knobs& k) {
            k.stepMode = true;
            if (c.setKnob) k.returnInputFirst = c.returnInputFirst;
        });
        ShmBuffer in(4096), p0(kPic320), p1(kPic320);
        ASSERT_EQ(mDev.queueCapture(0, p0, 1), 0);
        ASSERT_EQ(mDev.queueCapture(1, p1, 2), 0);
        // One access unit with two pictures.
        ASSERT_EQ(mDev.queueInput(0, in, kx2sim::MakeAccessUnit({320, 240, 8, 0, 1}), 9), 0);
        for (short ready : c.order) {
            EXPECT_EQ(mSession->step(), 1u);
            EXPECT_EQ(mDev.pollOnce(POLLIN | POLLOUT), ready);
            auto d = mDev.dqbuf(ready == POLLIN ? kCap : kOut);
            EXPECT_EQ(d.result, 0);
            EXPECT_EQ(d.planes[0].reserved[5], 9u);
        }
        EXPECT_EQ(mSession->step(), 0u);
        Io().close(mDev.fd);
        mDev.fd = -1;
        Simulator::Get().reset();
    }
}

TEST_F(SimEngineTest, StepModeRunsOneUnitAtATime) {
    startDecoder([](Knobs& k) { k.stepMode = true; });
    ShmBuffer in(4096), p0(kPic320), p1(kPic320);
    ASSERT_EQ(mDev.queueCapture(0, p0, 1), 0);
    ASSERT_EQ(mDev.queueCapture(1, p1, 2), 0);
    ASSERT_EQ(mDev.queueInput(0, in, kx2sim::MakeAccessUnit({320, 240, 8, 0, 1}), 9), 0);
    EXPECT_EQ(mDev.pollOnce(POLLIN | POLLOUT), 0);
    EXPECT_EQ(mSession->step(), 1u);
    EXPECT_EQ(mDev.pollOnce(POLLIN | POLLOUT), POLLOUT);  // the input first
    EXPECT_EQ(mSession->step(), 1u);
    EXPECT_EQ(mSession->doneCount(kCap), 1u);
    // A flush waits for its step while the buffers are held.
    ASSERT_EQ(mDev.decoderCmd(4, 3), 0);
    EXPECT_EQ(mSession->queuedCount(kCap), 1u);
    EXPECT_EQ(mSession->step(5), 1u);
    EXPECT_EQ(mSession->queuedCount(kCap), 0u);
    EXPECT_EQ(mSession->doneCount(kCap), 2u);
    EXPECT_EQ(mSession->step(), 0u);
}

// A flush answered at a later step acts on what was queued when it was asked
// for: an input, captures and a drain queued after it go on as usual.
TEST_F(SimEngineTest, AFlushAnsweredLateLeavesWhatCameAfterIt) {
    startDecoder([](Knobs& k) { k.stepMode = true; });
    ShmBuffer in0(4096), in1(4096), p0(kPic320), p1(kPic320), p2(kPic320);
    ASSERT_EQ(mDev.queueCapture(0, p0, 1), 0);
    const kx2sim::AccessUnit unit{320, 240, 8, kx2sim::kAuKeyframe, 0};
    ASSERT_EQ(mDev.queueInput(0, in0, kx2sim::MakeAccessUnit(unit), 1), 0);
    ASSERT_EQ(mDev.decoderCmd(4, 3), 0);
    ASSERT_EQ(mDev.queueCapture(1, p1, 2), 0);
    ASSERT_EQ(mDev.queueCapture(2, p2, 3), 0);
    ASSERT_EQ(mDev.queueInput(1, in1, kx2sim::MakeAccessUnit(unit), 2), 0);
    ASSERT_EQ(mDev.decoderCmd(1), 0);
    mSession->step(16);
    auto ins = drain(kOut);
    auto caps = drain(kCap);
    ASSERT_EQ(ins.size(), 2u);
    EXPECT_EQ(ins[0].b.index, 0u);
    EXPECT_EQ(ins[0].planes[0].bytesused, 0u);  // flushed unused
    EXPECT_EQ(ins[1].b.index, 1u);
    ASSERT_EQ(caps.size(), 3u);
    EXPECT_EQ(caps[0].b.index, 0u);
    EXPECT_EQ(caps[0].planes[0].bytesused, 0u);
    EXPECT_EQ(caps[1].b.index, 1u);
    EXPECT_GT(caps[1].planes[0].bytesused, 0u);  // the picture of the input after the flush
    EXPECT_EQ(caps[2].b.index, 2u);
    EXPECT_NE(caps[2].b.flags & kx2::v4l2::kBufFlagEos, 0u);  // the drain after it
}

TEST_F(SimEngineTest, EncoderWritesParameterSetsAndKeyframes) {
    startEncoder(V4L2_PIX_FMT_H264);
    ASSERT_EQ(mDev.sctrl(0x992006, 1), 0);  // one P frame between I frames
    const size_t rawSize = 128 * 64 * 3 / 2;
    std::vector<std::unique_ptr<ShmBuffer>> raws, outs;
    for (uint32_t i = 0; i < 4; ++i) {
        raws.emplace_back(new ShmBuffer(rawSize));
        outs.emplace_back(new ShmBuffer(256 * 1024));
        ASSERT_EQ(mDev.queueCapture(i, *outs.back(), i), 0);
    }
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(mDev.queueRawInput(i, *raws[i], i + 1), 0);
    auto got = drain(kCap);
    ASSERT_EQ(got.size(), 3u);
    const uint32_t key = kx2::v4l2::kBufFlagKeyframe | kx2::v4l2::kBufFlagSyncFrame;
    EXPECT_EQ(got[0].b.flags, key);
    EXPECT_EQ(got[1].b.flags, 0u);
    EXPECT_EQ(got[2].b.flags, key);
    auto first = outs[0]->read(0, got[0].planes[0].bytesused);
    ASSERT_GE(first.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 5),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    auto second = outs[1]->read(0, 5);
    EXPECT_EQ(second[4], 0x41);
    EXPECT_EQ(got[1].planes[0].reserved[5], 2u);
    EXPECT_EQ(drain(kOut).size(), 3u);

    // A sync-frame request makes the next frame a keyframe.
    ASSERT_EQ(mDev.sctrl(0x992008, 1), 0);
    ASSERT_EQ(mDev.queueRawInput(3, *raws[3], 4), 0);
    auto forced = drain(kCap);
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0].b.flags, key);
}

TEST_F(SimEngineTest, EncoderSeparateHeadersAndDataOffset) {
    startEncoder(V4L2_PIX_FMT_HEVC, [](Knobs& k) {
        k.encoderSeparateHeaders = true;
        k.encoderDataOffset = 16;
    });
    ShmBuffer raw(128 * 64 * 3 / 2), o0(256 * 1024), o1(256 * 1024), o2(256 * 1024);
    ASSERT_EQ(mDev.queueCapture(0, o0, 0), 0);
    ASSERT_EQ(mDev.queueCapture(1, o1, 1), 0);
    ASSERT_EQ(mDev.queueRawInput(0, raw, 1), 0);
    auto got = drain(kCap);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].b.flags & kx2::v4l2::kBufFlagInputPending, 0u);
    EXPECT_EQ(got[0].planes[0].data_offset, 16u);
    auto headers = o0.read(16, 6);
    EXPECT_EQ(headers[4], 0x40);
    auto frame = o1.read(16, 6);
    EXPECT_EQ(frame[4], 0x26);
    EXPECT_EQ(got[1].planes[0].reserved[5], 1u);

    EXPECT_EQ(drain(kOut).size(), 1u);

    // A raw input smaller than the port's picture gives an error event.
    ShmBuffer tiny(64);
    ASSERT_EQ(mDev.queueCapture(2, o2, 2), 0);
    ASSERT_EQ(mDev.queueRawInput(1, tiny, 2), 0);
    EXPECT_EQ(eventTypes(), std::vector<uint32_t>{0x08001005});
    EXPECT_EQ(drain(kOut).size(), 1u);
    EXPECT_TRUE(drain(kCap).empty());
}

}  // namespace

namespace {

TEST_F(SimEngineTest, KnobsForThePollThreadsErrorPaths) {
    startDecoder([](Knobs& k) {
        k.failDqeventNth = 1;
        k.singlePlaneCapture = true;
    });
    EXPECT_EQ(mDev.gfmt(kCap).fmt.pix_mp.num_planes, 1);
    const uint32_t payload[3] = {1, 2, 3};
    mSession->injectEvent(0x08001007, payload, sizeof(payload));
    auto failed = mDev.dqevent();
    EXPECT_EQ(failed.result, -1);
    EXPECT_EQ(failed.error, EIO);
    auto unused = mDev.dqevent();
    ASSERT_EQ(unused.result, 0);
    EXPECT_EQ(unused.ev.type, 0x08001007u);
    EXPECT_EQ(memcmp(unused.ev.u.data, payload, sizeof(payload)), 0);

    // A dequeued buffer of a type the codec does not know.
    mSession->updateKnobs([](Knobs& k) { k.dqbufBadType = true; });
    ShmBuffer in(4096), pic(kPic320);
    ASSERT_EQ(mDev.queueCapture(0, pic, 0), 0);
    ASSERT_EQ(mDev.queueInput(0, in, std::vector<uint8_t>(8, 1), 1), 0);
    auto odd = mDev.dqbuf(kCap);
    ASSERT_EQ(odd.result, 0);
    EXPECT_EQ(odd.b.type, 11u);
    // The caller's plane count must hold the buffer's planes.
    auto shortCall = mDev.dqbuf(kOut, 0);
    EXPECT_EQ(shortCall.result, -1);
    EXPECT_EQ(shortCall.error, EINVAL);
}

TEST_F(SimEngineTest, SecureSessionsWriteNoContent) {
    startDecoder();
    ASSERT_EQ(mDev.sctrl(0x992010, 1), 0);
    ShmBuffer in(4096), pic(kPic320);
    ASSERT_EQ(mDev.queueCapture(0, pic, 0), 0);
    ASSERT_EQ(mDev.queueInput(0, in, std::vector<uint8_t>(8, 1), 5), 0);
    auto outs = drain(kCap);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].planes[0].reserved[5], 5u);
    EXPECT_EQ(Word(pic.read(0, 4), 0), 0u);  // the picture stays untouched
}

}  // namespace
