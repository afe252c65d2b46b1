// Raw frames through a component and the test codec: an encoder's first frame
// configures the interface and the codec before the codec starts; decoded
// outputs take the color information into their display metadata and the
// interface, and are converted when the client asked another planar format.
#include <C2Component.h>
#include <C2Config.h>
#include <C2PlatformSupport.h>
#include <C2Work.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "component/KX2Component.h"
#include "component/KX2ComponentStateMachine.h"
#include "component/KX2ComponentTestUtil.h"
#include "component/KX2TestCodec.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2Color.h"

namespace kx2 {
namespace {

using kx2test::RecordingListener;
using kx2test::RunEvent;
using kx2test::ScopedTestCodecs;
using State = KX2Component::State;
using C = KX2Component;

// Uses EXPECT rather than ASSERT because a function that returns a value cannot use the fatal
// form. After a failure the block may be null.
std::shared_ptr<C2GraphicBlock> NewBlock(uint32_t w, uint32_t h, uint32_t format) {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK,
              pool->fetchGraphicBlock(
                  w, h, format, C2MemoryUsage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE),
                  &block));
    return block;
}

// Codec2 has no separate BT.709 transfer value: BT.601 and BT.709 share one curve, for which
// TRANSFER_170M stands.
C2ColorAspectsStruct Bt709Limited() {
    return C2ColorAspectsStruct(C2Color::RANGE_LIMITED, C2Color::PRIMARIES_BT709,
                                C2Color::TRANSFER_170M, C2Color::MATRIX_BT709);
}

// A failed ASSERT leaves this helper only; the calling test goes on with the failure recorded.
void SetAspects(KX2Buffer::Graphic* g, const C2ColorAspectsStruct& aspects) {
    wy::ColorMetaData md{};
    ASSERT_EQ(KX2ColorAspects::convertAspectsToMetaData(aspects, &md), KX2_OK);
    ASSERT_EQ(g->setMetaDataPvtHdl(KX2Buffer::Graphic::SET_COLOR, &md), KX2_OK);
}

// A raw frame work of `format`, its display metadata carrying BT.709 aspects.
std::unique_ptr<C2Work> FrameWork(uint64_t index, uint32_t w, uint32_t h, uint32_t format) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    // Steps of 33333 microseconds, about 30 frames a second: frame 2 gets 66666.
    work->input.ordinal.timestamp = index * 33333;
    work->worklets.push_back(std::make_unique<C2Worklet>());
    std::shared_ptr<C2GraphicBlock> block = NewBlock(w, h, format);
    // The view wraps the same block that is shared into the work below, so aspects written through
    // it travel with the frame.
    auto view = std::make_shared<KX2Buffer>(block);
    SetAspects(view->graphic(), Bt709Limited());
    work->input.buffers.push_back(
        C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w, h), C2Fence())));
    return work;
}

// The last parameter of this full index the codec was given, or null.
std::shared_ptr<C2Param> LastConfigured(ScopedTestCodecs& codecs, uint32_t index) {
    std::shared_ptr<C2Param> found;
    // Walks the whole log without stopping early, so a later match replaces an earlier one. The
    // full index is compared, which keeps the input and output variants of a parameter apart.
    for (const auto& p : codecs.log().configured()) {
        if (p && uint32_t(p->index()) == index) found = p;
    }
    return found;
}

// Each test gets its own codec script and log and its own recording listener. Tests drive a
// component from the client side and play the codec's side through mCodecs.log().
class ComponentFramesTest : public ::testing::Test {
  protected:
    // Creates a component on the test codec's capability table and attaches the listener. On
    // failure it returns null with the expectation already recorded; the tests use the pointer
    // without checking it again.
    std::shared_ptr<KX2Component> make(const char* name, ComponentKind kind, bool secure = false) {
        std::shared_ptr<KX2Component> c;
        auto caps = kx2test::KX2TestCodec::TableFor("video/avc", kind, secure);
        EXPECT_EQ(KX2Component::Create(name, 0, caps, nullptr, &c), KX2_OK);
        if (c) {
            EXPECT_EQ(c->setListener_vb(mListener, C2_MAY_BLOCK), C2_OK);
        }
        return c;
    }
    // Runs one more event through the component after the queued works. The tests read the codec
    // log right after this, so they rely on those works having been handled by then.
    void barrier(const std::shared_ptr<KX2Component>& c) {
        RunEvent(c, std::make_shared<Event>(C::EVT_CONFIG));
    }

    ScopedTestCodecs mCodecs;
    std::shared_ptr<RecordingListener> mListener = std::make_shared<RecordingListener>();
};

// Each frame is 320x240 with BT.709 aspects in its metadata. Without a client size the interface
// and the codec end up with 320x240; in the last case the client's 176x144 stays, although the
// frame is larger.
TEST_F(ComponentFramesTest, AnEncodersFirstFrameConfiguresInterfaceAndCodecBeforeItStarts) {
    struct Case {
        const char* name;
        uint32_t format;
        uint32_t clientWidth;  // 0: the client set no size
        uint32_t clientHeight;
        uint32_t width;  // what the interface and the codec get
        uint32_t height;
    };
    const Case cases[] = {
        {"nv12 frame", PixFormat::ORNYX_NV12, 0, 0, 320, 240},
        {"yv12 frame, converted", PixFormat::YV12, 0, 0, 320, 240},
        {"client-set size wins", PixFormat::ORNYX_NV12, 176, 144, 176, 144},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The log outlives a component. Without clearing it, the second case would see inputs {1,
        // 1} and could find parameters of the first.
        mCodecs.log().clear();
        std::shared_ptr<KX2Component> c = make("c2.vor.avc.encoder", ComponentKind::ENCODER);
        std::shared_ptr<C2ComponentInterface> intf = c->intf();
        // The size is set before start(), so it is already in the interface when the first frame
        // arrives.
        if (k.clientWidth) {
            C2StreamPictureSizeInfo::input size(0u, k.clientWidth, k.clientHeight);
            std::vector<std::unique_ptr<C2SettingResult>> failures;
            ASSERT_EQ(intf->config_vb({&size}, C2_MAY_BLOCK, &failures), C2_OK);
        }
        ASSERT_EQ(c->start(), C2_OK);
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(FrameWork(1, 320, 240, k.format));
        ASSERT_EQ(c->queue_nb(&works), C2_OK);
        barrier(c);

        // Configured first, then started, then given the frame.
        std::vector<std::string> ops = mCodecs.log().ops(c->instanceName());
        // Takes the last two operations. The min() keeps the iterator inside the vector when fewer
        // were logged; the comparison then fails instead of reading before the start.
        std::vector<std::string> tail(ops.end() - std::min<size_t>(ops.size(), 2), ops.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"start", "queueInputs"}));
        EXPECT_EQ(mCodecs.log().queuedInputs(), (std::vector<uint64_t>{1}));

        // The cast to the concrete type relies on the full index having matched. A null result
        // from the lookup stays null and is caught by the assertion.
        auto size = std::static_pointer_cast<C2StreamPictureSizeInfo::input>(LastConfigured(
            mCodecs, C2StreamPictureSizeInfo::input::PARAM_TYPE | C2Param::DIR_INPUT));
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, k.width);
        EXPECT_EQ(size->height, k.height);
        auto format = std::static_pointer_cast<C2StreamPixelFormatInfo::input>(LastConfigured(
            mCodecs, C2StreamPixelFormatInfo::input::PARAM_TYPE | C2Param::DIR_INPUT));
        ASSERT_TRUE(format);
        // A converted frame reaches the codec in the codec's own format.
        EXPECT_EQ(format->value, PixFormat::ORNYX_NV12);
        auto aspects = std::static_pointer_cast<C2StreamColorAspectsInfo::input>(LastConfigured(
            mCodecs, C2StreamColorAspectsInfo::input::PARAM_TYPE | C2Param::DIR_INPUT));
        ASSERT_TRUE(aspects);
        // These values can be traced back to the metadata that FrameWork() wrote; the client has
        // set no aspects here.
        EXPECT_EQ(aspects->primaries, C2Color::PRIMARIES_BT709);
        EXPECT_EQ(aspects->matrix, C2Color::MATRIX_BT709);

        // The interface answers with what the frame said.
        C2StreamPictureSizeInfo::input got(0u, 0u, 0u);
        // The query starts from 0x0, so the numbers checked below have to come from the interface.
        ASSERT_EQ(intf->query_vb({&got}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
        EXPECT_EQ(got.width, k.width);
        EXPECT_EQ(got.height, k.height);
        ASSERT_EQ(c->stop(), C2_OK);
    }
}

// An encoder's codec starts only with the first frame, so start() still succeeds here and the
// scripted KX2_NO_MEMORY shows up later. Then all three works, including the end of stream without
// a picture, must come back in order with C2_NO_MEMORY.
TEST_F(ComponentFramesTest, AnEncoderWhoseDelayedStartFailsReturnsTheBatch) {
    kx2test::TestCodecScript script;
    script.start = KX2_NO_MEMORY;
    mCodecs.log().setScript(script);
    std::shared_ptr<KX2Component> c = make("c2.vor.avc.encoder", ComponentKind::ENCODER);
    ASSERT_EQ(c->start(), C2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(FrameWork(1, 64, 64, PixFormat::ORNYX_NV12));
    works.push_back(FrameWork(2, 64, 64, PixFormat::ORNYX_NV12));
    works.push_back(kx2test::MakeWork(3, false, C2FrameData::FLAG_END_OF_STREAM));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(3));
    std::vector<uint64_t> back;
    for (const auto& w : mListener->take()) {
        back.push_back(w->input.ordinal.frameIndex.peeku());
        EXPECT_EQ(w->result, C2_NO_MEMORY);
    }
    EXPECT_EQ(back, (std::vector<uint64_t>{1, 2, 3}));
    // The failed start has to stop the batch before any of it reaches the codec.
    EXPECT_EQ(mCodecs.log().count("queueInputs"), 0u);
}

// Posts one graphic output for frame 1 and returns what the listener got.
std::unique_ptr<C2Work> DecodeOne(ScopedTestCodecs& codecs, RecordingListener& listener,
                                  const std::shared_ptr<KX2Component>& c, uint32_t format,
                                  std::vector<std::shared_ptr<C2Info>> infos, uint64_t index = 1) {
    // The work is queued first, because the output made below is matched to a pending work by its
    // input index.
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(kx2test::MakeWork(index));
    EXPECT_EQ(c->queue_nb(&works), C2_OK);
    auto out = std::make_shared<KX2Buffer>(NewBlock(64, 32, format));
    out->setInputIndex(index);
    out->setTimestamp(index * 33333);
    // Infos go on the buffer before it is posted, since the component may handle it as soon as it
    // is.
    for (auto& info : infos) out->addInfo(info);
    // Plays the codec's part: input `index` is given back first, then its picture is delivered.
    codecs.log().postInputsDone({index});
    codecs.log().postOutputsDone({out});
    EXPECT_TRUE(listener.waitForWorks(1));
    auto done = listener.take();
    // A missing work becomes null, which callers have to check before they use it.
    return done.empty() ? nullptr : std::move(done.front());
}

// Returns 0 when there is no work, worklet, buffer or graphic view. None of the formats the tests
// expect is 0, so a missing picture shows up as a mismatch.
uint32_t DeliveredFormat(const std::unique_ptr<C2Work>& work) {
    if (!work || work->worklets.empty() || work->worklets.front()->output.buffers.empty()) return 0;
    auto view = KX2Buffer::CreateFromC2Buffer(work->worklets.front()->output.buffers.front());
    return view->graphic() ? view->graphic()->format() : 0;
}

// The codec delivers the same format in each case, so only the client's request and the secure
// flag decide the result. Only the first case converts; the last one asks for YV12 too but keeps
// the codec's format because the component is secure.
TEST_F(ComponentFramesTest, OutputsAreConvertedOnlyToAPlanarFormatTheClientAsked) {
    struct Case {
        const char* name;
        const char* component;
        bool secure;
        uint32_t clientFormat;  // 0: not configured
        uint32_t delivered;
    };
    const Case cases[] = {
        {"client asked YV12", "c2.vor.avc.decoder", false, PixFormat::YV12, PixFormat::YV12},
        {"client asked the codec's format", "c2.vor.avc.decoder", false, PixFormat::ORNYX_NV12_RAKZ,
         PixFormat::ORNYX_NV12_RAKZ},
        {"client asked nothing", "c2.vor.avc.decoder", false, 0, PixFormat::ORNYX_NV12_RAKZ},
        {"secure pictures are never converted", "c2.vor.avc.decoder.secure", true, PixFormat::YV12,
         PixFormat::ORNYX_NV12_RAKZ},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::shared_ptr<KX2Component> c = make(k.component, ComponentKind::DECODER, k.secure);
        if (k.clientFormat) {
            C2StreamPixelFormatInfo::output fmt(0u, k.clientFormat);
            std::vector<std::unique_ptr<C2SettingResult>> failures;
            ASSERT_EQ(c->intf()->config_vb({&fmt}, C2_MAY_BLOCK, &failures), C2_OK);
        }
        ASSERT_EQ(c->start(), C2_OK);
        // This info serves as a marker: finding it on the delivered buffer shows that a conversion
        // carried the infos over to the new picture.
        auto rate = std::make_shared<C2StreamFrameRateInfo::output>(0u, 24.0f);
        std::unique_ptr<C2Work> work =
            DecodeOne(mCodecs, *mListener, c, PixFormat::ORNYX_NV12_RAKZ, {rate});
        ASSERT_TRUE(work);
        EXPECT_EQ(work->result, C2_OK);
        EXPECT_EQ(DeliveredFormat(work), k.delivered);
        // The codec's infos travel with the delivered buffer, converted or not.
        const auto& buffer = work->worklets.front()->output.buffers.front();
        bool hasRate = false;
        for (const auto& info : buffer->info()) {
            // From() gives null for an info of another type, so other infos on the buffer do not
            // matter.
            if (C2StreamFrameRateInfo::From(info.get())) hasRate = true;
        }
        EXPECT_TRUE(hasRate);
        ASSERT_EQ(c->stop(), C2_OK);
    }
}

// The format the client asks for is read for every output: a change between
// two outputs decides the second one's.
TEST_F(ComponentFramesTest, APlanarFormatAskedMidStreamConvertsTheNextOutputs) {
    std::shared_ptr<KX2Component> c = make("c2.vor.avc.decoder", ComponentKind::DECODER);
    ASSERT_EQ(c->start(), C2_OK);
    // A request stays in force until the next one. Outputs 1 and 2 keep the codec's format, output
    // 3 is converted, output 4 is still converted without a new request, and output 5 is left
    // alone again because the codec's own format was asked for.
    const struct {
        uint32_t asked;  // 0: nothing configured before the output
        uint32_t delivered;
    } steps[] = {{0, PixFormat::ORNYX_NV12_RAKZ},
                 {0, PixFormat::ORNYX_NV12_RAKZ},
                 {PixFormat::YV12, PixFormat::YV12},
                 {0, PixFormat::YV12},
                 {PixFormat::ORNYX_NV12_RAKZ, PixFormat::ORNYX_NV12_RAKZ}};
    uint64_t index = 1;
    for (const auto& step : steps) {
        SCOPED_TRACE(index);
        if (step.asked) {
            C2StreamPixelFormatInfo::output fmt(0u, step.asked);
            std::vector<std::unique_ptr<C2SettingResult>> failures;
            ASSERT_EQ(c->intf()->config_vb({&fmt}, C2_MAY_BLOCK, &failures), C2_OK);
        }
        // The index moves on with each step, so each output answers a work of its own.
        std::unique_ptr<C2Work> work =
            DecodeOne(mCodecs, *mListener, c, PixFormat::ORNYX_NV12_RAKZ, {}, index++);
        ASSERT_TRUE(work);
        EXPECT_EQ(DeliveredFormat(work), step.delivered);
    }
    ASSERT_EQ(c->stop(), C2_OK);
}

// Follows one set of aspects from the info on the codec's output to two places: the metadata of
// the delivered picture and the answer of the interface. The client configures no color here, so
// what comes back must be the stream's.
TEST_F(ComponentFramesTest, OutputColorGoesToDisplayMetadataAndInterface) {
    std::shared_ptr<KX2Component> c = make("c2.vor.avc.decoder", ComponentKind::DECODER);
    ASSERT_EQ(c->start(), C2_OK);
    auto coded = std::make_shared<C2StreamColorAspectsInfo::output>(
        0u, C2Color::RANGE_FULL, C2Color::PRIMARIES_BT2020, C2Color::TRANSFER_ST2084,
        C2Color::MATRIX_BT2020);
    std::unique_ptr<C2Work> work =
        DecodeOne(mCodecs, *mListener, c, PixFormat::ORNYX_NV12, {coded});
    ASSERT_TRUE(work);
    ASSERT_EQ(work->worklets.front()->output.buffers.size(), 1u);

    // The delivered picture's display metadata holds the final aspects.
    auto view = KX2Buffer::CreateFromC2Buffer(work->worklets.front()->output.buffers.front());
    // The view is built from the delivered buffer, not from the block the codec posted, so it
    // reads what a client would see.
    ASSERT_TRUE(view->graphic());
    wy::ColorMetaData md{};
    ASSERT_EQ(view->graphic()->getMetaDataPvtHdl(KX2Buffer::Graphic::GET_COLOR, &md), KX2_OK);
    C2ColorAspectsStruct back;
    ASSERT_EQ(KX2ColorAspects::convertMetaDataToAspects(md, &back), KX2_OK);
    EXPECT_EQ(back.primaries, C2Color::PRIMARIES_BT2020);
    EXPECT_EQ(back.transfer, C2Color::TRANSFER_ST2084);
    EXPECT_EQ(back.range, C2Color::RANGE_FULL);

    // ...and the interface answers with them.
    C2StreamColorAspectsInfo::output got(0u);
    ASSERT_EQ(c->intf()->query_vb({&got}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    EXPECT_EQ(got.primaries, C2Color::PRIMARIES_BT2020);
    EXPECT_EQ(got.matrix, C2Color::MATRIX_BT2020);
    ASSERT_EQ(c->stop(), C2_OK);
}

// The parameters given to the codec `codec` just before its last
// queueInputs (after the one before it).
std::vector<std::shared_ptr<C2Param>> ConfiguredBeforeLastQueue(ScopedTestCodecs& codecs,
                                                                const std::string& codec) {
    // Two logs are walked side by side: calls() has the operations, configured() the parameters in
    // the same order. For configure A, queueInputs, configure B, configure C, queueInputs the
    // result is {B, C}. Parameters given after the last queue are not returned, and a codec that
    // never queued gives an empty list.
    std::vector<std::shared_ptr<C2Param>> all = codecs.log().configured();
    std::vector<std::shared_ptr<C2Param>> pending, before;
    size_t next = 0;
    for (const auto& call : codecs.log().calls()) {
        if (call.op == "configure") {
            if (next < all.size() && call.codec == codec) pending.push_back(all[next]);
            // Advances for configures of other codecs too; otherwise later calls would be paired
            // with the wrong parameters.
            ++next;
        } else if (call.op == "queueInputs" && call.codec == codec) {
            before = std::move(pending);
            // A vector that was moved from has no guaranteed contents, so it is emptied explicitly
            // before it is filled again.
            pending.clear();
        }
    }
    return before;
}

// Compares the core index only, so an info matches whatever its direction or stream. Null when the
// buffer has none.
std::shared_ptr<const C2Info> InfoOf(const C2Buffer& buffer, uint32_t coreIndex) {
    for (const auto& info : buffer.info()) {
        if (info && (uint32_t(info->index()) & C2Param::CORE_INDEX_MASK) == coreIndex) return info;
    }
    return nullptr;
}

// Unlike InfoOf(), this wants the full index, and unlike LastConfigured() it returns the first
// match.
std::shared_ptr<C2Param> WithIndex(const std::vector<std::shared_ptr<C2Param>>& params,
                                   uint32_t index) {
    for (const auto& p : params) {
        if (p && uint32_t(p->index()) == index) return p;
    }
    return nullptr;
}

// A stream whose parameters and color change while works flow: a client
// change reaches the codec before the next queue, outputs re-send their final
// color each time, and a change of the stream's color reaches the next
// output's display metadata, its infos and the interface.
TEST_F(ComponentFramesTest, ChangesMidStreamReachTheCodecTheOutputsAndTheInterface) {
    std::shared_ptr<KX2Component> c = make("c2.vor.avc.decoder", ComponentKind::DECODER);
    ASSERT_EQ(c->start(), C2_OK);
    const std::string name = c->instanceName();
    std::shared_ptr<C2ComponentInterface> intf = c->intf();
    const uint32_t kFinal = C2StreamColorAspectsInfo::output::PARAM_TYPE;
    // Queues one work and waits through barrier(), so the codec log can be read when it returns.
    // The ASSERT leaves only the lambda.
    auto queue = [&](uint64_t index) {
        std::list<std::unique_ptr<C2Work>> works;
        works.push_back(kx2test::MakeWork(index));
        ASSERT_EQ(c->queue_nb(&works), C2_OK);
        barrier(c);
    };
    // Decodes `index` with the stream color `aspects`; the delivered work.
    auto decode = [&](uint64_t index, const C2ColorAspectsStruct& aspects) {
        // Unlike DecodeOne(), this queues nothing: the work with this index must have been queued
        // earlier. That lets outputs run behind the inputs, as in a real stream.
        auto out = std::make_shared<KX2Buffer>(NewBlock(64, 32, PixFormat::ORNYX_NV12));
        out->setInputIndex(index);
        out->setTimestamp(index * 33333);
        out->addInfo(std::make_shared<C2StreamColorAspectsInfo::output>(
            0u, aspects.range, aspects.primaries, aspects.transfer, aspects.matrix));
        mCodecs.log().postInputsDone({index});
        mCodecs.log().postOutputsDone({out});
        EXPECT_TRUE(mListener->waitForWorks(1));
        auto done = mListener->take();
        return done.empty() ? nullptr : std::move(done.front());
    };
    auto deliveredAspects = [](const std::unique_ptr<C2Work>& work) {
        C2ColorAspectsStruct back;
        auto view = KX2Buffer::CreateFromC2Buffer(work->worklets.front()->output.buffers.front());
        wy::ColorMetaData md{};
        EXPECT_EQ(view->graphic()->getMetaDataPvtHdl(KX2Buffer::Graphic::GET_COLOR, &md), KX2_OK);
        EXPECT_EQ(KX2ColorAspects::convertMetaDataToAspects(md, &back), KX2_OK);
        return back;
    };
    // The two colors differ in all four fields, so a value left over from the other one shows in
    // any field that is checked.
    const C2ColorAspectsStruct a(C2Color::RANGE_FULL, C2Color::PRIMARIES_BT709,
                                 C2Color::TRANSFER_SRGB, C2Color::MATRIX_BT709);
    const C2ColorAspectsStruct b(C2Color::RANGE_LIMITED, C2Color::PRIMARIES_BT2020,
                                 C2Color::TRANSFER_ST2084, C2Color::MATRIX_BT2020);

    queue(1);
    // A client change between two queues: given to the codec before the
    // second; a queue after nothing changed gives nothing.
    C2StreamPixelFormatInfo::output format(0u, PixFormat::ORNYX_NV12);
    std::vector<std::unique_ptr<C2SettingResult>> failures;
    ASSERT_EQ(intf->config_vb({&format}, C2_MAY_BLOCK, &failures), C2_OK);
    // The format set between the two queues must be among the parameters logged after queue 1 and
    // before queue 2.
    queue(2);
    EXPECT_TRUE(WithIndex(ConfiguredBeforeLastQueue(mCodecs, name),
                          C2StreamPixelFormatInfo::output::PARAM_TYPE));
    queue(3);
    // Nothing was configured between queues 2 and 3. An entry here would mean that parameters are
    // sent again without a reason.
    EXPECT_TRUE(ConfiguredBeforeLastQueue(mCodecs, name).empty());

    // Each output configures its final color again, also when it is the
    // same as the last one's; the next queue gives it to the codec.
    const struct {
        uint64_t index;
        const C2ColorAspectsStruct& stream;
    } outputs[] = {{1, a}, {2, a}, {3, b}};
    // Works 1 to 3 are taken, so the loop queues 4, 5 and 6 and leaves `next` at 7.
    uint64_t next = 4;
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.index);
        std::unique_ptr<C2Work> work = decode(o.index, o.stream);
        ASSERT_TRUE(work);
        const C2ColorAspectsStruct shown = deliveredAspects(work);
        EXPECT_EQ(shown.primaries, o.stream.primaries);
        EXPECT_EQ(shown.transfer, o.stream.transfer);
        auto info = InfoOf(*work->worklets.front()->output.buffers.front(),
                           C2StreamColorAspectsInfo::CORE_INDEX);
        ASSERT_TRUE(info);
        EXPECT_EQ(static_cast<const C2StreamColorAspectsInfo*>(info.get())->primaries,
                  o.stream.primaries);
        EXPECT_EQ(static_cast<const C2StreamColorAspectsInfo*>(info.get())->range, o.stream.range);
        C2StreamColorAspectsInfo::output got(0u);
        ASSERT_EQ(intf->query_vb({&got}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
        EXPECT_EQ(got.primaries, o.stream.primaries);
        EXPECT_EQ(got.matrix, o.stream.matrix);

        // The color of the output just delivered reaches the codec only with a following queue, so
        // a new work is needed before the log is checked.
        queue(next++);
        auto sent = std::static_pointer_cast<C2StreamColorAspectsInfo::output>(
            WithIndex(ConfiguredBeforeLastQueue(mCodecs, name), kFinal));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->primaries, o.stream.primaries);
        EXPECT_EQ(sent->transfer, o.stream.transfer);
    }

    // A stream that says nothing takes the client's aspects and HDR values;
    // a change of the client's after two outputs that left everything as it
    // was shows on the next one.
    const C2ColorAspectsStruct none(C2Color::RANGE_UNSPECIFIED, C2Color::PRIMARIES_UNSPECIFIED,
                                    C2Color::TRANSFER_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED);
    uint64_t decodeNext = 4;  // works 4 to 6 are queued and not decoded yet
    // Queues work 7, so works 4 to 7 are pending: one for each of the four client steps below.
    queue(next++);
    // Each setting is used for two outputs, and only the first of the pair configures it. The
    // second shows that it lasts, and the switch from 400 to 1000 shows that a later change
    // replaces it.
    const struct {
        C2Color::primaries_t primaries;
        float maxCll;
        bool configure;
    } clients[] = {{C2Color::PRIMARIES_BT601_625, 400.0f, true},
                   {C2Color::PRIMARIES_BT601_625, 400.0f, false},
                   {C2Color::PRIMARIES_BT2020, 1000.0f, true},
                   {C2Color::PRIMARIES_BT2020, 1000.0f, false}};
    for (const auto& client : clients) {
        SCOPED_TRACE(client.primaries);
        if (client.configure) {
            C2StreamColorAspectsTuning::output aspects(0u, C2Color::RANGE_LIMITED, client.primaries,
                                                       C2Color::TRANSFER_170M,
                                                       C2Color::MATRIX_BT601);
            C2StreamHdrStaticInfo::output hdr(0u);
            hdr.maxCll = client.maxCll;
            ASSERT_EQ(intf->config_vb({&aspects, &hdr}, C2_MAY_BLOCK, &failures), C2_OK);
        }
        // With all the stream's aspects unspecified, the primaries seen on the output have to come
        // from the client.
        std::unique_ptr<C2Work> work = decode(decodeNext++, none);
        ASSERT_TRUE(work);
        EXPECT_EQ(deliveredAspects(work).primaries, client.primaries);
        auto hdr = InfoOf(*work->worklets.front()->output.buffers.front(),
                          C2StreamHdrStaticInfo::CORE_INDEX);
        ASSERT_TRUE(hdr);
        EXPECT_EQ(static_cast<const C2StreamHdrStaticInfo*>(hdr.get())->maxCll, client.maxCll);
        C2StreamColorAspectsInfo::output got(0u);
        ASSERT_EQ(intf->query_vb({&got}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
        EXPECT_EQ(got.primaries, client.primaries);
    }
    ASSERT_EQ(c->stop(), C2_OK);
}

// Gives a YV12 picture, a format that an encoder would have converted, to a secure decoder. The
// work must come back with an error and without reaching the codec.
TEST_F(ComponentFramesTest, ASecureComponentNeverConvertsAnInput) {
    std::shared_ptr<KX2Component> c =
        make("c2.vor.avc.decoder.secure", ComponentKind::DECODER, true);
    ASSERT_EQ(c->start(), C2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(FrameWork(5, 64, 64, PixFormat::YV12));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    ASSERT_TRUE(mListener->waitForWorks(1));
    auto done = mListener->take();
    // A picture is not what a decoder takes: refused before anything maps it.
    EXPECT_EQ(done.front()->result, C2_BAD_VALUE);
    EXPECT_EQ(mCodecs.log().queuedInputs(), std::vector<uint64_t>{});
    ASSERT_EQ(c->stop(), C2_OK);
}

// The second work has no picture, only the end-of-stream flag. It must turn into a drain after the
// first frame was queued, and it may not finish until the codec reports its own end of stream.
TEST_F(ComponentFramesTest, AnEncoderBatchEndingInAnEmptyEndOfStreamStartsThenDrains) {
    std::shared_ptr<KX2Component> c = make("c2.vor.avc.encoder", ComponentKind::ENCODER);
    ASSERT_EQ(c->start(), C2_OK);
    std::list<std::unique_ptr<C2Work>> works;
    works.push_back(FrameWork(1, 64, 64, PixFormat::ORNYX_NV12));
    works.push_back(kx2test::MakeWork(2, false, C2FrameData::FLAG_END_OF_STREAM));
    ASSERT_EQ(c->queue_nb(&works), C2_OK);
    barrier(c);
    std::vector<std::string> ops = mCodecs.log().ops(c->instanceName());
    // How many parameters are configured is not the subject here, so those entries are removed and
    // only the order of the other calls is compared.
    ops.erase(std::remove(ops.begin(), ops.end(), "configure"), ops.end());
    EXPECT_EQ(ops, (std::vector<std::string>{"create", "init", "start", "queueInputs", "drain"}));
    // Nothing comes back before the codec's end of stream.
    EXPECT_EQ(mListener->count(), 0u);

    // A small linear block serves as the encoder's compressed output; its contents are not looked
    // at.
    std::shared_ptr<C2BlockPool> pool;
    ASSERT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_LINEAR, nullptr, &pool));
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(C2_OK, pool->fetchLinearBlock(16, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    auto out = std::make_shared<KX2Buffer>(block, 0);
    out->setInputIndex(1);
    // The buffer answers input 1, while its flag also ends the stream. One output therefore
    // completes both works, and the flag is expected on the last one.
    out->setFlags(BufFlag::EOS);
    mCodecs.log().postInputsDone({1});
    mCodecs.log().postOutputsDone({out});
    ASSERT_TRUE(mListener->waitForWorks(2));
    auto done = mListener->take();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done.front()->input.ordinal.frameIndex.peeku(), 1u);
    EXPECT_EQ(done.back()->input.ordinal.frameIndex.peeku(), 2u);
    EXPECT_EQ(done.back()->worklets.front()->output.flags, C2FrameData::FLAG_END_OF_STREAM);
    ASSERT_EQ(c->stop(), C2_OK);
}

// Dump files of the component with this id, by their name part.
std::vector<std::string> DumpsOf(uint32_t id) {
    // Lists the dumps and also deletes each file it lists, so a second call sees only what was
    // written in between. A folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    mkdir(KX2_TEST_DUMP_DIR, 0755);  // the device has it; a fresh build may not yet
    DIR* dir = opendir(KX2_TEST_DUMP_DIR);
    if (!dir) return names;
    // With an underscore on both sides, id 424 does not match a file of id 4241.
    const std::string tag = "_" + std::to_string(id) + "_";
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        size_t at = name.find(tag);
        if (at == std::string::npos) continue;
        std::string rest = name.substr(at + tag.size());
        // Keeps the part up to the next underscore or dot: for a name ending in
        // "_4241_input_0.bin" that is "input".
        names.push_back(rest.substr(0, rest.find_first_of("_.")));
        remove((std::string(KX2_TEST_DUMP_DIR) + "/" + name).c_str());
    }
    closedir(dir);
    // readdir() gives no fixed order, so the names are sorted to compare equal to a written list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ComponentFramesTest, ADecoderDumpsItsBuffersUnlessItIsSecure) {
    struct Case {
        const char* component;
        bool secure;
        uint32_t id;
        std::vector<std::string> dumps;
    };
    // The expected names are in sorted order, as DumpsOf() returns them. Separate ids keep the
    // files of the two components apart in the shared folder.
    const Case cases[] = {
        {"c2.vor.avc.decoder", false, 4241, {"input", "output"}},
        {"c2.vor.avc.decoder.secure", true, 4242, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.component);
        // Called for its deletions: files left by an earlier run would otherwise count as dumps of
        // this one.
        DumpsOf(k.id);
        // The masks are set before the component is created and cleared at the end of each round,
        // so they cover its whole life and do not reach other tests.
        kx2test::ScopedMasks masks("0", "3");
        std::shared_ptr<KX2Component> c;
        ASSERT_EQ(KX2Component::Create(k.component, k.id,
                                       kx2test::KX2TestCodec::TableFor(
                                           "video/avc", ComponentKind::DECODER, k.secure),
                                       nullptr, &c),
                  KX2_OK);
        ASSERT_EQ(c->setListener_vb(mListener, C2_MAY_BLOCK), C2_OK);
        ASSERT_EQ(c->start(), C2_OK);
        ASSERT_TRUE(DecodeOne(mCodecs, *mListener, c, PixFormat::ORNYX_NV12, {}));
        ASSERT_EQ(c->stop(), C2_OK);
        // Lets go of the component before the folder is read, so that anything it still writes on
        // destruction is included.
        c.reset();
        EXPECT_EQ(DumpsOf(k.id), k.dumps);
    }
}

}  // namespace
}  // namespace kx2
