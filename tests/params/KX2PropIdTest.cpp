/*
 * Checks two lookups that turn numbers into readable text: KxProp maps a property id to a plain
 * name, and C2Param maps a 32-bit parameter index to a direction prefix followed by a type name.
 * Each lookup is covered by a short table of picked cases and by a full table, so a name that
 * moves, goes missing or changes spelling fails a check. Numbers without a name must come back as
 * UNKNOWN. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "params/KX2PropId.h"

namespace {

using kx2::DebugString::C2Param;
using kx2::DebugString::KxProp;

// Takes most ids from the kx2::prop constants, which ties those constants to their names; the full
// table further down uses bare numbers and cannot notice a renumbered constant. The last two rows
// lie outside the named ids, at 100 and at the largest uint32_t, where the result must still be a
// usable string and not null.
TEST(PropertyNames, NamesOfIdsAndUnknownIds) {
    const struct {
        uint32_t id;
        const char* name;
    } cases[] = {
        {kx2::prop::Invalid, "Invalid"},
        {kx2::prop::ComponentKind, "ComponentKind"},
        {kx2::prop::InputPortWidth, "InputPortWidth"},
        {kx2::prop::InputPortMaxBufferSize, "InputPortMaxBufferSize"},
        {kx2::prop::OutputPortFormat, "OutputPortFormat"},
        {kx2::prop::PixelFormat, "PixelFormat"},
        {kx2::prop::Bitrate, "Bitrate"},
        {kx2::prop::Profile, "Profile"},
        {kx2::prop::DecPictureOrderEnable, "DecPictureOrderEnable"},
        {kx2::prop::TemporalLayeringRatios, "TemporalLayeringRatios"},
        {kx2::prop::FinalColorMatrix, "FinalColorMatrix"},
        {kx2::prop::Quality, "Quality"},
        {kx2::prop::StreamHsiMaxFall, "StreamHsiMaxFall"},
        {100, "UNKNOWN"},
        {0xFFFFFFFF, "UNKNOWN"},
    };
    // KxProp yields a C string, so the characters are compared with EXPECT_STREQ; EXPECT_EQ would
    // compare two addresses.
    for (const auto& c : cases) EXPECT_STREQ(KxProp(c.id), c.name) << c.id;
}

// Guards against an id added without a name. If kCount grew to 101 with no new name, id 100 would
// give UNKNOWN and fail here. If id 100 did get a name, the row for 100 in the test above would
// fail instead and has to move up with it.
TEST(PropertyNames, EveryIdHasItsOwnName) {
    std::set<std::string> names;
    for (uint32_t id = 0; id < kx2::prop::kCount; ++id) {
        // Copied into a std::string so that the set compares text. With raw pointers, two equal
        // names stored at different addresses would pass as distinct.
        std::string name = KxProp(id);
        EXPECT_NE(name, "UNKNOWN") << id;
        // The second member is false when the text was already in the set. If several ids gave
        // UNKNOWN, the first would fail just the check above, and the later ones would fail both.
        EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
    }
}

// Bits 28 and 29 pick the prefix: 0 is Input, 1 Output, 2 Global and 3 Undefined. The low 16 bits
// pick the name. For 0x9001080C the top digit is binary 1001, whose lower two bits are 01, so the
// prefix is Output, and 0x080C is MediaType. 0x1080C has the same low half with both direction
// bits clear and gives Input::MediaType.
TEST(ParamIndexNames, DirectionAndTypeIndex) {
    const struct {
        // Bits outside those two fields must not change the text: 0xD2021810 has bit 17 set and
        // 0x52012007 has bit 16 set, yet they are looked up as 0x1810 and 0x2007.
        uint32_t index;
        // The match is exact, including a trailing space. The first name of each run of type
        // indices carries one, as PictureSize at 0x1800 does, while the names after it do not.
        const char* text;
    } cases[] = {
        {0xD2001800, "Output::PictureSize "},
        {0x1080C, "Input::MediaType"},
        {0x9001080C, "Output::MediaType"},
        {0x20002005, "Global::UNKNOWN"},
        {0xF2008009, "Undefined::VideoCrop"},
        {0xF2008000, "Undefined::VideoSAR "},
        {0x5200800D, "Output::VideoBitrateMode"},
        {0xF200800F, "Undefined::VideoEnd"},
        {0x8010, "Input::UNKNOWN"},
        {0x60000825, "Global::SecureMode"},
        {0x60000826, "Global::UNKNOWN"},
        {0xC0000001, "Input::ColorXy "},
        {0x0004, "Input::GopLayer"},
        {0x0000, "Input::UNKNOWN"},
        {0x0005, "Input::UNKNOWN"},
        {0xA0001004, "Global::PrependHeaderMode"},
        {0xD2021810, "Output::PictureType"},
        {0x52012007, "Output::TemporalLayering"},
        {0xD2002800, "Output::TileLayout "},
        {0x2801, "Input::TileHandling"},
        {0x3003, "Input::AacPackaging"},
        {0x3004, "Input::UNKNOWN"},
        {0xE0004005, "Global::FlexiblePixelFormatDescriptor"},
        {0xE0004004, "Global::UNKNOWN"},
        {0xE0004008, "Global::UNKNOWN"},
        {0xE000400A, "Global::UNKNOWN"},
        {0xE0004010, "Global::MinFrameRate"},
        {0xE0004011, "Global::UNKNOWN"},
        {0xFFFFFFFF, "Undefined::UNKNOWN"},
    };
    // This compares text as long as C2Param returns a string object; with a const char* result it
    // would compare addresses.
    for (const auto& c : cases) EXPECT_EQ(C2Param(c.index), c.text) << std::hex << c.index;
}

// Every id with its name, in id order.
TEST(PropertyNames, EveryIdByName) {
    // The position in the list is the id, so a name inserted or dropped in the middle shifts all
    // the later ones. With the size fixed at 100, a surplus name does not compile, while a missing
    // one leaves a null pointer at the end, which EXPECT_STREQ reports as a mismatch for id 99.
    const char* const kNames[100] = {
        // 0
        "Invalid",
        "InputPortLatency",
        "OutputPortLatency",
        "CompLatency",
        "InputStreamFormat",
        "OutputStreamFormat",
        "StreamCount",
        "InputMediaType",
        "OutputMediaType",
        "ComponentDomain",
        // 10
        "ComponentKind",
        "SecureMode",
        "OutputBlockPools",
        "RealtimePriority",
        "InputPortFormat",
        "InputPortWidth",
        "InputPortHeight",
        "InputPortCropWidth",
        "InputPortCropHeight",
        "InputPortCropTop",
        // 20
        "InputPortCropLeft",
        "InputPortStride",
        "InputPortScanLines",
        "InputPortNumPlanes",
        "InputPortMinBufCount",
        "InputPortActBufCount",
        "InputPortMaxBufCount",
        "InputPortBufSize",
        "InputPortMaxWidth",
        "InputPortMaxHeight",
        // 30
        "InputPortMaxBufferSize",
        "OutputPortFormat",
        "OutputPortWidth",
        "OutputPortHeight",
        "OutputPortCropWidth",
        "OutputPortCropHeight",
        "OutputPortCropTop",
        "OutputPortCropLeft",
        "OutputPortStride",
        "OutputPortScanLines",
        // 40
        "OutputPortNumPlanes",
        "OutputPortMinBufCount",
        "OutputPortActBufCount",
        "OutputPortMaxBufCount",
        "OutputPortBufSize",
        "OutputPortMaxWidth",
        "OutputPortMaxHeight",
        "OutputStreamHeader",
        "DpbPixelFormat",
        "PixelFormat",
        // 50
        "FrameRate",
        "OperatingRate",
        "BitrateMode",
        "Bitrate",
        "IFrameCount",
        "PFrameCount",
        "BFrameCount",
        "Rotation",
        "FrameRequest",
        "SliceSize",
        // 60
        "AvTimerEnable",
        "Profile",
        "Level",
        "CsdInfoMode",
        "TileWidth",
        "TileHeight",
        "ColumnCount",
        "RowCount",
        "Order",
        "DecPictureOrderEnable",
        // 70
        "TemporalLayeringPBLayers",
        "TemporalLayeringBLayers",
        "TemporalLayeringRatios",
        "IntraRefreshStrategy",
        "IntraRefreshFrames",
        "DefaultColorRange",
        "DefaultColorPrimaries",
        "DefaultColorTransfer",
        "DefaultColorMatrix",
        "StreamColorRange",
        // 80
        "StreamColorPrimaries",
        "StreamColorTransfer",
        "StreamColorMatrix",
        "FinalColorRange",
        "FinalColorPrimaries",
        "FinalColorTransfer",
        "FinalColorMatrix",
        "Quality",
        "StreamHsiRedX",
        "StreamHsiRedY",
        // 90
        "StreamHsiGreenX",
        "StreamHsiGreenY",
        "StreamHsiBlueX",
        "StreamHsiBlueY",
        "StreamHsiWhiteX",
        "StreamHsiWhiteY",
        "StreamHsiMaxLums",
        "StreamHsiMinLums",
        "StreamHsiMaxCll",
        "StreamHsiMaxFall",
    };
    // The bound follows the array size and not kCount, because a kCount above 100 would make the
    // loop read past the end of kNames.
    for (uint32_t id = 0; id < 100; ++id) EXPECT_STREQ(KxProp(id), kNames[id]) << id;
}

// Every named type index. The stream, kind and flexible bits take no part in
// the name, and the direction prefixes it.
TEST(ParamIndexNames, EveryNamedTypeIndex) {
    // Gaps inside a run are listed as UNKNOWN rows: 0x2005, 0x4004, 0x4008 and 0x400A. A lookup
    // that closed such a gap would shift the names behind it and fail on the next row too, for
    // example StartAt at 0x400B.
    const struct {
        uint32_t typeIndex;
        const char* name;
    } cases[] = {
        {0x0001, "ColorXy "},
        {0x0002, "MasteringDisplayColorVolume"},
        {0x0003, "ChromaOffset"},
        {0x0004, "GopLayer"},
        {0x0800, "ApiLevel "},
        {0x0801, "ApiFeatures"},
        {0x0802, "Name"},
        {0x0803, "Aliases"},
        {0x0804, "Kind"},
        {0x0805, "Domain"},
        {0x0806, "Attributes"},
        {0x0807, "TimeStretch"},
        {0x0808, "ProfileLevel"},
        {0x0809, "InitData"},
        {0x080A, "SupplementalData"},
        {0x080B, "SubscribedSupplementalData"},
        {0x080C, "MediaType"},
        {0x080D, "DelayRequest"},
        {0x080E, "Delay"},
        {0x080F, "MaxReferenceAge"},
        {0x0810, "MaxReferenceCount"},
        {0x0811, "ReorderBufferDepth"},
        {0x0812, "ReorderKey"},
        {0x0813, "StreamCount"},
        {0x0814, "SubscribedParamIndices"},
        {0x0815, "SuggestedBufferCount"},
        {0x0816, "BatchSize"},
        {0x0817, "CurrentWork"},
        {0x0818, "LastWorkQueued"},
        {0x0819, "Allocators"},
        {0x081A, "BlockPools"},
        {0x081B, "BufferType"},
        {0x081C, "Usage"},
        {0x081D, "OutOfMemory"},
        {0x081E, "MaxBufferSize"},
        {0x081F, "Tripped"},
        {0x0820, "ConfigCounter"},
        {0x0821, "ResourcesNeeded"},
        {0x0822, "ResourcesReserved"},
        {0x0823, "OperatingRate"},
        {0x0824, "RealTimePriority"},
        {0x0825, "SecureMode"},
        {0x1000, "Bitrate "},
        {0x1001, "BitrateMode"},
        {0x1002, "Quality"},
        {0x1003, "Complexity"},
        {0x1004, "PrependHeaderMode"},
        {0x1800, "PictureSize "},
        {0x1801, "CropRect"},
        {0x1802, "PixelFormat"},
        {0x1803, "Rotation"},
        {0x1804, "PixelAspectRatio"},
        {0x1805, "ScaledPictureSize"},
        {0x1806, "ScaledCropRect"},
        {0x1807, "ScalingMethod"},
        {0x1808, "ColorInfo"},
        {0x1809, "ColorAspects"},
        {0x180A, "HdrStaticMetadata"},
        {0x180B, "DefaultColorAspects"},
        {0x180C, "BlockSize"},
        {0x180D, "BlockCount"},
        {0x180E, "BlockRate"},
        {0x180F, "PictureTypeMask"},
        {0x1810, "PictureType"},
        {0x2000, "FrameRate "},
        {0x2001, "MaxBitrate"},
        {0x2002, "MaxFrameRate"},
        {0x2003, "MaxPictureSize"},
        {0x2004, "Gop"},
        {0x2005, "UNKNOWN"},
        {0x2006, "RequestSyncFrame"},
        {0x2007, "TemporalLayering"},
        {0x2008, "LayerIndex"},
        {0x2009, "LayerCount"},
        {0x200A, "IntraRefresh"},
        {0x2800, "TileLayout "},
        {0x2801, "TileHandling"},
        {0x3000, "SampleRate "},
        {0x3001, "ChannelCount"},
        {0x3002, "PcmEncoding"},
        {0x3003, "AacPackaging"},
        {0x4000, "PlatformLevel "},
        {0x4001, "PlatformFeatures"},
        {0x4002, "StoreIonUsage"},
        {0x4003, "AspectsToDataSpace"},
        {0x4004, "UNKNOWN"},
        {0x4005, "FlexiblePixelFormatDescriptor"},
        {0x4006, "DataSpaceToAspects"},
        {0x4007, "DataSpace"},
        {0x4008, "UNKNOWN"},
        {0x4009, "InputSurfaceEos"},
        {0x400A, "UNKNOWN"},
        {0x400B, "StartAt"},
        {0x400C, "SuspendAt"},
        {0x400D, "ResumeAt"},
        {0x400E, "StopAt"},
        {0x400F, "TimeOffset"},
        {0x4010, "MinFrameRate"},
        {0x8000, "VideoSAR "},
        {0x8001, "VideoIntraPeriod"},
        {0x8002, "VideoIntraRefresh"},
        {0x8003, "VideoPictureQuantization"},
        {0x8004, "VideoColorSampling"},
        {0x8005, "VideoNumBlocks"},
        {0x8006, "VideoBlockRate"},
        {0x8007, "VideoRotation"},
        {0x8008, "VideoPictureOrder"},
        {0x8009, "VideoCrop"},
        {0x800A, "VideoMaxTemporalLayers"},
        {0x800B, "VideoAVTimerTimestamps"},
        {0x800C, "VideoSliceSpacing"},
        {0x800D, "VideoBitrateMode"},
        {0x800E, "VideoMISR"},
        {0x800F, "VideoEnd"},
    };
    for (const auto& c : cases) {
        // A bare type index has both direction bits clear, which reads as Input.
        EXPECT_EQ(C2Param(c.typeIndex), std::string("Input::") + c.name) << std::hex << c.typeIndex;
        // 0xD2010000 sets the direction bits to 01 for Output, and also sets bits 16, 25, 30 and
        // 31, which must not leak into the name: 0x080C becomes 0xD201080C and still gives
        // MediaType.
        EXPECT_EQ(C2Param(0xD2010000 | c.typeIndex), std::string("Output::") + c.name)
            << std::hex << c.typeIndex;
    }
    // Right past the end of each run of names.
    for (uint32_t typeIndex : {0x0005u, 0x0826u, 0x1005u, 0x1811u, 0x200Bu, 0x2802u, 0x3004u,
                               0x4011u, 0x8010u, 0x07FFu, 0x0FFFu, 0x17FFu, 0x1FFFu, 0x27FFu,
                               0x2FFFu, 0x3FFFu, 0x7FFFu}) {
        // The top digit 0xA is binary 1010, so the direction bits are 10 and the prefix is Global.
        // The indices ending in FF lie just below the start of a run, as 0x07FF does before
        // 0x0800, and catch a lower bound that is off by one.
        EXPECT_EQ(C2Param(0xA0000000 | typeIndex), "Global::UNKNOWN") << std::hex << typeIndex;
    }
}

}  // namespace
