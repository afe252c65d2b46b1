// What the driver wrapper does for the poll thread's outputs: posting events,
// attaching the codec-specific data once, enabling the metadata records.
#include <C2ParamDef.h>
#include <C2PlatformSupport.h>

#include <condition_variable>
#include <mutex>

#include "codec/v4l2/KX2V4l2Driver.h"
#include "common/KX2SimTestUtil.h"
#include "common/KX2TestUtil.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2EventQueue.h"

using namespace kx2;
using namespace kx2::v4l2;
using kx2sim::Node;
using kx2sim::Simulator;
using Props = KX2V4l2Driver::KX2PortProps;
using Strings = std::vector<std::string>;

namespace {

// The Android log priorities as plain numbers: 6 is an error and 5 a warning.
constexpr int kError = 6;
constexpr int kWarn = 5;

// Collects event ids on the queue's thread while the test waits on its own thread. The mutex
// guards the list on both sides.
class Recorder : public EventHandler {
  public:
    KX2Status onEvent(std::shared_ptr<Event> event) override {
        std::lock_guard<std::mutex> lock(mLock);
        mIds.push_back(event->id());
        mCv.notify_all();
        return KX2_OK;
    }
    // Returns a copy of the ids once n have arrived. After two seconds it returns what there is,
    // so a lost event shows up as a failed comparison and not as a hanging test.
    std::vector<uint32_t> waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mLock);
        mCv.wait_for(lock, std::chrono::seconds(2), [&] { return mIds.size() >= n; });
        return mIds;
    }

  private:
    std::mutex mLock;
    std::condition_variable mCv;
    std::vector<uint32_t> mIds;
};

// Uses EXPECT because the ASSERT macros return without a value, which a function with a result
// cannot do. A failure is therefore recorded and the function goes on.
std::shared_ptr<KX2Buffer> NewLinear(uint32_t capacity) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool));
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(C2_OK, pool->fetchLinearBlock(capacity, C2MemoryUsage(), &block));
    return std::make_shared<KX2Buffer>(block, 0);
}

// The bytes must fit the capacity of the block, as nothing is checked here before the copy. A
// failed ASSERT leaves just this helper, not the test that called it.
void Fill(const std::shared_ptr<KX2Buffer>& buffer, const std::vector<uint8_t>& bytes) {
    auto mapping = buffer->linear()->map();
    ASSERT_TRUE(mapping && mapping->writableBase());
    memcpy(mapping->writableBase(), bytes.data(), bytes.size());
    // Narrows the valid range to the bytes just written, so the rest of the block does not count
    // as output data.
    ASSERT_EQ(buffer->linear()->setRange(0, static_cast<uint32_t>(bytes.size())), KX2_OK);
}

// Returns the first info with the index of the codec-specific data, or null. The tests read null
// as proof that nothing was attached.
std::shared_ptr<const C2Info> InitData(const std::shared_ptr<KX2Buffer>& buffer) {
    for (const auto& info : buffer->infos()) {
        if (info && uint32_t(info->index()) == 0xD2010809u) return info;
    }
    return nullptr;
}

class DriverOutputTest : public ::testing::Test {
  protected:
    void SetUp() override { Simulator::Get().reset(); }
    // The descriptor is closed by hand before the driver object goes, and the simulator is reset
    // last, when no driver uses it any more. The driver may be null if a test ended before make.
    void TearDown() override {
        if (mDriver) mDriver->closeDriverFd();
        mDriver.reset();
        Simulator::Get().reset();
    }
    // Opens the node and sets the compressed format on the port that carries the stream: the input
    // for a decoder, the output for an encoder. Calling it again replaces the driver, so the old
    // descriptor has to be closed first.
    void make(std::shared_ptr<EventHandler> listener, Node node, uint32_t compressed) {
        mDriver = std::make_unique<KX2V4l2Driver>(
            "hevcE_3", std::move(listener), std::make_shared<BufferList>("InputList", 64),
            std::make_shared<BufferList>("OutputList", 64),
            std::make_shared<BufferList>("OutputMetadataList", 64),
            std::make_shared<KX2V4l2Driver::ReferenceMap>());
        ASSERT_EQ(mDriver->createDriverFd(node == Node::kDecoder ? "/dev/video32" : "/dev/video33"),
                  KX2_OK);
        Props p;
        p.port = node == Node::kDecoder ? INPUT_PORT : OUTPUT_PORT;
        p.width = 128;
        p.height = 64;
        p.pixelFormat = compressed;
        // A successful call leaves the format in the driver's cached port record. The tests below
        // depend on it, since the codec-specific data and the metadata records follow from the
        // format.
        ASSERT_EQ(mDriver->setResolution(p), KX2_OK);
        mSession = Simulator::Get().lastSession(node);
    }
    std::unique_ptr<KX2V4l2Driver> mDriver;
    std::shared_ptr<kx2sim::Session> mSession;
};

// Without a listener a valid event gives a warning and a null event an error. With one, the events
// travel through the queue to the recorder's thread.
TEST_F(DriverOutputTest, NotifyListenerPostsOrLogs) {
    kx2host::LogCapture logs;
    make(nullptr, Node::kEncoder, HEVC);
    mDriver->notifyListener(std::make_shared<Event>(256));
    EXPECT_TRUE(logs.contains(kWarn, "KX2V4l2Driver",
                              "[hevcE_3] notifyListener : no registered listener !"));
    mDriver->notifyListener(nullptr);
    EXPECT_TRUE(
        logs.contains(kError, "KX2V4l2Driver", "[hevcE_3] notifyListener : invalid event !"));

    auto queue = std::make_shared<EventQueue>("EvtQ_test");
    auto recorder = std::make_shared<Recorder>();
    // The recorder is attached to the queue before the driver gets it, and the queue runs before
    // the first event is posted.
    ASSERT_EQ(recorder->attach(queue), KX2_OK);
    ASSERT_EQ(queue->start(), KX2_OK);
    mDriver->closeDriverFd();
    make(recorder, Node::kEncoder, HEVC);
    mDriver->notifyListener(std::make_shared<Event>(257));
    mDriver->notifyListener(std::make_shared<Event>(256));
    // The ids come in descending order on purpose, so the comparison proves that the events keep
    // the order in which they were posted.
    EXPECT_EQ(recorder->waitFor(2), (std::vector<uint32_t>{257, 256}));
    queue->stop();
}

TEST_F(DriverOutputTest, AttachesTheParameterSetsOfTheFirstOutputOnce) {
    make(nullptr, Node::kEncoder, H264);
    // The low five bits of the byte after the start code give the H.264 unit type: 0x67 is 7
    // (SPS), 0x68 is 8 (PPS), 0x65 is 5 (IDR slice) and 0x41 is 1 (other slice).
    const std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x42, 1, 2, 3, 4};
    const std::vector<uint8_t> pps = {0, 0, 0, 1, 0x68, 0xCE, 5, 6};
    const std::vector<uint8_t> idr = {0, 0, 0, 1, 0x65, 0x88, 7, 7, 7, 7, 7, 7};
    const std::vector<uint8_t> pFrame = {0, 0, 0, 1, 0x41, 0x9A, 7, 7, 7, 7};
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };

    // An output without parameter sets attaches nothing and keeps trying.
    auto plain = NewLinear(4096);
    Fill(plain, pFrame);
    EXPECT_EQ(mDriver->setCSDInfo(plain), KX2_OK);
    EXPECT_EQ(InitData(plain), nullptr);

    auto first = NewLinear(4096);
    Fill(first, cat({sps, pps, idr}));
    ASSERT_EQ(mDriver->setCSDInfo(first), KX2_OK);
    auto csd = InitData(first);
    ASSERT_NE(csd, nullptr);
    // The 8-byte parameter header plus 10 bytes of SPS and 8 of PPS make 26. The IDR slice behind
    // them must not be included.
    EXPECT_EQ(csd->size(), 8u + sps.size() + pps.size());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(csd.get()) + 8;
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sps.size()), sps);

    // Never a second time, even for another output that starts with them.
    auto again = NewLinear(4096);
    Fill(again, cat({sps, pps, idr}));
    EXPECT_EQ(mDriver->setCSDInfo(again), KX2_OK);
    EXPECT_EQ(InitData(again), nullptr);
}

TEST_F(DriverOutputTest, CsdOnlyForH26xAndOnlyFromMappableBuffers) {
    make(nullptr, Node::kEncoder, VP8);
    auto vp8 = NewLinear(4096);
    // These bytes would yield parameter sets on an H.264 port. Nothing may be attached here, so it
    // is the format that decides, not the content.
    Fill(vp8, {0, 0, 0, 1, 0x67, 0x42, 1, 2, 3, 4, 0, 0, 0, 1, 0x65, 0x88, 1, 1});
    EXPECT_EQ(mDriver->setCSDInfo(vp8), KX2_OK);
    EXPECT_EQ(InitData(vp8), nullptr);

    kx2host::LogCapture logs;
    EXPECT_EQ(mDriver->setCSDInfo(nullptr), KX2_ERROR);
    EXPECT_TRUE(
        logs.contains(kError, "KX2V4l2Driver", "[hevcE_3] Mapping of output buffer Failed"));
}

TEST_F(DriverOutputTest, CsdFromARealEncoderOutputThroughTheSimulator) {
    // The synthetic engine answers inside the QBUF, with parameter sets of a
    // known length.
    Simulator::Get().updateKnobs(
        Node::kEncoder, [](kx2sim::Knobs& k) { k.engine = kx2sim::EngineChoice::kSynthetic; });
    make(nullptr, Node::kEncoder, HEVC);
    Props raw;
    raw.port = INPUT_PORT;
    raw.width = 128;
    raw.height = 64;
    raw.pixelFormat = V4L2_NV12_ORNYX;
    ASSERT_EQ(mDriver->setResolution(raw), KX2_OK);
    // Buffers have to be requested on both ports before streaming starts and before the first
    // buffer is queued.
    ASSERT_EQ(mDriver->setNumBuffersVb2QSetup(INPUT_PORT, 64), KX2_OK);
    ASSERT_EQ(mDriver->setNumBuffersVb2QSetup(OUTPUT_PORT, 64), KX2_OK);
    ASSERT_EQ(mDriver->streamon(INPUT_PORT), KX2_OK);
    ASSERT_EQ(mDriver->streamon(OUTPUT_PORT), KX2_OK);

    auto out = NewLinear(256 * 1024);
    v4l2_plane cp{};
    cp.length = out->linear()->capacity();
    cp.reserved[kResFd] = static_cast<uint32_t>(out->linear()->fd());
    cp.reserved[kResOffset] = out->linear()->offset();
    cp.reserved[kResOutputTag] = 0;
    v4l2_buffer cb{};
    cb.type = OUTPUT_PORT;
    cb.memory = V4L2_MEMORY_USERPTR;
    cb.length = 1;
    cb.m.planes = &cp;
    // The output buffer has to be queued before the picture. The engine answers while the input is
    // being queued and needs a place to write by then.
    ASSERT_EQ(mDriver->queueBuf(cb), KX2_OK);

    // An NV12 picture takes one and a half bytes per pixel: 128 * 64 * 3 / 2 = 12288.
    kx2test::ShmBuffer picture(128 * 64 * 3 / 2);
    v4l2_plane ip{};
    ip.bytesused = ip.length = static_cast<uint32_t>(picture.size());
    ip.reserved[kResFd] = static_cast<uint32_t>(picture.fd());
    ip.reserved[kResMarker] = kInputMarker;
    ip.reserved[kResInputTag] = 1;
    v4l2_buffer ib{};
    ib.type = INPUT_PORT;
    ib.memory = V4L2_MEMORY_USERPTR;
    ib.length = 1;
    ib.m.planes = &ip;
    ASSERT_EQ(mDriver->queueBuf(ib), KX2_OK);

    v4l2_plane planes[8] = {};
    v4l2_buffer done{};
    done.type = OUTPUT_PORT;
    done.memory = V4L2_MEMORY_USERPTR;
    done.length = 1;
    done.m.planes = planes;
    // No poll thread runs here, so the test takes the finished buffer from the device itself.
    ASSERT_EQ(kx2test::Io().ioctl(mDriver->driverFd(), VIDIOC_DQBUF, &done), 0);
    // The range must match what the driver reported before the parameter sets are looked for,
    // because the buffer's own range knows nothing of the encoded size yet.
    ASSERT_EQ(out->linear()->setRange(planes[0].data_offset, planes[0].bytesused), KX2_OK);
    ASSERT_EQ(mDriver->setCSDInfo(out), KX2_OK);
    auto csd = InitData(out);
    ASSERT_NE(csd, nullptr);
    // VPS, SPS and PPS as the synthetic engine writes them: 14 + 14 + 12 bytes.
    EXPECT_EQ(csd->size(), 8u + 40u);
}

TEST_F(DriverOutputTest, EnablesTheMetadataRecordsOfTheFormat) {
    struct Case {
        uint32_t format;
        Strings calls;
        bool warns;
    };
    // The first call is the same for all formats. The second is 29 for H264 and HEVC and 30 for
    // VP9, while MPEG2 has none and logs a warning, yet the result is still KX2_OK.
    const Case cases[] = {
        {H264, {"S_CTRL 0x992011=25", "S_CTRL 0x992011=29"}, false},
        {HEVC, {"S_CTRL 0x992011=25", "S_CTRL 0x992011=29"}, false},
        {VP9, {"S_CTRL 0x992011=25", "S_CTRL 0x992011=30"}, false},
        {MPEG2, {"S_CTRL 0x992011=25"}, true},
    };
    const std::list<std::unique_ptr<C2Info>> none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Simulator::Get().reset();
        make(nullptr, Node::kDecoder, c.format);
        // Removes the open and the format call that make caused, so just the metadata controls
        // remain.
        mSession->clearTrace();
        kx2host::LogCapture logs;
        EXPECT_EQ(mDriver->enableMetaDataInfos(none), KX2_OK);
        EXPECT_EQ(mSession->calls(), c.calls);
        EXPECT_EQ(logs.contains(kWarn, "KX2V4l2Driver", "[hevcE_3] Can't enable colorspace"),
                  c.warns);
        mDriver->closeDriverFd();
    }

    // Failures: the crop record, then the color record.
    Simulator::Get().reset();
    make(nullptr, Node::kDecoder, H264);
    kx2host::LogCapture logs;
    // The number picks which S_CTRL of the session fails. With 1 it is the first, so the crop
    // record fails and the color record is not reached.
    mSession->updateKnobs([](kx2sim::Knobs& k) { k.failRequests[VIDIOC_S_CTRL] = 1; });
    EXPECT_EQ(mDriver->enableMetaDataInfos(none), KX2_ERROR);
    EXPECT_TRUE(
        logs.contains(kError, "KX2V4l2Driver", "[hevcE_3] Failed to set output crop metadata"));
    // The count goes on from the failed call: the crop record is now the second S_CTRL and passes,
    // and the color record is the third and fails.
    mSession->updateKnobs([](kx2sim::Knobs& k) { k.failRequests[VIDIOC_S_CTRL] = 3; });
    EXPECT_EQ(mDriver->enableMetaDataInfos(none), KX2_ERROR);
    EXPECT_TRUE(logs.contains(kError, "KX2V4l2Driver", "[hevcE_3] Failed to set colorspace"));
}

}  // namespace
