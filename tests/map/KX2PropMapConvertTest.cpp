// The conversions' own rules: dispatch by core and full index, the values a
// parameter index carries, the accessors' fallbacks, the media-type copy, the
// temporal-layering ratios and the block-pool id.
#include <C2Param.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KX2MapTestUtil.h"
#include "common/KX2TestUtil.h"
#include "params/KX2PropId.h"
#include "params/map/KX2CodecPropMap.h"

namespace kx2 {
namespace {

using namespace kx2test;
using namespace prop;

// Checks the translation between Codec2 parameters and lists of id/value pairs in both directions,
// on the one map that Map() returns. convertToProp takes a parameter or only an index;
// convertToParam either writes into a parameter it is given and returns a status, or builds a new
// one from an index and returns null when it cannot. The tests make parameters of a chosen size
// with C2Param::Alloc and look at their fields by byte offset, counted from the start, with the
// first field at 8 behind the header. Many expectations therefore concern sizes, fallbacks and
// bytes that must stay unchanged.
const KX2CodecPropMap& Map() { return *KX2CodecPropMap::Get(); }

// Keeps the order and any duplicates, so comparing the result with a list also checks the order in
// which properties are given.
std::vector<uint32_t> Ids(const std::vector<KX2CodecPropValue>& values) {
    std::vector<uint32_t> ids;
    for (const KX2CodecPropValue& v : values) ids.push_back(v.id);
    return ids;
}

// One index passed to convertToProp, with the index and total size of the parameter it builds. The
// size includes the 8-byte header: 12 means a single 32-bit field.
struct IndexCase {
    uint32_t requested;
    uint32_t built;  // 0: nothing built
    uint32_t size;
    std::vector<KX2CodecPropValue> values;
};

// clang-format off
const std::vector<IndexCase> kIndexCases = {
    // Accepted under any kind and direction, always built canonical.
    {0xd2000804, 0xa0000804, 12, {{prop::ComponentKind, U32(0)}}},
    {0x10000805, 0xa0000805, 12, {{ComponentDomain, U32(0)}}},
    {0xc2000823, 0x60000823, 12, {{OperatingRate, F32(0.f)}}},
    {0x60000824, 0x60000824, 12, {{RealtimePriority, I32(0)}}},
    {0x92000825, 0x60000825, 12, {{prop::SecureMode, U32(0)}}},
    {0x9001081a, 0x5001081a, 16, {{OutputBlockPools, U64(0)}}},
    // A zero mode is the library's CBR with frame skipping.
    {0x52001001, 0x52001001, 12, {{prop::BitrateMode, U32(KX_RC_MODE_CBR_VFR)}}},
    {0x8001080c, 0x8001080c, 108, {{InputPortFormat, Text("")}}},
    {0xd2001809, 0xd2001809, 24, {{FinalColorMatrix, U32(0)}, {FinalColorTransfer, U32(0)},
                                  {FinalColorRange, U32(0)}, {FinalColorPrimaries, U32(0)}}},
    {0x52008001, 0x52008001, 20, {{IFrameCount, I32(0)}, {PFrameCount, I32(0)}, {BFrameCount, I32(0)}}},
    // The ratios come as an empty value.
    {0x52012007, 0x52012007, 16, {{TemporalLayeringPBLayers, U32(0)}, {TemporalLayeringBLayers, U32(0)},
                                  {TemporalLayeringRatios, None()}}},
    // Stream 1, another direction, an unknown core index: nothing.
    {0xd2021800, 0, 0, {}},
    {0xe2001800, 0, 0, {}},
    {0x80000806, 0, 0, {}},
};
// clang-format on

TEST(PropMapConvertToPropByIndex, BuildsZeroParameterAndItsProperties) {
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.requested);
        auto result = Map().convertToProp(C2Param::Index(c.requested));
        // Stops the test on a wrong count, because the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(result.first.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) {
            EXPECT_EQ(result.first[i].id, c.values[i].id);
            EXPECT_TRUE(SameValue(result.first[i].value, c.values[i].value));
        }
        // An index that builds nothing must give a null parameter, and its row in the table has an
        // empty value list as well.
        if (!c.built) {
            EXPECT_EQ(result.second, nullptr);
            continue;
        }
        ASSERT_NE(result.second, nullptr);
        EXPECT_EQ(uint32_t(result.second->index()), c.built);
        EXPECT_EQ(result.second->size(), c.size);
        // Starts at 8 to skip the header, whose size and index words are not zero.
        for (uint32_t i = 8; i < c.size; ++i) EXPECT_EQ(Bytes(result.second.get())[i], 0);
    }
}

// 0xd2021800 has a known core index on stream 1 and 0x5001081a is supported, so both stay silent.
// Only 0x80000806, whose core index is unknown, logs, and the two counts match two parts of its
// message.
TEST(PropMapConvertToPropByIndex, LogsOnlyAnUnknownCoreIndex) {
    ScopedMasks masks("1");
    kx2host::LogCapture log;
    Map().convertToProp(C2Param::Index(0xd2021800));
    Map().convertToProp(C2Param::Index(0x5001081a));
    EXPECT_TRUE(log.lines().empty());
    Map().convertToProp(C2Param::Index(0x80000806));
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "KX2Prop", "unsupported param \""), 1u);
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "KX2Prop", "\", index = 0x80000806"), 1u);
}

TEST(PropMapConvertToProp, ReadsFieldsInTheLibraryNumbering) {
    EXPECT_TRUE(Map().convertToProp(nullptr).empty());

    auto slice = C2Param::Alloc(12, 0x5200800c);
    // Slice sizes are converted from bits to bytes, rounded up: 9 bits need 2 bytes. For
    // 0x7fffffff the result is 0x10000000, a case where adding 7 in signed 32-bit arithmetic
    // before dividing would overflow.
    for (auto [bits, bytes] : std::vector<std::pair<int32_t, uint32_t>>{
             {9, 2}, {0, 0}, {16, 2}, {0x7fffffff, 0x10000000}}) {
        Put<int32_t>(slice.get(), 8, bits);
        auto values = Map().convertToProp(slice.get());
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(SameValue(values[0].value, U32(bytes))) << bits << " bits";
    }

    auto mode = C2Param::Alloc(12, 0x42001001);
    // 9 is no Codec2 mode with a counterpart and falls back to library mode 1, while 0 becomes 4
    // and 7 stays 7.
    for (auto [c2, kx] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}, {9, 1}, {7, 7}}) {
        Put<uint32_t>(mode.get(), 8, c2);
        auto values = Map().convertToProp(mode.get());
        ASSERT_EQ(values.size(), 1u);
        EXPECT_TRUE(SameValue(values[0].value, U32(kx))) << "mode " << c2;
    }

    // A parameter with ratios still gives only the layer counts.
    auto layering = C2Param::Alloc(24, 0x52012007);
    // The layer count is at 8, the B-layer count at 12 and the ratios start at 16, so 24 bytes
    // leave room for two ratios.
    Put<uint32_t>(layering.get(), 8, 2);
    Put<float>(layering.get(), 16, 0.5f);
    EXPECT_EQ(Ids(Map().convertToProp(layering.get())),
              (std::vector<uint32_t>{TemporalLayeringPBLayers, TemporalLayeringBLayers}));

    // Not our stream, not our direction: nothing.
    EXPECT_TRUE(Map().convertToProp(C2Param::Alloc(16, 0xd2021800).get()).empty());
    EXPECT_TRUE(Map().convertToProp(C2Param::Alloc(16, 0x92001800).get()).empty());
    // Accepted under any index: a port version of the kind.
    auto kind = C2Param::Alloc(12, 0xd2000804);
    Put<uint32_t>(kind.get(), 8, 2);
    auto values = Map().convertToProp(kind.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(SameValue(values[0].value, U32(2)));
}

TEST(PropMapConvertToProp, LogsTheBlockPoolIdBothWays) {
    ScopedMasks masks("1");
    kx2host::LogCapture log;
    auto pools = C2Param::Alloc(16, 0x5001081a);
    // The id needs more than 32 bits: 0x100000005 is 4294967301 in decimal, as the log prints it,
    // and a cut to 32 bits would show 5.
    Put<uint64_t>(pools.get(), 8, 0x100000005ull);
    auto values = Map().convertToProp(pools.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(SameValue(values[0].value, U64(0x100000005ull)));
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "KX2Prop", "NOTE: block pool id = 4294967301"), 1u);
    // A 32-bit value replaces the whole 64-bit field. Reading back exactly 7 proves that the upper
    // half of the old id is gone.
    EXPECT_EQ(Map().convertToParam(pools.get(), {{OutputBlockPools, U32(7)}}), KX2_OK);
    EXPECT_EQ(At<uint64_t>(pools.get(), 8), 7u);
    EXPECT_EQ(log.count(ANDROID_LOG_DEBUG, "KX2Prop", "NOTE: block pool id = 7"), 1u);
}

TEST(PropMapConvertToParam, StatusAndUntouchedParameters) {
    // A null parameter and an unknown core index are the cases reported as KX2_BAD_INDEX, the
    // second even when there are no values to write.
    EXPECT_EQ(Map().convertToParam(nullptr, {{OutputPortWidth, U32(1)}}), KX2_BAD_INDEX);
    auto unknown = C2Param::Alloc(12, 0x80000806);
    EXPECT_EQ(Map().convertToParam(unknown.get(), {}), KX2_BAD_INDEX);

    auto stream1 = C2Param::Alloc(16, 0xd2021800);
    // The core index is known but stream 1 is not handled: the status is still KX2_OK and the
    // width stays 0, so KX2_OK alone does not mean that something was written.
    EXPECT_EQ(Map().convertToParam(stream1.get(), {{OutputPortWidth, U32(640)}}), KX2_OK);
    EXPECT_EQ(At<uint32_t>(stream1.get(), 8), 0u);

    auto size = C2Param::Alloc(16, 0xd2001800);
    Put<uint32_t>(size.get(), 8, 320);
    Put<uint32_t>(size.get(), 12, 240);
    EXPECT_EQ(Map().convertToParam(size.get(), {}), KX2_OK);
    EXPECT_EQ(At<uint32_t>(size.get(), 8), 320u);
    // A later value of an id wins; a missing one leaves its field alone.
    EXPECT_EQ(Map().convertToParam(size.get(), {{OutputPortWidth, U32(640)},
                                                {InputPortWidth, U32(1)},
                                                {OutputPortWidth, U32(1280)}}),
              KX2_OK);
    EXPECT_EQ(At<uint32_t>(size.get(), 8), 1280u);
    EXPECT_EQ(At<uint32_t>(size.get(), 12), 240u);
}

TEST(PropMapConvertToParam, AccessorFallbacks) {
    kx2host::LogCapture log;
    // An unreadable mode reads 0, which has no library mode: VBR.
    auto mode = C2Param::Alloc(12, 0x52001001);
    EXPECT_EQ(Map().convertToParam(mode.get(), {{prop::BitrateMode, None()}}), KX2_OK);
    // A fresh parameter holds 0 here, so 3 shows that the fallback was really written and the
    // field not just skipped.
    EXPECT_EQ(At<uint32_t>(mode.get(), 8), 3u);
    EXPECT_TRUE(
        log.contains(ANDROID_LOG_WARN, nullptr, "getU32Val: Cannot retrieve from empty KX2Value"));
    EXPECT_EQ(Map().convertToParam(mode.get(), {{prop::BitrateMode, U32(8)}}), KX2_OK);
    EXPECT_EQ(At<uint32_t>(mode.get(), 8), 3u);

    // The priority takes only a signed 32-bit number, silently.
    auto priority = C2Param::Alloc(12, 0x60000824);
    // The start value 4 is neither 0 nor 5, so a write of a fallback or of a converted 5 would
    // show.
    Put<int32_t>(priority.get(), 8, 4);
    // Drops the warning logged for the empty mode above; otherwise the check for an empty log
    // below would fail.
    log.clear();
    for (const KX2Value& v : {U32(5), Text("5"), None(), F32(5.f)}) {
        EXPECT_EQ(Map().convertToParam(priority.get(), {{RealtimePriority, v}}), KX2_OK);
        EXPECT_EQ(At<int32_t>(priority.get(), 8), 4);
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(Map().convertToParam(priority.get(), {{RealtimePriority, I32(-1)}}), KX2_OK);
    // Only the I32 value gets through, and negative priorities are kept as they are.
    EXPECT_EQ(At<int32_t>(priority.get(), 8), -1);

    // A frame rate without a value reads 0.
    auto rate = Map().convertToParam(C2Param::Index(0xd2002000),
                                     {{prop::FrameRate, None()}, {prop::PixelFormat, U32(514)}});
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(At<float>(rate.get(), 8), 0.f);
}

TEST(PropMapConvertToParam, MediaTypeCopyIsBoundedByTheParameter) {
    // Capacity 4: three characters and the NUL.
    auto small = C2Param::Alloc(12, 0x8001080c);
    // The 12 bytes less the header leave 4 for the text, so "video/avc" is cut to "vid" and its
    // NUL.
    EXPECT_EQ(Map().convertToParam(small.get(), {{InputPortFormat, Text("video/avc")}}), KX2_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(Bytes(small.get()) + 8), "vid");
    // A number leaves the text as it is.
    EXPECT_EQ(Map().convertToParam(small.get(), {{InputPortFormat, I32(7)}}), KX2_OK);
    EXPECT_STREQ(reinterpret_cast<const char*>(Bytes(small.get()) + 8), "vid");
    // No room at all: nothing written, not even a NUL.
    auto empty = C2Param::Alloc(8, 0x9001080c);
    EXPECT_EQ(Map().convertToParam(empty.get(), {{OutputPortFormat, Text("video/raw")}}), KX2_OK);
    // Reading a text parameter without room still gives one value, the empty text, unlike the
    // fixed-field parameters that are too short and give none.
    EXPECT_TRUE(SameValue(Map().convertToProp(empty.get()).at(0).value, Text("")));

    const std::string longText(150, 'x');
    auto built =
        Map().convertToParam(C2Param::Index(0x9001080c), {{OutputPortFormat, Text(longText)}});
    ASSERT_NE(built, nullptr);
    // A parameter built from an index has a 100-byte text array behind the header, whatever the
    // length of the text: 150 characters become 99 and a NUL.
    EXPECT_EQ(built->size(), 108u);
    // Building the string from a bare pointer stops at the NUL, so the comparison checks the cut
    // and the terminator together.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Bytes(built.get()) + 8)),
              longText.substr(0, 99));
    built = Map().convertToParam(C2Param::Index(0x9001080c), {{OutputPortFormat, U32(1)}});
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(Bytes(built.get())[8], 0);
}

TEST(PropMapConvertToParam, TemporalLayeringRatios) {
    // An existing parameter keeps its length; a short value repeats its first element.
    auto layering = C2Param::Alloc(24, 0x52012007);
    EXPECT_EQ(Map().convertToParam(layering.get(), {{TemporalLayeringRatios, F32(0.5f)}}), KX2_OK);
    EXPECT_EQ(At<float>(layering.get(), 16), 0.5f);
    EXPECT_EQ(At<float>(layering.get(), 20), 0.5f);
    // 16 bytes end where the ratios would begin. The two ratios have nowhere to go, and the call
    // still succeeds.
    auto noRatios = C2Param::Alloc(16, 0x52012007);
    EXPECT_EQ(Map().convertToParam(noRatios.get(), {{TemporalLayeringRatios, Floats({1.f, 2.f})}}),
              KX2_OK);

    // Unlike an existing parameter, a built one takes its length from the ratios: size is 16 + 4 *
    // count, so three ratios give 28. When the id appears twice the last value sets the length,
    // even if it is the shorter one.
    struct Case {
        std::vector<KX2CodecPropValue> values;
        uint32_t size;
        std::vector<float> ratios;
    };
    const std::vector<Case> cases = {
        {{{TemporalLayeringPBLayers, U32(3)}, {TemporalLayeringBLayers, U32(1)}}, 16, {}},
        {{{TemporalLayeringRatios, F32(0.7f)},
          {TemporalLayeringRatios, Floats({0.5f, 0.3f, 0.2f})}},
         28,
         {0.5f, 0.3f, 0.2f}},
        {{{TemporalLayeringRatios, Floats({0.5f, 0.3f, 0.2f})},
          {TemporalLayeringRatios, F32(0.7f)}},
         20,
         {0.7f}},
        // A blob asks for one ratio per byte; none of them reads as a number.
        {{{TemporalLayeringRatios, KX2Value(nullptr, 2)}}, 24, {0.f, 0.f}},
    };
    for (const Case& c : cases) {
        auto p = Map().convertToParam(C2Param::Index(0x52012007), c.values);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->size(), c.size);
        for (size_t i = 0; i < c.ratios.size(); ++i)
            EXPECT_EQ(At<float>(p.get(), 16 + 4 * i), c.ratios[i]);
    }
}

TEST(PropMapConvertToParam, BlockPoolIdKeepsSixtyFourBits) {
    // 32-bit inputs are widened as unsigned numbers: I32(-1) becomes 0xFFFFFFFF and not a 64-bit
    // value with all bits set.
    for (auto [in, id] :
         std::vector<std::pair<KX2Value, uint64_t>>{{U32(0xFFFFFFFF), 0xFFFFFFFFull},
                                                    {U64(0x100000005ull), 0x100000005ull},
                                                    {I32(-1), 0xFFFFFFFFull}}) {
        auto p = Map().convertToParam(C2Param::Index(0x5001081a), {{OutputBlockPools, in}});
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->size(), 16u);
        EXPECT_EQ(At<uint64_t>(p.get(), 8), id);
    }
}

TEST(PropMapConvertToParam, BuildsOnlyTheListedIndices) {
    // 0xd2000804 is refused here although convertToProp accepts it and builds the canonical
    // 0xa0000804: building from properties is stricter about the index.
    for (uint32_t index : {0xe2001800u, 0x80000806u, 0xd2021800u, 0xd2000804u, 0x1800u}) {
        EXPECT_EQ(Map().convertToParam(C2Param::Index(index), {}), nullptr) << std::hex << index;
    }
    auto p = Map().convertToParam(C2Param::Index(0xc2001800), {});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size(), 16u);
    // One 64-bit read covers width at 8 and height at 12, so both must be zero when no values are
    // given.
    EXPECT_EQ(At<uint64_t>(p.get(), 8), 0u);
}

// Parameters a client made wrong: no NUL, too short for their fields, a
// block-pool list without an id, a size below the header. Nothing is read or
// written outside them (the sanitizer build checks), and they give no values.
TEST(PropMapMalformedParams, StayWithinTheirSize) {
    // No NUL anywhere in the array: the text stops at the parameter's end.
    auto noNul = C2Param::Alloc(12, 0x9001080c);
    std::memcpy(Bytes(noNul.get()) + 8, "avcd", 4);
    auto values = Map().convertToProp(noNul.get());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(SameValue(values[0].value, Text("avcd")));

    // An index, a size too small for that index's fields, and a property whose write must be
    // dropped.
    struct Short {
        uint32_t index;
        uint32_t size;
        KX2CodecPropValue value;
    };
    const std::vector<Short> shorts = {
        {0xd2001800, 12, {OutputPortHeight, U32(720)}},
        {0x5001081a, 8, {OutputBlockPools, U64(5)}},
        {0x5001081a, 12, {OutputBlockPools, U64(5)}},
        {0xd200180a, 52, {StreamHsiMaxFall, F32(1.f)}},
        {0x52008001, 16, {IFrameCount, I32(1)}},
        {0x52012007, 12, {TemporalLayeringBLayers, U32(1)}},
    };
    for (const Short& s : shorts) {
        SCOPED_TRACE(testing::Message() << std::hex << s.index << " size " << std::dec << s.size);
        auto p = C2Param::Alloc(s.size, s.index);
        ASSERT_NE(p, nullptr);
        // A partly present structure is refused as a whole: at 12 bytes 0xd2001800 still has room
        // for its width, yet not even the width is given.
        EXPECT_TRUE(Map().convertToProp(p.get()).empty());
        EXPECT_EQ(Map().convertToParam(p.get(), {s.value}), KX2_OK);
        // Alloc leaves the fields zero, so a nonzero byte would reveal a partial write. With size
        // 8 there are no such bytes and the loop does not run.
        for (uint32_t i = 8; i < s.size; ++i) EXPECT_EQ(Bytes(p.get())[i], 0);
    }

    // A size word below the header.
    auto tiny = C2Param::Alloc(8, 0xd2001800);
    _C2ParamInspector::SetSize(*tiny, 4);
    EXPECT_TRUE(Map().convertToProp(tiny.get()).empty());
    EXPECT_EQ(Map().convertToParam(tiny.get(), {{OutputPortWidth, U32(1)}}), KX2_OK);
    // Puts the size word back to the allocated 8 bytes before the parameter is destroyed.
    _C2ParamInspector::SetSize(*tiny, 8);
}

// The map is shared by every interface: conversions from many threads at once
// read it without a lock.
TEST(PropMapConcurrency, ConversionsFromManyThreads) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized. Thread t touches only element t, so the
    // counters need no lock.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (uint32_t i = 0; i < 200; ++i) {
                // Since t stays below 16, no two threads or rounds share a width: t = 3, i = 0
                // gives 19 and the largest is 16 * 200 + 7 = 3207. A result mixed up between
                // threads would therefore differ. i + 1 keeps the width from being 0, the value of
                // an unwritten field.
                uint32_t width = 16 * (i + 1) + uint32_t(t);
                auto p = Map().convertToParam(C2Param::Index(0xd2001800),
                                              {{OutputPortWidth, U32(width)}});
                auto back = Map().convertToProp(p.get());
                // If building failed, p is null, convertToProp(nullptr) gives an empty list and
                // the round counts as a mismatch instead of crashing.
                if (back.empty() || back[0].value.getU32Val() != width) ++mismatches[t];
                if (Map().getParamList({OutputPortWidth}).size() != 1) ++mismatches[t];
            }
        });
    }
    // The counters may be read only after every thread has ended.
    for (std::thread& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace kx2
