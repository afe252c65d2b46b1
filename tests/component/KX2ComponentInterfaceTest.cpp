// The component interface over the real V4L2 decoder table: queries,
// configuration, supported values and the collection of changed parameters.
#include <C2Config.h>
#include <C2Work.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "caps/KX2V4L2DecoderCaps.h"
#include "common/KX2TestUtil.h"
#include "component/KX2ComponentInterface.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace {

using Failures = std::vector<std::unique_ptr<C2SettingResult>>;

// Every call builds its own capability table and interface, so a value configured in one test
// never reaches another and each test starts from the defaults.
std::shared_ptr<KX2ComponentInterface> MakeDecoderIntf() {
    auto caps = std::make_shared<KX2V4L2DecoderCaps>("video/avc", false);
    return std::make_shared<KX2ComponentInterface>("c2.vor.avc.decoder", 7, caps, nullptr);
}

// Null entries are skipped, and the set drops order, so comparisons against the result hold in
// whatever order the parameters were handed out.
std::set<uint32_t> Indices(const std::vector<std::unique_ptr<C2Param>>& params) {
    std::set<uint32_t> out;
    for (const auto& p : params) {
        if (p) out.insert(p->index().index());
    }
    return out;
}

// The returned pointer is borrowed from the vector: it dies when the vector is cleared or
// destroyed. Null means that no entry carries the index.
const C2Param* Find(const std::vector<std::unique_ptr<C2Param>>& params, uint32_t index) {
    for (const auto& p : params) {
        if (p && p->index().index() == index) return p.get();
    }
    return nullptr;
}

// With null capabilities the interface can still be constructed and still reports its name and id,
// but the operations that need the parameter table all answer with the corrupted status.
TEST(KX2ComponentInterfaceTest, WithoutCapabilitiesEveryParameterOperationIsCorrupted) {
    KX2ComponentInterface intf("c2.vor.avc.decoder", 3, nullptr, nullptr);
    EXPECT_EQ(intf.getName(), "c2.vor.avc.decoder");
    EXPECT_EQ(intf.getId(), 3u);

    C2StreamPictureSizeInfo::input size(0u, 640, 480);
    std::vector<C2Param*> params = {&size};
    Failures failures;
    std::vector<std::unique_ptr<C2Param>> heap;
    EXPECT_EQ(intf.query_vb(params, {}, C2_MAY_BLOCK, &heap), C2_CORRUPTED);
    EXPECT_EQ(intf.config_vb(params, C2_MAY_BLOCK, &failures), C2_CORRUPTED);
    // queryParam speaks the KX2 status type, while the calls around it return C2 codes, so the
    // expected constant differs although the condition is the same.
    EXPECT_EQ(intf.queryParam(heap, 0xA), KX2_CORRUPTED);
    std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
    EXPECT_EQ(intf.querySupportedParams_nb(&descs), C2_CORRUPTED);
    std::vector<C2FieldSupportedValuesQuery> queries = {
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&size, &size.width))};
    EXPECT_EQ(intf.querySupportedValues_vb(queries, C2_MAY_BLOCK), C2_CORRUPTED);
    // The caller's structure keeps its 640: a refused query must not write into it.
    EXPECT_EQ(size.width, 640u);
}

TEST(KX2ComponentInterfaceTest, QueryFillsWhatItCanAndInvalidatesTheRest) {
    auto intf = MakeDecoderIntf();

    C2StreamPictureSizeInfo::input size(0u, 1, 1);
    C2StreamBitrateInfo::output bitrate(0u, 77);  // not a decoder parameter
    C2RealTimePriorityTuning priority;
    priority.value = 5;
    // The unsupported bitrate and the null entry stand before the priority on purpose. The
    // priority changing from 5 to -1 below shows that neither of them stops the loop, although the
    // bitrate alone is enough to turn the result into C2_BAD_INDEX.
    std::vector<C2Param*> stack = {&size, nullptr, &bitrate, &priority};
    EXPECT_EQ(intf->query_vb(stack, {}, C2_MAY_BLOCK, nullptr), C2_BAD_INDEX);
    EXPECT_EQ(size.width, 1920u);
    EXPECT_EQ(size.height, 1080u);
    EXPECT_EQ(priority.value, -1);
    EXPECT_TRUE(size.isValid());
    // Invalidation is how the caller tells an unanswered structure from a filled one, since the
    // single return code covers the whole list.
    EXPECT_FALSE(bitrate.isValid());

    // Everything answered: 0.
    C2StreamPictureSizeInfo::output raw(0u, 0, 0);
    std::vector<C2Param*> answered = {&raw};
    EXPECT_EQ(intf->query_vb(answered, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    EXPECT_EQ(raw.width, 1920u);
}

TEST(KX2ComponentInterfaceTest, AParameterSmallerThanItsStructIsNeverTouched) {
    auto intf = MakeDecoderIntf();
    // A picture-size header that claims 12 bytes: its height would lie past
    // the end. The guard word after it must survive both calls.
    struct {
        uint32_t size;
        uint32_t index;
        uint32_t width;
        // The words lie at byte offsets 0, 4, 8 and 12. A full picture size takes 16 bytes with
        // its height at offset 12, so writing a height would land exactly here.
        uint32_t guard;
    } raw = {12, C2StreamPictureSizeInfo::input::PARAM_TYPE, 640, 0xDEADBEEF};
    C2Param* param = reinterpret_cast<C2Param*>(&raw);

    Failures failures;
    // Config has to run first, while the header still claims 12 bytes. The query invalidates what
    // it cannot answer, so in the other order config would be handed an already invalid parameter.
    EXPECT_EQ(intf->config_vb({param}, C2_MAY_BLOCK, &failures), C2_BAD_INDEX);
    EXPECT_EQ(intf->query_vb({param}, {}, C2_MAY_BLOCK, nullptr), C2_BAD_INDEX);
    EXPECT_EQ(raw.width, 640u);
    EXPECT_EQ(raw.guard, 0xDEADBEEFu);
    EXPECT_FALSE(param->isValid());

    C2StreamPictureSizeInfo::input size(0u, 0, 0);
    ASSERT_EQ(intf->query_vb({&size}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    // The default of 1920 also proves that the 640 from the short structure was not stored by the
    // refused config call.
    EXPECT_EQ(size.width, 1920u);
}

TEST(KX2ComponentInterfaceTest, HeapQueries) {
    auto intf = MakeDecoderIntf();
    std::vector<std::unique_ptr<C2Param>> heap;
    // Asked for heap parameters without a vector for them.
    EXPECT_EQ(intf->query_vb({}, {C2RealTimePriorityTuning::PARAM_TYPE}, C2_MAY_BLOCK, nullptr),
              C2_BAD_INDEX);

    // Three indices are asked for and the middle one is unsupported. It leaves no placeholder in
    // the vector, so the picture size, third in the request, is found at heap[1].
    EXPECT_EQ(intf->query_vb({},
                             {C2RealTimePriorityTuning::PARAM_TYPE, 0xd2001000u /* bitrate */,
                              C2StreamPictureSizeInfo::output::PARAM_TYPE},
                             C2_MAY_BLOCK, &heap),
              C2_BAD_INDEX);
    // This has to be fatal: the code below indexes the vector and casts its entries without
    // checking them at run time.
    ASSERT_EQ(heap.size(), 2u);
    auto* priority = static_cast<C2RealTimePriorityTuning*>(heap[0].get());
    EXPECT_EQ(priority->index().index(), C2RealTimePriorityTuning::PARAM_TYPE);
    EXPECT_EQ(priority->value, -1);
    auto* raw = static_cast<C2StreamPictureSizeInfo::output*>(heap[1].get());
    EXPECT_EQ(raw->width, 1920u);
    EXPECT_EQ(raw->height, 1080u);
}

TEST(KX2ComponentInterfaceTest, ConfigAppliesEveryValidParameterAndReportsTheLastFailure) {
    auto intf = MakeDecoderIntf();
    Failures failures;

    // A null failure list is refused before anything is applied.
    C2StreamPictureSizeInfo::input size(0u, 1280, 720);
    EXPECT_EQ(intf->config_vb({&size}, C2_MAY_BLOCK, nullptr), C2_BAD_VALUE);

    C2StreamBitrateInfo::output bitrate(0u, 77);
    // The unsupported bitrate comes first, yet the size after the null entry is still applied. An
    // unknown index shows up only in the return code; it adds no entry to the failure list.
    EXPECT_EQ(intf->config_vb({&bitrate, nullptr, &size}, C2_MAY_BLOCK, &failures), C2_BAD_INDEX);
    EXPECT_TRUE(failures.empty());
    C2StreamPictureSizeInfo::input back(0u, 0, 0);
    C2StreamMaxPictureSizeTuning::output max(0u, 0, 0);
    ASSERT_EQ(intf->query_vb({&back}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    EXPECT_EQ(back.width, 1280u);
    EXPECT_EQ(back.height, 720u);

    // Read-only for the client: skipped without a failure.
    C2ComponentKindSetting kind;
    kind.value = C2Component::KIND_ENCODER;
    EXPECT_EQ(intf->config_vb({&kind}, C2_MAY_BLOCK, &failures), C2_OK);
    C2ComponentKindSetting kindBack;
    ASSERT_EQ(intf->query_vb({&kindBack}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    // The OK above does not mean that the value was taken: the kind still reads as decoder, so a
    // client has to read back to learn what is in force.
    EXPECT_EQ(kindBack.value, C2Component::KIND_DECODER);

    // Direction and kind bits do not matter for a parameter accepted under
    // any index.
    C2OperatingRateTuning rate;
    rate.value = 60.0f;
    C2Param* asSetting = &rate;
    // A C2Param starts with its size, followed by its index, so the second 32-bit word is the
    // index. Only that is replaced; size and value stay, and the read-back under the regular index
    // below must find the same 60.0.
    reinterpret_cast<uint32_t*>(asSetting)[1] = 0x80000823;
    EXPECT_EQ(intf->config_vb({asSetting}, C2_MAY_BLOCK, &failures), C2_OK);
    C2OperatingRateTuning rateBack;
    ASSERT_EQ(intf->query_vb({&rateBack}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    EXPECT_FLOAT_EQ(rateBack.value, 60.0f);

    // Released: nothing is applied.
    intf->notifyState(KX2ComponentInterface::STATE_RELEASED);
    C2StreamPictureSizeInfo::input late(0u, 640, 480);
    EXPECT_EQ(intf->config_vb({&late}, C2_MAY_BLOCK, &failures), C2_BAD_STATE);
    ASSERT_EQ(intf->query_vb({&back}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    EXPECT_EQ(back.width, 1280u);
}

TEST(KX2ComponentInterfaceTest, QuerySupportedParamsListsThePublishedDescriptors) {
    auto intf = MakeDecoderIntf();
    std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
    EXPECT_EQ(intf->querySupportedParams_nb(nullptr), C2_BAD_VALUE);
    ASSERT_EQ(intf->querySupportedParams_nb(&descs), C2_OK);
    // The exact count and the first name are tied to the decoder table, so publishing or removing
    // a parameter there, or changing what comes first, has to be matched here.
    ASSERT_EQ(descs.size(), 22u);
    EXPECT_EQ(descs.front()->name(), "component.domain");
    EXPECT_TRUE(intf->isSupportedParam(C2Param::Index(0xd2021800)));  // another stream
    EXPECT_FALSE(intf->isSupportedParam(C2Param::Index(0xd2001000)));
}

TEST(KX2ComponentInterfaceTest, SupportedValues) {
    auto intf = MakeDecoderIntf();
    C2StreamFrameRateInfo::input frameRate(0u, 30.0f);
    C2StreamPixelFormatInfo::output format(0u, 0);
    C2StreamBitrateInfo::output bitrate(0u, 0);
    // The parameter objects only tell C2ParamField which index and which field are meant; their
    // values play no part. Two of the queries can be answered and two cannot, so both the
    // per-query status and the overall result are exercised.
    std::vector<C2FieldSupportedValuesQuery> queries = {
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&frameRate, &frameRate.value)),
        C2FieldSupportedValuesQuery::Current(C2ParamField(&format, &format.value)),
        C2FieldSupportedValuesQuery::Possible(C2ParamField(&bitrate, &bitrate.value)),
        C2FieldSupportedValuesQuery(C2ParamField(&format, &format.value),
                                    C2FieldSupportedValuesQuery::type_t(7)),
    };
    // One failing query is enough to make the overall result an error, while the others are still
    // answered. Callers therefore have to look at each status.
    EXPECT_EQ(intf->querySupportedValues_vb(queries, C2_MAY_BLOCK), C2_BAD_INDEX);

    // A float field gets float bounds even where the table counts in integers.
    EXPECT_EQ(queries[0].status, C2_OK);
    // The type decides whether range or values holds the answer, so it is asserted before either
    // is read.
    ASSERT_EQ(queries[0].values.type, C2FieldSupportedValues::RANGE);
    // The bounds are unions, so the member written matters. An integer 1 read through fp would be
    // about 1.4e-45 instead of 1.0, and 480 would be about 6.7e-43.
    EXPECT_FLOAT_EQ(queries[0].values.range.min.fp, 1.0f);
    EXPECT_FLOAT_EQ(queries[0].values.range.max.fp, 480.0f);

    EXPECT_EQ(queries[1].status, C2_OK);
    ASSERT_EQ(queries[1].values.type, C2FieldSupportedValues::VALUES);
    ASSERT_EQ(queries[1].values.values.size(), 4u);
    // Position counts here: 514 has to be the first of the four values, not merely one of them.
    EXPECT_EQ(queries[1].values.values[0].u32, 514u);

    EXPECT_EQ(queries[2].status, C2_BAD_INDEX);  // no such property on a decoder
    EXPECT_EQ(queries[3].status, C2_BAD_INDEX);  // no such query type
}

TEST(KX2ComponentInterfaceTest, QueryParamCollectsByFlags) {
    auto intf = MakeDecoderIntf();
    Failures failures;

    // Right after creation: the parameters whose default must be set
    // explicitly, with their defaults; nothing is changed yet.
    std::vector<std::unique_ptr<C2Param>> params;
    // 0xA is 0x2 and 0x8 together. The calls with 0x2 alone further down do not return the
    // priority, so the explicit defaults come with the 0x8 bit.
    ASSERT_EQ(intf->queryParam(params, 0xA), KX2_OK);
    EXPECT_EQ(Indices(params), std::set<uint32_t>{C2RealTimePriorityTuning::PARAM_TYPE});
    // This points into params, so it must not be used after the clear() below.
    auto* priority = static_cast<const C2RealTimePriorityTuning*>(
        Find(params, C2RealTimePriorityTuning::PARAM_TYPE));
    ASSERT_NE(priority, nullptr);
    EXPECT_EQ(priority->value, -1);

    // The same parameter configured twice: one changed mark, handed out once.
    C2StreamPictureSizeInfo::input size(0u, 1280, 720);
    ASSERT_EQ(intf->config_vb({&size}, C2_MAY_BLOCK, &failures), C2_OK);
    size.width = 640;
    size.height = 480;
    ASSERT_EQ(intf->config_vb({&size}, C2_MAY_BLOCK, &failures), C2_OK);
    params.clear();
    ASSERT_EQ(intf->queryParam(params, 0x2), KX2_OK);
    ASSERT_EQ(Indices(params), std::set<uint32_t>{C2StreamPictureSizeInfo::input::PARAM_TYPE});
    auto* got = static_cast<const C2StreamPictureSizeInfo::input*>(params[0].get());
    // The collected parameter carries the values of the second call, 640 by 480, because a mark
    // says only that something changed and the current value is read at collection time.
    EXPECT_EQ(got->width, 640u);
    EXPECT_EQ(got->height, 480u);
    params.clear();
    // Collecting consumes the mark, so without another config call there is nothing left to hand
    // out.
    ASSERT_EQ(intf->queryParam(params, 0x2), KX2_OK);
    EXPECT_TRUE(params.empty());

    // 0xA after a change: the changed parameter and the explicit defaults.
    C2StreamPixelFormatInfo::output format(0u, 515);
    ASSERT_EQ(intf->config_vb({&format}, C2_MAY_BLOCK, &failures), C2_OK);
    params.clear();
    ASSERT_EQ(intf->queryParam(params, 0xA), KX2_OK);
    // The picture size is absent because its mark was used up above. The priority is back although
    // the first 0xA call already returned it: explicit defaults are not consumed by being
    // collected.
    EXPECT_EQ(Indices(params), (std::set<uint32_t>{C2StreamPixelFormatInfo::output::PARAM_TYPE,
                                                   C2RealTimePriorityTuning::PARAM_TYPE}));

    // 0x10: what the client has set, whether or not it was collected.
    params.clear();
    ASSERT_EQ(intf->queryParam(params, 0x10), KX2_OK);
    std::set<uint32_t> clientSet = Indices(params);
    EXPECT_TRUE(clientSet.count(C2StreamPictureSizeInfo::input::PARAM_TYPE));
    EXPECT_TRUE(clientSet.count(C2StreamPixelFormatInfo::output::PARAM_TYPE));
    // The priority has been handed out twice by now, but being collected as a default does not
    // count as being set by the client.
    EXPECT_FALSE(clientSet.count(C2RealTimePriorityTuning::PARAM_TYPE));
}

// The component writes the same values after every output and reads the
// same parameters: each repeat must have the full effect (the changed marks
// again, the current values), with debug logging off (answered from what the
// last call did) and on (the full path) alike; a change in between, by the
// client or by the component itself, must show.
class RepeatedCalls : public ::testing::TestWithParam<const char*> {};

TEST_P(RepeatedCalls, HaveTheEffectOfTheFirst) {
    // Declared before the interface, so the masks are in place when it is created and are
    // destroyed only after it.
    kx2test::ScopedMasks masks(GetParam());
    auto intf = MakeDecoderIntf();
    Failures failures;
    // Each call also uses up the changed marks, so it serves both as a check and as a reset
    // between steps.
    auto collect = [&] {
        std::vector<std::unique_ptr<C2Param>> params;
        // An ASSERT here would not compile, because it returns void from a lambda that returns the
        // vector.
        EXPECT_EQ(intf->queryParam(params, 0x2), KX2_OK);
        return params;
    };
    auto readClientAspects = [&] {
        C2StreamColorAspectsTuning::output a(0u);
        EXPECT_EQ(intf->getParam({&a}), KX2_OK);
        return a;
    };
    // The two sets differ in range, primaries, transfer and matrix, so a write that updated only
    // some of the fields would fail the comparisons below.
    const C2StreamColorAspectsInfo::output finalA(0u, C2Color::RANGE_FULL, C2Color::PRIMARIES_BT709,
                                                  C2Color::TRANSFER_SRGB, C2Color::MATRIX_BT709);
    const C2StreamColorAspectsInfo::output finalB(0u, C2Color::RANGE_LIMITED,
                                                  C2Color::PRIMARIES_BT2020,
                                                  C2Color::TRANSFER_ST2084, C2Color::MATRIX_BT2020);
    const uint32_t kFinal = C2StreamColorAspectsInfo::output::PARAM_TYPE;

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The parameter is passed by non-const pointer, so each round works on a fresh copy and
        // finalA stays the reference.
        C2StreamColorAspectsInfo::output a = finalA;
        ASSERT_EQ(intf->configInput({&a}, &failures), KX2_OK);
        auto params = collect();
        ASSERT_EQ(Indices(params), std::set<uint32_t>{kFinal}) << "marked again";
        EXPECT_EQ(*Find(params, kFinal), a);
        // With the mark gone, the one seen in the next round can only come from that round's own
        // write, even though its bytes are identical.
        EXPECT_TRUE(collect().empty());
    }

    // The client's aspects, read twice, then changed by the client.
    const C2StreamColorAspectsTuning::output before = readClientAspects();
    EXPECT_EQ(readClientAspects(), before);
    C2StreamColorAspectsTuning::output client(0u, C2Color::RANGE_FULL, C2Color::PRIMARIES_BT2020,
                                              C2Color::TRANSFER_HLG, C2Color::MATRIX_BT2020);
    ASSERT_EQ(intf->config_vb({&client}, C2_MAY_BLOCK, &failures), C2_OK);
    // Two identical reads came before this one, so an answer remembered from them would show here
    // as the old aspects.
    EXPECT_EQ(readClientAspects(), client);
    // Drops the marks left by the client's change, so that they do not mix with those of the next
    // steps.
    collect();

    // Final aspects overwritten in between: the same bytes as before are
    // written again in full.
    C2StreamColorAspectsInfo::output b = finalB;
    ASSERT_EQ(intf->config_vb({&b}, C2_MAY_BLOCK, &failures), C2_OK);
    {
        auto changed = collect();
        ASSERT_NE(Find(changed, kFinal), nullptr);
        EXPECT_EQ(*Find(changed, kFinal), finalB) << "the same marks over other values";
    }
    C2StreamColorAspectsInfo::output a = finalA;
    // These are the same bytes that configInput received last, but the stored value is now finalB.
    // Skipping the write because the input repeats would leave finalB in place.
    ASSERT_EQ(intf->configInput({&a}, &failures), KX2_OK);
    C2StreamColorAspectsInfo::output now(0u);
    ASSERT_EQ(intf->getParam({&now}), KX2_OK);
    EXPECT_EQ(now, finalA);
    auto params = collect();
    ASSERT_NE(Find(params, kFinal), nullptr);
    EXPECT_EQ(*Find(params, kFinal), finalA);

    // A parameter the client may not set, twice: accepted, nothing marked.
    C2ComponentKindSetting kind;
    kind.value = C2Component::KIND_ENCODER;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(intf->configInput({&kind}, &failures), KX2_OK);
        // This relies on the collection just above the loop having emptied the marks; otherwise
        // the final aspects would turn up here.
        EXPECT_TRUE(collect().empty());
    }
}

// The whole body runs once for each string, which GetParam passes to the scoped masks.
INSTANTIATE_TEST_SUITE_P(LogMasks, RepeatedCalls, ::testing::Values("0", "1"));

// Three threads share one interface: this one configures, one queries, and one keeps draining the
// changed marks until it is told to stop.
TEST(KX2ComponentInterfaceTest, ConfigureWhileChangesAreCollected) {
    auto intf = MakeDecoderIntf();
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::atomic<int> collected{0};

    std::thread collector([&] {
        while (!done.load()) {
            std::vector<std::unique_ptr<C2Param>> params;
            // In a thread a failed ASSERT leaves only this lambda, so the thread ends and the join
            // below still returns.
            ASSERT_EQ(intf->queryParam(params, 0x2), KX2_OK);
            collected += int(params.size());
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            C2StreamPictureSizeInfo::input size(0u, 0, 0);
            ASSERT_EQ(intf->query_vb({&size}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
            std::vector<C2FieldSupportedValuesQuery> q = {
                C2FieldSupportedValuesQuery::Current(C2ParamField(&size, &size.width))};
            // The result is not checked; the call is here to run alongside the configuration.
            intf->querySupportedValues_vb(q, C2_MAY_BLOCK);
        }
    });
    Failures failures;
    for (int i = 0; i < kRounds; ++i) {
        // Even rounds set 640 by 480 and odd rounds 1280 by 720. The last round is 299, which is
        // odd, hence the 1280 expected at the end; an odd kRounds would end on 640.
        C2StreamPictureSizeInfo::input size(0u, (i % 2) ? 1280 : 640, (i % 2) ? 720 : 480);
        ASSERT_EQ(intf->config_vb({&size}, C2_MAY_BLOCK, &failures), C2_OK);
    }
    reader.join();
    // The collector loops until this flag is set, so joining it any earlier would wait forever.
    done = true;
    collector.join();

    // Whatever the collector missed is still marked.
    std::vector<std::unique_ptr<C2Param>> rest;
    // Runs after the collector has been joined, so nothing else can take the remaining marks.
    ASSERT_EQ(intf->queryParam(rest, 0x2), KX2_OK);
    // Several changes between two collections merge into one mark, so 300 config calls may yield
    // far fewer parameters. Only the lower bound of one is certain.
    EXPECT_GE(collected.load() + int(rest.size()), 1);
    C2StreamPictureSizeInfo::input last(0u, 0, 0);
    ASSERT_EQ(intf->query_vb({&last}, {}, C2_MAY_BLOCK, nullptr), C2_OK);
    EXPECT_EQ(last.width, 1280u);
}

}  // namespace
}  // namespace kx2
