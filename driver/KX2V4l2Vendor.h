// The video driver's private interface, beside the standard <linux/videodev2.h>:
// its controls in the MPEG class, its events and their payloads, its decoder
// commands, the buffer flag bits and reserved plane words it defines, its
// vendor pixel formats and the VUI color codes it takes.
//
// The simulated driver includes this header too, so the two sides cannot drift.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>

namespace kx2 {
namespace v4l2 {

// ---- Controls --------------------------------------------------------------
// Standard ids the driver uses (named here so that one list holds them all).
constexpr uint32_t kCidMinBuffersForCapture = V4L2_CID_MIN_BUFFERS_FOR_CAPTURE;    // 0x980927
constexpr uint32_t kCidMinBuffersForOutput = V4L2_CID_MIN_BUFFERS_FOR_OUTPUT;      // 0x980928
constexpr uint32_t kCidBitrate = V4L2_CID_MPEG_VIDEO_BITRATE;                      // 0x9909CF
constexpr uint32_t kCidHeaderMode = V4L2_CID_MPEG_VIDEO_HEADER_MODE;               // 0x9909D8
constexpr uint32_t kCidSliceMaxBytes = V4L2_CID_MPEG_VIDEO_MULTI_SLICE_MAX_BYTES;  // 0x9909DB
constexpr uint32_t kCidSliceMaxMb = V4L2_CID_MPEG_VIDEO_MULTI_SLICE_MAX_MB;        // 0x9909DC
constexpr uint32_t kCidSliceMode = V4L2_CID_MPEG_VIDEO_MULTI_SLICE_MODE;           // 0x9909DD
constexpr uint32_t kCidH264Entropy = V4L2_CID_MPEG_VIDEO_H264_ENTROPY_MODE;        // 0x990A65
constexpr uint32_t kCidH264Level = V4L2_CID_MPEG_VIDEO_H264_LEVEL;                 // 0x990A67
constexpr uint32_t kCidH264Profile = V4L2_CID_MPEG_VIDEO_H264_PROFILE;             // 0x990A6B

// The driver's private controls (MPEG class base + 0x2000 on).
constexpr uint32_t kCidPrivateBase = V4L2_CTRL_CLASS_MPEG | 0x2000;  // 0x992000
constexpr uint32_t kCidOutputOrder = 0x992003;
constexpr uint32_t kCidIdrPeriod = 0x992005;
constexpr uint32_t kCidNumPFrames = 0x992006;
constexpr uint32_t kCidNumBFrames = 0x992007;
constexpr uint32_t kCidRequestSyncFrame = 0x992008;
constexpr uint32_t kCidRateControl = 0x992009;
constexpr uint32_t kCidRotation = 0x99200A;
constexpr uint32_t kCidIntraRefreshMode = 0x99200C;
constexpr uint32_t kCidIntraRefreshMbs = 0x99200D;
constexpr uint32_t kCidSecure = 0x992010;
constexpr uint32_t kCidOutputMetadata = 0x992011;
constexpr uint32_t kCidVp8ProfileLevel = 0x992014;
constexpr uint32_t kCidSplitMode = 0x992016;
constexpr uint32_t kCidMpeg2Level = 0x992017;
constexpr uint32_t kCidMpeg2Profile = 0x992018;
constexpr uint32_t kCidHevcTemporalLayers = 0x99201E;
constexpr uint32_t kCidBufferSizeLimit = 0x992027;
constexpr uint32_t kCidHevcProfile = 0x992028;
constexpr uint32_t kCidHevcLevel = 0x992029;
constexpr uint32_t kCidH264TemporalLayers = 0x99202B;
constexpr uint32_t kCidDpbColorFormat = 0x99202C;
constexpr uint32_t kCidMaxTemporalLayers = 0x99202E;
constexpr uint32_t kCidLayerBitrate = 0x992033;
constexpr uint32_t kCidPriority = 0x992034;
constexpr uint32_t kCidOperatingRate = 0x992035;
constexpr uint32_t kCidBitrateType = 0x992036;
constexpr uint32_t kCidColorPrimaries = 0x99203C;
constexpr uint32_t kCidColorRange = 0x99203D;
constexpr uint32_t kCidColorTransfer = 0x99203E;
constexpr uint32_t kCidColorMatrix = 0x99203F;
constexpr uint32_t kCidLayerId = 0x992041;
constexpr uint32_t kCidVp9Profile = 0x992042;
constexpr uint32_t kCidVp9Level = 0x992043;
constexpr uint32_t kCidIFrameQp = 0x992063;
constexpr uint32_t kCidPFrameQp = 0x992064;
constexpr uint32_t kCidBFrameQp = 0x992065;
constexpr uint32_t kCidQpMask = 0x99206C;
constexpr uint32_t kCidQuality = 0x9920A0;
constexpr uint32_t kCidTileWidth = 0x9920A1;

// Values of kCidOutputMetadata: which records the driver writes beside a picture.
constexpr int32_t kMetadataCrop = 25;
constexpr int32_t kMetadataColorH26x = 29;
constexpr int32_t kMetadataColorVpx = 30;

// kCidQpMask: QP given for I, P and B frames.
constexpr int32_t kQpMaskAll = 7;

// Extended-control classes as this driver takes them.
constexpr uint32_t kCtrlClassUser = V4L2_CTRL_CLASS_USER;  // 0x980000
constexpr uint32_t kCtrlClassMpeg = V4L2_CTRL_CLASS_MPEG;  // 0x990000

// Driver-side enumerations of its private controls.
enum v4l2_mpeg_trom_video_rotation : uint32_t {
    V4L2_MPEG_TROM_VIDEO_ROTATION_NONE = 0,
    V4L2_MPEG_TROM_VIDEO_ROTATION_90 = 1,
    V4L2_MPEG_TROM_VIDEO_ROTATION_180 = 2,
    V4L2_MPEG_TROM_VIDEO_ROTATION_270 = 3,
};

enum v4l2_mpeg_trom_video_rate_control : uint32_t {
    V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_VFR = 1,
    V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_VBR_CFR = 2,
    V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_VFR = 3,
    V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CBR_CFR = 4,
    V4L2_MPEG_TROM_VIDEO_RATE_CONTROL_CQ = 7,
};

enum v4l2_mpeg_trom_video_intra_refresh_mode : uint32_t {
    V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_NONE = 0,
    V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC = 1,
    V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_RANDOM = 2,
    V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_ADAPTIVE = 3,
    V4L2_MPEG_TROM_VIDEO_INTRA_REFRESH_CYCLIC_ADAPTIVE = 4,
};

enum v4l2_mpeg_trom_video_output_order : uint32_t {
    V4L2_MPEG_TROM_VIDEO_OUTPUT_ORDER_DISPLAY = 0,
    V4L2_MPEG_TROM_VIDEO_OUTPUT_ORDER_DECODE = 1,
};

enum v4l2_mpeg_trom_video_venc_bitrate_type_enable : uint32_t {
    V4L2_MPEG_TROM_VIDEO_VENC_BITRATE_TYPE_DEFAULT = 0,
    V4L2_MPEG_TROM_VIDEO_VENC_BITRATE_TYPE_LAYERWISE = 1,
};

// VUI color description codes (ITU-T H.273 numbering as the driver takes it).
enum zul_trom_h264_color_primaries_values : uint32_t {
    ZUL_PRIMARIES_RESERVED = 0,
    ZUL_PRIMARIES_BT709_5 = 1,
    ZUL_PRIMARIES_UNSPECIFIED = 2,
    ZUL_PRIMARIES_RESERVED_3 = 3,
    ZUL_PRIMARIES_BT470_6_M = 4,
    ZUL_PRIMARIES_BT601_6_625 = 5,
    ZUL_PRIMARIES_BT601_6_525 = 6,
    ZUL_PRIMARIES_SMPTE_240M = 7,
    ZUL_PRIMARIES_GENERIC_FILM = 8,
    ZUL_PRIMARIES_BT2020 = 9,
};

enum zul_trom_h264_transfer_chars_values : uint32_t {
    ZUL_TRANSFER_RESERVED = 0,
    ZUL_TRANSFER_BT709_5 = 1,
    ZUL_TRANSFER_UNSPECIFIED = 2,
    ZUL_TRANSFER_RESERVED_3 = 3,
    ZUL_TRANSFER_BT_470_6_M = 4,
    ZUL_TRANSFER_BT_470_6_BG = 5,
    ZUL_TRANSFER_601_6_625 = 6,
    ZUL_TRANSFER_SMPTE_240M = 7,
    ZUL_TRANSFER_LINEAR = 8,
    ZUL_TRANSFER_LOG_100_1 = 9,
    ZUL_TRANSFER_LOG_100_SQRT10_1 = 10,
    ZUL_TRANSFER_IEC_61966 = 11,
    ZUL_TRANSFER_BT_1361 = 12,
    ZUL_TRANSFER_SRGB = 13,
    ZUL_TRANSFER_BT_2020_10 = 14,
    ZUL_TRANSFER_BT_2020_12 = 15,
    ZUL_TRANSFER_SMPTE_ST2084 = 16,
    ZUL_TRANSFER_SMPTE_ST428_1 = 17,
    ZUL_TRANSFER_HLG = 18,
};

enum zul_trom_h264_matrix_coeff_values : uint32_t {
    ZUL_MATRIX_RGB = 0,
    ZUL_MATRIX_BT_709_5 = 1,
    ZUL_MATRIX_UNSPECIFIED = 2,
    ZUL_MATRIX_RESERVED = 3,
    ZUL_MATRIX_FCC_47 = 4,
    ZUL_MATRIX_601_6_625 = 5,
    ZUL_MATRIX_601_6_525 = 6,
    ZUL_MATRIX_SMPTE_240M = 7,
    ZUL_MATRIX_Y_CG_CO = 8,
    ZUL_MATRIX_BT_2020 = 9,
    ZUL_MATRIX_BT_2020_CONST = 10,
};

// ---- Events ----------------------------------------------------------------
constexpr uint32_t kEventBase = V4L2_EVENT_PRIVATE_START + 0x1000;     // 0x08001000
constexpr uint32_t V4L2_EVENT_ZUL_TROM_FLUSH_DONE = kEventBase + 0x1;  // no payload
constexpr uint32_t kEventSufficient = kEventBase + 0x2;                // SufficientPayload
constexpr uint32_t kEventInsufficient = kEventBase + 0x3;              // InsufficientPayload
constexpr uint32_t kEventUnused4 = kEventBase + 0x4;
constexpr uint32_t kEventSysError = kEventBase + 0x5;
constexpr uint32_t kEventReleaseRef = kEventBase + 0x6;  // ReleaseRefPayload
constexpr uint32_t kEventUnused7 = kEventBase + 0x7;
constexpr uint32_t kEventHwOverload = kEventBase + 0x8;
constexpr uint32_t kEventHwUnsupported = kEventBase + 0xA;

// Payloads in v4l2_event.u.data (little-endian words).
struct SufficientPayload {
    uint32_t height;
    uint32_t width;
};
struct InsufficientPayload {
    uint32_t height;
    uint32_t width;
    uint32_t bitDepth;
};
struct ReleaseRefPayload {
    uint32_t fd;
    uint32_t unused;
    uint32_t outputTag;
};

// ---- Decoder commands (VIDIOC_DECODER_CMD, on both nodes) -------------------
constexpr uint32_t kDecCmdStop = V4L2_DEC_CMD_STOP;  // 1: drain
constexpr uint32_t kDecCmdFlush = 4;                 // flags: kFlushFlags*
constexpr uint32_t kDecCmdSessionContinue = 6;
constexpr uint32_t kFlushFlagsCapture = 2;  // port 9 only
constexpr uint32_t kFlushFlagsBoth = 3;

// ---- Buffer flags the driver defines or reuses -----------------------------
constexpr uint32_t kBufFlagKeyframe = V4L2_BUF_FLAG_KEYFRAME;  // 0x00000008
constexpr uint32_t kBufFlagInputPending = 0x00000080;          // more outputs follow for this input
constexpr uint32_t kBufFlagCodecConfig = 0x00020000;
constexpr uint32_t kBufFlagTimestampInvalid = 0x00080000;
constexpr uint32_t kBufFlagDataCorrupt = 0x00400000;
constexpr uint32_t kBufFlagEos = 0x02000000;
constexpr uint32_t kBufFlagReadOnly = 0x04000000;  // still referenced until kEventReleaseRef
constexpr uint32_t kBufFlagSyncFrame = 0x80000000;

// ---- Reserved words of v4l2_plane ------------------------------------------
// The buffers are USERPTR buffers whose memory the driver finds through the
// reserved words; m.userptr stays 0.
constexpr int kResFd = 0;         // buffer file descriptor
constexpr int kResOffset = 1;     // byte offset within the descriptor
constexpr int kResMarker = 4;     // kInputMarker on input buffers
constexpr int kResInputTag = 5;   // frame index + 1 on inputs; producer's tag on outputs
constexpr int kResOutputTag = 6;  // running counter on outputs
constexpr uint32_t kInputMarker = 0xDEAD;
constexpr uint32_t kMaxPlanes = 8;

// ---- Pixel formats ---------------------------------------------------------
constexpr uint32_t kFmtNv12Rakz = 0x38323151;  // bandwidth-compressed NV12
constexpr uint32_t kFmtTp10Rakz = 0x41323151;  // bandwidth-compressed 10-bit
constexpr uint32_t kFmtP010 = 0x30315051;
constexpr uint32_t kFmtM264 = 0x3436324D;

// ---- Metadata buffer records (decoder port-9 metadata plane) ---------------
// Each record: words size, version, port, type, data size, then data words.
constexpr uint32_t kMetaHeaderWords = 5;
constexpr uint32_t kMetaTypeEnd = 0;
constexpr uint32_t kMetaTypeIndex = 0x7F100002;
constexpr uint32_t kMetaTypeSar = 0x7F100003;
constexpr uint32_t kMetaTypeVideoSignal = 0x7F100006;
constexpr uint32_t kMetaIndexOutputCrop = 0x0700000F;  // sub-type (d0) of an index record
constexpr uint32_t kMetaIndexRecordSize = 104;
constexpr uint32_t kMetaSarRecordSize = 44;
constexpr uint32_t kMetaVideoSignalRecordSize = 80;
constexpr uint32_t kMetaEndRecordSize = 24;

}  // namespace v4l2
}  // namespace kx2
