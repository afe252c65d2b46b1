// The V4L2 mapper tables and text forms.
#include <gtest/gtest.h>

#include <map>

#include "codec/v4l2/KX2V4l2Types.h"

using namespace kx2;
using namespace kx2::v4l2;

namespace {

// Every row maps forward, and a reverse lookup of its value finds a key that
// maps to that value again; keys that share a value reverse to the fixed choice.
template <typename Map>
void CheckRoundTrips(const char* name, const Map& map, size_t rows,
                     std::map<uint32_t, uint32_t> sharedChoices = {},
                     bool (*reverse)(uint32_t, uint32_t*) = nullptr) {
    SCOPED_TRACE(name);
    EXPECT_EQ(map.size(), rows);
    for (const auto& row : map) {
        uint32_t key = 0;
        bool found;
        if (reverse) {
            found = reverse(static_cast<uint32_t>(row.second), &key);
        } else {
            typename Map::key_type k{};
            found = ReverseLookup(map, row.second, &k);
            key = static_cast<uint32_t>(k);
        }
        ASSERT_TRUE(found) << "value " << row.second;
        EXPECT_EQ(map.at(key), row.second);
        auto choice = sharedChoices.find(static_cast<uint32_t>(row.second));
        if (choice != sharedChoices.end()) {
            EXPECT_EQ(key, choice->second) << "value " << row.second;
        } else {
            EXPECT_EQ(key, row.first) << "value " << row.second;
        }
    }
}

TEST(KX2V4l2TypesTest, MapperTablesRoundTrip) {
    CheckRoundTrips("pixfmt", KX2PixFmtMapper::kMap, 3);
    CheckRoundTrips("intra refresh", KX2IntraRefreshMapper::kMap, 5);
    CheckRoundTrips("output order", KX2VideoOutputOrderMapper::kMap, 2);
    CheckRoundTrips("rotation", KX2VideoRotationMapper::kMap, 4);
    CheckRoundTrips("rc mode", KX2RCModeMapper::kMap, 5);
    CheckRoundTrips("extended rc mode", KX2ExtendedRCModeMapper::kMap, 5);
    CheckRoundTrips("slice mode", KX2SliceModeMapper::kMap, 3);
    // Color tables: shared values reverse to the fixed choices.
    CheckRoundTrips("primaries", ColorAspects::kV4l2ToC2ColorPrimariesMap, 10, {{4, 7}, {0xFF, 3}},
                    &ColorAspects::PrimariesCode);
    CheckRoundTrips("transfer", ColorAspects::kV4l2ToC2ColorTransferMap, 19, {{3, 15}, {0xFF, 10}},
                    &ColorAspects::TransferCode);
    CheckRoundTrips("matrix", ColorAspects::kV4l2ToC2ColorMatrixMap, 11, {{3, 6}, {0xFF, 8}},
                    &ColorAspects::MatrixCode);
}

TEST(KX2V4l2TypesTest, FixedRowsAndMissingValues) {
    struct Row {
        const std::unordered_map<uint32_t, uint32_t>* map;
        uint32_t key;
        uint32_t value;
    };
    const Row rows[] = {
        {&KX2PixFmtMapper::kMap, PixFormat::ORNYX_NV12_RAKZ, 0x38323151},
        {&KX2PixFmtMapper::kMap, PixFormat::TP10_RAKZ, 0x41323151},
        {&KX2V4L2ProfileMapper::kMap, AVC_PROFILE_CONSTRAINT_HIGH, 17},
        {&KX2V4L2ProfileMapper::kMap, MPEG2_PROFILE_HIGH, 5},
        {&KX2V4L2LevelMapper::kMap, AVC_LEVEL_52, 16},
        {&KX2V4L2LevelMapper::kMap, HEVC_LEVEL_MAIN_TIER_LEVEL41, 12},
        {&KX2V4L2LevelMapper::kMap, HEVC_LEVEL_HIGH_TIER_LEVEL41, 13},
        {&KX2V4L2LevelMapper::kMap, HEVC_LEVEL_HIGH_TIER_LEVEL31, 9},
        {&KX2V4L2LevelMapper::kMap, HEVC_LEVEL_HIGH_TIER_LEVEL4, 11},
        {&KX2V4L2LevelMapper::kMap, HEVC_LEVEL_HIGH_TIER_LEVEL62, 25},
        {&KX2V4L2LevelMapper::kMap, VP8_LEVEL_VERSION_1, 2},
        {&KX2V4L2LevelMapper::kMap, MPEG2_LEVEL_HL, 2},
        {&ColorAspects::kV4l2ToC2ColorTransferMap, 5, 5},   // GAMMA28
        {&ColorAspects::kV4l2ToC2ColorPrimariesMap, 7, 4},  // SMPTE 240M -> BT601_525
    };
    for (const Row& r : rows) {
        auto it = r.map->find(r.key);
        ASSERT_NE(it, r.map->end()) << std::hex << r.key;
        EXPECT_EQ(it->second, r.value) << std::hex << r.key;
    }
    EXPECT_EQ(KX2V4L2ProfileMapper::kMap.size(), 15u);
    EXPECT_EQ(KX2V4L2LevelMapper::kMap.size(), 48u);
    EXPECT_EQ(KX2V4L2LevelMapper::kMap.count(MPEG2_LEVEL_H14), 0u);

    // A value no row carries has no code; the caller falls back to its default.
    uint32_t code = 1234;
    EXPECT_FALSE(ColorAspects::PrimariesCode(7 /* RP431 */, &code));
    EXPECT_FALSE(ColorAspects::TransferCode(0x80, &code));
    EXPECT_FALSE(ColorAspects::MatrixCode(0x80, &code));
    EXPECT_EQ(code, 1234u);
    uint32_t mode = 0;
    ASSERT_TRUE(ReverseLookup(KX2RCModeMapper::kMap, RC_MODE_CQ, &mode));
    EXPECT_EQ(mode, 7u);

    // VP8 writes profile and level to one control.
    ASSERT_NE(ProfileLevelControlsFor(VP8), nullptr);
    EXPECT_EQ(ProfileLevelControlsFor(VP8)->profile, ProfileLevelControlsFor(VP8)->level);
    EXPECT_EQ(ProfileLevelControlsFor(H264)->profile, 0x990A6Bu);
    EXPECT_EQ(ProfileLevelControlsFor(HEVC)->level, 0x992029u);
    EXPECT_EQ(ProfileLevelControlsFor(H264_MVC), nullptr);
}

TEST(KX2V4l2TypesTest, TextForms) {
    struct Row {
        const char* got;
        const char* want;
    };
    const Row rows[] = {
        {Str(OUTPUT_PORT), "OUT"},
        {Str(INPUT_PORT), "IN"},
        {Str(static_cast<PortType>(11)), "?"},
        {Str(H264_MVC), "H264_MVC"},
        {Str(HEVC), "V4L2_PIX_FMT_HEVC"},
        {Str(static_cast<CompressedFmt>(0)), "?"},
        {Str(V4L2_TP10_RAKZ), "V4L2_TP10_RAKZ"},
        {Str(V4L2_DECODER_ORDER), "V4L2_DECODER_ORDER"},
        {Str(NON_REALTIME), "NON-REALTIME"},
        {Str(V4L2_MPEG_TROM_VIDEO_ROTATION_270), "ROT_270"},
        {Str(V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR), "CBR_CFR"},
        {Str(V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ), "?"},
        {Str(V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES), "SLICE_MODE_MAX_BYTES"},
        {Str(V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_NONE), "?"},
        {Str(V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC), "?"},
        {ColorAspects::Str(ZUL_PRIMARIES_RESERVED_3), "PRIMARIES_RESERVED"},
        {ColorAspects::Str(static_cast<zul_trom_h264_color_primaries_values>(12)), "?"},
        {ColorAspects::Str(ZUL_TRANSFER_BT_470_6_BG), "?"},
        {ColorAspects::Str(ZUL_TRANSFER_HLG), "TRANSFER_HLG"},
        {ColorAspects::Str(ZUL_MATRIX_BT_2020_CONST), "MATRIX_BT_2020_CONST"},
        {ColorAspects::Str(1u), "RANGE_FULL"},
        {ColorAspects::Str(0u), "RANGE_LIMITED"},
        {ColorAspects::Str(2u), "?"},
    };
    for (const Row& r : rows) EXPECT_STREQ(r.got, r.want);
}

}  // namespace
