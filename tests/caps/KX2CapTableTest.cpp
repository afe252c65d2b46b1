// The table builder and the V4L2 frame: rows become entries in the stated
// form, conditions pick rows, the first entry for an id stays, and the frame
// logs around its subclass.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "caps/KX2CapTable.h"
#include "caps/KX2V4L2CodecCaps.h"
#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecPropStore.h"

namespace kx2 {
namespace {

using namespace cap;

constexpr int kInfo = 4;  // ANDROID_LOG_INFO

// Appends to the list it is given, so out must not be null. The table test never runs it; it needs
// a real function for the last two columns of a row.
void Noop(KX2CodecPropValue, KX2PropDescMap*, std::vector<uint32_t>* out) { out->push_back(1); }

KX2CapContext Context(const char* mime, uint32_t format, bool secure) {
    KX2CapContext ctx;
    ctx.mime = mime;
    ctx.bufferFormat = format;
    ctx.secure = secure;
    return ctx;
}

TEST(CapTable, RowsBecomeEntries) {
    // The second row is built to be awkward: its default 7 is not the first value of its list, one
    // value needs all 32 bits, and its related ids 2, 3 and 1 include the row's own id. The third
    // row takes its text from the context, the fourth carries its own.
    const std::vector<KX2CapRow> rows = {
        {kAlways, 1, I32(-1), Range(kI32, -2147483647, 2147483647, 1), S, 1, {}, nullptr, nullptr},
        {kAlways, 2, U32(7), Values(kU32, {9, 7, 0xFFFFFFFF}), E | S | V, 2, {2, 3, 1}, Noop, Noop},
        {kAlways, 3, Mime(), Range(kU32, 0, 0, 1), E, 2, {}, nullptr, nullptr},
        {kAlways, 4, Str("video/raw"), Range(kU32, 0, 0, 1), E, 2, {}, nullptr, nullptr},
    };
    KX2PropCapsMap table;
    KX2BuildCapEntries(rows, Context("video/avc", 260, false), &table);
    ASSERT_EQ(table.size(), 4u);

    // Float rows take their numbers by value.
    KX2BuildCapEntries({{kAlways,
                         5,
                         {KX2Value::kTypeFloat, 30, nullptr},
                         Range(KX2Value::kTypeFloat, 1, 480, 1),
                         E,
                         2,
                         {},
                         nullptr,
                         nullptr}},
                       KX2CapContext(), &table);
    // The second build went into the same map, and the four earlier entries survived it: 4 + 1 =
    // 5. A default context is enough there, since a kAlways row with a literal value asks nothing
    // of it.
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table.at(5)->value.value.type, KX2Value::kTypeFloat);
    EXPECT_EQ(table.at(5)->value.value.getFloat(), 30.0f);
    EXPECT_EQ(table.at(5)->range.values[0].range.max.fp, 480.0f);

    const KX2CodecCapDescriptor& a = *table.at(1);
    EXPECT_EQ(a.value.id, 1u);
    EXPECT_EQ(a.value.value.type, KX2Value::kTypeInt32);
    ASSERT_EQ(a.value.value.values.size(), 1u);
    EXPECT_EQ(a.value.value.values[0].type(), C2Value::INT32);
    EXPECT_EQ(a.value.value.values[0].primitive().i32, -1);
    EXPECT_EQ(a.tag, 1u);
    // S alone sets isStatic, while the second row's E | S | V sets all three flags; a letter left
    // out reads as false.
    EXPECT_FALSE(a.enabledByDefault);
    EXPECT_TRUE(a.isStatic);
    EXPECT_FALSE(a.isVolatile);
    ASSERT_EQ(a.range.values.size(), 1u);
    const C2FieldSupportedValues& r = a.range.values[0];
    EXPECT_EQ(r.type, C2FieldSupportedValues::RANGE);
    EXPECT_EQ(r.range.min.i32, -2147483647);
    EXPECT_EQ(r.range.max.i32, 2147483647);
    EXPECT_EQ(r.range.step.i32, 1);
    EXPECT_EQ(r.range.num.u32, 1u);
    EXPECT_EQ(r.range.denom.u32, 1u);
    EXPECT_TRUE(a.dependencies.empty());
    // A nullptr in the last two columns leaves both callables empty, so code can test them before
    // a call. The second row passes Noop twice and both test true.
    EXPECT_FALSE(a.conflictChecker);
    EXPECT_FALSE(a.updater);

    const KX2CodecCapDescriptor& b = *table.at(2);
    EXPECT_EQ(b.value.value.type, KX2Value::kTypeUint32);
    EXPECT_EQ(b.value.value.getU32Val(), 7u);
    EXPECT_TRUE(b.enabledByDefault && b.isStatic && b.isVolatile);
    ASSERT_EQ(b.range.values[0].type, C2FieldSupportedValues::VALUES);
    ASSERT_EQ(b.range.values[0].values.size(), 3u);
    EXPECT_EQ(b.range.values[0].values[0].u32, 9u);
    EXPECT_EQ(b.range.values[0].values[2].u64, 0xFFFFFFFFull);  // no sign bits above
    // The entry's own id 2 is kept among the three; the builder does not filter out a reference to
    // itself.
    EXPECT_EQ(b.dependencies.size(), 3u);
    for (const auto& dep : b.dependencies) {
        EXPECT_EQ(dep.second.depType, 0u);
        EXPECT_TRUE(dep.second.rangePairs.empty());
    }
    EXPECT_TRUE(b.conflictChecker);
    EXPECT_TRUE(b.updater);

    EXPECT_EQ(table.at(3)->value.value.type, KX2Value::kTypeString);
    EXPECT_EQ(table.at(3)->value.value.string, "video/avc");
    // A text default lives in string alone, so code that reads values must be ready for an empty
    // list.
    EXPECT_TRUE(table.at(3)->value.value.values.empty());
    EXPECT_EQ(table.at(4)->value.value.string, "video/raw");

    // Every entry has its own validator, and it accepts anything.
    for (const auto& item : table) {
        ASSERT_TRUE(item.second->validator);
        EXPECT_TRUE(item.second->validator(KX2Value()));
        EXPECT_TRUE(item.second->validator(KX2Value(std::string("not a number"))));
        EXPECT_TRUE(item.second->validator(KX2Value(std::vector<C2Value>{C2Value(-5.0f)})));
    }
}

TEST(CapTable, ConditionsPickRowsAndTheFirstEntryStays) {
    const std::vector<KX2CapRow> rows = {
        {kSecure, 11, U32(1), Values(kU32, {0, 1}), S, 2, {}, nullptr, nullptr},
        {kNotSecure, 11, U32(0), Values(kU32, {0}), E | S, 2, {}, nullptr, nullptr},
        {FormatIs(260), 61, U32(0x5000), Values(kU32, {0x5000}), E, 2, {}, nullptr, nullptr},
        {kAlways, 61, U32(0), Values(kU32, {0}), E, 2, {}, nullptr, nullptr},
        {FormatIsNot(263), 70, I32(1), Range(kI32, 1, 6, 1), E, 2, {}, nullptr, nullptr},
        {kAlways, 70, I32(5), Range(kI32, 1, 6, 1), E, 2, {}, nullptr, nullptr},
    };
    struct Case {
        uint32_t format;
        bool secure;
        uint32_t secureMode, profile, layers;
    };
    // For 263 and secure, kSecure gives property 11 the value 1, FormatIs(260) fails so 61 falls
    // through to its kAlways row with 0, and FormatIsNot(263) fails so 70 gets 5. For 260 both
    // rows of 61 match and the earlier one wins with 0x5000, which is why a specific row has to
    // stand above the general one.
    for (const Case& c : {Case{260, false, 0, 0x5000, 1}, Case{260, true, 1, 0x5000, 1},
                          Case{262, false, 0, 0, 1}, Case{263, true, 1, 0, 5}}) {
        KX2PropCapsMap table;
        KX2BuildCapEntries(rows, Context("x", c.format, c.secure), &table);
        ASSERT_EQ(table.size(), 3u);
        EXPECT_EQ(table.at(11)->value.value.getU32Val(), c.secureMode) << c.format;
        // Only the kNotSecure row carries E, so the flag shows that the whole row was picked and
        // not just its value.
        EXPECT_EQ(table.at(11)->enabledByDefault, !c.secure);
        EXPECT_EQ(table.at(61)->value.value.getU32Val(), c.profile) << c.format;
        EXPECT_EQ(table.at(70)->value.value.getU32Val(), c.layers) << c.format;
    }
}

TEST(CapTable, ParamDescsFollowTheirConditions) {
    const std::vector<KX2ParamDescRow> rows = {
        {kAlways, 0xa0000805, 75, "component.domain"},
        {FormatIsNot(263), 0x52012007, 2, "coding.temporal-layering"},
        {kAlways, 0xd2008002, 2, "coding.intra-refresh"},
    };
    std::vector<uint32_t> indices = {1};  // appended to, not cleared
    std::vector<std::shared_ptr<C2ParamDescriptor>> descs = {nullptr};
    // Format 263 fails FormatIsNot(263), so the middle row adds nothing to either vector. Both
    // grow by two in step, which keeps one position in the two vectors about the same parameter.
    KX2AppendParamDescs(rows, Context("video/x-vnd.on2.vp8", 263, false), &indices, &descs);
    EXPECT_EQ(indices, (std::vector<uint32_t>{1, 0xa0000805, 0xd2008002}));
    ASSERT_EQ(descs.size(), 3u);
    EXPECT_EQ(descs[2]->name(), "coding.intra-refresh");
    EXPECT_EQ(descs[2]->attrib(), 2u);
    EXPECT_TRUE(descs[2]->dependencies().empty());
}

// The rule helpers read through the map without inserting, and a property the
// map lacks or holds as null is neither read nor written.
TEST(CapTable, RuleHelpersNeverInsert) {
    KX2CodecPropDescriptor width;
    width.current = KX2CodecPropValue(15, KX2Value(std::vector<C2Value>{C2Value(int32_t(1920))}));
    KX2CodecPropDescriptor mime;
    mime.current = KX2CodecPropValue(14, KX2Value(std::string("video/avc")));
    mime.clientSet = true;
    // The map covers a number (15), a text (14) and a null descriptor (16); id 99, used below, is
    // absent.
    KX2PropDescMap map = {{15, &width}, {14, &mime}, {16, nullptr}};

    EXPECT_EQ(ReadU32(&map, 15), 1920u);
    EXPECT_EQ(ReadU32(&map, 16), 0u);
    EXPECT_EQ(ReadU32(&map, 99), 0u);
    EXPECT_EQ(ReadString(&map, 14), "video/avc");
    EXPECT_EQ(ReadString(&map, 15), "");
    EXPECT_EQ(ReadString(&map, 99), "");
    EXPECT_TRUE(IsClientSet(&map, 14));
    EXPECT_FALSE(IsClientSet(&map, 16));
    EXPECT_EQ(FindDesc(nullptr, 15), nullptr);

    std::vector<uint32_t> written;
    WriteU32(&map, 15, 640, &written);
    WriteU32(&map, 16, 480, &written);
    WriteU32(&map, 99, 1, &written);
    WriteU32(&map, 14, 1, &written);  // refused by the STRING value, still listed
    // 16 and 99 were skipped, while 14 is listed although its text stayed as it was. A listed id
    // therefore does not prove that the value changed.
    EXPECT_EQ(written, (std::vector<uint32_t>{15, 14}));
    EXPECT_EQ(width.current.value.getU32Val(), 640u);
    // The write replaced the stored INT32 with a UINT32 instead of keeping the type the property
    // had before.
    EXPECT_EQ(width.current.value.values[0].type(), C2Value::UINT32);
    EXPECT_EQ(mime.current.value.string, "video/avc");
    EXPECT_EQ(map.size(), 3u);
}

// A table that says which of its overrides ran while its base was built.
class ProbeCaps : public KX2V4L2CodecCaps {
  public:
    // While the base constructor runs, a virtual call cannot reach the overrides below. The
    // subclass therefore calls them from its own body, when the base has already stored the media
    // type, format and security that the rows are matched against.
    ProbeCaps(const std::string& mime, bool secure) : KX2V4L2CodecCaps(mime, secure) {
        fillParamDesc();
        fillDeps();
    }
    void fillDeps() override {
        addEntries({{kAlways, 14, Mime(), Range(kU32, 0, 0, 1), E | S, 2, {}, nullptr, nullptr}});
    }
    void fillParamDesc() override {
        // Published for format 262 only, so "video/hevc" gets this parameter and the unknown type,
        // whose format is 0, gets none.
        addParamDescs({{FormatIs(262), 0x8001080c, 3, "input.media-type"}});
    }
    uint32_t bufferFormat() const { return mBufferFormat; }
    bool secure() const { return mSecure; }
};

TEST(V4L2CodecCaps, BaseLogsBeforeTheSubclassFillsItsTable) {
    kx2host::LogCapture log;
    ProbeCaps hevc("video/hevc", true);
    EXPECT_EQ(hevc.bufferFormat(), 262u);
    EXPECT_TRUE(hevc.secure());
    EXPECT_EQ(hevc.mPropCaps.size(), 1u);
    EXPECT_EQ(hevc.mPropCaps.at(14)->value.value.string, "video/hevc");
    EXPECT_EQ(hevc.mSupportedC2Params, std::vector<uint32_t>{0x8001080c});
    EXPECT_EQ(log.count(kInfo, "V4L2Caps", "Caps populated"), 1u);

    ProbeCaps unknown("video/unknown", false);
    EXPECT_EQ(unknown.bufferFormat(), 0u);
    EXPECT_TRUE(unknown.mSupportedC2Params.empty());

    // The base can be built by itself, and its own hooks leave both the entries and the parameters
    // empty.
    KX2V4L2CodecCaps bare("video/avc", false);
    EXPECT_TRUE(bare.mPropCaps.empty());
    EXPECT_TRUE(bare.mSupportedC2Params.empty());
    // One message for each of the three objects, the bare one included, so the message comes from
    // the base and not from a subclass.
    EXPECT_EQ(log.count(kInfo, "V4L2Caps", "Caps populated"), 3u);
}

}  // namespace
}  // namespace kx2
