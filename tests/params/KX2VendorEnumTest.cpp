/*
 * Pins the names and numbers that the vendor enums report through
 * C2FieldDescriptor::namedValuesFor, and ties a selection of them to the Codec2 constants. NamesOf
 * turns an enum type into an ordered list; ExpectNames compares that list entry by entry with a
 * literal table, while the long profile and level enums are sampled by index. Order counts as well
 * as content, so swapping two enumerators in a fully tabled enum fails even if their numbers stay
 * the same. The value test skips the names and compares enumerators directly. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "params/KX2ConfigUtils.h"
#include "params/KX2VendorEnums.h"

namespace {

using namespace kx2;

// A vector of pairs rather than a map, so that declaration order and repeated numbers both survive
// into the comparison.
typedef std::vector<std::pair<std::string, uint32_t>> Names;

// E cannot be deduced from an argument, so callers name it. The value-initialised E() passed below
// serves to pick the enum type; the result lists the whole enum.
template <typename E>
Names NamesOf() {
    Names out;
    for (const auto& nv : C2FieldDescriptor::namedValuesFor(E())) {
        // The value is read back through the 32-bit member, so the upper half is checked first. A
        // sign-extended 0x80000000 would arrive as 0xFFFFFFFF80000000 and leave 0xFFFFFFFF after
        // the shift, while 0x7FFFFFFF leaves 0. EXPECT is used because the fatal ASSERT macros do
        // not compile in a function that returns a value.
        EXPECT_EQ(nv.second.u64 >> 32, 0u) << nv.first << ": a 32-bit value in 64 clean bits";
        out.emplace_back(nv.first, nv.second.u32);
    }
    return out;
}

void ExpectNames(const Names& actual, const Names& expected) {
    // Equal sizes must be established before the loop indexes both lists with one counter. A
    // failure returns from this helper alone, so the caller's loop still goes on to its next
    // table.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first) << i;
        EXPECT_EQ(actual[i].second, expected[i].second) << actual[i].first;
    }
}

TEST(VendorEnumNames, InDeclarationOrder) {
    // The expected order is that of declaration, not of value: the library rate control rows run
    // 2, 4, 1, 3, 7. NamesOf already runs while this array is built, before any SCOPED_TRACE, so a
    // failure inside it carries the enumerator name but no label.
    const struct {
        const char* label;
        Names actual;
        Names expected;
    } cases[] = {
        {"vendor indices",
         NamesOf<KX2VendorExtensionParamIndexKind>(),
         {{"kParamIndexVideoSAR", 0x8000},
          {"kParamIndexVideoIntraPeriod", 0x8001},
          {"kParamIndexVideoIntraRefresh", 0x8002},
          {"kParamIndexVideoPictureQuantization", 0x8003},
          {"kParamIndexVideoColorSampling", 0x8004},
          {"kParamIndexVideoNumBlocks", 0x8005},
          {"kParamIndexVideoBlockRate", 0x8006},
          {"kParamIndexVideoRotation", 0x8007},
          {"kParamIndexVideoPictureOrder", 0x8008},
          {"kParamIndexVideoCrop", 0x8009},
          {"kParamIndexVideoMaxTemporalLayers", 0x800A},
          {"kParamIndexVideoAVTimerTimestamps", 0x800B},
          {"kParamIndexVideoSliceSpacing", 0x800C},
          {"kParamIndexVideoBitrateMode", 0x800D},
          {"kParamIndexVideoMISR", 0x800E},
          {"kParamIndexVideoEnd", 0x800F}}},
        {"rotation",
         NamesOf<RotationType>(),
         {{"ROTATION_NONE", 0},
          {"ROTATION_90", 1},
          {"ROTATION_180", 2},
          {"ROTATION_270", 3},
          {"ROTATION_MAX", 4}}},
        {"library rate control",
         NamesOf<KXBitRateMode>(),
         {{"KX_RC_MODE_CBR_CFR", 2},
          {"KX_RC_MODE_CBR_VFR", 4},
          {"KX_RC_MODE_VBR_CFR", 1},
          {"KX_RC_MODE_VBR_VFR", 3},
          {"KX_RC_MODE_CQ", 7},
          {"KX_RC_MODE_MAX", 0x7FFFFFFF}}},
        {"slice mode",
         NamesOf<SliceMode>(),
         {{"SLICEMODE_DISABLE", 0}, {"SLICEMODE_MB_COUNT", 1}, {"SLICEMODE_BYTE_COUNT", 2}}},
        {"picture order", NamesOf<PictureOrder>(), {{"DISPLAY_ORDER", 1}, {"DECODE_ORDER", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectNames(c.actual, c.expected);
    }
}

TEST(VendorEnumNames, CodecSettingAndColorEnums) {
    // The Codec2 rate control numbers differ from the library ones tabled in the previous test:
    // CBR_CFR is 1 here and 2 there, so a value needs converting between the two enums. Numbers
    // may also skip, as primaries do from 4 to 6, so a position in the list says nothing about the
    // value.
    const struct {
        const char* label;
        Names actual;
        Names expected;
    } cases[] = {
        {"intra refresh",
         NamesOf<IntraRefreshType>(),
         {{"IR_TYPE_NONE", 0},
          {"IR_TYPE_RANDOM", 1},
          {"IR_TYPE_CYCLIC", 0x70000000},
          {"IR_TYPE_ADAPTIVE", 0x70000001},
          {"IR_TYPE_CYCLIC_ADAPTIVE", 0x70000002},
          {"IR_TYPE_MAX", 0x70000003}}},
        {"Codec2 rate control",
         NamesOf<BitRateMode>(),
         {{"RC_MODE_CBR_CFR", 1},
          {"RC_MODE_CBR_VFR", 0},
          {"RC_MODE_VBR_CFR", 3},
          {"RC_MODE_VBR_VFR", 2},
          {"RC_MODE_CQ", 7}}},
        {"primaries",
         NamesOf<KxColorPrimaries>(),
         {{"Kx2ColorPrimariesUnknown", 0},
          {"Kx2ColorPrimariesBt709", 1},
          {"Kx2ColorPrimariesBt470", 2},
          {"Kx2ColorPrimariesBt601_625", 3},
          {"Kx2ColorPrimariesBt601_525", 4},
          {"Kx2ColorPrimariesBt2020", 6},
          {"Kx2ColorPrimariesSmpteRp431", 7},
          {"Kx2ColorPrimariesSmpteRp432", 8},
          {"Kx2ColorPrimariesRgb", 0x81},
          {"Kx2ColorPrimariesOther", 0xFF}}},
        {"matrix",
         NamesOf<KxColorMatrix>(),
         {{"KxColorMatrixUnknown", 0},
          {"KxColorMatrixBt709", 1},
          {"KxColorMatrixFcc47", 2},
          {"KxColorMatrixBt601", 3},
          {"KxColorMatrixSmpte240m", 4},
          {"KxColorMatrixBt2020", 5},
          {"KxColorMatrixBt2020Const", 6},
          {"KxColorMatrixOther", 0xFF}}},
        {"transfer",
         NamesOf<KxColorTransfer>(),
         {{"Kx2ColorTransferUnknown", 0},
          {"Kx2ColorTransferLinear", 1},
          {"Kx2ColorTransferSrgb", 2},
          {"Kx2ColorTransfer170m", 3},
          {"Kx2ColorTransferGamma22", 4},
          {"Kx2ColorTransferGamma28", 5},
          {"Kx2ColorTransferSmpte2084", 6},
          {"Kx2ColorTransferHlg", 7},
          {"Kx2ColorTransferSmpte240m", 0x40},
          {"Kx2ColorTransferXVYCC", 0x41},
          {"Kx2ColorTransferBt1361", 0x42},
          {"Kx2ColorTransferSmpte428", 0x43},
          {"Kx2ColorTransferOther", 0xFF}}},
        {"range",
         NamesOf<KxColorRange>(),
         {{"Kx2ColorRangeUnknown", 0}, {"Kx2ColorRangeFull", 1}, {"Kx2ColorRangeLimited", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectNames(c.actual, c.expected);
    }
}

size_t Position(const Names& names, const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].first == name) return i;
    }
    // A missing name is recorded as a failure without stopping, and the list size is returned as
    // an index past the end. The failure has to be recorded here because a missing right-hand name
    // would otherwise let an EXPECT_LT between two positions pass.
    ADD_FAILURE() << name << " missing";
    return names.size();
}

TEST(VendorEnumNames, ProfilesAndLevelsKeepTheirDeclarationOrder) {
    Names profiles = NamesOf<VideoProfileType>();
    ASSERT_EQ(profiles.size(), 15u);
    // The outer parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(profiles.front(), (std::pair<std::string, uint32_t>("AVC_PROFILE_BASELINE", 0x5000)));
    // CONSTRAINT_HIGH, 0x5006, stands before HIGH, 0x5004, so a list sorted by value would fail on
    // this pair.
    EXPECT_EQ(profiles[2],
              (std::pair<std::string, uint32_t>("AVC_PROFILE_CONSTRAINT_HIGH", 0x5006)));
    EXPECT_EQ(profiles[3], (std::pair<std::string, uint32_t>("AVC_PROFILE_HIGH", 0x5004)));
    EXPECT_EQ(profiles[8], (std::pair<std::string, uint32_t>("VP8_PROFILE_MAIN", 0x70000200)));
    EXPECT_EQ(profiles.back(), (std::pair<std::string, uint32_t>("MPEG2_PROFILE_HIGH", 0x1004)));

    Names levels = NamesOf<VideoLevelType>();
    ASSERT_EQ(levels.size(), 49u);
    EXPECT_EQ(levels[0], (std::pair<std::string, uint32_t>("AVC_LEVEL_1", 0x5000)));
    EXPECT_EQ(levels[1], (std::pair<std::string, uint32_t>("AVC_LEVEL_1b", 0x5001)));
    EXPECT_EQ(levels[16], (std::pair<std::string, uint32_t>("AVC_LEVEL_52", 0x5010)));
    EXPECT_EQ(levels[29],
              (std::pair<std::string, uint32_t>("HEVC_LEVEL_MAIN_TIER_LEVEL62", 0x600C)));
    // The high tier is numbered in two runs. Indices 30 to 34 end at 0x70000104, four above their
    // start, and indices 35 to 42 go from 0x6100 to 0x6107, seven above. Sorting by value would
    // put the second run first, which the Position comparison below also rules out by name.
    EXPECT_EQ(levels[30],
              (std::pair<std::string, uint32_t>("HEVC_LEVEL_HIGH_TIER_LEVEL1", 0x70000100)));
    EXPECT_EQ(levels[34],
              (std::pair<std::string, uint32_t>("HEVC_LEVEL_HIGH_TIER_LEVEL31", 0x70000104)));
    EXPECT_EQ(levels[35],
              (std::pair<std::string, uint32_t>("HEVC_LEVEL_HIGH_TIER_LEVEL4", 0x6100)));
    EXPECT_EQ(levels[42],
              (std::pair<std::string, uint32_t>("HEVC_LEVEL_HIGH_TIER_LEVEL62", 0x6107)));
    EXPECT_EQ(levels[43], (std::pair<std::string, uint32_t>("VP8_LEVEL_VERSION_0", 0x70000200)));
    EXPECT_EQ(levels.back(), (std::pair<std::string, uint32_t>("MPEG2_LEVEL_HL", 0x1003)));
    EXPECT_LT(Position(levels, "HEVC_LEVEL_HIGH_TIER_LEVEL31"),
              Position(levels, "HEVC_LEVEL_HIGH_TIER_LEVEL4"));
    for (const Names* names : {&profiles, &levels}) {
        for (const auto& nv : *names) {
            // Guards against enumerator text leaking into a name: an entry such as "X = 1" would
            // contain both characters searched for.
            EXPECT_EQ(nv.first.find_first_of(" ="), std::string::npos) << nv.first;
        }
    }
}

TEST(VendorEnumValues, EqualTheCodec2Constants) {
    // Both columns are uint32_t, and brace initialisation rejects a constant that does not fit,
    // such as a negative enumerator. The RGB primaries are 0x81 in the name table, so their row
    // holds only if PRIMARIES_VENDOR_START is 0x80. Values from 0x70000000 up have no row here.
    const struct {
        uint32_t ours;
        uint32_t codec2;
    } cases[] = {
        {AVC_PROFILE_BASELINE, C2Config::PROFILE_AVC_BASELINE},
        {AVC_PROFILE_CONSTRAINT_BASELINE, C2Config::PROFILE_AVC_CONSTRAINED_BASELINE},
        {AVC_PROFILE_MAIN, C2Config::PROFILE_AVC_MAIN},
        {AVC_PROFILE_HIGH, C2Config::PROFILE_AVC_HIGH},
        {AVC_PROFILE_CONSTRAINT_HIGH, C2Config::PROFILE_AVC_CONSTRAINED_HIGH},
        {HEVC_PROFILE_MAIN, C2Config::PROFILE_HEVC_MAIN},
        {HEVC_PROFILE_MAIN10, C2Config::PROFILE_HEVC_MAIN_10},
        {HEVC_PROFILE_MAIN_STILL_PIC, C2Config::PROFILE_HEVC_MAIN_STILL},
        {MPEG2_PROFILE_SIMPLE, C2Config::PROFILE_MP2V_SIMPLE},
        {MPEG2_PROFILE_SNR, C2Config::PROFILE_MP2V_SNR_SCALABLE},
        {MPEG2_PROFILE_SPATIAL, C2Config::PROFILE_MP2V_SPATIALLY_SCALABLE},
        {MPEG2_PROFILE_422, C2Config::PROFILE_MP2V_422},
        {AVC_LEVEL_1b, C2Config::LEVEL_AVC_1B},
        {AVC_LEVEL_42, C2Config::LEVEL_AVC_4_2},
        {AVC_LEVEL_52, C2Config::LEVEL_AVC_5_2},
        {HEVC_LEVEL_MAIN_TIER_LEVEL21, C2Config::LEVEL_HEVC_MAIN_2_1},
        {HEVC_LEVEL_MAIN_TIER_LEVEL62, C2Config::LEVEL_HEVC_MAIN_6_2},
        {HEVC_LEVEL_HIGH_TIER_LEVEL4, C2Config::LEVEL_HEVC_HIGH_4},
        {HEVC_LEVEL_HIGH_TIER_LEVEL62, C2Config::LEVEL_HEVC_HIGH_6_2},
        {MPEG2_LEVEL_H14, C2Config::LEVEL_MP2V_HIGH_1440},
        {MPEG2_LEVEL_HL, C2Config::LEVEL_MP2V_HIGH},
        {IR_TYPE_RANDOM, C2Config::INTRA_REFRESH_ARBITRARY},
        {RC_MODE_CBR_VFR, C2Config::BITRATE_CONST_SKIP_ALLOWED},
        {RC_MODE_CQ, C2Config::BITRATE_IGNORE},
        {Kx2ColorPrimariesSmpteRp432, C2Color::PRIMARIES_EG432},
        {Kx2ColorPrimariesRgb, C2Color::PRIMARIES_VENDOR_START + 1},
        {KxColorMatrixBt2020Const, C2Color::MATRIX_BT2020_CONSTANT},
        {Kx2ColorTransferSmpte428, C2Color::TRANSFER_ST428},
        {Kx2ColorRangeLimited, C2Color::RANGE_LIMITED},
    };
    // The rows have no labels, so the expected constant in hex helps to find the one that failed.
    for (const auto& c : cases) EXPECT_EQ(c.ours, c.codec2) << std::hex << c.codec2;
}

}  // namespace
