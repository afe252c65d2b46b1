// The chip's platform tables row by row: the 88 property rows and the 42
// published-parameter rows, each with its configuration mask, written out
// below. For every media type, security and kind, what the capabilities get
// must be exactly the rows whose masks match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "caps/KX2PlatformCaps.h"
#include "params/KX2CodecCapabilities.h"

namespace kx2 {
namespace {

// Holds a second, hand-written copy of two tables and compares it with what KX2CodecCapabilities
// builds. ConfigOf turns a media type, the secure flag and a kind into a bit set, Applies keeps
// the rows whose mask fits it, and both tests walk the same 9 x 2 x 3 = 54 configurations.
// Property rows are looked up by id and checked field by field in ExpectEntry, so their order is
// free. Published-parameter rows are compared by position, so their order is part of the
// expectation. A change to the platform tables needs the same change here, including the asserted
// row counts.
constexpr int64_t kMarker = 0xABCDEFABCDEF;
// kI and kU have to equal C2Value's own type numbers, because ExpectEntry compares them with the
// type of the C2Value element as well as with the type of the value around it. kS meets only the
// outer type, since a string default carries no element.
constexpr uint32_t kI = 1;      // INT32 default
constexpr uint32_t kU = 2;      // UINT32 default
constexpr uint32_t kS = 0x100;  // STRING default

// One expected capability entry and the configurations it belongs to. An id may stand in several
// rows as long as no configuration matches two of them: 15 has a decoder row (0x4003F) with an
// updater and an encoder row (0x8003F) without one.
struct PropRow {
    uint64_t mask;
    uint32_t id;
    uint32_t type;
    // Wide enough for signed and unsigned 32-bit defaults alike, such as -1 and 0x70000200.
    // Ignored when type is kS.
    int64_t number;
    // Set for kS rows and null for numeric ones, whose branch in ExpectEntry does not read it.
    const char* text;
    // A plain list must be in the order of the table, because it is compared element by element.
    // String rows leave it empty, which still demands a VALUES entry, only one with no values in
    // it.
    std::vector<int64_t> limits;  // a range is the marker, then min, max and step
    bool enabled;
    // Ids in any order, as both sides are sorted before the comparison. Each row with an updater
    // lists its own id too, because the rule writes that property through the same map. A listed
    // id need not have an entry: 15 names 14 for a video/3gpp decoder, although no row for 14
    // matches there.
    std::vector<uint32_t> deps;
    bool updater;
};

// Encodes a range as four numbers led by kMarker. The marker is needed because plain lists can
// have four entries as well, such as {0, 90, 180, 270}; it lies beyond 32 bits, so it can't be
// mistaken for one of the limits used here.
std::vector<int64_t> R(int64_t min, int64_t max, int64_t step) { return {kMarker, min, max, step}; }

// Both ends are included: Span(0x6000, 0x600C) gives 13 values. If from is greater than to, the
// result is empty.
std::vector<int64_t> Span(int64_t from, int64_t to) {
    std::vector<int64_t> v;
    for (int64_t n = from; n <= to; ++n) v.push_back(n);
    return v;
}

// Builds the expected rows, with the value lists that several rows share declared once at the top.
// Editing one of those lists therefore changes each row that names it, for example both the
// decoder and the encoder row of 15 through widths.
std::vector<PropRow> PropRows() {
    const std::vector<int64_t> widths = {640, 1280, 1920, 3840, 4096};
    const std::vector<int64_t> heights = {480, 720, 1080, 2160};
    const std::vector<int64_t> formats = {513, 514, 515, 516};
    // The order counts here: 129 stands in sixth place, between 4 and 6, and sorting the list
    // would make the comparison fail.
    const std::vector<int64_t> prim = {0, 1, 2, 3, 4, 129, 6, 7, 8};
    const std::vector<int64_t> trans = {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67};
    const std::vector<int64_t> mat = {0, 1, 2, 3, 4, 5, 6};
    const std::vector<int64_t> range = {0, 1, 2};
    // Two separate runs joined in ascending order, 13 values from 0x6000 and 8 from 0x6100, so 21
    // in all with a gap between them.
    std::vector<int64_t> hevcLevels = Span(0x6000, 0x600C);
    for (int64_t n : Span(0x6100, 0x6107)) hevcLevels.push_back(n);
    const std::vector<uint32_t> none;
    // clang-format off
    std::vector<PropRow> rows = {
        {0xF003F,  9, kU, 1, nullptr, {1}, true, none, false},
        {0x4003F, 10, kU, 1, nullptr, {1}, true, none, false},
        {0x8003F, 10, kU, 2, nullptr, {2}, true, none, false},
        {0x5003F, 11, kU, 1, nullptr, {0, 1}, false, none, false},
        {0x6003F, 11, kU, 0, nullptr, {0}, true, none, false},
        {0xF003F, 13, kI, -1, nullptr, R(-2147483647, 2147483647, 1), false, none, false},
        {0xF003F, 12, kU, 0, nullptr, R(0, 4294967295LL, 1), true, none, false},
        {0x4003F, 15, kI, 1920, nullptr, widths, true, {28, 15, 16, 30, 14}, true},
        {0x4003F, 16, kI, 1080, nullptr, heights, true, {29, 15, 16, 30, 14}, true},
        {0x8003F, 15, kI, 1920, nullptr, widths, true, none, false},
        {0x8003F, 16, kI, 1080, nullptr, heights, true, none, false},
        {0x4003F, 28, kI, 1920, nullptr, widths, true, {28, 29, 30, 14}, true},
        {0x4003F, 29, kI, 1080, nullptr, heights, true, {28, 29, 30, 14}, true},
        {0x4003F, 30, kI, 13271040, nullptr, {13271040}, true, none, false},
        {0x4003F, 32, kI, 1920, nullptr, widths, true, {45, 32, 33, 30, 14}, true},
        {0x4003F, 33, kI, 1080, nullptr, heights, true, {46, 32, 33, 30, 14}, true},
        {0x8003F, 32, kI, 1920, nullptr, widths, true, none, false},
        {0x8003F, 33, kI, 1080, nullptr, heights, true, none, false},
        {0x4003F, 45, kI, 1920, nullptr, widths, true, {45, 46, 30, 14}, true},
        {0x4003F, 46, kI, 1080, nullptr, heights, true, {45, 46, 30, 14}, true},
        {0x4003F,  4, kU, 1, nullptr, {1}, true, none, false},
        {0x8003F,  4, kU, 3, nullptr, {3}, true, none, false},
        {0x4003F,  5, kU, 3, nullptr, {3}, true, none, false},
        {0x8003F,  5, kU, 1, nullptr, {1}, true, none, false},
        {0x40001, 14, kS, 0, "video/avc", {}, true, none, false},
        {0x40002, 14, kS, 0, "video/hevc", {}, true, none, false},
        {0x40020, 14, kS, 0, "video/x-vnd.on2.vp9", {}, true, none, false},
        {0x40010, 14, kS, 0, "video/x-vnd.on2.vp8", {}, true, none, false},
        {0x4003F, 31, kS, 0, "video/raw", {}, true, none, false},
        {0x80001, 31, kS, 0, "video/avc", {}, true, none, false},
        {0x80002, 31, kS, 0, "video/hevc", {}, true, none, false},
        {0x80020, 31, kS, 0, "video/x-vnd.on2.vp9", {}, true, none, false},
        {0x80010, 31, kS, 0, "video/x-vnd.on2.vp8", {}, true, none, false},
        {0x8003F, 14, kS, 0, "video/raw", {}, true, none, false},
        {0x4003F, 49, kU, 514, nullptr, formats, true, none, false},
        {0x8003F, 49, kU, 514, nullptr, formats, true, none, false},
        {0xF003F, 50, kI, 30, nullptr, R(1, 480, 1), true, none, false},
        {0xF003F, 51, kI, 30, nullptr, R(1, 480, 1), true, none, false},
        {0x1,     61, kU, 0x5000, nullptr, {0x5000, 0x5001, 0x5004, 0x5002}, true, none, false},
        {0x2,     61, kU, 0x6000, nullptr, {0x6000, 0x6002, 0x6001}, true, none, false},
        {0x20,    61, kU, 0x7000, nullptr, {0x7000}, true, none, false},
        {0x10,    61, kU, 0x70000200, nullptr, {0x70000200}, true, none, false},
        {0x1,     62, kU, 0x5000, nullptr, Span(0x5000, 0x5010), true, none, false},
        {0x2,     62, kU, 0x6000, nullptr, hevcLevels, true, none, false},
        {0x20,    62, kU, 0x7000, nullptr, {0x7000}, true, none, false},
        {0x10,    62, kU, 0x70000200, nullptr, {0x70000200, 0x70000201}, true, none, false},
        {0x4003F, 69, kI, 0, nullptr, {0, 1}, true, none, false},
        {0xF003F, 80, kU, 0, nullptr, prim, true, none, false},
        {0xF003F, 81, kU, 0, nullptr, trans, true, none, false},
        {0xF003F, 82, kU, 0, nullptr, mat, true, none, false},
        {0xF003F, 79, kU, 0, nullptr, range, true, none, false},
        {0xF003F, 76, kU, 0, nullptr, prim, true, none, false},
        {0xF003F, 77, kU, 0, nullptr, trans, true, none, false},
        {0xF003F, 78, kU, 0, nullptr, mat, true, none, false},
        {0xF003F, 75, kU, 0, nullptr, range, true, none, false},
        {0xF003F, 84, kU, 0, nullptr, prim, true, none, false},
        {0xF003F, 85, kU, 0, nullptr, trans, true, none, false},
        {0xF003F, 86, kU, 0, nullptr, mat, true, none, false},
        {0xF003F, 83, kU, 0, nullptr, range, true, none, false},
        {0x8003F, 59, kI, 0, nullptr, R(0, 2000000000, 1), true, none, false},
        {0x8003F, 52, kU, 1, nullptr, {2, 4, 1, 3, 7}, false, none, false},
        {0x8003F, 53, kI, 20000000, nullptr, R(1, 120000000, 1), true, none, false},
        {0x8003F, 87, kI, 100, nullptr, R(1, 100, 1), true, none, false},
        {0x8003F, 54, kI, 1, nullptr, R(1, 100000000, 1), true, none, false},
        {0x8003F, 55, kI, 29, nullptr, R(0, 100000000, 1), true, none, false},
        {0x8003F, 56, kI, 0, nullptr, R(0, 3, 1), true, {50, 56, 55, 31}, true},
        {0x8003F, 57, kI, 0, nullptr, {0, 90, 180, 270}, true, none, false},
        {0x8003F, 58, kI, 0, nullptr, {0, 1}, true, none, false},
        {0x8003F, 60, kI, 0, nullptr, {0, 1}, true, none, false},
        {0x8003F, 63, kI, 1, nullptr, {0, 1}, true, none, false},
        {0x80001, 70, kI, 1, nullptr, R(1, 6, 1), true, none, false},
        {0x80002, 70, kI, 1, nullptr, R(1, 6, 1), true, none, false},
        {0x8003F, 71, kI, 0, nullptr, R(0, 0, 1), true, {71}, true},
        {0x8003F, 72, kI, 0, nullptr, {0}, true, none, false},
        {0x8003F, 73, kU, 0, nullptr, {0, 0x70000000, 1, 0x70000001, 0x70000002}, true, none, false},
        {0x8003F, 74, kI, 0, nullptr, {0}, true, none, false},
    };
    // clang-format on
    for (uint32_t id = 88; id <= 99; ++id)
        rows.push_back({0x4003F, id, kI, 0, nullptr, R(1, 100, 1), true, none, false});
    // The loop above adds 12 decoder rows, ids 88 to 99 inclusive, to the 76 written out, which
    // gives the 88 that the test asserts.
    return rows;
}

// One expected published parameter. Neither index nor name identifies a row alone: 0xC2001800 is
// "coded.size" for decoders and "raw.size" for encoders, and "raw.pixel-format" appears under two
// indices.
struct ParamRow {
    uint32_t index;
    const char* name;
    uint64_t mask;
    // The whole attribute word of the descriptor, compared for equality, so an additional bit
    // fails just as a missing one does.
    uint32_t published;
};

// clang-format off
const ParamRow kParamRows[] = {
    {0xA0000805, "component.domain", 0xF003F, 74},
    {0xA0000804, "component.kind", 0xF003F, 74},
    {0x60000825, "algo.secure-mode", 0x5003F, 2},
    {0x5001081A, "output.buffers.pool-ids", 0xF003F, 2},
    {0x60000824, "algo.priority", 0xF003F, 2},
    {0x8200081B, "input.buffers.type", 0xF003F, 2},
    {0x9200081B, "output.buffers.type", 0xF003F, 2},
    {0x8001080C, "input.media-type", 0xF003F, 2},
    {0x9001080C, "output.media-type", 0xF003F, 2},
    {0xD2001802, "raw.pixel-format", 0x4003F, 2},
    {0xC2001802, "raw.pixel-format", 0x8003F, 2},
    {0xC2001800, "coded.size", 0x4003F, 2},
    {0xD2001800, "raw.size", 0x4003F, 2},
    {0xC2001800, "raw.size", 0x8003F, 2},
    {0xD2001800, "coded.size", 0x8003F, 2},
    {0xD200180A, "raw.hdr-static-info", 0x4003F, 2},
    {0x52002003, "raw.max-size", 0x4003F, 2},
    {0xC200081E, "input.buffers.max-size", 0x4003F, 10},
    {0xC2002000, "coded.frame-rate", 0x4003F, 2},
    {0xD2002000, "coded.frame-rate", 0x8003F, 2},
    {0x60000823, "algo.rate", 0xF003F, 2},
    {0xC2000808, "coded.pl", 0x4003F, 2},
    {0xD2000808, "coded.pl", 0x8003F, 2},
    {0x52008008, "vor-ext-dec-picture-order", 0x4003F, 2},
    {0xC2001809, "coded.vui.color", 0x4003F, 2},
    {0xD2001809, "raw.color", 0x4003F, 2},
    {0x5200180B, "default.color", 0xF003F, 2},
    {0xC2001809, "raw.color", 0x8003F, 2},
    {0xD2001809, "coded.vui.color", 0x8003F, 2},
    {0x52001001, "algo.bitrate-mode", 0x8003F, 2},
    {0x5200800D, "vor-ext-enc-bitrate-mode", 0x8003F, 2},
    {0xD2001000, "coded.bitrate", 0x8003F, 2},
    {0x52001002, "algo.quality", 0x8003F, 2},
    {0x52008001, "vor-ext-enc-intra-period", 0x8003F, 2},
    {0x42008007, "vor-ext-enc-preprocess-rotate", 0x8003F, 2},
    {0x52002006, "coding.request-sync-frame", 0x8003F, 2},
    {0x5200800C, "vor-ext-enc-error-correction", 0x8003F, 2},
    {0x4200800B, "vor-ext-enc-timestamp-source-avtimer", 0x8003F, 2},
    {0xA0001004, "output.buffers.prepend-header", 0x8003F, 2},
    {0x52002004, "coding.gop", 0x8003F, 2},
    {0xD2008002, "coding.intra-refresh", 0x8003F, 2},
    {0x52012007, "coding.temporal-layering", 0x8003F, 2},
};
// clang-format on

// A row applies when each of its three groups (codec, security, kind) is
// empty or shares a bit with the configuration.
bool Applies(uint64_t mask, uint64_t config) {
    // For example, mask 0x5003F against a secure AVC decoder, 0x50001, shares 0x1, 0x10000 and
    // 0x40000 and applies. Against the non-secure one, 0x60001, the security group shares nothing
    // and the row is dropped.
    for (uint64_t group : {0x3Full, 0x30000ull, 0xC0000ull}) {
        if ((mask & group) != 0 && (mask & config & group) == 0) return false;
    }
    // A group left empty in the mask is no restriction, but a group left empty in the
    // configuration fails each mask that names it. With kind OTHER, mask 0x1 still applies to AVC
    // while 0xF003F does not, since that one names both kinds.
    return true;
}

struct Component {
    const char* mime;
    // Zero for media types that have no bit of their own. Each row of both tables names at least
    // one codec bit, so such a component is expected to end up with no entries at all.
    uint64_t codecBit;
};

const Component kComponents[] = {
    {"video/avc", 0x1},           {"video/hevc", 0x2},          {"video/3gpp", 0x4},
    {"video/mp4v-es", 0x8},       {"video/x-vnd.on2.vp8", 0x10}, {"video/x-vnd.on2.vp9", 0x20},
    {"video/mpeg2", 0},           {"video/raw", 0},             {"video/other", 0},
};

// Sets at most one bit in each group. A secure HEVC encoder gives 0x2 | 0x10000 | 0x80000 =
// 0x90002; kind OTHER leaves the kind group empty.
uint64_t ConfigOf(const Component& c, bool secure, ComponentKind kind) {
    // Non-secure has a bit of its own rather than being the absence of one, which lets a row such
    // as 0x6003F be limited to non-secure components.
    uint64_t config = c.codecBit | (secure ? 0x10000 : 0x20000);
    if (kind == ComponentKind::DECODER) config |= 0x40000;
    if (kind == ComponentKind::ENCODER) config |= 0x80000;
    return config;
}

// Compares one entry with its row. A failing ASSERT leaves only this helper, so the calling test
// goes on with the next row.
void ExpectEntry(const KX2CodecCapDescriptor& got, const PropRow& want) {
    SCOPED_TRACE("property " + std::to_string(want.id));
    EXPECT_EQ(got.value.id, want.id);
    EXPECT_EQ(got.value.value.type, want.type);
    if (want.type == kS) {
        EXPECT_EQ(got.value.value.string, want.text);
        EXPECT_TRUE(got.value.value.values.empty());
    } else {
        // Has to be an ASSERT, because the next line reads element 0.
        ASSERT_EQ(got.value.value.values.size(), 1u);
        const C2Value& element = got.value.value.values[0];
        EXPECT_EQ(uint32_t(element.type()), want.type);
        // The primitive is a union, so the member must be picked by type: the default -1 of
        // property 13 read as u32 would come out as 4294967295.
        const int64_t number =
            want.type == kI ? int64_t(element.primitive().i32) : int64_t(element.primitive().u32);
        EXPECT_EQ(number, want.number);
    }

    ASSERT_EQ(got.range.values.size(), 1u);
    const C2FieldSupportedValues& range = got.range.values[0];
    // The size is tested first, so that an empty list, as in the string rows, is not indexed.
    if (want.limits.size() == 4 && want.limits[0] == kMarker) {
        ASSERT_EQ(range.type, C2FieldSupportedValues::RANGE);
        // Limits are read as 64-bit whatever the type of the default, since 4294967295, the upper
        // limit of property 12, does not fit a signed 32-bit member.
        EXPECT_EQ(range.range.min.i64, want.limits[1]);
        EXPECT_EQ(range.range.max.i64, want.limits[2]);
        EXPECT_EQ(range.range.step.i64, want.limits[3]);
        // A ratio of 1/1 means that the values grow by step alone, without a geometric factor.
        EXPECT_EQ(range.range.num.i64, 1);
        EXPECT_EQ(range.range.denom.i64, 1);
    } else {
        ASSERT_EQ(range.type, C2FieldSupportedValues::VALUES);
        std::vector<int64_t> values;
        for (const C2Value::Primitive& p : range.values) values.push_back(p.i64);
        EXPECT_EQ(values, want.limits);
    }

    EXPECT_EQ(got.enabledByDefault, want.enabled);
    EXPECT_TRUE(got.isStatic);
    EXPECT_FALSE(got.isVolatile);
    EXPECT_EQ(got.tag, 4u);
    // Only the ids are compared. Both sides are sorted because neither the iteration order of the
    // dependencies nor the order written in the row matters.
    std::vector<uint32_t> keys;
    for (const auto& dep : got.dependencies) keys.push_back(dep.first);
    std::vector<uint32_t> deps = want.deps;
    std::sort(keys.begin(), keys.end());
    std::sort(deps.begin(), deps.end());
    EXPECT_EQ(keys, deps);
    // Checks only that a rule is present or absent; what the rules write is covered by the
    // PlatformRule cases.
    EXPECT_EQ(bool(got.updater), want.updater);
    EXPECT_FALSE(got.conflictChecker);
    EXPECT_FALSE(got.validator);
}

TEST(PlatformTables, EveryPropertyRowForEveryComponent) {
    const std::vector<PropRow> rows = PropRows();
    // Guards the expected table itself: a row dropped or added here by mistake stops the test
    // before anything is compared.
    ASSERT_EQ(rows.size(), 88u);
    for (const Component& c : kComponents) {
        for (bool secure : {false, true}) {
            for (ComponentKind kind : {ComponentKind::DECODER, ComponentKind::ENCODER,
                                       ComponentKind::OTHER}) {
                SCOPED_TRACE(std::string(c.mime) + (secure ? " secure " : " ") +
                             std::to_string(uint32_t(kind)));
                const uint64_t config = ConfigOf(c, secure, kind);
                KX2CodecCapabilities caps(c.mime, secure, kind);
                size_t expected = 0;
                for (const PropRow& row : rows) {
                    if (!Applies(row.mask, config)) continue;
                    // Counted before the lookup, so a row without an entry still belongs to the
                    // expected total.
                    ++expected;
                    auto it = caps.mPropCaps.find(row.id);
                    if (it == caps.mPropCaps.end()) {
                        // Records the failure and moves on, so one run reports all the missing ids
                        // of a configuration.
                        ADD_FAILURE() << "no entry for property " << row.id;
                        continue;
                    }
                    // A null entry ends the whole test, because the next line dereferences it.
                    ASSERT_TRUE(it->second);
                    ExpectEntry(*it->second, row);
                }
                // Catches entries that no row accounts for, which the lookups by id can't notice.
                // It also requires that matching rows have distinct ids, as two rows with one id
                // would count twice. An AVC component of kind OTHER must have exactly two entries,
                // 61 and 62.
                EXPECT_EQ(caps.mPropCaps.size(), expected);
            }
        }
    }
}

TEST(PlatformTables, EveryPublishedRowForEveryComponent) {
    ASSERT_EQ(sizeof(kParamRows) / sizeof(kParamRows[0]), 42u);
    for (const Component& c : kComponents) {
        for (bool secure : {false, true}) {
            for (ComponentKind kind : {ComponentKind::DECODER, ComponentKind::ENCODER,
                                       ComponentKind::OTHER}) {
                SCOPED_TRACE(std::string(c.mime) + (secure ? " secure " : " ") +
                             std::to_string(uint32_t(kind)));
                const uint64_t config = ConfigOf(c, secure, kind);
                KX2CodecCapabilities caps(c.mime, secure, kind);
                std::vector<const ParamRow*> want;
                // Collects the matching rows in table order, which is the order the capabilities
                // must publish them in. Each of these rows names a kind, so for kind OTHER the
                // list is empty.
                for (const ParamRow& row : kParamRows)
                    if (c.codecBit != 0 && Applies(row.mask, config)) want.push_back(&row);
                // Both lists must have the expected length before the loop indexes them in step:
                // entry i of the indices and entry i of the descriptors describe the same
                // parameter.
                ASSERT_EQ(caps.mSupportedC2Params.size(), want.size());
                ASSERT_EQ(caps.mSupportedC2ParamDesc.size(), want.size());
                for (size_t i = 0; i < want.size(); ++i) {
                    EXPECT_EQ(uint32_t(caps.mSupportedC2Params[i]), want[i]->index) << i;
                    ASSERT_TRUE(caps.mSupportedC2ParamDesc[i]);
                    EXPECT_EQ(uint32_t(caps.mSupportedC2ParamDesc[i]->index()), want[i]->index);
                    EXPECT_EQ(caps.mSupportedC2ParamDesc[i]->name(), want[i]->name) << i;
                    EXPECT_EQ(uint32_t(caps.mSupportedC2ParamDesc[i]->attrib()),
                              want[i]->published)
                        << want[i]->name;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kx2
