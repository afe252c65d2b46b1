// The V4L2 codec against the simulated driver where the poll thread and the
// event-queue thread meet: formats set while a port streams, output and
// metadata buffers that must stay paired, and lists after a stop that the
// driver did not answer in time.
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/v4l2/KX2V4l2Decoder.h"
#include "codec/v4l2/KX2V4l2Encoder.h"
#include "common/KX2TestUtil.h"
#include "kx2sim/V4l2Sim.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2BufferPool.h"
#include "runtime/KX2EventQueue.h"

namespace {

using kx2test::BlockPool;

using kx2::KX2Buffer;
using kx2::KX2Codec;
using kx2sim::Node;
using kx2sim::Simulator;

// A linear pool whose first `failures` fetches fail.
class FailingPool : public C2BlockPool {
  public:
    // The wrapper owns a share of the real pool and starts with a budget of fetches to refuse. The
    // budget belongs to this object, so a second wrapper around the same inner pool fails on its
    // own count.
    FailingPool(std::shared_ptr<C2BlockPool> inner, int failures)
        : mInner(std::move(inner)), mFailures(failures) {}
    local_id_t getLocalId() const override { return mInner->getLocalId(); }
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override {
        // The test reads the counter before lowering it. With failures = 1 the first fetch sees 1
        // and is refused, and the second sees 0 and reaches the inner pool. Later calls push the
        // counter below zero, which still lets them through. A refused fetch leaves the block
        // pointer untouched.
        if (mFailures-- > 0) return C2_NO_MEMORY;
        return mInner->fetchLinearBlock(capacity, usage, block);
    }

  private:
    std::shared_ptr<C2BlockPool> mInner;
    int mFailures;
};

// Records what the codec posts.
class Recorder : public kx2::EventHandler {
  public:
    // The lock covers both the picture list and the input count, because the test thread reads
    // them in its waits while events arrive. An event of another kind changes neither but still
    // wakes the waiters, which simply check their condition again.
    kx2::KX2Status onEvent(std::shared_ptr<kx2::Event> event) override {
        std::lock_guard<std::mutex> lock(mLock);
        std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> out;
        if (event->id() == KX2Codec::EVT_CODEC_OUTPUTS_DONE &&
            event->info().get(KX2Codec::kKeyBuffers, &out) == kx2::KX2_OK && out) {
            // One event can carry several pictures, so they are stored one by one and waits count
            // pictures, not events. The list keeps a reference to each picture until the fixture
            // is destroyed.
            for (auto& b : out->outputs) mOutputs.push_back(b);
        }
        // Inputs are counted by event, whatever number of buffers the event reports.
        if (event->id() == KX2Codec::EVT_CODEC_INPUTS_DONE) ++mInputs;
        mChanged.notify_all();
        return kx2::KX2_OK;
    }
    // The count runs from the creation of the recorder, so a caller that reuses it must add what
    // was there before. Returns at once if n is already reached, and false if three seconds pass
    // first.
    bool waitForOutputs(size_t n) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(3),
                                 [&] { return mOutputs.size() >= n; });
    }
    bool waitForInputs(int n) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(3), [&] { return mInputs >= n; });
    }
    // Returns a copy taken under the lock, so the caller can walk it while further pictures are
    // being added.
    std::vector<std::shared_ptr<KX2Buffer>> outputs() {
        std::lock_guard<std::mutex> lock(mLock);
        return mOutputs;
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::shared_ptr<KX2Buffer>> mOutputs;
    int mInputs = 0;
};

class CodecStreamingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The simulator is shared by all tests in the process, while the fixture is new for each.
        // Without this reset, the step mode that one test sets on the decoder node would carry
        // over into the next.
        Simulator::Get().setKnobs(Node::kDecoder, kx2sim::Knobs());
        Simulator::Get().setKnobs(Node::kEncoder, kx2sim::Knobs());
        ASSERT_EQ(mRecorder->attach(mQueue), kx2::KX2_OK);
        ASSERT_EQ(mQueue->start(), kx2::KX2_OK);
    }
    // The codecs are locals of the test bodies, so they are already destroyed when the queue stops
    // here.
    void TearDown() override { mQueue->stop(); }

    static KX2Codec::LinearPoolFactory LinearPools(int metadataFailures = 0) {
        // The counter is on the heap because copies of the returned factory must share one count.
        // Each call to LinearPools starts a new count.
        auto calls = std::make_shared<int>(0);
        return [calls, metadataFailures] {
            std::shared_ptr<C2BlockPool> pool = BlockPool(C2BlockPool::BASIC_LINEAR);
            // The second linear pool a decoder makes is its metadata pool.
            if (++*calls == 2 && metadataFailures > 0) {
                pool = std::make_shared<FailingPool>(pool, metadataFailures);
            }
            return std::make_unique<kx2::KX2LinearBufferPool>(pool,
                                                              kx2::MemoryUsage::HW_CODEC_WRITE);
        };
    }
    static KX2Codec::GraphicPoolFactory GraphicPools() {
        return [] {
            return std::make_unique<kx2::KX2GraphicBufferPool>(
                BlockPool(C2BlockPool::BASIC_GRAPHIC), false);
        };
    }

    // One keyframe access unit of 320x240.
    static std::shared_ptr<KX2Codec::InputBufferPack> AccessUnit(uint64_t index) {
        kx2::KX2LinearBufferPool pool(BlockPool(C2BlockPool::BASIC_LINEAR),
                                      kx2::MemoryUsage::CPU_WRITE);
        // The copy below does no bounds check, so this size must stay large enough for the
        // generated access unit.
        pool.setBufferSize(4096);
        std::shared_ptr<KX2Buffer> buffer;
        EXPECT_EQ(pool.allocate(&buffer), kx2::KX2_OK);
        kx2sim::AccessUnit au;
        au.width = 320;
        au.height = 240;
        au.flags = kx2sim::kAuKeyframe;
        const auto bytes = kx2sim::MakeAccessUnit(au, true);
        {
            auto map = buffer->linear()->map();
            memcpy(map->writableBase() + buffer->linear()->offset(), bytes.data(), bytes.size());
        }
        // Narrows the range from the whole allocation to the bytes just written, so that the rest
        // of the 4096 bytes is not taken for stream data.
        buffer->linear()->setRange(0, bytes.size());
        buffer->setInputIndex(index);
        // Timestamps follow the index: access unit 3 gets 3000.
        buffer->setTimestamp(index * 1000);
        auto pack = std::make_shared<KX2Codec::InputBufferPack>();
        pack->buffer = buffer;
        return pack;
    }

    static bool HasCrop(const std::shared_ptr<KX2Buffer>& buffer) {
        for (const auto& info : buffer->infos()) {
            // Only the low 16 bits of the index are compared, so infos that differ just in the
            // upper bits match as well. Null entries are skipped.
            if (info && (uint32_t(info->index()) & 0xFFFF) == 0x8009) return true;
        }
        return false;
    }

    std::shared_ptr<kx2::EventQueue> mQueue = std::make_shared<kx2::EventQueue>("EvtQ_stream");
    std::shared_ptr<Recorder> mRecorder = std::make_shared<Recorder>();
};

// Setting a picture size while the input port streams rewrites the cached
// port record; the poll thread must still take the finished inputs back.
TEST_F(CodecStreamingTest, InputsComeBackAfterAFormatIsSetWhileStreaming) {
    for (bool encoder : {false, true}) {
        SCOPED_TRACE(encoder ? "encoder" : "decoder");
        std::unique_ptr<KX2Codec> codec;
        if (encoder) {
            codec = std::make_unique<kx2::KX2V4l2Encoder>("avcE_st", "video/avc", false, mRecorder);
        } else {
            codec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_st", "video/avc", false, mRecorder);
        }
        ASSERT_EQ(codec->init(), kx2::KX2_OK);
        C2StreamPictureSizeInfo::input size(0u, 320, 240);
        // The encoder is given its size before the start too; the decoder first gets one while it
        // streams.
        if (encoder) {
            ASSERT_EQ(codec->configure(size), kx2::KX2_OK);
        }
        ASSERT_EQ(codec->start(LinearPools(), encoder ? nullptr : GraphicPools()), kx2::KX2_OK);
        ASSERT_EQ(codec->configure(size), kx2::KX2_OK);  // while streaming

        auto pack = std::make_shared<KX2Codec::InputBufferPack>();
        if (encoder) {
            kx2::KX2GraphicBufferPool pool(BlockPool(C2BlockPool::BASIC_GRAPHIC), false);
            pool.setResolution(320, 240);
            pool.setFormat(kx2::PixFormat::ORNYX_NV12);
            ASSERT_EQ(pool.allocate(&pack->buffer), kx2::KX2_OK);
            // The pixels are never written, since the test checks only that the input returns, not
            // what is encoded from it.
            pack->buffer->setInputIndex(0);
        } else {
            pack = AccessUnit(0);
        }
        uint32_t consumed = 0;
        ASSERT_EQ(codec->queueInputs({pack}, nullptr, &consumed), kx2::KX2_OK);
        // Both passes share one recorder: the decoder's input brings the count to 1, so the
        // encoder must wait for 2.
        EXPECT_TRUE(mRecorder->waitForInputs(encoder ? 2 : 1)) << "the input never came back";
        EXPECT_EQ(codec->stop(), kx2::KX2_OK);
    }
}

// A metadata fetch that fails must not shift the metadata buffers against
// the pictures: every picture still carries its own crop.
TEST_F(CodecStreamingTest, PicturesKeepTheirMetadataAfterAFailedMetadataFetch) {
    for (int failures : {0, 1}) {
        SCOPED_TRACE(failures);
        auto decoder =
            std::make_unique<kx2::KX2V4l2Decoder>("avcD_meta", "video/avc", false, mRecorder);
        ASSERT_EQ(decoder->init(), kx2::KX2_OK);
        ASSERT_EQ(decoder->start(LinearPools(failures), GraphicPools()), kx2::KX2_OK);
        // The recorder still holds the pictures of the first pass. If that left 4, the second pass
        // waits for 5, 6, 7 and 8 and checks only from index 4 on.
        const size_t before = mRecorder->outputs().size();
        for (uint64_t i = 0; i < 4; ++i) {
            uint32_t consumed = 0;
            ASSERT_EQ(decoder->queueInputs({AccessUnit(i)}, nullptr, &consumed), kx2::KX2_OK);
            // Waiting for each picture before the next access unit is queued keeps the decode in
            // lockstep.
            ASSERT_TRUE(mRecorder->waitForOutputs(before + i + 1));
        }
        const auto outputs = mRecorder->outputs();
        for (size_t i = before; i < outputs.size(); ++i) {
            EXPECT_TRUE(HasCrop(outputs[i])) << "picture " << i - before << " has no crop";
        }
        // The poll thread takes a picture and its metadata buffer from their
        // lists one after the other, and the outputs are topped up behind it:
        // the depths agree once it has caught up.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (decoder->outputList()->listDepth() != decoder->outputMetadataList()->listDepth() &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The loop above also ends at its deadline, so the depths are read again here to decide
        // the result.
        EXPECT_EQ(decoder->outputList()->listDepth(), decoder->outputMetadataList()->listDepth());
        ASSERT_EQ(decoder->stop(), kx2::KX2_OK);
        EXPECT_EQ(decoder->outputMetadataList()->waitUntilEmpty(500), kx2::KX2_OK);
    }
}

// A stop the driver never answers leaves no entries behind for buffers it
// discarded: after a restart the decoder queues a full set of outputs again.
TEST_F(CodecStreamingTest, AStopThatTimesOutLeavesNoStaleEntries) {
    // Set on the node before the decoder exists, so that the session it opens starts in step mode.
    Simulator::Get().updateKnobs(Node::kDecoder, [](kx2sim::Knobs& k) { k.stepMode = true; });
    auto decoder =
        std::make_unique<kx2::KX2V4l2Decoder>("avcD_stale", "video/avc", false, mRecorder);
    ASSERT_EQ(decoder->init(), kx2::KX2_OK);
    ASSERT_EQ(decoder->start(LinearPools(), GraphicPools()), kx2::KX2_OK);
    uint32_t consumed = 0;
    ASSERT_EQ(decoder->queueInputs({AccessUnit(0)}, nullptr, &consumed), kx2::KX2_OK);
    // The stop must report success even though the driver stays silent, and the three lists must
    // be empty as soon as it returns.
    ASSERT_EQ(decoder->stop(), kx2::KX2_OK);
    EXPECT_EQ(decoder->inputList()->listDepth(), 0u);
    EXPECT_EQ(decoder->outputList()->listDepth(), 0u);
    EXPECT_EQ(decoder->outputMetadataList()->listDepth(), 0u);

    auto session = Simulator::Get().lastSession(Node::kDecoder);
    // The decoder keeps its session across the restart, so step mode is switched off on that
    // session rather than on the node.
    session->updateKnobs([](kx2sim::Knobs& k) { k.stepMode = false; });
    ASSERT_EQ(decoder->start(LinearPools(), GraphicPools()), kx2::KX2_OK);
    // Clearing after the start limits the count below to calls made from here on.
    session->clearTrace();
    // The input list is empty on purpose: the call is made only for the output buffers it queues.
    ASSERT_EQ(decoder->queueInputs({}, nullptr, &consumed), kx2::KX2_OK);
    size_t queuedOutputs = 0;
    // The comparison adds 1 for an exact match and 0 for any other trace entry.
    for (const auto& call : session->calls()) queuedOutputs += call == "QBUF 9";
    EXPECT_GE(queuedOutputs, 6u);
    // Destroys the decoder while the test still holds the session; at the end of the scope the
    // session reference would go first.
    decoder.reset();
}

}  // namespace
