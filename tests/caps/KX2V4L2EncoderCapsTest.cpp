// The V4L2 encoder's capability table for AVC, HEVC, VP8 and other media
// types, checked against the expected table written out below.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "caps/KX2V4L2EncoderCaps.h"
#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecPropStore.h"
#include "tests/caps/KX2CapExpectUtil.h"

namespace kx2 {
namespace {

using namespace kx2test;

// Builds the table the encoder should have and compares it with the real one. FormatCases pairs a
// media type with its profiles, levels and counts; Expected joins the common entries, the profile
// and level entries and, for formats with layering, three more; ExpectTable then checks a freshly
// built KX2V4L2EncoderCaps against the result. Two further tests look at the log lines written
// during construction and at what a KX2CodecPropStore changes when a single property is set. Ids
// are written as bare numbers and have to match those of the encoder's table.
constexpr bool R = true;   // RANGE min, max, step
constexpr bool L = false;  // VALUES list

const std::vector<int64_t> kWidths = {640, 1280, 1920, 3840, 4096};
const std::vector<int64_t> kHeights = {480, 720, 1080, 2160};
const std::vector<int64_t> kPrimaries = {0, 1, 2, 3, 4, 129, 6, 7, 8};
const std::vector<int64_t> kTransfers = {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67};
const std::vector<int64_t> kMatrices = {0, 1, 2, 3, 4, 5, 6};
const std::vector<int64_t> kRanges = {0, 1, 2};

// The entries every encoder has, whatever its coded format.
std::vector<WantEntry> CommonEntries(const std::string& mime) {
    // The list has 39 entries, and FormatCase::entries builds on that number: adding or dropping
    // one here shifts the count for every format. Entry 56 is pinned by its range of 0 to 0 and
    // names 50, 56, 55 and 31 as its related properties.
    return {
        Num(9, kTU32, 1, L, kTU32, {1}),
        Num(10, kTU32, 2, L, kTU32, {2}),
        WithClass(Num(13, kTI32, -1, R, kTI32, {-2147483647, 2147483647, 1}, /*e=*/false), 1),
        Num(4, kTU32, 3, L, kTU32, {3}),
        Num(5, kTU32, 1, L, kTU32, {1}),
        Text(31, mime),
        Text(14, "video/raw"),
        Num(15, kTI32, 1920, L, kTI32, kWidths),
        Num(16, kTI32, 1080, L, kTI32, kHeights),
        Num(32, kTI32, 1920, L, kTI32, kWidths),
        Num(33, kTI32, 1080, L, kTI32, kHeights),
        Num(49, kTU32, 514, L, kTU32, {514, 515, 516, 513}),
        Num(50, kTI32, 30, R, kTI32, {1, 480, 1}),
        Num(51, kTI32, 30, R, kTI32, {1, 480, 1}),
        Num(52, kTU32, 1, L, kTU32, {2, 4, 1, 3, 7}, /*e=*/false),
        Num(53, kTI32, 20000000, R, kTI32, {1, 120000000, 1}),
        Num(87, kTI32, 50, R, kTI32, {1, 100, 1}),
        Num(54, kTI32, 1, R, kTI32, {1, 1000, 1}),
        Num(55, kTI32, 29, R, kTI32, {1, 1000, 1}),
        Num(56, kTI32, 0, R, kTI32, {0, 0, 1}, true, {50, 56, 55, 31}, /*rules=*/true),
        Num(57, kTI32, 0, L, kTI32, {0, 90, 180, 270}),
        Num(58, kTI32, 0, L, kTU32, {0, 1}),
        Num(59, kTI32, 0, R, kTI32, {0, 2000000000, 1}),
        Num(60, kTI32, 0, L, kTU32, {0, 1}),
        Num(63, kTU32, 1, L, kTU32, {0, 1}),
        Num(73, kTU32, 0, L, kTU32, {0, 0x70000000, 1, 0x70000001, 0x70000002}),
        Num(74, kTI32, 0, L, kTI32, {0}),
        Num(80, kTU32, 0, L, kTU32, kPrimaries),
        Num(81, kTU32, 0, L, kTU32, kTransfers),
        Num(82, kTU32, 0, L, kTU32, kMatrices),
        Num(79, kTU32, 0, L, kTU32, kRanges),
        Num(76, kTU32, 0, L, kTU32, kPrimaries),
        Num(77, kTU32, 0, L, kTU32, kTransfers),
        Num(78, kTU32, 0, L, kTU32, kMatrices),
        Num(75, kTU32, 0, L, kTU32, kRanges),
        Num(84, kTU32, 0, L, kTU32, kPrimaries),
        Num(85, kTU32, 0, L, kTU32, kTransfers),
        Num(86, kTU32, 0, L, kTU32, kMatrices),
        Num(83, kTU32, 0, L, kTU32, kRanges),
    };
}

// Entry 71 has the range 0 to 0 and names itself as its one related property, because its rule
// resets the property's own value.
std::vector<WantEntry> TemporalLayeringEntries() {
    return {
        Num(70, kTI32, 1, R, kTI32, {1, 6, 1}),
        Num(71, kTI32, 0, R, kTI32, {0, 0, 1}, true, {71}, /*rules=*/true),
        Num(72, kTI32, 0, L, kTI32, {0}),
    };
}

// Both ends are included, so Ascending(0x5000, 0x5010) gives 17 values. A start above the end
// gives an empty list.
std::vector<int64_t> Ascending(int64_t from, int64_t to) {
    std::vector<int64_t> v;
    for (int64_t n = from; n <= to; ++n) v.push_back(n);
    return v;
}

struct FormatCase {
    const char* mime;
    std::vector<int64_t> profiles;  // the first is the default
    // The first level is the default as well, since Expected passes levels[0] as the default
    // value.
    std::vector<int64_t> levels;
    bool layering;
    // A literal, so that it can catch a slip in the lists: 39 common entries plus profile and
    // level make 41, and the three layering entries make 44.
    size_t entries;
    // Counts Codec2 parameters, not table entries: without layering it falls by one, from 29 to
    // 28, while the entries fall by three.
    size_t published;
};

std::vector<FormatCase> FormatCases() {
    // HEVC levels come in two runs, 13 values from 0x6000 to 0x600C and 8 from 0x6100 to 0x6107,
    // 21 together. A single Ascending call over the whole span would also produce the numbers in
    // the gap.
    std::vector<int64_t> hevcLevels = Ascending(0x6000, 0x600C);
    for (int64_t n : Ascending(0x6100, 0x6107)) hevcLevels.push_back(n);
    return {
        {"video/avc", {0x5000, 0x5001, 0x5004, 0x5002}, Ascending(0x5000, 0x5010), true, 44, 29},
        {"video/hevc", {0x6000, 0x6002, 0x6001}, hevcLevels, true, 44, 29},
        {"video/x-vnd.on2.vp8", {0x70000200}, {0x70000200, 0x70000201}, false, 41, 28},
        // Formats without rows of their own take the fallback and keep layering.
        {"video/x-vnd.on2.vp9", {0}, {0}, true, 44, 29},
        {"video/unknown", {0}, {0}, true, 44, 29},
    };
}

std::vector<WantEntry> Expected(const FormatCase& c) {
    std::vector<WantEntry> want = CommonEntries(c.mime);
    // profiles[0] and levels[0] are read without a check, so a FormatCase needs at least one of
    // each; the fallback formats use a single 0.
    want.push_back(Num(61, kTU32, c.profiles[0], L, kTU32, c.profiles, /*e=*/false));
    want.push_back(Num(62, kTU32, c.levels[0], L, kTU32, c.levels));
    if (c.layering) {
        for (WantEntry& w : TemporalLayeringEntries()) want.push_back(w);
    }
    return want;
}

TEST(V4L2EncoderCaps, TableByCodedFormatAndSecurity) {
    for (const FormatCase& c : FormatCases()) {
        // Expected does not look at the secure flag, so both variants must yield the same table.
        for (bool secure : {false, true}) {
            SCOPED_TRACE(std::string(c.mime) + (secure ? " secure" : " non-secure"));
            KX2V4L2EncoderCaps caps(c.mime, secure);
            const std::vector<WantEntry> want = Expected(c);
            // Checks the test's own list first, so that an entry missing from it stops here
            // instead of looking like a mismatch in the encoder.
            ASSERT_EQ(want.size(), c.entries);
            ExpectTable(caps, want);

            // Ids the encoder has no entry for.
            for (uint32_t id : {11u, 12u, 28u, 29u, 30u, 45u, 46u, 69u, 88u, 99u})
                EXPECT_FALSE(caps.isValidParam(id)) << id;
            for (uint32_t id : {70u, 71u, 72u}) EXPECT_EQ(caps.isValidParam(id), c.layering) << id;

            // What it publishes follows the same coded format.
            EXPECT_EQ(caps.mSupportedC2Params.size(), c.published);
            // An assertion, because the loop below indexes the descriptors up to this count.
            ASSERT_EQ(caps.mSupportedC2ParamDesc.size(), c.published);
            for (size_t i = 0; i < c.published; ++i)
                EXPECT_EQ(uint32_t(caps.mSupportedC2ParamDesc[i]->index()),
                          caps.mSupportedC2Params[i]);
            // 0x52012007 is the index of coding.temporal-layering, the one parameter the VP8
            // encoder leaves out.
            const bool publishesLayering =
                std::find(caps.mSupportedC2Params.begin(), caps.mSupportedC2Params.end(),
                          0x52012007u) != caps.mSupportedC2Params.end();
            EXPECT_EQ(publishesLayering, c.layering);
        }
    }
}

TEST(V4L2EncoderCaps, LogsAroundFillingEvenForAnUnknownMediaType) {
    for (const char* mime : {"video/avc", "video/unknown"}) {
        // The capture has to exist before the table is built, since the constructor is what logs
        // the lines.
        kx2host::LogCapture log;
        KX2V4L2EncoderCaps caps(mime, false);
        std::vector<std::string> lines;
        for (const kx2host::LogLine& line : log.lines()) {
            // Priority 4 is ANDROID_LOG_INFO. Other tags and priorities are dropped so that the
            // comparison below can be exact in number and order.
            if (line.tag == "V4L2Caps" && line.priority == 4) lines.push_back(line.message);
        }
        EXPECT_EQ(lines, (std::vector<std::string>{"Caps populated", "Encoder Caps populated"}))
            << mime;
    }
}

// Only the B-frame and B-layer entries have rules: configuring anything else
// changes that property alone.
TEST(V4L2EncoderCaps, PropertiesWithoutRulesChangeNothingElse) {
    KX2V4L2EncoderCaps caps("video/avc", false);
    struct Case {
        uint32_t id;
        uint32_t value;
    };
    // The values lie within their entries' ranges or lists, such as 7 in 1 to 1000 for id 55. That
    // id matters most here: entry 56 names it as related, yet setting 55 must not set off the
    // rules of 56.
    for (const Case& c : {Case{15, 1280}, Case{16, 720}, Case{32, 3840}, Case{33, 2160},
                          Case{55, 7}, Case{70, 3}, Case{61, 0x5004}, Case{53, 1000000}}) {
        // A new store for each case keeps one setting from showing up in the next comparison.
        KX2CodecPropStore store(&caps);
        std::vector<std::pair<uint32_t, uint32_t>> before;
        for (const auto& item : caps.mPropCaps) {
            // The property being set is meant to change, and 31 and 14 hold text, so they have no
            // number to compare.
            if (item.first != c.id && item.first != 31 && item.first != 14)
                before.emplace_back(item.first, store.getCurrentValue(item.first)->getU32Val());
        }
        const auto result = store.updateValue2(
            KX2CodecPropValue(c.id, KX2Value(std::vector<C2Value>{C2Value(c.value)})), 0x1234);
        EXPECT_EQ(result.first, KX2_OK) << c.id;
        EXPECT_EQ(store.getCurrentValue(c.id)->getU32Val(), c.value) << c.id;
        for (const auto& b : before)
            EXPECT_EQ(store.getCurrentValue(b.first)->getU32Val(), b.second)
                << "setting " << c.id << " changed " << b.first;
    }
}

}  // namespace
}  // namespace kx2
