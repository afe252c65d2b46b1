// Encoder runs through the store, as a Codec2 client drives them, with the
// simulated driver's real engine (libx264, libx265, libvpx) behind the
// device seam; every result is decoded here with libavcodec and compared
// with the pictures that went in.
#include <gralloc_priv.h>

#include <map>

#include "KX2E2ERealUtil.h"
#include "KX2E2ETestUtil.h"
#include "common/KX2AvDecoder.h"
#include "common/KX2TestPictures.h"
#include "params/KX2ConfigUtils.h"
#include "params/KX2VendorEnums.h"

namespace {

using kx2e2e::ExpectPictures;
using kx2e2e::IndexOf;
using kx2e2e::InitDataOf;
using Returned = kx2e2e::EncodedWork;
using kx2sim::Node;
using kx2test::DecodedPicture;
using kx2test::I420;
using kx2test::MovingPicture;

// Shorthand for the flag a test puts on its last frame when that frame also ends the stream.
constexpr uint32_t kEos = C2FrameData::FLAG_END_OF_STREAM;
// The step between two frames' time stamps. Frame i goes in at i times this value, and the tests
// expect the same value on its output.
constexpr uint64_t kFrameUs = kx2e2e::kWorkTimestampStep;
// The size of the frames wherever a test configures none. It has to be a size the encoder accepts
// by default: frames of 320 by 240 are refused in such a session.
constexpr uint32_t kW = 352, kH = 288;
// Generous: libx265 under a sanitizer on a loaded machine.
constexpr uint32_t kWaitMs = 30000;

struct Codec {
    const char* name;
    const char* component;
    const char* decoder;
    // True if the codec keeps its stream parameters in parameter sets, as AVC and HEVC do. The
    // tests then expect codec config data from the component; for VP8 they expect none. The size
    // test also uses it to tell which codecs refuse odd sizes.
    bool parameterSets;
};
const Codec kAvc{"avc", "c2.vor.avc.encoder", "h264", true};
const Codec kHevc{"hevc", "c2.vor.hevc.encoder", "hevc", true};
const Codec kVp8{"vp8", "c2.vor.vp8.encoder", "vp8", false};
// The parameter list for the suites below, so a codec added here is run through all the per-codec
// tests.
const Codec kCodecs[] = {kAvc, kHevc, kVp8};

// An encoder component of the store, fed with raw frames in gralloc blocks.
class Encoder {
  public:
    // Releases the component also when a failed assertion has left the test before finish() could
    // stop it. After a failed make there may be nothing to release.
    ~Encoder() {
        if (mComp) mComp->release();
    }
    // Creates the component, configures `params` and starts it.
    bool make(const Codec& codec, const std::vector<C2Param*>& params = {}) {
        auto store = kx2::KX2ComponentStore::Get();
        if (!store || store->createComponent(codec.component, &mComp) != C2_OK || !mComp) {
            return false;
        }
        // The listener is set before start, so no work or error can come back unheard.
        if (mComp->setListener_vb(mListener, C2_MAY_BLOCK) != C2_OK) return false;
        // Parameters go in one at a time while the component is not yet started, so a refused one
        // can be named by its index in the failure.
        for (C2Param* p : params) {
            if (config(*p) != C2_OK) {
                ADD_FAILURE() << "config of 0x" << std::hex << uint32_t(p->index());
                return false;
            }
        }
        if (mComp->start() != C2_OK) return false;
        // The simulator gives the latest encoder session, which is this one only as long as no
        // other encoder has started since. A null result means that start opened no device, and
        // make fails.
        mSession = kx2sim::Simulator::Get().lastSession(Node::kEncoder);
        return mSession != nullptr;
    }
    // Used both before start and while running. Only the status is returned and the details of a
    // refusal are dropped.
    c2_status_t config(C2Param& param) {
        std::vector<std::unique_ptr<C2SettingResult>> failures;
        return mComp->intf()->config_vb({&param}, C2_MAY_BLOCK, &failures);
    }
    c2_status_t drain() { return mComp->drain_nb(C2Component::DRAIN_COMPONENT_WITH_EOS); }
    // Queues one frame of `pic` in a block of `format`; `w` x `h` for a block
    // of another size than the picture's.
    void queueFrame(uint64_t index, uint32_t format, const I420& pic, uint32_t flags = 0) {
        // The crop covers the full picture, so block and picture have the same size here. Use
        // queueBlock when they are to differ.
        queueBlock(index, format, pic.width, pic.height, C2Rect(pic.width, pic.height), &pic,
                   flags);
    }
    void queueBlock(uint64_t index, uint32_t format, uint32_t w, uint32_t h, C2Rect crop,
                    const I420* pic, uint32_t flags = 0) {
        // The helper returns void because gtest's ASSERT macros need that. A failed assertion
        // leaves only this helper, and the test that called it goes on.
        std::unique_ptr<C2Work> work = kx2e2e::MakeBlockWork(index, format, w, h, crop, pic, flags);
        ASSERT_FALSE(work->input.buffers.empty());
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        ASSERT_EQ(mComp->queue_nb(&works), C2_OK);
    }
    void queueEos(uint64_t index) {
        auto work = std::make_unique<C2Work>();
        work->input.ordinal.frameIndex = index;
        work->input.ordinal.timestamp = index * kFrameUs;
        // A work with the flag and no input buffer: it ends the stream without adding a frame.
        work->input.flags = C2FrameData::FLAG_END_OF_STREAM;
        // The worklet is where the component puts its output, so even this work brings one.
        work->worklets.emplace_back(new C2Worklet());
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(std::move(work));
        ASSERT_EQ(mComp->queue_nb(&works), C2_OK);
    }
    // Waits until `n` works in all came back: the component has handed their
    // frames to the codec, so a parameter configured now applies to the
    // frames queued next.
    void waitFor(size_t n) {
        ASSERT_TRUE(mListener->waitForWorks(n, kWaitMs)) << mListener->count() << " of " << n;
    }
    // What came back once `n` works are there; all of them, and every later
    // one the stop returns.
    std::vector<Returned> finish(size_t n) {
        // EXPECT and not ASSERT, as the function returns a value and the stop must follow in
        // either case.
        EXPECT_TRUE(mListener->waitForWorks(n, kWaitMs)) << mListener->count() << " of " << n;
        // The stop comes before take(), so works it hands back are in the result too. A work
        // returned twice or too late is then seen by the caller.
        EXPECT_EQ(mComp->stop(), C2_OK);
        std::vector<Returned> out;
        // Each work is read into a plain copy, and the order in which the works came back is kept.
        for (const auto& work : mListener->take()) out.push_back(kx2e2e::ReadEncoded(*work));
        return out;
    }
    std::vector<uint32_t> errors() { return mListener->errors(); }
    kx2sim::Session& session() { return *mSession; }

  private:
    std::shared_ptr<C2Component> mComp;
    std::shared_ptr<kx2e2e::Listener> mListener = std::make_shared<kx2e2e::Listener>();
    std::shared_ptr<kx2sim::Session> mSession;
};

// The works that carry a frame's output, by frame index.
std::map<uint64_t, Returned> ByIndex(const std::vector<Returned>& works) {
    std::map<uint64_t, Returned> out;
    for (const Returned& r : works) {
        // A separate codec config work has frame index 0, the same as the first frame. Without
        // this filter one of the two would overwrite the other in the map.
        if (r.hasOutput && !r.codecConfig) out[r.index] = r;
    }
    return out;
}

// ---- 32 frames: indices, codec config, time stamps, pictures, end of stream ----------

struct RunCase {
    // One run: the codec, the input layout, and whether the last frame or an extra empty work ends
    // the stream.
    Codec codec;
    uint32_t format;
    bool eosOnLastFrame;
};

// Gives names such as avc_yv12_eosOnLastFrame. Every format other than YV12 is named nv12, so a
// third format would need its own name here.
std::string RunName(const ::testing::TestParamInfo<RunCase>& info) {
    return std::string(info.param.codec.name) +
           (info.param.format == GRALLOC_FMT_YV12 ? "_yv12" : "_nv12") +
           (info.param.eosOnLastFrame ? "_eosOnLastFrame" : "_eosWork");
}

class RealEncode : public ::testing::TestWithParam<RunCase> {};

// Queues all frames without waiting, then checks the works that came back first and the decoded
// pictures after that.
TEST_P(RealEncode, ThirtyTwoFramesDecodeToTheirPictures) {
    const RunCase& param = GetParam();
    constexpr uint64_t kFrames = 32;
    Encoder e;
    C2StreamBitrateInfo::output bitrate(0u, 1000000);
    ASSERT_TRUE(e.make(param.codec, {&bitrate}));
    for (uint64_t i = 0; i < kFrames; ++i) {
        const bool last = i + 1 == kFrames;
        e.queueFrame(i, param.format, MovingPicture(kW, kH, uint32_t(i)),
                     last && param.eosOnLastFrame ? kEos : 0);
    }
    // The extra work has index 32, one past the last frame, so 33 works are expected and not 32.
    if (!param.eosOnLastFrame) e.queueEos(kFrames);
    const std::vector<Returned> works = e.finish(param.eosOnLastFrame ? kFrames : kFrames + 1);
    EXPECT_TRUE(e.errors().empty());

    // Every work back once; the end of stream on the work that carried it.
    std::vector<uint64_t> indices;
    uint64_t previous = 0;
    for (const Returned& r : works) {
        SCOPED_TRACE("work " + std::to_string(r.index));
        indices.push_back(r.index);
        EXPECT_EQ(r.result, C2_OK);
        // The one work that may have the flag: number 31 if the last frame carried it, number 32
        // if it was sent apart.
        const bool eosWork = param.eosOnLastFrame ? r.index == kFrames - 1 : r.index == kFrames;
        EXPECT_EQ(r.eos, eosWork);
        // Only a run with a separate end of stream has this index. It must bring no output, and it
        // is left out of the time stamp checks.
        if (r.index == kFrames) {
            EXPECT_FALSE(r.hasOutput);
            continue;
        }
        EXPECT_TRUE(r.hasOutput);
        // Time stamps are the inputs', in order without B-frames.
        EXPECT_EQ(r.timestamp, r.index * kFrameUs);
        // `works` is in the order of return, so this checks that outputs come back with time
        // stamps that never go backwards.
        EXPECT_GE(r.timestamp, previous);
        previous = r.timestamp;
    }
    std::vector<uint64_t> expected;
    for (uint64_t i = 0; i < (param.eosOnLastFrame ? kFrames : kFrames + 1); ++i) {
        expected.push_back(i);
    }
    // Comparing the sorted list with 0, 1, 2 and so on finds missing, repeated and unknown indices
    // in one step.
    std::vector<uint64_t> sorted = indices;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);

    // The codec config with the first output, and only there.
    size_t withInitData = 0;
    // Adds up the flags, so the sum is the number of works that bring codec config data.
    for (const Returned& r : works) withInitData += r.hasInitData;
    if (param.codec.parameterSets) {
        ASSERT_FALSE(works.empty());
        EXPECT_TRUE(works.front().hasInitData);
        EXPECT_EQ(withInitData, 1u);
    } else {
        EXPECT_EQ(withInitData, 0u);
    }
    // A decoder can only begin at a sync frame, so the first one must be marked as such.
    EXPECT_TRUE(ByIndex(works)[0].sync);

    bool ok = false;
    const std::vector<DecodedPicture> pictures =
        kx2e2e::DecodeEncoded(param.codec.decoder, works, &ok);
    // ok is false when a step of the decode failed. It is checked as well as the pictures, since
    // those decoded before a failure may look right.
    EXPECT_TRUE(ok);
    ExpectPictures(pictures, kW, kH, kFrames, 30.0);
}

// Each codec from both formats, with both ways of ending the stream.
std::vector<RunCase> RunCases() {
    // Pairs YV12 with the flag on the last frame and NV12 with the separate work. Both layouts and
    // both endings are covered for each codec in 6 runs, where all combinations would take 12.
    std::vector<RunCase> cases;
    for (const Codec& codec : kCodecs) {
        cases.push_back({codec, GRALLOC_FMT_YV12, true});
        cases.push_back({codec, GRALLOC_FMT_ORNYX_NV12, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, RealEncode, ::testing::ValuesIn(RunCases()), RunName);

// ---- Per codec: a sync-frame request, bitrate changes, profile, level, color ----------

class RealEncodeControls : public ::testing::TestWithParam<Codec> {};

std::string CodecName(const ::testing::TestParamInfo<Codec>& info) { return info.param.name; }

TEST_P(RealEncodeControls, ASyncFrameRequestMakesTheNextFrameAKeyFrameThatDecodesAlone) {
    const Codec& codec = GetParam();
    Encoder e;
    C2StreamBitrateInfo::output bitrate(0u, 1000000);
    kx2::C2StreamVideoIFramePeriodTuning::output period(0u);
    // Far more than the 20 frames of this run, so a sync frame at index 10 can only come from the
    // request.
    period.intraPeriod = 300;  // no key frame of its own within the run
    ASSERT_TRUE(e.make(codec, {&bitrate, &period}));
    for (uint64_t i = 0; i < 10; ++i)
        e.queueFrame(i, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, i));
    // All of the first ten frames must be out before the request goes in. Otherwise it could take
    // hold on one of them, and frame 10 would not be the sync frame.
    e.waitFor(10);
    C2StreamRequestSyncFrameTuning::output request(0u, C2_TRUE);
    ASSERT_EQ(e.config(request), C2_OK);
    for (uint64_t i = 10; i < 20; ++i) {
        e.queueFrame(i, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, i), i == 19 ? kEos : 0);
    }
    const std::vector<Returned> works = e.finish(20);
    std::map<uint64_t, Returned> outputs = ByIndex(works);
    ASSERT_EQ(outputs.size(), 20u);
    for (const auto& [index, r] : outputs) {
        SCOPED_TRACE("work " + std::to_string(index));
        // Checks both sides: frame 10 is a sync frame, and no other frame after the first is one.
        EXPECT_EQ(r.sync, index == 0 || index == 10);
    }

    // Frame 10 alone, with the codec config a client keeps from the start.
    kx2test::AvDecoder decoder(codec.decoder);
    // A new decoder that has seen no earlier frame. If frame 10 still referred to frames 0 to 9,
    // it could not give the right picture here.
    ASSERT_TRUE(decoder.open(InitDataOf(works)));
    std::vector<DecodedPicture> pictures;
    ASSERT_TRUE(decoder.decode(outputs[10].bytes, int64_t(10 * kFrameUs), &pictures));
    // The decoder may hold a picture back until it is told that nothing follows, so it is drained
    // before the count is checked.
    ASSERT_TRUE(decoder.drain(&pictures));
    ExpectPictures(pictures, kW, kH, 1, 30.0);
}

TEST_P(RealEncodeControls, BitrateChangesWhileRunningMoveTheOutputSize) {
    const Codec& codec = GetParam();
    constexpr uint64_t kSegment = 32;
    // Bits per second for three stretches of 32 frames: first down, then up beyond the start.
    const uint32_t rates[] = {100000, 64000, 200000};
    Encoder e;
    C2StreamBitrateInfo::output bitrate(0u, rates[0]);
    ASSERT_TRUE(e.make(codec, {&bitrate}));
    for (uint64_t s = 0; s < 3; ++s) {
        if (s > 0) {
            // Waits for everything queued so far, 32 works and then 64, so that the new rate
            // applies from the first frame of the next stretch.
            e.waitFor(s * kSegment);
            C2StreamBitrateInfo::output change(0u, rates[s]);
            ASSERT_EQ(e.config(change), C2_OK);
        }
        for (uint64_t i = s * kSegment; i < (s + 1) * kSegment; ++i) {
            e.queueFrame(i, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, uint32_t(i)),
                         i + 1 == 3 * kSegment ? kEos : 0);
        }
    }
    const std::vector<Returned> works = e.finish(3 * kSegment);
    size_t bytes[3] = {};
    // The integer division sorts frames into their stretch: frame 31 counts for 0, frame 32 for 1
    // and frame 95 for 2.
    for (const auto& [index, r] : ByIndex(works)) bytes[index / kSegment] += r.bytes.size();
    // Only the direction is checked, not the rate itself, since an encoder merely approaches its
    // target over so few frames.
    EXPECT_LT(bytes[1], bytes[0]) << bytes[0] << " " << bytes[1] << " " << bytes[2];
    EXPECT_GT(bytes[2], bytes[1]) << bytes[0] << " " << bytes[1] << " " << bytes[2];
    bool ok = false;
    // All 96 frames must decode as one stream, so the changes of rate may not break it.
    ExpectPictures(kx2e2e::DecodeEncoded(codec.decoder, works, &ok), kW, kH, 3 * kSegment, 0);
    EXPECT_TRUE(ok);
}

// gtest expands this when the test program starts, so the TEST_P cases further down belong to the
// suite too and run for each codec.
INSTANTIATE_TEST_SUITE_P(Codecs, RealEncodeControls, ::testing::ValuesIn(kCodecs), CodecName);

TEST_P(RealEncodeControls, WithoutPrependedHeadersTheParameterSetsComeAsCodecConfigFirst) {
    const Codec& codec = GetParam();
    constexpr uint64_t kFrames = 8;
    Encoder e;
    C2StreamBitrateInfo::output bitrate(0u, 1000000);
    // Switches off the headers in front of sync frames. The parameter sets then have to come in
    // another way, which is what this test looks at.
    C2PrependHeaderModeSetting prepend(C2_FALSE);
    ASSERT_TRUE(e.make(codec, {&bitrate, &prepend}));
    for (uint64_t i = 0; i < kFrames; ++i) {
        e.queueFrame(i, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, uint32_t(i)));
    }
    e.queueEos(kFrames);
    // Eight frames and the end of stream make 9 works. AVC and HEVC add one for the codec config,
    // which makes 10.
    const std::vector<Returned> works = e.finish(kFrames + (codec.parameterSets ? 2 : 1));
    std::vector<uint64_t> indices;
    for (const Returned& r : works) {
        SCOPED_TRACE("work " + std::to_string(r.index));
        EXPECT_EQ(r.result, C2_OK);
        if (r.codecConfig) {
            // The parameter sets alone, before the frame they came with.
            EXPECT_TRUE(codec.parameterSets);
            // No frame's index has been noted yet, so the codec config came ahead of all other
            // works.
            EXPECT_TRUE(indices.empty());
            EXPECT_EQ(r.index, 0u);
            EXPECT_TRUE(r.hasInitData);
            // The same bytes come twice in this work, as its output and as init data, so a client
            // may use either.
            EXPECT_EQ(r.initData, r.bytes);
            continue;
        }
        indices.push_back(r.index);
    }
    std::vector<uint64_t> expected;
    for (uint64_t i = 0; i <= kFrames; ++i) expected.push_back(i);
    // Not sorted here, unlike in the 32-frame test: the works have to come back in the order they
    // were queued, 0 to 8.
    EXPECT_EQ(indices, expected);
    bool ok = false;
    ExpectPictures(kx2e2e::DecodeEncoded(codec.decoder, works, &ok), kW, kH, kFrames, 30.0);
    EXPECT_TRUE(ok);
}

// The profile, level and color aspects a client configures, in the stream.
struct StreamCase {
    Codec codec;
    uint32_t profile, level;         // Codec2 values
    // The stream counts in units of its own. AVC states ten times the level, so 3.1 is 31. HEVC
    // states thirty times, so 4.1 is 123 and 5 is 150.
    int streamProfile, streamLevel;  // what the stream declares (VP8: its version)
    C2Color::range_t range;
    C2Color::primaries_t primaries;
    C2Color::transfer_t transfer;
    C2Color::matrix_t matrix;
    // The same aspects as the four fields above, written as the stream has them. BT2020, HLG,
    // BT2020 are 9, 18, 9, and BT709, ST2084, BT709 are 1, 16, 1.
    int codes[3];  // H.273 primaries, transfer, matrix in the stream
};

// Encodes four frames with the case's settings and reads back what the stream itself declares, so
// that a setting accepted but not passed on is found.
void ExpectStream(const StreamCase& c) {
    Encoder e;
    C2StreamBitrateInfo::output bitrate(0u, 1000000);
    C2StreamProfileLevelInfo::output pl(0u, C2Config::profile_t(c.profile),
                                        C2Config::level_t(c.level));
    C2StreamColorAspectsInfo::input color(0u, c.range, c.primaries, c.transfer, c.matrix);
    ASSERT_TRUE(e.make(c.codec, {&bitrate, &pl, &color}));
    for (uint64_t i = 0; i < 4; ++i) {
        e.queueFrame(i, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, uint32_t(i)),
                     i == 3 ? kEos : 0);
    }
    const std::vector<Returned> works = e.finish(4);
    std::map<uint64_t, Returned> outputs = ByIndex(works);
    ASSERT_EQ(outputs.size(), 4u);

    if (c.codec.decoder == std::string("vp8")) {
        // The version in the key frame's tag; no color description in VP8.
        ASSERT_GE(outputs[0].bytes.size(), 3u);
        // The lowest bit of a VP8 frame is 0 for a key frame and the next three bits are the
        // version. A first byte of 0x12 passes the first check and gives (0x12 >> 1) & 7 = 1.
        EXPECT_EQ(outputs[0].bytes[0] & 1, 0);
        EXPECT_EQ((outputs[0].bytes[0] >> 1) & 7, c.streamProfile);
        // VP8 ends here, so the level and the color codes in its case are not compared with
        // anything.
        return;
    }
    kx2test::AvDecoder decoder(c.codec.decoder);
    ASSERT_TRUE(decoder.open(InitDataOf(works)));
    std::vector<DecodedPicture> pictures;
    for (uint64_t i = 0; i < 4; ++i) {
        // Frames are fed one by one in index order, after the parameter sets given to open().
        ASSERT_TRUE(decoder.decode(outputs[i].bytes, int64_t(i * kFrameUs), &pictures));
    }
    ASSERT_TRUE(decoder.drain(&pictures));
    // Read after decoding, when the decoder has met the stream's own headers.
    EXPECT_EQ(decoder.profile(), c.streamProfile);
    EXPECT_EQ(decoder.level(), c.streamLevel);
    ASSERT_EQ(pictures.size(), 4u);
    for (const DecodedPicture& d : pictures) {
        EXPECT_EQ(d.primaries, c.codes[0]);
        EXPECT_EQ(d.transfer, c.codes[1]);
        EXPECT_EQ(d.matrix, c.codes[2]);
        EXPECT_EQ(d.fullRange, c.range == C2Color::RANGE_FULL);
    }
}

TEST(RealEncodeStream, ProfileLevelAndColorAspectsReachTheStream) {
    using C = C2Config;
    // clang-format off
    const StreamCase cases[] = {
        {kAvc,  C::PROFILE_AVC_MAIN,     C::LEVEL_AVC_3_1,       77,  31, C2Color::RANGE_LIMITED,     C2Color::PRIMARIES_BT2020,      C2Color::TRANSFER_HLG,         C2Color::MATRIX_BT2020,      {9, 18, 9}},
        {kAvc,  C::PROFILE_AVC_HIGH,     C::LEVEL_AVC_4,         100, 40, C2Color::RANGE_FULL,        C2Color::PRIMARIES_BT709,       C2Color::TRANSFER_ST2084,      C2Color::MATRIX_BT709,       {1, 16, 1}},
        {kHevc, C::PROFILE_HEVC_MAIN,    C::LEVEL_HEVC_MAIN_4_1, 1,  123, C2Color::RANGE_LIMITED,     C2Color::PRIMARIES_BT2020,      C2Color::TRANSFER_HLG,         C2Color::MATRIX_BT2020,      {9, 18, 9}},
        {kHevc, C::PROFILE_HEVC_MAIN_10, C::LEVEL_HEVC_MAIN_5,   2,  150, C2Color::RANGE_FULL,        C2Color::PRIMARIES_BT709,       C2Color::TRANSFER_ST2084,      C2Color::MATRIX_BT709,       {1, 16, 1}},
        {kVp8,  kx2::VP8_PROFILE_MAIN,   kx2::VP8_LEVEL_VERSION_1, 1, 0,  C2Color::RANGE_UNSPECIFIED, C2Color::PRIMARIES_UNSPECIFIED, C2Color::TRANSFER_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED, {2, 2, 2}},
    };
    // clang-format on
    for (const StreamCase& c : cases) {
        // Several cases share one test, so the trace says which of them a failure belongs to.
        SCOPED_TRACE(std::string(c.codec.name) + " profile " + std::to_string(c.streamProfile) +
                     " level " + std::to_string(c.streamLevel));
        ExpectStream(c);
    }
}

// ---- Picture sizes ------------------------------------------------------------------------

TEST_P(RealEncodeControls, EightFramesAtEachConfiguredSizeDecodeAtThatSize) {
    const Codec& codec = GetParam();
    // None of the widths is a multiple of 16, so AVC and VP8 pad the picture to whole macroblocks
    // and must signal what to show: 52 is coded as 64. Only 365 by 365 is odd, which is the size
    // AVC and HEVC refuse.
    const uint32_t sizes[][2] = {{52, 18},   {365, 365}, {484, 362},
                                 {244, 488}, {852, 608}, {1400, 442}};
    for (const auto& size : sizes) {
        const uint32_t w = size[0], h = size[1];
        // AVC and HEVC code no odd width or height: every frame comes back
        // with an error, and the end of stream still comes.
        const bool refused = ((w | h) & 1) != 0 && codec.parameterSets;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // A new component for each size, released at the end of the round, also when the round
        // ends early with `continue`.
        Encoder e;
        C2StreamBitrateInfo::output bitrate(0u, 1000000);
        C2StreamPictureSizeInfo::input picture(0u, w, h);
        // The size is configured before start and the frames below have exactly that size.
        ASSERT_TRUE(e.make(codec, {&bitrate, &picture}));
        constexpr uint64_t kFrames = 8;
        for (uint64_t i = 0; i < kFrames; ++i) {
            e.queueFrame(i, GRALLOC_FMT_ORNYX_NV12, MovingPicture(w, h, uint32_t(i)));
        }
        e.queueEos(kFrames);
        const std::vector<Returned> works = e.finish(kFrames + 1);
        // A refused size shows on the single works and is no error of the component, so this holds
        // in either case.
        EXPECT_TRUE(e.errors().empty());
        std::map<uint64_t, Returned> all;
        for (const Returned& r : works) {
            // emplace does not replace an entry, so a second work with the same index is reported
            // and the first one kept.
            EXPECT_TRUE(all.emplace(r.index, r).second) << "work " << r.index << " twice";
        }
        ASSERT_EQ(all.size(), kFrames + 1);
        EXPECT_TRUE(all[kFrames].eos);
        for (uint64_t i = 0; i < kFrames; ++i) {
            SCOPED_TRACE("work " + std::to_string(i));
            // A refused frame has an error and no output, an accepted one has output and no error.
            // The two lines together rule out any mix.
            EXPECT_EQ(all[i].result != C2_OK, refused);
            EXPECT_EQ(all[i].hasOutput, !refused);
        }
        // Without output there is nothing to decode, and the works have already been checked.
        if (refused) continue;
        bool ok = false;
        const std::vector<DecodedPicture> pictures =
            kx2e2e::DecodeEncoded(codec.decoder, works, &ok);
        EXPECT_TRUE(ok);
        ExpectPictures(pictures, w, h, kFrames, 0);
    }
}

// ---- Frames the encoder cannot take --------------------------------------------------------

TEST_P(RealEncodeControls, BadFramesComeBackWithAnErrorAndTheSessionGoesOn) {
    const Codec& codec = GetParam();
    Encoder e;
    C2StreamBitrateInfo::output bitrate(0u, 1000000);
    ASSERT_TRUE(e.make(codec, {&bitrate}));
    // One frame smaller and one larger than the session's size, 320 by 240 and 704 by 576, to be
    // refused in between good ones.
    const I420 small = MovingPicture(320, 240, 0);
    const I420 large = MovingPicture(2 * kW, 2 * kH, 0);
    e.queueFrame(0, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, 0));
    e.queueFrame(1, GRALLOC_FMT_ORNYX_NV12, small);
    e.queueFrame(2, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, 2));
    e.queueFrame(3, GRALLOC_FMT_ORNYX_NV12, large);
    e.queueFrame(4, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, 4));
    // A block of the right size but with an empty crop and no picture: nothing in it is to be
    // encoded.
    e.queueBlock(5, GRALLOC_FMT_ORNYX_NV12, kW, kH, C2Rect(0, 0), nullptr);
    e.queueFrame(6, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, 6),
                 C2FrameData::FLAG_END_OF_STREAM);
    // Each work comes back by itself, the refused ones included, so seven are awaited.
    const std::vector<Returned> works = e.finish(7);
    std::map<uint64_t, Returned> all;
    for (const Returned& r : works) {
        EXPECT_TRUE(all.emplace(r.index, r).second) << "work " << r.index << " twice";
    }
    ASSERT_EQ(all.size(), 7u);
    for (const auto& [index, r] : all) {
        SCOPED_TRACE("work " + std::to_string(index));
        const bool bad = index == 1 || index == 3 || index == 5;
        EXPECT_EQ(r.result != C2_OK, bad);
        EXPECT_EQ(r.hasOutput, !bad);
    }
    // The end of stream is on a good frame that follows three bad ones, so it also shows that the
    // session was still working.
    EXPECT_TRUE(all[6].eos);
    bool ok = false;
    const std::vector<DecodedPicture> pictures = kx2e2e::DecodeEncoded(codec.decoder, works, &ok);
    EXPECT_TRUE(ok);
    // Only frames 0, 2, 4 and 6 are in the stream. The gaps left by the bad ones must not disturb
    // the pictures that follow.
    ExpectPictures(pictures, kW, kH, 4, 30.0);
}

// A drain while the first frames are still being encoded, then more frames
// ending with an end of stream of their own: each end of stream comes back,
// the second on the frame that carried it.
TEST_P(RealEncodeControls, ADrainAndALaterEndOfStreamBothComeBack) {
    Encoder e;
    ASSERT_TRUE(e.make(GetParam()));
    e.queueFrame(0, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, 0));
    e.queueFrame(1, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, 1));
    // Called straight after frame 1 is queued, without waiting. Frames 2 to 4 then go into the
    // same component, with no stop or start between.
    ASSERT_EQ(e.drain(), C2_OK);
    for (uint64_t i = 2; i < 5; ++i) {
        e.queueFrame(i, GRALLOC_FMT_ORNYX_NV12, MovingPicture(kW, kH, i), i == 4 ? kEos : 0);
    }
    const std::vector<Returned> works = e.finish(5);
    std::map<uint64_t, int> finals;
    for (const Returned& r : works) {
        SCOPED_TRACE("work " + std::to_string(r.index));
        // A codec config work would share index 0 with the first frame and be counted as its
        // second return.
        if (r.codecConfig) continue;
        ++finals[r.index];
        EXPECT_EQ(r.result, C2_OK);
        EXPECT_TRUE(r.hasOutput);
        // The drain puts no flag on frames 0 and 1. Only frame 4, which was queued with the flag,
        // returns it.
        EXPECT_EQ(r.eos, r.index == 4);
    }
    // The whole map is compared, so a missing, repeated or unknown index fails and is printed with
    // its count.
    EXPECT_EQ(finals, (std::map<uint64_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
}

}  // namespace
