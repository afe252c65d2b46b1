// The update rules of the platform tables, case by case: each case is run
// once by calling the entry's rule directly (to see what it wrote, in which
// order, and that it inserted nothing) and once through the property store's
// dependency-aware update (to see the store accept it).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "caps/KX2PlatformCaps.h"
#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecCapabilities.h"
#include "params/KX2CodecPropStore.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace {

constexpr int kDebug = 3;  // ANDROID_LOG_DEBUG
constexpr ComponentKind kDec = ComponentKind::DECODER;
constexpr ComponentKind kEnc = ComponentKind::ENCODER;
constexpr int64_t kEmpty = -1;  // a request without a value

const char* const kAvc = "video/avc";
const char* const kHevc = "video/hevc";
const char* const kVp8 = "video/x-vnd.on2.vp8";
const char* const kVp9 = "video/x-vnd.on2.vp9";
const char* const kH263 = "video/3gpp";
const char* const kMpeg4 = "video/mp4v-es";

using Values = std::vector<std::pair<uint32_t, uint32_t>>;
using Ids = std::vector<uint32_t>;

struct RuleCase {
    const char* what;
    const char* mime;
    ComponentKind kind;
    uint32_t prop;
    int64_t request;
    Values presets;           // current values set before the rule runs
    const char* inputFormat;  // replaces the input port's media type when set
    Ids clientSet;
    Values expect;  // current values afterwards
    Ids written;    // the ids the rule lists, in order
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.what; }

KX2Value Request(int64_t v) {
    if (v == kEmpty) return KX2Value();
    return KX2Value(std::vector<C2Value>{C2Value(uint32_t(v))});
}

void Prepare(KX2CodecPropStore* store, const RuleCase& c) {
    for (const auto& p : c.presets)
        store->getPropDescriptor(p.first)->current.value =
            KX2Value(std::vector<C2Value>{C2Value(int32_t(p.second))});
    if (c.inputFormat)
        store->getPropDescriptor(prop::InputPortFormat)->current.value =
            KX2Value(std::string(c.inputFormat));
    for (uint32_t id : c.clientSet) store->setClientSet(id, true);
}

void ExpectValues(const KX2CodecPropStore& store, const RuleCase& c) {
    for (const auto& e : c.expect) {
        auto v = store.getCurrentValue(e.first);
        ASSERT_TRUE(v) << e.first;
        EXPECT_EQ(v->getU32Val(), e.second) << "property " << e.first;
    }
}

class PlatformRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(PlatformRule, Applies) {
    const RuleCase& c = GetParam();
    KX2CodecCapabilities caps(c.mime, false, c.kind);
    ASSERT_TRUE(caps.mPropCaps.count(c.prop));
    const KX2CodecCapDescriptor& entry = *caps.mPropCaps.at(c.prop);
    ASSERT_TRUE(entry.updater);

    // Directly, with the map the store would hand over.
    {
        KX2CodecPropStore store(&caps);
        Prepare(&store, c);
        KX2PropDescMap map;
        for (const auto& dep : entry.dependencies)
            map.emplace(dep.first, store.getPropDescriptor(dep.first));
        std::vector<uint32_t> written;
        entry.updater(KX2CodecPropValue(c.prop, Request(c.request)), &map, &written);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(map.size(), entry.dependencies.size());  // nothing inserted
        ExpectValues(store, c);
    }
    // Through the store.
    {
        KX2CodecPropStore store(&caps);
        Prepare(&store, c);
        EXPECT_EQ(
            store.updateValue2(KX2CodecPropValue(c.prop, Request(c.request)), 0xC2001800).first,
            KX2_OK);
        ExpectValues(store, c);
    }
}

// The property names of the table below would clash with type names of
// namespace kx2 (ComponentKind) if brought in everywhere.
namespace table {
using namespace prop;

// clang-format off
const RuleCase kRuleCases[] = {
    // Decoder port sizes: the maximum follows unless the client set it, and the input buffer
    // size is (new x 3 x partner) >> 2, or >> 1 for VP8 and VP9.
    {"InputWidthHevc", kHevc, kDec, InputPortWidth, 3840, {{InputPortHeight, 2160}}, nullptr, {},
     {{InputPortMaxWidth, 3840}, {InputPortMaxBufferSize, 6220800}, {InputPortWidth, 3840}},
     {InputPortMaxWidth, InputPortMaxBufferSize, InputPortWidth}},
    {"InputWidthVp9", kVp9, kDec, InputPortWidth, 3840, {{InputPortHeight, 2160}}, nullptr, {},
     {{InputPortMaxWidth, 3840}, {InputPortMaxBufferSize, 12441600}, {InputPortWidth, 3840}},
     {InputPortMaxWidth, InputPortMaxBufferSize, InputPortWidth}},
    {"InputWidthMaximumClientSet", kHevc, kDec, InputPortWidth, 3840, {{InputPortHeight, 2160}},
     nullptr, {InputPortMaxWidth},
     {{InputPortMaxWidth, 1920}, {InputPortMaxBufferSize, 13271040}, {InputPortWidth, 3840}},
     {InputPortWidth}},
    {"InputHeightAvc", kAvc, kDec, InputPortHeight, 720, {{InputPortWidth, 1280}}, nullptr, {},
     {{InputPortMaxHeight, 720}, {InputPortMaxBufferSize, 691200}, {InputPortHeight, 720}},
     {InputPortMaxHeight, InputPortMaxBufferSize, InputPortHeight}},
    {"InputMaxWidthVp8", kVp8, kDec, InputPortMaxWidth, 4096, {{InputPortMaxHeight, 2160}},
     nullptr, {},
     {{InputPortMaxBufferSize, 13271040}, {InputPortMaxWidth, 4096}},
     {InputPortMaxBufferSize, InputPortMaxWidth}},
    {"InputMaxHeightAvc", kAvc, kDec, InputPortMaxHeight, 2160, {{InputPortMaxWidth, 4096}},
     nullptr, {},
     {{InputPortMaxBufferSize, 6635520}, {InputPortMaxHeight, 2160}},
     {InputPortMaxBufferSize, InputPortMaxHeight}},
    {"OutputWidthHevc", kHevc, kDec, OutputPortWidth, 1280, {{OutputPortHeight, 720}}, nullptr, {},
     {{OutputPortMaxWidth, 1280}, {InputPortMaxBufferSize, 691200}, {OutputPortWidth, 1280}},
     {OutputPortMaxWidth, InputPortMaxBufferSize, OutputPortWidth}},
    {"OutputHeightAvc", kAvc, kDec, OutputPortHeight, 1080, {{OutputPortWidth, 1920}}, nullptr, {},
     {{OutputPortMaxHeight, 1080}, {InputPortMaxBufferSize, 1555200}, {OutputPortHeight, 1080}},
     {OutputPortMaxHeight, InputPortMaxBufferSize, OutputPortHeight}},
    {"OutputHeightMaximumClientSet", kAvc, kDec, OutputPortHeight, 720, {{OutputPortWidth, 1280}},
     nullptr, {OutputPortMaxHeight},
     {{OutputPortMaxHeight, 1080}, {InputPortMaxBufferSize, 13271040}, {OutputPortHeight, 720}},
     {OutputPortHeight}},
    {"OutputMaxWidthHevc", kHevc, kDec, OutputPortMaxWidth, 3840, {{OutputPortMaxHeight, 2160}},
     nullptr, {},
     {{InputPortMaxBufferSize, 6220800}, {OutputPortMaxWidth, 3840}},
     {InputPortMaxBufferSize, OutputPortMaxWidth}},
    // A maximum-size rule rewrites the buffer size whatever the client has set.
    {"OutputMaxHeightVp9ClientSet", kVp9, kDec, OutputPortMaxHeight, 2160,
     {{OutputPortMaxWidth, 3840}}, nullptr, {OutputPortMaxWidth, OutputPortMaxHeight},
     {{InputPortMaxBufferSize, 12441600}, {OutputPortMaxHeight, 2160}},
     {InputPortMaxBufferSize, OutputPortMaxHeight}},
    // Only the exact spelling counts as VP9.
    {"Vp9InCapitals", kVp9, kDec, InputPortWidth, 3840, {{InputPortHeight, 2160}},
     "VIDEO/X-VND.ON2.VP9", {},
     {{InputPortMaxWidth, 3840}, {InputPortMaxBufferSize, 6220800}, {InputPortWidth, 3840}},
     {InputPortMaxWidth, InputPortMaxBufferSize, InputPortWidth}},
    // H.263 and MPEG-4 part 2 decoders have no input-format property: the rules read an
    // empty media type and carry on.
    {"H263WithoutInputFormat", kH263, kDec, InputPortWidth, 1280, {{InputPortHeight, 720}},
     nullptr, {},
     {{InputPortMaxWidth, 1280}, {InputPortMaxBufferSize, 691200}, {InputPortWidth, 1280}},
     {InputPortMaxWidth, InputPortMaxBufferSize, InputPortWidth}},
    {"Mpeg4WithoutInputFormat", kMpeg4, kDec, OutputPortMaxWidth, 4096,
     {{OutputPortMaxHeight, 2160}}, nullptr, {},
     {{InputPortMaxBufferSize, 6635520}, {OutputPortMaxWidth, 4096}},
     {InputPortMaxBufferSize, OutputPortMaxWidth}},
    // 65536 x (3 x 65536) is 3 x 2^32, which 32-bit arithmetic would turn into 0; sizes
    // beyond 32 bits are capped.
    {"ProductBeyond32Bits", kAvc, kDec, InputPortMaxWidth, 65536, {{InputPortMaxHeight, 65536}},
     nullptr, {},
     {{InputPortMaxBufferSize, 3221225472u}, {InputPortMaxWidth, 65536}},
     {InputPortMaxBufferSize, InputPortMaxWidth}},
    {"BufferSizeCapped", kVp8, kDec, OutputPortWidth, 0x40000, {{OutputPortHeight, 0x40000}},
     nullptr, {},
     {{OutputPortMaxWidth, 0x40000}, {InputPortMaxBufferSize, 0xFFFFFFFFu},
      {OutputPortWidth, 0x40000}},
     {OutputPortMaxWidth, InputPortMaxBufferSize, OutputPortWidth}},
    {"LargestRequest", kHevc, kDec, InputPortMaxHeight, 0xFFFFFFFFu, {{InputPortMaxWidth, 0x7FFFFFFF}},
     nullptr, {},
     {{InputPortMaxBufferSize, 0xFFFFFFFFu}, {InputPortMaxHeight, 0xFFFFFFFFu}},
     {InputPortMaxBufferSize, InputPortMaxHeight}},
    // An empty request reads as 0 and is written as 0.
    {"EmptyRequest", kAvc, kDec, InputPortWidth, kEmpty, {}, nullptr, {},
     {{InputPortMaxWidth, 0}, {InputPortMaxBufferSize, 0}, {InputPortWidth, 0}},
     {InputPortMaxWidth, InputPortMaxBufferSize, InputPortWidth}},

    // Encoder B-frames: the count stays 0 and the P-frame count becomes P + P x (the B-frame
    // count held before).
    {"BFramesFoldedAvc", kAvc, kEnc, BFrameCount, 2, {}, nullptr, {},
     {{BFrameCount, 0}, {PFrameCount, 29}}, {BFrameCount, PFrameCount}},
    {"BFramesWithStoredCount", kAvc, kEnc, BFrameCount, 1, {{BFrameCount, 2}, {PFrameCount, 10}},
     nullptr, {}, {{BFrameCount, 0}, {PFrameCount, 30}}, {BFrameCount, PFrameCount}},
    {"BFramesHevcToo", kHevc, kEnc, BFrameCount, 3, {}, nullptr, {},
     {{BFrameCount, 0}, {PFrameCount, 29}}, {BFrameCount, PFrameCount}},
    {"BFramesZeroWritesNothing", kAvc, kEnc, BFrameCount, 0,
     {{BFrameCount, 2}, {PFrameCount, 10}}, nullptr, {},
     {{BFrameCount, 2}, {PFrameCount, 10}}, {BFrameCount}},
    {"BFramesEmptyWritesNothing", kH263, kEnc, BFrameCount, kEmpty, {}, nullptr, {},
     {{BFrameCount, 0}, {PFrameCount, 29}}, {BFrameCount}},

    // Temporal B-layers stay 0.
    {"TemporalBLayers", kVp8, kEnc, TemporalLayeringBLayers, 3, {}, nullptr, {},
     {{TemporalLayeringBLayers, 0}}, {TemporalLayeringBLayers}},
};
// clang-format on

}  // namespace table

INSTANTIATE_TEST_SUITE_P(Cases, PlatformRule, ::testing::ValuesIn(table::kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             return std::string(info.param.what);
                         });

TEST(PlatformRules, BFrameFoldIsLogged) {
    kx2test::ScopedMasks masks("1");
    kx2host::LogCapture log;
    KX2CodecCapabilities caps(kAvc, false, kEnc);
    KX2CodecPropStore store(&caps);
    ASSERT_EQ(store.updateValue2(KX2CodecPropValue(prop::BFrameCount, Request(2)), 0).first,
              KX2_OK);
    EXPECT_EQ(log.count(kDebug, "VexaCaps", "Resetting GOP P-frame = 29 B-frame 0"), 1u);
}

// Without a map or a list a rule does nothing at all.
TEST(PlatformRules, NullMapOrListDoesNothing) {
    using C = KX2PlatformCaps;
    const std::pair<uint32_t, const KX2CapRule*> rules[] = {
        {prop::InputPortWidth, &C::InputPortWidth_Decode()},
        {prop::InputPortHeight, &C::InputPortHeight_Decode()},
        {prop::InputPortMaxWidth, &C::InputPortMaxWidth_Decode()},
        {prop::InputPortMaxHeight, &C::InputPortMaxHeight_Decode()},
        {prop::OutputPortWidth, &C::OutputPortWidth_Decode()},
        {prop::OutputPortHeight, &C::OutputPortHeight_Decode()},
        {prop::OutputPortMaxWidth, &C::OutputPortMaxWidth_Decode()},
        {prop::OutputPortMaxHeight, &C::OutputPortMaxHeight_Decode()},
        {prop::BFrameCount, &C::BFrameCount_Encode()},
        {prop::TemporalLayeringBLayers, &C::TemporalLayeringBLayers_Encode()},
    };
    KX2CodecCapabilities dec(kAvc, false, kDec);
    KX2CodecCapabilities enc(kAvc, false, kEnc);
    for (const auto& r : rules) {
        const bool isDecoderRule =
            r.first != prop::BFrameCount && r.first != prop::TemporalLayeringBLayers;
        KX2CodecCapabilities& caps = isDecoderRule ? dec : enc;
        KX2CodecPropStore store(&caps);
        KX2PropDescMap map;
        for (const auto& dep : caps.mPropCaps.at(r.first)->dependencies)
            map.emplace(dep.first, store.getPropDescriptor(dep.first));
        std::vector<uint32_t> written;
        const KX2CodecPropValue pv(r.first, Request(3));
        (*r.second)(pv, nullptr, &written);
        (*r.second)(pv, &map, nullptr);
        EXPECT_TRUE(written.empty()) << r.first;
        for (const auto& item : map) {
            if (!item.second) continue;
            EXPECT_EQ(item.second->current.value.getU32Val(),
                      caps.mPropCaps.at(item.first)->value.value.getU32Val())
                << "rule " << r.first << " wrote " << item.first;
        }
    }
}

// The tables hand every entry a copy of its rule, so the entries keep working
// after the platform object is gone.
TEST(PlatformRules, EntriesOfTheTablesCarryTheirRules) {
    struct Want {
        ComponentKind kind;
        uint32_t prop;
        size_t deps;
    };
    const Want wants[] = {
        {kDec, prop::InputPortWidth, 5},     {kDec, prop::InputPortHeight, 5},
        {kDec, prop::InputPortMaxWidth, 4},  {kDec, prop::InputPortMaxHeight, 4},
        {kDec, prop::OutputPortWidth, 5},    {kDec, prop::OutputPortHeight, 5},
        {kDec, prop::OutputPortMaxWidth, 4}, {kDec, prop::OutputPortMaxHeight, 4},
        {kEnc, prop::BFrameCount, 4},        {kEnc, prop::TemporalLayeringBLayers, 1},
    };
    for (const Want& w : wants) {
        KX2CodecCapabilities caps(kHevc, true, w.kind);
        ASSERT_TRUE(caps.mPropCaps.count(w.prop)) << w.prop;
        EXPECT_TRUE(caps.mPropCaps.at(w.prop)->updater) << w.prop;
        EXPECT_FALSE(caps.mPropCaps.at(w.prop)->conflictChecker) << w.prop;
        EXPECT_EQ(caps.getDependentCount(w.prop), w.deps) << w.prop;
        EXPECT_TRUE(caps.isRelated(w.prop, w.prop)) << w.prop;  // a rule writes its own
    }
    size_t withRules = 0;
    for (ComponentKind kind : {kDec, kEnc}) {
        KX2CodecCapabilities caps(kAvc, false, kind);
        for (const auto& item : caps.mPropCaps) withRules += item.second->updater ? 1 : 0;
    }
    EXPECT_EQ(withRules, 10u);
}

}  // namespace
}  // namespace kx2
