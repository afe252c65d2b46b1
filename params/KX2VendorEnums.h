// The library's codec-setting enumerations. Profile and level values equal the
// Codec2 profile and level constants; the color and rate-control enums are the
// library's own numbering, converted by the translation map.
//
// Each enum is also reflectable: its declaration texts ("NAME" or
// "NAME = expression", as declared) give the named values that
// C2FieldDescriptor::namedValuesFor publishes for it.
#pragma once

#include <C2Enum.h>
#include <C2Param.h>

#include <cstdint>

namespace kx2 {

enum VideoProfileType : uint32_t {
    AVC_PROFILE_BASELINE = 0x5000,
    AVC_PROFILE_CONSTRAINT_BASELINE = 0x5001,
    AVC_PROFILE_CONSTRAINT_HIGH = 0x5006,
    AVC_PROFILE_HIGH = 0x5004,
    AVC_PROFILE_MAIN = 0x5002,
    HEVC_PROFILE_MAIN = 0x6000,
    HEVC_PROFILE_MAIN10 = 0x6001,
    HEVC_PROFILE_MAIN_STILL_PIC = 0x6002,
    VP8_PROFILE_MAIN = 0x70000200,
    MPEG2_PROFILE_SIMPLE = 0x1000,
    MPEG2_PROFILE_MAIN = 0x1001,
    MPEG2_PROFILE_422 = 0x1005,
    MPEG2_PROFILE_SNR = 0x1002,
    MPEG2_PROFILE_SPATIAL = 0x1003,
    MPEG2_PROFILE_HIGH = 0x1004,
};

enum VideoLevelType : uint32_t {
    AVC_LEVEL_1 = 0x5000,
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
    AVC_LEVEL_4,
    AVC_LEVEL_41,
    AVC_LEVEL_42,
    AVC_LEVEL_5,
    AVC_LEVEL_51,
    AVC_LEVEL_52,  // 0x5010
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
    HEVC_LEVEL_HIGH_TIER_LEVEL1 = 0x70000100,
    HEVC_LEVEL_HIGH_TIER_LEVEL2,
    HEVC_LEVEL_HIGH_TIER_LEVEL21,
    HEVC_LEVEL_HIGH_TIER_LEVEL3,
    HEVC_LEVEL_HIGH_TIER_LEVEL31,  // 0x70000104
    HEVC_LEVEL_HIGH_TIER_LEVEL4 = 0x6100,
    HEVC_LEVEL_HIGH_TIER_LEVEL41,
    HEVC_LEVEL_HIGH_TIER_LEVEL5,
    HEVC_LEVEL_HIGH_TIER_LEVEL51,
    HEVC_LEVEL_HIGH_TIER_LEVEL52,
    HEVC_LEVEL_HIGH_TIER_LEVEL6,
    HEVC_LEVEL_HIGH_TIER_LEVEL61,
    HEVC_LEVEL_HIGH_TIER_LEVEL62,  // 0x6107
    VP8_LEVEL_VERSION_0 = 0x70000200,
    VP8_LEVEL_VERSION_1 = 0x70000201,
    MPEG2_LEVEL_LL = 0x1000,
    MPEG2_LEVEL_ML,
    MPEG2_LEVEL_H14,
    MPEG2_LEVEL_HL,
};

enum IntraRefreshType : uint32_t {
    IR_TYPE_NONE = 0,
    IR_TYPE_RANDOM = 1,
    IR_TYPE_CYCLIC = 0x70000000,
    IR_TYPE_ADAPTIVE,
    IR_TYPE_CYCLIC_ADAPTIVE,
    IR_TYPE_MAX,
};

enum RotationType : uint32_t {
    ROTATION_NONE = 0,
    ROTATION_90 = 1,
    ROTATION_180 = 2,
    ROTATION_270 = 3,
    ROTATION_MAX = 4,
};

// Rate-control modes in Codec2 numbering.
enum BitRateMode : uint32_t {
    RC_MODE_CBR_CFR = 1,
    RC_MODE_CBR_VFR = 0,
    RC_MODE_VBR_CFR = 3,
    RC_MODE_VBR_VFR = 2,
    RC_MODE_CQ = 7,
};

// Rate-control modes in the library's numbering (property BitrateMode).
enum KXBitRateMode : uint32_t {
    KX_RC_MODE_CBR_CFR = 2,
    KX_RC_MODE_CBR_VFR = 4,
    KX_RC_MODE_VBR_CFR = 1,
    KX_RC_MODE_VBR_VFR = 3,
    KX_RC_MODE_CQ = 7,
    KX_RC_MODE_MAX = 0x7FFFFFFF,
};

enum SliceMode : uint32_t {
    SLICEMODE_DISABLE = 0,
    SLICEMODE_MB_COUNT = 1,
    SLICEMODE_BYTE_COUNT = 2,
};

enum PictureOrder : uint32_t {
    DISPLAY_ORDER = 0x1,
    DECODE_ORDER = 0x2,
};

enum KxColorPrimaries : uint32_t {
    Kx2ColorPrimariesUnknown = 0,
    Kx2ColorPrimariesBt709 = 1,
    Kx2ColorPrimariesBt470 = 2,
    Kx2ColorPrimariesBt601_625 = 3,
    Kx2ColorPrimariesBt601_525 = 4,
    Kx2ColorPrimariesBt2020 = 6,
    Kx2ColorPrimariesSmpteRp431 = 7,
    Kx2ColorPrimariesSmpteRp432 = 8,
    Kx2ColorPrimariesRgb = 0x81,
    Kx2ColorPrimariesOther = 0xFF,
};

enum KxColorMatrix : uint32_t {
    KxColorMatrixUnknown = 0,
    KxColorMatrixBt709 = 1,
    KxColorMatrixFcc47 = 2,
    KxColorMatrixBt601 = 3,
    KxColorMatrixSmpte240m = 4,
    KxColorMatrixBt2020 = 5,
    KxColorMatrixBt2020Const = 6,
    KxColorMatrixOther = 0xFF,
};

enum KxColorTransfer : uint32_t {
    Kx2ColorTransferUnknown = 0,
    Kx2ColorTransferLinear = 1,
    Kx2ColorTransferSrgb = 2,
    Kx2ColorTransfer170m = 3,
    Kx2ColorTransferGamma22 = 4,
    Kx2ColorTransferGamma28 = 5,
    Kx2ColorTransferSmpte2084 = 6,
    Kx2ColorTransferHlg = 7,
    Kx2ColorTransferSmpte240m = 0x40,
    Kx2ColorTransferXVYCC = 0x41,
    Kx2ColorTransferBt1361 = 0x42,
    Kx2ColorTransferSmpte428 = 0x43,
    Kx2ColorTransferOther = 0xFF,
};

enum KxColorRange : uint32_t {
    Kx2ColorRangeUnknown = 0,
    Kx2ColorRangeFull = 1,
    Kx2ColorRangeLimited = 2,
};

// Reflection: the declaration texts of each enum, in declaration order.

C2_ENUM_NAMED_VALUES(RotationType, uint32_t,
                     ROTATION_NONE = 0,
                     ROTATION_90 = 1,
                     ROTATION_180 = 2,
                     ROTATION_270 = 3,
                     ROTATION_MAX = 4)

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

}  // namespace kx2
