/*
 * Holds the lookup data with which the codec translates between the driver's numbers and the
 * library's or Codec2's enumerations, and the small functions that search it. The Str overloads
 * hand a value to NameOr together with the name table for its type; the mapper structs only expose
 * their maps, to be searched by key or through ReverseLookup. Codec2 color values go back to
 * driver codes through ReverseColor, which asks a short list of fixed choices before it scans the
 * map. The name and choice tables are constexpr arrays, but the maps are filled by constructors at
 * load time, so a static initializer in another source file must not read them.
 */
#include "codec/v4l2/KX2V4l2Types.h"

#include <C2Config.h>

#include "runtime/KX2NameTable.h"

namespace kx2 {
namespace v4l2 {

namespace {

// The table comes in by reference, so its size N is deduced and a new row needs no count kept
// elsewhere.
template <size_t N>
const char* NameOr(const KX2Name (&table)[N], uint32_t value) {
    // "?" is the fallback for a value without a row, so a log line always has something to print.
    return FindName(table, value, "?");
}


// clang-format off
constexpr KX2Name kPortNames[] = {
    {OUTPUT_PORT, "OUT"},
    {INPUT_PORT, "IN"},
};

// The texts are not uniform: HEVC, VP8 and VP9 carry the V4L2_PIX_FMT_ prefix, the first three do
// not, so a search for them needs the exact spelling. The keys are fourccs with the first letter
// in the lowest byte: 'MPG2' is 0x3247504D.
constexpr KX2Name kCompressedFmtNames[] = {
    {MPEG2, "MPEG2"},          {H264, "H264"},
    {H264_MVC, "H264_MVC"},    {HEVC, "V4L2_PIX_FMT_HEVC"},
    {VP8, "V4L2_PIX_FMT_VP8"}, {VP9, "V4L2_PIX_FMT_VP9"},
};

constexpr KX2Name kOpbNames[] = {
    {V4L2_NV12_ORNYX, "V4L2_NV12_ORNYX"},
    {V4L2_NV12_RAKZ, "V4L2_NV12_RAKZ"},
    {V4L2_TP10_RAKZ, "V4L2_TP10_RAKZ"},
    {V4L2_P010_ORNYX, "V4L2_P010_ORNYX"},
};

// Keyed by this library's OutputOrder (0 and 1), not by the driver's output-order control values,
// which are the keys of KX2VideoOutputOrderMapper.
constexpr KX2Name kOutputOrderNames[] = {
    {V4L2_DISPLAY_ORDER, "V4L2_DISPLAY_ORDER"},
    {V4L2_DECODER_ORDER, "V4L2_DECODER_ORDER"},
};

// The second text has a hyphen where the enumerator has an underscore.
constexpr KX2Name kPriorityNames[] = {
    {REALTIME, "REALTIME"},
    {NON_REALTIME, "NON-REALTIME"},
};

constexpr KX2Name kRotationNames[] = {
    {V4L2_MPEG_TROM_VIDEO_ROTATION_NONE, "ROT_NONE"},
    {V4L2_MPEG_TROM_VIDEO_ROTATION_90, "ROT_90"},
    {V4L2_MPEG_TROM_VIDEO_ROTATION_180, "ROT_180"},
    {V4L2_MPEG_TROM_VIDEO_ROTATION_270, "ROT_270"},
};

// Constant quality (7) has no text.
constexpr KX2Name kRateControlNames[] = {
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_VFR, "VBR_VFR"},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_CFR, "VBR_CFR"},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_VFR, "CBR_VFR"},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR, "CBR_CFR"},
};

constexpr KX2Name kSliceModeNames[] = {
    {V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_SINGLE, "SLICE_MODE_SINGLE"},
    {V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_MB, "SLICE_MODE_MAX_MB"},
    {V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES, "SLICE_MODE_MAX_BYTES"},
};

// The keys are the driver's numeric codes. Codes 0 and 3 share one text, so the text alone does
// not tell which of them was received.
constexpr KX2Name kPrimariesNames[] = {
    {0, "PRIMARIES_RESERVED"},
    {1, "PRIMARIES_BT709_5"},
    {2, "PRIMARIES_UNSPECIFIED"},
    {3, "PRIMARIES_RESERVED"},
    {4, "PRIMARIES_BT470_6_M"},
    {5, "PRIMARIES_BT601_6_625"},
    {6, "PRIMARIES_BT601_6_525"},
    {7, "PRIMARIES_SMPTE_240M"},
    {8, "PRIMARIES_GENERIC_FILM"},
    {9, "PRIMARIES_BT2020"},
};

// Code 5 has no text.
constexpr KX2Name kTransferNames[] = {
    {0, "TRANSFER_RESERVED"},
    {1, "TRANSFER_BT709_5"},
    {2, "TRANSFER_UNSPECIFIED"},
    {3, "TRANSFER_RESERVED"},
    {4, "TRANSFER_BT_470_6_M"},
    {6, "TRANSFER_601_6_625"},
    {7, "TRANSFER_SMPTE_240M"},
    {8, "TRANSFER_LINEAR"},
    {9, "TRANSFER_LOG_100_1"},
    {10, "TRANSFER_LOG_100_SQRT10_1"},
    {11, "TRANSFER_IEC_61966"},
    {12, "TRANSFER_BT_1361"},
    {13, "TRANSFER_SRGB"},
    {14, "TRANSFER_BT_2020_10"},
    {15, "TRANSFER_BT_2020_12"},
    {16, "TRANSFER_SMPTE_ST2084"},
    {17, "TRANSFER_SMPTE_ST428_1"},
    {18, "TRANSFER_HLG"},
};

// Code 0 has a text of its own here, although kV4l2ToC2ColorMatrixMap folds RGB into MATRIX_OTHER
// together with the reserved code and Y_CG_CO.
constexpr KX2Name kMatrixNames[] = {
    {0, "MATRIX_RGB"},
    {1, "MATRIX_BT_709_5"},
    {2, "MATRIX_UNSPECIFIED"},
    {3, "MATRIX_RESERVED"},
    {4, "MATRIX_FCC_47"},
    {5, "MATRIX_601_6_625"},
    {6, "MATRIX_601_6_525"},
    {7, "MATRIX_SMPTE_240M"},
    {8, "MATRIX_Y_CG_CO"},
    {9, "MATRIX_BT_2020"},
    {10, "MATRIX_BT_2020_CONST"},
};

// ProfileLevelControlsFor hands out the address of `controls` inside a row, so the rows must stay
// in static storage.
struct FormatControls {
    uint32_t fourcc;
    ProfileLevelControls controls;
};

// VP8 writes profile and level to the same control, level after profile.
constexpr FormatControls kFormatControls[] = {
    {H264, {kCidH264Profile, kCidH264Level}},    {HEVC, {kCidHevcProfile, kCidHevcLevel}},
    {MPEG2, {kCidMpeg2Profile, kCidMpeg2Level}}, {VP8, {kCidVp8ProfileLevel, kCidVp8ProfileLevel}},
    {VP9, {kCidVp9Profile, kCidVp9Level}},
};

// clang-format on

// Codec2 value -> driver code, for values that several codes share.
struct ReverseChoice {
    // A C2Color value that more than one driver code maps to; each such value of a map needs a
    // row, or its reverse result depends on hash order.
    uint32_t c2Value;
    uint32_t code;
};
// By the numbers in kPrimariesNames, BT601_525 comes from codes 6 and 7, and OTHER from 0 and 3.
// In all three choice tables the code picked is the highest of its group.
constexpr ReverseChoice kPrimariesChoices[] = {
    {C2Color::PRIMARIES_BT601_525, 7},
    {C2Color::PRIMARIES_OTHER, 3},
};
// 170M comes from codes 1, 6, 14 and 15, and OTHER from 0, 3, 9 and 10. The way there and back
// therefore loses detail: code 1 becomes TRANSFER_170M and returns as 15.
constexpr ReverseChoice kTransferChoices[] = {
    {C2Color::TRANSFER_170M, 15},
    {C2Color::TRANSFER_OTHER, 10},
};
// BT601 comes from codes 5 and 6, and OTHER from 0, 3 and 8.
constexpr ReverseChoice kMatrixChoices[] = {
    {C2Color::MATRIX_BT601, 6},
    {C2Color::MATRIX_OTHER, 8},
};

// Turns a Codec2 color value into one driver code with a repeatable result. The choices must be
// asked first: ReverseLookup returns the first match in an unordered_map, whose iteration order is
// unspecified, so a shared value could otherwise give a different code from one library build to
// the next.
template <size_t N>
bool ReverseColor(const std::unordered_map<uint32_t, uint32_t>& map,
                  const ReverseChoice (&choices)[N], uint32_t c2Value, uint32_t* code) {
    for (const ReverseChoice& choice : choices) {
        if (choice.c2Value == c2Value) {
            *code = choice.code;
            return true;
        }
    }
    // Values that reach this scan have at most one matching row, so the order of the map no longer
    // matters. On a miss `*code` is left as it was.
    return ReverseLookup(map, c2Value, code);
}

}  // namespace

// The overload is picked by the enum type, so a raw integer has to be cast before it can be named.
// Directions are seen from the codec: 9, the V4L2 capture queue, prints as OUT and 10, the V4L2
// output queue, as IN.
const char* Str(PortType value) { return NameOr(kPortNames, value); }
const char* Str(CompressedFmt value) { return NameOr(kCompressedFmtNames, value); }
const char* Str(PixFmtOpb value) { return NameOr(kOpbNames, value); }
const char* Str(OutputOrder value) { return NameOr(kOutputOrderNames, value); }
const char* Str(Priority value) { return NameOr(kPriorityNames, value); }
const char* Str(v4l2_mpeg_trom_video_rotation value) { return NameOr(kRotationNames, value); }
const char* Str(v4l2_mpeg_trom_video_rate_control value) {
    return NameOr(kRateControlNames, value);
}
const char* Str(v4l2_mpeg_video_multi_slice_mode value) { return NameOr(kSliceModeNames, value); }
// The intra-refresh modes have no texts.
const char* Str(v4l2_mpeg_trom_video_intra_refresh_mode) { return "?"; }

// Pixel formats other than these three have no row, so a caller has to handle a miss. Each fourcc
// appears once, which lets ReverseLookup give the one HAL format for it.
const std::unordered_map<uint32_t, uint32_t> KX2PixFmtMapper::kMap = {
    {PixFormat::ORNYX_NV12_RAKZ, V4L2_NV12_RAKZ},
    {PixFormat::ORNYX_NV12, V4L2_NV12_ORNYX},
    {PixFormat::TP10_RAKZ, V4L2_TP10_RAKZ},
};

// The driver value is the key, so reading a control back is a direct find, while setting one goes
// through ReverseLookup. That needs each library value to appear in one row only.
const std::unordered_map<uint32_t, IntraRefreshType> KX2IntraRefreshMapper::kMap = {
    {V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_NONE, IR_TYPE_NONE},
    {V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC, IR_TYPE_CYCLIC},
    {V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_RANDOM, IR_TYPE_RANDOM},
    {V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_ADAPTIVE, IR_TYPE_ADAPTIVE},
    {V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC_ADAPTIVE, IR_TYPE_CYCLIC_ADAPTIVE},
};

// The kx2:: prefix names the PictureOrder enumerators of the outer namespace, as opposed to this
// namespace's own OutputOrder.
const std::unordered_map<uint32_t, PictureOrder> KX2VideoOutputOrderMapper::kMap = {
    {V4L2_MPEG_TROM_VIDEO_OUTPUT_ORDER_DISPLAY, kx2::DISPLAY_ORDER},
    {V4L2_MPEG_TROM_VIDEO_OUTPUT_ORDER_DECODE, kx2::DECODE_ORDER},
};

const std::unordered_map<uint32_t, RotationType> KX2VideoRotationMapper::kMap = {
    {V4L2_MPEG_TROM_VIDEO_ROTATION_NONE, ROTATION_NONE},
    {V4L2_MPEG_TROM_VIDEO_ROTATION_90, ROTATION_90},
    {V4L2_MPEG_TROM_VIDEO_ROTATION_180, ROTATION_180},
    {V4L2_MPEG_TROM_VIDEO_ROTATION_270, ROTATION_270},
};

// The five keys are the same as in KX2ExtendedRCModeMapper, and only the value type differs. A
// driver mode added to one map belongs in the other too, or the two views of the same control
// disagree.
const std::unordered_map<uint32_t, BitRateMode> KX2RCModeMapper::kMap = {
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR, RC_MODE_CBR_CFR},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_VFR, RC_MODE_CBR_VFR},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_CFR, RC_MODE_VBR_CFR},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_VFR, RC_MODE_VBR_VFR},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ, RC_MODE_CQ},
};

// Row for row the same modes as KX2RCModeMapper, expressed as KXBitRateMode.
const std::unordered_map<uint32_t, KXBitRateMode> KX2ExtendedRCModeMapper::kMap = {
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR, KX_RC_MODE_CBR_CFR},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_VFR, KX_RC_MODE_CBR_VFR},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_CFR, KX_RC_MODE_VBR_CFR},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_VFR, KX_RC_MODE_VBR_VFR},
    {V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ, KX_RC_MODE_CQ},
};

// The driver has no separate "off" value here: one slice per picture stands for SLICEMODE_DISABLE.
const std::unordered_map<uint32_t, SliceMode> KX2SliceModeMapper::kMap = {
    {V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_SINGLE, SLICEMODE_DISABLE},
    {V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_MB, SLICEMODE_MB_COUNT},
    {V4L2_MPEG_VIDEO_MULTI_SLICE_MODE_MAX_BYTES, SLICEMODE_BYTE_COUNT},
};

// One map serves several formats, which works because the keys differ between formats. The values
// do not: 0 stands for AVC baseline, HEVC main, VP8 main and MPEG2 simple. A value read back from
// the driver therefore cannot be reversed without knowing the format, and ReverseLookup on 0 may
// return any of those four. The level map has the same overlap. No VP9 profile has a row, so a
// lookup for one misses.
const std::unordered_map<uint32_t, uint32_t> KX2V4L2ProfileMapper::kMap = {
    {AVC_PROFILE_BASELINE, 0},
    {AVC_PROFILE_CONSTRAINT_BASELINE, 1},
    {AVC_PROFILE_MAIN, 2},
    {AVC_PROFILE_HIGH, 4},
    {AVC_PROFILE_CONSTRAINT_HIGH, 17},
    {HEVC_PROFILE_MAIN, 0},
    {HEVC_PROFILE_MAIN10, 1},
    {HEVC_PROFILE_MAIN_STILL_PIC, 2},
    {VP8_PROFILE_MAIN, 0},
    {MPEG2_PROFILE_SIMPLE, 0},
    {MPEG2_PROFILE_MAIN, 1},
    {MPEG2_PROFILE_422, 2},
    {MPEG2_PROFILE_SNR, 3},
    {MPEG2_PROFILE_SPATIAL, 4},
    {MPEG2_PROFILE_HIGH, 5},
};

// AVC levels take the standard numbering; an HEVC level of ordinal n maps to
// 2n in the main tier and 2n + 1 in the high tier.
const std::unordered_map<uint32_t, uint32_t> KX2V4L2LevelMapper::kMap = {
    {AVC_LEVEL_1, 0},
    {AVC_LEVEL_1b, 1},
    {AVC_LEVEL_11, 2},
    {AVC_LEVEL_12, 3},
    {AVC_LEVEL_13, 4},
    {AVC_LEVEL_2, 5},
    {AVC_LEVEL_21, 6},
    {AVC_LEVEL_22, 7},
    {AVC_LEVEL_3, 8},
    {AVC_LEVEL_31, 9},
    {AVC_LEVEL_32, 10},
    {AVC_LEVEL_4, 11},
    {AVC_LEVEL_41, 12},
    {AVC_LEVEL_42, 13},
    {AVC_LEVEL_5, 14},
    {AVC_LEVEL_51, 15},
    {AVC_LEVEL_52, 16},
    {HEVC_LEVEL_MAIN_TIER_LEVEL1, 0},
    {HEVC_LEVEL_MAIN_TIER_LEVEL2, 2},
    {HEVC_LEVEL_MAIN_TIER_LEVEL21, 4},
    {HEVC_LEVEL_MAIN_TIER_LEVEL3, 6},
    {HEVC_LEVEL_MAIN_TIER_LEVEL31, 8},
    {HEVC_LEVEL_MAIN_TIER_LEVEL4, 10},
    {HEVC_LEVEL_MAIN_TIER_LEVEL41, 12},
    {HEVC_LEVEL_MAIN_TIER_LEVEL5, 14},
    {HEVC_LEVEL_MAIN_TIER_LEVEL51, 16},
    {HEVC_LEVEL_MAIN_TIER_LEVEL52, 18},
    {HEVC_LEVEL_MAIN_TIER_LEVEL6, 20},
    {HEVC_LEVEL_MAIN_TIER_LEVEL61, 22},
    {HEVC_LEVEL_MAIN_TIER_LEVEL62, 24},
    {HEVC_LEVEL_HIGH_TIER_LEVEL1, 1},
    {HEVC_LEVEL_HIGH_TIER_LEVEL2, 3},
    {HEVC_LEVEL_HIGH_TIER_LEVEL21, 5},
    {HEVC_LEVEL_HIGH_TIER_LEVEL3, 7},
    {HEVC_LEVEL_HIGH_TIER_LEVEL31, 9},
    {HEVC_LEVEL_HIGH_TIER_LEVEL4, 11},
    {HEVC_LEVEL_HIGH_TIER_LEVEL41, 13},
    {HEVC_LEVEL_HIGH_TIER_LEVEL5, 15},
    {HEVC_LEVEL_HIGH_TIER_LEVEL51, 17},
    {HEVC_LEVEL_HIGH_TIER_LEVEL52, 19},
    {HEVC_LEVEL_HIGH_TIER_LEVEL6, 21},
    {HEVC_LEVEL_HIGH_TIER_LEVEL61, 23},
    {HEVC_LEVEL_HIGH_TIER_LEVEL62, 25},
    {VP8_LEVEL_VERSION_0, 1},
    {VP8_LEVEL_VERSION_1, 2},
    {MPEG2_LEVEL_LL, 0},
    {MPEG2_LEVEL_ML, 1},
    {MPEG2_LEVEL_HL, 2},
};

// Scans the few rows for the fourcc and returns a pointer into the constant table. The caller does
// not free it, and it stays valid as long as the library is loaded. For HEVC it yields
// kCidHevcProfile and kCidHevcLevel.
const ProfileLevelControls* ProfileLevelControlsFor(uint32_t compressedFmt) {
    for (const FormatControls& row : kFormatControls) {
        if (row.fourcc == compressedFmt) return &row.controls;
    }
    // H264_MVC, for example, has no row and ends here, so the result must be tested before it is
    // used.
    return nullptr;
}

// Many-to-one: the 525-line BT.601 code and SMPTE 240M give the same Codec2 value, and so do the
// two reserved codes. Any new sharing of a value needs a row in kPrimariesChoices.
const std::unordered_map<uint32_t, uint32_t> ColorAspects::kV4l2ToC2ColorPrimariesMap = {
    {ZUL_PRIMARIES_RESERVED, C2Color::PRIMARIES_OTHER},
    {ZUL_PRIMARIES_BT709_5, C2Color::PRIMARIES_BT709},
    {ZUL_PRIMARIES_UNSPECIFIED, C2Color::PRIMARIES_UNSPECIFIED},
    {ZUL_PRIMARIES_RESERVED_3, C2Color::PRIMARIES_OTHER},
    {ZUL_PRIMARIES_BT470_6_M, C2Color::PRIMARIES_BT470_M},
    {ZUL_PRIMARIES_BT601_6_625, C2Color::PRIMARIES_BT601_625},
    {ZUL_PRIMARIES_BT601_6_525, C2Color::PRIMARIES_BT601_525},
    {ZUL_PRIMARIES_SMPTE_240M, C2Color::PRIMARIES_BT601_525},
    {ZUL_PRIMARIES_GENERIC_FILM, C2Color::PRIMARIES_GENERIC_FILM},
    {ZUL_PRIMARIES_BT2020, C2Color::PRIMARIES_BT2020},
};

// Four codes (BT.709, 601 and both BT.2020 depths) fold into TRANSFER_170M, and both reserved and
// both logarithmic codes into TRANSFER_OTHER. kTransferChoices decides the way back for these two.
const std::unordered_map<uint32_t, uint32_t> ColorAspects::kV4l2ToC2ColorTransferMap = {
    {ZUL_TRANSFER_RESERVED, C2Color::TRANSFER_OTHER},
    {ZUL_TRANSFER_BT709_5, C2Color::TRANSFER_170M},
    {ZUL_TRANSFER_UNSPECIFIED, C2Color::TRANSFER_UNSPECIFIED},
    {ZUL_TRANSFER_RESERVED_3, C2Color::TRANSFER_OTHER},
    {ZUL_TRANSFER_BT_470_6_M, C2Color::TRANSFER_GAMMA22},
    {ZUL_TRANSFER_BT_470_6_BG, C2Color::TRANSFER_GAMMA28},
    {ZUL_TRANSFER_601_6_625, C2Color::TRANSFER_170M},
    {ZUL_TRANSFER_SMPTE_240M, C2Color::TRANSFER_240M},
    {ZUL_TRANSFER_LINEAR, C2Color::TRANSFER_LINEAR},
    {ZUL_TRANSFER_LOG_100_1, C2Color::TRANSFER_OTHER},
    {ZUL_TRANSFER_LOG_100_SQRT10_1, C2Color::TRANSFER_OTHER},
    {ZUL_TRANSFER_IEC_61966, C2Color::TRANSFER_XVYCC},
    {ZUL_TRANSFER_BT_1361, C2Color::TRANSFER_BT1361},
    {ZUL_TRANSFER_SRGB, C2Color::TRANSFER_SRGB},
    {ZUL_TRANSFER_BT_2020_10, C2Color::TRANSFER_170M},
    {ZUL_TRANSFER_BT_2020_12, C2Color::TRANSFER_170M},
    {ZUL_TRANSFER_SMPTE_ST2084, C2Color::TRANSFER_ST2084},
    {ZUL_TRANSFER_SMPTE_ST428_1, C2Color::TRANSFER_ST428},
    {ZUL_TRANSFER_HLG, C2Color::TRANSFER_HLG},
};

// The 625-line and 525-line BT.601 codes fold into MATRIX_BT601. RGB, reserved and Y_CG_CO fold
// into MATRIX_OTHER.
const std::unordered_map<uint32_t, uint32_t> ColorAspects::kV4l2ToC2ColorMatrixMap = {
    {ZUL_MATRIX_RGB, C2Color::MATRIX_OTHER},
    {ZUL_MATRIX_BT_709_5, C2Color::MATRIX_BT709},
    {ZUL_MATRIX_UNSPECIFIED, C2Color::MATRIX_UNSPECIFIED},
    {ZUL_MATRIX_RESERVED, C2Color::MATRIX_OTHER},
    {ZUL_MATRIX_FCC_47, C2Color::MATRIX_FCC47_73_682},
    {ZUL_MATRIX_601_6_625, C2Color::MATRIX_BT601},
    {ZUL_MATRIX_601_6_525, C2Color::MATRIX_BT601},
    {ZUL_MATRIX_SMPTE_240M, C2Color::MATRIX_240M},
    {ZUL_MATRIX_Y_CG_CO, C2Color::MATRIX_OTHER},
    {ZUL_MATRIX_BT_2020, C2Color::MATRIX_BT2020},
    {ZUL_MATRIX_BT_2020_CONST, C2Color::MATRIX_BT2020_CONSTANT},
};

// PRIMARIES_BT601_525 is answered by the choice table with 7, while PRIMARIES_BT2020 has no choice
// row and is found by the scan of the map.
bool ColorAspects::PrimariesCode(uint32_t c2Primaries, uint32_t* code) {
    return ReverseColor(kV4l2ToC2ColorPrimariesMap, kPrimariesChoices, c2Primaries, code);
}
// TRANSFER_170M gives 15 from the choices; TRANSFER_HLG has a single row and comes from the map.
bool ColorAspects::TransferCode(uint32_t c2Transfer, uint32_t* code) {
    return ReverseColor(kV4l2ToC2ColorTransferMap, kTransferChoices, c2Transfer, code);
}
// MATRIX_BT601 gives 6 from the choices; MATRIX_BT709 has a single row and comes from the map.
bool ColorAspects::MatrixCode(uint32_t c2Matrix, uint32_t* code) {
    return ReverseColor(kV4l2ToC2ColorMatrixMap, kMatrixChoices, c2Matrix, code);
}

// The three enum overloads keep the code spaces apart, since one number means different things in
// each: 8 is PRIMARIES_GENERIC_FILM, TRANSFER_LINEAR or MATRIX_Y_CG_CO.
const char* ColorAspects::Str(zul_trom_h264_color_primaries_values code) {
    return NameOr(kPrimariesNames, code);
}
const char* ColorAspects::Str(zul_trom_h264_transfer_chars_values code) {
    return NameOr(kTransferNames, code);
}
const char* ColorAspects::Str(zul_trom_h264_matrix_coeff_values code) {
    return NameOr(kMatrixNames, code);
}
// This overload takes any plain uint32_t, so a color code that was not cast to its enum lands here
// and prints as a range: 1 gives RANGE_FULL instead of a primaries name.
const char* ColorAspects::Str(uint32_t fullRange) {
    if (fullRange == 1) return "RANGE_FULL";
    if (fullRange == 0) return "RANGE_LIMITED";
    return "?";
}

}  // namespace v4l2
}  // namespace kx2
