// Codec property ids and the debug names of property ids and Codec2
// parameter indices.
//
// A property id names one codec property (0 to 99). Every Codec2 parameter a
// client reads or writes is handled inside the library as a set of these;
// which parameter field carries which id is fixed by the translation map.
#pragma once

#include <cstdint>
#include <string>

namespace kx2 {

namespace prop {

// The ids live in their own namespace: several names (ComponentKind,
// PixelFormat, Rotation...) are also types or constants of namespace kx2.
enum Id : uint32_t {
    Invalid = 0,
    InputPortLatency = 1,
    OutputPortLatency = 2,
    CompLatency = 3,
    InputStreamFormat = 4,
    OutputStreamFormat = 5,
    StreamCount = 6,
    InputMediaType = 7,
    OutputMediaType = 8,
    ComponentDomain = 9,
    ComponentKind = 10,
    SecureMode = 11,
    OutputBlockPools = 12,
    RealtimePriority = 13,
    InputPortFormat = 14,
    InputPortWidth = 15,
    InputPortHeight = 16,
    InputPortCropWidth = 17,
    InputPortCropHeight = 18,
    InputPortCropTop = 19,
    InputPortCropLeft = 20,
    InputPortStride = 21,
    InputPortScanLines = 22,
    InputPortNumPlanes = 23,
    InputPortMinBufCount = 24,
    InputPortActBufCount = 25,
    InputPortMaxBufCount = 26,
    InputPortBufSize = 27,
    InputPortMaxWidth = 28,
    InputPortMaxHeight = 29,
    InputPortMaxBufferSize = 30,
    OutputPortFormat = 31,
    OutputPortWidth = 32,
    OutputPortHeight = 33,
    OutputPortCropWidth = 34,
    OutputPortCropHeight = 35,
    OutputPortCropTop = 36,
    OutputPortCropLeft = 37,
    OutputPortStride = 38,
    OutputPortScanLines = 39,
    OutputPortNumPlanes = 40,
    OutputPortMinBufCount = 41,
    OutputPortActBufCount = 42,
    OutputPortMaxBufCount = 43,
    OutputPortBufSize = 44,
    OutputPortMaxWidth = 45,
    OutputPortMaxHeight = 46,
    OutputStreamHeader = 47,
    DpbPixelFormat = 48,
    PixelFormat = 49,
    FrameRate = 50,
    OperatingRate = 51,
    BitrateMode = 52,
    Bitrate = 53,
    IFrameCount = 54,
    PFrameCount = 55,
    BFrameCount = 56,
    Rotation = 57,
    FrameRequest = 58,
    SliceSize = 59,
    AvTimerEnable = 60,
    Profile = 61,
    Level = 62,
    CsdInfoMode = 63,
    TileWidth = 64,
    TileHeight = 65,
    ColumnCount = 66,
    RowCount = 67,
    Order = 68,
    DecPictureOrderEnable = 69,
    TemporalLayeringPBLayers = 70,
    TemporalLayeringBLayers = 71,
    TemporalLayeringRatios = 72,
    IntraRefreshStrategy = 73,
    IntraRefreshFrames = 74,
    DefaultColorRange = 75,
    DefaultColorPrimaries = 76,
    DefaultColorTransfer = 77,
    DefaultColorMatrix = 78,
    StreamColorRange = 79,
    StreamColorPrimaries = 80,
    StreamColorTransfer = 81,
    StreamColorMatrix = 82,
    FinalColorRange = 83,
    FinalColorPrimaries = 84,
    FinalColorTransfer = 85,
    FinalColorMatrix = 86,
    Quality = 87,
    StreamHsiRedX = 88,
    StreamHsiRedY = 89,
    StreamHsiGreenX = 90,
    StreamHsiGreenY = 91,
    StreamHsiBlueX = 92,
    StreamHsiBlueY = 93,
    StreamHsiWhiteX = 94,
    StreamHsiWhiteY = 95,
    StreamHsiMaxLums = 96,
    StreamHsiMinLums = 97,
    StreamHsiMaxCll = 98,
    StreamHsiMaxFall = 99,
};

// Number of property ids (0 to kCount - 1).
constexpr uint32_t kCount = 100;

}  // namespace prop

namespace DebugString {

// The name of a property id ("InputPortWidth"); "UNKNOWN" above 99. The text
// is static.
const char* KxProp(uint32_t id);

// The debug name of a Codec2 parameter index: its direction ("Input",
// "Output", "Global" or "Undefined"), "::" and the name of its low 16 bits
// ("UNKNOWN" where there is none).
std::string C2Param(uint32_t index);

}  // namespace DebugString

}  // namespace kx2
