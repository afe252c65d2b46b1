// The simulated driver's real encode engine, driven through raw ioctls as
// the codec drives it: header modes, B-frame reordering with the frames'
// tags and time stamps, key-frame period and requests, drain, flush, and the
// controls it cannot honour. Outputs are decoded with libavcodec.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>

#include "common/KX2AvDecoder.h"
#include "common/KX2SimTestUtil.h"
#include "common/KX2TestPictures.h"

using kx2sim::Node;
using kx2sim::Simulator;
using kx2test::DecodedPicture;
using kx2test::I420;
using kx2test::Io;
using kx2test::MovingPicture;
using kx2test::RawDevice;
using kx2test::ShmBuffer;
using namespace kx2::v4l2;

namespace {

constexpr uint32_t kCap = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
constexpr uint32_t kOut = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE;
constexpr uint32_t kW = 176, kH = 144;
// The luma plane takes 160 rows of 256 bytes although the picture fills 144 rows of 176, so
// interleaved chroma starts at byte 40960 and not right after the last picture row.
constexpr uint32_t kStride = 256, kRows = 160;  // the port's NV12 layout at 176x144
// 256 * 160 * 3 / 2 = 61440 bytes. start() compares this with the size the driver reports, so a
// change in the port's layout fails there and not as garbled pictures later.
constexpr size_t kFrameBytes = size_t(kStride) * kRows * 3 / 2;
constexpr uint64_t kFrameUs = 33333;

// Ties the pixel format set on the capture port to the decoder name that decode() opens for
// checking the result.
struct Codec {
    const char* name;
    uint32_t fourcc;
    const char* decoder;
};
const Codec kAvc{"avc", V4L2_PIX_FMT_H264, "h264"};
const Codec kHevc{"hevc", V4L2_PIX_FMT_HEVC, "hevc"};
const Codec kVp8{"vp8", V4L2_PIX_FMT_VP8, "vp8"};

// The NAL unit types of an Annex B buffer, in order.
std::vector<int> NalTypes(const std::vector<uint8_t>& b, bool hevc) {
    std::vector<int> types;
    // Stopping four bytes before the end keeps the read of the header byte at i + 4 inside the
    // buffer. A NAL unit behind a three-byte start code is not seen.
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1) {
            // HEVC keeps the type in six bits above the lowest bit of the first header byte, H.264
            // in the low five bits: 0x40 gives 32 for HEVC, 0x67 gives 7 for H.264.
            types.push_back(hevc ? (b[i + 4] >> 1) & 0x3F : b[i + 4] & 0x1F);
        }
    }
    return types;
}

bool IsParameterSet(int type, bool hevc) {
    // HEVC types 32 to 34 are VPS, SPS and PPS; H.264 types 7 and 8 are SPS and PPS.
    return hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
}

class SimRealEncodeTest : public ::testing::Test {
  protected:
    // One dequeued capture buffer with its payload copied out, so it stays readable after the
    // buffers are cleared for another run. The payload is empty for the end-of-stream buffer.
    struct Output {
        RawDevice::Dequeued d;
        std::vector<uint8_t> bytes;
        // The driver passes the input's tag back in a reserved word of the first plane.
        // queueFrame() numbers tags from 1, which leaves 0 for an output that belongs to no frame.
        uint32_t tag() const { return d.planes[0].reserved[kResInputTag]; }
        uint64_t timestamp() const {
            return uint64_t(d.b.timestamp.tv_sec) * 1000000 + uint64_t(d.b.timestamp.tv_usec);
        }
        bool key() const { return (d.b.flags & kBufFlagKeyframe) != 0; }
        bool eos() const { return (d.b.flags & kBufFlagEos) != 0; }
    };

    void SetUp() override { Simulator::Get().reset(); }
    // Test bodies also call this between cases. It leaves the old descriptor number in mDev, so
    // such a caller must assign a fresh RawDevice before start(), or a later teardown would close
    // that number again.
    void TearDown() override {
        if (mDev.fd >= 0) Io().close(mDev.fd);
        Simulator::Get().reset();
    }

    // An encoder of `codec` at kW x kH, with `controls` set, streaming both ports.
    void start(const Codec& codec, const std::vector<std::pair<uint32_t, int32_t>>& controls = {}) {
        mHevc = codec.fourcc == V4L2_PIX_FMT_HEVC;
        // Non-blocking mode lets take() and events() dequeue until the call fails instead of
        // hanging on an empty queue.
        mDev.fd = Io().open(kx2sim::kEncoderNode, O_RDWR | O_NONBLOCK);
        ASSERT_GE(mDev.fd, 0);
        // Fetched right after the open, while the last encoder session is still the one just
        // created.
        mSession = Simulator::Get().lastSession(Node::kEncoder);
        ASSERT_EQ(mDev.subscribeAll(), 0);
        ASSERT_EQ(mDev.sfmt(kCap, kW, kH, codec.fourcc), 0);
        ASSERT_EQ(mDev.sfmt(kOut, kW, kH, V4L2_PIX_FMT_NV12), 0);
        ASSERT_EQ(mDev.gfmt(kOut).fmt.pix_mp.plane_fmt[0].sizeimage, kFrameBytes);
        ASSERT_EQ(mDev.sctrl(kCidBitrate, 500000), 0);
        // Applied after the default bitrate, so a case can override it, and before streaming
        // begins.
        for (const auto& [id, value] : controls) ASSERT_EQ(mDev.sctrl(id, value), 0);
        // 64 slots is the limit behind the index arithmetic in queueFrame() and the number of
        // capture buffers a test can add.
        ASSERT_EQ(mDev.reqbufs(kOut, 64), 0);
        ASSERT_EQ(mDev.reqbufs(kCap, 64), 0);
        ASSERT_EQ(mDev.stream(kOut, true), 0);
        ASSERT_EQ(mDev.stream(kCap, true), 0);
    }
    // Frame `index` (input tag index + 1) of the moving picture, in the port's layout.
    void queueFrame(uint32_t index, uint32_t flags = 0) {
        // The picture depends on the index, so expectFramesOfTheirTags() can generate it again for
        // comparison instead of storing it.
        const I420 pic = MovingPicture(kW, kH, index);
        std::vector<uint8_t> nv12(kFrameBytes, 0);
        // Copies 176 picture bytes into each 256-byte row; the padding stays zero.
        for (uint32_t r = 0; r < kH; ++r) memcpy(&nv12[size_t(r) * kStride], &pic.y[r * kW], kW);
        for (uint32_t r = 0; r < kH / 2; ++r) {
            for (uint32_t c = 0; c < kW / 2; ++c) {
                // I420 keeps U and V in separate planes, NV12 alternates them. For r = 0 and c =
                // 1, U lands at byte 40962 and V at 40963.
                nv12[size_t(kRows + r) * kStride + 2 * c] = pic.u[r * (kW / 2) + c];
                nv12[size_t(kRows + r) * kStride + 2 * c + 1] = pic.v[r * (kW / 2) + c];
            }
        }
        // Each frame gets its own buffer, kept in mFrames, because encoding happens on the
        // engine's thread after this method has returned.
        mFrames.push_back(std::make_unique<ShmBuffer>(kFrameBytes));
        mFrames.back()->write(0, nv12.data(), nv12.size());
        // Slots repeat after 64 frames, so frame 64 would need slot 0 to have been dequeued first.
        // The time stamp is in microseconds: frame 2 gets 66666.
        ASSERT_EQ(
            mDev.queueRawInput(index % 64, *mFrames.back(), index + 1, flags, index * kFrameUs), 0);
    }
    void queueCaptures(size_t n) {
        for (size_t i = 0; i < n; ++i) {
            // The buffer index is the position in mCaptures, and outputsUntilEos() relies on that
            // to find the payload. Later calls continue the numbering, so a test that restarts the
            // device clears mCaptures to begin at 0 again.
            const uint32_t index = uint32_t(mCaptures.size());
            mCaptures.push_back(std::make_unique<ShmBuffer>(256 * 1024));
            ASSERT_EQ(mDev.queueCapture(index, *mCaptures.back(), 100 + index), 0);
        }
    }
    // Dequeues from `type` until `n` buffers came (or, for the capture port,
    // the end of stream), waiting for the engine's thread.
    std::vector<RawDevice::Dequeued> take(uint32_t type, size_t n, bool untilEos = false) {
        std::vector<RawDevice::Dequeued> out;
        // A stalled engine ends the wait after 20 seconds with fewer buffers than asked for;
        // callers detect this by checking the size.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (out.size() < n && std::chrono::steady_clock::now() < until) {
            mDev.pollOnce(type == kCap ? POLLIN : POLLOUT, 100);
            // Empties whatever is ready before looking at n again, so the result can hold more
            // than n buffers. An exact size check in a caller therefore also shows that no extra
            // buffer was ready.
            for (RawDevice::Dequeued d = mDev.dqbuf(type); d.result == 0; d = mDev.dqbuf(type)) {
                out.push_back(d);
                if (untilEos && (d.b.flags & kBufFlagEos)) return out;
            }
        }
        return out;
    }
    std::vector<Output> outputsUntilEos() {
        std::vector<Output> out;
        // 1000 is far more than the tests queue, so the end-of-stream flag or the deadline
        // finishes the wait, not the count.
        for (const RawDevice::Dequeued& d : take(kCap, 1000, true)) {
            Output o;
            o.d = d;
            const v4l2_plane& p = d.planes[0];
            // bytesused includes the bytes before data_offset, so the payload is the difference;
            // equal values mean an empty buffer.
            if (p.bytesused > p.data_offset) {
                o.bytes = mCaptures[d.b.index]->read(p.data_offset, p.bytesused - p.data_offset);
            }
            out.push_back(std::move(o));
        }
        // EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void.
        EXPECT_FALSE(out.empty() || !out.back().eos()) << "no end of stream";
        return out;
    }
    std::vector<uint32_t> events() {
        std::vector<uint32_t> out;
        for (auto e = mDev.dqevent(); e.result == 0; e = mDev.dqevent()) out.push_back(e.ev.type);
        return out;
    }
    // Decodes the outputs in order (pts = the input tag), parameter sets from
    // `extradata`.
    std::vector<DecodedPicture> decode(const Codec& codec, const std::vector<Output>& outputs,
                                       const std::vector<uint8_t>& extradata = {}) {
        kx2test::AvDecoder decoder(codec.decoder);
        std::vector<DecodedPicture> pictures;
        EXPECT_TRUE(decoder.open(extradata));
        for (const Output& o : outputs) {
            // Parameter sets sent on their own are not fed as a frame; a caller that needs them
            // passes their bytes as extradata. The empty end-of-stream buffer has nothing to
            // decode.
            if (o.bytes.empty() || (o.d.b.flags & kBufFlagCodecConfig)) continue;
            // Using the tag as pts lets each picture be matched to its source frame even when the
            // decoder returns pictures in another order than the packets.
            EXPECT_TRUE(decoder.decode(o.bytes, o.tag(), &pictures)) << "tag " << o.tag();
        }
        // The decoder may hold pictures back for reordering; without the drain the last ones would
        // be missing from the count.
        EXPECT_TRUE(decoder.drain(&pictures));
        return pictures;
    }
    // Each picture is the frame of its tag: closer to it than to its neighbours.
    void expectFramesOfTheirTags(const std::vector<DecodedPicture>& pictures, size_t count) {
        ASSERT_EQ(pictures.size(), count);
        for (const DecodedPicture& d : pictures) {
            const uint32_t index = uint32_t(d.pts) - 1;
            SCOPED_TRACE("frame " + std::to_string(index));
            const double own = kx2test::Psnr(d.picture, MovingPicture(kW, kH, index));
            // 28 dB shows the picture is intact. The 3 dB lead over both neighbours, about half
            // their squared error, shows it is the right frame, since adjacent frames of a moving
            // picture can look alike.
            EXPECT_GE(own, 28.0);
            EXPECT_GT(own, kx2test::Psnr(d.picture, MovingPicture(kW, kH, index + 1)) + 3);
            if (index > 0) {
                EXPECT_GT(own, kx2test::Psnr(d.picture, MovingPicture(kW, kH, index - 1)) + 3);
            }
        }
    }

    RawDevice mDev;
    std::shared_ptr<kx2sim::Session> mSession;
    std::vector<std::unique_ptr<ShmBuffer>> mFrames;
    // Indexed by V4L2 buffer index, so entries must not be removed or reordered while the device
    // is in use.
    std::vector<std::unique_ptr<ShmBuffer>> mCaptures;
    bool mHevc = false;
};

// headersAlone says whether a buffer holding just parameter sets is expected ahead of the first
// frame. It is false for VP8 even in separate mode, as VP8 has no such sets.
struct HeaderCase {
    Codec codec;
    int32_t mode;
    bool headersAlone;
};

TEST_F(SimRealEncodeTest, HeaderModesAndInputsBackBeforeTheirOutputs) {
    const HeaderCase cases[] = {
        {kAvc, V4L2_MPEG_VIDEO_HEADER_MODE_SEPARATE, true},
        {kAvc, V4L2_MPEG_VIDEO_HEADER_MODE_JOINED_WITH_1ST_FRAME, false},
        {kHevc, V4L2_MPEG_VIDEO_HEADER_MODE_SEPARATE, true},
        {kHevc, V4L2_MPEG_VIDEO_HEADER_MODE_JOINED_WITH_1ST_FRAME, false},
        {kVp8, V4L2_MPEG_VIDEO_HEADER_MODE_SEPARATE, false},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(std::string(c.codec.name) + " mode " + std::to_string(c.mode));
        // Closes the previous case's device and resets the simulator. The fresh mDev and the
        // emptied mCaptures must follow before start() opens the next one.
        TearDown();
        mDev = RawDevice();
        mCaptures.clear();
        start(c.codec, {{kCidHeaderMode, c.mode}});
        // No capture buffer yet: the frame still comes back once encoded.
        queueFrame(0);
        ASSERT_EQ(take(kOut, 1).size(), 1u);
        queueCaptures(6);
        queueFrame(1);
        queueFrame(2);
        ASSERT_EQ(mDev.decoderCmd(kDecCmdStop), 0);
        const std::vector<Output> outputs = outputsUntilEos();
        // Three frames and the end of stream make 4 outputs; a separate header buffer makes 5.
        ASSERT_EQ(outputs.size(), (c.headersAlone ? 4u : 3u) + 1);
        // Frame 0 was already taken above, so two inputs remain.
        EXPECT_EQ(take(kOut, 2).size(), 2u);

        const Output& first = outputs[0];
        // Holds for a header buffer too: it carries the tag and time of the frame it precedes.
        EXPECT_EQ(first.tag(), 1u);
        EXPECT_EQ(first.timestamp(), 0u);
        std::vector<uint8_t> extradata;
        if (c.headersAlone) {
            // Comparing the whole flag word also rules out the key-frame flag here. The pending
            // flag fits the next output, which carries the same tag 1.
            EXPECT_EQ(first.d.b.flags, kBufFlagCodecConfig | kBufFlagInputPending);
            const std::vector<int> types = NalTypes(first.bytes, mHevc);
            ASSERT_FALSE(types.empty());
            for (int t : types) EXPECT_TRUE(IsParameterSet(t, mHevc)) << t;
            // With the sets missing from the key frame, the decoder can get them through its
            // extradata alone.
            extradata = first.bytes;
            // The key frame after them carries none.
            EXPECT_TRUE(outputs[1].key());
            EXPECT_EQ(outputs[1].tag(), 1u);
            for (int t : NalTypes(outputs[1].bytes, mHevc)) EXPECT_FALSE(IsParameterSet(t, mHevc));
        } else {
            EXPECT_TRUE(first.key());
            EXPECT_EQ(first.d.b.flags & kBufFlagCodecConfig, 0u);
            if (c.codec.fourcc != V4L2_PIX_FMT_VP8) {
                const std::vector<int> types = NalTypes(first.bytes, mHevc);
                ASSERT_FALSE(types.empty());
                EXPECT_TRUE(IsParameterSet(types.front(), mHevc));
            }
        }
        const Output& eos = outputs.back();
        // The end of stream comes as a buffer of its own with no payload, not as a flag on the
        // last frame.
        EXPECT_EQ(eos.d.planes[0].bytesused, 0u);
        EXPECT_EQ(eos.tag(), 0u);
        expectFramesOfTheirTags(decode(c.codec, outputs, extradata), 3);
    }
}

TEST_F(SimRealEncodeTest, BFramesComeInDecodeOrderWithTheTagAndTimeOfTheirFrame) {
    for (const Codec& codec : {kAvc, kHevc}) {
        SCOPED_TRACE(codec.name);
        TearDown();
        mDev = RawDevice();
        mCaptures.clear();
        // The P-frame count of 100 keeps a periodic key frame out of this ten-frame run.
        start(codec, {{kCidNumBFrames, 2}, {kCidNumPFrames, 100}});
        queueCaptures(16);
        constexpr uint32_t kFrames = 10;
        // The last frame carries the end-of-stream flag, so this path ends the stream without the
        // stop command the header test uses.
        for (uint32_t i = 0; i < kFrames; ++i) queueFrame(i, i + 1 == kFrames ? kBufFlagEos : 0);
        const std::vector<Output> outputs = outputsUntilEos();
        ASSERT_EQ(outputs.size(), kFrames + 1);
        std::vector<uint32_t> tags;
        for (size_t i = 0; i < kFrames; ++i) {
            tags.push_back(outputs[i].tag());
            // The time must travel with the tag through reordering: tag 4 belongs to frame 3 and
            // so to 99999 microseconds.
            EXPECT_EQ(outputs[i].timestamp(), (outputs[i].tag() - 1) * kFrameUs);
        }
        // A reference frame is sent before the B-frames that precede it on display, as in 1, 4, 2,
        // 3. Tags in rising order would mean the B-frame setting had no effect.
        EXPECT_FALSE(std::is_sorted(tags.begin(), tags.end())) << "no frame was reordered";
        // Sorting allows whatever order the encoder chose, while the comparison with 1 to 10 still
        // catches a lost or repeated frame.
        std::sort(tags.begin(), tags.end());
        for (uint32_t i = 0; i < kFrames; ++i) EXPECT_EQ(tags[i], i + 1);
        expectFramesOfTheirTags(decode(codec, outputs), kFrames);
    }
}

TEST_F(SimRealEncodeTest, KeyFramesFollowThePeriodAndARequestMakesTheNextQueuedFrameOne) {
    for (const Codec& codec : {kAvc, kHevc, kVp8}) {
        SCOPED_TRACE(codec.name);
        TearDown();
        mDev = RawDevice();
        mCaptures.clear();
        start(codec, {{kCidNumPFrames, 3}});  // a key frame every 4 frames
        queueCaptures(16);
        for (uint32_t i = 0; i < 6; ++i) queueFrame(i);
        // Frames 0 to 5 are queued: the request is for frame 6, wherever the
        // engine is.
        ASSERT_EQ(mDev.sctrl(kCidRequestSyncFrame, 1), 0);
        for (uint32_t i = 6; i < 9; ++i) queueFrame(i);
        ASSERT_EQ(mDev.decoderCmd(kDecCmdStop), 0);
        const std::vector<Output> outputs = outputsUntilEos();
        ASSERT_EQ(outputs.size(), 10u);
        std::vector<uint32_t> keys;
        for (const Output& o : outputs) {
            if (o.key()) keys.push_back(o.tag() - 1);
            // Both flags must agree on every output, including the end-of-stream buffer.
            EXPECT_EQ(o.key(), (o.d.b.flags & kBufFlagSyncFrame) != 0);
        }
        // Frame 0 starts the stream, 4 comes from the period and 6 from the request. Frame 8 is
        // absent, so the request also restarts the period; counting on from 4 would have made it a
        // key frame.
        EXPECT_EQ(keys, (std::vector<uint32_t>{0, 4, 6}));
    }
}

TEST_F(SimRealEncodeTest, FlushReturnsEveryBufferAndNothingFromBeforeItComesOut) {
    start(kAvc);
    // No capture buffers: the engine keeps a few finished frames, then stops
    // taking more.
    for (uint32_t i = 0; i < 6; ++i) queueFrame(i);
    // Four inputs come back with nowhere to put their output; the other two stay queued, which
    // gives the flush something to return.
    const auto consumed = take(kOut, 4);
    ASSERT_EQ(consumed.size(), 4u);
    ASSERT_EQ(mDev.decoderCmd(kDecCmdFlush, kFlushFlagsBoth), 0);
    const auto flushed = take(kOut, 2);
    ASSERT_EQ(flushed.size(), 2u);
    // A zero size marks an input handed back by the flush without being encoded.
    for (const auto& d : flushed) EXPECT_EQ(d.planes[0].bytesused, 0u);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<uint32_t> seen;
    while (std::find(seen.begin(), seen.end(), V4L2_EVENT_ZUL_TROM_FLUSH_DONE) == seen.end() &&
           std::chrono::steady_clock::now() < until) {
        mDev.pollOnce(POLLPRI, 100);
        for (uint32_t e : events()) seen.push_back(e);
    }
    // Comparing the whole list requires exactly one flush event and no other event from the
    // session so far.
    EXPECT_EQ(seen, std::vector<uint32_t>{V4L2_EVENT_ZUL_TROM_FLUSH_DONE});

    // On after the flush: a new stream from the next frame, key frame first.
    queueCaptures(4);
    // Tags continue at 7, so an output left over from the four frames encoded before the flush
    // would show up by its tag in the checks below.
    for (uint32_t i = 6; i < 9; ++i) queueFrame(i);
    ASSERT_EQ(mDev.decoderCmd(kDecCmdStop), 0);
    const std::vector<Output> outputs = outputsUntilEos();
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_TRUE(outputs.back().eos());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(outputs[i].tag(), 7u + i);
    EXPECT_TRUE(outputs[0].key());
    // It decodes on its own: the new stream carries its parameter sets.
    kx2test::AvDecoder decoder(kAvc.decoder);
    ASSERT_TRUE(decoder.open());
    std::vector<DecodedPicture> pictures;
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(decoder.decode(outputs[i].bytes, i, &pictures));
    ASSERT_TRUE(decoder.drain(&pictures));
    EXPECT_EQ(pictures.size(), 3u);
}

TEST_F(SimRealEncodeTest, SlicesIntraRefreshAndConstantQualityReachTheEncoder) {
    // Runs ten frames through a new session and returns copies of the outputs, so the results of
    // one run survive the restart made by the next. Ten frames and the end of stream fit the 12
    // capture buffers.
    auto run = [this](const Codec& codec,
                      const std::vector<std::pair<uint32_t, int32_t>>& controls) {
        TearDown();
        mDev = RawDevice();
        mCaptures.clear();
        start(codec, controls);
        queueCaptures(12);
        for (uint32_t i = 0; i < 10; ++i) queueFrame(i, i == 9 ? kBufFlagEos : 0);
        std::vector<Output> outputs = outputsUntilEos();
        EXPECT_EQ(decode(codec, outputs).size(), 10u);
        return outputs;
    };
    // The sizes of an output's slices, start codes included.
    auto slices = [](const Output& o) {
        std::vector<size_t> starts;
        for (size_t i = 0; i + 4 < o.bytes.size(); ++i) {
            if (o.bytes[i] == 0 && o.bytes[i + 1] == 0 && o.bytes[i + 2] == 0 &&
                o.bytes[i + 3] == 1) {
                starts.push_back(i);
            }
        }
        std::vector<size_t> sizes;
        for (size_t n = 0; n < starts.size(); ++n) {
            // H.264 types are read here, so this works for the AVC runs alone. Types 1 and 5 are
            // non-IDR and IDR slices; parameter sets and other units are left out of the sizes.
            const int type = o.bytes[starts[n] + 4] & 0x1F;
            // A slice ends where the next start code begins, or at the end of the buffer for the
            // last one.
            const size_t end = n + 1 < starts.size() ? starts[n + 1] : o.bytes.size();
            if (type == 1 || type == 5) sizes.push_back(end - starts[n]);
        }
        return sizes;
    };
    {
        SCOPED_TRACE("slices of at most 400 bytes");
        size_t count = 0;
        for (const Output& o :
             run(kAvc, {{kCidSliceMode, V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES},
                        {kCidSliceMaxBytes, 400}})) {
            // 400 bytes for the slice plus its 4-byte start code.
            for (size_t size : slices(o)) EXPECT_LE(size, 404u);
            count += slices(o).size();
        }
        // Ten frames of one slice each would give 10, so a total above 20 shows that frames really
        // were split.
        EXPECT_GT(count, 20u);  // the key frame alone takes several
    }
    {
        SCOPED_TRACE("slices of 20 macroblocks");
        for (const Output& o : run(kAvc, {{kCidSliceMode, V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_MB},
                                          {kCidSliceMaxMb, 20}})) {
            if (o.eos()) continue;
            // 11 by 9 macroblocks make 99: four slices of 20 and a last one of 19.
            EXPECT_EQ(slices(o).size(), 5u);  // 99 macroblocks at 176x144
        }
    }
    {
        SCOPED_TRACE("cyclic intra refresh");
        const std::vector<Output> outputs =
            run(kAvc, {{kCidIntraRefreshMode, V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC},
                       {kCidIntraRefreshMbs, 25}});
        size_t idr = 0;
        for (const Output& o : outputs) {
            // Counts IDR slice units, so the expected 1 also needs the first frame to be a single
            // slice.
            for (int t : NalTypes(o.bytes, false)) idr += t == 5;
        }
        EXPECT_EQ(idr, 1u);  // the first frame; then the refresh sweeps instead
    }
    for (const Codec& codec : {kAvc, kHevc, kVp8}) {
        for (int32_t mode :
             {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_VFR, V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_VFR,
              V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR}) {
            SCOPED_TRACE(std::string("rate control ") + std::to_string(mode) + " " + codec.name);
            // Ten frames and the end of stream. For these modes the check is that all frames come
            // out and decode, not what bitrate results.
            EXPECT_EQ(run(codec, {{kCidRateControl, mode}}).size(), 11u);
        }
    }
    for (const Codec& codec : {kAvc, kHevc}) {
        SCOPED_TRACE(std::string("constant quality ") + codec.name);
        size_t bytes[2] = {};
        for (int q = 0; q < 2; ++q) {
            // The same ten pictures are encoded at quality 10, then 90, so the difference in size
            // comes from the control.
            for (const Output& o : run(codec, {{kCidRateControl, 7}, {kCidQuality, q ? 90 : 10}})) {
                bytes[q] += o.bytes.size();
            }
        }
        EXPECT_GT(bytes[1], 2 * bytes[0]);
    }
}

TEST_F(SimRealEncodeTest, ControlsTheEngineCannotHonourAreAcceptedAndNoted) {
    struct Case {
        Codec codec;
        uint32_t id;
        int32_t value;
        bool honoured;
    };
    const Case cases[] = {
        {kAvc, kCidRotation, 1, false},
        {kAvc, kCidRotation, 0, true},
        {kHevc, kCidSliceMode, V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES, false},
        {kAvc, kCidSliceMode, V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES, true},
        {kVp8, kCidNumBFrames, 1, false},
        {kVp8, kCidRateControl, V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ, false},
        {kHevc, kCidRateControl, V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ, true},
        {kAvc, kCidNumBFrames, 1, true},
        {kVp8, kCidColorPrimaries, ZUL_PRIMARIES_BT2020, false},
        {kHevc, kCidColorPrimaries, ZUL_PRIMARIES_BT2020, true},
        {kAvc, kCidIntraRefreshMode, V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_RANDOM, false},
        {kAvc, kCidIntraRefreshMode, V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC, true},
        {kHevc, kCidHevcTemporalLayers, 2, false},
        {kAvc, kCidIFrameQp, 30, false},
        {kAvc, kCidIdrPeriod, 2, false},
        {kAvc, kCidIdrPeriod, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec.name) + " " + std::to_string(c.id) + "=" +
                     std::to_string(c.value));
        TearDown();
        mDev = RawDevice();
        // mCaptures is not cleared in this loop, so indices run on: 16 cases with 2 buffers each
        // end at index 31, within the 64 requested.
        start(c.codec);
        queueCaptures(2);
        queueFrame(0);  // the real engine takes the session
        ASSERT_EQ(take(kOut, 1).size(), 1u);
        // Drops the calls made by start() and the first frame, so the count below sees just the
        // control under test.
        mSession->clearTrace();
        // The call must succeed whether or not the engine can follow the control; the difference
        // shows in the trace alone.
        ASSERT_EQ(mDev.sctrl(c.id, c.value), 0);
        char note[64];
        snprintf(note, sizeof(note), "ENGINE not honoured: S_CTRL 0x%X=%d", c.id, c.value);
        const std::vector<std::string> calls = mSession->calls();
        // The note has to match a whole trace entry, with the id in upper-case hex and the value
        // in decimal, and must appear exactly once.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string(note)), c.honoured ? 0 : 1);
    }
}

TEST_F(SimRealEncodeTest, ARawFrameSmallerThanThePictureRaisesAnErrorEvent) {
    start(kAvc);
    queueCaptures(2);
    queueFrame(0);
    ASSERT_EQ(take(kOut, 1).size(), 1u);
    // 64 bytes against the 61440 a frame needs. The input must still come back to the client.
    ShmBuffer tiny(64);
    ASSERT_EQ(mDev.queueRawInput(1, tiny, 2), 0);
    ASSERT_EQ(take(kOut, 1).size(), 1u);
    // The exact list also shows that the valid frame before it raised no event.
    EXPECT_EQ(events(), std::vector<uint32_t>{kEventSysError});
}

// The engine keeps the frames of a client's buffers mapped while it runs;
// once the node is closed it holds none of them.
TEST_F(SimRealEncodeTest, AClosedSessionHoldsNoneOfTheBuffersItMapped) {
    // Counts this process's mappings whose name marks them as the tests' shared buffers, one line
    // of the maps file for each.
    auto mappedFrames = [] {
        std::ifstream maps("/proc/self/maps");
        size_t n = 0;
        for (std::string line; std::getline(maps, line);) {
            if (line.find("memfd:kx2test") != std::string::npos) ++n;
        }
        return n;
    };
    start(kAvc);
    queueCaptures(8);
    for (uint32_t i = 0; i < 4; ++i) queueFrame(i, i == 3 ? kBufFlagEos : 0);
    ASSERT_FALSE(outputsUntilEos().empty());
    // Shows that the name filter finds mappings while the session is open; otherwise the zero
    // after the close would prove nothing.
    EXPECT_GT(mappedFrames(), 0u);
    Io().close(mDev.fd);
    // Keeps TearDown() from closing the descriptor a second time.
    mDev.fd = -1;
    // Read straight after the close, so unmapping must be finished when close returns. mFrames and
    // mCaptures are still alive here, so the result does not come from destroying the buffers.
    EXPECT_EQ(mappedFrames(), 0u);
}

}  // namespace
