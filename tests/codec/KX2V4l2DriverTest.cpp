// The driver wrapper against the simulated driver, through the device seam:
// each call's ioctls as the driver records them, each failure path by knob.
#include <cutils/trace.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "codec/v4l2/KX2V4l2Driver.h"
#include "common/KX2SimTestUtil.h"
#include "common/KX2TestUtil.h"

using namespace kx2;
using namespace kx2::v4l2;
using kx2sim::Knobs;
using kx2sim::Node;
using kx2sim::Simulator;
using kx2test::ShmBuffer;
using Props = KX2V4l2Driver::KX2PortProps;
using Strings = std::vector<std::string>;

namespace {

::testing::Environment* const gSimEnv =
    ::testing::AddGlobalTestEnvironment(new kx2test::SimEnvironment);

constexpr int kError = 6;  // log priority

// Makes stand-alone pointers that can lie in a buffer list but must not be dereferenced, as there
// is no KX2Buffer behind them. They serve tests that look only at how full a list is.
class Tokens {
  public:
    // Shares the ownership of mOwner but points to slot n, so no KX2Buffer destructor ever runs on
    // the slot. n must lie between 0 and 7, and different numbers give different pointers.
    std::shared_ptr<KX2Buffer> make(int n) {
        return std::shared_ptr<KX2Buffer>(mOwner, reinterpret_cast<KX2Buffer*>(&mSlots[n]));
    }

  private:
    std::shared_ptr<int> mOwner = std::make_shared<int>(0);
    char mSlots[8] = {};
};

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Simulator::Get().reset();
        makeDriver();
    }
    // Goes through the sessions after the driver is gone and closes those a test left open. The
    // reset comes last, since the loop still needs the session list.
    void TearDown() override {
        mDriver.reset();  // closes nothing itself: close what the test opened
        for (auto& s : Simulator::Get().sessions()) {
            if (!s->closed()) kx2test::Io().close(s->fd());
        }
        Simulator::Get().reset();
    }
    // Closes the old driver's descriptor before replacing it, as destroying the object would leave
    // it open. New lists make sure that no buffer from an earlier round is still held.
    void makeDriver() {
        if (mDriver && mDriver->driverFd() >= 0) mDriver->closeDriverFd();
        mInput = std::make_shared<BufferList>("InputList", 64);
        mOutput = std::make_shared<BufferList>("OutputList", 64);
        mMeta = std::make_shared<BufferList>("OutputMetadataList", 64);
        mDriver = std::make_unique<KX2V4l2Driver>("avcD_1", nullptr, mInput, mOutput, mMeta,
                                                  std::make_shared<KX2V4l2Driver::ReferenceMap>());
    }
    // Returns the session the open created, through which a test reads the trace and sets faults.
    // It uses EXPECT, as a function with a result cannot use ASSERT, so the session may be null
    // after a failed open.
    std::shared_ptr<kx2sim::Session> open(Node node = Node::kDecoder) {
        EXPECT_EQ(mDriver->createDriverFd(node == Node::kDecoder ? "/dev/video32" : "/dev/video33"),
                  KX2_OK);
        return Simulator::Get().lastSession(node);
    }

    // The driver holds the same lists. What a test stores or pops here is what a flush waits for.
    std::shared_ptr<BufferList> mInput, mOutput, mMeta;
    std::unique_ptr<KX2V4l2Driver> mDriver;
};

// Follows a descriptor from open to close, then an open that fails, and finally the poll
// descriptor, which works with no device open.
TEST_F(DriverTest, OpensNonBlockingAndClosesThroughTheSeam) {
    kx2host::LogCapture logs;
    auto session = open();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->nonBlocking());
    EXPECT_EQ(mDriver->driverFd(), session->fd());
    EXPECT_TRUE(logs.contains(4, "KX2V4l2Driver", "[avcD_1] Device /dev/video32 opened with fd: "));
    EXPECT_EQ(mDriver->closeDriverFd(), KX2_OK);
    EXPECT_EQ(mDriver->driverFd(), -1);
    EXPECT_TRUE(session->closed());

    // Set through the simulator and not through the session, because the fault has to hit an open
    // that is still to come.
    Simulator::Get().updateKnobs(Node::kDecoder, [](Knobs& k) { k.failOpen = true; });
    EXPECT_EQ(mDriver->createDriverFd("/dev/video32"), KX2_NO_MEMORY);
    EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver",
                              "[avcD_1] Opening the device: /dev/video32 returned failure"));

    ASSERT_EQ(mDriver->createPollFd(), KX2_OK);
    EXPECT_GE(mDriver->pollFd(), 0);
    EXPECT_EQ(mDriver->closePollFd(), KX2_OK);
    EXPECT_EQ(mDriver->pollFd(), -1);
}

// Calls the wrappers with no device open. Each call in the table has to stop at the descriptor
// check with KX2_NO_INIT and log the descriptor -1.
TEST_F(DriverTest, CallsWithoutADeviceReportNoInit) {
    kx2host::LogCapture logs;
    Props props;
    props.port = INPUT_PORT;
    int32_t count = 0;
    // The one rate matches the layer count of 1 that setLayerBitrates is given, so the missing
    // device is what the call trips over and not its arguments.
    std::vector<uint32_t> none, rates = {100};
    const std::vector<std::pair<const char*, std::function<KX2Status()>>> calls = {
        {"subscribeEvents", [&] { return mDriver->subscribeEvents(); }},
        {"unsubscribeEvents", [&] { return mDriver->unsubscribeEvents(); }},
        {"queryCapabilities", [&] { return mDriver->queryCapabilities(); }},
        {"enumerateFormats", [&] { return mDriver->enumerateFormats(OUTPUT_PORT); }},
        {"getResolutionAndBufSize", [&] { return mDriver->getResolutionAndBufSize(props); }},
        {"setResolution", [&] { return mDriver->setResolution(props); }},
        {"getNumPlanesAndMetdataSize",
         [&] { return mDriver->getNumPlanesAndMetdataSize(OUTPUT_PORT); }},
        {"getMinNumBuffers", [&] { return mDriver->getMinNumBuffers(OUTPUT_PORT, count); }},
        {"setMinNumBuffers", [&] { return mDriver->setMinNumBuffers(OUTPUT_PORT, 4); }},
        {"setNumBuffersVb2QSetup",
         [&] { return mDriver->setNumBuffersVb2QSetup(OUTPUT_PORT, 64); }},
        {"streamon", [&] { return mDriver->streamon(INPUT_PORT); }},
        {"streamoff", [&] { return mDriver->streamoff(INPUT_PORT); }},
        {"setColorSpace", [&] { return mDriver->setColorSpace(1, 1, 1, 1); }},
        {"setPriority", [&] { return mDriver->setPriority(REALTIME); }},
        {"setQP", [&] { return mDriver->setQP(1, 2, 3); }},
        {"setBitrate", [&] { return mDriver->setBitrate(1); }},
        {"setRotation", [&] { return mDriver->setRotation(V4L2_MPEG_TROM_VIDEO_ROTATION_90); }},
        {"setOperatingRate", [&] { return mDriver->setOperatingRate(30.f); }},
        {"setIntraPeriod", [&] { return mDriver->setIntraPeriod(1, 0); }},
        {"setSyncFrameRequest", [&] { return mDriver->setSyncFrameRequest(true); }},
        {"setSecureMode", [&] { return mDriver->setSecureMode(true); }},
        {"setFrameRate", [&] { return mDriver->setFrameRate(30.f); }},
        {"setSplitModeAndDpbFormat",
         [&] { return mDriver->setSplitModeAndDpbFormat(false, DPB_NONE); }},
        {"setMultiSliceConfig",
         [&] { return mDriver->setMultiSliceConfig(V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_SINGLE, 0); }},
        {"setTemporalLayers", [&] { return mDriver->setTemporalLayers(2, 0, none, 0); }},
        {"setLayerBitrates", [&] { return mDriver->setLayerBitrates(rates, 1); }},
    };
    for (const auto& call : calls) {
        // Every call logs the same text, so without clearing, a message from an earlier call would
        // satisfy the check for one that logs nothing.
        logs.clear();
        // The name goes with the message because all entries share this line, and the line number
        // alone would not tell which call failed.
        EXPECT_EQ(call.second(), KX2_NO_INIT) << call.first;
        EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver", "Invalid device driver fd:-1"))
            << call.first;
    }
    // These reach the seam without the check, which refuses descriptor -1.
    EXPECT_EQ(mDriver->flush(FLUSH_BOTH), KX2_ERROR);
    EXPECT_EQ(mDriver->stopCmd(), KX2_ERROR);
    EXPECT_EQ(mDriver->sessionContinue(), KX2_ERROR);
    EXPECT_EQ(mDriver->setBufferSizeLimit(4), KX2_ERROR);
    EXPECT_EQ(mDriver->enumerateFrameSizes(H264), KX2_ERROR);
    EXPECT_TRUE(mDriver->setBitrateType(V4L2_MPEG_TROM_VIDEO_VENC_BITRATE_TYPE_LAYERWISE));
}

// One wrapper call: the ioctls it issues, and how it fails.
struct CallCase {
    const char* name;
    // May be null. It brings the session into the state the call needs, and its own ioctls are
    // removed from the trace afterwards.
    std::function<void(KX2V4l2Driver&, kx2sim::Session&)> prepare;
    // Runs twice, without and with the fault, so checks inside it have to allow for both outcomes.
    std::function<KX2Status(KX2V4l2Driver&)> call;
    Strings calls;
    // Set before the device is opened, so it already holds when prepare runs and must not break
    // the ioctls prepare makes.
    std::function<void(Knobs&)> fault;
    // The status expected under the fault. It is KX2_OK for queryCapabilities and
    // enumerateFormats, which do not pass a failed query on to the caller.
    KX2Status failure;
    const char* message;  // logged at error priority on failure (null: none)
};

// Each wrapper call runs once on a healthy device, where the trace must match, and once with a
// fault, where the status and the log line must match.
TEST_F(DriverTest, EachCallIssuesItsIoctlsAndFailsByKnob) {
    ShmBuffer mem(4096);
    std::vector<uint32_t> layerRates = {100, 200};
    // Lets an entire kind of ioctl fail. The inner lambda copies the request number, as it is
    // called long after failReq has returned.
    auto failReq = [](unsigned long request) {
        return [request](Knobs& k) { k.failRequests[request] = 0; };
    };
    // Lets a single control fail, which can break a call in the middle: setColorSpace gets its
    // first two controls through and then stops at 0x99203E.
    auto failCtrl = [](uint32_t id) { return [id](Knobs& k) { k.failControls.insert(id); }; };
    // Starting a stream and queueing a buffer need buffers that were requested before, so the
    // cases for streamon and queueBuf prepare the input port with this.
    auto reqbufs10 = [](KX2V4l2Driver& d, kx2sim::Session&) {
        d.setNumBuffersVb2QSetup(INPUT_PORT, 64);
    };
    // Some expected numbers are derived. An operating rate of 29.97 is cut to 29 and sent as 29 *
    // 65536 = 1900544. A frame rate of 30.5 is cut to 30 and sent as the interval 1/30. The QP
    // mask is 7, one bit for each of the three values.
    const CallCase cases[] = {
        {"queryCapabilities",
         nullptr,
         [](KX2V4l2Driver& d) { return d.queryCapabilities(); },
         {"QUERYCAP"},
         failReq(VIDIOC_QUERYCAP),
         KX2_OK,
         "[avcD_1] Failed to query capabilities"},
        {"enumerateFormats",
         nullptr,
         [](KX2V4l2Driver& d) { return d.enumerateFormats(OUTPUT_PORT); },
         {"ENUM_FMT 9 0", "ENUM_FMT 9 1", "ENUM_FMT 9 2", "ENUM_FMT 9 3", "ENUM_FMT 9 4"},
         failReq(VIDIOC_ENUM_FMT),
         KX2_OK,
         nullptr},
        {"enumerateFrameSizes",
         nullptr,
         [](KX2V4l2Driver& d) { return d.enumerateFrameSizes(H264); },
         {"ENUM_FRAMESIZES 0 H264"},
         [](Knobs& k) { k.discreteFrameSizes = true; },
         KX2_ERROR,
         "[avcD_1] Failed to enumerate frame sizes"},
        {"getResolutionAndBufSize",
         nullptr,
         [](KX2V4l2Driver& d) {
             Props p;
             p.port = INPUT_PORT;
             KX2Status s = d.getResolutionAndBufSize(p);
             // The first part of the condition lets the faulty run pass, as the fields carry no
             // answer after a failed query. On success they must show the simulator's starting
             // format.
             EXPECT_TRUE(s != KX2_OK ||
                         (p.width == 320 && p.pixelFormat == H264 && p.bufferSize == 256 * 1024));
             return s;
         },
         {"G_FMT 10"},
         failReq(VIDIOC_G_FMT),
         KX2_ERROR,
         "[avcD_1] failed to get format on port:IN"},
        {"setResolution",
         nullptr,
         [](KX2V4l2Driver& d) {
             Props p;
             p.port = OUTPUT_PORT;
             p.width = 1920;
             p.height = 1080;
             // This format appears in the trace by its four-character code Q128. The size goes out
             // as given, with 1080 not rounded up.
             p.pixelFormat = V4L2_NV12_RAKZ;
             return d.setResolution(p);
         },
         {"S_FMT 9 1920x1080 Q128"},
         failReq(VIDIOC_S_FMT),
         KX2_NO_MEMORY,
         "[avcD_1] failed to set format on port:OUT"},
        {"getNumPlanesAndMetdataSize",
         nullptr,
         [](KX2V4l2Driver& d) { return d.getNumPlanesAndMetdataSize(OUTPUT_PORT); },
         {"G_FMT 9"},
         failReq(VIDIOC_G_FMT),
         KX2_ERROR,
         "[avcD_1] failed to get format on port:OUT"},
        {"getMinNumBuffers",
         nullptr,
         [](KX2V4l2Driver& d) {
             int32_t n = 0;
             KX2Status s = d.getMinNumBuffers(OUTPUT_PORT, n);
             // Checks the count only after success. The value 6 is what the simulator reports for
             // this port when no knob changes it.
             EXPECT_TRUE(s != KX2_OK || n == 6);
             return s;
         },
         {"G_CTRL 0x980927"},
         failReq(VIDIOC_G_CTRL),
         KX2_ERROR,
         "[avcD_1] failed to get driver in min buffers"},
        {"setMinNumBuffers",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setMinNumBuffers(INPUT_PORT, 8); },
         {"G_EXT_CTRLS 0x980928=8"},
         failReq(VIDIOC_G_EXT_CTRLS),
         KX2_ERROR,
         "[avcD_1] failed to set minimum buffers of 8 for port:IN"},
        {"setNumBuffersVb2QSetup",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setNumBuffersVb2QSetup(OUTPUT_PORT, 64); },
         {"REQBUFS 9 64"},
         failReq(VIDIOC_REQBUFS),
         KX2_ERROR,
         "[avcD_1] failed to set maximum number of buffers of 64 for port:OUT"},
        {"streamon",
         reqbufs10,
         [](KX2V4l2Driver& d) { return d.streamon(INPUT_PORT); },
         {"STREAMON 10"},
         failReq(VIDIOC_STREAMON),
         KX2_ERROR,
         "[avcD_1] failed to streamon for port:IN"},
        {"streamoff",
         nullptr,
         [](KX2V4l2Driver& d) { return d.streamoff(OUTPUT_PORT); },
         {"STREAMOFF 9"},
         [](Knobs& k) { k.failStreamoffCapture = true; },
         KX2_ERROR,
         "[avcD_1] failed to streamoff for port:OUT"},
        {"stopCmd",
         nullptr,
         [](KX2V4l2Driver& d) { return d.stopCmd(); },
         {"DECODER_CMD 1"},
         failReq(VIDIOC_DECODER_CMD),
         KX2_ERROR,
         "[avcD_1] Failed to send STOP command"},
        {"sessionContinue",
         nullptr,
         [](KX2V4l2Driver& d) { return d.sessionContinue(); },
         {"DECODER_CMD 6"},
         [](Knobs& k) { k.failSessionContinue = true; },
         KX2_ERROR,
         "[avcD_1] Failed to send Session Continue command"},
        {"queueBuf",
         reqbufs10,
         [&mem](KX2V4l2Driver& d) {
             // The plane and the buffer live on the stack, which is enough because the device
             // takes what it needs during the call. The shared memory itself belongs to the test
             // and outlives it.
             v4l2_plane p{};
             p.bytesused = 16;
             p.length = 4096;
             p.reserved[kResFd] = static_cast<uint32_t>(mem.fd());
             // An input buffer carries the marker and a tag in the reserved words besides the
             // descriptor. The tag is the buffer id plus one, so 1 stands for id 0.
             p.reserved[kResMarker] = kInputMarker;
             p.reserved[kResInputTag] = 1;
             v4l2_buffer b{};
             b.type = INPUT_PORT;
             b.memory = V4L2_MEMORY_USERPTR;
             b.length = 1;
             b.m.planes = &p;
             return d.queueBuf(b);
         },
         {"QBUF 10"},
         [](Knobs& k) { k.failQbufNth[INPUT_PORT] = 1; },
         KX2_ERROR,
         "[avcD_1] failed to queue buf for port:IN"},
        {"setColorSpace",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setColorSpace(1, 6, 15, 1); },
         {"S_CTRL 0x99203C=1", "S_CTRL 0x99203D=1", "S_CTRL 0x99203E=15", "S_CTRL 0x99203F=6"},
         failCtrl(0x99203E),
         KX2_ERROR,
         "[avcD_1] failed to set Color Transfer Chars"},
        {"setPriority",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setPriority(NON_REALTIME); },
         {"S_CTRL 0x992034=1"},
         failCtrl(0x992034),
         KX2_ERROR,
         "[avcD_1] Failed to set Priority"},
        {"setProfileLevel",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setProfileLevel(0x990A6B, 4); },
         {"S_CTRL 0x990A6B=4"},
         failCtrl(0x990A6B),
         KX2_ERROR,
         "[avcD_1] failed to set profile/level"},
        {"setQP",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setQP(10, 20, 30); },
         {"S_CTRL 0x992063=10", "S_CTRL 0x992064=20", "S_CTRL 0x992065=30", "S_CTRL 0x99206C=7"},
         failCtrl(0x99206C),
         KX2_ERROR,
         "[avcD_1] failed to set QP mask"},
        {"setEntropy",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setEntropy(V4L2_MPEG_VIDEO_H264_ENTROPY_MODE_CABAC); },
         {"S_CTRL 0x990A65=1"},
         failCtrl(0x990A65),
         KX2_ERROR,
         nullptr},
        {"setBitrate",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setBitrate(0x100000010ull); },  // low 32 bits
         {"S_CTRL 0x9909CF=16"},
         failCtrl(0x9909CF),
         KX2_ERROR,
         "[avcD_1] failed to set bitrate"},
        {"setQuality",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setQuality(80); },
         {"S_CTRL 0x9920A0=80"},
         failCtrl(0x9920A0),
         KX2_ERROR,
         "[avcD_1] failed to set quality"},
        {"setTileLayout",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setTileLayout(256, 64, 4, 2, 1); },
         {"S_CTRL 0x9920A1=256"},
         failCtrl(0x9920A1),
         KX2_ERROR,
         nullptr},
        {"setCSDMode",
         nullptr,
         [](KX2V4l2Driver& d) {
             return d.setCSDMode(V4L2_MPEG_VIDEO_HEADER_MODE_JOINED_WITH_1ST_FRAME);
         },
         {"S_CTRL 0x9909D8=1"},
         failCtrl(0x9909D8),
         KX2_ERROR,
         "[avcD_1] failed to set CSD mode"},
        {"setRotation",
         nullptr,
         [](KX2V4l2Driver& d) {
             KX2Status s = d.setRotation(V4L2_MPEG_TROM_VIDEO_ROTATION_270);
             // The cache changes only after the driver has taken the value: 270 degrees is kept as
             // 3, while a refused call leaves the 0 it started with.
             EXPECT_EQ(d.getConfigsCached().rotation, s == KX2_OK ? 3u : 0u);
             return s;
         },
         {"S_CTRL 0x99200A=3"},
         failCtrl(0x99200A),
         KX2_ERROR,
         "[avcD_1] failed to set rotation"},
        {"setIntraRefresh",
         nullptr,
         [](KX2V4l2Driver& d) {
             // Two controls are sent, the mode and then the amount. The fault hits the second, so
             // the case also covers a failure after the first one went through.
             return d.setIntraRefresh(V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC, 30);
         },
         {"S_CTRL 0x99200C=1", "S_CTRL 0x99200D=30"},
         failCtrl(0x99200D),
         KX2_ERROR,
         "[avcD_1] failed to set intra-refresh MBs"},
        {"setBitRateMode",
         nullptr,
         [](KX2V4l2Driver& d) {
             return d.setBitRateMode(V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR);
         },
         {"S_CTRL 0x992009=4"},
         failCtrl(0x992009),
         KX2_ERROR,
         "[avcD_1] Failed to set control for bitrate mode"},
        {"setOperatingRate",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setOperatingRate(29.97f); },
         {"S_CTRL 0x992035=1900544"},
         failCtrl(0x992035),
         KX2_ERROR,
         "[avcD_1] Failed: setting operating rate 29"},
        {"setIntraPeriod",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setIntraPeriod(29, 1); },
         {"QUERYCTRL 0x992007", "S_CTRL 0x992006=29", "S_CTRL 0x992007=1"},
         [](Knobs& k) { k.bFramesMax = 0; },
         KX2_ERROR,
         "[avcD_1] Invalid settings, hardware doesn't support 1 bframes"},
        {"setIFrameInterval",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setIFrameInterval(5); },
         {"S_CTRL 0x992006=5"},
         failCtrl(0x992006),
         KX2_ERROR,
         "[avcD_1] Failed to set control for P frames"},
        {"setIdrPeriod",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setIdrPeriod(1); },
         {"S_CTRL 0x992005=1"},
         failCtrl(0x992005),
         KX2_ERROR,
         "[avcD_1] Failed to set control for idr period"},
        {"setSyncFrameRequest",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setSyncFrameRequest(false); },
         {"S_CTRL 0x992008=0"},
         failCtrl(0x992008),
         KX2_ERROR,
         "[avcD_1] failed to reset sync frame request"},
        {"setSecureMode",
         nullptr,
         [](KX2V4l2Driver& d) {
             KX2Status s = d.setSecureMode(true);
             // A refused secure mode must leave the cached flag off, or later calls would work
             // from a mode the driver is not in.
             EXPECT_EQ(d.getConfigsCached().secure, s == KX2_OK);
             return s;
         },
         {"S_CTRL 0x992010=1"},
         failCtrl(0x992010),
         KX2_ERROR,
         "[avcD_1] failed to put driver in secure mode"},
        {"setOutputOrder",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setOutputOrder(V4L2_DECODER_ORDER); },
         {"S_CTRL 0x992003=1"},
         failCtrl(0x992003),
         KX2_ERROR,
         "[avcD_1] failed to put driver in Output Order"},
        {"setDecorderPictureOrder",
         nullptr,
         [](KX2V4l2Driver& d) {
             // Writes the same control as setOutputOrder above, where decoder order is 1. Display
             // order is 0.
             return d.setDecorderPictureOrder(V4L2_MPEG_TROM_VIDEO_OUTPUT_ORDER_DISPLAY);
         },
         {"S_CTRL 0x992003=0"},
         failCtrl(0x992003),
         KX2_ERROR,
         "[avcD_1] Set picture order failed"},
        {"setBufferSizeLimit",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setBufferSizeLimit(4); },
         {"S_CTRL 0x992027=4"},
         failCtrl(0x992027),
         KX2_ERROR,
         "[avcD_1] failed to set buffer size limit to 4"},
        {"setFrameRate",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setFrameRate(30.5f); },
         {"S_PARM 10 1/30"},
         failReq(VIDIOC_S_PARM),
         KX2_ERROR,
         "[avcD_1] failed to set frame rate 30"},
        {"setSplitModeAndDpbFormat",
         nullptr,
         [](KX2V4l2Driver& d) { return d.setSplitModeAndDpbFormat(false, DPB_NONE); },
         {"S_EXT_CTRLS 0x992016=0 0x99202C=0"},
         failReq(VIDIOC_S_EXT_CTRLS),
         KX2_ERROR,
         "[avcD_1] failed to set split mode and dpb color format"},
        {"setMultiSliceConfig",
         nullptr,
         [](KX2V4l2Driver& d) {
             // The size is checked against the range the driver reports before anything is set.
             // With a maximum of 1000 the 1500 is refused on the wrapper's side.
             return d.setMultiSliceConfig(V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES, 1500);
         },
         {"QUERYCTRL 0x9909DB", "S_CTRL 0x9909DD=2", "S_CTRL 0x9909DB=1500"},
         [](Knobs& k) { k.sliceBytesMax = 1000; },
         KX2_ERROR,
         "[avcD_1] Invalid settings, hardware doesn't support 1500 as slice size"},
        {"setLayerBitrates",
         nullptr,
         [&layerRates](KX2V4l2Driver& d) { return d.setLayerBitrates(layerRates, 2); },
         {"S_CTRL 0x992036=1", "S_EXT_CTRLS 0x992041=0 0x992033=100",
          "S_EXT_CTRLS 0x992041=1 0x992033=200"},
         failCtrl(0x992036),
         KX2_ERROR,
         "[avcD_1] Set LayerBitrates: failed to set layerwise bitrate type"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds start from a reset simulator and a new driver, so neither the fault nor a
        // cached value reaches the next round.
        for (bool faulty : {false, true}) {
            Simulator::Get().reset();
            makeDriver();
            // Comes after the reset, which would wipe the knob, and before the open.
            if (faulty) Simulator::Get().updateKnobs(Node::kDecoder, c.fault);
            auto session = open();
            ASSERT_TRUE(session);
            if (c.prepare) c.prepare(*mDriver, *session);
            // Drops the open and the ioctls of prepare, so that the table lists nothing but the
            // call itself.
            session->clearTrace();
            kx2host::LogCapture logs;
            const KX2Status status = c.call(*mDriver);
            // The trace is compared in the healthy round only. After a fault, the status and the
            // message are what count.
            if (!faulty) {
                EXPECT_EQ(status, KX2_OK);
                EXPECT_EQ(session->calls(), c.calls);
            } else {
                EXPECT_EQ(status, c.failure);
                if (c.message) {
                    EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver", c.message));
                }
            }
            // Closes the device before the next round resets the simulator, so that the reset does
            // not find a session in use.
            mDriver->closeDriverFd();
        }
    }
}

// Covers the helpers that other calls use to check a value before they send it, then the calls
// that send nothing and rates outside the range of an integer.
TEST_F(DriverTest, RangeQueriesAndTheBitrateType) {
    auto session = open();
    kx2host::LogCapture logs;
    EXPECT_TRUE(mDriver->validateRange(0x992007, 1));
    // The range is 0 to 1, so 1 passes and 2 does not. The log shows the id in decimal, 0x992007
    // being 10035207.
    EXPECT_FALSE(mDriver->validateRange(0x992007, 2));
    EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver",
                              "[avcD_1] id = 10035207, value = 2, min = 0, max = 1"));
    // The simulator has no range for this id. The query fails, and a value whose range is unknown
    // counts as invalid.
    EXPECT_FALSE(mDriver->validateRange(0x992006, 1));
    EXPECT_TRUE(
        logs.contains(kError, "KX2V4l2Driver", "[avcD_1] Query caps for id - 10035206 failed"));
    v4l2_queryctrl q{};
    q.id = 0x9909DC;
    // The caller fills in the id and the driver fills in the rest of the same structure, so the
    // maximum can be read from it afterwards.
    ASSERT_TRUE(mDriver->queryCap(q));
    EXPECT_EQ(q.maximum, 8160);
    q.id = 0x1234;
    EXPECT_FALSE(mDriver->queryCap(q));

    EXPECT_TRUE(mDriver->setBitrateType(V4L2_MPEG_TROM_VIDEO_VENC_BITRATE_TYPE_LAYERWISE));
    // The session is already open, so the fault goes to it directly. The same call that has just
    // succeeded must now return false.
    session->updateKnobs([](Knobs& k) { k.failControls.insert(0x992036); });
    EXPECT_FALSE(mDriver->setBitrateType(V4L2_MPEG_TROM_VIDEO_VENC_BITRATE_TYPE_LAYERWISE));
    EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver", "[avcD_1] Set bitrate type failed"));

    // Small edge cases that send nothing.
    session->clearTrace();
    // Cut to a whole number, 0.5 becomes 0, which cannot serve as a frame rate. The call sends
    // nothing and still answers KX2_OK.
    EXPECT_EQ(mDriver->setFrameRate(0.5f), KX2_OK);
    // Single-slice mode takes no size, so any value but 0 is a contradiction and is refused before
    // the mode is sent.
    EXPECT_EQ(mDriver->setMultiSliceConfig(V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_SINGLE, 100),
              KX2_ERROR);
    EXPECT_TRUE(session->calls().empty());
    EXPECT_EQ(mDriver->setMultiSliceConfig(V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_SINGLE, 0), KX2_OK);
    EXPECT_EQ(session->calls(), Strings{"S_CTRL 0x9909DD=0"});
    // A rate a client may send that no integer holds stays defined.
    session->clearTrace();
    EXPECT_EQ(mDriver->setOperatingRate(-5.f), KX2_OK);
    EXPECT_EQ(mDriver->setOperatingRate(1e12f), KX2_OK);
    // A negative rate becomes 0. The huge one gives -65536, which is 0xFFFF0000: what remains in
    // 32 bits when the maximum of an integer is moved up by 16 bits.
    EXPECT_EQ(session->calls(), (Strings{"S_CTRL 0x992035=0", "S_CTRL 0x992035=-65536"}));
}

// Runs through three states: all nine events subscribed and removed, a subscription refused
// midway, and an unsubscription refused midway. The driver's own list of events decides what is
// undone.
TEST_F(DriverTest, SubscribesInOrderAndUndoesExactlyWhatItSubscribed) {
    auto session = open();
    ASSERT_EQ(mDriver->subscribeEvents(), KX2_OK);
    const Strings subscribeAll = {
        "SUBSCRIBE 0x8001001", "SUBSCRIBE 0x8001002", "SUBSCRIBE 0x8001003",
        "SUBSCRIBE 0x8001004", "SUBSCRIBE 0x8001006", "SUBSCRIBE 0x8001007",
        "SUBSCRIBE 0x8001005", "SUBSCRIBE 0x8001008", "SUBSCRIBE 0x800100A"};
    Strings calls = session->calls();
    // The first recorded call is the open, so the comparison starts at the second entry.
    EXPECT_EQ(Strings(calls.begin() + 1, calls.end()), subscribeAll);
    EXPECT_EQ(session->subscribed().size(), 9u);
    session->clearTrace();
    ASSERT_EQ(mDriver->unsubscribeEvents(), KX2_OK);
    EXPECT_EQ(session->calls(),
              (Strings{"UNSUBSCRIBE 0x800100A", "UNSUBSCRIBE 0x8001008", "UNSUBSCRIBE 0x8001005",
                       "UNSUBSCRIBE 0x8001007", "UNSUBSCRIBE 0x8001006", "UNSUBSCRIBE 0x8001004",
                       "UNSUBSCRIBE 0x8001003", "UNSUBSCRIBE 0x8001002", "UNSUBSCRIBE 0x8001001"}));
    EXPECT_TRUE(session->subscribed().empty());
    EXPECT_EQ(mDriver->unsubscribeEvents(), KX2_OK);  // nothing left: no ioctl

    // A refused fourth subscription leaves three, undone last first.
    mDriver->closeDriverFd();
    // The new driver starts with an empty list of events, and the fault has to be set before it
    // opens its session.
    makeDriver();
    Simulator::Get().updateKnobs(Node::kDecoder, [](Knobs& k) { k.failSubscribeNth = 4; });
    session = open();
    kx2host::LogCapture logs;
    EXPECT_EQ(mDriver->subscribeEvents(), KX2_ERROR);
    EXPECT_TRUE(
        logs.contains(kError, "KX2V4l2Driver", "[avcD_1] Failed to subscribe event:0x8001004"));
    // The refused event is not in the list, and the three before it stay subscribed.
    // subscribeEvents does not clean up by itself; the caller does so with unsubscribeEvents.
    EXPECT_EQ(mDriver->subscribedEvents(), (std::deque<uint32_t>{0x8001001, 0x8001002, 0x8001003}));
    session->clearTrace();
    ASSERT_EQ(mDriver->unsubscribeEvents(), KX2_OK);
    EXPECT_EQ(session->calls(),
              (Strings{"UNSUBSCRIBE 0x8001003", "UNSUBSCRIBE 0x8001002", "UNSUBSCRIBE 0x8001001"}));

    // A refused unsubscription keeps it and the earlier ones.
    mDriver->closeDriverFd();
    makeDriver();
    Simulator::Get().updateKnobs(Node::kDecoder, [](Knobs& k) {
        // updateKnobs edits what is already set, so the refusal from the previous part has to be
        // taken back for all nine subscriptions to succeed.
        k.failSubscribeNth = 0;
        // The first removal, 0x800100A, succeeds and the second, 0x8001008, is refused. That
        // leaves eight events with the refused one at the end, where the next attempt would begin.
        k.failUnsubscribeNth = 2;
    });
    open();
    ASSERT_EQ(mDriver->subscribeEvents(), KX2_OK);
    EXPECT_EQ(mDriver->unsubscribeEvents(), KX2_ERROR);
    EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver",
                              "[avcD_1] Failed to unsubscribe event:0x8001008 - it will be still "
                              "subscribed"));
    EXPECT_EQ(mDriver->subscribedEvents().size(), 8u);
    EXPECT_EQ(mDriver->subscribedEvents().back(), 0x8001008u);
}

// Proves the waiting with a second thread. The lists are filled, the flush is started, and the
// peer empties them only after it has seen the flush command in the trace.
TEST_F(DriverTest, FlushWaitsForTheListsOfItsType) {
    Tokens tokens;
    auto session = open();
    kx2host::LogCapture logs;
    int32_t index;

    // Both ports: input list first, then output list. A peer drains them
    // once the flush command has reached the driver, so the flush can only
    // return with both lists empty if it waited for them.
    ASSERT_EQ(mInput->store(tokens.make(0), index), KX2_OK);
    ASSERT_EQ(mOutput->store(tokens.make(1), index), KX2_OK);
    // Written by this thread while the peer reads it, hence atomic. The two plain flags below are
    // read only after the join, which makes the peer's writes visible.
    std::atomic<bool> flushReturned{false};
    // Starts as true, so the test fails if the peer never gets as far as taking the sample.
    bool returnedBeforeDrain = true;
    bool gateOpened = false;
    std::thread peer([&] {
        auto commandSent = [&] {
            for (const auto& call : session->calls()) {
                if (call == "DECODER_CMD 4 flags=3") return true;
            }
            return false;
        };
        // Limits the wait to five seconds. If the command never appears, the peer still empties
        // the lists, so that the flush is not left waiting for them.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!commandSent() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Looks once more after the loop, because the loop ends in the same way for a command
        // found and for a timeout.
        gateOpened = commandSent();
        // Has to be sampled before the two pops. Afterwards a flush that waited properly may
        // return at any moment, and true would no longer mean anything.
        returnedBeforeDrain = flushReturned.load();
        std::shared_ptr<KX2Buffer> out;
        // Slot 0 is where the first buffer stored in an empty list went, so one pop empties each
        // list.
        mInput->pop(0, out);
        mOutput->pop(0, out);
    });
    EXPECT_EQ(mDriver->flush(FLUSH_BOTH), KX2_OK);
    flushReturned = true;
    // Measured before the join on purpose. Once the peer has finished, both lists are empty in any
    // case, even if the flush had not waited.
    const size_t depthAtReturn = mInput->listDepth() + mOutput->listDepth();
    peer.join();
    EXPECT_TRUE(gateOpened);
    EXPECT_FALSE(returnedBeforeDrain);
    EXPECT_EQ(depthAtReturn, 0u);

    // Output port only: a held input does not hold up the flush.
    ASSERT_EQ(mInput->store(tokens.make(2), index), KX2_OK);
    // The input buffer stored above stays in its list. A flush that waited for the input as well
    // would run into its timeout and log it.
    EXPECT_EQ(mDriver->flush(FLUSH_OUTPUT), KX2_OK);
    EXPECT_EQ(logs.count(kError, nullptr, "Timed out"), 0u);

    // Any other type: sent, then refused.
    EXPECT_EQ(mDriver->flush(static_cast<FlushType>(1)), KX2_ERROR);
    EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver", "[avcD_1] Flush of type:1 not supported"));
    EXPECT_EQ(session->calls(), (Strings{"open /dev/video32", "DECODER_CMD 4 flags=3",
                                         "DECODER_CMD 4 flags=2", "DECODER_CMD 4 flags=1"}));

    // The session is open, so the fault is set on it directly. The flush now fails at the command
    // itself.
    session->updateKnobs([](Knobs& k) { k.failRequests[VIDIOC_DECODER_CMD] = 0; });
    EXPECT_EQ(mDriver->flush(FLUSH_BOTH), KX2_ERROR);
    EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver",
                              "[avcD_1] failed to flush buffers when using flushType:3"));
}

// Reads and sets counts and plane layouts on both ports, then compares the cached records and the
// trace. The caches must not mix the ports.
TEST_F(DriverTest, BufferCountsAndPlanesAreCachedPerPort) {
    auto session = open();
    // Two different counts, so that an answer from the wrong port would be noticed.
    session->updateKnobs([](Knobs& k) {
        k.minCaptureBuffers = 20;
        k.minOutputBuffers = 5;
    });
    int32_t count = 0;
    ASSERT_EQ(mDriver->getMinNumBuffers(OUTPUT_PORT, count), KX2_OK);
    EXPECT_EQ(count, 20);
    ASSERT_EQ(mDriver->getMinNumBuffers(INPUT_PORT, count), KX2_OK);
    EXPECT_EQ(count, 5);
    // Replaces the 20 read from the driver before: the cached minimum is the last value that was
    // read or set.
    ASSERT_EQ(mDriver->setMinNumBuffers(OUTPUT_PORT, 18), KX2_OK);
    // Changes the cached record alone. The trace further down has no call for it.
    ASSERT_EQ(mDriver->setActualNumBuffers(OUTPUT_PORT, 17), KX2_OK);
    ASSERT_EQ(mDriver->setNumBuffersVb2QSetup(OUTPUT_PORT, 64), KX2_OK);
    ASSERT_EQ(mDriver->setMinNumBuffers(INPUT_PORT, 8), KX2_OK);
    int32_t metadata = 0;
    // The output port has two planes, the second for metadata, and the size of that one is handed
    // back through the pointer.
    ASSERT_EQ(mDriver->getNumPlanesAndMetdataSize(OUTPUT_PORT, &metadata), KX2_OK);
    EXPECT_EQ(metadata, 16 * 1024);
    // A one-plane port leaves the caller's size alone.
    int32_t untouched = 77;
    ASSERT_EQ(mDriver->getNumPlanesAndMetdataSize(INPUT_PORT, &untouched), KX2_OK);
    EXPECT_EQ(untouched, 77);

    const Props out = mDriver->getPortPropsCached(OUTPUT_PORT);
    EXPECT_EQ(out.minBuffers, 18u);
    EXPECT_EQ(out.actualBuffers, 17u);
    EXPECT_EQ(out.allocatedBuffers, 64u);
    EXPECT_EQ(out.planes, 2u);
    EXPECT_EQ(out.metadataPlanes, 1u);
    EXPECT_EQ(out.metadataSize, 16u * 1024);
    const Props in = mDriver->getPortPropsCached(INPUT_PORT);
    EXPECT_EQ(in.minBuffers, 8u);
    EXPECT_EQ(in.planes, 1u);
    EXPECT_EQ(in.metadataPlanes, 0u);
    // With a single plane there is no metadata size to read. The cache then takes the number the
    // caller passed in, here 77.
    EXPECT_EQ(in.metadataSize, 77u);
    EXPECT_EQ(session->calls(), (Strings{"open /dev/video32", "G_CTRL 0x980927", "G_CTRL 0x980928",
                                         "G_EXT_CTRLS 0x980927=18", "REQBUFS 9 64",
                                         "G_EXT_CTRLS 0x980928=8", "G_FMT 9", "G_FMT 10"}));

    // setResolution caches the whole record once the driver took it.
    Props p;
    p.port = INPUT_PORT;
    p.width = 1280;
    p.height = 720;
    p.pixelFormat = HEVC;
    // The new record was filled only with port, size and format, so it wipes the other fields.
    ASSERT_EQ(mDriver->setResolution(p), KX2_OK);
    EXPECT_EQ(mDriver->getPortPropsCached(INPUT_PORT).width, 1280u);
    // The minimum was 8 before and is now 0. A caller that wants to keep the counts has to start
    // from the cached record and change that.
    EXPECT_EQ(mDriver->getPortPropsCached(INPUT_PORT).minBuffers, 0u);
    // The height comes first. The pair that equals the cached 1280x720 asks for no change, and the
    // larger one does.
    uint32_t same[2] = {720, 1280}, other[2] = {1080, 1920};
    EXPECT_FALSE(mDriver->makeSufficientToInsufficient(same));
    EXPECT_TRUE(mDriver->makeSufficientToInsufficient(other));
}

// One thread reads the record of the input port while another replaces it over and over. Each copy
// must come from a single write.
TEST_F(DriverTest, CachedRecordsAreSnapshotsAcrossThreads) {
    open();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const Props in = mDriver->getPortPropsCached(INPUT_PORT);
            // Width and height are always set together.
            EXPECT_TRUE(in.width == 0 || in.height == in.width + 1);
        }
    });
    // Gives the sizes 16x17 up to 3184x3185. Each round has its own width, so any mixture of two
    // rounds can be recognised.
    for (uint32_t i = 1; i < 200; ++i) {
        Props p;
        p.port = INPUT_PORT;
        p.width = 16 * i;
        p.height = 16 * i + 1;
        p.pixelFormat = H264;
        ASSERT_EQ(mDriver->setResolution(p), KX2_OK);
        // Changes another field of the same record between two full writes, so the reader also
        // runs against partial updates.
        mDriver->setMinNumBuffers(INPUT_PORT, static_cast<int32_t>(i));
    }
    // The reader loops until it sees this flag, so it has to be set before the join.
    stop = true;
    reader.join();
}

// A layer setting for an encoder, with the controls it should lead to. Failing cases list calls
// too and so fix how far the driver was changed before the error.
struct LayerCase {
    const char* name;
    uint32_t format;
    uint32_t layers, bLayers;
    // Running totals in percent: each entry covers its own layer and those below it, so the values
    // must not fall.
    std::vector<uint32_t> ratios;
    uint32_t bitrate;
    KX2Status status;
    Strings calls;
};

TEST_F(DriverTest, TemporalLayersAsTheDriverSeesThem) {
    // Ratios of 25, 60 and 100 on 1000000 give the layers 250000, 350000 and 400000, each being
    // the difference from the layer before. The layer count goes out less one and less the b
    // layers: 4 layers with 1 b layer give 2. With no layers 0 is sent, not -1.
    const LayerCase cases[] = {
        {"h264 ratios",
         H264,
         3,
         0,
         {25, 60, 100},
         1000000,
         KX2_OK,
         {"S_CTRL 0x99202B=2", "S_CTRL 0x992036=1", "S_EXT_CTRLS 0x992041=0 0x992033=250000",
          "S_EXT_CTRLS 0x992041=1 0x992033=350000", "S_EXT_CTRLS 0x992041=2 0x992033=400000"}},
        {"hevc counts only", HEVC, 2, 0, {}, 0, KX2_OK, {"S_CTRL 0x99202E=1", "S_CTRL 0x99201E=1"}},
        {"b layers", HEVC, 4, 1, {}, 0, KX2_OK, {"S_CTRL 0x99202E=2", "S_CTRL 0x99201E=2"}},
        {"no layers", H264, 0, 0, {}, 0, KX2_OK, {"S_CTRL 0x99202B=0"}},
        {"64-bit layer bitrates",
         H264,
         2,
         0,
         {50, 100},
         3000000000u,
         KX2_OK,
         {"S_CTRL 0x99202B=1", "S_CTRL 0x992036=1", "S_EXT_CTRLS 0x992041=0 0x992033=1500000000",
          "S_EXT_CTRLS 0x992041=1 0x992033=1500000000"}},
        {"decreasing ratio", H264, 2, 0, {50, 40}, 1000, KX2_ERROR, {"S_CTRL 0x99202B=1"}},
        {"ratios without a bitrate", H264, 2, 0, {50, 100}, 0, KX2_ERROR, {}},
        {"ratio count differs", H264, 3, 0, {50, 100}, 1000, KX2_ERROR, {}},
        {"more b layers than layers", H264, 2, 2, {}, 0, KX2_ERROR, {}},
        {"vp8 has no layer control", VP8, 2, 0, {}, 0, KX2_ERROR, {"S_CTRL 0x99202E=1"}},
    };
    for (const LayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator::Get().reset();
        makeDriver();
        auto session = open(Node::kEncoder);
        Props p;
        p.port = OUTPUT_PORT;
        p.width = 320;
        p.height = 240;
        p.pixelFormat = c.format;
        // The cached format picks the layer control: 0x99202B for H264, and both 0x99202E and
        // 0x99201E for HEVC. Without this call the wrapper would not know which codec it serves.
        ASSERT_EQ(mDriver->setResolution(p), KX2_OK);
        session->clearTrace();
        // A copy to hand over, as the table is const and must stay unchanged.
        std::vector<uint32_t> ratios = c.ratios;
        EXPECT_EQ(mDriver->setTemporalLayers(c.layers, c.bLayers, ratios, c.bitrate), c.status);
        // Compared after failures as well. A ratio that falls is noticed only after the layer
        // count was sent, while a missing bitrate or a wrong number of ratios is noticed before
        // the first call.
        EXPECT_EQ(session->calls(), c.calls);
        mDriver->closeDriverFd();
    }
}

// The wrapper-level calls of a codec's init and destruction, in the order the
// codec makes them (the poll thread issues no ioctl of its own until work flows).
struct InitCase {
    Node node;
    const char* path;
    CompressedFmt fourcc;
    // The port that carries the compressed stream, which is the input for a decoder and the output
    // for an encoder. The default format and the minimum buffer count are both set there.
    PortType compressedPort;
    int32_t minBuffers;
    // The full trace including open and close, not just the part in the middle.
    Strings expected;
};

// Makes the calls by hand on the wrapper, without a codec object, so a difference in the trace
// points to the wrapper and not to the codec's logic.
TEST_F(DriverTest, InitAndDestroySequenceOfADecoderAndAnEncoder) {
    const Strings subscribe = {"SUBSCRIBE 0x8001001", "SUBSCRIBE 0x8001002", "SUBSCRIBE 0x8001003",
                               "SUBSCRIBE 0x8001004", "SUBSCRIBE 0x8001006", "SUBSCRIBE 0x8001007",
                               "SUBSCRIBE 0x8001005", "SUBSCRIBE 0x8001008", "SUBSCRIBE 0x800100A"};
    const Strings unsubscribe = {
        "UNSUBSCRIBE 0x800100A", "UNSUBSCRIBE 0x8001008", "UNSUBSCRIBE 0x8001005",
        "UNSUBSCRIBE 0x8001007", "UNSUBSCRIBE 0x8001006", "UNSUBSCRIBE 0x8001004",
        "UNSUBSCRIBE 0x8001003", "UNSUBSCRIBE 0x8001002", "UNSUBSCRIBE 0x8001001"};
    // Puts the expected parts together in call order, so the subscription lists shared by both
    // cases are written out only once.
    auto join = [](std::initializer_list<Strings> parts) {
        Strings all;
        for (const Strings& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const InitCase cases[] = {
        {Node::kDecoder, "/dev/video32", H264, INPUT_PORT, 8,
         join({{"open /dev/video32"},
               subscribe,
               {"QUERYCAP", "ENUM_FMT 9 0", "ENUM_FMT 9 1", "ENUM_FMT 9 2", "ENUM_FMT 9 3",
                "ENUM_FMT 9 4", "ENUM_FMT 10 0", "ENUM_FMT 10 1", "ENUM_FMT 10 2", "ENUM_FMT 10 3",
                "ENUM_FMT 10 4", "ENUM_FMT 10 5", "ENUM_FRAMESIZES 0 H264", "S_CTRL 0x992027=4",
                "S_FMT 10 320x240 H264", "G_EXT_CTRLS 0x980928=8"},
               unsubscribe,
               {"close"}})},
        {Node::kEncoder, "/dev/video33", HEVC, OUTPUT_PORT, 8,
         join({{"open /dev/video33"},
               subscribe,
               {"QUERYCAP", "ENUM_FMT 9 0", "ENUM_FMT 9 1", "ENUM_FMT 9 2", "ENUM_FMT 9 3",
                "ENUM_FMT 10 0", "ENUM_FMT 10 1", "ENUM_FMT 10 2", "ENUM_FRAMESIZES 0 HEVC",
                "S_CTRL 0x992027=4", "S_FMT 9 320x240 HEVC", "G_EXT_CTRLS 0x980927=8"},
               unsubscribe,
               {"close"}})},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.path);
        Simulator::Get().reset();
        makeDriver();
        // init
        ASSERT_EQ(mDriver->createDriverFd(c.path), KX2_OK);
        // The poll descriptor does not belong to the device, so neither creating nor closing it
        // leaves an entry in the trace.
        ASSERT_EQ(mDriver->createPollFd(), KX2_OK);
        ASSERT_EQ(mDriver->subscribeEvents(), KX2_OK);
        ASSERT_EQ(mDriver->queryCapabilities(), KX2_OK);
        // The output port is enumerated before the input port, which is why the ENUM_FMT 9 entries
        // come before those for 10.
        ASSERT_EQ(mDriver->enumerateFormats(OUTPUT_PORT), KX2_OK);
        ASSERT_EQ(mDriver->enumerateFormats(INPUT_PORT), KX2_OK);
        ASSERT_EQ(mDriver->enumerateFrameSizes(c.fourcc), KX2_OK);
        mDriver->setBufferSizeLimit(4);
        // A size of 320x240 serves as a starting value until the real one is known. It is set on
        // the compressed port only.
        Props defaults;
        defaults.port = c.compressedPort;
        defaults.width = 320;
        defaults.height = 240;
        defaults.pixelFormat = c.fourcc;
        defaults.planes = 1;
        ASSERT_EQ(mDriver->setResolution(defaults), KX2_OK);
        // Must follow setResolution, which replaces the cached record and would set the minimum
        // back to 0.
        ASSERT_EQ(mDriver->setMinNumBuffers(c.compressedPort, c.minBuffers), KX2_OK);
        // destruction
        ASSERT_EQ(mDriver->unsubscribeEvents(), KX2_OK);
        ASSERT_EQ(mDriver->closePollFd(), KX2_OK);
        // The device is closed last, because unsubscribing needs an open descriptor and would
        // otherwise end in KX2_NO_INIT.
        ASSERT_EQ(mDriver->closeDriverFd(), KX2_OK);

        // The simulator keeps a session after it is closed, so its trace can still be read here.
        auto session = Simulator::Get().lastSession(c.node);
        ASSERT_TRUE(session);
        EXPECT_TRUE(session->closed());
        EXPECT_EQ(session->calls(true), c.expected);
        // Checks that nothing stayed open on either node, not just that this case's session was
        // closed.
        EXPECT_EQ(Simulator::Get().openSessions(), 0u);
    }
}

// Switches on the trace sections and the debug log through masks, then checks the names and order
// of the sections and the exact text of one queued buffer.
TEST_F(DriverTest, StreamingIsTracedAndQueueingLoggedUnderTheirMasks) {
    // Removes settings the test process may have inherited from its environment, so that only the
    // masks given below are in play.
    unsetenv("VENDOR_KX2_LOG_MSG");
    unsetenv("VENDOR_KX2_LOG_TRACE");
    kx2host::SetTraceEnabledTags(ATRACE_TAG_VIDEO);
    // Lives until the end of the test, since both the streaming calls and the queueBuf at the end
    // depend on the masks.
    kx2test::ScopedMasks masks("1", nullptr, "20");
    open();
    ASSERT_EQ(mDriver->setNumBuffersVb2QSetup(INPUT_PORT, 64), KX2_OK);
    ASSERT_EQ(mDriver->setNumBuffersVb2QSetup(OUTPUT_PORT, 64), KX2_OK);
    kx2host::TraceCapture traces;
    ASSERT_EQ(mDriver->streamon(OUTPUT_PORT), KX2_OK);
    ASSERT_EQ(mDriver->streamon(INPUT_PORT), KX2_OK);
    ASSERT_EQ(mDriver->streamoff(OUTPUT_PORT), KX2_OK);
    ASSERT_EQ(mDriver->streamoff(INPUT_PORT), KX2_OK);
    Strings sections;
    for (const auto& r : traces.records()) {
        // Keeps the records that begin a section. The matching ends are skipped, so each call
        // gives a single name.
        if (r.type == 'B') sections.push_back(r.name);
    }
    // The output is started and stopped before the input, so the names also show that each section
    // is labelled with its own port.
    EXPECT_EQ(sections, (Strings{"streamOn_output", "streamOn_input", "streamOff_output",
                                 "streamOff_input"}));

    // Streaming has stopped by now, but the buffers requested above still exist, so one can be
    // queued.
    ShmBuffer mem(4096);
    v4l2_plane p{};
    p.bytesused = 16;
    p.length = 4096;
    p.reserved[kResFd] = static_cast<uint32_t>(mem.fd());
    p.reserved[kResOffset] = 0;
    p.reserved[kResMarker] = kInputMarker;
    // The log line shows this tag as id 7, because a tag is the buffer id plus one.
    p.reserved[kResInputTag] = 8;
    v4l2_buffer b{};
    b.index = 2;
    b.type = INPUT_PORT;
    b.memory = V4L2_MEMORY_USERPTR;
    b.length = 1;
    b.m.planes = &p;
    b.flags = kBufFlagEos;
    // One second and 5 microseconds are logged as a single number in microseconds: 1 * 1000000 + 5
    // = 1000005.
    b.timestamp.tv_sec = 1;
    b.timestamp.tv_usec = 5;
    kx2host::LogCapture logs;
    ASSERT_EQ(mDriver->queueBuf(b), KX2_OK);
    // The descriptor differs from run to run, so it is put into the text here. The other numbers
    // come straight from the plane and the buffer filled in above, with the end-of-stream flag
    // printed as 0x2000000.
    const std::string line = "[avcD_1] QBUF: INPUT: idx  2 fd " + std::to_string(mem.fd()) +
                             " off 0 size 4096 filled 16 flags 0x2000000 iTag 8 (id=7) oTag 0 "
                             "time-stamp 1000005";
    EXPECT_TRUE(logs.contains(3, "KX2V4l2Driver", line));
}

}  // namespace
