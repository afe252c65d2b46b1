// Capability entries and the capabilities object: queries by property id and
// the table print.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2CodecCapabilities.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace {

// Checks single capability descriptors and the KX2CodecCapabilities object that holds them by
// property id. MakeEntry builds a small descriptor, and the tests put such entries straight into
// mPropCaps before asking by id, so no loading step comes first. Ids without a usable entry are
// expected to answer with false, null or an empty list. The print test sets the log masks for a
// scope and reads back what was logged, so the masks and the capture must both exist before
// print() runs.
constexpr int kDebug = 3;  // ANDROID_LOG_DEBUG

// The default is also the single value the range allows. The related ids become the keys of the
// dependency table, each with a default-made descriptor, and an entry does not list its own id
// unless the caller passes it.
std::shared_ptr<KX2CodecCapDescriptor> MakeEntry(uint32_t id, uint32_t def,
                                                 std::vector<uint32_t> related = {}) {
    auto e = std::make_shared<KX2CodecCapDescriptor>();
    e->value = KX2CodecPropValue(id, KX2Value(std::vector<C2Value>{C2Value(def)}));
    e->range = KX2PropRange({C2FieldSupportedValues(false, {C2Value::Primitive(def)})});
    for (uint32_t r : related) e->dependencies.emplace(r, KX2CodecPropDepDescriptor());
    return e;
}

TEST(CodecCapDescriptor, DefaultStateHoldsNothing) {
    KX2CodecCapDescriptor e;
    EXPECT_EQ(e.value.id, 0u);
    EXPECT_EQ(e.value.value.type, KX2Value::kTypeEmpty);
    EXPECT_EQ(e.tag, 0u);
    EXPECT_TRUE(e.range.values.empty());
    EXPECT_TRUE(e.dependencies.empty());
    EXPECT_FALSE(e.enabledByDefault);
    EXPECT_FALSE(e.isStatic);
    EXPECT_FALSE(e.isVolatile);
    // The three rules are callables, and an empty one means that the property has no such rule.
    EXPECT_FALSE(e.validator);
    EXPECT_FALSE(e.conflictChecker);
    EXPECT_FALSE(e.updater);
}

TEST(CodecCapDescriptor, CopySharesBlobAndMoveEmptiesSource) {
    const unsigned char bytes[4] = {1, 2, 3, 4};
    KX2CodecCapDescriptor e;
    e.value = KX2CodecPropValue(7, KX2Value(bytes, sizeof(bytes)));
    e.dependencies.emplace(7, KX2CodecPropDepDescriptor());
    e.updater = [](KX2CodecPropValue, KX2PropDescMap*, std::vector<uint32_t>* out) {
        out->push_back(7);
    };
    KX2CodecCapDescriptor copy(e);
    EXPECT_EQ(copy.value.value.blob, e.value.value.blob);
    ASSERT_TRUE(copy.updater);
    std::vector<uint32_t> out;
    // The copied updater ignores its map argument, so null will do here. Getting 7 back shows that
    // the callable itself was carried over.
    copy.updater(KX2CodecPropValue(), nullptr, &out);
    EXPECT_EQ(out, std::vector<uint32_t>{7});

    KX2CodecCapDescriptor moved(std::move(e));
    // Compared with the copy, because e has been moved from and its contents can't be relied on
    // any more.
    EXPECT_EQ(moved.value.value.blob, copy.value.value.blob);
    EXPECT_EQ(moved.dependencies.size(), 1u);
}

TEST(CodecCapabilities, EmptyObjectAnswersAsForAbsentIds) {
    KX2CodecCapabilities caps;
    EXPECT_TRUE(caps.mPropCaps.empty());
    EXPECT_TRUE(caps.mSupportedC2Params.empty());
    EXPECT_TRUE(caps.mSupportedC2ParamDesc.empty());
    // The property map is there even when no capability has been loaded.
    EXPECT_NE(caps.mPropMap, nullptr);
    for (uint32_t id : {0u, 15u, 99u, 1000u}) {
        EXPECT_FALSE(caps.isValidParam(id));
        EXPECT_FALSE(caps.isVolatileParam(id));
        EXPECT_FALSE(caps.isStaticParam(id));
        EXPECT_FALSE(caps.isEnableByDefault(id));
        EXPECT_EQ(caps.getDefaultValue(id), nullptr);
        EXPECT_EQ(caps.getDefaultLimits(id), nullptr);
        EXPECT_TRUE(caps.getDependentProps(id).empty());
        EXPECT_EQ(caps.getDependentCount(id), 0u);
        EXPECT_FALSE(caps.isRelated(id, 15));
    }
}

TEST(CodecCapabilities, QueriesReadTheEntry) {
    KX2CodecCapabilities caps;
    // The entry names its own id among the related ones, so the dependent count checked below is
    // 3: itself and two others.
    auto e =
        MakeEntry(prop::InputPortWidth, 1920,
                  {prop::InputPortWidth, prop::InputPortMaxWidth, prop::InputPortMaxBufferSize});
    e->isStatic = true;
    e->isVolatile = true;
    e->enabledByDefault = true;
    caps.mPropCaps[prop::InputPortWidth] = e;
    caps.mPropCaps[prop::InputPortMaxBufferSize] = MakeEntry(prop::InputPortMaxBufferSize, 5);
    caps.mPropCaps[prop::Profile] = nullptr;  // a hole in the table answers as absent

    EXPECT_TRUE(caps.isValidParam(prop::InputPortWidth));
    EXPECT_TRUE(caps.isStaticParam(prop::InputPortWidth));
    EXPECT_TRUE(caps.isVolatileParam(prop::InputPortWidth));
    EXPECT_TRUE(caps.isEnableByDefault(prop::InputPortWidth));
    EXPECT_FALSE(caps.isEnableByDefault(prop::InputPortMaxBufferSize));

    auto props = caps.getDependentProps(prop::InputPortWidth);
    // Sorted first, so that the comparison doesn't depend on the order in which the dependencies
    // are stored.
    std::sort(props.begin(), props.end());
    EXPECT_EQ(props, (std::vector<uint32_t>{15, 28, 30}));
    EXPECT_EQ(caps.getDependentCount(prop::InputPortWidth), 3u);
    EXPECT_TRUE(caps.isRelated(prop::InputPortWidth, prop::InputPortMaxBufferSize));
    // The relation runs one way. isRelated looks in the dependencies of its first argument, and
    // the buffer size entry was made with none.
    EXPECT_FALSE(caps.isRelated(prop::InputPortMaxBufferSize, prop::InputPortWidth));

    auto def = caps.getDefaultValue(prop::InputPortWidth);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->getU32Val(), 1920u);
    auto limits = caps.getDefaultLimits(prop::InputPortWidth);
    ASSERT_NE(limits, nullptr);
    ASSERT_EQ(limits->values.size(), 1u);
    // The outer index picks the field and the inner one the value listed for it. MakeEntry gave
    // one field with one value, so 0 is the last valid index for both.
    EXPECT_EQ(limits->values[0].values[0].u32, 1920u);

    EXPECT_EQ(caps.getDefaultValue(prop::Profile), nullptr);
    EXPECT_EQ(caps.getDefaultLimits(prop::Profile), nullptr);
    // The entry has no conflict checker, so there is nothing that could report a conflict.
    EXPECT_TRUE(caps.findConflicts(prop::InputPortWidth, KX2Value()).empty());
}

TEST(CodecCapabilities, PrintFollowsTheLogBits) {
    KX2CodecCapabilities caps;
    auto enabled = MakeEntry(prop::FrameRate, 30);
    enabled->enabledByDefault = true;
    caps.mPropCaps[prop::FrameRate] = enabled;
    // This entry keeps enabledByDefault false, which is what brings out the "explicitly set"
    // notice under the second mask.
    caps.mPropCaps[prop::RealtimePriority] = MakeEntry(prop::RealtimePriority, 1);

    {
        // With mask 1 the two entries give one default line each, and neither the property
        // headings nor the ranges. The block ends the masks and the capture, so the next one
        // counts from zero.
        kx2test::ScopedMasks masks("1");
        kx2host::LogCapture log;
        caps.print();
        EXPECT_EQ(log.count(kDebug, "KX2Prop", "Default : "), 2u);
        EXPECT_EQ(log.count(kDebug, "KX2CodecCaps", "Prop: "), 0u);
        EXPECT_EQ(log.count(0, nullptr, "Values: "), 0u);
    }
    {
        kx2test::ScopedMasks masks("2");
        kx2host::LogCapture log;
        caps.print();
        EXPECT_TRUE(
            log.contains(kDebug, "KX2CodecCaps",
                         "Prop: RealtimePriority, id = 13 Default value must be explicitly set"));
        EXPECT_TRUE(log.contains(kDebug, "KX2CodecCaps", "Prop: FrameRate, id = 50 "));
        // A count of 1 shows that the notice belongs to RealtimePriority alone. The FrameRate
        // check above could still match a line that had the notice after the id.
        EXPECT_EQ(log.count(kDebug, "KX2CodecCaps", "Default value must be explicitly set"), 1u);
        EXPECT_EQ(log.count(kDebug, "KX2Prop", "Values: (30, )"), 1u);
        EXPECT_EQ(log.count(0, "KX2Prop", "Default : "), 0u);
    }
}

}  // namespace
}  // namespace kx2
