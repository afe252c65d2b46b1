// The library's codec-setting enumerations. Profile and level values equal the
// Codec2 profile and level constants; the color and rate-control enums are the
// library's own numbering, converted by the translation map.
//
// Each enum is also reflectable: its declaration texts ("NAME" or
// "NAME = expression", as declared) give the named values that
// C2FieldDescriptor::namedValuesFor publishes for it.
#pragma once

#include <C2Config.h>
#include <C2Enum.h>
#include <C2Param.h>

#include <cstdint>

namespace kx2 {

// Codec families occupy separate blocks: MPEG-2 at 0x1000, AVC at 0x5000, HEVC at 0x6000 and VP8
// in the vendor area. Each value is written out, so adding a profile does not move the others. A
// new name also needs an entry in the reflection list below to be published.
enum VideoProfileType : uint32_t {
    AVC_PROFILE_BASELINE = 0x5000,
    AVC_PROFILE_CONSTRAINT_BASELINE = 0x5001,
    // The numbers are identifiers and not a ranking: constrained high is 0x5006 while high is
    // 0x5004. Compare them for equality, not with less-than.
    AVC_PROFILE_CONSTRAINT_HIGH = 0x5006,
    AVC_PROFILE_HIGH = 0x5004,
    AVC_PROFILE_MAIN = 0x5002,
    HEVC_PROFILE_MAIN = 0x6000,
    HEVC_PROFILE_MAIN10 = 0x6001,
    HEVC_PROFILE_MAIN_STILL_PIC = 0x6002,
    // Vendor value, built in the reflection list as C2_PROFILE_LEVEL_VENDOR_START + 0x200, which
    // puts the vendor start at 0x70000000.
    VP8_PROFILE_MAIN = 0x70000200,
    MPEG2_PROFILE_SIMPLE = 0x1000,
    MPEG2_PROFILE_MAIN = 0x1001,
    // The highest MPEG-2 number here although it is declared third; the declaration order does not
    // follow the values.
    MPEG2_PROFILE_422 = 0x1005,
    MPEG2_PROFILE_SNR = 0x1002,
    MPEG2_PROFILE_SPATIAL = 0x1003,
    MPEG2_PROFILE_HIGH = 0x1004,
};

// Most entries have no value of their own and count up from the last explicit one, so inserting a
// level shifts those after it up to the next explicit value. Levels reuse the numbers of profiles:
// 0x5000 is both AVC_LEVEL_1 and AVC_PROFILE_BASELINE. A bare number therefore does not tell which
// of the two it is, and code must keep them apart by type or property.
enum VideoLevelType : uint32_t {
    AVC_LEVEL_1 = 0x5000,
    // Level 1b takes 0x5001, between 1 and 1.1, so level 1.1 is 0x5002. The number cannot be
    // computed from the digits of the level name.
    AVC_LEVEL_1b,
    AVC_LEVEL_11,
    AVC_LEVEL_12,
    AVC_LEVEL_13,
    AVC_LEVEL_2,
    AVC_LEVEL_21,
    AVC_LEVEL_22,
    AVC_LEVEL_3,
    AVC_LEVEL_31,
    AVC_LEVEL_32,
    // Eleven steps after AVC_LEVEL_1, hence 0x500B.
    AVC_LEVEL_4,
    AVC_LEVEL_41,
    AVC_LEVEL_42,
    AVC_LEVEL_5,
    AVC_LEVEL_51,
    AVC_LEVEL_52,  // 0x5010
    // Restarts the count for the HEVC main tier. There is no level 1.1 or 1.2 in between, so level
    // 4 is the sixth entry, 0x6005.
    HEVC_LEVEL_MAIN_TIER_LEVEL1 = 0x6000,
    HEVC_LEVEL_MAIN_TIER_LEVEL2,
    HEVC_LEVEL_MAIN_TIER_LEVEL21,
    HEVC_LEVEL_MAIN_TIER_LEVEL3,
    HEVC_LEVEL_MAIN_TIER_LEVEL31,
    HEVC_LEVEL_MAIN_TIER_LEVEL4,
    HEVC_LEVEL_MAIN_TIER_LEVEL41,
    HEVC_LEVEL_MAIN_TIER_LEVEL5,
    HEVC_LEVEL_MAIN_TIER_LEVEL51,
    HEVC_LEVEL_MAIN_TIER_LEVEL52,
    HEVC_LEVEL_MAIN_TIER_LEVEL6,
    HEVC_LEVEL_MAIN_TIER_LEVEL61,
    HEVC_LEVEL_MAIN_TIER_LEVEL62,  // 0x600C
    // HEVC defines the high tier from level 4 upwards, so the lower levels take vendor numbers.
    // High-tier values are therefore not in level order: level 3.1 is 0x70000104, far above level
    // 6.2 at 0x6107. Sorting or range checks on the raw number would give wrong results.
    HEVC_LEVEL_HIGH_TIER_LEVEL1 = 0x70000100,
    HEVC_LEVEL_HIGH_TIER_LEVEL2,
    HEVC_LEVEL_HIGH_TIER_LEVEL21,
    HEVC_LEVEL_HIGH_TIER_LEVEL3,
    HEVC_LEVEL_HIGH_TIER_LEVEL31,  // 0x70000104
    // The explicit value leaves the vendor block. Without it the count would go on at 0x70000105
    // and no longer equal the Codec2 constant LEVEL_HEVC_HIGH_4.
    HEVC_LEVEL_HIGH_TIER_LEVEL4 = 0x6100,
    HEVC_LEVEL_HIGH_TIER_LEVEL41,
    HEVC_LEVEL_HIGH_TIER_LEVEL5,
    HEVC_LEVEL_HIGH_TIER_LEVEL51,
    HEVC_LEVEL_HIGH_TIER_LEVEL52,
    HEVC_LEVEL_HIGH_TIER_LEVEL6,
    HEVC_LEVEL_HIGH_TIER_LEVEL61,
    HEVC_LEVEL_HIGH_TIER_LEVEL62,  // 0x6107
    // Same number as VP8_PROFILE_MAIN, another case where profile and level share a value.
    VP8_LEVEL_VERSION_0 = 0x70000200,
    VP8_LEVEL_VERSION_1 = 0x70000201,
    // Goes back to the low block, so the four MPEG-2 levels run from 0x1000 to 0x1003 even though
    // they are declared last.
    MPEG2_LEVEL_LL = 0x1000,
    MPEG2_LEVEL_ML,
    MPEG2_LEVEL_H14,
    MPEG2_LEVEL_HL,
};

// Mixes two sources: the first two values equal Codec2 intra-refresh modes, and the rest are
// numbered from 0x70000000 to stay clear of them.
enum IntraRefreshType : uint32_t {
    IR_TYPE_NONE = 0,
    IR_TYPE_RANDOM = 1,
    // Start of the implicit count: adaptive is 0x70000001 and cyclic adaptive 0x70000002. Its
    // reflection list repeats this pattern and has to change together with it.
    IR_TYPE_CYCLIC = 0x70000000,
    IR_TYPE_ADAPTIVE,
    IR_TYPE_CYCLIC_ADAPTIVE,
    // An end marker with the value 0x70000003. Because of the jump it is not the number of modes
    // and cannot size an array.
    IR_TYPE_MAX,
};

// The value counts quarter turns, so value times 90 gives degrees: 3 gives 270.
enum RotationType : uint32_t {
    ROTATION_NONE = 0,
    ROTATION_90 = 1,
    ROTATION_180 = 2,
    ROTATION_270 = 3,
    // One past the last rotation. The values are contiguous from 0, so here the marker is also the
    // number of rotations.
    ROTATION_MAX = 4,
};

// Rate-control modes in Codec2 numbering.
enum BitRateMode : uint32_t {
    // In the first four modes bit 0 is set for CFR and bit 1 for VBR: VBR with CFR is 2 + 1 = 3.
    // The VFR modes correspond to the Codec2 modes that allow frames to be skipped.
    RC_MODE_CBR_CFR = 1,
    RC_MODE_CBR_VFR = 0,
    RC_MODE_VBR_CFR = 3,
    RC_MODE_VBR_VFR = 2,
    // Stands apart from the bit pattern of the other four; its Codec2 counterpart is
    // BITRATE_IGNORE.
    RC_MODE_CQ = 7,
};

// Rate-control modes in the library's numbering (property BitrateMode).
enum KXBitRateMode : uint32_t {
    // These numbers overlap those of BitRateMode with other meanings: 1 is CBR with CFR there but
    // VBR with CFR here, and 3 is VBR with CFR there but VBR with VFR here. A plain cast between
    // the two enums compiles and silently picks another mode, so values must be mapped by name.
    KX_RC_MODE_CBR_CFR = 2,
    KX_RC_MODE_CBR_VFR = 4,
    KX_RC_MODE_VBR_CFR = 1,
    KX_RC_MODE_VBR_VFR = 3,
    // The one mode with the same number in both enums.
    KX_RC_MODE_CQ = 7,
    // The largest positive 32-bit signed value, not a count of modes.
    KX_RC_MODE_MAX = 0x7FFFFFFF,
};

// Zero means disabled, so a zero-initialised setting selects no slicing.
enum SliceMode : uint32_t {
    SLICEMODE_DISABLE = 0,
    SLICEMODE_MB_COUNT = 1,
    SLICEMODE_BYTE_COUNT = 2,
};

// Has no name for 0, so a zero-initialised variable is neither order and must be set explicitly.
enum PictureOrder : uint32_t {
    DISPLAY_ORDER = 0x1,
    DECODE_ORDER = 0x2,
};

// The reflection list ties each name to a C2Color primaries constant. The numbering has a gap at
// 5, so a table indexed by these values needs a filler there.
enum KxColorPrimaries : uint32_t {
    Kx2ColorPrimariesUnknown = 0,
    Kx2ColorPrimariesBt709 = 1,
    Kx2ColorPrimariesBt470 = 2,
    Kx2ColorPrimariesBt601_625 = 3,
    Kx2ColorPrimariesBt601_525 = 4,
    Kx2ColorPrimariesBt2020 = 6,
    Kx2ColorPrimariesSmpteRp431 = 7,
    Kx2ColorPrimariesSmpteRp432 = 8,
    // PRIMARIES_VENDOR_START + 1, which lies outside the standard Codec2 primaries.
    Kx2ColorPrimariesRgb = 0x81,
    // Differs from Unknown: 0 says that nothing was specified, 0xFF that the primaries are
    // something not listed. It also sets the highest value of the enum.
    Kx2ColorPrimariesOther = 0xFF,
};

// Numbered independently of the primaries: BT.2020 is 5 here but 6 there, and BT.601 is a single
// matrix here but two sets of primaries there. A value must not be carried from one enum to the
// other.
enum KxColorMatrix : uint32_t {
    KxColorMatrixUnknown = 0,
    KxColorMatrixBt709 = 1,
    KxColorMatrixFcc47 = 2,
    KxColorMatrixBt601 = 3,
    KxColorMatrixSmpte240m = 4,
    KxColorMatrixBt2020 = 5,
    // The constant-luminance form of BT.2020, which derives luma differently from the usual one
    // and so needs its own decoding matrix.
    KxColorMatrixBt2020Const = 6,
    KxColorMatrixOther = 0xFF,
};

// Contiguous from 0 to 7, followed by a separate block at 0x40 and the catch-all 0xFF. Lookups
// should use a switch or a search, since an array indexed by value would be mostly holes.
enum KxColorTransfer : uint32_t {
    Kx2ColorTransferUnknown = 0,
    Kx2ColorTransferLinear = 1,
    Kx2ColorTransferSrgb = 2,
    // BT.709 video uses this same curve, which is why there is no separate BT.709 entry.
    Kx2ColorTransfer170m = 3,
    Kx2ColorTransferGamma22 = 4,
    Kx2ColorTransferGamma28 = 5,
    // The PQ curve used by HDR10.
    Kx2ColorTransferSmpte2084 = 6,
    Kx2ColorTransferHlg = 7,
    // The second block starts here and runs to 0x43, each value written out.
    Kx2ColorTransferSmpte240m = 0x40,
    Kx2ColorTransferXVYCC = 0x41,
    Kx2ColorTransferBt1361 = 0x42,
    Kx2ColorTransferSmpte428 = 0x43,
    Kx2ColorTransferOther = 0xFF,
};

// Full range uses 0 to 255 for 8-bit samples, limited range 16 to 235 for luma. The numbers differ
// from the full-range flag in H.264 and HEVC streams, where 0 means limited and 1 full: here 0 is
// unknown and limited is 2, so the flag has to be converted, not cast.
enum KxColorRange : uint32_t {
    Kx2ColorRangeUnknown = 0,
    Kx2ColorRangeFull = 1,
    Kx2ColorRangeLimited = 2,
};

// Reflection: the declaration texts of each enum, in declaration order.
// clang-format off

C2_ENUM_NAMED_VALUES(VideoProfileType, uint32_t,
    AVC_PROFILE_BASELINE = C2Config::profile_t::PROFILE_AVC_BASELINE,
    AVC_PROFILE_CONSTRAINT_BASELINE = C2Config::profile_t::PROFILE_AVC_CONSTRAINED_BASELINE,
    AVC_PROFILE_CONSTRAINT_HIGH = C2Config::profile_t::PROFILE_AVC_CONSTRAINED_HIGH,
    AVC_PROFILE_HIGH = C2Config::profile_t::PROFILE_AVC_HIGH,
    AVC_PROFILE_MAIN = C2Config::profile_t::PROFILE_AVC_MAIN,
    HEVC_PROFILE_MAIN = C2Config::profile_t::PROFILE_HEVC_MAIN,
    HEVC_PROFILE_MAIN10 = C2Config::profile_t::PROFILE_HEVC_MAIN_10,
    HEVC_PROFILE_MAIN_STILL_PIC = C2Config::profile_t::PROFILE_HEVC_MAIN_STILL,
    VP8_PROFILE_MAIN = C2_PROFILE_LEVEL_VENDOR_START + 0x200,
    MPEG2_PROFILE_SIMPLE = C2Config::profile_t::PROFILE_MP2V_SIMPLE,
    MPEG2_PROFILE_MAIN = C2Config::profile_t::PROFILE_MP2V_MAIN,
    MPEG2_PROFILE_422 = C2Config::profile_t::PROFILE_MP2V_422,
    MPEG2_PROFILE_SNR = C2Config::profile_t::PROFILE_MP2V_SNR_SCALABLE,
    MPEG2_PROFILE_SPATIAL = C2Config::profile_t::PROFILE_MP2V_SPATIALLY_SCALABLE,
    MPEG2_PROFILE_HIGH = C2Config::profile_t::PROFILE_MP2V_HIGH)

C2_ENUM_NAMED_VALUES(VideoLevelType, uint32_t,
    AVC_LEVEL_1 = C2Config::level_t::LEVEL_AVC_1,
    AVC_LEVEL_1b = C2Config::level_t::LEVEL_AVC_1B,
    AVC_LEVEL_11 = C2Config::level_t::LEVEL_AVC_1_1,
    AVC_LEVEL_12 = C2Config::level_t::LEVEL_AVC_1_2,
    AVC_LEVEL_13 = C2Config::level_t::LEVEL_AVC_1_3,
    AVC_LEVEL_2 = C2Config::level_t::LEVEL_AVC_2,
    AVC_LEVEL_21 = C2Config::level_t::LEVEL_AVC_2_1,
    AVC_LEVEL_22 = C2Config::level_t::LEVEL_AVC_2_2,
    AVC_LEVEL_3 = C2Config::level_t::LEVEL_AVC_3,
    AVC_LEVEL_31 = C2Config::level_t::LEVEL_AVC_3_1,
    AVC_LEVEL_32 = C2Config::level_t::LEVEL_AVC_3_2,
    AVC_LEVEL_4 = C2Config::level_t::LEVEL_AVC_4,
    AVC_LEVEL_41 = C2Config::level_t::LEVEL_AVC_4_1,
    AVC_LEVEL_42 = C2Config::level_t::LEVEL_AVC_4_2,
    AVC_LEVEL_5 = C2Config::level_t::LEVEL_AVC_5,
    AVC_LEVEL_51 = C2Config::level_t::LEVEL_AVC_5_1,
    AVC_LEVEL_52 = C2Config::level_t::LEVEL_AVC_5_2,
    HEVC_LEVEL_MAIN_TIER_LEVEL1 = C2Config::level_t::LEVEL_HEVC_MAIN_1,
    HEVC_LEVEL_MAIN_TIER_LEVEL2 = C2Config::level_t::LEVEL_HEVC_MAIN_2,
    HEVC_LEVEL_MAIN_TIER_LEVEL21 = C2Config::level_t::LEVEL_HEVC_MAIN_2_1,
    HEVC_LEVEL_MAIN_TIER_LEVEL3 = C2Config::level_t::LEVEL_HEVC_MAIN_3,
    HEVC_LEVEL_MAIN_TIER_LEVEL31 = C2Config::level_t::LEVEL_HEVC_MAIN_3_1,
    HEVC_LEVEL_MAIN_TIER_LEVEL4 = C2Config::level_t::LEVEL_HEVC_MAIN_4,
    HEVC_LEVEL_MAIN_TIER_LEVEL41 = C2Config::level_t::LEVEL_HEVC_MAIN_4_1,
    HEVC_LEVEL_MAIN_TIER_LEVEL5 = C2Config::level_t::LEVEL_HEVC_MAIN_5,
    HEVC_LEVEL_MAIN_TIER_LEVEL51 = C2Config::level_t::LEVEL_HEVC_MAIN_5_1,
    HEVC_LEVEL_MAIN_TIER_LEVEL52 = C2Config::level_t::LEVEL_HEVC_MAIN_5_2,
    HEVC_LEVEL_MAIN_TIER_LEVEL6 = C2Config::level_t::LEVEL_HEVC_MAIN_6,
    HEVC_LEVEL_MAIN_TIER_LEVEL61 = C2Config::level_t::LEVEL_HEVC_MAIN_6_1,
    HEVC_LEVEL_MAIN_TIER_LEVEL62 = C2Config::level_t::LEVEL_HEVC_MAIN_6_2,
    HEVC_LEVEL_HIGH_TIER_LEVEL1 = C2_PROFILE_LEVEL_VENDOR_START + 0x100,
    HEVC_LEVEL_HIGH_TIER_LEVEL2 = C2_PROFILE_LEVEL_VENDOR_START + 0x101,
    HEVC_LEVEL_HIGH_TIER_LEVEL21 = C2_PROFILE_LEVEL_VENDOR_START + 0x102,
    HEVC_LEVEL_HIGH_TIER_LEVEL3 = C2_PROFILE_LEVEL_VENDOR_START + 0x103,
    HEVC_LEVEL_HIGH_TIER_LEVEL31 = C2_PROFILE_LEVEL_VENDOR_START + 0x104,
    HEVC_LEVEL_HIGH_TIER_LEVEL4 = C2Config::level_t::LEVEL_HEVC_HIGH_4,
    HEVC_LEVEL_HIGH_TIER_LEVEL41 = C2Config::level_t::LEVEL_HEVC_HIGH_4_1,
    HEVC_LEVEL_HIGH_TIER_LEVEL5 = C2Config::level_t::LEVEL_HEVC_HIGH_5,
    HEVC_LEVEL_HIGH_TIER_LEVEL51 = C2Config::level_t::LEVEL_HEVC_HIGH_5_1,
    HEVC_LEVEL_HIGH_TIER_LEVEL52 = C2Config::level_t::LEVEL_HEVC_HIGH_5_2,
    HEVC_LEVEL_HIGH_TIER_LEVEL6 = C2Config::level_t::LEVEL_HEVC_HIGH_6,
    HEVC_LEVEL_HIGH_TIER_LEVEL61 = C2Config::level_t::LEVEL_HEVC_HIGH_6_1,
    HEVC_LEVEL_HIGH_TIER_LEVEL62 = C2Config::level_t::LEVEL_HEVC_HIGH_6_2,
    VP8_LEVEL_VERSION_0 = C2_PROFILE_LEVEL_VENDOR_START + 0x200,
    VP8_LEVEL_VERSION_1 = C2_PROFILE_LEVEL_VENDOR_START + 0x201,
    MPEG2_LEVEL_LL = C2Config::level_t::LEVEL_MP2V_LOW,
    MPEG2_LEVEL_ML = C2Config::level_t::LEVEL_MP2V_MAIN,
    MPEG2_LEVEL_H14 = C2Config::level_t::LEVEL_MP2V_HIGH_1440,
    MPEG2_LEVEL_HL = C2Config::level_t::LEVEL_MP2V_HIGH)

C2_ENUM_NAMED_VALUES(IntraRefreshType, uint32_t,
    IR_TYPE_NONE = C2Config::intra_refresh_mode_t::INTRA_REFRESH_DISABLED,
    IR_TYPE_RANDOM = C2Config::intra_refresh_mode_t::INTRA_REFRESH_ARBITRARY,
    IR_TYPE_CYCLIC = 0x70000000,
    IR_TYPE_ADAPTIVE,
    IR_TYPE_CYCLIC_ADAPTIVE,
    IR_TYPE_MAX)

C2_ENUM_NAMED_VALUES(RotationType, uint32_t,
    ROTATION_NONE = 0,
    ROTATION_90 = 1,
    ROTATION_180 = 2,
    ROTATION_270 = 3,
    ROTATION_MAX = 4)

C2_ENUM_NAMED_VALUES(BitRateMode, uint32_t,
    RC_MODE_CBR_CFR = C2Config::BITRATE_CONST,
    RC_MODE_CBR_VFR = C2Config::BITRATE_CONST_SKIP_ALLOWED,
    RC_MODE_VBR_CFR = C2Config::BITRATE_VARIABLE,
    RC_MODE_VBR_VFR = C2Config::BITRATE_VARIABLE_SKIP_ALLOWED,
    RC_MODE_CQ = C2Config::BITRATE_IGNORE)

C2_ENUM_NAMED_VALUES(KXBitRateMode, uint32_t,
    KX_RC_MODE_CBR_CFR = 2,
    KX_RC_MODE_CBR_VFR = 4,
    KX_RC_MODE_VBR_CFR = 1,
    KX_RC_MODE_VBR_VFR = 3,
    KX_RC_MODE_CQ = 7,
    KX_RC_MODE_MAX = 0x7FFFFFFF)

C2_ENUM_NAMED_VALUES(SliceMode, uint32_t,
    SLICEMODE_DISABLE = 0,
    SLICEMODE_MB_COUNT = 1,
    SLICEMODE_BYTE_COUNT = 2)

C2_ENUM_NAMED_VALUES(PictureOrder, uint32_t,
    DISPLAY_ORDER = 0x1,
    DECODE_ORDER = 0x2)

C2_ENUM_NAMED_VALUES(KxColorPrimaries, uint32_t,
    Kx2ColorPrimariesUnknown = C2Color::primaries_t::PRIMARIES_UNSPECIFIED,
    Kx2ColorPrimariesBt709 = C2Color::primaries_t::PRIMARIES_BT709,
    Kx2ColorPrimariesBt470 = C2Color::primaries_t::PRIMARIES_BT470_M,
    Kx2ColorPrimariesBt601_625 = C2Color::primaries_t::PRIMARIES_BT601_625,
    Kx2ColorPrimariesBt601_525 = C2Color::primaries_t::PRIMARIES_BT601_525,
    Kx2ColorPrimariesBt2020 = C2Color::primaries_t::PRIMARIES_BT2020,
    Kx2ColorPrimariesSmpteRp431 = C2Color::primaries_t::PRIMARIES_RP431,
    Kx2ColorPrimariesSmpteRp432 = C2Color::primaries_t::PRIMARIES_EG432,
    Kx2ColorPrimariesRgb = C2Color::primaries_t::PRIMARIES_VENDOR_START + 1,
    Kx2ColorPrimariesOther = C2Color::primaries_t::PRIMARIES_OTHER)

C2_ENUM_NAMED_VALUES(KxColorMatrix, uint32_t,
    KxColorMatrixUnknown = C2Color::matrix_t::MATRIX_UNSPECIFIED,
    KxColorMatrixBt709 = C2Color::matrix_t::MATRIX_BT709,
    KxColorMatrixFcc47 = C2Color::matrix_t::MATRIX_FCC47_73_682,
    KxColorMatrixBt601 = C2Color::matrix_t::MATRIX_BT601,
    KxColorMatrixSmpte240m = C2Color::matrix_t::MATRIX_240M,
    KxColorMatrixBt2020 = C2Color::matrix_t::MATRIX_BT2020,
    KxColorMatrixBt2020Const = C2Color::matrix_t::MATRIX_BT2020_CONSTANT,
    KxColorMatrixOther = C2Color::matrix_t::MATRIX_OTHER)

C2_ENUM_NAMED_VALUES(KxColorTransfer, uint32_t,
    Kx2ColorTransferUnknown = C2Color::transfer_t::TRANSFER_UNSPECIFIED,
    Kx2ColorTransferLinear = C2Color::transfer_t::TRANSFER_LINEAR,
    Kx2ColorTransferSrgb = C2Color::transfer_t::TRANSFER_SRGB,
    Kx2ColorTransfer170m = C2Color::transfer_t::TRANSFER_170M,
    Kx2ColorTransferGamma22 = C2Color::transfer_t::TRANSFER_GAMMA22,
    Kx2ColorTransferGamma28 = C2Color::transfer_t::TRANSFER_GAMMA28,
    Kx2ColorTransferSmpte2084 = C2Color::transfer_t::TRANSFER_ST2084,
    Kx2ColorTransferHlg = C2Color::transfer_t::TRANSFER_HLG,
    Kx2ColorTransferSmpte240m = C2Color::transfer_t::TRANSFER_240M,
    Kx2ColorTransferXVYCC = C2Color::transfer_t::TRANSFER_XVYCC,
    Kx2ColorTransferBt1361 = C2Color::transfer_t::TRANSFER_BT1361,
    Kx2ColorTransferSmpte428 = C2Color::transfer_t::TRANSFER_ST428,
    Kx2ColorTransferOther = C2Color::transfer_t::TRANSFER_OTHER)

C2_ENUM_NAMED_VALUES(KxColorRange, uint32_t,
    Kx2ColorRangeUnknown = C2Color::range_t::RANGE_UNSPECIFIED,
    Kx2ColorRangeFull = C2Color::range_t::RANGE_FULL,
    Kx2ColorRangeLimited = C2Color::range_t::RANGE_LIMITED)
// clang-format on

}  // namespace kx2
