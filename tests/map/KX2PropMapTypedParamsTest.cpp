// The map against the platform's own parameter types: the field identities a
// client forms from typed members find their properties, and parameters the
// map builds read back through those members.
#include <C2Config.h>
#include <C2Param.h>
#include <gtest/gtest.h>

#include <vector>

#include "params/KX2ConfigUtils.h"
#include "params/KX2PropId.h"
#include "params/map/KX2CodecPropMap.h"

namespace kx2 {
namespace {

// Checks the shared property map against the parameter structs of C2Config.h, in both directions.
// The first test forms field identities from typed members and has PropOf look them up in
// mParamFieldToPropIdMap. The second lets convertToParam assemble parameters from a list of
// property values, casts them with the struct's own From, and then sends a hand-built size the
// other way through convertToProp. Both tests reach the one map object through Map().
const KX2CodecPropMap& Map() { return *KX2CodecPropMap::Get(); }

// A miss comes back as prop::Invalid, so an unmapped field shows up as a plain mismatch in the
// caller's comparison and end() is not dereferenced.
uint32_t PropOf(const C2ParamField& field) {
    auto it = Map().mParamFieldToPropIdMap.find(field);
    return it == Map().mParamFieldToPropIdMap.end() ? prop::Invalid : it->second;
}

TEST(PropMapTypedParams, MembersFindTheirProperties) {
    C2StreamPictureSizeInfo::output size;
    C2StreamColorAspectsInfo::input color;
    C2StreamTileLayoutInfo::output tile;
    C2StreamHdrStaticInfo::output hdr;
    C2StreamVideoIntraPeriodTuning::output period;
    C2StreamFrameRateInfo::input rate;
    C2StreamProfileLevelInfo::output pl;
    // These three end in a flexible array, so they can't be plain locals like the ones above. The
    // argument is the element count, and it must be at least 1 for element [0] to have an address
    // inside the parameter.
    auto layering = C2StreamTemporalLayeringTuning::output::AllocUnique(2);
    auto media = C2PortMediaTypeSetting::input::AllocUnique(16);
    auto pools = C2PortBlockPoolsTuning::output::AllocUnique(1);
    ASSERT_TRUE(layering && media && pools);

    struct Case {
        C2ParamField field;
        uint32_t prop;
    };
    // A field identity combines the object's index with the member's place inside it. The
    // direction is part of the index, which is why the width of an output size must find
    // OutputPortWidth and not InputPortWidth.
    const std::vector<Case> cases = {
        {C2ParamField(&size, &size.width), prop::OutputPortWidth},
        {C2ParamField(&size, &size.height), prop::OutputPortHeight},
        {C2ParamField(&color, &color.range), prop::StreamColorRange},
        {C2ParamField(&color, &color.matrix), prop::StreamColorMatrix},
        {C2ParamField(&tile, &tile.tile.width), prop::TileWidth},
        {C2ParamField(&tile, &tile.order), prop::Order},
        {C2ParamField(&hdr, &hdr.mastering.red.x), prop::StreamHsiRedX},
        {C2ParamField(&hdr, &hdr.mastering.white.y), prop::StreamHsiWhiteY},
        {C2ParamField(&hdr, &hdr.mastering.minLuminance), prop::StreamHsiMinLums},
        {C2ParamField(&hdr, &hdr.maxFall), prop::StreamHsiMaxFall},
        {C2ParamField(&period, &period.nIdrPeriod), prop::IFrameCount},
        {C2ParamField(&period, &period.nPFrames), prop::PFrameCount},
        {C2ParamField(&rate, &rate.value), prop::FrameRate},
        {C2ParamField(&pl, &pl.level), prop::Level},
        {C2ParamField(layering.get(), &layering->m.bitrateRatios[0]), prop::TemporalLayeringRatios},
        {C2ParamField(media.get(), &media->m.value[0]), prop::InputPortFormat},
        {C2ParamField(pools.get(), &pools->m.values[0]), prop::OutputBlockPools},
    };
    for (const Case& c : cases) {
        // The cases carry no name, so a failure is told apart by index and offset. std::hex is
        // sticky, hence the std::dec before the offset.
        EXPECT_EQ(PropOf(c.field), c.prop)
            << std::hex << uint32_t(c.field.index()) << " offset " << std::dec << c.field.offset();
    }
}

TEST(PropMapTypedParams, BuiltParametersReadThroughTheirMembers) {
    // One list serves both conversions below, so each must pick out its own properties and pass
    // over the rest.
    std::vector<KX2CodecPropValue> values = {
        {prop::FinalColorPrimaries, KX2Value(std::vector<C2Value>{C2Value(uint32_t(129))})},
        {prop::FinalColorTransfer, KX2Value(std::vector<C2Value>{C2Value(uint32_t(6))})},
        {prop::FinalColorRange, KX2Value(std::vector<C2Value>{C2Value(uint32_t(1))})},
        {prop::FinalColorMatrix, KX2Value(std::vector<C2Value>{C2Value(uint32_t(5))})},
        {prop::FrameRate, KX2Value(std::vector<C2Value>{C2Value(int32_t(60))})},
    };
    auto p =
        Map().convertToParam(C2Param::Index(C2StreamColorAspectsInfo::output::PARAM_TYPE), values);
    // From gives null for a null parameter and for one of another type, so the assertion covers
    // both. The result points into p and must not be used once p is reassigned.
    const C2StreamColorAspectsInfo::output* color = C2StreamColorAspectsInfo::output::From(p.get());
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->primaries, C2Color::PRIMARIES_GENERIC_FILM);
    EXPECT_EQ(color->transfer, C2Color::TRANSFER_ST2084);
    EXPECT_EQ(color->range, C2Color::RANGE_FULL);
    EXPECT_EQ(color->matrix, C2Color::MATRIX_BT2020);

    p = Map().convertToParam(C2Param::Index(C2StreamFrameRateInfo::output::PARAM_TYPE), values);
    const C2StreamFrameRateInfo::output* rate = C2StreamFrameRateInfo::output::From(p.get());
    ASSERT_NE(rate, nullptr);
    // The property went in as the int32 60 while the member is a float, so the map has to convert
    // the number and not copy its bits.
    EXPECT_EQ(rate->value, 60.f);

    // And a client's typed parameter reads out.
    C2StreamPictureSizeInfo::input size(0u, 1920u, 1088u);
    auto read = Map().convertToProp(&size);
    // Asserted, since the lines below index the list. They also fix its order, width before
    // height.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].id, prop::InputPortWidth);
    EXPECT_EQ(read[0].value.getU32Val(), 1920u);
    EXPECT_EQ(read[1].id, prop::InputPortHeight);
    EXPECT_EQ(read[1].value.getU32Val(), 1088u);
}

}  // namespace
}  // namespace kx2
