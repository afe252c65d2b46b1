/*
 * Checks how KX2ColorAspects and KX2ColorHsi choose between values coded in the stream and values
 * given by the client, convert them to wy::ColorMetaData and back, and turn them into text. Most
 * tests loop over a table of inputs and expected results, with a scoped trace naming the failing
 * row. The small helpers build Codec2 structures from plain numbers and flatten them again, so
 * that a row can also hold values the enums do not list. Where a value has no counterpart, the
 * tests pin down the fallback and the warning as well as the status.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/KX2TestUtil.h"
#include "runtime/KX2Color.h"

namespace {

using namespace kx2;

// The casts let a test pass numbers that the enums do not name, such as 200, which the fallback
// cases need.
C2ColorAspectsStruct Aspects(uint32_t range, uint32_t primaries, uint32_t transfer,
                             uint32_t matrix) {
    return C2ColorAspectsStruct(C2Color::range_t(range), C2Color::primaries_t(primaries),
                                C2Color::transfer_t(transfer), C2Color::matrix_t(matrix));
}

// Plain integers in the order range, primaries, transfer, matrix. The tables below rely on that
// order in their braces.
struct Fields {
    uint32_t range, primaries, transfer, matrix;
};

Fields Of(const C2ColorAspectsStruct& a) { return {a.range, a.primaries, a.transfer, a.matrix}; }

// EXPECT_EQ needs this operator. It sits in the same namespace as Fields so that gtest finds it by
// argument-dependent lookup, as it does the stream operator below.
bool operator==(const Fields& a, const Fields& b) {
    return a.range == b.range && a.primaries == b.primaries && a.transfer == b.transfer &&
           a.matrix == b.matrix;
}

std::ostream& operator<<(std::ostream& os, const Fields& f) {
    return os << "(" << f.range << ", " << f.primaries << ", " << f.transfer << ", " << f.matrix
              << ")";
}

TEST(KX2ColorAspects, PreferredAspects) {
    struct Case {
        const char* mime;
        Fields coded, defaults, want;
    };
    // For AVC and HEVC a nonzero coded field wins and the default fills the zeros: coded (0, 1, 0,
    // 0) with defaults (1, 6, 6, 5) gives (1, 1, 6, 5). For VP8 and VP9 the default wins and the
    // coded value fills its zeros. The choice is made field by field. The row ending in upper-case
    // VP9 follows the coded-first rule, so that spelling is not matched as VP9.
    const Case cases[] = {
        {"video/avc", {2, 1, 3, 3}, {1, 6, 6, 5}, {2, 1, 3, 3}},
        {"video/avc", {0, 1, 0, 0}, {1, 6, 6, 5}, {1, 1, 6, 5}},
        {"video/x-vnd.on2.vp9", {2, 1, 3, 3}, {1, 6, 6, 5}, {1, 6, 6, 5}},
        {"video/x-vnd.on2.vp8", {0, 1, 0, 0}, {1, 0, 6, 5}, {1, 1, 6, 5}},
        {"video/x-vnd.on2.vp9", {2, 1, 3, 3}, {0, 0, 0, 0}, {2, 1, 3, 3}},
        {"VIDEO/AVC", {2, 1, 3, 3}, {1, 6, 6, 5}, {2, 1, 3, 3}},
        {"video/x-vnd.on2.VP9", {2, 1, 3, 3}, {1, 6, 6, 5}, {2, 1, 3, 3}},
        {"video/hevc", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mime);
        C2StreamColorAspectsInfo::output coded(0u);
        // Assigning through the base struct copies the four aspects and leaves the parameter's own
        // header, with its size and index, intact.
        static_cast<C2ColorAspectsStruct&>(coded) =
            Aspects(c.coded.range, c.coded.primaries, c.coded.transfer, c.coded.matrix);
        C2StreamColorAspectsTuning::output defaults(0u);
        static_cast<C2ColorAspectsStruct&>(defaults) =
            Aspects(c.defaults.range, c.defaults.primaries, c.defaults.transfer, c.defaults.matrix);
        C2StreamColorAspectsInfo::output out(0u);
        // Starts from values that occur in no expected row, so a field the function forgets to
        // write shows up as 9.
        static_cast<C2ColorAspectsStruct&>(out) = Aspects(9, 9, 9, 9);
        ASSERT_EQ(KX2_OK, KX2ColorAspects::preferredColorAspects(c.mime, coded, defaults, &out));
        EXPECT_EQ(c.want, Of(out));
        EXPECT_EQ(0xD2001809u, uint32_t(out.index()));  // only the fields are written
        // An 8-byte parameter header plus four 32-bit fields makes 24.
        EXPECT_EQ(24u, out.size());
    }
    C2ColorAspectsStruct a;
    EXPECT_EQ(KX2_BAD_ARG, KX2ColorAspects::preferredColorAspects("video/avc", a, a, nullptr));
}

TEST(KX2ColorAspects, ToDisplayEveryMappedValue) {
    // Each map entry converts, and converts back to itself unless another
    // Codec2 value shares its display value.
    const std::pair<const std::map<uint32_t, uint32_t>*, int> maps[] = {
        {&KX2ColorAspects::kC2ToDispRangeMap, 0},
        {&KX2ColorAspects::kC2ToDispPrimariesMap, 1},
        {&KX2ColorAspects::kC2ToDispTransferMap, 2},
        {&KX2ColorAspects::kC2ToDispMatrixMap, 3},
    };
    // The sizes are fixed here because the loop below walks whatever the maps contain and would
    // not notice a missing entry.
    EXPECT_EQ(4u, KX2ColorAspects::kC2ToDispRangeMap.size());
    EXPECT_EQ(11u, KX2ColorAspects::kC2ToDispPrimariesMap.size());
    EXPECT_EQ(13u, KX2ColorAspects::kC2ToDispTransferMap.size());
    EXPECT_EQ(8u, KX2ColorAspects::kC2ToDispMatrixMap.size());
    for (const auto& m : maps) {
        for (const auto& entry : *m.first) {
            uint32_t f[4] = {1, 1, 1, 1};
            // One field takes the map key while the other three stay at 1, so a mismatch points to
            // a single map; m.second is both the field's position and the index into the results.
            f[m.second] = entry.first;
            wy::ColorMetaData md{};
            ASSERT_EQ(KX2_OK, KX2ColorAspects::convertAspectsToMetaData(
                                  Aspects(f[0], f[1], f[2], f[3]), &md));
            const uint32_t disp[4] = {md.range, md.colorPrimaries, md.transfer,
                                      md.matrixCoefficients};
            EXPECT_EQ(entry.second, disp[m.second]) << m.second << ":" << entry.first;
            C2StreamColorAspectsInfo::input back(0u);
            ASSERT_EQ(KX2_OK, KX2ColorAspects::convertMetaDataToAspects(md, &back));
            const uint32_t c2[4] = {back.range, back.primaries, back.transfer, back.matrix};
            // Limited range, 2 in Codec2, becomes display 0, and display 0 converts back to 0,
            // unspecified. It is the one entry that does not survive the round trip.
            const uint32_t want = (m.second == 0 && entry.first == 2) ? 0 : entry.first;
            EXPECT_EQ(want, c2[m.second]) << m.second << ":" << entry.first;
        }
    }
}

TEST(KX2ColorAspects, ConversionExamplesAndFallbacks) {
    struct Case {
        Fields aspects;
        uint32_t range, primaries, transfer, matrix;
        const char* warning;
    };
    const Case cases[] = {
        {{2, 6, 6, 5}, 0, 9, 16, 9, nullptr},
        {{1, 1, 1, 200}, 1, 1, 8, 2, "matrix does not exists for 200 in C2 <-> Disp map"},
        {{1, 200, 1, 1}, 1, 2, 8, 1, "Primaries does not exists for 200 in C2 <-> Disp map"},
        {{7, 1, 1, 1}, 255, 1, 8, 1, "range does not exists for 7 in C2 <-> Disp map"},
        {{1, 1, 99, 1}, 1, 1, 2, 1, "transfer does not exists for 99 in C2 <-> Disp map"},
        {{0, 0, 0, 0}, 0, 2, 2, 2, nullptr},
        {{0, 9, 0, 0}, 0, 22, 2, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aspects);
        // Created inside the loop so that the warnings counted belong to the current row.
        kx2host::LogCapture logs;
        wy::ColorMetaData md{};
        ASSERT_EQ(KX2_OK, KX2ColorAspects::convertAspectsToMetaData(
                              Aspects(c.aspects.range, c.aspects.primaries, c.aspects.transfer,
                                      c.aspects.matrix),
                              &md));
        EXPECT_EQ(c.range, md.range);
        EXPECT_EQ(c.primaries, md.colorPrimaries);
        EXPECT_EQ(c.transfer, md.transfer);
        EXPECT_EQ(c.matrix, md.matrixCoefficients);
        const size_t warnings = logs.count(ANDROID_LOG_WARN, nullptr, "does not exists");
        // An unlisted value still returns KX2_OK but must log exactly one warning: range falls
        // back to 255 and the other fields to 2. The value 0 is a listed one, so the all-zero row
        // must log nothing.
        EXPECT_EQ(c.warning ? 1u : 0u, warnings);
        if (c.warning) {
            EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, nullptr, c.warning));
        }
    }
    // Back: display range 0 gives unspecified, transfer 13 sRGB, unknown values 0.
    wy::ColorMetaData md{};
    md.range = wy::Range_Limited;
    md.transfer = wy::Transfer_sYCC;
    md.colorPrimaries = wy::ColorPrimaries(3);
    md.matrixCoefficients = wy::MatrixCoEff_YCgCo;
    C2StreamColorAspectsInfo::input back(0u);
    ASSERT_EQ(KX2_OK, KX2ColorAspects::convertMetaDataToAspects(md, &back));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ((Fields{0, 0, 2, 0}), Of(back));
}

TEST(KX2ColorAspects, Names) {
    std::string text;
    wy::ColorMetaData md{};
    md.colorPrimaries = wy::ColorPrimaries_BT2020;
    md.matrixCoefficients = wy::MatrixCoEff_BT2020;
    md.transfer = wy::Transfer_SMPTE_ST2084;
    md.range = wy::Range_Full;
    // The text runs primaries, matrix, transfer, range, which is not the order used by Fields.
    EXPECT_EQ("{ColorPrimaries_BT2020 MatrixCoEff_BT2020 Transfer_SMPTE_ST2084 Range_Full}",
              KX2ColorAspects::AsString(md, text));
    // Str is overloaded on the enum type, so the cast selects the table. A number without a name
    // gives a question mark instead of a null pointer.
    EXPECT_STREQ("?", KX2ColorAspects::Str(wy::ColorPrimaries(2)));
    EXPECT_STREQ("ColorPrimaries_SMPTE_ST428", KX2ColorAspects::Str(wy::ColorPrimaries(10)));
    EXPECT_STREQ("MatrixCoEff_Identity", KX2ColorAspects::Str(wy::MatrixCoEfficients(0)));
    EXPECT_STREQ("Transfer_sRGB", KX2ColorAspects::Str(wy::GammaTransfer(1)));
    EXPECT_STREQ("?", KX2ColorAspects::Str(wy::GammaTransfer(2)));
    EXPECT_STREQ("Range_Max", KX2ColorAspects::Str(wy::ColorRange(255)));
    EXPECT_STREQ("PRIMARIES_EBU3213", KX2ColorAspects::Str(C2Color::PRIMARIES_EBU3213));
    EXPECT_STREQ("?", KX2ColorAspects::Str(C2Color::primaries_t(9)));
    EXPECT_STREQ("MATRIX_BT2020CONSTANT", KX2ColorAspects::Str(C2Color::MATRIX_BT2020CONSTANT));
    EXPECT_STREQ("TRANSFER_ST428", KX2ColorAspects::Str(C2Color::TRANSFER_ST428));
    EXPECT_STREQ("RANGE_LIMITED", KX2ColorAspects::Str(C2Color::RANGE_LIMITED));
    EXPECT_STREQ("?", KX2ColorAspects::Str(C2Color::range_t(3)));
}

// Values are taken in the order red, green, blue, white as x, y pairs, then maximum luminance,
// minimum luminance, maxCll and maxFall. A shorter list leaves the remaining fields as the
// constructor set them; more than 12 values would index past the pointer array.
C2HdrStaticMetadataStruct Hdr(std::initializer_list<float> v) {
    C2HdrStaticMetadataStruct h;
    float* f[] = {&h.mastering.red.x,
                  &h.mastering.red.y,
                  &h.mastering.green.x,
                  &h.mastering.green.y,
                  &h.mastering.blue.x,
                  &h.mastering.blue.y,
                  &h.mastering.white.x,
                  &h.mastering.white.y,
                  &h.mastering.maxLuminance,
                  &h.mastering.minLuminance,
                  &h.maxCll,
                  &h.maxFall};
    int i = 0;
    for (float x : v) *f[i++] = x;
    return h;
}

TEST(KX2ColorHsi, PreferredHsi) {
    // The zeros mark what the stream left out: red y, maximum luminance and maxFall. Those come
    // from the client, so 0 becomes 4000 and 400 below, while the coded minimum of 0.05 and maxCll
    // of 1000 stay.
    const C2HdrStaticMetadataStruct coded =
        Hdr({0.708f, 0.0f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f, 0, 0.05f, 1000, 0});
    const C2HdrStaticMetadataStruct client =
        Hdr({0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.31f, 0.32f, 4000, 0.01f, 500, 400});
    C2StreamHdrStaticInfo::output out(0u);
    ASSERT_EQ(KX2_OK, KX2ColorHsi::preferredHsi("video/hevc", coded, client, &out));
    EXPECT_FLOAT_EQ(0.64f, out.mastering.red.x);  // coded red has a zero y: whole pair from client
    EXPECT_FLOAT_EQ(0.33f, out.mastering.red.y);
    EXPECT_FLOAT_EQ(0.17f, out.mastering.green.x);
    EXPECT_FLOAT_EQ(0.3127f, out.mastering.white.x);
    EXPECT_FLOAT_EQ(4000.0f, out.mastering.maxLuminance);
    EXPECT_FLOAT_EQ(0.05f, out.mastering.minLuminance);
    EXPECT_FLOAT_EQ(1000.0f, out.maxCll);
    EXPECT_FLOAT_EQ(400.0f, out.maxFall);
    // For VP9 the client comes first. The same output is reused, so green x must change from the
    // coded 0.17 to 0.3.
    ASSERT_EQ(KX2_OK, KX2ColorHsi::preferredHsi("video/x-vnd.on2.vp9", coded, client, &out));
    EXPECT_FLOAT_EQ(0.3f, out.mastering.green.x);
    EXPECT_FLOAT_EQ(500.0f, out.maxCll);
    EXPECT_EQ(KX2_BAD_ARG, KX2ColorHsi::preferredHsi("video/hevc", coded, client, nullptr));
}

TEST(KX2ColorHsi, ToDisplayWithExtremeValues) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        C2HdrStaticMetadataStruct hdr;
        uint32_t redX, whiteY, maxLum, minLum, cll, fall;
    };
    // Chromaticities are scaled by 50000 and minimum luminance by 10000, the rest stay in whole
    // units: 0.708 gives 35400 and 0.05 gives 500. NaN and negative values become 0, and values
    // too large become UINT32_MAX. The float 4294967295.0f is really 2^32, one past the limit, so
    // a plain cast would be undefined. In the rounding row 0.000031 * 50000 = 1.55 gives 2, and
    // 0.5 gives 1, so halves go up and not to the nearest even number.
    const Case cases[] = {
        {"typical",
         Hdr({0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f, 1000.4f, 0.05f, 1000,
              400}),
         35400, 16450, 1000, 500, 1000, 400},
        {"nan", Hdr({nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan}), 0, 0, 0, 0, 0,
         0},
        {"negative", Hdr({-0.5f, 0, 0, 0, 0, 0, 0, -1, -1000, -0.05f, -1, -inf}), 0, 0, 0, 0, 0, 0},
        {"huge", Hdr({1e30f, 0, 0, 0, 0, 0, 0, inf, 5e9f, 1e6f, inf, 4294967295.0f}), UINT32_MAX,
         UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX},
        {"rounding", Hdr({0.000031f, 0, 0, 0, 0, 0, 0, 0.000049f, 0.49f, 0.00016f, 0.5f, 1.5f}), 2,
         2, 0, 2, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wy::ColorMetaData md{};
        // Set beforehand so that the last check in the loop can show the conversion leaves
        // unrelated fields alone.
        md.colorPrimaries = wy::ColorPrimaries_BT2020;
        ASSERT_EQ(KX2_OK, KX2ColorHsi::convertHsiToMetaData(c.hdr, &md));
        EXPECT_TRUE(md.masteringDisplayInfo.colorVolumeSEIEnabled);
        EXPECT_TRUE(md.contentLightLevel.lightLevelSEIEnabled);
        EXPECT_EQ(c.redX, md.masteringDisplayInfo.primaries[0][0]);
        EXPECT_EQ(c.whiteY, md.masteringDisplayInfo.whitePoint[1]);
        EXPECT_EQ(c.maxLum, md.masteringDisplayInfo.maxDisplayLuminance);
        EXPECT_EQ(c.minLum, md.masteringDisplayInfo.minDisplayLuminance);
        EXPECT_EQ(c.cll, md.contentLightLevel.maxContentLightLevel);
        EXPECT_EQ(c.fall, md.contentLightLevel.maxFrameAverageLightLevel);
        EXPECT_EQ(wy::ColorPrimaries_BT2020, md.colorPrimaries);  // other fields left alone
    }
    // For metadata that carries no HDR values the reverse conversion reports KX2_OMITTED, and the
    // 0.5 shows that the target was not cleared.
    C2HdrStaticMetadataStruct untouched = Hdr({0.5f});
    wy::ColorMetaData md{};
    EXPECT_EQ(KX2_OMITTED, KX2ColorHsi::convertMetaDataToHsi(md, &untouched));
    EXPECT_FLOAT_EQ(0.5f, untouched.mastering.red.x);
}

TEST(KX2ColorHsi, Text) {
    std::string text;
    const auto h = Hdr(
        {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f, 1000, 0.05f, 1000, 400});
    // The line is built in 128 bytes: what does not fit is cut.
    const std::string full =
        "R(0.70800, 0.29200) G(0.17000, 0.79700) B(0.13100, 0.04600) W(0.31270, 0.32900) : "
        "Lum(min=0.050000 max=1000.000000) maxCll=1000.000000 maxFall=400.000000";
    // One of the 128 bytes is the terminator, which leaves 127 of the 153 characters. The text
    // therefore stops after "maxCll=1000", without its decimals or maxFall.
    EXPECT_EQ(full.substr(0, 127), KX2ColorHsi::AsString(h, text));
}

}  // namespace
