/*
 * Turns numeric ids into debug text by table lookup. A property id indexes a flat name array
 * directly, while a Codec2 parameter index is split into two direction bits and a low 16-bit type
 * index, which is searched in a list of contiguous ranges. The tables are compile-time constants
 * and nothing is modified, so the lookups have no state or call order. A number without a name
 * gives "UNKNOWN" instead of an error, which lets log code pass in whatever it has.
 */
#include "params/KX2PropId.h"

#include <cstddef>

namespace kx2 {

namespace {

// Indexed by property id.
// clang-format off
constexpr const char* kPropNames[prop::kCount] = {
    "Invalid", "InputPortLatency", "OutputPortLatency", "CompLatency", "InputStreamFormat",
    "OutputStreamFormat", "StreamCount", "InputMediaType", "OutputMediaType", "ComponentDomain",
    "ComponentKind", "SecureMode", "OutputBlockPools", "RealtimePriority", "InputPortFormat",
    "InputPortWidth", "InputPortHeight", "InputPortCropWidth", "InputPortCropHeight",
    "InputPortCropTop", "InputPortCropLeft", "InputPortStride", "InputPortScanLines",
    "InputPortNumPlanes", "InputPortMinBufCount", "InputPortActBufCount", "InputPortMaxBufCount",
    "InputPortBufSize", "InputPortMaxWidth", "InputPortMaxHeight", "InputPortMaxBufferSize",
    "OutputPortFormat", "OutputPortWidth", "OutputPortHeight", "OutputPortCropWidth",
    "OutputPortCropHeight", "OutputPortCropTop", "OutputPortCropLeft", "OutputPortStride",
    "OutputPortScanLines", "OutputPortNumPlanes", "OutputPortMinBufCount",
    "OutputPortActBufCount", "OutputPortMaxBufCount", "OutputPortBufSize", "OutputPortMaxWidth",
    "OutputPortMaxHeight", "OutputStreamHeader", "DpbPixelFormat", "PixelFormat", "FrameRate",
    "OperatingRate", "BitrateMode", "Bitrate", "IFrameCount", "PFrameCount", "BFrameCount",
    "Rotation", "FrameRequest", "SliceSize", "AvTimerEnable", "Profile", "Level", "CsdInfoMode",
    "TileWidth", "TileHeight", "ColumnCount", "RowCount", "Order", "DecPictureOrderEnable",
    "TemporalLayeringPBLayers", "TemporalLayeringBLayers", "TemporalLayeringRatios",
    "IntraRefreshStrategy", "IntraRefreshFrames", "DefaultColorRange", "DefaultColorPrimaries",
    "DefaultColorTransfer", "DefaultColorMatrix", "StreamColorRange", "StreamColorPrimaries",
    "StreamColorTransfer", "StreamColorMatrix", "FinalColorRange", "FinalColorPrimaries",
    "FinalColorTransfer", "FinalColorMatrix", "Quality", "StreamHsiRedX", "StreamHsiRedY",
    "StreamHsiGreenX", "StreamHsiGreenY", "StreamHsiBlueX", "StreamHsiBlueY", "StreamHsiWhiteX",
    "StreamHsiWhiteY", "StreamHsiMaxLums", "StreamHsiMinLums", "StreamHsiMaxCll",
    "StreamHsiMaxFall",
};
// clang-format on

constexpr const char kUnknown[] = "UNKNOWN";

// Indexed by a two-bit field, so the four entries cover each possible value and the lookup needs
// no bounds check.
constexpr const char* kDirections[] = {"Input", "Output", "Global", "Undefined"};

// Names of the Codec2 type indices, one row per contiguous range: the first
// name belongs to `first`, each following one to the next index. A null name
// is a gap. The first name of most ranges ends in a blank; it is part of the
// text that log lines and tools have always shown.
struct IndexRange {
    // Lowest type index of the range; `names[0]` belongs to it.
    uint32_t first;
    // Points at one of the static tables below and owns nothing. An entry may be null, so test it
    // before use.
    const char* const* names;
    // Number of entries with null gaps included, since a gap still takes up an index.
    size_t count;
};

// clang-format off
constexpr const char* kGeneral[] = {"ColorXy ", "MasteringDisplayColorVolume", "ChromaOffset",
                                    "GopLayer"};
// A name's position is its offset from 0x800: "MediaType" is at offset 12 and so names 0x80C.
// Removing or inserting a name in the middle shifts the ones after it.
constexpr const char* kComponent[] = {
    "ApiLevel ", "ApiFeatures", "Name", "Aliases", "Kind", "Domain", "Attributes",
    "TimeStretch", "ProfileLevel", "InitData", "SupplementalData", "SubscribedSupplementalData",
    "MediaType", "DelayRequest", "Delay", "MaxReferenceAge", "MaxReferenceCount",
    "ReorderBufferDepth", "ReorderKey", "StreamCount", "SubscribedParamIndices",
    "SuggestedBufferCount", "BatchSize", "CurrentWork", "LastWorkQueued", "Allocators",
    "BlockPools", "BufferType", "Usage", "OutOfMemory", "MaxBufferSize", "Tripped",
    "ConfigCounter", "ResourcesNeeded", "ResourcesReserved", "OperatingRate",
    "RealTimePriority", "SecureMode"};
constexpr const char* kCoded[] = {"Bitrate ", "BitrateMode", "Quality", "Complexity",
                                  "PrependHeaderMode"};
constexpr const char* kRaw[] = {
    "PictureSize ", "CropRect", "PixelFormat", "Rotation", "PixelAspectRatio",
    "ScaledPictureSize", "ScaledCropRect", "ScalingMethod", "ColorInfo", "ColorAspects",
    "HdrStaticMetadata", "DefaultColorAspects", "BlockSize", "BlockCount", "BlockRate",
    "PictureTypeMask", "PictureType"};
// The null holds the place of 0x2005. Without it "RequestSyncFrame" would name 0x2005 instead of
// 0x2006, and the names after it would move too.
constexpr const char* kVideo[] = {"FrameRate ", "MaxBitrate", "MaxFrameRate", "MaxPictureSize",
                                  "Gop", nullptr, "RequestSyncFrame", "TemporalLayering",
                                  "LayerIndex", "LayerCount", "IntraRefresh"};
constexpr const char* kImage[] = {"TileLayout ", "TileHandling"};
constexpr const char* kAudio[] = {"SampleRate ", "ChannelCount", "PcmEncoding", "AacPackaging"};
// The nulls keep 0x4004, 0x4008 and 0x400A unnamed, so that "MinFrameRate" lands on 0x4010.
constexpr const char* kPlatform[] = {
    "PlatformLevel ", "PlatformFeatures", "StoreIonUsage", "AspectsToDataSpace", nullptr,
    "FlexiblePixelFormatDescriptor", "DataSpaceToAspects", "DataSpace", nullptr,
    "InputSurfaceEos", nullptr, "StartAt", "SuspendAt", "ResumeAt", "StopAt", "TimeOffset",
    "MinFrameRate"};
constexpr const char* kVendor[] = {
    "VideoSAR ", "VideoIntraPeriod", "VideoIntraRefresh", "VideoPictureQuantization",
    "VideoColorSampling", "VideoNumBlocks", "VideoBlockRate", "VideoRotation",
    "VideoPictureOrder", "VideoCrop", "VideoMaxTemporalLayers", "VideoAVTimerTimestamps",
    "VideoSliceSpacing", "VideoBitrateMode", "VideoMISR", "VideoEnd"};
// clang-format on

static_assert(sizeof(kComponent) / sizeof(kComponent[0]) == 0x826 - 0x800, "0x800..0x825");
// The subtraction is one past the last index minus the first: 0x1811 - 0x1800 = 17 names. These
// checks catch a lost or added name, but not two names that were swapped.
static_assert(sizeof(kRaw) / sizeof(kRaw[0]) == 0x1811 - 0x1800, "0x1800..0x1810");
static_assert(sizeof(kVideo) / sizeof(kVideo[0]) == 0x200B - 0x2000, "0x2000..0x200A");
static_assert(sizeof(kPlatform) / sizeof(kPlatform[0]) == 0x4011 - 0x4000, "0x4000..0x4010");
static_assert(sizeof(kVendor) / sizeof(kVendor[0]) == 0x8010 - 0x8000, "0x8000..0x800F");

// Deduces the length from the array type, so the count of a range follows its table when names are
// added.
template <size_t N>
constexpr IndexRange Range(uint32_t first, const char* const (&names)[N]) {
    return {first, names, N};
}

// The ranges do not overlap, so at most one can match and the search result does not depend on
// their order. A new range must keep it that way.
constexpr IndexRange kIndexRanges[] = {
    Range(0x0001, kGeneral),    //
    Range(0x0800, kComponent),  //
    Range(0x1000, kCoded),      //
    Range(0x1800, kRaw),        //
    Range(0x2000, kVideo),      //
    Range(0x2800, kImage),      //
    Range(0x3000, kAudio),      //
    Range(0x4000, kPlatform),   //
    Range(0x8000, kVendor),     //
};

// Linear search for the range holding the index, then a direct lookup by offset. 0x2006 is offset
// 6 of the 0x2000 range and gives "RequestSyncFrame"; 0x2005 hits a null and 0x0005 lies between
// ranges, so both give "UNKNOWN". The result is static text and not null.
const char* TypeIndexName(uint32_t typeIndex) {
    for (const IndexRange& r : kIndexRanges) {
        // The lower bound is tested first, so the unsigned subtraction cannot wrap.
        if (typeIndex >= r.first && typeIndex - r.first < r.count) {
            const char* name = r.names[typeIndex - r.first];
            return name ? name : kUnknown;
        }
    }
    return kUnknown;
}

}  // namespace

namespace DebugString {

// The id is unsigned, so one comparison covers both ends of the table.
const char* KxProp(uint32_t id) { return id < prop::kCount ? kPropNames[id] : kUnknown; }

// Example: 0x10001800 has direction bits 1 and type index 0x1800, giving "Output::PictureSize "
// with the trailing blank of the table. Bits 16 to 27 and 30 to 31 are dropped, so indices that
// differ just there print alike.
std::string C2Param(uint32_t index) {
    std::string text = kDirections[(index >> 28) & 0x3];
    text += "::";
    text += TypeIndexName(index & 0xFFFF);
    return text;
}

}  // namespace DebugString

}  // namespace kx2
