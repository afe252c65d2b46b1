/*
 * Checks the texts that enum values and buffer flags are turned into for printing. Known values
 * map to fixed names; unknown ones must still give readable text, either a plain question mark or
 * the value in hexadecimal. Results are compared by content, and one test checks how long a
 * returned pointer stays usable.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/KX2Str.h"

namespace {

using namespace kx2;

// Holding std::string copies each text while the table is being built. A later call to the same
// function, as with the two unknown rotations, therefore cannot change an earlier row.
struct TextCase {
    std::string actual;
    std::string expected;
};

TEST(EnumTexts, KnownAndUnknownValues) {
    // Pixel formats and component kinds answer "?" for unknown values, while the other enums show
    // the number in uppercase hexadecimal. The MAX enumerators count as unknown, so ROTATION_MAX
    // prints as 0x4. Negative values appear as their 32-bit pattern: -1 becomes 0xFFFFFFFF.
    const TextCase cases[] = {
        {PixFormat::Str(0), "?"},
        {PixFormat::Str(PixFormat::ORNYX_NV12_RAKZ), "ORNYX_NV12_RAKZ"},
        {PixFormat::Str(PixFormat::YV12), "YV12"},
        {PixFormat::Str(PixFormat::RGBA8888_RAKZ), "RGBA8888_RAKZ"},
        {PixFormat::Str(PixFormat::TP10_RAKZ), "TP10_RAKZ"},
        {PixFormat::Str(2), "?"},
        {Str(ComponentKind::OTHER), "OTHER"},
        {Str(ComponentKind::DECODER), "DECODER"},
        {Str(ComponentKind::ENCODER), "ENCODER"},
        {Str(static_cast<ComponentKind>(3)), "?"},
        {Str(ComponentKind::FILTER), "FILTER"},
        {Str(static_cast<ComponentKind>(8)), "?"},
        {Str(static_cast<VideoProfileType>(0x5003)), "?? (0x5003)"},
        {Str(HEVC_PROFILE_MAIN_STILL_PIC), "HEVC_MAIN_STLL"},
        {Str(AVC_PROFILE_CONSTRAINT_HIGH), "AVC_CHP"},
        {Str(VP8_PROFILE_MAIN), "VP8_MAIN"},
        {Str(MPEG2_PROFILE_422), "MPEG2_422"},
        {Str(AVC_LEVEL_1b), "1B"},
        {Str(AVC_LEVEL_52), "5.2"},
        {Str(static_cast<VideoLevelType>(0x5011)), "?? (0x5011)"},
        {Str(HEVC_LEVEL_MAIN_TIER_LEVEL62), "Main 6.2"},
        {Str(HEVC_LEVEL_HIGH_TIER_LEVEL4), "High 4.0"},
        {Str(HEVC_LEVEL_HIGH_TIER_LEVEL1), "High 1.0"},
        {Str(HEVC_LEVEL_HIGH_TIER_LEVEL62), "High 6.2"},
        {Str(static_cast<VideoLevelType>(0x6108)), "?? (0x6108)"},
        {Str(VP8_LEVEL_VERSION_1), "V1"},
        {Str(MPEG2_LEVEL_H14), "H-14"},
        {Str(IR_TYPE_CYCLIC_ADAPTIVE), "Cyclic-Adaptive"},
        {Str(IR_TYPE_MAX), "?? (0x70000003)"},
        {Str(ROTATION_270), "270"},
        {Str(ROTATION_MAX), "?? (0x4)"},
        {Str(static_cast<RotationType>(-1)), "?? (0xFFFFFFFF)"},
        {Str(RC_MODE_CBR_VFR), "CBR_VFR"},
        {Str(static_cast<BitRateMode>(5)), "?? (0x5)"},
        {Str(RC_MODE_CQ), "CQ"},
        {Str(KX_RC_MODE_VBR_CFR), "KX_VBR_CFR"},
        {Str(static_cast<KXBitRateMode>(0)), "?? (0x0)"},
        {Str(KX_RC_MODE_CQ), "KX_CQ"},
        {Str(SLICEMODE_BYTE_COUNT), "BYTE_COUNT"},
        {Str(static_cast<SliceMode>(3)), "?? (0x3)"},
        {Str(DISPLAY_ORDER), "Display-order"},
        {Str(static_cast<PictureOrder>(0)), "?? (0x0)"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.expected, c.actual);
}

// The profile text is kept as a raw pointer while the level and rotation functions format unknown
// values of their own. It would be overwritten if these functions shared one buffer.
TEST(EnumTexts, UnknownTextStaysReadableAfterOtherFunctionsFormat) {
    const char* profile = Str(static_cast<VideoProfileType>(0x5005));
    Str(static_cast<VideoLevelType>(0x1234));
    Str(static_cast<RotationType>(9));
    EXPECT_STREQ("?? (0x5005)", profile);
}

// Names are appended from the lowest bit up, each with a leading bar, and a set bit without a name
// adds "|?". For example, 0x22 is 0x2 plus 0x20, giving "|EOS|EMPTY", and in 0x41 the bit 0x40 has
// no name.
TEST(BufFlagText, BitsInOrder) {
    const TextCase cases[] = {
        {BufFlag::Str(0), ""},
        {BufFlag::Str(0x1), "|CSD"},
        {BufFlag::Str(0x22), "|EOS|EMPTY"},
        {BufFlag::Str(0x41), "|CSD|?"},
        {BufFlag::Str(0x3F), "|CSD|EOS|I|CORRUPT|INPUT_PENDING|EMPTY"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.expected, c.actual);
    // The six names take 4 + 4 + 2 + 8 + 14 + 6 = 38 characters, bars included. With all bits set,
    // 58 unknown ones add two characters each, so the full text would need 154 and does not fit.
    EXPECT_EQ(38u, BufFlag::Str(0x3F).size());
    // Every bit set: 6 names and 58 question marks, cut at 127 characters.
    EXPECT_EQ(127u, BufFlag::Str(~0ull).size());
}

}  // namespace
