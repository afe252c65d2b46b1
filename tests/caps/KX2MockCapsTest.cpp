// The mock capability table: its 18 entries and 12 published parameters,
// the same every time it is built.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caps/KX2MockCaps.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecPropStore.h"
#include "tests/caps/KX2CapExpectUtil.h"

namespace kx2 {
namespace {

using namespace kx2test;

constexpr bool R = true;   // RANGE min, max, step
constexpr bool L = false;  // VALUES list

std::vector<WantEntry> MockEntries() {
    const std::vector<int64_t> widths = {640, 1280, 1920, 3840, 4096};
    const std::vector<int64_t> heights = {480, 720, 1080, 2160};
    // Properties 15 and 32 share one list of widths, 16 and 33 one list of heights. In 69 the
    // default is kTI32 but the list is kTU32, so the two type columns cannot be merged into one.
    return {
        Num(14, kTU32, 260, L, kTU32, {260, 262}),
        Num(31, kTU32, 513, L, kTU32, {513, 514, 515, 516}),
        Num(49, kTU32, 514, L, kTU32, {514, 513}),
        Num(15, kTI32, 1920, L, kTI32, widths),
        Num(16, kTI32, 1080, L, kTI32, heights),
        Num(32, kTI32, 1920, L, kTI32, widths),
        Num(33, kTI32, 1080, L, kTI32, heights),
        Num(4, kTU32, 1, L, kTU32, {1}),
        Num(5, kTU32, 3, L, kTU32, {3}),
        Num(54, kTI32, 1, R, kTI32, {1, 1000, 1}),
        Num(69, kTI32, 0, L, kTU32, {0, 1}),
        Num(55, kTI32, 30, R, kTI32, {1, 1000, 1}),
        Num(70, kTI32, 1, L, kTI32, {1}),
        Num(56, kTI32, 0, R, kTI32, {0, 1000, 1}),
        Num(71, kTI32, 0, L, kTI32, {0}),
        Num(72, kTI32, 0, L, kTI32, {0}),
        Num(73, kTU32, 0, L, kTU32, {0, 0x70000000, 1, 0x70000001, 0x70000002}),
        Num(74, kTI32, 0, L, kTI32, {0}),
    };
}

struct WantParam {
    uint32_t index;
    uint32_t attrib;
    const char* name;
};

// The order is part of the expectation, because ExpectMock compares by position. The first nine
// carry attribute 3, the last three attribute 2.
const std::vector<WantParam> kMockParams = {
    {0x8001080c, 3, "input.media-type"},
    {0x9001080c, 3, "output.media-type"},
    {0xc2001802, 3, "raw.pixel-format"},
    {0xd2001802, 3, "raw.pixel-format"},
    {0xc2001800, 3, "coded.size"},
    {0xd2001800, 3, "raw.size"},
    {0x8200081b, 3, "input.buffers.type"},
    {0x9200081b, 3, "output.buffers.type"},
    {0x52008001, 3, "vor-ext-enc-intra-period"},
    {0x52008008, 2, "vor-ext-dec-picture-order"},
    {0x52012007, 2, "coding.temporal-layering"},
    {0xd2008002, 2, "coding.intra-refresh"},
};

// Returns void because the ASSERT macros need that. The two size checks must come before the loop,
// which indexes both vectors by the position in kMockParams. A fatal failure leaves only this
// helper, and the calling test goes on.
void ExpectMock(const KX2MockCodecCaps& caps) {
    ExpectTable(caps, MockEntries());
    ASSERT_EQ(caps.mSupportedC2Params.size(), kMockParams.size());
    ASSERT_EQ(caps.mSupportedC2ParamDesc.size(), kMockParams.size());
    for (size_t i = 0; i < kMockParams.size(); ++i) {
        SCOPED_TRACE("published #" + std::to_string(i + 1));
        EXPECT_EQ(caps.mSupportedC2Params[i], kMockParams[i].index);
        const C2ParamDescriptor& d = *caps.mSupportedC2ParamDesc[i];
        EXPECT_EQ(uint32_t(d.index()), kMockParams[i].index);
        EXPECT_EQ(uint32_t(d.attrib()), kMockParams[i].attrib);
        EXPECT_EQ(d.name(), kMockParams[i].name);
        EXPECT_TRUE(d.dependencies().empty());
    }
}

TEST(MockCaps, EntriesAndPublishedParameters) {
    KX2MockCodecCaps caps;
    ExpectMock(caps);
    // None of these ids is among the 18 entries, so a lookup must report them as unsupported and
    // not fall back to a default.
    for (uint32_t id : {9u, 10u, 11u, 12u, 13u, 28u, 30u, 50u, 52u, 61u, 75u, 88u})
        EXPECT_FALSE(caps.isValidParam(id)) << id;
    for (const auto& item : caps.mPropCaps) {
        EXPECT_EQ(caps.getDependentCount(item.first), 0u);
        EXPECT_FALSE(caps.isRelated(item.first, item.first));
    }
}

TEST(MockCaps, EachBuildIsIndependentAndLogs) {
    kx2host::LogCapture log;
    KX2MockCodecCaps first;
    KX2MockCodecCaps second;
    EXPECT_EQ(log.count(4, "MockCaps", "Caps populated"), 2u);
    ExpectMock(first);
    ExpectMock(second);
    // The two tables hold equal entries in separate objects, so a change made through one cannot
    // show in the other.
    for (const auto& item : first.mPropCaps)
        EXPECT_NE(item.second.get(), second.mPropCaps.at(item.first).get());
}

// No entry has rules: a B-frame count is stored as asked and a picture size
// changes nothing else.
TEST(MockCaps, StoreTakesValuesAsAsked) {
    KX2MockCodecCaps caps;
    KX2CodecPropStore store(&caps);
    // 3 lies inside the 0 to 1000 range of property 56. The second argument is the published index
    // of "vor-ext-enc-intra-period". A rule could have lowered the count or altered the frame rate
    // in 55, which has to stay at its default 30.
    const auto b = store.updateValue2(
        KX2CodecPropValue(56, KX2Value(std::vector<C2Value>{C2Value(int32_t(3))})), 0x52008001);
    EXPECT_EQ(b.first, KX2_OK);
    EXPECT_EQ(store.getCurrentValue(56)->getU32Val(), 3u);
    EXPECT_EQ(store.getCurrentValue(55)->getU32Val(), 30u);

    const auto w = store.updateValue2(
        KX2CodecPropValue(15, KX2Value(std::vector<C2Value>{C2Value(int32_t(640))})), 0);
    EXPECT_EQ(w.first, KX2_OK);
    EXPECT_EQ(store.getCurrentValue(15)->getU32Val(), 640u);
    // 640 is in the shared list of widths, so property 32 could have taken it too. That it still
    // reads 1920 shows that the new width in 15 was not passed on.
    for (uint32_t id : {16u, 32u, 33u}) EXPECT_NE(store.getCurrentValue(id)->getU32Val(), 640u);
    EXPECT_EQ(store.getCurrentValue(32)->getU32Val(), 1920u);
}

}  // namespace
}  // namespace kx2
