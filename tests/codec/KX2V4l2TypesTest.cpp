// The V4L2 mapper tables and text forms.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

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
    // Failures inside the helper would otherwise all point at the same lines; the trace adds the
    // table's name to each message until this call returns.
    SCOPED_TRACE(name);
    // The loop visits the rows that are present, so a deleted row would go unnoticed without this
    // count. A deliberate change to a table has to change the number passed in too.
    EXPECT_EQ(map.size(), rows);
    for (const auto& row : map) {
        uint32_t key = 0;
        bool found;
        // The color tables pass their own lookup, because a plain search could return whichever of
        // several matching keys it meets first. The other tables leave reverse null and go through
        // the generic ReverseLookup.
        if (reverse) {
            found = reverse(static_cast<uint32_t>(row.second), &key);
        } else {
            // ReverseLookup writes through a pointer to the map's own key type, so the result
            // lands in a variable of that type and is then converted to the common uint32_t.
            typename Map::key_type k{};
            found = ReverseLookup(map, row.second, &k);
            key = static_cast<uint32_t>(k);
        }
        // ASSERT returns from this helper, not from the test, so the tables after this one are
        // still checked. It also keeps the lookups below from running on a key that was never set.
        ASSERT_TRUE(found) << "value " << row.second;
        EXPECT_EQ(map.at(key), row.second);
        auto choice = sharedChoices.find(static_cast<uint32_t>(row.second));
        if (choice != sharedChoices.end()) {
            // Example from the primaries: codes 6 and 7 both map to 4, and the shared choice for 4
            // is 7. Row 6 therefore has to come back as 7, and row 7 as itself.
            EXPECT_EQ(key, choice->second) << "value " << row.second;
        } else {
            // A value without a listed choice must lead back to its own row. This also proves such
            // values unique: if two rows shared one, a single returned key could not equal both,
            // and one of the rows would fail.
            EXPECT_EQ(key, row.first) << "value " << row.second;
        }
    }
}

TEST(KX2V4l2TypesTest, MapperTablesRoundTrip) {
    // Calls without shared choices demand a one-to-one table. The profile and level tables could
    // not pass this way, since their values repeat between codecs: 0 is the value of profiles
    // 0x5000, 0x6000, 0x70000200 and 0x1000 alike.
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
    // Value 3 is shared by codes 1, 6, 14 and 15 and reverses to 15; 0xFF is shared by 0, 3, 9 and
    // 10 and reverses to 10. In all three color tables the fixed choice is the highest code that
    // carries the value.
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
    // The HEVC rows pin both tiers of one level side by side: main tier 4.1 is 12 and high tier
    // 4.1 is 13. High tier 3.1 and 4 are neighbours whose keys come from different number ranges,
    // yet their values run on from 9 to 11.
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
        // The iterator must be known to be valid before it->second is read, so a missing key ends
        // the test here. find also leaves the map untouched, where operator[] would add the
        // missing key.
        ASSERT_NE(it, r.map->end()) << std::hex << r.key;
        EXPECT_EQ(it->second, r.value) << std::hex << r.key;
    }
    EXPECT_EQ(KX2V4L2ProfileMapper::kMap.size(), 15u);
    EXPECT_EQ(KX2V4L2LevelMapper::kMap.size(), 48u);
    // This MPEG-2 level has no row at all, so a caller has to handle a failed find for it; it is
    // not folded into the value 2 that MPEG2_LEVEL_HL gets.
    EXPECT_EQ(KX2V4L2LevelMapper::kMap.count(MPEG2_LEVEL_H14), 0u);

    // A value no row carries has no code; the caller falls back to its default.
    uint32_t code = 1234;
    // The argument is a Codec2 value, not a driver code. The number 7 does exist as a driver code
    // in this table, where it maps to 4, so a lookup that searched the keys by mistake would
    // succeed and be caught.
    EXPECT_FALSE(ColorAspects::PrimariesCode(7 /* RP431 */, &code));
    EXPECT_FALSE(ColorAspects::TransferCode(0x80, &code));
    EXPECT_FALSE(ColorAspects::MatrixCode(0x80, &code));
    // The three failed lookups must leave the output alone, which lets a caller put its default in
    // the variable first and ignore the miss.
    EXPECT_EQ(code, 1234u);
    uint32_t mode = 0;
    ASSERT_TRUE(ReverseLookup(KX2RCModeMapper::kMap, RC_MODE_CQ, &mode));
    EXPECT_EQ(mode, 7u);

    // VP8 writes profile and level to one control.
    ASSERT_NE(ProfileLevelControlsFor(VP8), nullptr);
    // Because both pointers name the same control, a VP8 profile value and a VP8 level value end
    // up in one place, while the other formats keep two separate controls.
    EXPECT_EQ(ProfileLevelControlsFor(VP8)->profile, ProfileLevelControlsFor(VP8)->level);
    EXPECT_EQ(ProfileLevelControlsFor(H264)->profile, 0x990A6Bu);
    EXPECT_EQ(ProfileLevelControlsFor(HEVC)->level, 0x992029u);
    // A format can have a text form and still have no controls: Str names H264_MVC, but the lookup
    // returns null for it. The result needs a null check before it is dereferenced.
    EXPECT_EQ(ProfileLevelControlsFor(H264_MVC), nullptr);
}

TEST(KX2V4l2TypesTest, TextForms) {
    // The got pointers are collected for the whole table before the first comparison, so Str has
    // to return text that outlives later calls. If it filled one shared buffer, every row would
    // show the text of the last call.
    struct Row {
        const char* got;
        const char* want;
    };
    // Having a mapper row does not imply having a text. Constant-quality rate control and transfer
    // code 5 are both mapped, yet print "?", as do numbers outside an enum, so logging an unknown
    // value still yields a printable string.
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

// Every row of every mapper, the numbers written out as the driver and the
// library number them (not through the enum names the tables use).
template <typename Map>
void ExpectRows(const char* name, const Map& map,
                const std::vector<std::pair<uint32_t, uint32_t>>& rows) {
    // Equal sizes plus every listed row found with its value make the map exactly equal to the
    // list, provided the list repeats no key. A row the list lacks shows up through the size check
    // alone.
    SCOPED_TRACE(name);
    EXPECT_EQ(map.size(), rows.size());
    for (const auto& row : rows) {
        auto it = map.find(row.first);
        // A missing key ends the check of this table, while the test goes on to the next
        // ExpectRows call.
        ASSERT_NE(it, map.end()) << std::hex << row.first;
        EXPECT_EQ(static_cast<uint32_t>(it->second), row.second) << std::hex << row.first;
    }
}

TEST(KX2V4l2TypesTest, EveryMapperRow) {
    // HAL pixel format -> decoded-picture fourcc.
    ExpectRows("pixfmt", KX2PixFmtMapper::kMap,
               {{0x7FA30C06, 0x38323151}, {0x7FA30C04, 0x3231564E}, {0x7FA30C09, 0x41323151}});
    // Driver mode -> library value.
    ExpectRows("intra refresh", KX2IntraRefreshMapper::kMap,
               {{0, 0}, {1, 0x70000000}, {2, 1}, {3, 0x70000001}, {4, 0x70000002}});
    // The two sides are numbered one apart here, so a driver value passed on unmapped would be
    // wrong: 1 is driver mode 1 but also the library value for driver mode 0.
    ExpectRows("output order", KX2VideoOutputOrderMapper::kMap, {{0, 1}, {1, 2}});
    ExpectRows("rotation", KX2VideoRotationMapper::kMap, {{0, 0}, {1, 1}, {2, 2}, {3, 3}});
    ExpectRows("rc mode", KX2RCModeMapper::kMap, {{4, 1}, {3, 0}, {2, 3}, {1, 2}, {7, 7}});
    // Same driver modes as the table before, but different library numbers. Driver mode 4 is 1
    // there and 2 here, and value 1 here belongs to driver mode 2, so a mode translated with the
    // wrong table is still a valid number with another meaning.
    ExpectRows("extended rc mode", KX2ExtendedRCModeMapper::kMap,
               {{4, 2}, {3, 4}, {2, 1}, {1, 3}, {7, 7}});
    ExpectRows("slice mode", KX2SliceModeMapper::kMap, {{0, 0}, {1, 1}, {2, 2}});
    // Library profile -> value of the format's profile control.
    ExpectRows("profile", KX2V4L2ProfileMapper::kMap,
               {{0x5000, 0}, {0x5001, 1}, {0x5002, 2}, {0x5004, 4}, {0x5006, 17},
                {0x6000, 0}, {0x6001, 1}, {0x6002, 2}, {0x70000200, 0},
                {0x1000, 0}, {0x1001, 1}, {0x1005, 2}, {0x1002, 3}, {0x1003, 4}, {0x1004, 5}});
    // Library level -> value of the format's level control.
    std::vector<std::pair<uint32_t, uint32_t>> levels;
    for (uint32_t n = 0; n <= 16; ++n) levels.push_back({0x5000 + n, n});  // AVC 1 .. 5.2
    // The main tier takes the even values and leaves the odd ones to the high tier. Level 4.1 has
    // n = 6 and gets 12; its high tier twin gets 13.
    for (uint32_t n = 0; n <= 12; ++n) levels.push_back({0x6000 + n, 2 * n});  // HEVC main tier
    for (uint32_t n = 0; n <= 4; ++n) levels.push_back({0x70000100 + n, 2 * n + 1});  // high 1..3.1
    // The high tier keys change range at level 4, but the values must continue. The loop above
    // ends at 2 * 4 + 1 = 9, and adding 5 to n makes this one start at 2 * 5 + 1 = 11 and end at
    // 25.
    for (uint32_t n = 0; n <= 7; ++n) levels.push_back({0x6100 + n, 2 * (n + 5) + 1});  // high 4..6.2
    // Key 0x70000200 is also in the profile table, where its value is 0. The same number means a
    // profile in one map and a level in the other, so the two must not be merged.
    levels.insert(levels.end(), {{0x70000200, 1}, {0x70000201, 2}});  // VP8 versions 0, 1
    // Key 0x1002 is skipped but the values close up, so 0x1003 gets 2 and not 3; the value cannot
    // be computed from the key's offset as it can for AVC.
    levels.insert(levels.end(), {{0x1000, 0}, {0x1001, 1}, {0x1003, 2}});  // MPEG-2 LL, ML, HL
    ExpectRows("level", KX2V4L2LevelMapper::kMap, levels);
    // Driver VUI code -> Codec2 color value.
    ExpectRows("primaries", ColorAspects::kV4l2ToC2ColorPrimariesMap,
               {{0, 0xFF}, {1, 1}, {2, 0}, {3, 0xFF}, {4, 2}, {5, 3}, {6, 4}, {7, 4}, {8, 5},
                {9, 6}});
    ExpectRows("transfer", ColorAspects::kV4l2ToC2ColorTransferMap,
               {{0, 0xFF}, {1, 3}, {2, 0}, {3, 0xFF}, {4, 4}, {5, 5}, {6, 3}, {7, 0x40},
                {8, 1}, {9, 0xFF}, {10, 0xFF}, {11, 0x41}, {12, 0x42}, {13, 2}, {14, 3},
                {15, 3}, {16, 6}, {17, 0x43}, {18, 7}});
    // Going to Codec2 and back can change the code. Matrix code 0 becomes 0xFF, and 0xFF reverses
    // to 8, which has a different text form.
    ExpectRows("matrix", ColorAspects::kV4l2ToC2ColorMatrixMap,
               {{0, 0xFF}, {1, 1}, {2, 0}, {3, 0xFF}, {4, 2}, {5, 3}, {6, 3}, {7, 4}, {8, 0xFF},
                {9, 5}, {10, 6}});
}

// Codec2 color value -> driver code, every value a table holds.
TEST(KX2V4l2TypesTest, EveryColorCodeBack) {
    struct Row {
        // A function pointer in each row lets the three lookups share one loop; the same Codec2
        // number gives different codes depending on the lookup, such as 3 giving 5, 15 or 6.
        bool (*lookup)(uint32_t, uint32_t*);
        uint32_t c2Value;
        uint32_t code;
    };
    const Row rows[] = {
        {&ColorAspects::PrimariesCode, 0xFF, 3}, {&ColorAspects::PrimariesCode, 1, 1},
        {&ColorAspects::PrimariesCode, 0, 2},    {&ColorAspects::PrimariesCode, 2, 4},
        {&ColorAspects::PrimariesCode, 3, 5},    {&ColorAspects::PrimariesCode, 4, 7},
        {&ColorAspects::PrimariesCode, 5, 8},    {&ColorAspects::PrimariesCode, 6, 9},
        {&ColorAspects::TransferCode, 0xFF, 10}, {&ColorAspects::TransferCode, 3, 15},
        {&ColorAspects::TransferCode, 0, 2},     {&ColorAspects::TransferCode, 4, 4},
        {&ColorAspects::TransferCode, 5, 5},     {&ColorAspects::TransferCode, 0x40, 7},
        {&ColorAspects::TransferCode, 1, 8},     {&ColorAspects::TransferCode, 0x41, 11},
        {&ColorAspects::TransferCode, 0x42, 12}, {&ColorAspects::TransferCode, 2, 13},
        {&ColorAspects::TransferCode, 6, 16},    {&ColorAspects::TransferCode, 0x43, 17},
        {&ColorAspects::TransferCode, 7, 18},    {&ColorAspects::MatrixCode, 0xFF, 8},
        {&ColorAspects::MatrixCode, 1, 1},       {&ColorAspects::MatrixCode, 0, 2},
        {&ColorAspects::MatrixCode, 2, 4},       {&ColorAspects::MatrixCode, 3, 6},
        {&ColorAspects::MatrixCode, 4, 7},       {&ColorAspects::MatrixCode, 5, 9},
        {&ColorAspects::MatrixCode, 6, 10},
    };
    for (const Row& r : rows) {
        // The marker is set again for each row, so a lookup that returns true without writing a
        // code is caught instead of passing on the previous row's result.
        uint32_t code = 1234;
        ASSERT_TRUE(r.lookup(r.c2Value, &code)) << std::hex << r.c2Value;
        EXPECT_EQ(code, r.code) << std::hex << r.c2Value;
    }
}

// Every text form of the three VUI code tables, and of each driver enum.
TEST(KX2V4l2TypesTest, EveryCodeText) {
    // The position in each array is the driver code, so order matters and equal texts have to be
    // repeated, as for codes 0 and 3. The closing "?" tests the first number past the table.
    const char* const primaries[] = {
        "PRIMARIES_RESERVED",    "PRIMARIES_BT709_5",     "PRIMARIES_UNSPECIFIED",
        "PRIMARIES_RESERVED",    "PRIMARIES_BT470_6_M",   "PRIMARIES_BT601_6_625",
        "PRIMARIES_BT601_6_525", "PRIMARIES_SMPTE_240M",  "PRIMARIES_GENERIC_FILM",
        "PRIMARIES_BT2020",      "?"};
    // The "?" at index 5 is a code within the range that has no text, and it has to stay there to
    // keep the later texts on their codes.
    const char* const transfers[] = {
        "TRANSFER_RESERVED",     "TRANSFER_BT709_5",          "TRANSFER_UNSPECIFIED",
        "TRANSFER_RESERVED",     "TRANSFER_BT_470_6_M",       "?",
        "TRANSFER_601_6_625",    "TRANSFER_SMPTE_240M",       "TRANSFER_LINEAR",
        "TRANSFER_LOG_100_1",    "TRANSFER_LOG_100_SQRT10_1", "TRANSFER_IEC_61966",
        "TRANSFER_BT_1361",      "TRANSFER_SRGB",             "TRANSFER_BT_2020_10",
        "TRANSFER_BT_2020_12",   "TRANSFER_SMPTE_ST2084",     "TRANSFER_SMPTE_ST428_1",
        "TRANSFER_HLG",          "?"};
    const char* const matrices[] = {
        "MATRIX_RGB",       "MATRIX_BT_709_5",      "MATRIX_UNSPECIFIED", "MATRIX_RESERVED",
        "MATRIX_FCC_47",    "MATRIX_601_6_625",     "MATRIX_601_6_525",   "MATRIX_SMPTE_240M",
        "MATRIX_Y_CG_CO",   "MATRIX_BT_2020",       "MATRIX_BT_2020_CONST", "?"};
    // The bound comes from the array, so an added text is tested without touching the loop. The
    // cast picks the Str overload, since the same number has a different text in each of the three
    // code tables.
    for (uint32_t c = 0; c < sizeof(primaries) / sizeof(primaries[0]); ++c) {
        EXPECT_STREQ(ColorAspects::Str(static_cast<zul_trom_h264_color_primaries_values>(c)),
                     primaries[c]) << c;
    }
    for (uint32_t c = 0; c < sizeof(transfers) / sizeof(transfers[0]); ++c) {
        EXPECT_STREQ(ColorAspects::Str(static_cast<zul_trom_h264_transfer_chars_values>(c)),
                     transfers[c]) << c;
    }
    for (uint32_t c = 0; c < sizeof(matrices) / sizeof(matrices[0]); ++c) {
        EXPECT_STREQ(ColorAspects::Str(static_cast<zul_trom_h264_matrix_coeff_values>(c)),
                     matrices[c]) << c;
    }

    const char* const rotations[] = {"ROT_NONE", "ROT_90", "ROT_180", "ROT_270", "?"};
    // The bounds from here on are written by hand and have to match the array lengths; a larger
    // bound would read past the end, a smaller one would leave texts untested.
    for (uint32_t v = 0; v < 5; ++v)
        EXPECT_STREQ(Str(static_cast<v4l2_mpeg_trom_video_rotation>(v)), rotations[v]) << v;
    const char* const rates[] = {"?", "VBR_VFR", "VBR_CFR", "CBR_VFR", "CBR_CFR", "?", "?", "?"};
    for (uint32_t v = 0; v < 8; ++v)
        EXPECT_STREQ(Str(static_cast<v4l2_mpeg_trom_video_rate_control>(v)), rates[v]) << v;
    const char* const slices[] = {"SLICE_MODE_SINGLE", "SLICE_MODE_MAX_MB",
                                  "SLICE_MODE_MAX_BYTES", "?"};
    for (uint32_t v = 0; v < 4; ++v)
        EXPECT_STREQ(Str(static_cast<v4l2_mpeg_video_multi_slice_mode>(v)), slices[v]) << v;
    // None of the mapped intra refresh modes, 0 to 4, has a text, and neither does 5, the first
    // number after them.
    for (uint32_t v = 0; v < 6; ++v)
        EXPECT_STREQ(Str(static_cast<v4l2_mpeg_trom_video_intra_refresh_mode>(v)), "?") << v;

    // These codes hold four characters with the first in the lowest byte: 0x34363248 is 0x48,
    // 0x32, 0x36, 0x34, which reads H264. The returned text can differ from those characters.
    const struct {
        uint32_t fourcc;
        const char* text;
    } formats[] = {
        {0x3247504D, "MPEG2"},           {0x34363248, "H264"},
        {0x3436324D, "H264_MVC"},        {0x43564548, "V4L2_PIX_FMT_HEVC"},
        {0x30385056, "V4L2_PIX_FMT_VP8"}, {0x30395056, "V4L2_PIX_FMT_VP9"},
    };
    for (const auto& f : formats)
        EXPECT_STREQ(Str(static_cast<CompressedFmt>(f.fourcc)), f.text) << std::hex << f.fourcc;
    // The last row is the NV12 code plus one, which shows that a near miss is not matched to its
    // neighbour.
    const struct {
        uint32_t fourcc;
        const char* text;
    } pictures[] = {
        {0x3231564E, "V4L2_NV12_ORNYX"}, {0x38323151, "V4L2_NV12_RAKZ"},
        {0x41323151, "V4L2_TP10_RAKZ"},  {0x30315051, "V4L2_P010_ORNYX"},
        {0x3231564F, "?"},
    };
    for (const auto& f : pictures)
        EXPECT_STREQ(Str(static_cast<PixFmtOpb>(f.fourcc)), f.text) << std::hex << f.fourcc;
    EXPECT_STREQ(Str(static_cast<OutputOrder>(0)), "V4L2_DISPLAY_ORDER");
    EXPECT_STREQ(Str(static_cast<OutputOrder>(1)), "V4L2_DECODER_ORDER");
    EXPECT_STREQ(Str(static_cast<OutputOrder>(2)), "?");
    EXPECT_STREQ(Str(static_cast<Priority>(0)), "REALTIME");
    EXPECT_STREQ(Str(static_cast<Priority>(1)), "NON-REALTIME");
    EXPECT_STREQ(Str(static_cast<Priority>(2)), "?");
    EXPECT_STREQ(Str(static_cast<PortType>(9)), "OUT");
    EXPECT_STREQ(Str(static_cast<PortType>(10)), "IN");
}

// The profile and level controls of each coded format.
TEST(KX2V4l2TypesTest, ProfileAndLevelControlsOfEveryFormat) {
    // Neither control number can be derived from the other: the level control lies below the
    // profile control for H264 and MPEG-2, above it for HEVC and VP9, and is the same one for VP8.
    const struct {
        uint32_t fourcc;
        uint32_t profile;
        uint32_t level;
    } rows[] = {
        {0x34363248, 0x990A6B, 0x990A67},  // H264
        {0x43564548, 0x992028, 0x992029},  // HEVC
        {0x3247504D, 0x992018, 0x992017},  // MPG2
        {0x30385056, 0x992014, 0x992014},  // VP80
        {0x30395056, 0x992042, 0x992043},  // VP90
    };
    for (const auto& r : rows) {
        const ProfileLevelControls* c = ProfileLevelControlsFor(r.fourcc);
        // The pointer is dereferenced right below, so a format without an entry must stop the test
        // here.
        ASSERT_NE(c, nullptr) << std::hex << r.fourcc;
        EXPECT_EQ(c->profile, r.profile) << std::hex << r.fourcc;
        EXPECT_EQ(c->level, r.level) << std::hex << r.fourcc;
    }
}

}  // namespace
