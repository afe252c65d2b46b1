// The library's vendor Codec2 parameters: their core indices, structs and
// parameter types.
//
// Field lists are static data, built once when the library is loaded (in the
// order the parameter registry needs them) and never changed afterwards.
// Offsets in the field lists are relative to the struct; inside a parameter
// they follow the 8-byte parameter header.
#pragma once

#include <C2Config.h>
#include <C2Param.h>
#include <C2ParamDef.h>

#include <cstdint>

#include "params/KX2VendorEnums.h"

namespace kx2 {

// One value per vendor core index, in order from the first vendor index.
// clang-format off
C2ENUM(KX2VendorExtensionParamIndexKind, uint32_t,
       kParamIndexVideoSAR = C2Param::TYPE_INDEX_VENDOR_START,
       kParamIndexVideoIntraPeriod,
       kParamIndexVideoIntraRefresh,
       kParamIndexVideoPictureQuantization,
       kParamIndexVideoColorSampling,
       kParamIndexVideoNumBlocks,
       kParamIndexVideoBlockRate,
       kParamIndexVideoRotation,
       kParamIndexVideoPictureOrder,
       kParamIndexVideoCrop,
       kParamIndexVideoMaxTemporalLayers,
       kParamIndexVideoAVTimerTimestamps,
       kParamIndexVideoSliceSpacing,
       kParamIndexVideoBitrateMode,
       kParamIndexVideoMISR,
       kParamIndexVideoEnd)
// clang-format on

// The standard core index under which the encoder publishes its intra period
// (the GOP parameter), with the library's own one-field struct.
constexpr uint32_t kParamIndexGopIntraPeriod = kParamIndexGop;

// Sample aspect ratio of a decoded stream.
struct C2VideoSARStruct {
    C2VideoSARStruct() : aspectWidth(0), aspectHeight(0) {}
    uint32_t aspectWidth;
    uint32_t aspectHeight;
    DEFINE_C2STRUCT(VideoSAR)
};

// Crop rectangle, coded size, frame number and bit depths of one decoded frame.
struct C2VideoCROPStruct {
    C2VideoCROPStruct()
        : left(0),
          top(0),
          displayWidth(0),
          displayHeight(0),
          width(0),
          height(0),
          frame_num(0),
          bitDepth_y(0),
          bitDepth_uv(0) {}
    uint32_t left;
    uint32_t top;
    uint32_t displayWidth;
    uint32_t displayHeight;
    uint32_t width;
    uint32_t height;
    uint32_t frame_num;
    uint32_t bitDepth_y;
    uint32_t bitDepth_uv;
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2VideoCROPStruct, kParamIndexVideoCrop)
};

// One MISR record of a decoded frame: four words, filled in the order the
// driver reports them. It names the MISR parameter's core index as its own;
// it has no field list of its own (its parent describes it as nested).
struct C2VideoMISRInfoStruct {
    C2VideoMISRInfoStruct() : words{} {}
    uint32_t words[4];
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2VideoMISRInfoStruct, kParamIndexVideoMISR)
};

struct C2VideoMISRStruct {
    C2VideoMISRStruct() : misr_info{} {}
    C2VideoMISRInfoStruct misr_info[2];
    DEFINE_C2STRUCT(VideoMISR)
};

// Encoder intra refresh: mode (IntraRefreshType values) and period in frames.
struct C2VideoIntraRefreshStruct {
    C2VideoIntraRefreshStruct() : strategy(0), frames(0) {}
    uint32_t strategy;
    uint32_t frames;
    DEFINE_C2STRUCT(VideoIntraRefresh)
};

// Quantisation parameter of I, P and B frames.
struct C2VideoPictureQuantizationStruct {
    C2VideoPictureQuantizationStruct() : IFrameQP(0), PFrameQP(0), BFrameQP(0) {}
    uint32_t IFrameQP;
    uint32_t PFrameQP;
    uint32_t BFrameQP;
    DEFINE_C2STRUCT(VideoPictureQuantization)
};

// Bit depth, chroma subsampling and chroma location (decoder reconfiguration).
struct C2VideoColorSamplingStruct {
    C2VideoColorSamplingStruct() : bitDepth(0), subSampling(0), location(0) {}
    uint32_t bitDepth;
    uint32_t subSampling;
    uint32_t location;
    DEFINE_C2STRUCT(VideoColorSampling)
};

// 1: the decoder outputs pictures in decode order; anything else: display order.
struct C2VideoPictureOrderEnableStruct {
    C2VideoPictureOrderEnableStruct() : enable(0) {}
    int32_t enable;
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2VideoPictureOrderEnableStruct, kParamIndexVideoPictureOrder)
};

// Intra period of the encoder's GOP parameter.
struct C2VideoIFramePeriodStruct {
    C2VideoIFramePeriodStruct() : intraPeriod(0) {}
    int32_t intraPeriod;
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2VideoIFramePeriodStruct, kParamIndexGopIntraPeriod)
};

// Spacing of resync markers (slice size) in bits.
struct C2VideoSliceSizeStruct {
    C2VideoSliceSizeStruct() : resyncMarkerSpacingBits(0) {}
    int32_t resyncMarkerSpacingBits;
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2VideoSliceSizeStruct, kParamIndexVideoSliceSpacing)
};

// 1: input timestamps come from the AV timer; anything else: off.
struct C2VideoTimerEnableStruct {
    C2VideoTimerEnableStruct() : enable(0) {}
    int32_t enable;
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2VideoTimerEnableStruct, kParamIndexVideoAVTimerTimestamps)
};

// Encoder input rotation in degrees: 90, 180 or 270; anything else: none.
struct C2VideoRotationStruct {
    C2VideoRotationStruct() : angle(0) {}
    int32_t angle;
    DEFINE_C2STRUCT(VideoRotation)
};

// A down-scaled output size. No parameter is made of it.
struct C2VideoDownScalarSizeStruct {
    C2VideoDownScalarSizeStruct() : width(0), height(0) {}
    int32_t width;
    int32_t height;
    DEFINE_C2STRUCT_NO_CORE_INDEX(C2VideoDownScalarSizeStruct)
};

// P frames and B frames per intra period, and the IDR period.
struct C2VideoIntraPeriodStruct {
    C2VideoIntraPeriodStruct() : nPFrames(0), nBFrames(0), nIdrPeriod(0) {}
    int32_t nPFrames;
    int32_t nBFrames;
    int32_t nIdrPeriod;
    DEFINE_C2STRUCT(VideoIntraPeriod)
};

// The vendor parameters. Types without a direction (the decoded-frame
// infos) are made with no direction: their default constructor gives the
// index the driver's metadata is reported under.
typedef C2StreamParam<C2Info, C2VideoSARStruct, kParamIndexVideoSAR> C2StreamVideoSARInfo;
typedef C2StreamParam<C2Tuning, C2VideoIntraPeriodStruct, kParamIndexVideoIntraPeriod>
    C2StreamVideoIntraPeriodTuning;
typedef C2StreamParam<C2Info, C2VideoIntraRefreshStruct, kParamIndexVideoIntraRefresh>
    C2StreamVideoIntraRefreshInfo;
typedef C2StreamParam<C2Tuning, C2VideoPictureQuantizationStruct,
                      kParamIndexVideoPictureQuantization>
    C2StreamVideoPictureQuantizationTuning;
typedef C2StreamParam<C2Info, C2VideoColorSamplingStruct, kParamIndexVideoColorSampling>
    C2StreamVideoColorSamplingInfo;
typedef C2StreamParam<C2Tuning, C2VideoRotationStruct, kParamIndexVideoRotation>
    C2StreamVideoRotationTuning;
typedef C2StreamParam<C2Tuning, C2VideoPictureOrderEnableStruct, kParamIndexVideoPictureOrder>
    C2StreamVideoPictureOrderTuning;
typedef C2StreamParam<C2Info, C2VideoCROPStruct, kParamIndexVideoCrop> C2StreamVideoCropInfo;
typedef C2StreamParam<C2Tuning, C2VideoTimerEnableStruct, kParamIndexVideoAVTimerTimestamps>
    C2StreamVideoAVTimerTuning;
typedef C2StreamParam<C2Tuning, C2VideoSliceSizeStruct, kParamIndexVideoSliceSpacing>
    C2StreamVideoSliceSpacingTuning;
typedef C2StreamParam<C2Tuning, C2SimpleValueStruct<int32_t>, kParamIndexVideoBitrateMode>
    C2StreamVideoBitrateModeTuning;
typedef C2StreamParam<C2Info, C2VideoMISRStruct, kParamIndexVideoMISR> C2StreamVideoMISRInfo;
typedef C2StreamParam<C2Tuning, C2VideoIFramePeriodStruct, kParamIndexGopIntraPeriod>
    C2StreamVideoIFramePeriodTuning;

// The full indices the library uses them under.
constexpr uint32_t kParamVideoSARInfo = C2StreamVideoSARInfo::PARAM_TYPE | C2Param::DIR_UNDEFINED;
constexpr uint32_t kParamVideoIntraPeriodTuning = C2StreamVideoIntraPeriodTuning::output_index;
constexpr uint32_t kParamVideoIntraRefreshInfo = C2StreamVideoIntraRefreshInfo::output_index;
constexpr uint32_t kParamVideoPictureQuantizationTuning =
    C2StreamVideoPictureQuantizationTuning::output_index;
constexpr uint32_t kParamVideoColorSamplingInfo = C2StreamVideoColorSamplingInfo::output_index;
constexpr uint32_t kParamVideoRotationTuning = C2StreamVideoRotationTuning::input_index;
constexpr uint32_t kParamVideoPictureOrderTuning = C2StreamVideoPictureOrderTuning::output_index;
constexpr uint32_t kParamVideoCropInfo = C2StreamVideoCropInfo::PARAM_TYPE | C2Param::DIR_UNDEFINED;
constexpr uint32_t kParamVideoAVTimerTuning = C2StreamVideoAVTimerTuning::input_index;
constexpr uint32_t kParamVideoSliceSpacingTuning = C2StreamVideoSliceSpacingTuning::output_index;
constexpr uint32_t kParamVideoBitrateModeTuning = C2StreamVideoBitrateModeTuning::output_index;
constexpr uint32_t kParamVideoMISRInfo = C2StreamVideoMISRInfo::PARAM_TYPE | C2Param::DIR_UNDEFINED;
constexpr uint32_t kParamVideoGopTuning = C2StreamVideoIFramePeriodTuning::output_index;

// Published names of the vendor parameters.
constexpr char kVendorKeyIntraPeriod[] = "vor-ext-enc-intra-period";
constexpr char kVendorKeyIntraRefresh[] = "coding.intra-refresh";
constexpr char kVendorKeyRotation[] = "vor-ext-enc-preprocess-rotate";
constexpr char kVendorKeyPictureOrder[] = "vor-ext-dec-picture-order";
constexpr char kVendorKeyAVTimer[] = "vor-ext-enc-timestamp-source-avtimer";
constexpr char kVendorKeySliceSpacing[] = "vor-ext-enc-error-correction";
constexpr char kVendorKeyBitrateMode[] = "vor-ext-enc-bitrate-mode";
constexpr char kVendorKeyGop[] = "coding.gop";

}  // namespace kx2
