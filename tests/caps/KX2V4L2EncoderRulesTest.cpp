// The encoder's dependency rules: B frames only for "video/avc", folded into
// the P-frame count there; the temporal B-layer count pinned to 0; and their
// debug lines only with bit 0 of the log mask.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "caps/KX2V4L2EncoderCaps.h"
#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecPropStore.h"

namespace kx2 {
namespace {

// Drives the rules of entries 56 and 71 in two ways: through KX2CodecPropStore::updateValue2,
// which runs checker and updater for the caller, and by calling the entry's conflictChecker and
// updater directly on a map of the store's descriptors. The first way shows status and stored
// values, the second which ids each rule lists. Seeded prepares the P and B counts that the rules
// start from. The remaining tests cover empty requests, debug output and calls that lack the map
// or the list.
constexpr int kDebug = 3;  // ANDROID_LOG_DEBUG

// Holds the media type as text. The checker reports this id when it refuses a B-frame count, so a
// caller sees the media type as the conflicting property.
constexpr uint32_t kOutputPortFormat = 31;
// Its default is 29, which is why that number appears in the expected log line for a store nobody
// has seeded.
constexpr uint32_t kPFrames = 55;
constexpr uint32_t kBFrames = 56;
constexpr uint32_t kBLayers = 71;

// The two helpers differ in the element type of the C2Value. I32Value can still carry a count
// above INT32_MAX: the row with 0x80000000 goes in as a negative int32_t and is read back by
// getU32Val as the same 32 bits.
KX2Value U32Value(uint32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }
KX2Value I32Value(int32_t v) { return KX2Value(std::vector<C2Value>{C2Value(v)}); }

// The store's descriptors of an entry's related properties, as the store
// hands them to the entry's rules.
KX2PropDescMap RelatedOf(const KX2CodecPropStore& store, const KX2CodecCapDescriptor& entry) {
    KX2PropDescMap map;
    // The descriptors refer to the store's live values, so what an updater writes through this map
    // shows in the store. The direct half of BFrameCountByMediaType relies on that when it reads
    // direct.p() afterwards.
    for (const auto& dep : entry.dependencies)
        map.emplace(dep.first, store.getPropDescriptor(dep.first));
    return map;
}

// A store over an encoder table, with the group of pictures set beforehand.
struct Seeded {
    // Seeds with updateValue, not updateValue2, because the rules must not run yet: they would
    // refuse a B count on HEVC and fold it away on AVC. It also takes numbers outside the entry's
    // range, such as a B count of 2 where the range is 0 to 0.
    Seeded(const KX2CodecCapabilities& caps, uint32_t p, uint32_t b) : store(&caps) {
        store.updateValue(KX2CodecPropValue(kPFrames, I32Value(int32_t(p))), 0);
        store.updateValue(KX2CodecPropValue(kBFrames, I32Value(int32_t(b))), 0);
    }
    uint32_t p() const { return store.getCurrentValue(kPFrames)->getU32Val(); }
    uint32_t b() const { return store.getCurrentValue(kBFrames)->getU32Val(); }
    KX2CodecPropStore store;
};

struct BFrameCase {
    const char* mime;
    uint32_t storedP, storedB;  // before the request
    uint32_t request;           // B-frame count asked for
    KX2Status status;
    // Empty when the request is accepted; {31} when the media type rules it out.
    std::vector<uint32_t> reported;  // by the checker
    std::vector<uint32_t> written;   // by the updater (none when refused)
    uint32_t afterP, afterB;
};

// For an accepted non-zero request the new P count is the stored P times the stored B plus one: 10
// * (2 + 1) = 30, and the requested 3 does not enter into it. The product wraps at 32 bits, so
// 0x80000000 * 2 gives 0. A request of 0 lists id 56 as written but leaves both counts alone, even
// a stored B of 2. The "video/AVC" rows show that the media type is compared with case.
const std::vector<BFrameCase>& BFrameCases() {
    // clang-format off
    static const std::vector<BFrameCase> kCases = {
        // mime                 P before    B before request status         reported written   P after B after
        {"video/avc",           29,         0,       0,      KX2_OK,        {},      {56},     29,     0},
        {"video/avc",           29,         0,       2,      KX2_OK,        {},      {56, 55}, 29,     0},
        {"video/avc",           10,         2,       3,      KX2_OK,        {},      {56, 55}, 30,     0},
        {"video/avc",           0x80000000, 1,       1,      KX2_OK,        {},      {56, 55}, 0,      0},
        {"video/avc",           29,         2,       0,      KX2_OK,        {},      {56},     29,     2},
        {"video/hevc",          29,         0,       0,      KX2_OK,        {},      {56},     29,     0},
        {"video/hevc",          29,         0,       1,      KX2_BAD_VALUE, {31},    {},       29,     0},
        {"video/hevc",          29,         2,       1,      KX2_BAD_VALUE, {31},    {},       29,     2},
        {"video/x-vnd.on2.vp8", 29,         0,       0,      KX2_OK,        {},      {56},     29,     0},
        {"video/x-vnd.on2.vp8", 29,         0,       4,      KX2_BAD_VALUE, {31},    {},       29,     0},
        {"video/AVC",           29,         0,       0,      KX2_OK,        {},      {56},     29,     0},
        {"video/AVC",           29,         0,       2,      KX2_BAD_VALUE, {31},    {},       29,     0},
    };
    // clang-format on
    return kCases;
}

TEST(V4L2EncoderRules, BFrameCountByMediaType) {
    for (const BFrameCase& c : BFrameCases()) {
        SCOPED_TRACE(std::string(c.mime) + " P " + std::to_string(c.storedP) + " B " +
                     std::to_string(c.storedB) + " request " + std::to_string(c.request));
        KX2V4L2EncoderCaps caps(c.mime, false);
        const KX2CodecCapDescriptor& entry = *caps.mPropCaps.at(kBFrames);

        // Through the property store, as a client's configuration goes.
        Seeded viaStore(caps, c.storedP, c.storedB);
        // The pair holds the status and the ids the checker reported. After a refusal the updater
        // must not have run, so both counts stay as seeded.
        const auto result = viaStore.store.updateValue2(
            KX2CodecPropValue(kBFrames, I32Value(int32_t(c.request))), 0x52002004);
        EXPECT_EQ(result.first, c.status);
        EXPECT_EQ(result.second, c.reported);
        EXPECT_EQ(viaStore.p(), c.afterP);
        EXPECT_EQ(viaStore.b(), c.afterB);
        // Refused or not, the request must leave the media type itself alone.
        EXPECT_EQ(viaStore.store.getCurrentValue(kOutputPortFormat)->string, c.mime);

        // The entry's rules on their own, to see what each lists.
        Seeded direct(caps, c.storedP, c.storedB);
        KX2PropDescMap related = RelatedOf(direct.store, entry);
        std::vector<uint32_t> reported, written;
        entry.conflictChecker(KX2CodecPropValue(kBFrames, I32Value(int32_t(c.request))), &related,
                              &reported);
        EXPECT_EQ(reported, c.reported);
        // Follows the store's order: the updater runs only when the checker reported nothing. On
        // AVC a request of 3 then lists 56 before 55, and the comparison below depends on that
        // order.
        if (reported.empty())
            entry.updater(KX2CodecPropValue(kBFrames, I32Value(int32_t(c.request))), &related,
                          &written);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(direct.p(), c.afterP);
        EXPECT_EQ(direct.b(), c.afterB);
        // The four related ids are 50, 56, 55 and 31; the rules may change their values but not
        // add to or remove from the map.
        EXPECT_EQ(related.size(), 4u);
    }
}

// An empty request reads as 0 and is never refused, on any encoder.
TEST(V4L2EncoderRules, AnEmptyBFrameRequestReadsAsZero) {
    for (const char* mime : {"video/avc", "video/hevc"}) {
        KX2V4L2EncoderCaps caps(mime, false);
        Seeded s(caps, 29, 0);
        // A KX2Value without elements. HEVC would answer a request of 1 with KX2_BAD_VALUE, so
        // KX2_OK here shows that the missing number counts as no B frames.
        const auto result = s.store.updateValue2(KX2CodecPropValue(kBFrames, KX2Value()), 0);
        EXPECT_EQ(result.first, KX2_OK) << mime;
        EXPECT_EQ(s.p(), 29u);
        EXPECT_EQ(s.b(), 0u);
    }
}

TEST(V4L2EncoderRules, DebugLinesOnlyWithLogBitZero) {
    struct Case {
        const char* mask;
        size_t expected;
    };
    // Bit 0 is set in 1 and 3 and clear in 0 and 2. Mask 2 shows that another bit does not turn
    // the lines on, mask 3 that it does not turn them off.
    for (const Case& m : {Case{"0", 0}, Case{"2", 0}, Case{"1", 1}, Case{"3", 1}}) {
        SCOPED_TRACE(std::string("mask ") + m.mask);
        kx2test::ScopedMasks masks(m.mask);
        KX2V4L2EncoderCaps avc("video/avc", false);
        KX2V4L2EncoderCaps hevc("video/hevc", false);
        // Starts after both tables are built, so it holds what the requests log and nothing from
        // construction.
        kx2host::LogCapture log;

        KX2CodecPropStore hevcStore(&hevc);
        hevcStore.updateValue2(KX2CodecPropValue(kBFrames, I32Value(1)), 0);
        EXPECT_EQ(log.count(kDebug, "V4L2Caps", "This codec doesn't support Bframe"), m.expected);

        KX2CodecPropStore avcStore(&avc);
        // With the default counts the fold gives 29 * (0 + 1) = 29, the number in the message.
        avcStore.updateValue2(KX2CodecPropValue(kBFrames, I32Value(2)), 0);
        EXPECT_EQ(log.count(kDebug, "V4L2Caps", "Resetting GOP P-frame = 29 B-frame 0"),
                  m.expected);

        // Requests for no B frames log neither line.
        log.clear();
        hevcStore.updateValue2(KX2CodecPropValue(kBFrames, I32Value(0)), 0);
        avcStore.updateValue2(KX2CodecPropValue(kBFrames, I32Value(0)), 0);
        EXPECT_EQ(log.count(kDebug, "V4L2Caps", "Bframe"), 0u);
        EXPECT_EQ(log.count(kDebug, "V4L2Caps", "Resetting GOP"), 0u);
    }
}

TEST(V4L2EncoderRules, TemporalBLayersStayZero) {
    for (const char* mime : {"video/avc", "video/hevc"}) {
        KX2V4L2EncoderCaps caps(mime, false);
        const KX2CodecCapDescriptor& entry = *caps.mPropCaps.at(kBLayers);
        // Unlike a B-frame count, a non-zero request is not refused: 5 or 0xFFFFFFFF returns
        // KX2_OK and is stored as 0. A caller who needs to know has to read the value back.
        for (uint32_t request : {0u, 1u, 5u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::string(mime) + " request " + std::to_string(request));
            KX2CodecPropStore store(&caps);
            const auto result =
                store.updateValue2(KX2CodecPropValue(kBLayers, U32Value(request)), 0x52012007);
            EXPECT_EQ(result.first, KX2_OK);
            EXPECT_TRUE(result.second.empty());
            const std::unique_ptr<KX2Value> after = store.getCurrentValue(kBLayers);
            // Asserted because the next line indexes the first element.
            ASSERT_EQ(after->values.size(), 1u);
            EXPECT_EQ(after->values[0].type(), C2Value::UINT32);
            EXPECT_EQ(after->getU32Val(), 0u);

            KX2PropDescMap related = RelatedOf(store, entry);
            EXPECT_EQ(related.size(), 1u);
            std::vector<uint32_t> reported, written;
            entry.conflictChecker(KX2CodecPropValue(kBLayers, U32Value(request)), &related,
                                  &reported);
            entry.updater(KX2CodecPropValue(kBLayers, U32Value(request)), &related, &written);
            EXPECT_TRUE(reported.empty());
            // The updater lists its id even for a request of 0, when the value stays the same.
            EXPECT_EQ(written, std::vector<uint32_t>{kBLayers});
        }
    }
    // VP8 has no temporal layering to configure.
    KX2V4L2EncoderCaps vp8("video/x-vnd.on2.vp8", false);
    KX2CodecPropStore store(&vp8);
    // The VP8 table has no entry 71, so the answer is KX2_BAD_INDEX for an unknown id, even though
    // 0 would be a valid value elsewhere.
    EXPECT_EQ(store.updateValue2(KX2CodecPropValue(kBLayers, U32Value(0)), 0).first, KX2_BAD_INDEX);
}

// Without a map or a list a rule does nothing.
TEST(V4L2EncoderRules, RulesWithoutMapOrListDoNothing) {
    KX2V4L2EncoderCaps caps("video/avc", false);
    using Rule = void (*)(KX2CodecPropValue, KX2PropDescMap*, std::vector<uint32_t>*);
    // The rules are static members, so plain function pointers hold them and they run without an
    // encoder object.
    const Rule rules[] = {
        &KX2V4L2EncoderCaps::checkBFrameCount,
        &KX2V4L2EncoderCaps::updateBFrameCount,
        &KX2V4L2EncoderCaps::checkTemporalLayeringBLayers,
        &KX2V4L2EncoderCaps::updateTemporalLayeringBLayers,
    };
    for (Rule rule : rules) {
        // Non-zero counts make an unwanted write visible: a fold would turn 10 and 2 into 30 and
        // 0.
        Seeded s(caps, 10, 2);
        // 3 lies outside the entry's range, but updateValue stores it; the B-layer updater would
        // reset it to 0.
        s.store.updateValue(KX2CodecPropValue(kBLayers, I32Value(3)), 0);
        KX2PropDescMap related;
        // Covers the related ids of both entries, so the missing list is what stops a rule in the
        // second call, not a missing descriptor.
        for (uint32_t id : {50u, kBFrames, kPFrames, kOutputPortFormat, kBLayers})
            related.emplace(id, s.store.getPropDescriptor(id));
        // The 7 is a marker: both an added id and a cleared list would show.
        std::vector<uint32_t> list = {7};
        rule(KX2CodecPropValue(kBFrames, I32Value(5)), nullptr, &list);
        rule(KX2CodecPropValue(kBFrames, I32Value(5)), &related, nullptr);
        EXPECT_EQ(list, std::vector<uint32_t>{7});
        EXPECT_EQ(s.p(), 10u);
        EXPECT_EQ(s.b(), 2u);
        EXPECT_EQ(s.store.getCurrentValue(kBLayers)->getU32Val(), 3u);
    }
}

}  // namespace
}  // namespace kx2
