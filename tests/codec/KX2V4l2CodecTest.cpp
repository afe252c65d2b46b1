// The V4L2 decoder and encoder against the simulated driver: set-up and
// tear-down, capabilities and configuration.
#include <gtest/gtest.h>

#include <C2Config.h>
#include <log/log.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "caps/KX2V4L2DecoderCaps.h"
#include "kx2host/android_host.h"
#include "caps/KX2V4L2EncoderCaps.h"
#include "codec/v4l2/KX2V4l2Decoder.h"
#include "codec/v4l2/KX2V4l2Encoder.h"
#include "kx2sim/V4l2Sim.h"
#include "params/KX2CodecCapabilities.h"
#include "params/KX2ConfigUtils.h"

namespace {

using kx2::ComponentKind;
using kx2::KX2Status;
using kx2sim::Node;
using kx2sim::Simulator;
using Strings = std::vector<std::string>;

// The order is the one in which the codec subscribes, not a numeric one: 0x8001005 comes after
// 0x8001007. It is compared entry by entry with the recorded trace, so sorting it would break the
// trace test.
const Strings kSubscribe = {"SUBSCRIBE 0x8001001", "SUBSCRIBE 0x8001002", "SUBSCRIBE 0x8001003",
                            "SUBSCRIBE 0x8001004", "SUBSCRIBE 0x8001006", "SUBSCRIBE 0x8001007",
                            "SUBSCRIBE 0x8001005", "SUBSCRIBE 0x8001008", "SUBSCRIBE 0x800100A"};
// The exact reverse of kSubscribe, because tear-down undoes the last subscription first. An event
// added to the one list belongs at the mirrored place in the other.
const Strings kUnsubscribe = {"UNSUBSCRIBE 0x800100A", "UNSUBSCRIBE 0x8001008",
                              "UNSUBSCRIBE 0x8001005", "UNSUBSCRIBE 0x8001007",
                              "UNSUBSCRIBE 0x8001006", "UNSUBSCRIBE 0x8001004",
                              "UNSUBSCRIBE 0x8001003", "UNSUBSCRIBE 0x8001002",
                              "UNSUBSCRIBE 0x8001001"};

// Copies the parts one after the other, so the order of the arguments is the order of calls that
// the trace must show.
Strings Join(std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a codec that has not been initialised. The tests call init themselves, which lets them
// check what construction alone does and look at a failing init.
std::unique_ptr<kx2::KX2V4l2Codec> Make(ComponentKind kind, const std::string& mime,
                                        bool secure = false) {
    // Any kind other than DECODER ends in an encoder, the same split that NodeOf makes.
    if (kind == ComponentKind::DECODER) {
        return std::make_unique<kx2::KX2V4l2Decoder>("dec_0", mime, secure, nullptr);
    }
    return std::make_unique<kx2::KX2V4l2Encoder>("enc_0", mime, secure, nullptr);
}

// Must agree with Make: a test looks up the last session of this node to find the one its codec
// opened, and a wrong node would give it another session or none.
Node NodeOf(ComponentKind kind) {
    return kind == ComponentKind::DECODER ? Node::kDecoder : Node::kEncoder;
}

// Resets the simulator's knobs for the test's scope.
class KX2V4l2CodecTest : public ::testing::Test {
  protected:
    // The simulator is one object shared by the whole process, so knobs outlive a test. The
    // sessions are not dropped here, which is why the tests compare session counts with a count
    // taken beforehand.
    void SetUp() override {
        Simulator::Get().setKnobs(Node::kDecoder, kx2sim::Knobs());
        Simulator::Get().setKnobs(Node::kEncoder, kx2sim::Knobs());
    }
    // Puts the defaults back after the test as well, so a fault such as failSubscribeNth does not
    // reach a later test.
    void TearDown() override { SetUp(); }
};

// Runs one codec from construction to destruction per case and compares the whole trace: open, the
// subscriptions, the probing calls, the unsubscriptions and close.
TEST_F(KX2V4l2CodecTest, InitAndDestructionTraces) {
    struct Case {
        ComponentKind kind;
        const char* mime;
        // Holds just the calls between subscribing and unsubscribing, since the calls around them
        // are the same in all cases and are joined on below.
        Strings probe;
    };
    // A decoder sets its compressed format and minimum buffer count on port 10, an encoder on port
    // 9. The count depends on the format: 8 for AVC, 11 for the VP9 decoder and 6 for the VP8
    // encoder.
    const Case cases[] = {
        {ComponentKind::DECODER, "video/avc",
         {"QUERYCAP", "ENUM_FMT 9 0", "ENUM_FMT 9 1", "ENUM_FMT 9 2", "ENUM_FMT 9 3",
          "ENUM_FMT 9 4", "ENUM_FMT 10 0", "ENUM_FMT 10 1", "ENUM_FMT 10 2", "ENUM_FMT 10 3",
          "ENUM_FMT 10 4", "ENUM_FMT 10 5", "ENUM_FRAMESIZES 0 H264", "S_CTRL 0x992027=4",
          "S_FMT 10 320x240 H264", "G_EXT_CTRLS 0x980928=8"}},
        {ComponentKind::DECODER, "video/x-vnd.on2.vp9",
         {"QUERYCAP", "ENUM_FMT 9 0", "ENUM_FMT 9 1", "ENUM_FMT 9 2", "ENUM_FMT 9 3",
          "ENUM_FMT 9 4", "ENUM_FMT 10 0", "ENUM_FMT 10 1", "ENUM_FMT 10 2", "ENUM_FMT 10 3",
          "ENUM_FMT 10 4", "ENUM_FMT 10 5", "ENUM_FRAMESIZES 0 VP90", "S_CTRL 0x992027=4",
          "S_FMT 10 320x240 VP90", "G_EXT_CTRLS 0x980928=11"}},
        {ComponentKind::ENCODER, "video/avc",
         {"QUERYCAP", "ENUM_FMT 9 0", "ENUM_FMT 9 1", "ENUM_FMT 9 2", "ENUM_FMT 9 3",
          "ENUM_FMT 10 0", "ENUM_FMT 10 1", "ENUM_FMT 10 2", "ENUM_FRAMESIZES 0 H264",
          "S_CTRL 0x992027=4", "S_FMT 9 320x240 H264", "G_EXT_CTRLS 0x980927=8"}},
        {ComponentKind::ENCODER, "video/x-vnd.on2.vp8",
         {"QUERYCAP", "ENUM_FMT 9 0", "ENUM_FMT 9 1", "ENUM_FMT 9 2", "ENUM_FMT 9 3",
          "ENUM_FMT 10 0", "ENUM_FMT 10 1", "ENUM_FMT 10 2", "ENUM_FRAMESIZES 0 VP80",
          "S_CTRL 0x992027=4", "S_FMT 9 320x240 VP80", "G_EXT_CTRLS 0x980927=6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kx2::Str(c.kind)) + " " + c.mime);
        // Sessions of earlier cases are still counted, so only the difference from this number
        // tells whether a new one was opened.
        const size_t before = Simulator::Get().sessions().size();
        auto codec = Make(c.kind, c.mime);
        EXPECT_EQ(Simulator::Get().sessions().size(), before);  // construction opens nothing
        ASSERT_EQ(codec->init(), kx2::KX2_OK);
        // The shared pointer keeps the session readable after the codec is gone, which the checks
        // behind the reset rely on.
        auto session = Simulator::Get().lastSession(NodeOf(c.kind));
        ASSERT_TRUE(session);
        EXPECT_EQ(codec->defaultPortProps().pixelFormat,
                  kx2::KX2V4l2Codec::kindToCompressedFormatMap.at(c.mime).compressedFormat);
        // The destructor does the tear-down, so the codec has to go before the trace is read.
        // Otherwise the unsubscriptions and the close would be missing from it.
        codec.reset();
        EXPECT_TRUE(session->closed());
        // Equality of the full lists catches an extra or reordered call as well as a missing one.
        // The first entry carries the device path and so depends on the kind.
        EXPECT_EQ(session->calls(),
                  Join({{std::string("open ") + (c.kind == ComponentKind::DECODER
                                                     ? kx2sim::kDecoderNode
                                                     : kx2sim::kEncoderNode)},
                        kSubscribe, c.probe, kUnsubscribe, {"close"}}));
    }
}

// Each case stops init at a later stage: at the open, at the search for the media type's format,
// and at the frame sizes.
TEST_F(KX2V4l2CodecTest, InitFailures) {
    struct Case {
        const char* what;
        // Edits the knobs in place. The case with the unknown media type leaves them alone, as its
        // failure comes from the mime string.
        std::function<void(kx2sim::Knobs&)> knobs;
        const char* mime;
        KX2Status status;
        // Null says that no session may come into being at all, because the open itself failed.
        const char* lastCall;  // the last call before the tear-down
    };
    const Case cases[] = {
        {"device missing", [](kx2sim::Knobs& k) { k.failOpen = true; }, "video/avc",
         kx2::KX2_NO_MEMORY, nullptr},
        {"media type without a row", [](kx2sim::Knobs&) {}, "video/mp4v-es", kx2::KX2_ERROR,
         "ENUM_FMT 10 5"},
        {"discrete frame sizes", [](kx2sim::Knobs& k) { k.discreteFrameSizes = true; },
         "video/avc", kx2::KX2_ERROR, "ENUM_FRAMESIZES 0 H264"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // updateKnobs changes the knobs that are in force, so failOpen from the first case would
        // still be set in the second without this reset.
        Simulator::Get().setKnobs(Node::kDecoder, kx2sim::Knobs());
        Simulator::Get().updateKnobs(Node::kDecoder, c.knobs);
        const size_t before = Simulator::Get().sessions().size();
        auto codec = Make(ComponentKind::DECODER, c.mime);
        EXPECT_EQ(codec->init(), c.status);
        // With no new session, the last one would belong to an earlier codec, so the checks
        // further down would look at the wrong trace.
        if (c.lastCall == nullptr) {
            EXPECT_EQ(Simulator::Get().sessions().size(), before);
            continue;
        }
        auto session = Simulator::Get().lastSession(Node::kDecoder);
        ASSERT_TRUE(session);
        // The device was opened and the poll thread started before the failure.
        EXPECT_NE(codec->driver()->pollFd(), -1);
        // Read before the codec is destroyed, because tear-down adds its own calls behind the one
        // that failed.
        EXPECT_EQ(session->calls().back(), c.lastCall);
        // A codec whose init failed halfway still has to close the device it opened.
        codec.reset();
        EXPECT_TRUE(session->closed());
    }
}

// The third subscription is refused, so two exist at that moment. Init drops them again and
// carries on without events instead of failing.
TEST_F(KX2V4l2CodecTest, InitGoesOnWhenASubscriptionIsRefused) {
    Simulator::Get().updateKnobs(Node::kEncoder, [](kx2sim::Knobs& k) { k.failSubscribeNth = 3; });
    auto codec = Make(ComponentKind::ENCODER, "video/hevc");
    ASSERT_EQ(codec->init(), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kEncoder);
    EXPECT_TRUE(session->subscribed().empty());  // the two made were undone
    // This is the call with which a normal init ends, so the probing ran to its end despite the
    // refused subscription.
    EXPECT_EQ(session->calls().back(), "G_EXT_CTRLS 0x980927=8");
}

// No init is called here, and the session count stays as it was: the answers come from the codec's
// kind alone.
TEST_F(KX2V4l2CodecTest, CapabilitiesFollowTheKindWithoutTheDevice) {
    for (ComponentKind kind : {ComponentKind::DECODER, ComponentKind::ENCODER}) {
        SCOPED_TRACE(kx2::Str(kind));
        const size_t before = Simulator::Get().sessions().size();
        auto codec = Make(kind, "video/hevc", true);
        EXPECT_EQ(codec->getCapabilities(nullptr), kx2::KX2_BAD_ARG);
        // Starts from an object of the base class, for which both casts below give null. The test
        // can pass only if getCapabilities replaces it with one that fits the kind.
        std::shared_ptr<kx2::KX2CodecCapabilities> caps =
            std::make_shared<kx2::KX2CodecCapabilities>();
        ASSERT_EQ(codec->getCapabilities(&caps), kx2::KX2_OK);
        ASSERT_TRUE(caps);
        // Together the two checks ask for exactly one match: the decoder's type for a decoder and
        // the encoder's type for an encoder.
        EXPECT_EQ(dynamic_cast<kx2::KX2V4L2DecoderCaps*>(caps.get()) != nullptr,
                  kind == ComponentKind::DECODER);
        EXPECT_EQ(dynamic_cast<kx2::KX2V4L2EncoderCaps*>(caps.get()) != nullptr,
                  kind == ComponentKind::ENCODER);
        EXPECT_EQ(Simulator::Get().sessions().size(), before);
        // These calls, too, have to work on a codec that was never initialised, and query has to
        // accept a null argument.
        EXPECT_EQ(codec->query(nullptr), kx2::KX2_OK);
        EXPECT_EQ(codec->release(), kx2::KX2_OK);
        EXPECT_TRUE(codec->getMetadataTranslator());
    }
}

// One configure case: the parameter, what configure answers and the calls
// the driver saw.
struct ConfigureCase {
    const char* what;
    ComponentKind kind;
    const char* mime;
    // Matters for the secure mode: on a secure codec the modes 0 and 1 go to control 0x992010,
    // while mode 1 on another codec gives KX2_CANNOT_DO without a driver call.
    bool secure;
    // A factory, not a finished parameter: the table is const and a unique_ptr cannot be copied
    // out of it, so each case makes its parameter when its turn comes.
    std::function<std::unique_ptr<C2Param>()> param;
    // KX2_OK does not say that the driver was told anything. An unsupported index and a bitrate
    // for the input direction are also answered with it, and only the empty call list sets them
    // apart.
    KX2Status status;
    // Compared as a whole, so an empty list demands that configure reaches the driver with
    // nothing.
    Strings calls;
};

// Returns a factory that makes a default parameter and lets fill set the fields under test. The
// lambda holds its own copy of fill, so it stays valid after this function has returned.
template <typename P>
std::function<std::unique_ptr<C2Param>()> Param(std::function<void(P&)> fill) {
    return [fill]() {
        auto p = std::make_unique<P>();
        fill(*p);
        return std::unique_ptr<C2Param>(std::move(p));
    };
}

TEST_F(KX2V4l2CodecTest, ConfigureTurnsParametersIntoControls) {
    using kx2::C2StreamVideoIFramePeriodTuning;
    const ComponentKind D = ComponentKind::DECODER;
    const ComponentKind E = ComponentKind::ENCODER;
    // The sync-frame rows turn an interval into the number of frames between two sync frames: 30
    // gives 29 and 1 gives 0. The value -1 means no further sync frame and gives 2147483647, while
    // -2 is refused. The rows for AVC and HEVC also set the IDR period to 1, the VP8 row does not.
    const ConfigureCase cases[] = {
        {"AVC high profile, level 0", E, "video/avc", false,
         Param<C2StreamProfileLevelInfo::output>([](auto& p) {
             p.profile = C2Config::PROFILE_AVC_HIGH;
             // An unused level leaves out the level control, so this case expects two calls where
             // the next one expects three.
             p.level = C2Config::LEVEL_UNUSED;
         }),
         kx2::KX2_OK, {"S_CTRL 0x990A6B=4", "S_CTRL 0x990A65=1"}},
        {"AVC baseline profile, level 4", E, "video/avc", false,
         Param<C2StreamProfileLevelInfo::output>([](auto& p) {
             // Baseline has no CABAC, so the entropy control 0x990A65 becomes 0 here, while the
             // high profile above sets it to 1.
             p.profile = C2Config::PROFILE_AVC_BASELINE;
             p.level = C2Config::LEVEL_AVC_4;
         }),
         kx2::KX2_OK, {"S_CTRL 0x990A6B=0", "S_CTRL 0x990A65=0", "S_CTRL 0x990A67=11"}},
        {"profile for the input is accepted silently", E, "video/avc", false,
         Param<C2StreamProfileLevelInfo::input>([](auto& p) {
             p.profile = C2Config::PROFILE_AVC_HIGH;
         }),
         kx2::KX2_OK, {}},
        {"sync-frame interval -1", E, "video/avc", false,
         Param<C2StreamVideoIFramePeriodTuning::output>([](auto& p) { p.intraPeriod = -1; }),
         kx2::KX2_OK, {"S_CTRL 0x992006=2147483647", "S_CTRL 0x992005=1"}},
        {"sync-frame interval 30", E, "video/hevc", false,
         Param<C2StreamVideoIFramePeriodTuning::output>([](auto& p) { p.intraPeriod = 30; }),
         kx2::KX2_OK, {"S_CTRL 0x992006=29", "S_CTRL 0x992005=1"}},
        {"sync-frame interval -2", E, "video/avc", false,
         Param<C2StreamVideoIFramePeriodTuning::output>([](auto& p) { p.intraPeriod = -2; }),
         kx2::KX2_BAD_VALUE, {}},
        {"sync-frame interval on VP8 sets no IDR period", E, "video/x-vnd.on2.vp8", false,
         Param<C2StreamVideoIFramePeriodTuning::output>([](auto& p) { p.intraPeriod = 1; }),
         kx2::KX2_OK, {"S_CTRL 0x992006=0"}},
        {"secure mode 0 on a secure codec", D, "video/avc", true,
         Param<C2SecureModeTuning>([](auto& p) { p.value = C2Config::SM_UNPROTECTED; }),
         kx2::KX2_OK, {"S_CTRL 0x992010=0"}},
        {"secure mode 1 on a secure codec", D, "video/avc", true,
         Param<C2SecureModeTuning>([](auto& p) { p.value = C2Config::SM_READ_PROTECTED; }),
         kx2::KX2_OK, {"S_CTRL 0x992010=1"}},
        {"secure mode 1 on a codec that is not secure", D, "video/avc", false,
         Param<C2SecureModeTuning>([](auto& p) { p.value = C2Config::SM_READ_PROTECTED; }),
         kx2::KX2_CANNOT_DO, {}},
        {"non-realtime priority", D, "video/avc", false,
         Param<C2RealTimePriorityTuning>([](auto& p) { p.value = -1; }), kx2::KX2_OK,
         {"S_CTRL 0x992034=1"}},
        {"bitrate", E, "video/avc", false,
         Param<C2StreamBitrateInfo::output>([](auto& p) { p.value = 16; }), kx2::KX2_OK,
         {"S_CTRL 0x9909CF=16"}},
        {"bitrate of the input is accepted silently", E, "video/avc", false,
         Param<C2StreamBitrateInfo::input>([](auto& p) { p.value = 16; }), kx2::KX2_OK, {}},
        {"quality", E, "video/avc", false,
         Param<C2StreamQualityTuning::output>([](auto& p) { p.value = 80; }), kx2::KX2_OK,
         {"S_CTRL 0x9920A0=80"}},
        {"prefixed headers", E, "video/avc", false,
         Param<C2PrependHeaderModeSetting>([](auto& p) { p.value = C2_TRUE; }), kx2::KX2_OK,
         {"S_CTRL 0x9909D8=1"}},
        {"decode order", D, "video/avc", false,
         Param<kx2::C2StreamVideoPictureOrderTuning::output>([](auto& p) { p.enable = 1; }),
         kx2::KX2_OK, {"S_CTRL 0x992003=1"}},
        {"layer counts only", E, "video/hevc", false,
         []() {
             // The first argument reserves no room for bitrate ratios. The three layers reach both
             // layer controls as 3 - 1 = 2.
             auto p = C2StreamTemporalLayeringTuning::output::AllocUnique(0, 0u, 3u, 0u);
             return std::unique_ptr<C2Param>(std::move(p));
         },
         kx2::KX2_OK, {"S_CTRL 0x99202E=2", "S_CTRL 0x99201E=2"}},
        {"bitrate ratios are not sent: the layer counts are", E, "video/hevc", false,
         []() {
             // Here the first argument reserves room for three ratios. Without it the writes below
             // would run past the end of the parameter.
             auto p = C2StreamTemporalLayeringTuning::output::AllocUnique(3, 0u, 3u, 0u);
             p->m.bitrateRatios[0] = 0.25f;
             p->m.bitrateRatios[1] = 0.5f;
             p->m.bitrateRatios[2] = 1.f;
             return std::unique_ptr<C2Param>(std::move(p));
         },
         kx2::KX2_OK, {"S_CTRL 0x99202E=2", "S_CTRL 0x99201E=2"}},
        {"unsupported vendor index 0x8005", D, "video/avc", false,
         Param<kx2::C2StreamVideoSARInfo>([](auto&) {}), kx2::KX2_OK, {}},
        {"unsupported standard index", E, "video/avc", false,
         Param<C2StreamMaxPictureSizeTuning::output>([](auto& p) {
             // The size is arbitrary, as configure does not translate this index and answers
             // KX2_OK without a call.
             p.width = 64;
             p.height = 64;
         }),
         kx2::KX2_OK, {}},
    };
    for (const ConfigureCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto codec = Make(c.kind, c.mime, c.secure);
        ASSERT_EQ(codec->init(), kx2::KX2_OK);
        auto session = Simulator::Get().lastSession(NodeOf(c.kind));
        // Drops what init recorded, so the list compared below holds the calls of configure alone.
        session->clearTrace();
        std::unique_ptr<C2Param> param = c.param();
        EXPECT_EQ(codec->configure(*param), c.status);
        EXPECT_EQ(session->calls(), c.calls);
    }
}

TEST_F(KX2V4l2CodecTest, ConfigureRefusesAParameterSmallerThanItsStruct) {
    auto codec = Make(ComponentKind::ENCODER, "video/avc");
    ASSERT_EQ(codec->init(), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kEncoder);
    session->clearTrace();
    // Only the index of this parameter is used further on. Its profile and level are ones the
    // codec takes, so the refusal below can only come from the size.
    C2StreamProfileLevelInfo::output p(0u, C2Config::PROFILE_AVC_HIGH, C2Config::LEVEL_AVC_4);
    // A header that claims only its own size carries no profile or level.
    std::unique_ptr<C2Param> header = C2Param::Alloc(8, p.index());
    ASSERT_TRUE(header);
    // The size has to be checked before the fields are read, and the empty trace shows that
    // nothing was sent on the way.
    EXPECT_EQ(codec->configure(*header), kx2::KX2_BAD_VALUE);
    EXPECT_TRUE(session->calls().empty());
}

TEST_F(KX2V4l2CodecTest, AVTimerTimestampsAreAnEncoderSettingWithoutDriverCalls) {
    for (ComponentKind kind : {ComponentKind::DECODER, ComponentKind::ENCODER}) {
        SCOPED_TRACE(kx2::Str(kind));
        auto codec = Make(kind, "video/avc");
        ASSERT_EQ(codec->init(), kx2::KX2_OK);
        auto session = Simulator::Get().lastSession(NodeOf(kind));
        session->clearTrace();
        kx2::C2StreamVideoAVTimerTuning::input timer;
        timer.enable = 1;
        EXPECT_EQ(codec->configure(timer), kx2::KX2_OK);
        // A decoder accepts the parameter too, but its flag stays off.
        EXPECT_EQ(codec->avTimerTimestamps(), kind == ComponentKind::ENCODER);
        // Just 1 was seen to switch the setting on; 2 is accepted as well and switches it off
        // again on the encoder.
        timer.enable = 2;
        EXPECT_EQ(codec->configure(timer), kx2::KX2_OK);
        EXPECT_FALSE(codec->avTimerTimestamps());
        EXPECT_TRUE(session->calls().empty());
    }
}

// What a decoder's component learns from its pictures comes back to the codec
// as changed parameters; HDR information has no driver control and is no
// fault, while an index the codec does not know at all is still named.
TEST_F(KX2V4l2CodecTest, HdrInformationNeedsNoDriverCallAndNoWarning) {
    auto codec = Make(ComponentKind::DECODER, "video/hevc");
    ASSERT_EQ(codec->init(), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kDecoder);
    session->clearTrace();
    // The capture begins after init, so warnings that init may log do not count here.
    kx2host::LogCapture logs;
    C2StreamHdrStaticInfo::output hdr;
    hdr.maxCll = 1000;
    EXPECT_EQ(codec->configure(hdr), kx2::KX2_OK);
    EXPECT_TRUE(session->calls().empty());
    // Has to come before the unknown index is configured, since that one does log a warning and
    // would spoil the count of zero.
    EXPECT_EQ(logs.count(ANDROID_LOG_WARN, nullptr, ""), 0u);
    kx2::C2StreamVideoSARInfo unknown;
    EXPECT_EQ(codec->configure(unknown), kx2::KX2_OK);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, nullptr, "unknown/unsupported param index"));
}

TEST_F(KX2V4l2CodecTest, OutputPictureSizeIsSwappedAfterARightAngleRotation) {
    auto codec = Make(ComponentKind::ENCODER, "video/avc");
    ASSERT_EQ(codec->init(), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kEncoder);
    C2StreamPictureSizeInfo::input in(0u, 1280, 720);
    // Without a rotation the size goes to port 10 as it is. This also gives the rotation below a
    // format that it can swap.
    ASSERT_EQ(codec->configure(in), kx2::KX2_OK);
    EXPECT_EQ(session->width(10), 1280u);
    EXPECT_EQ(session->height(10), 720u);
    kx2::C2StreamVideoRotationTuning::input rotation;
    rotation.angle = 90;
    session->clearTrace();
    ASSERT_EQ(codec->configure(rotation), kx2::KX2_OK);
    // An angle of 90 is sent as 1. The codec then reads the format of port 10 and sets it again
    // with the sides exchanged, 1280x720 becoming 720x1280.
    EXPECT_EQ(session->calls(), (Strings{"S_CTRL 0x99200A=1", "G_FMT 10", "S_FMT 10 720x1280 NV12"}));
    // The caller still gives the size of the picture before rotation. The codec exchanges the
    // sides itself, so port 9 ends up with 720x1280.
    C2StreamPictureSizeInfo::output out(0u, 1280, 720);
    ASSERT_EQ(codec->configure(out), kx2::KX2_OK);
    EXPECT_EQ(session->width(9), 720u);
    EXPECT_EQ(session->height(9), 1280u);
    // The input direction is never swapped.
    ASSERT_EQ(codec->configure(in), kx2::KX2_OK);
    EXPECT_EQ(session->width(10), 1280u);
}

}  // namespace
