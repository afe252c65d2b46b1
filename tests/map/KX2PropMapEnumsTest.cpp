// The static conversions: media types to buffer formats, rate-control modes
// and color aspects between the library's numbering and Codec2's.
#include <gtest/gtest.h>

#include <vector>

#include "params/map/KX2CodecPropMap.h"

namespace kx2 {
namespace {

using M = KX2CodecPropMap;

// Feeds tables of numbers and strings to the map's static conversions and compares the results as
// plain integers. No map instance is needed. The enum inputs are cast from raw numbers, so the
// tables also cover values without a counterpart and fix the fallback for them, which differs
// between conversions and sometimes between the two directions of one conversion.
TEST(PropMapEnums, MimeToBufferFormat) {
    struct Case {
        const char* mime;
        uint32_t code;
    };
    // Matching ignores case but needs the whole string: a trailing space or a bare "avc" gives 0,
    // the result for an unknown type.
    const std::vector<Case> cases = {
        {"video/avc", 260},
        {"VIDEO/AVC", 260},
        {"Video/HeVc", 262},
        {"video/3gpp", 259},
        {"video/hevc", 262},
        {"video/x-vnd.on2.vp8", 263},
        {"video/x-vnd.on2.vp9", 264},
        {"video/mp4v-es", 258},
        {"video/mpeg2", 257},
        {"video/raw", 514},
        {"video/avc ", 0},
        {"avc", 0},
        {"", 0},
        {"video/av1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(M::MimeToBufferFormat(c.mime), c.code) << c.mime;
}

TEST(PropMapEnums, RateControlModes) {
    // Library mode -> Codec2 mode.
    const std::vector<std::pair<uint32_t, uint32_t>> toC2 = {
        {0, 3}, {1, 3}, {2, 1}, {3, 2},          {4, 0},         {5, 3},
        {6, 3}, {7, 7}, {8, 3}, {0x7fffffff, 3}, {0xffffffff, 3}};
    // Modes without a counterpart become Codec2 mode 3.
    for (auto [kx, c2] : toC2) EXPECT_EQ(uint32_t(M::GetC2RcMode(KXBitRateMode(kx))), c2) << kx;
    // Codec2 mode -> library mode.
    const std::vector<std::pair<uint32_t, uint32_t>> toKx = {
        {0, 4}, {1, 2}, {2, 3}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 7}, {8, 1}, {0xffffffff, 1}};
    // Here the fallback is library mode 1, which itself maps to Codec2 mode 3, so the two
    // fallbacks agree.
    for (auto [c2, kx] : toKx) {
        EXPECT_EQ(uint32_t(M::GetKx2RcMode(C2Config::bitrate_mode_t(c2))), kx) << c2;
    }
    // Only these five survive the way there and back, for example 4 to 0 to 4. Mode 5 would come
    // back as 1, by way of 3.
    for (uint32_t named : {1u, 2u, 3u, 4u, 7u}) {
        EXPECT_EQ(uint32_t(M::GetKx2RcMode(M::GetC2RcMode(KXBitRateMode(named)))), named);
    }
}

TEST(PropMapEnums, ColorAspects) {
    // Range and matrix have one expected column because both directions give the same number;
    // primaries and transfer need one for each direction.
    struct Case {
        uint32_t in;
        uint32_t primC2, primKx, range, transC2, transKx, matrix;
    };
    // One row per input: what each conversion makes of it.
    const std::vector<Case> cases = {
        // in   C2prim Kxprim range C2trans Kxtrans matrix
        {0, 0, 0, 0, 0, 0, 0},          {1, 1, 1, 1, 1, 1, 1},
        {2, 2, 2, 2, 2, 2, 2},          {5, 255, 129, 0, 5, 5, 5},
        {6, 6, 6, 0, 6, 6, 6},          {7, 7, 7, 0, 7, 7, 255},
        {8, 8, 8, 0, 0, 255, 255},      {9, 255, 255, 0, 0, 255, 255},
        {63, 255, 255, 0, 0, 255, 255}, {64, 255, 255, 0, 64, 64, 255},
        {67, 255, 255, 0, 67, 67, 255}, {68, 255, 255, 0, 0, 255, 255},
        {129, 5, 255, 0, 0, 255, 255},  {255, 255, 255, 0, 0, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The numberings part at one place: Codec2's 5 is the library's 129. The same number 5
        // taken as a library value has no counterpart and gives 255.
        EXPECT_EQ(uint32_t(M::GetC2Primaries(KxColorPrimaries(c.in))), c.primC2);
        EXPECT_EQ(uint32_t(M::GetKx2Primaries(C2Color::primaries_t(c.in))), c.primKx);
        // Values above 2 fall back to 0.
        EXPECT_EQ(uint32_t(M::GetC2Range(KxColorRange(c.in))), c.range);
        EXPECT_EQ(uint32_t(M::GetKx2Range(C2Color::range_t(c.in))), c.range);
        // The fallback depends on the direction: 8 becomes 0 towards Codec2 but 255 towards the
        // library.
        EXPECT_EQ(uint32_t(M::GetC2Transfer(KxColorTransfer(c.in))), c.transC2);
        EXPECT_EQ(uint32_t(M::GetKx2Transfer(C2Color::transfer_t(c.in))), c.transKx);
        EXPECT_EQ(uint32_t(M::GetC2Matrix(KxColorMatrix(c.in))), c.matrix);
        EXPECT_EQ(uint32_t(M::GetKx2Matrix(C2Color::matrix_t(c.in))), c.matrix);
    }
}

}  // namespace
}  // namespace kx2
