// The small enums with which the V4L2 codec names ports, formats and driver
// modes, their text forms, and the constant tables that translate between the
// library's enumerations and the values the driver takes. All tables are data,
// built at load time and read-only afterwards.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "driver/KX2V4l2Vendor.h"
#include "params/KX2VendorEnums.h"
#include "runtime/KX2Types.h"

namespace kx2 {
namespace v4l2 {

enum PortType : uint32_t {
    OUTPUT_PORT = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE,  // 9: what the codec produces
    INPUT_PORT = V4L2_BUF_TYPE_VIDEO_OUTPUT_MPLANE,    // 10: what the codec consumes
};

enum CompressedFmt : uint32_t {
    MPEG2 = V4L2_PIX_FMT_MPEG2,  // 'MPG2'
    H264 = V4L2_PIX_FMT_H264,    // 'H264'
    H264_MVC = kFmtM264,         // 'M264'
    HEVC = V4L2_PIX_FMT_HEVC,    // 'HEVC'
    VP8 = V4L2_PIX_FMT_VP8,      // 'VP80'
    VP9 = V4L2_PIX_FMT_VP9,      // 'VP90'
};

// Decoded-picture (OPB) formats on port 9.
enum PixFmtOpb : uint32_t {
    V4L2_NV12_ORNYX = V4L2_PIX_FMT_NV12,
    V4L2_NV12_RAKZ = kFmtNv12Rakz,
    V4L2_TP10_RAKZ = kFmtTp10Rakz,
    V4L2_P010_ORNYX = kFmtP010,
};

// Reference-picture (DPB) format in split mode; the codec always sends 0.
enum PixFmtDpb : uint32_t {
    DPB_NONE = 0,
};

enum BitDepth : uint32_t {
    BIT_DEPTH_8 = 0,  // any other value is ten-bit
};

enum OutputOrder : uint32_t {
    V4L2_DISPLAY_ORDER = 0,  // prefixed: kx2::PictureOrder has a DISPLAY_ORDER too
    V4L2_DECODER_ORDER = 1,
};

enum Priority : uint32_t {
    REALTIME = 0,
    NON_REALTIME = 1,
};

enum FlushType : uint32_t {
    FLUSH_OUTPUT = kFlushFlagsCapture,  // 2
    FLUSH_BOTH = kFlushFlagsBoth,       // 3
};

const char* Str(PortType value);
const char* Str(CompressedFmt value);
const char* Str(PixFmtOpb value);
const char* Str(OutputOrder value);
const char* Str(Priority value);
const char* Str(v4l2_mpeg_trom_video_rotation value);
const char* Str(v4l2_mpeg_trom_video_rate_control value);
const char* Str(v4l2_mpeg_video_multi_slice_mode value);
const char* Str(v4l2_mpeg_trom_video_intra_refresh_mode value);

// Searches a table's values for `value` and answers the first key found.
// Tables whose values are unique (all but the color tables) give the one key.
template <typename Map>
bool ReverseLookup(const Map& map, typename Map::mapped_type value, typename Map::key_type* key) {
    for (const auto& row : map) {
        if (row.second == value) {
            *key = row.first;
            return true;
        }
    }
    return false;
}

// HAL pixel format -> OPB fourcc.
struct KX2PixFmtMapper {
    static const std::unordered_map<uint32_t, uint32_t> kMap;
};
// Driver intra-refresh mode -> IntraRefreshType.
struct KX2IntraRefreshMapper {
    static const std::unordered_map<uint32_t, IntraRefreshType> kMap;
};
// Driver output order -> PictureOrder.
struct KX2VideoOutputOrderMapper {
    static const std::unordered_map<uint32_t, PictureOrder> kMap;
};
// Driver rotation -> RotationType.
struct KX2VideoRotationMapper {
    static const std::unordered_map<uint32_t, RotationType> kMap;
};
// Driver rate control -> Codec2 BitRateMode.
struct KX2RCModeMapper {
    static const std::unordered_map<uint32_t, BitRateMode> kMap;
};
// Driver rate control -> the library's KXBitRateMode.
struct KX2ExtendedRCModeMapper {
    static const std::unordered_map<uint32_t, KXBitRateMode> kMap;
};
// Driver slice mode -> SliceMode.
struct KX2SliceModeMapper {
    static const std::unordered_map<uint32_t, SliceMode> kMap;
};
// VideoProfileType -> value written to the format's profile control.
struct KX2V4L2ProfileMapper {
    static const std::unordered_map<uint32_t, uint32_t> kMap;
};
// VideoLevelType -> value written to the format's level control.
struct KX2V4L2LevelMapper {
    static const std::unordered_map<uint32_t, uint32_t> kMap;
};

// Profile and level control ids of one compressed format.
struct ProfileLevelControls {
    uint32_t profile;
    uint32_t level;
};
// Null for a format without controls.
const ProfileLevelControls* ProfileLevelControlsFor(uint32_t compressedFmt);

// Driver VUI color codes <-> Codec2 color values (C2Color numbering).
struct ColorAspects {
    static const std::unordered_map<uint32_t, uint32_t> kV4l2ToC2ColorPrimariesMap;
    static const std::unordered_map<uint32_t, uint32_t> kV4l2ToC2ColorTransferMap;
    static const std::unordered_map<uint32_t, uint32_t> kV4l2ToC2ColorMatrixMap;

    // Codec2 value -> driver code; where several codes share a value the
    // answer is a fixed choice. False for a value no code maps to.
    static bool PrimariesCode(uint32_t c2Primaries, uint32_t* code);
    static bool TransferCode(uint32_t c2Transfer, uint32_t* code);
    static bool MatrixCode(uint32_t c2Matrix, uint32_t* code);

    static const char* Str(zul_trom_h264_color_primaries_values code);
    static const char* Str(zul_trom_h264_transfer_chars_values code);
    static const char* Str(zul_trom_h264_matrix_coeff_values code);
    static const char* Str(uint32_t fullRange);  // "RANGE_FULL" / "RANGE_LIMITED"
};

}  // namespace v4l2
}  // namespace kx2
