// The platform capability model: configuration masks and row matching, the
// entry builder, the published parameters, what each component gets from the
// chip's tables, and the one-slot cache.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "caps/KX2PlatformCaps.h"
#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecCapabilities.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace {

using Row = KX2PlatformBaseCaps::PropDesc_t;
using Update = KX2PlatformBaseCaps::PropDesc2_t;

constexpr int kDebug = 3;  // ANDROID_LOG_DEBUG
constexpr int kError = 6;  // ANDROID_LOG_ERROR

constexpr ComponentKind kDec = ComponentKind::DECODER;
constexpr ComponentKind kEnc = ComponentKind::ENCODER;
constexpr ComponentKind kOther = ComponentKind::OTHER;
constexpr ComponentKind kFilter = ComponentKind::FILTER;

KX2Value I32(int32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }
KX2Value U32(uint32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }

// The values of a VALUES list, read as the 64-bit signed numbers the
// platform tables store.
std::vector<int64_t> ValuesOf(const KX2CodecCapDescriptor& e) {
    std::vector<int64_t> out;
    // Anything but exactly one field gives an empty list, so a comparison with expected numbers
    // fails in the test instead of reading past the end.
    if (e.range.values.size() != 1) return out;
    for (const C2Value::Primitive& p : e.range.values[0].values) out.push_back(p.i64);
    return out;
}

// EXPECT is used because the ASSERT macros do not compile in a function that returns a value. With
// no field at all, at(0) then throws and the test fails; with two, the failure is recorded and the
// first is returned. The reference points into the entry, so the entry must outlive it.
const C2FieldSupportedValues& OnlyRange(const KX2CodecCapDescriptor& e) {
    EXPECT_EQ(e.range.values.size(), 1u);
    return e.range.values.at(0);
}

TEST(PlatformCaps, ConfigurationFromMediaTypeSecurityAndKind) {
    struct Case {
        const char* mime;
        bool secure;
        ComponentKind kind;
        uint64_t config;
    };
    // The number joins three groups of bits. The low six name the codec, from 1 for AVC to 0x20
    // for VP9; 0x10000 means secure and 0x20000 not secure; 0x40000 is a decoder and 0x80000 an
    // encoder. A secure HEVC encoder would be 0x80000 + 0x10000 + 2 = 0x90002. OTHER and FILTER
    // add no kind bit, and a media type outside the six codecs adds no codec bit.
    const Case cases[] = {
        {"video/avc", false, kDec, 0x60001},
        {"video/avc", true, kDec, 0x50001},
        {"VIDEO/AVC", false, kDec, 0x60001},  // the buffer format ignores case
        {"video/hevc", false, kEnc, 0xA0002},
        {"video/3gpp", true, kEnc, 0x90004},
        {"video/mp4v-es", false, kDec, 0x60008},
        {"video/x-vnd.on2.vp8", false, kDec, 0x60010},
        {"video/x-vnd.on2.vp9", true, kDec, 0x50020},
        {"video/hevc", false, kOther, 0x20002},
        {"video/hevc", true, kFilter, 0x10002},
        {"video/mpeg2", false, kDec, 0x60000},
        {"video/raw", false, kDec, 0x60000},
        {"video/unknown", true, kEnc, 0x90000},
        {"", false, kOther, 0x20000},
    };
    for (const Case& c : cases) {
        KX2PlatformCaps caps(c.mime, c.secure, c.kind);
        EXPECT_EQ(caps.config(), c.config) << c.mime << " secure " << c.secure;
        // The spelling is kept as given, even where the configuration treats capitals as equal.
        EXPECT_EQ(caps.mime(), c.mime);
    }

    // The mask and the capture must both be in place before the object is built, because the
    // message is written during construction.
    kx2test::ScopedMasks masks("1");
    kx2host::LogCapture log;
    KX2PlatformCaps avc("video/avc", false, kDec);
    EXPECT_EQ(log.count(kDebug, "BaseCaps", "config is set to 0x60001"), 1u);
}

TEST(PlatformCaps, RowMatchingNeedsEveryNamedGroup) {
    struct Case {
        uint64_t rowMask;
        uint64_t config;
        bool matches;
    };
    // For each group in which the row mask has a bit, the configuration must share at least one
    // bit; a group the row leaves at zero is not asked about. So 0x5003F fails on 0x60020: codec
    // and decoder bits meet, but the row asks for 0x10000 and the configuration has 0x20000. 0x30
    // names codecs only and so ignores security and kind, and 0x0 names nothing and matches even
    // an empty configuration.
    const Case cases[] = {
        {0xF003F, 0x60001, true},   // every component
        {0xF003F, 0x60000, false},  // no codec bit in the configuration
        {0x4003F, 0xA0002, false},  // decoders only
        {0x5003F, 0x50020, true},   // secure decoders
        {0x5003F, 0x60020, false},
        {0x80001, 0xA0001, true},  // AVC encoders
        {0x80001, 0xA0002, false},
        {0x30, 0x20010, true},  // VP8 and VP9 of any kind
        {0x30, 0x10020, true},
        {0x30, 0x60001, false},
        {0x1, 0x20001, true},  // no kind bit in the configuration
        {0x40001, 0x20001, false},
        {0x100F003F, 0x60001, true},  // bits outside the groups take no part
        {0x0, 0x0, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::Matches(c.rowMask, c.config), c.matches)
            << std::hex << c.rowMask << " on " << c.config;
}

TEST(PlatformCaps, AttributesOfTableWords) {
    // The pairs show three steps. Bit 2 is inverted: 0 becomes 2, 2 becomes 0 and 0x3F becomes
    // 0x3D. Bit 64 brings bit 8 with it, so 64 becomes 64 + 8 + 2 = 74. Bit 128 does not reach the
    // result, so 128 gives 2, the same as 0. A table word of 0 therefore does not mean an
    // attribute of 0.
    const std::pair<param_attrib_t, uint32_t> cases[] = {{0, 2}, {8, 10},  {64, 74},    {65, 75},
                                                         {2, 0}, {128, 2}, {0x3F, 0x3D}};
    KX2PlatformCaps caps("video/avc", false, kDec);
    for (const auto& c : cases) EXPECT_EQ(caps.getAttrib(c.first), c.second) << c.first;
}

// Rows for the builder; the configuration used below is a non-secure AVC
// decoder (0x60001).
TEST(PlatformCaps, BuilderTurnsMatchingRowsIntoEntries) {
    constexpr uint64_t kCfg = 0x60001;
    constexpr int64_t M = platform::kRangeMarker;
    // The two rules add different amounts, so the total tells which of them ran and how often.
    // They capture this variable by reference, so the entries must not be used after the test
    // returns.
    int calls = 0;
    KX2CapRule first = [&calls](KX2CodecPropValue, KX2PropDescMap*, std::vector<uint32_t>*) {
        calls += 1;
    };
    KX2CapRule second = [&calls](KX2CodecPropValue, KX2PropDescMap*, std::vector<uint32_t>*) {
        calls += 100;
    };
    // The last column holds flags that mostly switch something off: 0 gives an enabled, static
    // entry, 1 only clears enabledByDefault, and 6 makes the entry volatile and not static. A
    // value list counts as a range only when it has exactly four numbers led by the marker, as in
    // row 1; rows 2 and 3 have three and five.
    const std::vector<Row> rows = {
        {1, 0xF003F, I32(7), {M, 1, 480, 1}, {3, 2, 3}, 0},
        {2, 0xF003F, U32(5), {M, 1, 480}, {}, 1},
        {3, 0xF003F, U32(5), {M, 1, 480, 1, 9}, {}, 6},
        {4, 0xF003F, KX2Value(std::string("video/raw")), {}, {}, 0},
        {5, 0x80001, U32(9), {9}, {}, 0},  // an encoder row: skipped
        {6, 0x4003F, U32(1), {-1, 4294967295LL}, {}, 0},
    };
    // Update rows are tried in order and the search ends at the first match. On 0x60001 the
    // encoder row fails, the decoder row matches, and the third is not used although it would
    // match too. Duplicates are thus allowed here, unlike among the property rows.
    const std::vector<Update> updates = {
        {1, 0x8003F, second},  // does not match: the next one does
        {1, 0x4003F, first},
        {1, 0xF003F, second},
    };
    KX2PropCapsMap map = KX2PlatformBaseCaps::BuildPropDesc(rows, updates, kCfg);
    // Six rows less the encoder row for property 5, whose 0x80000 finds no partner in 0x60001.
    ASSERT_EQ(map.size(), 5u);
    EXPECT_EQ(map.count(5), 0u);

    const KX2CodecCapDescriptor& a = *map.at(1);
    EXPECT_EQ(a.value.id, 1u);
    EXPECT_EQ(a.value.value.type, KX2Value::kTypeInt32);
    EXPECT_EQ(a.value.value.getU32Val(), 7u);
    EXPECT_EQ(a.tag, 4u);
    const C2FieldSupportedValues& range = OnlyRange(a);
    EXPECT_EQ(range.type, C2FieldSupportedValues::RANGE);
    EXPECT_EQ(range.range.min.i64, 1);
    EXPECT_EQ(range.range.max.i64, 480);
    EXPECT_EQ(range.range.step.i64, 1);
    EXPECT_EQ(range.range.num.i64, 1);
    EXPECT_EQ(range.range.denom.i64, 1);
    EXPECT_EQ(a.dependencies.size(), 2u);  // a repeated id counts once
    EXPECT_TRUE(a.dependencies.count(2) && a.dependencies.count(3));
    EXPECT_TRUE(a.enabledByDefault && a.isStatic && !a.isVolatile);
    // This builder leaves the validator empty, where KX2BuildCapEntries gives its entries one that
    // accepts anything. Code that handles both kinds of table has to test it before a call.
    EXPECT_FALSE(a.validator);
    EXPECT_FALSE(a.conflictChecker);
    ASSERT_TRUE(a.updater);
    // Null pointers are fine only because the two test rules ignore their arguments.
    a.updater(KX2CodecPropValue(), nullptr, nullptr);
    EXPECT_EQ(calls, 1);  // the first matching update row

    // Three values, or five, led by the marker are plain value lists.
    EXPECT_EQ(OnlyRange(*map.at(2)).type, C2FieldSupportedValues::VALUES);
    EXPECT_EQ(ValuesOf(*map.at(2)), (std::vector<int64_t>{M, 1, 480}));
    EXPECT_EQ(ValuesOf(*map.at(3)), (std::vector<int64_t>{M, 1, 480, 1, 9}));
    EXPECT_FALSE(map.at(2)->enabledByDefault);
    EXPECT_TRUE(map.at(2)->isStatic);
    EXPECT_FALSE(map.at(2)->isVolatile);
    EXPECT_TRUE(map.at(3)->enabledByDefault);
    EXPECT_FALSE(map.at(3)->isStatic);
    EXPECT_TRUE(map.at(3)->isVolatile);
    EXPECT_FALSE(map.at(2)->updater);

    const KX2CodecCapDescriptor& text = *map.at(4);
    EXPECT_EQ(text.value.value.type, KX2Value::kTypeString);
    EXPECT_EQ(text.value.value.string, "video/raw");
    EXPECT_TRUE(text.value.value.values.empty());
    EXPECT_EQ(OnlyRange(text).type, C2FieldSupportedValues::VALUES);
    EXPECT_TRUE(OnlyRange(text).values.empty());

    // Values are 64-bit signed primitives.
    EXPECT_EQ(ValuesOf(*map.at(6)), (std::vector<int64_t>{-1, 4294967295LL}));
}

// On 0x60001 both rows for property 2 match, and the whole result is empty, properties 1 and 3
// included, with one error logged. On 0x50001 the mask 0x60001 asks for the not-secure bit and
// fails, so one row is left for each property and all three entries appear. Rows for the same
// property must therefore have masks that no single configuration can meet together.
TEST(PlatformCaps, TwoMatchingRowsForOnePropertyGiveNothing) {
    const std::vector<Row> rows = {
        {1, 0xF003F, U32(1), {1}, {}, 0},
        {2, 0x4003F, U32(1), {1}, {}, 0},
        {2, 0x60001, U32(2), {2}, {}, 0},
        {3, 0xF003F, U32(1), {1}, {}, 0},
    };
    kx2host::LogCapture log;
    EXPECT_TRUE(KX2PlatformBaseCaps::BuildPropDesc(rows, {}, 0x60001).empty());
    EXPECT_EQ(log.count(kError, "BaseCaps", "Multiple caps for property = 2"), 1u);
    // A configuration that meets only one of the two rows is fine.
    EXPECT_EQ(KX2PlatformBaseCaps::BuildPropDesc(rows, {}, 0x50001).size(), 3u);
    EXPECT_EQ(log.count(kError, "BaseCaps", "Multiple caps"), 1u);
}

// What every component gets from the chip's tables, through the
// capabilities constructor that reads them.
TEST(PlatformCaps, GridOfMediaTypesSecurityAndKinds) {
    struct Counts {
        size_t entries, params;
    };
    struct Case {
        const char* mime;
        Counts decoder, secureDecoder, encoder, other;
    };
    // A secure decoder publishes one parameter more than a plain one, 22 against 21, while
    // encoders give the same counts either way. The last three media types have no codec bit, so a
    // row that names codecs cannot match them. Adding or removing a chip table row changes these
    // counts.
    const Case cases[] = {
        {"video/avc", {48, 21}, {48, 22}, {45, 30}, {2, 0}},
        {"video/hevc", {48, 21}, {48, 22}, {45, 30}, {2, 0}},
        {"video/x-vnd.on2.vp8", {48, 21}, {48, 22}, {44, 30}, {2, 0}},
        {"video/x-vnd.on2.vp9", {48, 21}, {48, 22}, {44, 30}, {2, 0}},
        {"video/3gpp", {45, 21}, {45, 22}, {41, 30}, {0, 0}},
        {"video/mp4v-es", {45, 21}, {45, 22}, {41, 30}, {0, 0}},
        {"video/mpeg2", {0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {"video/raw", {0, 0}, {0, 0}, {0, 0}, {0, 0}},
        {"video/unknown", {0, 0}, {0, 0}, {0, 0}, {0, 0}},
    };
    kx2host::LogCapture log;
    for (const Case& c : cases) {
        for (bool secure : {false, true}) {
            for (ComponentKind kind : {kDec, kEnc, kOther, kFilter}) {
                // OTHER and FILTER share the last column; the two lines below replace it for
                // decoders and encoders.
                Counts want = c.other;
                if (kind == kDec) want = secure ? c.secureDecoder : c.decoder;
                if (kind == kEnc) want = c.encoder;
                KX2CodecCapabilities caps(c.mime, secure, kind);
                SCOPED_TRACE(std::string(c.mime) + (secure ? " secure " : " ") + Str(kind));
                EXPECT_EQ(caps.mPropCaps.size(), want.entries);
                EXPECT_EQ(caps.mSupportedC2Params.size(), want.params);
                // Checked first because the loop indexes both vectors with one counter, and a
                // descriptor must sit at the same position as its index.
                ASSERT_EQ(caps.mSupportedC2ParamDesc.size(), caps.mSupportedC2Params.size());
                for (size_t i = 0; i < caps.mSupportedC2Params.size(); ++i) {
                    ASSERT_TRUE(caps.mSupportedC2ParamDesc[i]);
                    EXPECT_EQ(caps.mSupportedC2ParamDesc[i]->index(), caps.mSupportedC2Params[i]);
                }
                for (const auto& item : caps.mPropCaps) {
                    ASSERT_TRUE(item.second);
                    EXPECT_EQ(item.second->value.id, item.first);
                    EXPECT_EQ(item.second->tag, 4u);
                    EXPECT_EQ(item.second->range.values.size(), 1u);
                }
                EXPECT_NE(caps.mPropMap, nullptr);
            }
        }
    }
    // Nine media types, two security settings and four kinds make 72 configurations, and in none
    // of them do two rows compete for one property.
    EXPECT_EQ(log.count(kError, "BaseCaps", "Multiple caps for property"), 0u);
}

// An OTHER configuration has neither kind bit, here 0x20002, so a row that names decoders or
// encoders cannot match it. Only rows that leave the kind open remain.
TEST(PlatformCaps, OtherKindsGetOnlyProfileAndLevel) {
    KX2CodecCapabilities hevc("video/hevc", false, kOther);
    ASSERT_EQ(hevc.mPropCaps.size(), 2u);
    EXPECT_EQ(hevc.mPropCaps.at(prop::Profile)->value.value.getU32Val(), 0x6000u);
    EXPECT_EQ(hevc.mPropCaps.at(prop::Level)->value.value.getU32Val(), 0x6000u);
    EXPECT_TRUE(hevc.mSupportedC2Params.empty());
}

TEST(PlatformCaps, NonSecureAvcDecoderEntries) {
    KX2CodecCapabilities caps("video/avc", false, kDec);
    const KX2PropCapsMap& m = caps.mPropCaps;
    EXPECT_EQ(m.at(prop::InputPortFormat)->value.value.string, "video/avc");
    EXPECT_EQ(m.at(prop::OutputPortFormat)->value.value.string, "video/raw");
    EXPECT_EQ(m.at(prop::InputStreamFormat)->value.value.getU32Val(), 1u);
    EXPECT_EQ(m.at(prop::OutputStreamFormat)->value.value.getU32Val(), 3u);
    EXPECT_EQ(m.at(prop::SecureMode)->value.value.getU32Val(), 0u);
    EXPECT_EQ(ValuesOf(*m.at(prop::SecureMode)), std::vector<int64_t>{0});
    EXPECT_TRUE(m.at(prop::SecureMode)->enabledByDefault);
    EXPECT_EQ(m.at(prop::Profile)->value.value.getU32Val(), 0x5000u);
    EXPECT_EQ(ValuesOf(*m.at(prop::Profile)),
              (std::vector<int64_t>{0x5000, 0x5001, 0x5004, 0x5002}));
    // Seventeen consecutive values, 0x5000 to 0x5010 inclusive, in rising order.
    std::vector<int64_t> levels;
    for (int64_t l = 0x5000; l <= 0x5010; ++l) levels.push_back(l);
    EXPECT_EQ(ValuesOf(*m.at(prop::Level)), levels);
    EXPECT_EQ(m.count(prop::Bitrate), 0u);

    // The upper end is the largest unsigned 32-bit number, which fits because the tables keep
    // limits as signed 64-bit values.
    const C2FieldSupportedValues& pools = OnlyRange(*m.at(prop::OutputBlockPools));
    EXPECT_EQ(pools.type, C2FieldSupportedValues::RANGE);
    EXPECT_EQ(pools.range.min.i64, 0);
    EXPECT_EQ(pools.range.max.i64, 4294967295LL);
    EXPECT_EQ(m.at(prop::OutputBlockPools)->value.value.getU32Val(), 0u);

    const KX2CodecCapDescriptor& priority = *m.at(prop::RealtimePriority);
    EXPECT_EQ(priority.value.value.type, KX2Value::kTypeInt32);
    EXPECT_EQ(priority.value.value.values.at(0).primitive().i32, -1);
    EXPECT_EQ(OnlyRange(priority).range.min.i64, -2147483647);
    EXPECT_EQ(OnlyRange(priority).range.max.i64, 2147483647);
    EXPECT_FALSE(priority.enabledByDefault);

    // The loop needs these ids to be consecutive and all present, since at() throws on a gap. The
    // default 0 lies below the minimum 1, so a check of defaults against ranges would reject these
    // entries.
    for (uint32_t id = prop::StreamHsiRedX; id <= prop::StreamHsiMaxFall; ++id) {
        const KX2CodecCapDescriptor& hsi = *m.at(id);
        EXPECT_EQ(hsi.value.value.getU32Val(), 0u) << id;  // outside its own range
        EXPECT_EQ(OnlyRange(hsi).range.min.i64, 1) << id;
        EXPECT_EQ(OnlyRange(hsi).range.max.i64, 100) << id;
    }
    for (const auto& item : m) {
        EXPECT_TRUE(item.second->isStatic) << item.first;
        EXPECT_FALSE(item.second->isVolatile) << item.first;
    }

    // Entries with rules carry their related properties.
    EXPECT_TRUE(m.at(prop::InputPortWidth)->updater);
    // The count covers the related properties listed in the row, and isRelated looks in the same
    // direction: from the width to the input format.
    EXPECT_EQ(caps.getDependentCount(prop::InputPortWidth), 5u);
    EXPECT_TRUE(caps.isRelated(prop::InputPortWidth, prop::InputPortFormat));
    EXPECT_FALSE(caps.isRelated(prop::InputPortWidth, prop::Profile));
    EXPECT_FALSE(m.at(prop::InputPortMaxBufferSize)->updater);
}

TEST(PlatformCaps, SecureHevcDecoderPublishesSecureMode) {
    KX2CodecCapabilities caps("video/hevc", true, kDec);
    const KX2CodecCapDescriptor& secure = *caps.mPropCaps.at(prop::SecureMode);
    EXPECT_EQ(secure.value.value.getU32Val(), 1u);
    // A secure decoder starts at 1 but also lists 0, while a plain one lists 0 alone. Its entry is
    // also not enabled by default, the reverse of the plain decoder's.
    EXPECT_EQ(ValuesOf(secure), (std::vector<int64_t>{0, 1}));
    EXPECT_FALSE(secure.enabledByDefault);
    ASSERT_EQ(caps.mSupportedC2Params.size(), 22u);
    // The extra parameter is inserted third and not appended, so everything after it moves by one
    // place compared with a plain decoder.
    EXPECT_EQ(caps.mSupportedC2Params[2], 0x60000825u);
    EXPECT_EQ(caps.mSupportedC2ParamDesc[2]->name(), "algo.secure-mode");
    EXPECT_EQ(caps.mSupportedC2ParamDesc[2]->attrib(), 2u);
}

TEST(PlatformCaps, PublishedParametersOfADecoder) {
    struct P {
        uint32_t index;
        const char* name;
        uint32_t attrib;
    };
    // Order counts, because the comparison goes by position. The attributes are in their converted
    // form: getAttrib turns 64 into 74, 8 into 10 and 0 into 2, so a raw table word does not
    // belong in this column.
    const P want[] = {
        {0xA0000805, "component.domain", 74},
        {0xA0000804, "component.kind", 74},
        {0x5001081A, "output.buffers.pool-ids", 2},
        {0x60000824, "algo.priority", 2},
        {0x8200081B, "input.buffers.type", 2},
        {0x9200081B, "output.buffers.type", 2},
        {0x8001080C, "input.media-type", 2},
        {0x9001080C, "output.media-type", 2},
        {0xD2001802, "raw.pixel-format", 2},
        {0xC2001800, "coded.size", 2},
        {0xD2001800, "raw.size", 2},
        {0xD200180A, "raw.hdr-static-info", 2},
        {0x52002003, "raw.max-size", 2},
        {0xC200081E, "input.buffers.max-size", 10},
        {0xC2002000, "coded.frame-rate", 2},
        {0x60000823, "algo.rate", 2},
        {0xC2000808, "coded.pl", 2},
        {0x52008008, "vor-ext-dec-picture-order", 2},
        {0xC2001809, "coded.vui.color", 2},
        {0xD2001809, "raw.color", 2},
        {0x5200180B, "default.color", 2},
    };
    KX2PlatformCaps caps("video/x-vnd.on2.vp9", false, kDec);
    const std::vector<C2Param::Index> indices = caps.getSupportedC2Params();
    const auto descs = caps.getSupportedC2ParamDesc();
    ASSERT_EQ(indices.size(), sizeof(want) / sizeof(want[0]));
    ASSERT_EQ(descs.size(), indices.size());
    for (size_t i = 0; i < indices.size(); ++i) {
        EXPECT_EQ(uint32_t(indices[i]), want[i].index) << i;
        EXPECT_EQ(descs[i]->name(), want[i].name) << i;
        EXPECT_EQ(descs[i]->attrib(), want[i].attrib) << i;
        EXPECT_TRUE(descs[i]->dependencies().empty());
    }
    // The encoder side names the same stream indices after its own ports.
    KX2PlatformCaps enc("video/3gpp", false, kEnc);
    const auto encDescs = enc.getSupportedC2ParamDesc();
    ASSERT_EQ(encDescs.size(), 30u);
    EXPECT_EQ(encDescs[8]->name(), "raw.pixel-format");
    EXPECT_EQ(uint32_t(encDescs[8]->index()), 0xC2001802u);
    EXPECT_EQ(encDescs[9]->name(), "raw.size");
    EXPECT_EQ(encDescs[10]->name(), "coded.size");
    EXPECT_EQ(uint32_t(encDescs.back()->index()), 0x52012007u);
}

TEST(PlatformCaps, EncoderEntries) {
    KX2CodecCapabilities vp8("video/x-vnd.on2.vp8", false, kEnc);
    EXPECT_EQ(vp8.mPropCaps.at(prop::Profile)->value.value.getU32Val(), 0x70000200u);
    EXPECT_EQ(ValuesOf(*vp8.mPropCaps.at(prop::Profile)), std::vector<int64_t>{0x70000200});
    // Profile and level share the default 0x70000200, yet their lists differ: one value for the
    // profile, two for the level.
    EXPECT_EQ(vp8.mPropCaps.at(prop::Level)->value.value.getU32Val(), 0x70000200u);
    EXPECT_EQ(ValuesOf(*vp8.mPropCaps.at(prop::Level)),
              (std::vector<int64_t>{0x70000200, 0x70000201}));
    EXPECT_EQ(vp8.mPropCaps.count(prop::TemporalLayeringPBLayers), 0u);
    EXPECT_TRUE(vp8.mPropCaps.at(prop::TemporalLayeringBLayers)->updater);
    EXPECT_EQ(vp8.mPropCaps.at(prop::OutputPortFormat)->value.value.string, "video/x-vnd.on2.vp8");
    EXPECT_EQ(vp8.mPropCaps.at(prop::InputPortFormat)->value.value.string, "video/raw");
    EXPECT_EQ(vp8.mPropCaps.count(prop::SecureMode), 0u);

    KX2CodecCapabilities avc("video/avc", true, kEnc);
    const KX2CodecCapDescriptor& b = *avc.mPropCaps.at(prop::BFrameCount);
    EXPECT_EQ(b.value.value.getU32Val(), 0u);
    EXPECT_EQ(OnlyRange(b).type, C2FieldSupportedValues::RANGE);
    EXPECT_EQ(OnlyRange(b).range.max.i64, 3);
    EXPECT_EQ(b.dependencies.size(), 4u);
    // The list has to match the size check above exactly: four ids, with none missing and none
    // extra.
    for (uint32_t id : {50u, 56u, 55u, 31u}) EXPECT_EQ(b.dependencies.count(id), 1u) << id;
    EXPECT_TRUE(b.updater);
    const KX2CodecCapDescriptor& quality = *avc.mPropCaps.at(prop::Quality);
    EXPECT_EQ(quality.value.value.getU32Val(), 100u);
    EXPECT_EQ(OnlyRange(quality).range.min.i64, 1);
    EXPECT_EQ(OnlyRange(quality).range.max.i64, 100);
    EXPECT_FALSE(avc.mPropCaps.at(prop::BitrateMode)->enabledByDefault);
    EXPECT_TRUE(avc.mPropCaps.at(prop::TemporalLayeringPBLayers));
    // The encoder's port sizes carry no rule.
    EXPECT_FALSE(avc.mPropCaps.at(prop::InputPortWidth)->updater);
    EXPECT_TRUE(avc.mPropCaps.at(prop::InputPortWidth)->dependencies.empty());
}

TEST(PlatformCaps, H263DecoderHasNoFormatProfileOrLevel) {
    KX2CodecCapabilities caps("video/3gpp", false, kDec);
    for (uint32_t id : {prop::InputPortFormat, prop::Profile, prop::Level})
        EXPECT_EQ(caps.mPropCaps.count(id), 0u) << id;
    // The port-size rules still name the input format among their related
    // properties; they manage without it (see the rule tests).
    EXPECT_TRUE(caps.isRelated(prop::InputPortWidth, prop::InputPortFormat));
}

TEST(PlatformCaps, CacheHoldsTheLastObject) {
    // Whatever an earlier test left in the slot, start from other keys.
    PlatformCaps::Get("video/none", false, kOther);
    // Set up after the first Get, so that the object made only to clear the slot is not counted at
    // the end.
    kx2test::ScopedMasks masks("1");
    kx2host::LogCapture log;
    auto a = PlatformCaps::Get("video/avc", false, kDec);
    auto again = PlatformCaps::Get("video/avc", false, kDec);
    EXPECT_EQ(a, again);

    auto b = PlatformCaps::Get("video/avc", true, kDec);
    auto c = PlatformCaps::Get("video/avc", false, kDec);
    // All three objects are still held here, so no address can have been reused and different
    // pointers really mean different objects. The slot holds one object: asking for the secure
    // decoder displaced a, and asking again for the plain one had to build c.
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    // The first object stays usable for whoever still holds it.
    EXPECT_EQ(a->config(), 0x60001u);
    EXPECT_EQ(a->getPropDesc().size(), 48u);

    // Keys are compared byte for byte: capitals make a new object with the
    // same configuration.
    auto upper = PlatformCaps::Get("VIDEO/AVC", false, kDec);
    EXPECT_NE(upper, c);
    EXPECT_EQ(upper->config(), c->config());
    EXPECT_NE(PlatformCaps::Get("video/avc", false, kEnc), upper);
    // Five builds for six calls: a, b, c, the one in capitals and the encoder. Only the second
    // call found its keys in the slot.
    EXPECT_EQ(log.count(kDebug, "VexaCaps", "Caps allocated"), 5u);
}

TEST(PlatformCaps, EntriesAreNewAtEveryCallAndOutliveTheObject) {
    KX2PropCapsMap first;
    {
        // Entries are built afresh at each call, so the caller owns them. When this block ends the
        // capability object is gone, while first still holds its entries, with their rules and
        // defaults intact. A rule must therefore not depend on the object that handed it out.
        auto caps = std::make_shared<const KX2PlatformCaps>("video/avc", false, kDec);
        first = caps->getPropDesc();
        KX2PropCapsMap second = caps->getPropDesc();
        EXPECT_NE(first.at(prop::InputPortWidth), second.at(prop::InputPortWidth));
    }
    ASSERT_TRUE(first.at(prop::InputPortWidth)->updater);
    EXPECT_EQ(first.at(prop::InputPortWidth)->value.value.getU32Val(), 1920u);
}

// Many threads asking for different keys at once: each gets an object for
// its own keys. Run under ThreadSanitizer this shows the slot is guarded.
TEST(PlatformCaps, GetFromManyThreads) {
    struct Keys {
        const char* mime;
        bool secure;
        ComponentKind kind;
        uint64_t config;
        size_t entries;
    };
    // Eight threads share four sets of keys, so threads 0 and 4 want the same object while the
    // others keep displacing it from the single slot.
    const Keys keys[] = {
        {"video/avc", false, kDec, 0x60001, 48},
        {"video/hevc", true, kDec, 0x50002, 48},
        {"video/x-vnd.on2.vp8", false, kEnc, 0xA0010, 44},
        {"video/3gpp", true, kEnc, 0x90004, 41},
    };
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the main thread reads them after the joins, so
    // the counters need no lock. A vector of bool would not allow this, as its elements can share
    // a byte.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            const Keys& k = keys[t % 4];
            for (int i = 0; i < kRounds; ++i) {
                auto caps = PlatformCaps::Get(k.mime, k.secure, k.kind);
                // Configuration and media type are compared each round, to catch an object handed
                // out for another thread's keys. The entry count is checked only in rounds 0, 5,
                // 10, 15 and 20, where the whole table is built.
                if (!caps || caps->config() != k.config || caps->mime() != k.mime)
                    ++failures[t];
                else if (i % 5 == 0 && caps->getPropDesc().size() != k.entries)
                    ++failures[t];
            }
        });
    }
    // Must come before the results are read and before the vector is destroyed: destroying a
    // std::thread that is still joinable ends the program.
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kx2
