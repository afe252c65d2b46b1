// Chooses color aspects and HDR static metadata between the bitstream and the client, translates
// the result into wy::ColorMetaData, and formats both for logs. Four ordered maps drive the aspect
// translation: forward by key lookup with a fallback, backward by scanning for the display value,
// so the backward direction can lose detail. HDR values are floats that ToUnits() scales to
// rounded, saturated integers. The two convert-to-metadata functions write separate fields of the
// same structure, so they can be applied to it in either order. Apart from the constant tables and
// maps no state is kept.
#define LOG_TAG "KX2Color"

#include "runtime/KX2Color.h"

#include <cmath>
#include <cstdio>

#include "runtime/KX2Log.h"
#include "runtime/KX2NameTable.h"

namespace kx2 {

namespace {

// Names for logging only; the conversions use the maps further down. The value 2, which those maps
// give for unspecified primaries, matrix and transfer, has no entry in the display tables.
const KX2Name kDispPrimaries[] = {
    {1, "ColorPrimaries_BT709_5"},     {4, "ColorPrimaries_BT470_6M"},
    {5, "ColorPrimaries_BT601_6_625"}, {6, "ColorPrimaries_BT601_6_525"},
    {7, "ColorPrimaries_SMPTE_240M"},  {8, "ColorPrimaries_GenericFilm"},
    {9, "ColorPrimaries_BT2020"},      {10, "ColorPrimaries_SMPTE_ST428"},
    {11, "ColorPrimaries_AdobeRGB"},   {12, "ColorPrimaries_DCIP3"},
    {22, "ColorPrimaries_EBU3213"},    {255, "ColorPrimaries_Max"},
};

const KX2Name kDispMatrix[] = {
    {0, "MatrixCoEff_Identity"},        {1, "MatrixCoEff_BT709_5"},
    {4, "MatrixCoeff_FCC_73_682"},      {5, "MatrixCoEff_BT601_6_625"},
    {6, "MatrixCoEff_BT601_6_525"},     {7, "MatrixCoEff_SMPTE240M"},
    {8, "MatrixCoEff_YCgCo"},           {9, "MatrixCoEff_BT2020"},
    {10, "MatrixCoEff_BT2020Constant"}, {11, "MatrixCoEff_BT601_6_Unadjusted"},
    {12, "MatrixCoEff_DCIP3"},          {13, "MatrixCoEff_Chroma_NonConstant"},
    {255, "MatrixCoEff_Max"},
};

const KX2Name kDispTransfer[] = {
    {1, "Transfer_sRGB"},        {4, "Transfer_Gamma2_2"},      {5, "Transfer_Gamma2_8"},
    {6, "Transfer_SMPTE_170M"},  {7, "Transfer_SMPTE_240M"},    {8, "Transfer_Linear"},
    {9, "Transfer_Log"},         {10, "Transfer_Log_Sqrt"},     {11, "Transfer_XvYCC"},
    {12, "Transfer_BT1361"},     {13, "Transfer_sYCC"},         {14, "Transfer_BT2020_2_1"},
    {15, "Transfer_BT2020_2_2"}, {16, "Transfer_SMPTE_ST2084"}, {17, "Transfer_ST_428"},
    {18, "Transfer_HLG"},        {255, "Transfer_Max"},
};

const KX2Name kDispRange[] = {{0, "Range_Limited"}, {1, "Range_Full"}, {255, "Range_Max"}};

const KX2Name kC2Primaries[] = {
    {0, "PRIMARIES_UNSPECIFIED"}, {1, "PRIMARIES_BT709"},     {2, "PRIMARIES_BT470_M"},
    {3, "PRIMARIES_BT601_625"},   {4, "PRIMARIES_BT601_525"}, {5, "PRIMARIES_GENERIC_FILM"},
    {6, "PRIMARIES_BT2020"},      {7, "PRIMARIES_RP431"},     {8, "PRIMARIES_EBU3213"},
    {255, "PRIMARIES_OTHER"},
};

const KX2Name kC2Matrix[] = {
    {0, "MATRIX_UNSPECIFIED"},    {1, "MATRIX_BT709"},     {2, "MATRIX_FCC47_73_682"},
    {3, "MATRIX_BT601"},          {4, "MATRIX_SMPTE240M"}, {5, "MATRIX_BT2020"},
    {6, "MATRIX_BT2020CONSTANT"}, {255, "MATRIX_OTHER"},
};

// The values are not contiguous: they jump from 7 to 64, so this table cannot be indexed by value.
const KX2Name kC2Transfer[] = {
    {0, "TRANSFER_UNSPECIFIED"}, {1, "TRANSFER_LINEAR"},  {2, "TRANSFER_SRGB"},
    {3, "TRANSFER_170M"},        {4, "TRANSFER_GAMMA22"}, {5, "TRANSFER_GAMMA28"},
    {6, "TRANSFER_ST2084"},      {7, "TRANSFER_HLG"},     {64, "TRANSFER_240M"},
    {65, "TRANSFER_XVYCC"},      {66, "TRANSFER_BT1361"}, {67, "TRANSFER_ST428"},
    {255, "TRANSFER_OTHER"},
};

const KX2Name kC2Range[] = {
    {0, "RANGE_UNSPECIFIED"}, {1, "RANGE_FULL"}, {2, "RANGE_LIMITED"}, {255, "RANGE_OTHER"}};

// Display value for a Codec2 value, or the fallback with a warning.
uint32_t ToDisp(const std::map<uint32_t, uint32_t>& map, uint32_t value, uint32_t fallback,
                const char* what) {
    // A missing value is not an error for the caller: it is logged and replaced, and the
    // conversion goes on.
    auto it = map.find(value);
    if (it != map.end()) return it->second;
    KX2_LOGW_T(nullptr, "%s does not exists for %d in C2 <-> Disp map", what, int(value));
    return fallback;
}

// The first Codec2 value (in value order) that gives the display value; 0
// when none does.
uint32_t ToC2(const std::map<uint32_t, uint32_t>& map, uint32_t disp) {
    // The maps are keyed by the Codec2 value, so the reverse direction has to walk them. Order
    // matters when two keys share a display value: Range_Limited belongs to both RANGE_UNSPECIFIED
    // (0) and RANGE_LIMITED (2), and the walk returns 0. A display value with no entry, such as
    // matrix 8 (MatrixCoEff_YCgCo), also gives 0, which is the unspecified value in each Codec2
    // table.
    for (const auto& entry : map) {
        if (entry.second == disp) return entry.first;
    }
    return 0;
}

// The match is exact and case-sensitive; any other spelling is treated as a non-VP type and gives
// priority to the coded values.
bool IsVp(const std::string& mime) {
    return mime == "video/x-vnd.on2.vp8" || mime == "video/x-vnd.on2.vp9";
}

// Chromaticity pairs in their order.
C2ColorXyStruct* Pair(C2HdrStaticMetadataStruct* h, int i) {
    // The order is red, green, blue, white, and `i` must be 0 to 3, as there is no bounds check.
    // This overload returns a pointer into the caller's structure so that preferredHsi() can write
    // through it; the const one below must keep the same order.
    C2ColorXyStruct* pairs[] = {&h->mastering.red, &h->mastering.green, &h->mastering.blue,
                                &h->mastering.white};
    return pairs[i];
}

const C2ColorXyStruct& Pair(const C2HdrStaticMetadataStruct& h, int i) {
    const C2ColorXyStruct* pairs[] = {&h.mastering.red, &h.mastering.green, &h.mastering.blue,
                                      &h.mastering.white};
    return *pairs[i];
}

}  // namespace

// Unspecified maps to the literal 2, the same number convertAspectsToMetaData() uses as fallback,
// so unknown and unspecified primaries look alike in the metadata.
const std::map<uint32_t, uint32_t> KX2ColorAspects::kC2ToDispPrimariesMap = {
    {C2Color::PRIMARIES_UNSPECIFIED, 2},
    {C2Color::PRIMARIES_BT709, wy::ColorPrimaries_BT709_5},
    {C2Color::PRIMARIES_BT470_M, wy::ColorPrimaries_BT470_6M},
    {C2Color::PRIMARIES_BT601_625, wy::ColorPrimaries_BT601_6_625},
    {C2Color::PRIMARIES_BT601_525, wy::ColorPrimaries_BT601_6_525},
    {C2Color::PRIMARIES_GENERIC_FILM, wy::ColorPrimaries_GenericFilm},
    {C2Color::PRIMARIES_BT2020, wy::ColorPrimaries_BT2020},
    {C2Color::PRIMARIES_RP431, wy::ColorPrimaries_AdobeRGB},
    {C2Color::PRIMARIES_EBU3213, wy::ColorPrimaries_DCIP3},
    {9, wy::ColorPrimaries_EBU3213},
    {C2Color::PRIMARIES_OTHER, wy::ColorPrimaries_Max},
};

// Codec2 has a single BT601 matrix, which goes to the 625-line display value (5). The 525-line one
// (6) is not produced here, and ToC2() finds no entry for it and returns 0.
const std::map<uint32_t, uint32_t> KX2ColorAspects::kC2ToDispMatrixMap = {
    {C2Color::MATRIX_UNSPECIFIED, 2},
    {C2Color::MATRIX_BT709, wy::MatrixCoEff_BT709_5},
    {C2Color::MATRIX_FCC47_73_682, wy::MatrixCoeff_FCC_73_682},
    {C2Color::MATRIX_BT601, wy::MatrixCoEff_BT601_6_625},
    {C2Color::MATRIX_SMPTE240M, wy::MatrixCoEff_SMPTE240M},
    {C2Color::MATRIX_BT2020, wy::MatrixCoEff_BT2020},
    {C2Color::MATRIX_BT2020CONSTANT, wy::MatrixCoEff_BT2020Constant},
    {C2Color::MATRIX_OTHER, wy::MatrixCoEff_Max},
};

const std::map<uint32_t, uint32_t> KX2ColorAspects::kC2ToDispTransferMap = {
    {C2Color::TRANSFER_UNSPECIFIED, 2},
    {C2Color::TRANSFER_LINEAR, wy::Transfer_Linear},
    {C2Color::TRANSFER_SRGB, wy::Transfer_sYCC},
    {C2Color::TRANSFER_170M, wy::Transfer_SMPTE_170M},
    {C2Color::TRANSFER_GAMMA22, wy::Transfer_Gamma2_2},
    {C2Color::TRANSFER_GAMMA28, wy::Transfer_Gamma2_8},
    {C2Color::TRANSFER_ST2084, wy::Transfer_SMPTE_ST2084},
    {C2Color::TRANSFER_HLG, wy::Transfer_HLG},
    {C2Color::TRANSFER_240M, wy::Transfer_SMPTE_240M},
    {C2Color::TRANSFER_XVYCC, wy::Transfer_XvYCC},
    {C2Color::TRANSFER_BT1361, wy::Transfer_BT1361},
    {C2Color::TRANSFER_ST428, wy::Transfer_ST_428},
    {C2Color::TRANSFER_OTHER, wy::Transfer_Max},
};

// Unspecified range is shown as limited, unlike the other three maps, where unspecified has a
// display value of its own.
const std::map<uint32_t, uint32_t> KX2ColorAspects::kC2ToDispRangeMap = {
    {C2Color::RANGE_UNSPECIFIED, wy::Range_Limited},
    {C2Color::RANGE_FULL, wy::Range_Full},
    {C2Color::RANGE_LIMITED, wy::Range_Limited},
    {C2Color::RANGE_OTHER, wy::Range_Max},
};

KX2Status KX2ColorAspects::preferredColorAspects(const std::string& mime,
                                                 const C2ColorAspectsStruct& coded,
                                                 const C2ColorAspectsStruct& defaults,
                                                 C2ColorAspectsStruct* out) {
    if (!out) {
        KX2_LOGE("preferredColorAspects: null output");
        return KX2_BAD_ARG;
    }
    // VP8 and VP9 swap the roles of the two sources; the rest of the function does not need to
    // know which is which.
    const C2ColorAspectsStruct& first = IsVp(mime) ? defaults : coded;
    const C2ColorAspectsStruct& second = IsVp(mime) ? coded : defaults;
    // Each field is decided by itself, so the result can mix both sources. For VP9 with default
    // primaries 1 and range 0, and coded primaries 6 and range 2, the output has primaries 1 and
    // range 2. Each statement reads only the field it writes, so `out` may be the same object as
    // either input. If both are 0 the field stays 0, unspecified.
    out->range = first.range ? first.range : second.range;
    out->primaries = first.primaries ? first.primaries : second.primaries;
    out->transfer = first.transfer ? first.transfer : second.transfer;
    out->matrix = first.matrix ? first.matrix : second.matrix;
    return KX2_OK;
}

KX2Status KX2ColorAspects::convertAspectsToMetaData(const C2ColorAspectsStruct& aspects,
                                                    wy::ColorMetaData* md) {
    if (!md) {
        KX2_LOGE("convertAspectsToMetaData: null output");
        return KX2_BAD_ARG;
    }
    // Unknown values do not fail the call: ToDisp() substitutes 2 and KX2_OK is still returned. As
    // an example of a known one, PRIMARIES_BT2020 is 6 in Codec2 and becomes 9 for the display.
    md->colorPrimaries =
        wy::ColorPrimaries(ToDisp(kC2ToDispPrimariesMap, aspects.primaries, 2, "Primaries"));
    md->matrixCoefficients =
        wy::MatrixCoEfficients(ToDisp(kC2ToDispMatrixMap, aspects.matrix, 2, "matrix"));
    md->transfer = wy::GammaTransfer(ToDisp(kC2ToDispTransferMap, aspects.transfer, 2, "transfer"));
    // The fallback differs here: 2 is no range value in the tables above, so an unknown range
    // becomes 255, the number of Range_Max.
    md->range = wy::ColorRange(ToDisp(kC2ToDispRangeMap, aspects.range, 255, "range"));
    return KX2_OK;
}

KX2Status KX2ColorAspects::convertMetaDataToAspects(const wy::ColorMetaData& md,
                                                    C2ColorAspectsStruct* aspects) {
    if (!aspects) {
        KX2_LOGE("convertMetaDataToAspects: null output");
        return KX2_BAD_ARG;
    }
    // Values without a Codec2 counterpart come back as 0, so a caller can pass the result to
    // preferredColorAspects() and have those fields filled from the other source.
    aspects->range = C2Color::range_t(ToC2(kC2ToDispRangeMap, md.range));
    aspects->primaries = C2Color::primaries_t(ToC2(kC2ToDispPrimariesMap, md.colorPrimaries));
    aspects->transfer = C2Color::transfer_t(ToC2(kC2ToDispTransferMap, md.transfer));
    aspects->matrix = C2Color::matrix_t(ToC2(kC2ToDispMatrixMap, md.matrixCoefficients));
    return KX2_OK;
}

std::string& KX2ColorAspects::AsString(const wy::ColorMetaData& md, std::string& out) {
    // The longest names in the display tables take 26, 30, 21 and 13 characters; with three spaces
    // and two braces that is 95, so the buffer has room. A longer name added later would be cut by
    // snprintf, not overflow.
    char text[128];
    snprintf(text, sizeof(text), "{%s %s %s %s}", Str(md.colorPrimaries),
             Str(md.matrixCoefficients), Str(md.transfer), Str(md.range));
    out = text;
    // Returning the caller's string lets the call stand inside a log statement, while the text
    // lives as long as that string.
    return out;
}

// The overload is picked by enum type, which matters because the same number has different names:
// 1 is Range_Full for the display and RANGE_FULL in Codec2, but 2 is RANGE_LIMITED only in the
// latter. A plain integer has to be cast to the right enum first.
const char* KX2ColorAspects::Str(wy::ColorPrimaries v) { return FindName(kDispPrimaries, v, "?"); }
const char* KX2ColorAspects::Str(wy::MatrixCoEfficients v) { return FindName(kDispMatrix, v, "?"); }
const char* KX2ColorAspects::Str(wy::GammaTransfer v) { return FindName(kDispTransfer, v, "?"); }
const char* KX2ColorAspects::Str(wy::ColorRange v) { return FindName(kDispRange, v, "?"); }
const char* KX2ColorAspects::Str(C2Color::primaries_t v) { return FindName(kC2Primaries, v, "?"); }
const char* KX2ColorAspects::Str(C2Color::matrix_t v) { return FindName(kC2Matrix, v, "?"); }
const char* KX2ColorAspects::Str(C2Color::transfer_t v) { return FindName(kC2Transfer, v, "?"); }
const char* KX2ColorAspects::Str(C2Color::range_t v) { return FindName(kC2Range, v, "?"); }

KX2Status KX2ColorHsi::preferredHsi(const std::string& mime, const C2HdrStaticMetadataStruct& coded,
                                    const C2HdrStaticMetadataStruct& client,
                                    C2HdrStaticMetadataStruct* out) {
    if (!out) {
        KX2_LOGE("preferredHsi: null output");
        return KX2_BAD_ARG;
    }
    const C2HdrStaticMetadataStruct& first = IsVp(mime) ? client : coded;
    const C2HdrStaticMetadataStruct& second = IsVp(mime) ? coded : client;
    // A pair with either coordinate at 0 counts as unset and is replaced whole, since an x from
    // one source and a y from the other would describe a color neither of them meant. With first
    // red (0.68, 0) and second red (0.708, 0.292), the output is (0.708, 0.292). The second pair
    // is taken as it is, even if it is zero too.
    for (int i = 0; i < 4; ++i) {
        const C2ColorXyStruct& a = Pair(first, i);
        *Pair(out, i) = (a.x != 0.0f && a.y != 0.0f) ? a : Pair(second, i);
    }
    // Zero means unset for the luminances and light levels, and each one falls back alone. A NaN
    // compares unequal to 0 and is therefore kept; ToUnits() later turns it into 0.
    auto pick = [](float a, float b) { return a != 0.0f ? a : b; };
    out->mastering.maxLuminance = pick(first.mastering.maxLuminance, second.mastering.maxLuminance);
    out->mastering.minLuminance = pick(first.mastering.minLuminance, second.mastering.minLuminance);
    out->maxCll = pick(first.maxCll, second.maxCll);
    out->maxFall = pick(first.maxFall, second.maxFall);
    return KX2_OK;
}

uint32_t KX2ColorHsi::ToUnits(float value, double unit) {
    // Adding half a unit before the truncating cast rounds to nearest. It is needed because floats
    // often lie just below the decimal they stand for: 0.0001f / 0.0001 is about 0.99999997, which
    // would truncate to 0, but with 0.5 added becomes 1.4999 and gives 1.
    const double scaled = double(value) / unit + 0.5;
    // The negated comparison is deliberate in effect: each comparison with NaN is false, so
    // `scaled < 1.0` would let NaN through to the cast.
    if (!(scaled >= 1.0)) return 0;  // NaN, negative or rounding to 0
    // Casting a double outside the range of uint32_t is undefined behavior, so large values and
    // infinity must be caught before it.
    if (scaled >= 4294967295.0) return UINT32_MAX;
    return uint32_t(scaled);
}

KX2Status KX2ColorHsi::convertHsiToMetaData(const C2HdrStaticMetadataStruct& hsi,
                                            wy::ColorMetaData* md) {
    if (!md) {
        KX2_LOGE("convertHsiToMetaData: null output");
        return KX2_BAD_ARG;
    }
    // Chromaticities are stored in steps of 0.00002, so a white x of 0.3127 becomes 15635. Maximum
    // luminance and the light levels use whole units, minimum luminance steps of 0.0001: 1000
    // stays 1000, while 0.005 becomes 50. Readers of the metadata must apply the same scales.
    constexpr double kChromaUnit = 0.00002;
    wy::MasteringDisplay& m = md->masteringDisplayInfo;
    // The flag is set whatever the values are, so an all-zero input still yields metadata marked
    // as present. A caller that has no HDR information should not call this function.
    m.colorVolumeSEIEnabled = true;
    // Only indexes 0 to 2 go into `primaries`, as red, green and blue; index 3 of Pair() is the
    // white point, which has its own field.
    for (int i = 0; i < 3; ++i) {
        m.primaries[i][0] = ToUnits(Pair(hsi, i).x, kChromaUnit);
        m.primaries[i][1] = ToUnits(Pair(hsi, i).y, kChromaUnit);
    }
    m.whitePoint[0] = ToUnits(hsi.mastering.white.x, kChromaUnit);
    m.whitePoint[1] = ToUnits(hsi.mastering.white.y, kChromaUnit);
    m.maxDisplayLuminance = ToUnits(hsi.mastering.maxLuminance, 1.0);
    m.minDisplayLuminance = ToUnits(hsi.mastering.minLuminance, 0.0001);
    md->contentLightLevel.lightLevelSEIEnabled = true;
    md->contentLightLevel.maxContentLightLevel = ToUnits(hsi.maxCll, 1.0);
    md->contentLightLevel.maxFrameAverageLightLevel = ToUnits(hsi.maxFall, 1.0);
    return KX2_OK;
}

KX2Status KX2ColorHsi::convertMetaDataToHsi(const wy::ColorMetaData& md,
                                            C2HdrStaticMetadataStruct* hsi) {
    (void)md;
    (void)hsi;
    return KX2_OMITTED;
}

std::string& KX2ColorHsi::AsString(const C2HdrStaticMetadataStruct& hsi, std::string& out) {
    // The line is kept to 127 characters (a 128-byte log buffer); the
    // chromaticities come first, the luminances after them.
    constexpr size_t kMaxText = 127;
    const auto& m = hsi.mastering;
    char part[kMaxText + 1];
    int n = snprintf(part, sizeof(part),
                     "R(%0.5f, %0.5f) G(%0.5f, %0.5f) B(%0.5f, %0.5f) W(%0.5f, %0.5f)", m.red.x,
                     m.red.y, m.green.x, m.green.y, m.blue.x, m.blue.y, m.white.x, m.white.y);
    // snprintf returns a negative number on failure and then `part` cannot be relied on, so the
    // line starts out empty instead.
    out = n > 0 ? part : "";
    n = snprintf(part, sizeof(part), " : Lum(min=%f max=%f) maxCll=%f maxFall=%f", m.minLuminance,
                 m.maxLuminance, hsi.maxCll, hsi.maxFall);
    if (n > 0) out += part;
    // Ordinary values already reach the limit. Four pairs such as (0.68000, 0.32000) take 79
    // characters; with min 0.005 and max 1000 the text up to "maxCll=" brings it to 123, so a
    // maxCll of 1000 keeps just its four digits and maxFall is dropped.
    if (out.size() > kMaxText) out.resize(kMaxText);
    return out;
}

}  // namespace kx2
