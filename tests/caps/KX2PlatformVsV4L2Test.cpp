// The AVC decoder's capabilities from the platform tables beside those of the
// V4L2 decoder table: the two describe the same 48 properties, and differ
// only where this test names a difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "caps/KX2V4L2DecoderCaps.h"
#include "common/KX2TestUtil.h"
#include "params/KX2CodecCapabilities.h"
#include "params/KX2CodecPropStore.h"
#include "params/KX2PropId.h"

namespace kx2 {
namespace {

// What an entry says, in a form both tables can be compared in. Numbers are
// taken at 32 bits: the platform tables store every limit as a 64-bit signed
// primitive, the V4L2 table at the width of the property, and every property
// here is 32 bits wide.
struct Shape {
    uint32_t defaultType;
    uint32_t defaultNumber;
    std::string defaultText;
    uint32_t rangeKind;
    std::vector<uint32_t> numbers;  // min, max, step, num, denom; or the values
    std::set<uint32_t> deps;
    bool enabledByDefault, isStatic, isVolatile, hasUpdater, hasChecker;
};

Shape ShapeOf(const KX2CodecCapDescriptor& e) {
    Shape s;
    s.defaultType = e.value.value.type;
    s.defaultNumber = e.value.value.values.empty() ? 0 : e.value.value.values[0].primitive().u32;
    s.defaultText = e.value.value.string;
    s.rangeKind = e.range.values.size() == 1 ? uint32_t(e.range.values[0].type) : 0xFFu;
    if (s.rangeKind == C2FieldSupportedValues::RANGE) {
        const auto& r = e.range.values[0].range;
        s.numbers = {r.min.u32, r.max.u32, r.step.u32, r.num.u32, r.denom.u32};
    } else if (s.rangeKind == C2FieldSupportedValues::VALUES) {
        for (const auto& p : e.range.values[0].values) s.numbers.push_back(p.u32);
    }
    for (const auto& d : e.dependencies) s.deps.insert(d.first);
    s.enabledByDefault = e.enabledByDefault;
    s.isStatic = e.isStatic;
    s.isVolatile = e.isVolatile;
    s.hasUpdater = static_cast<bool>(e.updater);
    s.hasChecker = static_cast<bool>(e.conflictChecker);
    return s;
}

enum Aspect { kDefaultType, kDefault, kRangeKind, kValues, kDeps, kFlags, kRules };

const char* AspectName(Aspect a) {
    static const char* const kNames[] = {"default type",       "default", "range kind", "values",
                                         "related properties", "flags",   "rules"};
    return kNames[a];
}

std::vector<Aspect> Compare(const Shape& a, const Shape& b) {
    std::vector<Aspect> out;
    if (a.defaultType != b.defaultType) out.push_back(kDefaultType);
    if (a.defaultNumber != b.defaultNumber || a.defaultText != b.defaultText)
        out.push_back(kDefault);
    if (a.rangeKind != b.rangeKind)
        out.push_back(kRangeKind);
    else if (a.numbers != b.numbers)
        out.push_back(kValues);
    if (a.deps != b.deps) out.push_back(kDeps);
    if (a.enabledByDefault != b.enabledByDefault || a.isStatic != b.isStatic ||
        a.isVolatile != b.isVolatile)
        out.push_back(kFlags);
    if (a.hasUpdater != b.hasUpdater || a.hasChecker != b.hasChecker) out.push_back(kRules);
    return out;
}

TEST(PlatformBesideV4L2, AvcDecoderEntries) {
    KX2V4L2DecoderCaps v4l2("video/avc", false);
    KX2CodecCapabilities platform("video/avc", false, ComponentKind::DECODER);

    std::set<uint32_t> v4l2Ids, platformIds;
    for (const auto& item : v4l2.mPropCaps) v4l2Ids.insert(item.first);
    for (const auto& item : platform.mPropCaps) platformIds.insert(item.first);
    ASSERT_EQ(v4l2Ids.size(), 48u);
    ASSERT_EQ(platformIds, v4l2Ids);

    // The named differences, property by property.
    using namespace prop;
    const std::map<uint32_t, std::vector<Aspect>> kDifferences = {
        // The V4L2 port-size rules also read the profile (AVC baseline gets
        // the larger input buffer); the platform rules do not.
        {InputPortWidth, {kDeps}},
        {InputPortHeight, {kDeps}},
        {InputPortMaxWidth, {kDeps}},
        {InputPortMaxHeight, {kDeps}},
        {OutputPortWidth, {kDeps}},
        {OutputPortHeight, {kDeps}},
        {OutputPortMaxWidth, {kDeps}},
        {OutputPortMaxHeight, {kDeps}},
        // Media types: RANGE 0..0 in the V4L2 table, an empty value list here.
        {InputPortFormat, {kRangeKind}},
        {OutputPortFormat, {kRangeKind}},
        // The same four pixel formats in another order.
        {PixelFormat, {kValues}},
        // UINT32 in the V4L2 table, INT32 here.
        {DecPictureOrderEnable, {kDefaultType}},
        // The V4L2 table defaults to BT.601-625 limited range; the platform to
        // unspecified.
        {DefaultColorPrimaries, {kDefault}},
        {DefaultColorRange, {kDefault}},
        // HDR fields default to 1 in the V4L2 table, to 0 (outside 1..100) here.
        {StreamHsiRedX, {kDefault}},
        {StreamHsiRedY, {kDefault}},
        {StreamHsiGreenX, {kDefault}},
        {StreamHsiGreenY, {kDefault}},
        {StreamHsiBlueX, {kDefault}},
        {StreamHsiBlueY, {kDefault}},
        {StreamHsiWhiteX, {kDefault}},
        {StreamHsiWhiteY, {kDefault}},
        {StreamHsiMaxLums, {kDefault}},
        {StreamHsiMinLums, {kDefault}},
        {StreamHsiMaxCll, {kDefault}},
        {StreamHsiMaxFall, {kDefault}},
    };

    for (uint32_t id : v4l2Ids) {
        const KX2CodecCapDescriptor& v = *v4l2.mPropCaps.at(id);
        const KX2CodecCapDescriptor& p = *platform.mPropCaps.at(id);
        std::vector<Aspect> got = Compare(ShapeOf(v), ShapeOf(p));
        auto want = kDifferences.find(id);
        std::vector<Aspect> expected =
            want == kDifferences.end() ? std::vector<Aspect>{} : want->second;
        std::string names;
        for (Aspect a : got) names += std::string(AspectName(a)) + "; ";
        EXPECT_EQ(got, expected) << DebugString::KxProp(id) << " differs in: " << names;

        // Differences of every entry: the stored tag, and the validator the
        // V4L2 rows install and the platform rows do not.
        EXPECT_EQ(p.tag, 4u) << id;
        EXPECT_EQ(v.tag, id == RealtimePriority ? 1u : 2u) << id;
        EXPECT_TRUE(v.validator) << id;
        EXPECT_FALSE(p.validator) << id;
    }

    // The related properties differ by the profile alone.
    for (uint32_t id : {InputPortWidth, OutputPortMaxHeight}) {
        std::set<uint32_t> deps = ShapeOf(*v4l2.mPropCaps.at(id)).deps;
        deps.erase(Profile);
        EXPECT_EQ(deps, ShapeOf(*platform.mPropCaps.at(id)).deps) << id;
    }
}

// The rules behind the shared entries agree except at AVC baseline profile,
// which the V4L2 decoder gives three halves of a byte per pixel.
TEST(PlatformBesideV4L2, AvcDecoderSizeRules) {
    KX2V4L2DecoderCaps v4l2("video/avc", false);
    KX2CodecCapabilities platform("video/avc", false, ComponentKind::DECODER);
    struct Case {
        uint32_t profile;
        uint32_t v4l2Size, platformSize;
    };
    for (const Case& c : {Case{0x5000, 3110400, 1555200}, Case{0x5002, 1555200, 1555200}}) {
        uint32_t sizes[2] = {0, 0};
        const KX2CodecCapabilities* tables[2] = {&v4l2, &platform};
        for (int i = 0; i < 2; ++i) {
            KX2CodecPropStore store(tables[i]);
            store.getPropDescriptor(prop::Profile)->current.value =
                KX2Value(std::vector<C2Value>{C2Value(c.profile)});
            const KX2Value width(std::vector<C2Value>{C2Value(int32_t(1920))});
            ASSERT_EQ(store.updateValue2(KX2CodecPropValue(prop::InputPortWidth, width), 0).first,
                      KX2_OK);
            EXPECT_EQ(store.getCurrentValue(prop::InputPortWidth)->getU32Val(), 1920u);
            EXPECT_EQ(store.getCurrentValue(prop::InputPortMaxWidth)->getU32Val(), 1920u);
            sizes[i] = store.getCurrentValue(prop::InputPortMaxBufferSize)->getU32Val();
        }
        EXPECT_EQ(sizes[0], c.v4l2Size) << std::hex << c.profile;
        EXPECT_EQ(sizes[1], c.platformSize) << std::hex << c.profile;
    }
}

// The published parameters: the same indices and names, in another order;
// the non-secure platform decoder leaves out "algo.secure-mode", and the
// platform publishes nothing as required.
TEST(PlatformBesideV4L2, AvcDecoderPublishedParameters) {
    KX2V4L2DecoderCaps v4l2("video/avc", false);
    using Key = std::pair<uint32_t, std::string>;
    std::map<Key, uint32_t> v4l2Attribs;
    for (const auto& d : v4l2.mSupportedC2ParamDesc)
        v4l2Attribs[{d->index(), d->name()}] = d->attrib();
    ASSERT_EQ(v4l2Attribs.size(), 22u);

    for (bool secure : {false, true}) {
        KX2CodecCapabilities platform("video/avc", secure, ComponentKind::DECODER);
        std::map<Key, uint32_t> platformAttribs;
        for (const auto& d : platform.mSupportedC2ParamDesc)
            platformAttribs[{d->index(), d->name()}] = d->attrib();
        std::set<Key> missing;
        for (const auto& item : v4l2Attribs) {
            auto it = platformAttribs.find(item.first);
            if (it == platformAttribs.end()) {
                missing.insert(item.first);
                continue;
            }
            EXPECT_EQ(it->second, item.second & ~uint32_t(C2ParamDescriptor::IS_REQUIRED))
                << item.first.second;
        }
        EXPECT_EQ(platformAttribs.size() + missing.size(), v4l2Attribs.size());
        const std::set<Key> expectMissing =
            secure ? std::set<Key>{} : std::set<Key>{{0x60000825, "algo.secure-mode"}};
        EXPECT_EQ(missing, expectMissing) << "secure " << secure;
    }
}

}  // namespace
}  // namespace kx2
