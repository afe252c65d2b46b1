// The test codec itself: it is installed and removed with its scope, records
// calls, answers from its script, reports the real tables and posts to its
// handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "caps/KX2V4L2DecoderCaps.h"
#include "caps/KX2V4L2EncoderCaps.h"
#include "codec/v4l2/KX2V4l2Decoder.h"
#include "component/KX2TestCodec.h"
#include "params/KX2CodecCapabilities.h"

namespace {

using kx2::ComponentKind;
using kx2::KX2Codec;

// Events posted through the log arrive here by way of the queue the handler is attached to, while
// the test body polls from its own thread, so both fields are atomic.
class CountingHandler : public kx2::EventHandler {
  public:
    kx2::KX2Status onEvent(std::shared_ptr<kx2::Event> event) override {
        // The id is stored before the count goes up, so a reader that sees a count of 1 also finds
        // the id of that event.
        last = event->id();
        ++count;
        return kx2::KX2_OK;
    }
    std::atomic<uint32_t> last{0};
    std::atomic<int> count{0};
};

// The queue and handler are made outside the inner scope, so an event posted there can still be
// delivered after the codec and the scope are gone.
TEST(KX2TestCodec, RecordsCallsAnswersFromScriptAndPosts) {
    std::unique_ptr<KX2Codec> codec;
    auto queue = std::make_shared<kx2::EventQueue>("EvtQ_test");
    auto handler = std::make_shared<CountingHandler>();
    ASSERT_EQ(handler->attach(queue), kx2::KX2_OK);
    ASSERT_EQ(queue->start(), kx2::KX2_OK);
    {
        kx2test::TestCodecScript script;
        // A start that fails does not keep the test codec from taking inputs: queueInputs below
        // still answers from its own script entry.
        script.start = kx2::KX2_NO_MEMORY;
        script.acceptInputs = 1;
        kx2test::ScopedTestCodecs codecs(script);
        ASSERT_EQ(kx2::KX2CodecFactory::CreateCodec(kx2::CodecImplType::V4L2, "avcD_0", "video/avc",
                                                    ComponentKind::DECODER, false, handler, &codec),
                  kx2::KX2_OK);
        ASSERT_TRUE(codec);
        EXPECT_EQ(codec->init(), kx2::KX2_OK);
        std::shared_ptr<kx2::KX2CodecCapabilities> caps;
        EXPECT_EQ(codec->getCapabilities(&caps), kx2::KX2_OK);
        ASSERT_TRUE(caps);
        EXPECT_NE(std::dynamic_pointer_cast<kx2::KX2V4L2DecoderCaps>(caps), nullptr);
        EXPECT_EQ(codec->start(nullptr, nullptr), kx2::KX2_NO_MEMORY);
        auto pack = std::make_shared<KX2Codec::InputBufferPack>();
        // Starts at a value the call cannot give, so the 1 checked below must have been written by
        // queueInputs: two packs offered, acceptInputs of 1, one taken.
        uint32_t consumed = 9;
        EXPECT_EQ(codec->queueInputs({pack, pack}, nullptr, &consumed), kx2::KX2_OK);
        EXPECT_EQ(consumed, 1u);

        EXPECT_EQ(codecs.log().postInputsDone({3}), kx2::KX2_OK);
        // No live codec has this name, so nothing is posted and the handler's count is unaffected.
        EXPECT_EQ(codecs.log().postError(-1, "boom", "nobody"), kx2::KX2_NO_INIT);
        // Posts leave no entry in the list of operations; only calls on the codec do, beginning
        // with its creation.
        EXPECT_EQ(codecs.log().ops("avcD_0"),
                  (std::vector<std::string>{"create", "init", "getCapabilities", "start",
                                            "queueInputs"}));
        ASSERT_EQ(codecs.log().made().size(), 1u);
        EXPECT_TRUE(codecs.log().made()[0].hasHandler);
        // Destroying the codec takes it out of the live list, which is why the post of frame 4
        // finds no handler to go to.
        codec.reset();
        EXPECT_EQ(codecs.log().live(), 0u);
        EXPECT_EQ(codecs.log().ops("avcD_0").back(), "destroy");
        EXPECT_EQ(codecs.log().postInputsDone({4}), kx2::KX2_NO_INIT);
    }
    // Out of scope the factory makes its own codecs again (construction opens nothing).
    EXPECT_EQ(kx2::KX2CodecFactory::CreateCodec(kx2::CodecImplType::V4L2, "avcD_0", "video/avc",
                                                ComponentKind::DECODER, false, nullptr, &codec),
              kx2::KX2_OK);
    EXPECT_NE(dynamic_cast<kx2::KX2V4l2Decoder*>(codec.get()), nullptr);
    codec.reset();
    // Delivery is asynchronous, so this polls in 1 ms sleeps, at most 2000 of them, and leaves
    // early once an event has come.
    for (int i = 0; i < 2000 && handler->count.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    queue->stop();
    // Three posts were tried, but only the one for frame 3 had a live codec, so exactly one event
    // is expected.
    EXPECT_EQ(handler->count.load(), 1);
    EXPECT_EQ(handler->last.load(), uint32_t(KX2Codec::EVT_CODEC_INPUTS_DONE));
}

// TableFor is static, so the tables are checked without a scope, a log or a codec; the type of
// each result shows which table the kind selected.
TEST(KX2TestCodec, ReportsTheRealTablesOfBothKinds) {
    auto dec = kx2test::KX2TestCodec::TableFor("video/hevc", ComponentKind::DECODER, true);
    auto enc = kx2test::KX2TestCodec::TableFor("video/avc", ComponentKind::ENCODER, false);
    EXPECT_NE(std::dynamic_pointer_cast<kx2::KX2V4L2DecoderCaps>(dec), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<kx2::KX2V4L2EncoderCaps>(enc), nullptr);
    EXPECT_FALSE(enc->mSupportedC2Params.empty());
    EXPECT_FALSE(enc->mPropCaps.empty());
}

}  // namespace
