// The V4L2 decoder's capability table for every decoder component, checked
// against the table written out below, and its port-size rules run through
// the property store.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "caps/KX2V4L2DecoderCaps.h"
#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecPropStore.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace {

using namespace prop;

constexpr int kInfo = 4;  // ANDROID_LOG_INFO
// CheckEntry compares these codes both with the value's own type field and with the type of its
// first C2Value, so the numeric ones have to agree in both places.
constexpr uint32_t I = KX2Value::kTypeInt32;
constexpr uint32_t U = KX2Value::kTypeUint32;
constexpr uint32_t STR = KX2Value::kTypeString;
constexpr auto RANGE = C2FieldSupportedValues::RANGE;
constexpr auto VALUES = C2FieldSupportedValues::VALUES;

// One expected entry.
struct Want {
    uint32_t id;
    uint32_t type;
    // Wide enough for both -1 and 4294967295. CheckEntry compares only the low 32 bits, so -1 is
    // matched as 0xFFFFFFFF. Not read for a STR entry.
    int64_t number;
    // Read only for a STR entry, which must hold this text and no numbers.
    std::string text;
    C2FieldSupportedValues::type_t kind;
    // For VALUES this is the whole list, and its order counts because CheckEntry compares the
    // sequences element by element.
    std::vector<int64_t> numbers;  // {min, max, step} for a RANGE
    bool enabled;
    // Compared exactly: the rows below expect 2, except for id 13, which expects 1.
    uint32_t tag;
    // Ids whose descriptors the entry's rule gets to see. Order does not matter, but an id listed
    // twice would break the size comparison in CheckEntry.
    std::vector<uint32_t> related;
    // Whether the entry carries a rule. In the table below these are exactly the rows with related
    // properties.
    bool updater;
};

// The decoder components: media type and security.
struct Decoder {
    // Becomes the suffix of the generated test name, so it must be unique and limited to letters,
    // digits and underscores.
    const char* name;
    const char* mime;
    bool secure;
};

// VP8 appears only without security; the other three formats appear both ways.
const Decoder kDecoders[] = {
    {"avc", "video/avc", false},
    {"avc_secure", "video/avc", true},
    {"hevc", "video/hevc", false},
    {"hevc_secure", "video/hevc", true},
    {"vp8", "video/x-vnd.on2.vp8", false},
    {"vp9", "video/x-vnd.on2.vp9", false},
    {"vp9_secure", "video/x-vnd.on2.vp9", true},
};

// gtest finds this overload by argument-dependent lookup and prints the short name in failure
// messages; without it the struct would be dumped as raw bytes.
void PrintTo(const Decoder& d, std::ostream* os) { *os << d.name; }

// Both ends are included: Seq(0x5000, 0x5010) gives 17 numbers. A first above last gives an empty
// list.
std::vector<int64_t> Seq(int64_t first, int64_t last) {
    std::vector<int64_t> v;
    for (int64_t n = first; n <= last; ++n) v.push_back(n);
    return v;
}

// Builds the 48 expected rows for one component. Only three things vary with the arguments: the
// row for id 11 follows the security flag, id 14 repeats the media type, and ids 61 and 62 take
// the profile and level lists chosen here.
std::vector<Want> Expected(const std::string& mime, bool secure) {
    const std::vector<int64_t> w = {640, 1280, 1920, 3840, 4096};
    const std::vector<int64_t> h = {480, 720, 1080, 2160};
    // The order is part of the expectation: 129 stands between 4 and 6, where a sorted list would
    // end with it.
    const std::vector<int64_t> prim = {0, 1, 2, 3, 4, 129, 6, 7, 8};
    const std::vector<int64_t> xfer = {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67};
    const std::vector<int64_t> mat = {0, 1, 2, 3, 4, 5, 6};
    const std::vector<int64_t> rng = {0, 1, 2};
    const std::vector<int64_t> hdr = {1, 100, 1};
    std::vector<int64_t> profiles, levels;
    if (mime == "video/avc") {
        // The first element doubles as the expected default, so for AVC the profile starts at
        // 0x5000. Sorting these lists could change the default as well as the order.
        profiles = {0x5000, 0x5001, 0x5004, 0x5002};
        levels = Seq(0x5000, 0x5010);
    } else if (mime == "video/hevc") {
        profiles = {0x6000, 0x6002, 0x6001};
        levels = Seq(0x6000, 0x600C);
        // The second block follows the first 13 levels without filling the gap between them, which
        // makes 21 levels in all.
        for (int64_t l : Seq(0x6100, 0x6107)) levels.push_back(l);
    } else if (mime == "video/x-vnd.on2.vp8") {
        profiles = {0x70000200};            // VP8_PROFILE_MAIN
        levels = {0x70000200, 0x70000201};  // VP8_LEVEL_VERSION_0, VP8_LEVEL_VERSION_1
    } else if (mime == "video/x-vnd.on2.vp9") {
        profiles = {0x7000, 0x7002};
        levels = Seq(0x7000, 0x7008);
    } else {
        // One element is the minimum here, since the rows below read profiles[0] and levels[0] for
        // the defaults.
        profiles = {0};
        levels = {0};
    }
    // A width or height rule sees its own property, the matching maximum, the other dimension, the
    // buffer size (30), the media type (14) and the profile (61). It does not see the other
    // dimension's maximum.
    const std::vector<uint32_t> inW = {28, 15, 16, 30, 14, 61}, inH = {29, 15, 16, 30, 14, 61};
    // The maximum rules see both maxima but neither current dimension, so their buffer size can
    // only come from maximum width times maximum height. Width and height share one list because
    // each needs both.
    const std::vector<uint32_t> inMax = {28, 29, 30, 14, 61};
    const std::vector<uint32_t> outW = {45, 32, 33, 30, 14, 61}, outH = {46, 32, 33, 30, 14, 61};
    // The output rules also name 30, the input port's buffer size: a change on the output port
    // resizes the input buffer.
    const std::vector<uint32_t> outMax = {45, 46, 30, 14, 61};
    // clang-format off
    std::vector<Want> want = {
        {9,  U, 1, "", VALUES, {1}, true, 2, {}, false},
        {10, U, 1, "", VALUES, {1}, true, 2, {}, false},
        {11, U, secure ? 1 : 0, "", VALUES, secure ? std::vector<int64_t>{0, 1} : std::vector<int64_t>{0}, !secure, 2, {}, false},
        {12, U, 0, "", RANGE, {0, 4294967295LL, 1}, true, 2, {}, false},
        {13, I, -1, "", RANGE, {-2147483647, 2147483647, 1}, false, 1, {}, false},
        {15, I, 1920, "", VALUES, w, true, 2, inW, true},
        {16, I, 1080, "", VALUES, h, true, 2, inH, true},
        {28, I, 1920, "", VALUES, w, true, 2, inMax, true},
        {29, I, 1080, "", VALUES, h, true, 2, inMax, true},
        {30, I, 13271040, "", VALUES, {13271040}, true, 2, {}, false},
        {32, I, 1920, "", VALUES, w, true, 2, outW, true},
        {33, I, 1080, "", VALUES, h, true, 2, outH, true},
        {45, I, 1920, "", VALUES, w, true, 2, outMax, true},
        {46, I, 1080, "", VALUES, h, true, 2, outMax, true},
        {4,  U, 1, "", VALUES, {1}, true, 2, {}, false},
        {5,  U, 3, "", VALUES, {3}, true, 2, {}, false},
        {14, STR, 0, mime, RANGE, {0, 0, 1}, true, 2, {}, false},
        {31, STR, 0, "video/raw", RANGE, {0, 0, 1}, true, 2, {}, false},
        {49, U, 514, "", VALUES, {514, 515, 516, 513}, true, 2, {}, false},
        {50, I, 30, "", RANGE, {1, 480, 1}, true, 2, {}, false},
        {51, I, 30, "", RANGE, {1, 480, 1}, true, 2, {}, false},
        {61, U, profiles[0], "", VALUES, profiles, true, 2, {}, false},
        {62, U, levels[0], "", VALUES, levels, true, 2, {}, false},
        {69, U, 0, "", VALUES, {0, 1}, true, 2, {}, false},
        {80, U, 0, "", VALUES, prim, true, 2, {}, false},
        {81, U, 0, "", VALUES, xfer, true, 2, {}, false},
        {82, U, 0, "", VALUES, mat, true, 2, {}, false},
        {79, U, 0, "", VALUES, rng, true, 2, {}, false},
        {76, U, 3, "", VALUES, prim, true, 2, {}, false},
        {77, U, 0, "", VALUES, xfer, true, 2, {}, false},
        {78, U, 0, "", VALUES, mat, true, 2, {}, false},
        {75, U, 2, "", VALUES, rng, true, 2, {}, false},
        {84, U, 0, "", VALUES, prim, true, 2, {}, false},
        {85, U, 0, "", VALUES, xfer, true, 2, {}, false},
        {86, U, 0, "", VALUES, mat, true, 2, {}, false},
        {83, U, 0, "", VALUES, rng, true, 2, {}, false},
    };
    // clang-format on
    for (uint32_t id = 88; id <= 99; ++id)
        want.push_back({id, I, 1, "", RANGE, hdr, true, 2, {}, false});
    // 36 rows are written out and the loop adds 12 more, ids 88 to 99, which gives the 48 that the
    // table test asserts.
    return want;
}

// The ASSERT checks leave only this function, so after a broken entry the caller still goes on to
// the next one. The trace puts the property's name on each failure, since the line numbers are the
// same for every entry.
void CheckEntry(const Want& want, const KX2CodecCapDescriptor& e) {
    SCOPED_TRACE(DebugString::KxProp(want.id));
    EXPECT_EQ(e.value.id, want.id);
    const KX2Value& def = e.value.value;
    EXPECT_EQ(def.type, want.type);
    if (want.type == STR) {
        EXPECT_EQ(def.string, want.text);
        EXPECT_TRUE(def.values.empty());
    } else {
        // Must stop here on a mismatch, because the next line reads values[0].
        ASSERT_EQ(def.values.size(), 1u);
        EXPECT_EQ(static_cast<uint32_t>(def.values[0].type()), want.type);
        EXPECT_EQ(def.getU32Val(), static_cast<uint32_t>(want.number));
    }
    // One set of supported values per entry; the reference below needs it to exist.
    ASSERT_EQ(e.range.values.size(), 1u);
    const C2FieldSupportedValues& r = e.range.values[0];
    // Fatal because the kind decides which member of r is meaningful and how want.numbers is laid
    // out.
    ASSERT_EQ(r.type, want.kind);
    if (want.kind == RANGE) {
        // Signed limits are compared by their bit pattern: a minimum of -2147483647 is expected as
        // 0x80000001.
        EXPECT_EQ(r.range.min.u32, static_cast<uint32_t>(want.numbers[0]));
        EXPECT_EQ(r.range.max.u32, static_cast<uint32_t>(want.numbers[1]));
        EXPECT_EQ(r.range.step.u32, static_cast<uint32_t>(want.numbers[2]));
        EXPECT_EQ(r.range.num.u32, 1u);
        EXPECT_EQ(r.range.denom.u32, 1u);
    } else {
        std::vector<uint32_t> got, expected;
        for (const auto& p : r.values) got.push_back(p.u32);
        for (int64_t n : want.numbers) expected.push_back(static_cast<uint32_t>(n));
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(e.enabledByDefault, want.enabled);
    EXPECT_TRUE(e.isStatic);
    EXPECT_FALSE(e.isVolatile);
    EXPECT_EQ(e.tag, want.tag);
    // Equal sizes plus one hit for each wanted id mean that the two sets are the same, with no
    // extra dependency left over.
    ASSERT_EQ(e.dependencies.size(), want.related.size());
    for (uint32_t id : want.related) EXPECT_EQ(e.dependencies.count(id), 1u) << id;
    EXPECT_EQ(static_cast<bool>(e.updater), want.updater);
    EXPECT_FALSE(e.conflictChecker);
    // Fatal because calling an empty std::function on the next line would throw.
    ASSERT_TRUE(e.validator);
    // A text value is accepted even by the numeric entries, so the validator does not enforce the
    // entry's type or range.
    EXPECT_TRUE(e.validator(KX2Value(std::string("anything"))));
}

class DecoderTable : public ::testing::TestWithParam<Decoder> {};

TEST_P(DecoderTable, MatchesTheWrittenTable) {
    const Decoder& d = GetParam();
    // Has to exist before the table is built, because the messages checked at the end are logged
    // during construction.
    kx2host::LogCapture log;
    KX2V4L2DecoderCaps caps(d.mime, d.secure);
    const std::vector<Want> want = Expected(d.mime, d.secure);
    // Guards the written table itself. With 48 distinct ids wanted, 48 entries present and each
    // wanted id found, the table cannot hold an entry that is not listed here.
    ASSERT_EQ(want.size(), 48u);
    EXPECT_EQ(caps.mPropCaps.size(), 48u);
    for (const Want& w : want) {
        auto it = caps.mPropCaps.find(w.id);
        // Fatal, since the iterator is dereferenced next.
        ASSERT_NE(it, caps.mPropCaps.end()) << w.id;
        ASSERT_NE(it->second, nullptr);
        CheckEntry(w, *it->second);
    }
    // Keeps only the info messages under this tag, so other logging does not disturb the
    // comparison. What remains must be exactly two messages, in this order.
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        if (line.tag == "V4L2Caps" && line.priority == kInfo) lines.push_back(line.message);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Caps populated", "Decoder Caps populated"}));
}

INSTANTIATE_TEST_SUITE_P(V4L2DecoderCaps, DecoderTable, ::testing::ValuesIn(kDecoders),
                         [](const ::testing::TestParamInfo<Decoder>& info) {
                             return std::string(info.param.name);
                         });

// Coded formats without a row of their own fall back to profile and level 0;
// MPEG-2 has its own rows.
TEST(V4L2DecoderCaps, ProfileAndLevelOfOtherFormats) {
    struct Case {
        const char* mime;
        std::vector<uint32_t> profiles, levels;
    };
    // The first number of each list is also the expected default, as in the table above. The
    // MPEG-2 profiles are not in numeric order, and the comparison below keeps that order.
    const Case cases[] = {
        {"video/mpeg2", {0x1000, 0x1001, 0x1005, 0x1003, 0x1004, 0x1002}, {0x1000, 0x1001, 0x1003}},
        {"video/mp4v-es", {0}, {0}},
        {"video/3gpp", {0}, {0}},
        {"video/unknown", {0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mime);
        // Created anew for each format and ahead of its table, so a message from an earlier format
        // cannot satisfy the check at the end of the loop.
        kx2host::LogCapture log;
        KX2V4L2DecoderCaps caps(c.mime, false);
        EXPECT_EQ(caps.mPropCaps.size(), 48u);
        // The casts give both pairs the same type, which the braced list needs for its element
        // type to be deduced.
        for (auto [id, list] : {std::make_pair(uint32_t(Profile), c.profiles),
                                std::make_pair(uint32_t(Level), c.levels)}) {
            const KX2CodecCapDescriptor& e = *caps.mPropCaps.at(id);
            EXPECT_EQ(e.value.value.getU32Val(), list[0]);
            std::vector<uint32_t> got;
            for (const auto& p : e.range.values[0].values) got.push_back(p.u32);
            EXPECT_EQ(got, list);
        }
        // The media type is stored as given, even for a format the table has no rows for.
        EXPECT_EQ(caps.mPropCaps.at(InputPortFormat)->value.value.string, c.mime);
        EXPECT_TRUE(log.contains(kInfo, "V4L2Caps", "Decoder Caps populated"));
    }
}

// ---------------------------------------------------------------------------
// The port-size rules.
// ---------------------------------------------------------------------------

KX2Value Int(int32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }

struct SizeCase {
    const char* name;
    const char* mime;
    // Ids left out keep the table's defaults. An AVC case without a preset for 61 therefore runs
    // at profile 0x5000, and a missing height counts as 1080.
    std::vector<std::pair<uint32_t, int32_t>> preset;  // stored before, unmarked
    // Ids marked as set by the client. A marked maximum stops a width or height rule from deriving
    // both that maximum and the buffer size; the rules of the maxima themselves ignore the marks.
    std::vector<uint32_t> clientSet;
    uint32_t id;
    // A full KX2Value instead of a number, so that a case can also pass text.
    KX2Value value;
    // Derived properties come first and the configured one last: width 1920 writes 28, then 30,
    // then 15.
    std::vector<uint32_t> written;       // in order
    // Presets are repeated here for the reader. An id from kSizeIds that is left out must keep the
    // value it had before the update.
    std::map<uint32_t, uint32_t> after;  // the size properties that change
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

// The ids compared before and after each update. An id named in a case's after map but absent here
// would not be checked.
const uint32_t kSizeIds[] = {15, 16, 28, 29, 30, 32, 33, 45, 46};
// Passed in with the update and read back through getDirtyParam. It has to differ from 0, which is
// what an unmarked property reports.
constexpr uint32_t kConfigured = 0xC2001800;

// clang-format off
const SizeCase kSizeCases[] = {
    {"AvcBaselineWidth", "video/avc", {}, {}, 15, Int(1920), {28, 30, 15}, {{28, 1920}, {30, 3110400}, {15, 1920}}},
    {"AvcMainWidth", "video/avc", {{61, 0x5002}}, {}, 15, Int(1920), {28, 30, 15}, {{28, 1920}, {30, 1555200}, {15, 1920}}},
    {"AvcMainHeight", "video/avc", {{61, 0x5002}}, {}, 16, Int(720), {29, 30, 16}, {{29, 720}, {30, 1036800}, {16, 720}}},
    {"HevcWidth", "video/hevc", {}, {}, 15, Int(1920), {28, 30, 15}, {{28, 1920}, {30, 1555200}, {15, 1920}}},
    {"Vp9AnyProfile", "video/x-vnd.on2.vp9", {{61, 0x7002}}, {}, 15, Int(1920), {28, 30, 15}, {{28, 1920}, {30, 3110400}, {15, 1920}}},
    {"Vp8Width", "video/x-vnd.on2.vp8", {{16, 720}}, {}, 15, Int(1280), {28, 30, 15}, {{28, 1280}, {30, 1382400}, {15, 1280}}},
    {"Vp8OtherCaseIsNotVp8", "Video/X-Vnd.On2.Vp8", {}, {}, 15, Int(1920), {28, 30, 15}, {{28, 1920}, {30, 1555200}, {15, 1920}}},
    {"WidthWithClientMaximum", "video/avc", {}, {28}, 15, Int(1280), {15}, {{15, 1280}}},
    {"WidthAboveClientMaximum", "video/avc", {{28, 1280}}, {28}, 15, Int(3840), {15}, {{28, 1280}, {15, 3840}}},
    {"HeightWithClientMaximum", "video/hevc", {}, {29}, 16, Int(2160), {16}, {{16, 2160}}},
    {"MaxWidthAvcBaseline", "video/avc", {{29, 2160}}, {}, 28, Int(4096), {30, 28}, {{29, 2160}, {30, 13271040}, {28, 4096}}},
    {"MaxWidthHevc", "video/hevc", {{29, 2160}}, {}, 28, Int(4096), {30, 28}, {{29, 2160}, {30, 6635520}, {28, 4096}}},
    {"MaxHeightIgnoresClientSet", "video/hevc", {}, {28, 29, 30}, 29, Int(720), {30, 29}, {{30, 1036800}, {29, 720}}},
    {"OutputHeightVp9", "video/x-vnd.on2.vp9", {{32, 3840}}, {}, 33, Int(2160), {46, 30, 33}, {{32, 3840}, {46, 2160}, {30, 12441600}, {33, 2160}}},
    {"OutputWidthWithClientMaximum", "video/avc", {}, {45}, 32, Int(640), {32}, {{32, 640}}},
    {"OutputMaxWidth", "video/avc", {{46, 2160}}, {}, 45, Int(3840), {30, 45}, {{46, 2160}, {30, 12441600}, {45, 3840}}},
    {"OutputMaxHeightHevc", "video/hevc", {{45, 1280}}, {}, 46, Int(720), {30, 46}, {{45, 1280}, {30, 691200}, {46, 720}}},
    // A size whose buffer does not fit 32 bits gets the largest buffer size.
    {"OversizedIsCapped", "video/hevc", {}, {}, 15, Int(-1), {28, 30, 15}, {{28, 0xFFFFFFFF}, {30, 0xFFFFFFFF}, {15, 0xFFFFFFFF}}},
    // A value that is not a number reads as 0 and writes 0.
    {"TextValueReadsAsZero", "video/avc", {}, {}, 15, KX2Value(std::string("wide")), {28, 30, 15}, {{28, 0}, {30, 0}, {15, 0}}},
};
// clang-format on

class DecoderSizeRule : public ::testing::TestWithParam<SizeCase> {
  protected:
    // A store for the case, its presets stored and no property marked.
    std::unique_ptr<KX2CodecPropStore> makeStore(const KX2CodecCapabilities& caps) {
        // The order matters: storing a preset passes 1 as its parameter, so the flags are reset
        // last. Otherwise a preset size could still report a change when the test expects 0. The
        // reset leaves the client marks in place, which the test checks afterwards.
        const SizeCase& c = GetParam();
        auto store = std::make_unique<KX2CodecPropStore>(&caps);
        for (auto [id, v] : c.preset) store->updateValue(KX2CodecPropValue(id, Int(v)), 1);
        for (uint32_t id : c.clientSet) store->setClientSet(id, true);
        store->resetDirtyFlags();
        return store;
    }
};

// Runs each case twice, first by calling the entry's updater directly to see the order of writes,
// then through the store to see the resulting values and marks. For AVC at 0x5000, 1920 x 1080 x 3
// / 2 gives 3110400; at 0x5002 the factor is 3 / 4 and gives 1555200.
TEST_P(DecoderSizeRule, WritesTheSizesAndTheBufferSize) {
    const SizeCase& c = GetParam();
    KX2V4L2DecoderCaps caps(c.mime, false);

    // The ids the rule writes, in order, from the entry's updater itself.
    {
        // A store of its own, because the updater writes through the descriptors and would
        // otherwise change the starting values of the second run.
        auto store = makeStore(caps);
        const KX2CodecCapDescriptor& entry = *caps.mPropCaps.at(c.id);
        KX2PropDescMap map;
        for (const auto& dep : entry.dependencies)
            map.emplace(dep.first, store->getPropDescriptor(dep.first));
        std::vector<uint32_t> written;
        entry.updater(KX2CodecPropValue(c.id, c.value), &map, &written);
        EXPECT_EQ(written, c.written);
        // The rule must not add entries to the map, as a lookup with operator[] would do for a
        // missing id.
        EXPECT_EQ(map.size(), entry.dependencies.size());
    }

    // The same through the store.
    auto store = makeStore(caps);
    std::map<uint32_t, uint32_t> before;
    // Taken after the presets are stored, so that "unchanged" means unchanged by this update
    // alone.
    for (uint32_t id : kSizeIds) before[id] = store->getCurrentValue(id)->getU32Val();
    auto result = store->updateValue2(KX2CodecPropValue(c.id, c.value), kConfigured);
    EXPECT_EQ(result.first, KX2_OK);
    EXPECT_TRUE(result.second.empty());
    for (uint32_t id : kSizeIds) {
        auto it = c.after.find(id);
        // Also catches writes that should not happen: with 28 marked by the client, a new width
        // must leave the buffer size at its earlier value.
        const uint32_t want = it != c.after.end() ? it->second : before[id];
        EXPECT_EQ(store->getCurrentValue(id)->getU32Val(), want) << DebugString::KxProp(id);
        // Only the configured property carries the change.
        EXPECT_EQ(store->getDirtyParam(id), id == c.id ? kConfigured : 0u) << id;
        // A derived maximum is not marked as set by the client, so the next width or height change
        // can derive it again.
        EXPECT_EQ(store->isClientSet(id),
                  std::count(c.clientSet.begin(), c.clientSet.end(), id) > 0);
    }
}

// The name becomes part of the test's name, so each case needs a distinct one made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(V4L2DecoderCaps, DecoderSizeRule, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.name);
                         });

// A store that holds only some of a rule's related properties: the rule
// writes what is there and leaves the rest alone.
TEST(V4L2DecoderCaps, RuleSkipsPropertiesTheStoreLacks) {
    KX2V4L2DecoderCaps full("video/avc", false);
    // Holds two entries only, while the width rule also names 28, 30, 14 and 61. The update has to
    // succeed without them.
    KX2CodecCapabilities partial;
    partial.mPropCaps[InputPortWidth] = full.mPropCaps.at(InputPortWidth);
    partial.mPropCaps[InputPortHeight] = full.mPropCaps.at(InputPortHeight);
    KX2CodecPropStore store(&partial);

    auto result = store.updateValue2(KX2CodecPropValue(InputPortWidth, Int(1280)), kConfigured);
    EXPECT_EQ(result.first, KX2_OK);
    EXPECT_EQ(store.getCurrentValue(InputPortWidth)->getU32Val(), 1280u);
    EXPECT_EQ(store.getCurrentValue(InputPortHeight)->getU32Val(), 1080u);
    // The skipped properties must not come into being as a side effect of the rule.
    EXPECT_FALSE(store.isValid(InputPortMaxWidth));
    EXPECT_FALSE(store.isValid(InputPortMaxBufferSize));

    const KX2CodecCapDescriptor& entry = *full.mPropCaps.at(InputPortWidth);
    // Smaller still: only the width itself is in the map, so the rule has neither a height nor a
    // media type to work with.
    KX2PropDescMap map = {{InputPortWidth, store.getPropDescriptor(InputPortWidth)}};
    std::vector<uint32_t> written;
    entry.updater(KX2CodecPropValue(InputPortWidth, Int(640)), &map, &written);
    // The configured property is written and reported even when nothing can be derived from it.
    EXPECT_EQ(written, std::vector<uint32_t>{InputPortWidth});
    EXPECT_EQ(map.size(), 1u);

    // Without a map or a list the rule does nothing.
    entry.updater(KX2CodecPropValue(InputPortWidth, Int(4096)), nullptr, &written);
    entry.updater(KX2CodecPropValue(InputPortWidth, Int(4096)), &map, nullptr);
    // 640 comes from the direct updater call above, which reached the store through the descriptor
    // pointer. Had either call with a missing argument written anything, this would read 4096.
    EXPECT_EQ(store.getCurrentValue(InputPortWidth)->getU32Val(), 640u);
}

// Properties without rules change alone, and a later size change reads the
// profile then current.
TEST(V4L2DecoderCaps, ProfileChangeFeedsTheNextSizeChange) {
    KX2V4L2DecoderCaps caps("video/avc", false);
    KX2CodecPropStore store(&caps);
    EXPECT_EQ(
        store
            .updateValue2(KX2CodecPropValue(
                              Profile, KX2Value(std::vector<C2Value>{C2Value(uint32_t(0x5004))})),
                          0xC2000808)
            .first,
        KX2_OK);
    // Still the table's default, 4096 x 2160 x 3 / 2: a new profile does not recompute the buffer
    // size by itself.
    EXPECT_EQ(store.getCurrentValue(InputPortMaxBufferSize)->getU32Val(), 13271040u);
    EXPECT_EQ(store.updateValue2(KX2CodecPropValue(OutputPortWidth, Int(1920)), 0xD2001800).first,
              KX2_OK);
    // Now 1920 x 1080 x 3 / 4, because the output width rule reads profile 0x5004, which does not
    // get the larger AVC factor.
    EXPECT_EQ(store.getCurrentValue(InputPortMaxBufferSize)->getU32Val(), 1555200u);
    EXPECT_EQ(store.getCurrentValue(OutputPortMaxWidth)->getU32Val(), 1920u);
}

// Tables are built on whichever thread asks a codec for them, and one table's
// entries, rules included, are shared by the stores of every interface.
TEST(V4L2DecoderCaps, TablesAndSharedEntriesAcrossThreads) {
    auto shared = std::make_shared<KX2V4L2DecoderCaps>("video/hevc", false);
    constexpr int kThreads = 4;
    // Sized before the threads start and never resized. Each thread writes only its own element,
    // so no lock is needed.
    std::vector<uint32_t> sizes(kThreads, 0);
    std::vector<size_t> counts(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Odd threads build AVC and even ones VP9, the last two as secure, so different tables
            // are constructed while the shared one is in use.
            KX2V4L2DecoderCaps own(i % 2 ? "video/avc" : "video/x-vnd.on2.vp9", i >= 2);
            counts[i] = own.mPropCaps.size();
            // Each thread has its own store over the shared table, so the sizes written here must
            // not show up in another thread's store.
            KX2CodecPropStore store(shared.get());
            // This gives 1920 x 720 x 3 / 4 = 1036800 for the moment; the width update that
            // follows replaces it, using the height stored here.
            store.updateValue2(KX2CodecPropValue(InputPortHeight, Int(720)), kConfigured);
            store.updateValue2(KX2CodecPropValue(InputPortWidth, Int(1280)), kConfigured);
            sizes[i] = store.getCurrentValue(InputPortMaxBufferSize)->getU32Val();
        });
    }
    // Joining comes before the results are read, and destroying a thread that is still joinable
    // would end the process.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(counts[i], 48u);
        EXPECT_EQ(sizes[i], 691200u);  // 1280 x 720 x 3 / 4
    }
}

}  // namespace
}  // namespace kx2
