// The poll thread against the simulated driver: scripted decoder and encoder
// sessions, with a handler that records every event and payload it posts.
#include <C2Config.h>
#include <C2ParamDef.h>
#include <C2PlatformSupport.h>
#include <cutils/trace.h>
#include <sys/eventfd.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "codec/KX2Codec.h"
#include "codec/v4l2/KX2V4l2Driver.h"
#include "common/KX2SimTestUtil.h"
#include "common/KX2TestUtil.h"
#include "params/KX2ConfigUtils.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2EventQueue.h"

using namespace kx2;
using namespace kx2::v4l2;
using kx2sim::AccessUnit;
using kx2sim::Knobs;
using kx2sim::Node;
using kx2sim::Simulator;
using Props = KX2V4l2Driver::KX2PortProps;

namespace {

using kx2test::BlockPool;

constexpr int kError = 6;
constexpr uint32_t kOutputs = KX2Codec::EVT_CODEC_OUTPUTS_DONE;
constexpr uint32_t kInputs = KX2Codec::EVT_CODEC_INPUTS_DONE;
constexpr uint32_t kReconfig = KX2Codec::EVT_CODEC_RECONFIG;
constexpr uint32_t kCodecError = KX2Codec::EVT_CODEC_ERROR;
constexpr uint32_t kSyncMarker = 9999;  // posted by the test itself, not recorded

// The bundle is held by value, so the payload and the buffers it shares stay alive after the event
// itself is gone.
struct Got {
    uint32_t id;
    Bundle info;
};

// Records every event the codec posts, in the order the queue runs them.
class Recorder : public EventHandler {
  public:
    // Runs on the queue's side while the test thread reads, hence the lock. The marker is left out
    // of mGot, so the counts given to waitFor() cover real events alone.
    KX2Status onEvent(std::shared_ptr<Event> event) override {
        std::lock_guard<std::mutex> lock(mLock);
        if (event->id() != kSyncMarker) mGot.push_back({event->id(), event->info()});
        mCv.notify_all();
        return KX2_OK;
    }
    // The events so far once there are `n` (bounded: a missing event fails
    // the comparison that follows instead of hanging).
    std::vector<Got> waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mLock);
        // The wait releases mLock so that onEvent() can get in. It ends at `n` or more events, so
        // a test that must rule out extra ones has to compare the whole list or call sync() as
        // well.
        mCv.wait_for(lock, std::chrono::seconds(3), [&] { return mGot.size() >= n; });
        return mGot;
    }
    // Everything posted before this call has run once it returns.
    std::vector<Got> sync() {
        // Must run before mLock is taken: onEvent() needs that lock to handle the marker, and
        // holding it here would deadlock with the wait.
        postSyncAndWait(std::make_shared<Event>(kSyncMarker));
        std::lock_guard<std::mutex> lock(mLock);
        return mGot;
    }

  private:
    // Guards mGot; both readers return a copy so that tests can look at it without the lock.
    std::mutex mLock;
    std::condition_variable mCv;
    std::vector<Got> mGot;
};

std::vector<uint32_t> Ids(const std::vector<Got>& got) {
    std::vector<uint32_t> ids;
    for (const Got& g : got) ids.push_back(g.id);
    return ids;
}

// Splits the mixed stream by event id and keeps the order. Inputs and outputs can interleave
// differently from run to run, so most tests compare each kind by itself.
std::vector<Got> Only(const std::vector<Got>& got, uint32_t id) {
    std::vector<Got> out;
    for (const Got& g : got) {
        if (g.id == id) out.push_back(g);
    }
    return out;
}

// Expects exactly one picture or bitstream per event and nothing in `others`. The checks are
// EXPECTs because gtest's ASSERTs cannot be used in a function that returns a value, so callers
// must test the result for null.
std::shared_ptr<KX2Buffer> OutputOf(const Got& g) {
    std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> done;
    EXPECT_EQ(g.info.get(KX2Codec::kKeyBuffers, &done), KX2_OK);
    if (!done) return nullptr;
    EXPECT_EQ(done->outputs.size(), 1u);
    EXPECT_TRUE(done->others.empty());
    return done->outputs.empty() ? nullptr : done->outputs.front();
}

uint64_t FrameOf(const Got& g) {
    std::shared_ptr<KX2Codec::InputBuffersDoneInfo> done;
    EXPECT_EQ(g.info.get(KX2Codec::kKeyBuffers, &done), KX2_OK);
    // An all-ones index marks a payload that is absent or does not hold exactly one frame; it then
    // shows up as a mismatch in the caller's list.
    if (!done || done->frameIndices.size() != 1) return ~0ull;
    return done->frameIndices.front();
}

std::vector<uint64_t> InputFrames(const std::vector<Got>& got) {
    std::vector<uint64_t> frames;
    for (const Got& g : Only(got, kInputs)) frames.push_back(FrameOf(g));
    return frames;
}

template <typename T>
const T* InfoOf(const std::shared_ptr<KX2Buffer>& buffer, uint32_t index) {
    for (const auto& info : buffer->infos()) {
        // The full 32-bit index and a minimum size are checked before the cast, as the cast itself
        // verifies nothing. The pointer returned belongs to the buffer and is valid while
        // something holds that buffer.
        if (info && uint32_t(info->index()) == index && info->size() >= sizeof(T)) {
            return static_cast<const T*>(static_cast<const C2Param*>(info.get()));
        }
    }
    return nullptr;
}

std::vector<uint32_t> InfoIndices(const std::shared_ptr<KX2Buffer>& buffer) {
    std::vector<uint32_t> out;
    for (const auto& info : buffer->infos()) out.push_back(info->index());
    return out;
}

std::shared_ptr<KX2Buffer> NewLinear(uint32_t capacity) {
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(
        C2_OK,
        BlockPool(C2BlockPool::BASIC_LINEAR)->fetchLinearBlock(capacity, C2MemoryUsage(), &block));
    return std::make_shared<KX2Buffer>(block, 0);
}

std::shared_ptr<KX2Buffer> NewPicture(uint32_t w, uint32_t h) {
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK,
              BlockPool(C2BlockPool::BASIC_GRAPHIC)
                  ->fetchGraphicBlock(w, h, PixFormat::ORNYX_NV12_RAKZ, C2MemoryUsage(), &block));
    return std::make_shared<KX2Buffer>(block);
}

// Complete 32-bit indices, compared as the infos report them.
constexpr uint32_t kFrameRate = 0xD2002000;
constexpr uint32_t kCrop = 0xF2008009;
constexpr uint32_t kMisr = 0xF200800E;
constexpr uint32_t kSar = 0xF2008000;
constexpr uint32_t kAspects = 0xC2001809;
constexpr uint32_t kInitData = 0xD2010809;

class PollThreadTest : public ::testing::Test {
  public:
    // The simulator is one object for the whole process, so knobs and sessions from an earlier
    // test would leak into this one without the reset.
    void SetUp() override { Simulator::Get().reset(); }
    // The driver is closed before the simulator is reset, since a running poll thread still uses
    // the session.
    void TearDown() override {
        close();
        Simulator::Get().reset();
    }

    void start(Node node) {
        mQueue = std::make_shared<EventQueue>("EvtQ_polltest");
        mRecorder = std::make_shared<Recorder>();
        // The recorder is attached before the queue starts and before the driver exists, so not
        // even the first event can be missed.
        ASSERT_EQ(mRecorder->attach(mQueue), KX2_OK);
        ASSERT_EQ(mQueue->start(), KX2_OK);
        // The driver shares these lists with the fixture: the queue helpers store buffers in them,
        // and the poll thread looks up returned indices and removes the entries.
        mIn = std::make_shared<BufferList>("InputList", 64);
        mOut = std::make_shared<BufferList>("OutputList", 64);
        mMeta = std::make_shared<BufferList>("OutputMetadataList", 64);
        mRefs = std::make_shared<KX2V4l2Driver::ReferenceMap>();
        mDriver = std::make_unique<KX2V4l2Driver>("avcD_7", mRecorder, mIn, mOut, mMeta, mRefs);
        ASSERT_EQ(mDriver->createDriverFd(node == Node::kDecoder ? "/dev/video32" : "/dev/video33"),
                  KX2_OK);
        ASSERT_EQ(mDriver->createPollFd(), KX2_OK);
        ASSERT_EQ(mDriver->subscribeEvents(), KX2_OK);
        // Fetched right after this fixture opened its device, so the last session is its own.
        // Tests use it to inject events and to read the driver calls made.
        mSession = Simulator::Get().lastSession(node);
        ASSERT_TRUE(mSession);
    }

    void setFormat(PortType port, uint32_t format) {
        Props p;
        p.port = port;
        p.width = kWidth;
        p.height = kHeight;
        p.pixelFormat = format;
        ASSERT_EQ(mDriver->setResolution(p), KX2_OK);
    }

    void stream() {
        // 64 matches the capacity of the three lists, so an index handed out by a list is within
        // what the driver was set up for.
        ASSERT_EQ(mDriver->setNumBuffersVb2QSetup(INPUT_PORT, 64), KX2_OK);
        ASSERT_EQ(mDriver->setNumBuffersVb2QSetup(OUTPUT_PORT, 64), KX2_OK);
        ASSERT_EQ(mDriver->getNumPlanesAndMetdataSize(INPUT_PORT), KX2_OK);
        int32_t metadataSize = 0;
        // queuePicture() later reads the plane count and the metadata size from the cached port
        // properties, so this query has to come before any picture is queued.
        ASSERT_EQ(mDriver->getNumPlanesAndMetdataSize(OUTPUT_PORT, &metadataSize), KX2_OK);
        ASSERT_EQ(mDriver->streamon(INPUT_PORT), KX2_OK);
        ASSERT_EQ(mDriver->streamon(OUTPUT_PORT), KX2_OK);
    }

    // A decoder streaming 128x64 H264 into bandwidth-compressed NV12 with the
    // crop and color records on.
    void openDecoder(std::function<void(Knobs&)> knobs = {}, bool startThread = true) {
        // Knobs are set before the device is opened, so that they hold from the session's first
        // call.
        if (knobs) Simulator::Get().updateKnobs(Node::kDecoder, knobs);
        start(Node::kDecoder);
        setFormat(INPUT_PORT, H264);
        setFormat(OUTPUT_PORT, kFmtNv12Rakz);
        // The records are switched on before stream() asks for the number of planes and the
        // metadata size.
        ASSERT_EQ(mDriver->enableMetaDataInfos({}), KX2_OK);
        stream();
        ASSERT_EQ(mDriver->createPollThread(), KX2_OK);
        // With `startThread` false, a test can prepare finished buffers or a stop request before
        // the loop first polls.
        if (startThread) {
            ASSERT_EQ(mDriver->startPollThread(), KX2_OK);
        }
    }

    // Raw frames in, H264 out. Unlike the decoder, no metadata records are switched on, and the
    // output buffers have a single plane.
    void openEncoder(std::function<void(Knobs&)> knobs = {}) {
        if (knobs) Simulator::Get().updateKnobs(Node::kEncoder, knobs);
        start(Node::kEncoder);
        setFormat(INPUT_PORT, V4L2_NV12_ORNYX);
        setFormat(OUTPUT_PORT, H264);
        stream();
        ASSERT_EQ(mDriver->createPollThread(), KX2_OK);
        ASSERT_EQ(mDriver->startPollThread(), KX2_OK);
    }

    void close() {
        // The thread is stopped first, because it polls the descriptors that are closed next, and
        // the queue last, because the thread posts to it. Results are ignored, as the thread may
        // be stopped already or never created. With mDriver reset the block is skipped, so
        // TearDown() may call this again after a test did.
        if (mDriver) {
            mDriver->stopPollThread();
            mDriver->unsubscribeEvents();
            mDriver->closePollFd();
            mDriver->closeDriverFd();
            mDriver.reset();
        }
        if (mQueue) mQueue->stop();
    }

    // Queues a decoder picture with its metadata buffer under the same index.
    std::shared_ptr<KX2Buffer> queuePicture() {
        auto picture = NewPicture(kWidth, kHeight);
        // The cached values were filled by stream(). With two planes the picture needs a metadata
        // buffer as well.
        const Props out = mDriver->getPortPropsCached(OUTPUT_PORT);
        int32_t index = -1;
        EXPECT_EQ(mOut->store(picture, index), KX2_OK);
        v4l2_plane planes[2] = {};
        planes[0].bytesused = out.bufferSize;
        planes[0].length = picture->graphic()->allocSize();
        planes[0].reserved[kResFd] = picture->graphic()->fd();
        planes[0].reserved[kResOffset] = picture->graphic()->offset();
        // Each output buffer gets its own tag, starting at 0. Tests that expect tag 0 in a log
        // line or in the reference map depend on a fresh counter.
        planes[0].reserved[kResOutputTag] = mTag++;
        if (out.planes >= 2) {
            auto meta = NewLinear(out.metadataSize);
            int32_t metaIndex = -1;
            EXPECT_EQ(mMeta->store(meta, metaIndex), KX2_OK);
            // One v4l2_buffer carries one index for both planes, so picture and metadata must sit
            // under the same index in their lists. That holds as long as the two lists are filled
            // and emptied in step.
            EXPECT_EQ(metaIndex, index);
            planes[1].length = meta->linear()->capacity();
            planes[1].reserved[kResFd] = static_cast<uint32_t>(meta->linear()->fd());
        }
        v4l2_buffer b{};
        b.index = static_cast<uint32_t>(index);
        b.type = OUTPUT_PORT;
        b.memory = V4L2_MEMORY_USERPTR;
        b.length = out.planes;
        // The plane array is on this function's stack, so the pointer is good for the queueBuf()
        // call and no longer.
        b.m.planes = planes;
        EXPECT_EQ(mDriver->queueBuf(b), KX2_OK);
        // Returned so that a test can check that the very same object comes back in the event.
        return picture;
    }

    // Queues an encoder output buffer.
    std::shared_ptr<KX2Buffer> queueBitstream() {
        auto out = NewLinear(256 * 1024);
        int32_t index = -1;
        EXPECT_EQ(mOut->store(out, index), KX2_OK);
        v4l2_plane plane{};
        plane.length = out->linear()->capacity();
        plane.reserved[kResFd] = static_cast<uint32_t>(out->linear()->fd());
        plane.reserved[kResOffset] = out->linear()->offset();
        plane.reserved[kResOutputTag] = mTag++;
        v4l2_buffer b{};
        b.index = static_cast<uint32_t>(index);
        b.type = OUTPUT_PORT;
        b.memory = V4L2_MEMORY_USERPTR;
        b.length = 1;
        b.m.planes = &plane;
        EXPECT_EQ(mDriver->queueBuf(b), KX2_OK);
        return out;
    }

    // Queues an input of `bytes` (empty: an end-of-stream marker) for `frame`.
    void queueInput(uint64_t frame, const std::vector<uint8_t>& bytes, uint64_t timestampUs,
                    uint32_t flags = 0, uint32_t capacity = 4096) {
        auto input = NewLinear(capacity);
        if (!bytes.empty()) {
            // The bytes must fit `capacity`, which is not checked; queueRaw() passes a larger one
            // for that reason. The mapping ends with this block, before the buffer is queued.
            auto mapping = input->linear()->map();
            ASSERT_TRUE(mapping && mapping->writableBase());
            memcpy(mapping->writableBase(), bytes.data(), bytes.size());
        }
        // The frame number set here is what the input-done event reports and InputFrames()
        // collects.
        input->setInputIndex(frame);
        int32_t index = -1;
        ASSERT_EQ(mIn->store(input, index), KX2_OK);
        v4l2_plane plane{};
        plane.bytesused = static_cast<uint32_t>(bytes.size());
        plane.length = input->linear()->capacity();
        plane.reserved[kResFd] = static_cast<uint32_t>(input->linear()->fd());
        plane.reserved[kResOffset] = input->linear()->offset();
        plane.reserved[kResMarker] = kInputMarker;
        // The tag is one above the frame number: frame 10 goes out as 11, while the finished
        // picture is expected to report inputIndex() 10 again.
        plane.reserved[kResInputTag] = static_cast<uint32_t>(frame + 1);
        v4l2_buffer b{};
        b.index = static_cast<uint32_t>(index);
        b.type = INPUT_PORT;
        b.memory = V4L2_MEMORY_USERPTR;
        b.length = 1;
        b.m.planes = &plane;
        b.flags = flags;
        // Splits microseconds into the two timeval fields: 1234567 becomes 1 s and 234567 us.
        b.timestamp.tv_sec = static_cast<time_t>(timestampUs / 1000000);
        b.timestamp.tv_usec = static_cast<suseconds_t>(timestampUs % 1000000);
        ASSERT_EQ(mDriver->queueBuf(b), KX2_OK);
    }

    void queueAu(uint64_t frame, AccessUnit au, uint64_t timestampUs) {
        // A width of 0 means that the test does not care about the size, and the port's 128x64 is
        // used. An access unit with its own width keeps both of its values, which is how a
        // resolution change is triggered.
        if (au.width == 0) {
            au.width = kWidth;
            au.height = kHeight;
        }
        queueInput(frame, kx2sim::MakeAccessUnit(au), timestampUs);
    }

    // A raw encoder frame of the input port's size.
    void queueRaw(uint64_t frame, uint64_t timestampUs) {
        Props raw;
        raw.port = INPUT_PORT;
        // The frame size is asked from the driver instead of computed, and serves as both payload
        // length and capacity, since the default of 4096 could be too small.
        ASSERT_EQ(mDriver->getResolutionAndBufSize(raw), KX2_OK);
        std::vector<uint8_t> bytes(raw.bufferSize, 0x80);
        queueInput(frame, bytes, timestampUs, 0, raw.bufferSize);
    }

    static AccessUnit Au(uint8_t flags = 0, uint8_t extraOutputs = 0) {
        AccessUnit au;
        au.flags = flags;
        au.extraOutputs = extraOutputs;
        return au;
    }

    static constexpr uint32_t kWidth = 128;
    static constexpr uint32_t kHeight = 64;

    std::shared_ptr<EventQueue> mQueue;
    std::shared_ptr<Recorder> mRecorder;
    std::shared_ptr<BufferList> mIn, mOut, mMeta;
    std::shared_ptr<KX2V4l2Driver::ReferenceMap> mRefs;
    std::unique_ptr<KX2V4l2Driver> mDriver;
    std::shared_ptr<kx2sim::Session> mSession;
    // Next output tag. A test that opens several sessions resets it when it wants the tags to
    // start at 0 again.
    uint32_t mTag = 0;
};

TEST_F(PollThreadTest, DecodedPicturesCarryIndicesTimestampFlagsCropAndMetadataInfos) {
    openDecoder([](Knobs& k) {
        k.writeSar = true;
        k.sarWidth = 4;
        k.sarHeight = 3;
        k.colorRange = 1;
        k.colorPrimaries = 9;
        k.colorTransfer = 16;
        k.colorMatrix = 9;
    });
    std::vector<std::shared_ptr<KX2Buffer>> pictures;
    // All pictures are queued before the first access unit, so the order in which they come back
    // can be compared with `pictures`.
    for (int i = 0; i < 3; ++i) pictures.push_back(queuePicture());
    queueAu(10, Au(kx2sim::kAuKeyframe), 0);
    queueAu(11, Au(), 33333);
    queueAu(12, Au(kx2sim::kAuCorrupt), 66666);

    // Three inputs and three outputs.
    const std::vector<Got> got = mRecorder->waitFor(6);
    EXPECT_EQ(InputFrames(got), (std::vector<uint64_t>{10, 11, 12}));
    const std::vector<Got> outputs = Only(got, kOutputs);
    ASSERT_EQ(outputs.size(), 3u);
    Props port9;
    port9.port = OUTPUT_PORT;
    ASSERT_EQ(mDriver->getResolutionAndBufSize(port9), KX2_OK);
    ASSERT_GT(port9.bufferSize, 0u);

    // `frameRate` tells whether the picture has a previous time stamp to measure an interval from.
    struct Expect {
        uint64_t frame, timestamp, flags;
        bool frameRate;
    };
    const Expect expects[] = {
        {10, 0, BufFlag::I, false},  // the first time stamp equals the initial 0
        {11, 33333, 0, true},
        {12, 66666, BufFlag::CORRUPT, true},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto out = OutputOf(outputs[i]);
        ASSERT_TRUE(out);
        // Compares the pointers: the queued object itself must return, not a copy of it.
        EXPECT_EQ(out, pictures[i]);
        EXPECT_EQ(out->inputIndex(), expects[i].frame);
        EXPECT_EQ(out->outputIndex(), i);
        EXPECT_EQ(out->timestamp(), expects[i].timestamp);
        EXPECT_EQ(out->flags(), expects[i].flags);
        EXPECT_EQ(out->graphic()->compressedSize(), port9.bufferSize);
        const C2Rect crop = out->graphic()->crop();
        EXPECT_EQ(std::vector<uint32_t>({crop.left, crop.top, crop.width, crop.height}),
                  std::vector<uint32_t>({0, 0, kWidth, kHeight}));

        // The order is part of the check: the frame rate comes before the infos read from the
        // metadata plane.
        std::vector<uint32_t> indices = {kCrop, kMisr, kAspects, kSar};
        if (expects[i].frameRate) indices.insert(indices.begin(), kFrameRate);
        EXPECT_EQ(InfoIndices(out), indices);
        if (expects[i].frameRate) {
            auto rate = InfoOf<C2StreamFrameRateInfo::output>(out, kFrameRate);
            ASSERT_TRUE(rate);
            // The interval is the distance to the previous output, 66666 - 33333 = 33333 us for
            // the third picture, which gives about 30 frames per second.
            EXPECT_FLOAT_EQ(rate->value, static_cast<float>(1000000.0 / 33333.0));
        }
        auto cropInfo = InfoOf<C2StreamVideoCropInfo>(out, kCrop);
        ASSERT_TRUE(cropInfo);
        EXPECT_EQ(cropInfo->displayWidth, kWidth);
        EXPECT_EQ(cropInfo->bitDepth_y, 8u);
        auto aspects = InfoOf<C2StreamColorAspectsInfo>(out, kAspects);
        ASSERT_TRUE(aspects);
        // Follows from the knobs above: range 1 is full, primaries 9 and matrix 9 are BT.2020, and
        // transfer 16 is ST 2084.
        EXPECT_EQ(aspects->range, C2Color::RANGE_FULL);
        EXPECT_EQ(aspects->primaries, C2Color::PRIMARIES_BT2020);
        EXPECT_EQ(aspects->transfer, C2Color::TRANSFER_ST2084);
        EXPECT_EQ(aspects->matrix, C2Color::MATRIX_BT2020);
        auto sar = InfoOf<C2StreamVideoSARInfo>(out, kSar);
        ASSERT_TRUE(sar);
        EXPECT_EQ(sar->aspectWidth, 4u);
        EXPECT_EQ(sar->aspectHeight, 3u);
        auto misr = InfoOf<C2StreamVideoMISRInfo>(out, kMisr);
        ASSERT_TRUE(misr);
        EXPECT_EQ(misr->misr_info[1].words[3], 0x88888888u);
    }
    // Every entry was popped, the pictures' metadata buffers too (an input's
    // entry goes right after its event is posted: join the thread first).
    ASSERT_EQ(mDriver->stopPollThread(), KX2_OK);
    EXPECT_EQ(mIn->listDepth(), 0u);
    EXPECT_EQ(mOut->listDepth(), 0u);
    EXPECT_EQ(mMeta->listDepth(), 0u);
}

TEST_F(PollThreadTest, MoreOutputsDroppedBuffersAndEndOfStream) {
    openDecoder();
    std::vector<std::shared_ptr<KX2Buffer>> pictures;
    // Five pictures are just enough: two for frame 20, one for the dropped frame 21, one for frame
    // 22 and one for the end of stream.
    for (int i = 0; i < 5; ++i) pictures.push_back(queuePicture());
    queueAu(20, Au(0, 1), 0);                 // two pictures, the first says more follow
    queueAu(21, Au(kx2sim::kAuDrop), 33333);  // its picture comes back unfilled
    queueAu(22, Au(), 66666);
    queueInput(23, {}, 99999, kBufFlagEos);  // an empty end-of-stream input

    const std::vector<Got> got = mRecorder->waitFor(8);
    // Four inputs and four outputs make the 8 events waited for. The sync then lets a wrongly
    // posted dropped picture show up as a ninth.
    const std::vector<Got> after = mRecorder->sync();
    EXPECT_EQ(InputFrames(after), (std::vector<uint64_t>{20, 21, 22, 23}));
    const std::vector<Got> outputs = Only(after, kOutputs);
    ASSERT_EQ(outputs.size(), 4u);
    struct Expect {
        size_t picture;
        uint64_t inputIndex, flags;
    };
    // The end-of-stream picture belongs to no frame and reports 0xFFFFFFFF, which is 32 bits of
    // ones even though the index is 64 bits wide.
    const Expect expects[] = {
        {0, 20, BufFlag::INPUT_PENDING},
        {1, 20, 0},
        {3, 22, 0},  // picture 2 was dropped: never posted
        {4, 0xFFFFFFFF, BufFlag::EOS | BufFlag::EMPTY},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto out = OutputOf(outputs[i]);
        ASSERT_TRUE(out);
        EXPECT_EQ(out, pictures[expects[i].picture]);
        EXPECT_EQ(out->inputIndex(), expects[i].inputIndex);
        EXPECT_EQ(out->flags(), expects[i].flags);
    }
    // The dropped picture did not move the previous time stamp: frame 22's
    // rate is measured from frame 20's.
    auto rate = InfoOf<C2StreamFrameRateInfo::output>(OutputOf(outputs[2]), kFrameRate);
    ASSERT_TRUE(rate);
    EXPECT_FLOAT_EQ(rate->value, static_cast<float>(1000000.0 / 66666.0));
    // The end-of-stream picture's empty metadata plane was not read.
    auto eos = OutputOf(outputs[3]);
    EXPECT_EQ(InfoOf<C2StreamVideoCropInfo>(eos, kCrop), nullptr);
    // A picture's list entries go after its event is posted: read the depths
    // once the thread is joined.
    ASSERT_EQ(mDriver->stopPollThread(), KX2_OK);
    EXPECT_EQ(mOut->listDepth(), 0u);
    EXPECT_EQ(mMeta->listDepth(), 0u);
    EXPECT_EQ(pictures[2].use_count(), 1);  // nobody else kept the dropped picture
}

// Pictures of one rate may share their rate info; a picture after the rate
// changed must not get the old one, nor one that changed under the pictures
// already out.
TEST_F(PollThreadTest, TheFrameRateFollowsTheStreamWhenItChanges) {
    openDecoder();
    for (int i = 0; i < 5; ++i) queuePicture();
    // The differences are 33333, 33333, 50000 and 33333, so the rate goes from about 30 to 20 and
    // back.
    const uint64_t stamps[] = {0, 33333, 66666, 116666, 149999};
    for (uint64_t i = 0; i < 5; ++i) queueAu(30 + i, Au(), stamps[i]);

    // All ten events are awaited before any rate is read. An info that was shared and then altered
    // in place would therefore show a wrong rate on the earlier pictures.
    const std::vector<Got> outputs = Only(mRecorder->waitFor(10), kOutputs);
    ASSERT_EQ(outputs.size(), 5u);
    const double intervals[] = {33333, 33333, 50000, 33333};
    // Starts at 1, since the first picture's time stamp of 0 gives no interval; intervals[i - 1]
    // leads up to picture i.
    for (size_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto rate = InfoOf<C2StreamFrameRateInfo::output>(OutputOf(outputs[i]), kFrameRate);
        ASSERT_TRUE(rate);
        EXPECT_FLOAT_EQ(rate->value, static_cast<float>(1000000.0 / intervals[i - 1]));
    }
}

TEST_F(PollThreadTest, ReturnedBuffersTheListsDoNotKnowAreLoggedAndSkipped) {
    openDecoder();
    kx2host::LogCapture logs;
    // A capture buffer queued behind the list's back, under index 40: the
    // driver fills it first.
    auto stray = NewPicture(kWidth, kHeight);
    v4l2_plane planes[2] = {};
    planes[0].length = stray->graphic()->allocSize();
    planes[0].reserved[kResFd] = stray->graphic()->fd();
    // Far from the tags that queuePicture() hands out, so the two cannot be confused.
    planes[0].reserved[kResOutputTag] = 500;
    auto strayMeta = NewLinear(mDriver->getPortPropsCached(OUTPUT_PORT).metadataSize);
    planes[1].length = strayMeta->linear()->capacity();
    planes[1].reserved[kResFd] = static_cast<uint32_t>(strayMeta->linear()->fd());
    v4l2_buffer b{};
    // Within the 64 buffers the driver was set up for, so queueing succeeds, but the output list
    // has no entry there.
    b.index = 40;
    b.type = OUTPUT_PORT;
    b.memory = V4L2_MEMORY_USERPTR;
    b.length = 2;
    b.m.planes = planes;
    ASSERT_EQ(mDriver->queueBuf(b), KX2_OK);
    auto known = queuePicture();
    queueAu(80, Au(), 0);
    queueAu(81, Au(), 33333);
    // The stray picture posts nothing; the loop goes on with the known one.
    const std::vector<Got> got = mRecorder->waitFor(3);
    EXPECT_EQ(InputFrames(got), (std::vector<uint64_t>{80, 81}));
    const std::vector<Got> outputs = Only(got, kOutputs);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(OutputOf(outputs[0]), known);
    EXPECT_EQ(OutputOf(outputs[0])->inputIndex(), 81u);
    EXPECT_TRUE(logs.contains(kError, "KX2V4L2PollThread",
                              "[avcD_7] No mapping in the output buf list for id=40"));
    ASSERT_EQ(mDriver->stopPollThread(), KX2_OK);  // the known picture's entries are gone
    EXPECT_EQ(mMeta->listDepth(), 0u);
}

TEST_F(PollThreadTest, HeldReferencesStayInTheMapUntilTheDriverReleasesThem) {
    openDecoder([](Knobs& k) { k.holdReleaseAfter = 2; });
    kx2host::LogCapture logs;
    for (int i = 0; i < 3; ++i) queuePicture();
    queueAu(30, Au(kx2sim::kAuHoldReference), 0);
    // One input and one output: a held picture is delivered like any other, and the map keeps an
    // additional reference to it.
    std::vector<Got> got = mRecorder->waitFor(2);
    auto held = OutputOf(Only(got, kOutputs).at(0));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->flags(), 0u);  // the reference bit is no buffer flag
    ASSERT_EQ(mRefs->size(), 1u);
    // The key is 0, as for the first picture queued by this fixture.
    ASSERT_EQ(mRefs->count(0), 1u);
    EXPECT_EQ(mRefs->at(0), held);

    // Two further pictures make the driver release it; the reconfig event
    // behind the release tells when the thread has handled it.
    queueAu(31, Au(), 33333);
    queueAu(32, Au(), 66666);
    const InsufficientPayload marker{kHeight, kWidth, 8};
    // All six buffer events are in before the marker is injected, so the driver's release is
    // already ahead of it in the event queue.
    got = mRecorder->waitFor(6);
    mSession->injectEvent(kEventInsufficient, &marker, sizeof(marker));
    got = mRecorder->waitFor(7);
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got.back().id, kReconfig);
    EXPECT_TRUE(mRefs->empty());
    // The release found its picture, so the error that the second release below provokes must not
    // have been logged yet.
    EXPECT_EQ(logs.count(kError, "KX2V4L2PollThread", "not found in reference list"), 0u);

    // A second release of the same tag only logs.
    const ReleaseRefPayload again{static_cast<uint32_t>(held->graphic()->fd()), 0, 0};
    mSession->injectEvent(kEventReleaseRef, &again, sizeof(again));
    // Again a marker behind the event under test: once its reconfig arrives, the release before it
    // has been handled and its log line can be read.
    mSession->injectEvent(kEventInsufficient, &marker, sizeof(marker));
    got = mRecorder->waitFor(8);
    EXPECT_EQ(Ids(got).back(), kReconfig);
    EXPECT_EQ(Ids(got).size(), 8u);
    EXPECT_TRUE(
        logs.contains(kError, "KX2V4L2PollThread",
                      "[avcD_7] Output buffer with fd:" + std::to_string(held->graphic()->fd()) +
                          " and output-tag:0 not found in reference list"));
}

TEST_F(PollThreadTest, ResolutionChangesWithAndWithoutSufficientResources) {
    struct Case {
        // `width` selects which outcome is checked: nonzero expects a reconfig event, and 0
        // expects the session to go on. `sessionContinue` says whether the command was sent, not
        // whether it succeeded.
        const char* name;
        bool sufficient, failContinue;
        AccessUnit au;
        // RECONFIG payload expected (0 width: none), and whether continue is sent.
        uint32_t width, height, depth;
        bool sessionContinue;
    };
    auto au = [](uint16_t w, uint16_t h, uint8_t depth) {
        AccessUnit a;
        a.width = w;
        a.height = h;
        a.bitDepth = depth;
        return a;
    };
    // A new size asks for a reconfig even when resources suffice, and then reports a depth of 0,
    // whereas the insufficient event passes its depth of 10 on. At an unchanged 128x64 the thread
    // sends session continue by itself, although the bit depth is new.
    const Case cases[] = {
        {"insufficient", false, false, au(256, 128, 10), 256, 128, 10, false},
        {"sufficient at a new size", true, false, au(256, 128, 8), 256, 128, 0, false},
        {"sufficient at the same size", true, false, au(kWidth, kHeight, 10), 0, 0, 0, true},
        {"session continue refused", true, true, au(kWidth, kHeight, 10), 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row opens its own session, so the simulator and the tag counter start over as they
        // do for a separate test.
        Simulator::Get().reset();
        mTag = 0;
        kx2host::LogCapture logs;
        openDecoder([&](Knobs& k) {
            k.sufficientMode = c.sufficient;
            k.failSessionContinue = c.failContinue;
        });
        queuePicture();
        queueAu(40, c.au, 0);
        std::vector<Got> got;
        if (c.width != 0) {
            got = mRecorder->waitFor(1);
            ASSERT_EQ(Ids(got), std::vector<uint32_t>{kReconfig});
            std::shared_ptr<KX2Codec::ReconfigParamsInfo> reconfig;
            ASSERT_EQ(got[0].info.get(KX2Codec::kKeyReconfig, &reconfig), KX2_OK);
            // Exactly two parameters: the picture size first and the color sampling second. Their
            // index and size are asserted before the casts below, which check nothing.
            ASSERT_EQ(reconfig->params.size(), 2u);
            const C2Param& size = *reconfig->params.front();
            const C2Param& sampling = *reconfig->params.back();
            ASSERT_EQ(uint32_t(size.index()), 0xD2001800u);
            ASSERT_EQ(size.size(), 16u);
            const auto& picture = static_cast<const C2StreamPictureSizeInfo&>(size);
            EXPECT_EQ(picture.width, c.width);
            EXPECT_EQ(picture.height, c.height);
            ASSERT_EQ(uint32_t(sampling.index()), 0xD2008004u);
            ASSERT_EQ(sampling.size(), 20u);
            const auto& color = static_cast<const C2StreamVideoColorSamplingInfo&>(sampling);
            EXPECT_EQ(color.bitDepth, c.depth);
            EXPECT_EQ(color.subSampling, 0u);
            EXPECT_EQ(color.location, 0u);
        } else if (!c.failContinue) {
            // The driver resumes on session continue and decodes the picture.
            got = mRecorder->waitFor(2);
            // With a single frame the order is fixed: the picture is posted before the input that
            // it came from.
            EXPECT_EQ(Ids(got), (std::vector<uint32_t>{kOutputs, kInputs}));
        } else {
            // Nothing is posted; an event injected behind tells when it was handled.
            const InsufficientPayload marker{64, 32, 8};
            mSession->injectEvent(kEventInsufficient, &marker, sizeof(marker));
            got = mRecorder->waitFor(1);
            EXPECT_EQ(Ids(got), std::vector<uint32_t>{kReconfig});
            EXPECT_TRUE(
                logs.contains(kError, "KX2V4L2PollThread", "[avcD_7] Session continue failed"));
        }
        // Counted for every row, so a row that wants a reconfig also proves that the thread did
        // not resume the session on its own. A refused command still counts as one: it is not
        // repeated.
        const auto calls = mSession->calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "DECODER_CMD 6"),
                  c.sessionContinue ? 1 : 0);
        // Closes the session while `logs` still exists and before the next row resets the
        // simulator under it.
        close();
    }
}

TEST_F(PollThreadTest, AnErrorPostsOneErrorEventAndEndsTheLoop) {
    // `cause` gets the fixture as an argument, because the row lambdas do not capture `this`.
    struct Case {
        const char* name;
        std::function<void(Knobs&)> knobs;
        std::function<void(PollThreadTest&)> cause;
        const char* message;
    };
    auto inject = [](uint32_t type) {
        // `type` is captured by value; it is a parameter of the outer lambda and is gone by the
        // time the returned one runs.
        return [type](PollThreadTest& t) { t.mSession->injectEvent(type); };
    };
    // The flush-done event does no harm by itself, as a later test shows; here the dequeue that
    // would fetch it fails. The last row queues no picture, so that the input port is the one with
    // something to dequeue.
    const Case cases[] = {
        {"system error", {}, inject(kEventSysError), "Error in dequeueing events"},
        {"hardware overload", {}, inject(kEventHwOverload), "Error in dequeueing events"},
        {"hardware unsupported", {}, inject(kEventHwUnsupported), "Error in dequeueing events"},
        {"failed event dequeue", [](Knobs& k) { k.failDqeventNth = 1; },
         inject(V4L2_EVENT_ZUL_TROM_FLUSH_DONE), "Error in dequeueing events"},
        {"unknown output buffer type", [](Knobs& k) { k.dqbufBadType = true; },
         [](PollThreadTest& t) {
             t.queuePicture();
             t.queueAu(50, Au(), 0);
         },
         "Error in dequeueing output buffer"},
        {"unknown input buffer type", [](Knobs& k) { k.dqbufBadType = true; },
         [](PollThreadTest& t) { t.queueInput(51, {}, 0, kBufFlagEos); },
         "Error in dequeueing input buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator::Get().reset();
        openDecoder(c.knobs);
        c.cause(*this);
        std::vector<Got> got = mRecorder->waitFor(1);
        ASSERT_EQ(Ids(got), std::vector<uint32_t>{kCodecError});
        const Bundle::Item code = got[0].info.lookup(KX2Codec::kKeyErrorCode);
        // The type is checked besides the value, because the receiver looks the code up as a
        // 32-bit integer item.
        EXPECT_EQ(code.type(), Bundle::Item::kInt32);
        EXPECT_EQ(code.i32(), KX2_ERROR);
        EXPECT_EQ(got[0].info.lookup(KX2Codec::kKeyErrorMsg).str(), c.message);

        // The loop has ended: a later error event stays in the driver and
        // stopping only joins the finished thread.
        mSession->injectEvent(kEventSysError);
        EXPECT_EQ(mDriver->stopPollThread(), KX2_OK);
        // Runs after the join, so anything the thread posted is in the queue before the marker and
        // would be seen.
        got = mRecorder->sync();
        EXPECT_EQ(Ids(got), std::vector<uint32_t>{kCodecError});
        EXPECT_GE(mSession->pendingEvents(), 1u);
        close();
    }
}

TEST_F(PollThreadTest, StopsWhileWaitingAndNeverWithoutAThread) {
    // start() opens the device but creates no thread, so there is nothing to start or stop: both
    // report KX2_NO_INIT, as opposed to the KX2_BAD_STATE of a thread that was already joined.
    start(Node::kDecoder);
    EXPECT_EQ(mDriver->startPollThread(), KX2_NO_INIT);
    EXPECT_EQ(mDriver->stopPollThread(), KX2_NO_INIT);
    close();

    // Idle in poll: the eventfd wakes it, nothing is posted.
    Simulator::Get().reset();
    openDecoder();
    EXPECT_EQ(mDriver->stopPollThread(), KX2_OK);
    EXPECT_EQ(mDriver->stopPollThread(), KX2_BAD_STATE);  // nothing left to join
    EXPECT_TRUE(mRecorder->sync().empty());
    close();

    // A stop request beside finished buffers ends the loop before they are taken.
    Simulator::Get().reset();
    openDecoder({}, /*startThread=*/false);
    queuePicture();
    queueAu(61, Au(), 0);
    // Confirms that a finished picture is waiting; otherwise the test would pass without showing
    // that the stop request takes precedence.
    ASSERT_EQ(mSession->doneCount(OUTPUT_PORT), 1u);
    // Written before the thread starts, so its first poll finds the stop request and the finished
    // buffers at the same time.
    ASSERT_EQ(eventfd_write(mDriver->pollFd(), 1), 0);
    // Drops the calls made during setup; what is recorded from here on comes from the thread.
    mSession->clearTrace();
    ASSERT_EQ(mDriver->startPollThread(), KX2_OK);
    EXPECT_EQ(mDriver->stopPollThread(), KX2_OK);
    EXPECT_TRUE(mRecorder->sync().empty());
    EXPECT_TRUE(mSession->calls(true).empty());
    // The entries are still in the lists: the buffers were neither dequeued nor discarded.
    EXPECT_EQ(mOut->listDepth(), 1u);
    EXPECT_EQ(mIn->listDepth(), 1u);
}

TEST_F(PollThreadTest, EncoderOutputsGetTheirRangeAndCodecDataButNoFrameRate) {
    openEncoder([](Knobs& k) { k.encoderDataOffset = 16; });
    auto first = queueBitstream();
    auto second = queueBitstream();
    // Both time stamps differ from the initial 0 and from each other, so the absence of a frame
    // rate below cannot come from an interval of zero.
    queueRaw(70, 1000);
    queueRaw(71, 34333);
    // Two inputs and two outputs.
    const std::vector<Got> got = mRecorder->waitFor(4);
    EXPECT_EQ(InputFrames(got), (std::vector<uint64_t>{70, 71}));
    const std::vector<Got> outputs = Only(got, kOutputs);
    ASSERT_EQ(outputs.size(), 2u);
    auto a = OutputOf(outputs[0]);
    auto b = OutputOf(outputs[1]);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
    EXPECT_EQ(a->flags(), BufFlag::I);
    EXPECT_EQ(b->flags(), 0u);
    EXPECT_EQ(a->timestamp(), 1000u);
    EXPECT_EQ(b->timestamp(), 34333u);
    // The payload starts after the driver's offset and holds just the data.
    EXPECT_EQ(a->linear()->offset(), 16u);
    ASSERT_GT(a->linear()->size(), 0u);
    {
        auto mapping = a->linear()->mapReadOnly();
        ASSERT_TRUE(mapping && mapping->base());
        // The mapping's base is the start of the block, so the offset has to be added to reach the
        // payload. The bytes are an H.264 start code followed by 0x67, whose low five bits are 7,
        // the type of a sequence parameter set.
        const uint8_t* data = mapping->base() + a->linear()->offset();
        EXPECT_EQ(std::vector<uint8_t>(data, data + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    }
    // Parameter sets once, on the first output; no frame rate on bitstream.
    EXPECT_EQ(InfoIndices(a), std::vector<uint32_t>{kInitData});
    EXPECT_TRUE(InfoIndices(b).empty());
    EXPECT_EQ(mDriver->stopPollThread(), KX2_OK);
    // The encoder path still updates the previous time stamp, although it attaches no rate. The
    // member belongs to the poll thread, so reading it is valid once that thread has ended.
    EXPECT_EQ(mDriver->mPrevOutputTimestamp, 34333u);  // read after the join
}

}  // namespace

namespace {

TEST_F(PollThreadTest, DequeuePassesAreTracedAndCountersNeedBothBits) {
    struct Case {
        const char* mask;
        bool counters;
    };
    // Both masks must yield the dequeue sections, which are counted for either row; the counters
    // are expected with the first alone.
    for (const Case& c : {Case{"23", true}, Case{"20", false}}) {
        SCOPED_TRACE(c.mask);
        Simulator::Get().reset();
        mTag = 0;
        kx2host::SetTraceEnabledTags(ATRACE_TAG_VIDEO);
        kx2test::ScopedMasks masks("0", nullptr, c.mask);
        openDecoder();
        // Starts after openDecoder(), so that the records come from handling the one frame.
        kx2host::TraceCapture traces;
        queuePicture();
        queueAu(90, Au(), 0);
        ASSERT_EQ(mRecorder->waitFor(2).size(), 2u);
        ASSERT_EQ(mDriver->stopPollThread(), KX2_OK);  // no pass runs beside the reading
        size_t sections = 0;
        std::vector<std::pair<std::string, int64_t>> counters;
        for (const auto& r : traces.records()) {
            if (r.type == 'B' && r.name == "v4l2_DQBUF") ++sections;
            // rfind() with position 0 tests for a prefix: it picks this codec's counters and skips
            // those of others.
            if (r.type == 'C' && r.name.rfind("avcD_7-", 0) == 0) {
                counters.emplace_back(r.name, r.value);
            }
        }
        EXPECT_GE(sections, 2u);  // one pass per ready port at least
        // The output side is handled first. The done counters carry the frame number, 90, and the
        // pending counters the list depth after the entry was removed, hence 0.
        const std::vector<std::pair<std::string, int64_t>> expected = {{"avcD_7-outputDone", 90},
                                                                       {"avcD_7-outputsPending", 0},
                                                                       {"avcD_7-inputDone", 90},
                                                                       {"avcD_7-inputsPending", 0}};
        EXPECT_EQ(counters, c.counters ? expected : decltype(expected){});
        close();
    }
}

}  // namespace

namespace {

TEST_F(PollThreadTest, EventsWithoutAnActionPostNothing) {
    openDecoder();
    const uint32_t payload[3] = {1, 2, 3};
    // These types must be taken from the driver and then ignored, without an event and without
    // ending the loop.
    for (uint32_t type : {V4L2_EVENT_ZUL_TROM_FLUSH_DONE, kEventUnused4, kEventUnused7}) {
        mSession->injectEvent(type, payload, sizeof(payload));
    }
    const InsufficientPayload marker{kHeight, kWidth, 8};
    // Sent last as a marker: its reconfig being the first event recorded shows that the three
    // before it were handled and posted nothing.
    mSession->injectEvent(kEventInsufficient, &marker, sizeof(marker));
    EXPECT_EQ(Ids(mRecorder->waitFor(1)), std::vector<uint32_t>{kReconfig});
    EXPECT_EQ(Ids(mRecorder->sync()), std::vector<uint32_t>{kReconfig});
    // They were really dequeued; an event left in the driver would make the next poll return at
    // once.
    EXPECT_EQ(mSession->pendingEvents(), 0u);
}

TEST_F(PollThreadTest, ADriverGoingAwayStopsItsRunningThread) {
    openDecoder();
    kx2host::LogCapture logs;
    // Both descriptors are saved because the driver object is about to go, and the fixture's
    // close() then has no driver through which to close them.
    const int deviceFd = mDriver->driverFd();
    const int pollFd = mDriver->pollFd();
    // No stopPollThread() before this: destroying the driver has to end and join the thread, or
    // the thread would go on using a dead object.
    mDriver.reset();  // the thread is still polling
    EXPECT_FALSE(logs.contains(kError, "Thread", "is still running for the dying object"));
    // The device descriptor goes through the test's I/O layer, the event descriptor through the
    // system's close(). That one needs the leading :: because the fixture has a close() of its
    // own.
    kx2test::Io().close(deviceFd);
    ::close(pollFd);
}

}  // namespace

namespace {

// A flush waits until the poll thread has emptied the input list, and the
// component then posts its own flush-done. Every returned input must already
// be queued to the component by then, or its work would miss the flush end.
TEST_F(PollThreadTest, InputsReturnedByAFlushArePostedBeforeTheListDrains) {
    constexpr uint32_t kFlushDone = 7777;  // stands for the component's own event
    // The order under test is a race between the poll thread and the flushing thread, so one pass
    // could succeed by luck; five make that less likely.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        Simulator::Get().reset();
        mTag = 0;
        // No picture is queued and an input comes back only after its
        // picture, so the inputs wait inside the driver.
        openDecoder([](Knobs& k) { k.returnInputFirst = false; });
        for (uint64_t frame = 1; frame <= 3; ++frame) queueAu(frame, Au(), frame * 1000);
        // The counter is read before and after the flush instead of waiting for events, because
        // waiting would give late posts time to arrive and hide a wrong order.
        const int64_t before = mQueue->stats().eventsPosted;
        // Returns once the input list is empty, so each entry must be removed after its event is
        // posted. The other way round, this thread could go on with fewer than three events in the
        // queue.
        ASSERT_EQ(mDriver->flush(FLUSH_BOTH), KX2_OK);
        // The moment the wait sees the list empty, all three are posted.
        EXPECT_EQ(mQueue->stats().eventsPosted - before, 3);
        EXPECT_EQ(mIn->listDepth(), 0u);
        mRecorder->postAsync(std::make_shared<Event>(kFlushDone));
        // Three inputs and the flush-done. The queue keeps its order, so an input posted late
        // would appear behind kFlushDone.
        const std::vector<Got> got = mRecorder->waitFor(4);
        EXPECT_EQ(Ids(got), (std::vector<uint32_t>{kInputs, kInputs, kInputs, kFlushDone}));
        EXPECT_EQ(InputFrames(got), (std::vector<uint64_t>{1, 2, 3}));
        close();
    }
}

}  // namespace
