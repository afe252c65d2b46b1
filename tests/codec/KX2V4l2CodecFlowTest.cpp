// The V4L2 decoder and encoder moving buffers through the simulated driver:
// start, queueing inputs and topping up outputs, drain, flush, stop and the
// decoder's reconfiguration.
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <gralloc_priv.h>
#include <gtest/gtest.h>
#include <wyMetaData.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "codec/v4l2/KX2V4l2Decoder.h"
#include "codec/v4l2/KX2V4l2Encoder.h"
#include "common/KX2TestUtil.h"
#include "kx2sim/V4l2Sim.h"
#include "params/KX2ConfigUtils.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2BufferPool.h"
#include "runtime/KX2EventQueue.h"

namespace {

using kx2test::BlockPool;

using kx2::KX2Buffer;
using kx2::KX2Codec;
using kx2::KX2Status;
using kx2sim::Node;
using kx2sim::Simulator;
using Strings = std::vector<std::string>;

// Each call of the returned factory makes a new pool, so codecs started with it do not share one.
// The same holds for GraphicFactory.
KX2Codec::LinearPoolFactory LinearFactory() {
    return [] {
        return std::make_unique<kx2::KX2LinearBufferPool>(BlockPool(C2BlockPool::BASIC_LINEAR),
                                                          kx2::MemoryUsage::HW_CODEC_WRITE);
    };
}
KX2Codec::GraphicPoolFactory GraphicFactory() {
    return [] {
        return std::make_unique<kx2::KX2GraphicBufferPool>(BlockPool(C2BlockPool::BASIC_GRAPHIC),
                                                           false);
    };
}

// Records the codec's events; waits are bounded so a lost event fails the
// test instead of hanging it.
class Recorder : public kx2::EventHandler {
  public:
    // Sorts events into the containers below under mLock, since the test thread reads them too. An
    // inputs-done or outputs-done event whose payload is missing or null falls through to
    // `others`, so it does not count as a finished buffer.
    kx2::KX2Status onEvent(std::shared_ptr<kx2::Event> event) override {
        std::lock_guard<std::mutex> lock(mLock);
        std::shared_ptr<KX2Codec::InputBuffersDoneInfo> in;
        std::shared_ptr<KX2Codec::OutputBuffersDoneInfo> out;
        if (event->id() == KX2Codec::EVT_CODEC_INPUTS_DONE &&
            event->info().get(KX2Codec::kKeyBuffers, &in) == kx2::KX2_OK && in) {
            for (uint64_t i : in->frameIndices) inputsDone.push_back(i);
        } else if (event->id() == KX2Codec::EVT_CODEC_OUTPUTS_DONE &&
                   event->info().get(KX2Codec::kKeyBuffers, &out) == kx2::KX2_OK && out) {
            for (auto& b : out->outputs) outputs.push_back(b);
        } else {
            std::shared_ptr<KX2Codec::ReconfigParamsInfo> reconfig;
            if (event->id() == KX2Codec::EVT_CODEC_RECONFIG &&
                event->info().get(KX2Codec::kKeyReconfig, &reconfig) == kx2::KX2_OK && reconfig) {
                // Moves the parameters out of the event's own list, which is left with null
                // pointers. That is enough here because the recorder is the handler that uses
                // them.
                for (auto& p : reconfig->params) reconfigParams.push_back(std::move(p));
            }
            // A reconfiguration event is recorded here by its id as well as through its
            // parameters.
            others.push_back(event->id());
        }
        // Notifies on every event of whatever kind; the waiting predicate decides whether it was
        // the one that mattered.
        mChanged.notify_all();
        return kx2::KX2_OK;
    }
    // True once `pred` holds (checked under the lock).
    template <typename Pred>
    bool waitFor(Pred pred) {
        // The predicate is checked before the first wait, so events that arrived earlier count. It
        // runs with mLock held and must not take the lock itself. After five seconds the result is
        // whatever the predicate says then.
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(5), [&] { return pred(); });
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<uint64_t> inputsDone;
    std::vector<std::shared_ptr<KX2Buffer>> outputs;
    std::vector<uint32_t> others;
    std::list<std::unique_ptr<C2Param>> reconfigParams;
};

// Declared before the codec in each test, so the codec is destroyed first and the queue can still
// take its events until then.
struct Harness {
    std::shared_ptr<kx2::EventQueue> queue = std::make_shared<kx2::EventQueue>("EvtQ_flow");
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    Harness() {
        // The recorder is attached before the queue starts, so it is in place before any event is
        // delivered.
        EXPECT_EQ(recorder->attach(queue), kx2::KX2_OK);
        EXPECT_EQ(queue->start(), kx2::KX2_OK);
    }
    ~Harness() { queue->stop(); }
};

// A linear input holding `bytes`, with its frame index and time stamp.
std::shared_ptr<KX2Codec::InputBufferPack> LinearInput(const std::vector<uint8_t>& bytes,
                                                       uint64_t frameIndex, uint64_t timestamp,
                                                       uint64_t flags = 0) {
    kx2::KX2LinearBufferPool pool(BlockPool(C2BlockPool::BASIC_LINEAR),
                                  kx2::MemoryUsage::CPU_WRITE);
    // The payload has to fit in 4096 bytes; the copy below does not check its length.
    pool.setBufferSize(4096);
    std::shared_ptr<KX2Buffer> buffer;
    EXPECT_EQ(pool.allocate(&buffer), kx2::KX2_OK);
    if (!buffer) return nullptr;
    {
        // The mapping lives only in this block, so it is released before the buffer is handed to a
        // codec.
        auto map = buffer->linear()->map();
        EXPECT_NE(map->writableBase(), nullptr);
        if (map->writableBase() && !bytes.empty()) {
            // The payload starts at the buffer's offset within the mapped block, which need not be
            // the start of the mapping.
            memcpy(map->writableBase() + buffer->linear()->offset(), bytes.data(), bytes.size());
        }
    }
    // Narrows the buffer from its 4096 bytes to the payload, so the codec passes on only those
    // bytes. An empty vector gives an empty range.
    buffer->linear()->setRange(0, static_cast<uint32_t>(bytes.size()));
    buffer->setInputIndex(frameIndex);
    buffer->setTimestamp(timestamp);
    buffer->setFlags(flags);
    auto pack = std::make_shared<KX2Codec::InputBufferPack>();
    pack->buffer = buffer;
    return pack;
}

class KX2V4l2CodecFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The output counts checked here follow the inputs still inside the
        // driver: each input stays there until its picture is made.
        kx2sim::Knobs decoder;
        decoder.returnInputFirst = false;
        Simulator::Get().setKnobs(Node::kDecoder, decoder);
        Simulator::Get().setKnobs(Node::kEncoder, kx2sim::Knobs());
    }
    // The simulator is shared by the whole process, so knobs a test changed would otherwise leak
    // into the next one.
    void TearDown() override {
        Simulator::Get().setKnobs(Node::kDecoder, kx2sim::Knobs());
        Simulator::Get().setKnobs(Node::kEncoder, kx2sim::Knobs());
    }
};

// The exact driver calls of a decoder start. Port 10 takes the bitstream and port 9 returns
// pictures. Each port gets its buffers before either starts streaming, and both ask for 64
// buffers, the limit the buffer lists are tested with, even where the driver needs only 4 or 6.
const Strings kDecoderStart = {
    "S_EXT_CTRLS 0x992016=0 0x99202C=0", "G_FMT 10", "S_FMT 9 320x240 Q128", "S_CTRL 0x992011=25",
    "S_CTRL 0x992011=29", "S_CTRL 0x992003=0", "G_CTRL 0x980928", "REQBUFS 10 64",
    "G_EXT_CTRLS 0x980928=4", "G_FMT 10", "G_CTRL 0x980927", "G_EXT_CTRLS 0x980927=6",
    "REQBUFS 9 64", "G_FMT 9", "STREAMON 10", "STREAMON 9"};
// Shared by decoder and encoder. The output port goes down first, and on each port streaming ends
// before a request for zero buffers frees them.
const Strings kStop = {"DECODER_CMD 4 flags=3", "STREAMOFF 9", "REQBUFS 9 0", "STREAMOFF 10",
                       "REQBUFS 10 0"};

Strings Repeat(const std::string& call, size_t n) { return Strings(n, call); }
Strings Join(std::initializer_list<Strings> parts) {
    Strings out;
    for (const Strings& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One keyframe of the given size. 320x240 matches the format set at start, so decoding goes on
// without interruption; another size, such as 1920x1080, makes the driver report a change that
// needs reconfigure().
std::vector<uint8_t> Au(uint16_t width, uint16_t height, uint8_t bitDepth = 8) {
    kx2sim::AccessUnit au;
    au.width = width;
    au.height = height;
    au.bitDepth = bitDepth;
    au.flags = kx2sim::kAuKeyframe;
    return kx2sim::MakeAccessUnit(au, true);
}

TEST_F(KX2V4l2CodecFlowTest, DecoderDecodesDrainsAndStops) {
    Harness h;
    auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_0", "video/avc", false, h.recorder);
    ASSERT_EQ(dec->init(), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kDecoder);
    // Drops the calls made by init(), so the comparison covers start() alone. The later clears
    // separate the other steps in the same way.
    session->clearTrace();
    ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
    EXPECT_EQ(session->calls(), kDecoderStart);
    EXPECT_EQ(dec->opbFormat(), kx2::v4l2::V4L2_NV12_RAKZ);

    session->clearTrace();
    std::list<std::shared_ptr<KX2Codec::InputBufferPack>> inputs;
    // Frame indices 5 to 7 differ from the list indices 0 to 2, so confusing the two would show in
    // the results.
    for (uint64_t i = 5; i < 8; ++i) inputs.push_back(LinearInput(Au(320, 240), i, i * 1000));
    uint32_t consumed = 0;
    ASSERT_EQ(dec->queueInputs(inputs, nullptr, &consumed), kx2::KX2_OK);
    EXPECT_EQ(consumed, 3u);
    // Each input reads its port first; then the minimum (6) plus one output
    // per input still in the driver.
    Strings calls = session->calls();
    // Three inputs take two calls each, and 6 + 3 outputs follow, 15 calls in all. Anything traced
    // after them is cut off, while a shorter trace keeps its length and fails the comparison.
    calls.resize(std::min<size_t>(calls.size(), 6 + 9));
    EXPECT_EQ(calls, Join({{"G_FMT 10", "QBUF 10", "G_FMT 10", "QBUF 10", "G_FMT 10", "QBUF 10"},
                           Repeat("QBUF 9", 9)}));
    // Buffers come back through the event queue after queueInputs() has returned, so the test has
    // to wait for them.
    ASSERT_TRUE(h.recorder->waitFor(
        [&] { return h.recorder->inputsDone.size() == 3 && h.recorder->outputs.size() == 3; }));
    EXPECT_EQ(h.recorder->inputsDone, (std::vector<uint64_t>{5, 6, 7}));
    // Pictures arrive in input order and carry the frame index and time stamp of the input they
    // were made from.
    for (size_t i = 0; i < 3; ++i) {
        const auto& out = h.recorder->outputs[i];
        ASSERT_EQ(out->type(), KX2Buffer::kTypeGraphic);
        EXPECT_EQ(out->inputIndex(), 5 + i);
        EXPECT_EQ(out->timestamp(), (5 + i) * 1000);
    }

    // Output tags are unique and keep counting.
    std::set<uint32_t> tags;
    // The set drops duplicates, so nine tags for the nine queued outputs prove that each is
    // different. The codec's counter has advanced to the same number.
    for (const auto& e : session->trace()) {
        if (e.call == "QBUF 9") tags.insert(e.reserved6);
    }
    EXPECT_EQ(tags.size(), 9u);
    EXPECT_EQ(dec->outputTag(), 9u);

    session->clearTrace();
    // drain() only sends the command. The end of the stream shows up later, as a flag on the last
    // output.
    ASSERT_EQ(dec->drain(), kx2::KX2_OK);
    EXPECT_EQ(session->calls(), Strings{"DECODER_CMD 1"});
    ASSERT_TRUE(h.recorder->waitFor([&] {
        return !h.recorder->outputs.empty() &&
               (h.recorder->outputs.back()->flags() & kx2::BufFlag::EOS) != 0;
    }));

    session->clearTrace();
    ASSERT_EQ(dec->stop(), kx2::KX2_OK);
    EXPECT_EQ(session->calls(), kStop);
    // Checked without waiting, so both lists have to be drained by the time stop() returns.
    EXPECT_EQ(dec->inputList()->listDepth(), 0u);
    EXPECT_EQ(dec->outputList()->listDepth(), 0u);
    // The poll thread pops a picture's metadata buffer right after the picture.
    EXPECT_EQ(dec->outputMetadataList()->waitUntilEmpty(1000), kx2::KX2_OK);
    EXPECT_FALSE(session->streaming(9));
    EXPECT_FALSE(session->streaming(10));
}

TEST_F(KX2V4l2CodecFlowTest, QueueInputsChecksEveryInput) {
    // `consumed` counts the inputs accepted before the first refusal. `inputs` is a function, so
    // each row builds its buffers when it runs. A null `check` means that the row has no further
    // demands on the trace.
    struct Case {
        const char* what;
        std::function<std::list<std::shared_ptr<KX2Codec::InputBufferPack>>()> inputs;
        KX2Status status;
        uint32_t consumed;
        uint32_t outputsQueued;  // QBUF 9 calls
        std::function<void(const std::vector<kx2sim::TraceEntry>&)> check;
    };
    // A picture buffer, the kind of input an encoder takes.
    auto graphic = [] {
        kx2::KX2GraphicBufferPool pool(BlockPool(C2BlockPool::BASIC_GRAPHIC), false);
        pool.setResolution(320, 240);
        pool.setFormat(kx2::PixFormat::ORNYX_NV12);
        std::shared_ptr<KX2Buffer> buffer;
        EXPECT_EQ(pool.allocate(&buffer), kx2::KX2_OK);
        auto pack = std::make_shared<KX2Codec::InputBufferPack>();
        pack->buffer = buffer;
        return pack;
    };
    // Collects the tags sent along with the inputs, in the order they were queued.
    auto inputTags = [](const std::vector<kx2sim::TraceEntry>& trace) {
        std::vector<uint32_t> tags;
        for (const auto& e : trace) {
            if (e.call == "QBUF 10") tags.push_back(e.reserved5);
        }
        return tags;
    };
    const Case cases[] = {
        {"no inputs still tops up the outputs", [] {
             // With nothing inside the driver the target is just the minimum of 6 outputs.
             return std::list<std::shared_ptr<KX2Codec::InputBufferPack>>{};
         },
         kx2::KX2_OK, 0, 6, nullptr},
        {"a graphic input to a decoder", [&] {
             // Queueing stops at the first refusal: the input before it is sent and counted, the
             // one after it is not tried, and the outputs are not topped up.
             return std::list<std::shared_ptr<KX2Codec::InputBufferPack>>{
                 LinearInput(Au(320, 240), 1, 0), graphic(), LinearInput(Au(320, 240), 2, 0)};
         },
         kx2::KX2_ERROR, 1, 0,
         [&](const std::vector<kx2sim::TraceEntry>& t) {
             // Frame index 1 travels as tag 2, which matches index + 1.
             EXPECT_EQ(inputTags(t), std::vector<uint32_t>{2});
         }},
        {"a pack without a buffer", [] {
             return std::list<std::shared_ptr<KX2Codec::InputBufferPack>>{
                 std::make_shared<KX2Codec::InputBufferPack>()};
         },
         kx2::KX2_ERROR, 0, 0, nullptr},
        {"frame index 0xFFFFFFFF", [] {
             // Index + 1 is 2^32 here, whose low 32 bits are 0. The input is refused instead of
             // being sent with tag 0.
             return std::list<std::shared_ptr<KX2Codec::InputBufferPack>>{
                 LinearInput(Au(320, 240), 0xFFFFFFFFull, 0)};
         },
         kx2::KX2_CORRUPTED, 0, 0,
         [&](const std::vector<kx2sim::TraceEntry>& t) { EXPECT_TRUE(inputTags(t).empty()); }},
        {"frame index 2^64-2", [] {
             // Refused as well, although the low 32 bits of index + 1 are not 0 in this case.
             return std::list<std::shared_ptr<KX2Codec::InputBufferPack>>{
                 LinearInput(Au(320, 240), UINT64_MAX - 1, 0)};
         },
         kx2::KX2_CORRUPTED, 0, 0, nullptr},
        {"frame index 2^33-2 gives tag 0xFFFFFFFF", [] {
             // Index + 1 is 2^33 - 1, and its low 32 bits are 0xFFFFFFFF. Such a large index is
             // accepted because the shortened tag is not 0. One input in the driver raises the
             // output count to 6 + 1 = 7.
             return std::list<std::shared_ptr<KX2Codec::InputBufferPack>>{
                 LinearInput(Au(320, 240), (1ull << 33) - 2, 0)};
         },
         kx2::KX2_OK, 1, 7,
         [&](const std::vector<kx2sim::TraceEntry>& t) {
             EXPECT_EQ(inputTags(t), std::vector<uint32_t>{0xFFFFFFFFu});
         }},
        {"flags and an invalid time stamp", [] {
             return std::list<std::shared_ptr<KX2Codec::InputBufferPack>>{
                 LinearInput(Au(320, 240), 3, (1ull << 63) + 5,
                             kx2::BufFlag::CSD | kx2::BufFlag::EOS)};
         },
         kx2::KX2_OK, 1, 7,
         [&](const std::vector<kx2sim::TraceEntry>& t) {
             for (const auto& e : t) {
                 if (e.call == "QBUF 10") {
                     // The whole word is compared, 0x020A0000 after combining the three bits, so
                     // an extra or a missing flag fails. The consumed count of 1 makes sure that
                     // there is an input to look at.
                     EXPECT_EQ(e.flags, 0x00020000u | 0x02000000u | 0x00080000u);
                 }
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        // A new decoder for each row, so a refused input cannot affect the next row.
        auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_1", "video/avc", false, h.recorder);
        ASSERT_EQ(dec->init(), kx2::KX2_OK);
        ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
        auto session = Simulator::Get().lastSession(Node::kDecoder);
        session->clearTrace();
        // 99 is not an expected count, so this shows that queueInputs() writes the count on
        // failure as well.
        uint32_t consumed = 99;
        EXPECT_EQ(dec->queueInputs(c.inputs(), nullptr, &consumed), c.status);
        EXPECT_EQ(consumed, c.consumed);
        uint32_t outputs = 0;
        for (const auto& e : session->trace()) outputs += e.call == "QBUF 9";
        EXPECT_EQ(outputs, c.outputsQueued);
        if (c.check) c.check(session->trace());
        // Refused inputs leave no entry behind.
        if (c.status != kx2::KX2_OK && c.consumed == 0) {
            // Rows that accepted an input before the refusal are left out, because that input may
            // still be inside the driver.
            EXPECT_EQ(dec->inputList()->listDepth(), 0u);
        }
        // A refused input does not damage the session: stop() still succeeds and clears the input
        // list.
        EXPECT_EQ(dec->stop(), kx2::KX2_OK);
        EXPECT_EQ(dec->inputList()->listDepth(), 0u);
    }
    uint32_t* none = nullptr;
    auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_2", "video/avc", false, nullptr);
    // A null count pointer gives KX2_ERROR, here on a decoder that was never initialised or
    // started and has no handler.
    EXPECT_EQ(dec->queueInputs({}, nullptr, none), kx2::KX2_ERROR);
}

TEST_F(KX2V4l2CodecFlowTest, DecoderCapsItsOutputCountAt18) {
    // Changes one knob and keeps the others as SetUp set them. This comes before the decoder is
    // created, so the minimum is in force when start() reads it.
    Simulator::Get().updateKnobs(Node::kDecoder, [](kx2sim::Knobs& k) {
        k.minCaptureBuffers = 20;
    });
    Harness h;
    auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_3", "video/avc", false, h.recorder);
    ASSERT_EQ(dec->init(), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kDecoder);
    ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
    // The driver asks for 20 buffers, but the decoder records 18 as both its minimum and its
    // actual count.
    EXPECT_EQ(dec->driver()->getPortPropsCached(kx2::v4l2::OUTPUT_PORT).minBuffers, 18u);
    EXPECT_EQ(dec->driver()->getPortPropsCached(kx2::v4l2::OUTPUT_PORT).actualBuffers, 18u);
    session->clearTrace();
    uint32_t consumed = 0;
    ASSERT_EQ(dec->queueInputs({}, nullptr, &consumed), kx2::KX2_OK);
    // With no input in the driver the top-up goes exactly to the cap of 18.
    EXPECT_EQ(session->calls(), Repeat("QBUF 9", 18));
    ASSERT_EQ(dec->stop(), kx2::KX2_OK);
}

TEST_F(KX2V4l2CodecFlowTest, EncoderKeepsTheDriversOutputCountAbove18) {
    Simulator::Get().updateKnobs(Node::kEncoder, [](kx2sim::Knobs& k) {
        k.minCaptureBuffers = 20;
    });
    Harness h;
    auto enc = std::make_unique<kx2::KX2V4l2Encoder>("avcE_3", "video/avc", false, h.recorder);
    ASSERT_EQ(enc->init(), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kEncoder);
    // An encoder writes its bitstream into linear buffers, so it can start without a graphic pool
    // factory.
    ASSERT_EQ(enc->start(LinearFactory(), nullptr), kx2::KX2_OK);
    // The same request for 20 that a decoder cuts to 18 is kept in full here.
    EXPECT_EQ(enc->driver()->getPortPropsCached(kx2::v4l2::OUTPUT_PORT).minBuffers, 20u);
    session->clearTrace();
    uint32_t consumed = 0;
    ASSERT_EQ(enc->queueInputs({}, nullptr, &consumed), kx2::KX2_OK);
    EXPECT_EQ(session->calls(), Repeat("QBUF 9", 20));
    // Topped up already: a second pass adds nothing.
    session->clearTrace();
    // The target is still 20, since no input has been added, and 20 outputs are already queued.
    ASSERT_EQ(enc->queueInputs({}, nullptr, &consumed), kx2::KX2_OK);
    EXPECT_TRUE(session->calls().empty());
    ASSERT_EQ(enc->stop(), kx2::KX2_OK);
}

TEST_F(KX2V4l2CodecFlowTest, DecoderWithoutAMetadataPlaneQueuesPicturesOnly) {
    Simulator::Get().updateKnobs(Node::kDecoder, [](kx2sim::Knobs& k) {
        // The driver then offers a capture format with the picture plane alone.
        k.singlePlaneCapture = true;
    });
    Harness h;
    auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_4", "video/avc", false, h.recorder);
    ASSERT_EQ(dec->init(), kx2::KX2_OK);
    ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
    uint32_t consumed = 0;
    ASSERT_EQ(dec->queueInputs({}, nullptr, &consumed), kx2::KX2_OK);
    // The usual minimum of 6 pictures is queued, but none has a metadata buffer stored beside it.
    // With a metadata plane, both lists are filled.
    EXPECT_EQ(dec->outputList()->listDepth(), 6u);
    EXPECT_EQ(dec->outputMetadataList()->listDepth(), 0u);
    ASSERT_EQ(dec->stop(), kx2::KX2_OK);
}

TEST_F(KX2V4l2CodecFlowTest, StopEndsAtARefusedOutputStreamOff) {
    Simulator::Get().updateKnobs(Node::kDecoder, [](kx2sim::Knobs& k) {
        k.failStreamoffCapture = true;
    });
    Harness h;
    auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_5", "video/avc", false, h.recorder);
    ASSERT_EQ(dec->init(), kx2::KX2_OK);
    ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kDecoder);
    session->clearTrace();
    // Any failure status will do; what matters is how far the sequence got.
    EXPECT_NE(dec->stop(), kx2::KX2_OK);
    // The trace ends at the refused call. Buffers on port 9 are not released and the input port is
    // not touched, which is why port 10 is still streaming.
    EXPECT_EQ(session->calls(), (Strings{"DECODER_CMD 4 flags=3", "STREAMOFF 9"}));
    EXPECT_TRUE(session->streaming(10));
}

TEST_F(KX2V4l2CodecFlowTest, DecoderFollowsAResolutionChange) {
    Harness h;
    auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_6", "video/avc", false, h.recorder);
    ASSERT_EQ(dec->init(), kx2::KX2_OK);
    ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kDecoder);
    std::list<std::shared_ptr<KX2Codec::InputBufferPack>> inputs;
    // The decoder was started at 320x240, so this keyframe makes the driver report a new format.
    inputs.push_back(LinearInput(Au(1920, 1080), 1, 100));
    uint32_t consumed = 0;
    ASSERT_EQ(dec->queueInputs(inputs, nullptr, &consumed), kx2::KX2_OK);
    // The event carries two parameters, which the test hands back to the decoder unchanged.
    ASSERT_TRUE(h.recorder->waitFor([&] { return h.recorder->reconfigParams.size() == 2; }));
    std::list<std::unique_ptr<C2Param>> params;
    {
        // The queue's thread may still be adding to the recorder, so the list is taken under its
        // lock.
        std::lock_guard<std::mutex> lock(h.recorder->mLock);
        params.swap(h.recorder->reconfigParams);
    }
    session->clearTrace();
    ASSERT_EQ(dec->reconfigure(std::move(params)), kx2::KX2_OK);
    // Only the output port is stopped, freed, resized and started again; the input port merely has
    // its format updated. The seven outputs at the end are the minimum of 6 plus one for the input
    // still waiting in the driver.
    EXPECT_EQ(session->calls(),
              Join({{"DECODER_CMD 4 flags=2", "STREAMOFF 9", "REQBUFS 9 0",
                     "S_EXT_CTRLS 0x992016=0 0x99202C=0", "S_FMT 9 1920x1080 Q128",
                     "S_FMT 10 1920x1080 H264", "G_CTRL 0x980927", "G_EXT_CTRLS 0x980927=6",
                     "REQBUFS 9 64", "G_FMT 9", "STREAMON 9"},
                    Repeat("QBUF 9", 7)}));
    EXPECT_FALSE(session->calls().empty());
    EXPECT_TRUE(session->streaming(10));  // the input port kept streaming
    // Looks for the picture of frame index 1 instead of counting outputs, since buffers with
    // another index may be delivered too.
    ASSERT_TRUE(h.recorder->waitFor([&] {
        for (const auto& out : h.recorder->outputs) {
            if (out->inputIndex() == 1) return true;
        }
        return false;
    }));
    for (const auto& out : h.recorder->outputs) {
        // The size applies only to the picture made from the large access unit; other outputs are
        // skipped.
        if (out->inputIndex() != 1) continue;
        EXPECT_EQ(out->graphic()->width(), 1920u);
        EXPECT_EQ(out->graphic()->height(), 1080u);
    }
    ASSERT_EQ(dec->stop(), kx2::KX2_OK);
}

TEST_F(KX2V4l2CodecFlowTest, ReconfigureToTenBitsAndUnknownParameters) {
    Harness h;
    auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_7", "video/avc", false, h.recorder);
    ASSERT_EQ(dec->init(), kx2::KX2_OK);
    ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kDecoder);
    std::list<std::unique_ptr<C2Param>> params;
    auto sampling = std::make_unique<kx2::C2StreamVideoColorSamplingInfo::output>();
    // A depth of 10 makes the decoder switch its output format from NV12 to TP10.
    sampling->bitDepth = 10;
    params.push_back(std::move(sampling));
    // The decoder does not act on a frame rate here. The parameter is passed over and the call
    // still succeeds, so a mixed list is allowed.
    params.push_back(std::make_unique<C2StreamFrameRateInfo::output>(0u, 30.f));
    params.push_back(std::make_unique<C2StreamPictureSizeInfo::output>(0u, 640, 480));
    ASSERT_EQ(dec->reconfigure(std::move(params)), kx2::KX2_OK);
    EXPECT_EQ(dec->opbFormat(), kx2::v4l2::V4L2_TP10_RAKZ);
    // Read from the simulated driver, which proves that the new size and format were sent and not
    // just stored in the codec.
    EXPECT_EQ(session->width(9), 640u);
    EXPECT_EQ(session->height(9), 480u);
    EXPECT_EQ(session->pixelFormat(9), uint32_t(kx2::v4l2::V4L2_TP10_RAKZ));
    EXPECT_TRUE(session->streaming(9));
    ASSERT_EQ(dec->stop(), kx2::KX2_OK);

    auto enc = std::make_unique<kx2::KX2V4l2Encoder>("avcE_7", "video/avc", false, h.recorder);
    ASSERT_EQ(enc->init(), kx2::KX2_OK);
    auto encSession = Simulator::Get().lastSession(Node::kEncoder);
    encSession->clearTrace();
    // An encoder refuses reconfiguration outright, before making any driver call.
    EXPECT_EQ(enc->reconfigure({}), kx2::KX2_BAD_VALUE);
    EXPECT_TRUE(encSession->calls().empty());
}

// A decoder's pictures carry the protected usage exactly when the secure mode
// was configured on a secure codec.
TEST_F(KX2V4l2CodecFlowTest, DecoderPicturesAreProtectedInSecureMode) {
    constexpr uint64_t kPlain = 0x20010000;  // HW_CODEC_WRITE
    struct Case {
        const char* what;
        bool secure;
        int mode;  // -1: not configured
        uint64_t usage;
    };
    // Only the first row gets the additional bit: 0x20010000 | 0x2 = 0x20010002. A secure codec
    // alone is not enough; the read-protected mode has to be configured too.
    const Case cases[] = {
        {"secure codec in secure mode", true, C2Config::SM_READ_PROTECTED, kPlain | 0x2},
        {"secure codec, secure mode off", true, C2Config::SM_UNPROTECTED, kPlain},
        {"secure codec, nothing configured", true, -1, kPlain},
        {"codec that is not secure", false, -1, kPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        auto dec =
            std::make_unique<kx2::KX2V4l2Decoder>("avcD_8", "video/avc", c.secure, h.recorder);
        ASSERT_EQ(dec->init(), kx2::KX2_OK);
        // The mode is set between init() and start(), before the pictures are allocated.
        if (c.mode >= 0) {
            C2SecureModeTuning mode(C2Config::secure_mode_t(c.mode));
            ASSERT_EQ(dec->configure(mode), kx2::KX2_OK);
        }
        ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
        uint32_t consumed = 0;
        // An empty input list still tops up the outputs, which is what allocates the six pictures
        // examined below.
        ASSERT_EQ(dec->queueInputs({}, nullptr, &consumed), kx2::KX2_OK);
        ASSERT_EQ(dec->outputList()->listDepth(), 6u);
        // A fresh list hands out indices 0 to 5 in order. Peeking leaves the pictures stored, so
        // the codec can still find them by index when the driver returns them.
        for (int32_t index = 0; index < 6; ++index) {
            std::shared_ptr<KX2Buffer> picture;
            ASSERT_EQ(dec->outputList()->peek(index, picture), kx2::KX2_OK);
            ASSERT_TRUE(picture && picture->graphic()->handle());
            const private_handle_t* handle = picture->graphic()->handle();
            // Joins the two 32-bit halves. Each is cast to uint32_t first, because a negative
            // signed low half would otherwise spread ones into the upper 32 bits.
            const uint64_t usage =
                uint64_t(uint32_t(handle->usageLo)) | (uint64_t(uint32_t(handle->usageHi)) << 32);
            EXPECT_EQ(usage, c.usage) << "picture " << index;
        }
        ASSERT_EQ(dec->stop(), kx2::KX2_OK);
    }
}

// With AV-timer time stamps on, an encoder sends each picture with the time
// stamp of its display metadata (nanoseconds, sent in microseconds); a
// picture without one, or an encoder with the timer off, keeps the work's.
TEST_F(KX2V4l2CodecFlowTest, EncoderTakesAvTimerTimestampsFromTheDisplayMetadata) {
    // The buffer's own time stamp is already in microseconds. The metadata's 5000000123 ns divided
    // by 1000 gives 5000000, and the remaining 123 ns are dropped.
    constexpr uint64_t kOwn = 66000;
    constexpr int64_t kMetadataNs = 5000000123;
    struct Case {
        const char* what;
        bool timer;
        bool metadata;
        uint64_t sent;
        bool failureLogged;
    };
    // Metadata wins only while the timer is on. If it is missing then, the failure is logged and
    // the buffer's own time stamp is sent; with the timer off, the metadata is ignored without a
    // message.
    const Case cases[] = {
        {"timer on, metadata", true, true, 5000000, false},
        {"timer on, no metadata", true, false, kOwn, true},
        {"timer off, metadata", false, true, kOwn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        auto enc = std::make_unique<kx2::KX2V4l2Encoder>("avcE_8", "video/avc", false, h.recorder);
        ASSERT_EQ(enc->init(), kx2::KX2_OK);
        kx2::C2StreamVideoAVTimerTuning::input timer;
        // The "off" row configures the value 0 explicitly instead of leaving the setting alone.
        timer.enable = c.timer ? 1 : 0;
        ASSERT_EQ(enc->configure(timer), kx2::KX2_OK);
        ASSERT_EQ(enc->start(LinearFactory(), nullptr), kx2::KX2_OK);

        kx2::KX2GraphicBufferPool pool(BlockPool(C2BlockPool::BASIC_GRAPHIC), false);
        pool.setResolution(320, 240);
        pool.setFormat(kx2::PixFormat::ORNYX_NV12);
        auto pack = std::make_shared<KX2Codec::InputBufferPack>();
        ASSERT_EQ(pool.allocate(&pack->buffer), kx2::KX2_OK);
        pack->buffer->setInputIndex(2);
        pack->buffer->setTimestamp(kOwn);
        if (c.metadata) {
            int64_t ns = kMetadataNs;
            auto* handle = const_cast<private_handle_t*>(pack->buffer->graphic()->handle());
            // The time stamp has to be in the handle's metadata before queueInputs(), which
            // decides there which one to send.
            ASSERT_EQ(setMetaDataAndUnmap(handle, WY_METADATA_TIMESTAMP, &ns), 0);
        }
        // Capturing begins after start(), so messages from the setup cannot satisfy the check.
        kx2host::LogCapture log;
        uint32_t consumed = 0;
        // A failed time stamp lookup does not refuse the picture: every row returns KX2_OK with
        // one input consumed.
        ASSERT_EQ(enc->queueInputs({pack}, nullptr, &consumed), kx2::KX2_OK);
        ASSERT_EQ(consumed, 1u);
        ASSERT_TRUE(h.recorder->waitFor([&] { return h.recorder->outputs.size() == 1; }));
        // The bitstream carries the time stamp the driver was given.
        EXPECT_EQ(h.recorder->outputs.front()->timestamp(), c.sent);
        EXPECT_EQ(
            log.contains(ANDROID_LOG_ERROR, "KX2V4l2Codec", "[avcE_8] Failed to update AVTimer TS"),
            c.failureLogged);
        ASSERT_EQ(enc->stop(), kx2::KX2_OK);
    }
}

// A size the device does not decode leaves the capture port as it was.
TEST_F(KX2V4l2CodecFlowTest, ReconfigureRefusesSizesOutsideTheDevicesRange) {
    struct Case {
        const char* name;
        bool withSize;
        uint32_t width, height;
    };
    // The first row leaves the size parameter out. The others lie outside the range in both
    // dimensions, in width only, or in height only.
    const Case cases[] = {
        {"no size", false, 0, 0},         {"0x0", true, 0, 0},
        {"65535x65535", true, 65535, 65535}, {"wider than the device", true, 4098, 1080},
        {"lower than the device", true, 1920, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto dec = std::make_unique<kx2::KX2V4l2Decoder>("avcD_8", "video/avc", false, h.recorder);
        ASSERT_EQ(dec->init(), kx2::KX2_OK);
        ASSERT_EQ(dec->start(LinearFactory(), GraphicFactory()), kx2::KX2_OK);
        auto session = Simulator::Get().lastSession(Node::kDecoder);
        session->clearTrace();
        std::list<std::unique_ptr<C2Param>> params;
        // Present in every row, so a list is refused for its size even though it also holds a
        // parameter the decoder handles.
        params.push_back(std::make_unique<kx2::C2StreamVideoColorSamplingInfo::output>());
        if (c.withSize) {
            params.push_back(
                std::make_unique<C2StreamPictureSizeInfo::output>(0u, c.width, c.height));
        }
        EXPECT_EQ(dec->reconfigure(std::move(params)), kx2::KX2_BAD_VALUE);
        // The size is checked before anything is stopped, so the driver sees no call and port 9
        // keeps streaming. The message reads the first call only when the check fails, and then
        // there is one.
        EXPECT_TRUE(session->calls().empty()) << session->calls().front();
        EXPECT_TRUE(session->streaming(9));
        ASSERT_EQ(dec->stop(), kx2::KX2_OK);
    }
}

TEST_F(KX2V4l2CodecFlowTest, EncoderEncodesAndStops) {
    Harness h;
    auto enc = std::make_unique<kx2::KX2V4l2Encoder>("avcE_0", "video/avc", false, h.recorder);
    ASSERT_EQ(enc->init(), kx2::KX2_OK);
    auto session = Simulator::Get().lastSession(Node::kEncoder);
    session->clearTrace();
    ASSERT_EQ(enc->start(LinearFactory(), nullptr), kx2::KX2_OK);
    // Unlike a decoder, the encoder sets no formats or controls here; it reads what the ports
    // already have. Input buffers still come before output buffers, and streaming starts last.
    EXPECT_EQ(session->calls(),
              (Strings{"G_FMT 10", "G_FMT 9", "G_CTRL 0x980928", "REQBUFS 10 64",
                       "G_EXT_CTRLS 0x980928=4", "G_FMT 10", "G_CTRL 0x980927", "REQBUFS 9 64",
                       "G_EXT_CTRLS 0x980927=4", "G_FMT 9", "STREAMON 10", "STREAMON 9"}));

    kx2::KX2GraphicBufferPool pool(BlockPool(C2BlockPool::BASIC_GRAPHIC), false);
    // Has to match the size of the encoder's input port; a different size is refused further down.
    pool.setResolution(320, 240);
    pool.setFormat(kx2::PixFormat::ORNYX_NV12);
    std::list<std::shared_ptr<KX2Codec::InputBufferPack>> inputs;
    // The two pictures get frame indices 0 and 1 with time stamps 0 and 33000.
    for (uint64_t i = 0; i < 2; ++i) {
        auto pack = std::make_shared<KX2Codec::InputBufferPack>();
        ASSERT_EQ(pool.allocate(&pack->buffer), kx2::KX2_OK);
        pack->buffer->setInputIndex(i);
        pack->buffer->setTimestamp(33000 * i);
        inputs.push_back(pack);
    }
    session->clearTrace();
    uint32_t consumed = 0;
    ASSERT_EQ(enc->queueInputs(inputs, nullptr, &consumed), kx2::KX2_OK);
    EXPECT_EQ(consumed, 2u);
    ASSERT_TRUE(h.recorder->waitFor(
        [&] { return h.recorder->inputsDone.size() == 2 && h.recorder->outputs.size() == 2; }));
    EXPECT_EQ(h.recorder->inputsDone, (std::vector<uint64_t>{0, 1}));
    // An encoder's outputs are linear buffers, and each has to hold some encoded bytes.
    for (const auto& out : h.recorder->outputs) {
        ASSERT_EQ(out->type(), KX2Buffer::kTypeLinear);
        EXPECT_GT(out->linear()->size(), 0u);
    }
    // A picture that does not match the port is refused and leaves no entry.
    kx2::KX2GraphicBufferPool big(BlockPool(C2BlockPool::BASIC_GRAPHIC), false);
    big.setResolution(640, 480);
    big.setFormat(kx2::PixFormat::ORNYX_NV12);
    auto pack = std::make_shared<KX2Codec::InputBufferPack>();
    ASSERT_EQ(big.allocate(&pack->buffer), kx2::KX2_OK);
    pack->buffer->setInputIndex(2);
    // Taken just before the refused call. The poll thread may pop earlier inputs in the meantime,
    // so the depth may fall but must not rise, hence the "less or equal" below.
    const size_t depth = enc->inputList()->listDepth();
    // `consumed` still holds 2 from the first call, so the 0 below shows that it is written on
    // this failure too.
    EXPECT_EQ(enc->queueInputs({pack}, nullptr, &consumed), kx2::KX2_CANNOT_DO);
    EXPECT_EQ(consumed, 0u);
    EXPECT_LE(enc->inputList()->listDepth(), depth);

    session->clearTrace();
    // The refused picture leaves the session usable: the encoder goes through the same stop
    // sequence as a decoder.
    ASSERT_EQ(enc->stop(), kx2::KX2_OK);
    EXPECT_EQ(session->calls(), kStop);
}

}  // namespace
