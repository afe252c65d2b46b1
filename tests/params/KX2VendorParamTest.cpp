/*
 * Fixes the binary layout and the 32-bit indices of the vendor parameters and of a set of standard
 * Codec2 parameters. Field lists are first compared as struct-relative descriptions; CheckParam
 * then builds real parameters from ParamCase rows and checks index bits, size, debug name, field
 * placement and zeroed contents. The remaining tests compare C++ member addresses with those
 * offsets, the kParam constants with the same index values, and the effect of a non-zero stream
 * id. A changed struct, enumerator or type therefore tends to show up in several tests at once,
 * each giving a different view of it.
 */
#include <C2Config.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "params/KX2ConfigUtils.h"
#include "params/KX2PropId.h"

namespace {

using namespace kx2;

// A plain copy of a field descriptor that can be written as a literal row in a table.
struct Field {
    // Held as a number because a nested struct's type is built from its core index, as with
    // 0x2800E for the MISR records, and need not be a named enumerator.
    uint32_t type;
    // Number of elements, not bytes. The MISR field has an extent of 2 with 16 bytes per element,
    // so it covers 32 bytes.
    uint32_t extent;
    std::string name;
    // Counted from the start of the struct, so the first field is at 0. The parameter tests
    // further down add 8 for the header.
    uint32_t offset;
    uint32_t size;
};

std::vector<Field> Fields(const std::vector<C2FieldDescriptor>& list) {
    std::vector<Field> out;
    for (const C2FieldDescriptor& f : list) {
        // A field with named values would be presented as an enumeration. Vendor fields are
        // expected to be plain numbers, including ones like strategy, so giving any tabled field
        // an enum type fails here even if its size and offset stay the same.
        EXPECT_TRUE(f.namedValues().empty()) << f.name();
        out.push_back({uint32_t(f.type()), f.extent(), f.name(), f.offset(), f.size()});
    }
    return out;
}

void ExpectFields(const std::vector<C2FieldDescriptor>& actual,
                  const std::vector<Field>& expected) {
    std::vector<Field> got = Fields(actual);
    // Stops before the loop reads expected[i] beyond its end. The return leaves this helper alone,
    // so the structs after it are still compared.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The trace takes the expected name, so the failing row stays recognisable even when the
        // actual name is the part that is wrong.
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].type, expected[i].type);
        EXPECT_EQ(got[i].extent, expected[i].extent);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].offset, expected[i].offset);
        EXPECT_EQ(got[i].size, expected[i].size);
    }
}

// Converting the enumerators to uint32_t here lets the table rows mix them with raw struct types
// without a cast in each row.
constexpr uint32_t I32 = C2FieldDescriptor::INT32;
constexpr uint32_t U32 = C2FieldDescriptor::UINT32;

TEST(VendorStructs, FieldLists) {
    // Order, spelling and offsets are all part of the check. Names are compared exactly, so the
    // dashes in "n-pframes" count, though the C++ members are spelled otherwise, as nIdrPeriod is.
    // In CROP the ninth 4-byte field starts at 8 * 4 = 32, which leaves no room for padding
    // between the fields.
    const struct {
        const char* name;
        std::vector<C2FieldDescriptor> list;
        std::vector<Field> fields;
    } cases[] = {
        {"SAR",
         C2VideoSARStruct::FieldList(),
         {{U32, 1, "aspectWidth", 0, 4}, {U32, 1, "aspectHeight", 4, 4}}},
        {"CROP",
         C2VideoCROPStruct::FieldList(),
         {{U32, 1, "left", 0, 4},
          {U32, 1, "top", 4, 4},
          {U32, 1, "displayWidth", 8, 4},
          {U32, 1, "displayHeight", 12, 4},
          {U32, 1, "width", 16, 4},
          {U32, 1, "height", 20, 4},
          {U32, 1, "frame_num", 24, 4},
          {U32, 1, "bitDepth_y", 28, 4},
          {U32, 1, "bitDepth_uv", 32, 4}}},
        {"MISR", C2VideoMISRStruct::FieldList(), {{0x2800E, 2, "misr_info", 0, 16}}},
        {"IntraRefresh",
         C2VideoIntraRefreshStruct::FieldList(),
         {{U32, 1, "strategy", 0, 4}, {U32, 1, "frames", 4, 4}}},
        {"PictureQuantization",
         C2VideoPictureQuantizationStruct::FieldList(),
         {{U32, 1, "IFrameQP", 0, 4}, {U32, 1, "PFrameQP", 4, 4}, {U32, 1, "BFrameQP", 8, 4}}},
        {"ColorSampling",
         C2VideoColorSamplingStruct::FieldList(),
         {{U32, 1, "bitDepth", 0, 4}, {U32, 1, "subSampling", 4, 4}, {U32, 1, "location", 8, 4}}},
        {"PictureOrderEnable",
         C2VideoPictureOrderEnableStruct::FieldList(),
         {{I32, 1, "enable", 0, 4}}},
        {"IFramePeriod", C2VideoIFramePeriodStruct::FieldList(), {{I32, 1, "intra-period", 0, 4}}},
        {"SliceSize",
         C2VideoSliceSizeStruct::FieldList(),
         {{I32, 1, "resync-marker-spacing-bits", 0, 4}}},
        {"TimerEnable", C2VideoTimerEnableStruct::FieldList(), {{I32, 1, "enable", 0, 4}}},
        {"Rotation", C2VideoRotationStruct::FieldList(), {{I32, 1, "angle", 0, 4}}},
        {"DownScalarSize",
         C2VideoDownScalarSizeStruct::FieldList(),
         {{I32, 1, "width", 0, 4}, {I32, 1, "height", 4, 4}}},
        {"IntraPeriod",
         C2VideoIntraPeriodStruct::FieldList(),
         {{I32, 1, "n-pframes", 0, 4},
          {I32, 1, "n-bframes", 4, 4},
          {I32, 1, "n-idr-period", 8, 4}}},
        {"BitrateMode value",
         C2StreamVideoBitrateModeTuning::FieldList(),
         {{I32, 1, "value", 0, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFields(c.list, c.fields);
    }
}

TEST(VendorStructs, FieldListIsAFreshCopy) {
    // FieldList must return a copy or an independent list. If callers shared one list, the clear
    // below would empty it for everyone and the second call would report 0 fields rather than 3.
    std::vector<C2FieldDescriptor> list = C2VideoIntraPeriodStruct::FieldList();
    list.clear();
    EXPECT_EQ(C2VideoIntraPeriodStruct::FieldList().size(), 3u);
}

TEST(VendorIndices, ConsecutiveFromTheVendorStart) {
    EXPECT_EQ(uint32_t(kParamIndexVideoSAR), uint32_t(C2Param::TYPE_INDEX_VENDOR_START));
    // Written out by hand so that the enum is checked against an independent order. Inserting an
    // enumerator in the middle shifts those after it: MISR, at i = 14, would no longer be 0x800E,
    // and the full indices built from it would change as well. The end marker at i = 15 must
    // follow directly, as 0x800F.
    const KX2VendorExtensionParamIndexKind order[] = {
        kParamIndexVideoSAR,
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
        kParamIndexVideoEnd,
    };
    for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) {
        EXPECT_EQ(uint32_t(order[i]), 0x8000u + i);
    }
}

// One parameter of each vendor type, made as the library makes it.
struct ParamCase {
    const char* label;
    // A factory rather than a finished object, so the table holds no parameters and CheckParam
    // gets a new one that it owns and frees.
    std::function<std::unique_ptr<C2Param>()> make;
    // Descriptions with struct-relative offsets, matched by position with fieldOffsets.
    std::vector<C2FieldDescriptor> fields;
    // The full index with stream id 0. It combines kind, direction, the stream flag and the core
    // index: 0xF2008000 is INFO 0xC0000000, undefined direction 0x30000000, stream flag 0x02000000
    // and core 0x8000.
    uint32_t index;
    // Total bytes including the 8-byte header and, for a flexible parameter, the elements that
    // were asked for.
    uint32_t size;
    C2Param::kind_t kind;
    C2Param::direction_t direction;
    // Keeps the flexible bit 0x10000, so the media type is 0x1080C here and not 0x80C.
    uint32_t coreIndex;
    // Compared exactly, including the trailing space that some names carry, such as
    // "Output::Bitrate ".
    const char* debugName;
    std::vector<uint32_t> fieldOffsets;  // in the parameter, header included
};

// A fixed parameter made with its default constructor.
template <typename P>
std::function<std::unique_ptr<C2Param>()> Maker() {
    // The default-constructed P is a temporary that ends with the return statement; what the
    // caller receives is the heap copy. The lambda captures nothing, so it can be stored and
    // called at any time.
    return [] { return C2Param::Copy(P()); };
}

// A flexible parameter of n elements.
template <typename P>
std::function<std::unique_ptr<C2Param>()> FlexMaker(size_t n) {
    // The count is captured by value because the lambda runs after FlexMaker has returned. It
    // counts elements, not bytes: 100 characters of media type give 8 + 100 = 108 bytes, and 0
    // elements leave only the fixed part.
    return [n]() -> std::unique_ptr<C2Param> { return P::AllocUnique(n); };
}

// Compares one built parameter with its row in three stages: the index and the accessors that
// decode it, the field descriptions against the size, then the raw contents. Most checks do not
// stop the function, so one wrong row can report several differences.
void CheckParam(const ParamCase& c) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<C2Param> p = c.make();
    // Must be fatal, since the next statement dereferences the pointer.
    ASSERT_NE(p, nullptr);
    const uint32_t index = p->index();
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(p->size(), c.size);
    EXPECT_EQ(p->kind(), c.kind);
    EXPECT_EQ(p->index().direction(), c.direction);
    // The accessors above and the raw masks here have to agree. For 0x52008001 the kind bits give
    // 0x40000000, TUNING, and the direction bits give 0x10000000, OUTPUT.
    EXPECT_EQ(index & C2Param::KIND_MASK, uint32_t(c.kind));
    EXPECT_EQ(index & C2Param::DIR_MASK, uint32_t(c.direction));
    const bool global = c.direction == C2Param::DIR_GLOBAL;
    // Global indices lack the stream flag too, so the flag alone cannot tell a port parameter from
    // a global one. 0x8001080C, without the flag and with input direction, is a port parameter;
    // 0x60000823 also lacks it but is global. A parameter thus belongs to exactly one of global,
    // port and stream.
    const bool port = (c.index & C2Param::STREAM_FLAG) == 0 && !global;
    EXPECT_EQ(p->isGlobal(), global);
    EXPECT_EQ(p->forPort(), port);
    EXPECT_EQ(p->forStream(), !global && !port);
    // The makers pass no stream id, so it must be 0. Otherwise the full index would differ from
    // the one in the table.
    EXPECT_EQ(p->stream(), 0u);
    EXPECT_EQ(uint32_t(p->coreIndex()), c.coreIndex);
    // The mask clears bits 17 to 24, where the stream id is held. With stream 0 those bits are
    // already clear, so the type equals the full index in these rows; the stream id test at the
    // end covers the case where they differ.
    EXPECT_EQ(uint32_t(p->type()), index & 0xFE01FFFFu);
    EXPECT_EQ(p->isFlexible(), (c.coreIndex & C2Param::FLEX_FLAG) != 0);
    // The flexible bit must be masked off first. Unmasked, 0x1080C would exceed 0x8000 and a
    // standard parameter would be taken for a vendor one; masked, it is 0x80C.
    EXPECT_EQ(p->isVendor(), (c.coreIndex & 0xFFFF) >= 0x8000);
    EXPECT_EQ(DebugString::C2Param(index), c.debugName);
    // The two lists are walked with one index below, so a row with a missing or extra offset has
    // to stop here.
    ASSERT_EQ(c.fields.size(), c.fieldOffsets.size());
    for (size_t i = 0; i < c.fields.size(); ++i) {
        const C2FieldDescriptor& f = c.fields[i];
        // Descriptors count from the struct and the table counts from the parameter, hence the 8
        // header bytes: offset 8 of n-idr-period becomes 16.
        EXPECT_EQ(f.offset() + 8, c.fieldOffsets[i]) << f.name();
        // One past the field's last byte, with arrays counted in full. The MISR records give 0 + 8
        // + 16 * 2 = 40, the whole parameter.
        const uint32_t end = f.offset() + 8 + f.size() * f.extent();
        EXPECT_LE(end, c.size) << f.name();
        // A flexible array has an extent of 0 and so adds nothing to the end computed above, while
        // the size does include its elements. For a media type of 100 characters the end is 8 and
        // the size 108, so equality is required only when the last field has a fixed extent.
        if (i + 1 == c.fields.size() && f.extent() != 0) {
            EXPECT_EQ(end, c.size) << "the last field ends the parameter";
        }
    }
    // Every byte beyond the header starts zero.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p.get());
    // The bound is the parameter's own size, not the expected one, so a size mismatch reported
    // above cannot make this loop read past the allocation. A default value other than zero in any
    // of the tabled parameters would fail here with its byte offset.
    for (size_t b = 8; b < p->size(); ++b) EXPECT_EQ(bytes[b], 0) << b;
}

TEST(VendorParams, EveryFullIndexBuildsAndSplits) {
    using K = C2Param;
    // Rows follow the order of the vendor indices, with Gop last. Gop carries core index 0x2004,
    // below 0x8000, so although its struct is a vendor-side one the isVendor check expects false.
    // NumBlocks, BlockRate and MaxTemporalLayers have enumerators but no row here. Offsets repeat
    // the struct lists shifted by 8: the last crop field moves from 32 to 40 and the size becomes
    // 44.
    const ParamCase cases[] = {
        {"SAR",
         Maker<C2StreamVideoSARInfo>(),
         C2StreamVideoSARInfo::FieldList(),
         0xF2008000,
         16,
         K::INFO,
         K::DIR_UNDEFINED,
         0x8000,
         "Undefined::VideoSAR ",
         {8, 12}},
        {"IntraPeriod",
         Maker<C2StreamVideoIntraPeriodTuning::output>(),
         C2StreamVideoIntraPeriodTuning::FieldList(),
         0x52008001,
         20,
         K::TUNING,
         K::DIR_OUTPUT,
         0x8001,
         "Output::VideoIntraPeriod",
         {8, 12, 16}},
        {"IntraRefresh",
         Maker<C2StreamVideoIntraRefreshInfo::output>(),
         C2StreamVideoIntraRefreshInfo::FieldList(),
         0xD2008002,
         16,
         K::INFO,
         K::DIR_OUTPUT,
         0x8002,
         "Output::VideoIntraRefresh",
         {8, 12}},
        {"PictureQuantization",
         Maker<C2StreamVideoPictureQuantizationTuning::output>(),
         C2StreamVideoPictureQuantizationTuning::FieldList(),
         0x52008003,
         20,
         K::TUNING,
         K::DIR_OUTPUT,
         0x8003,
         "Output::VideoPictureQuantization",
         {8, 12, 16}},
        {"ColorSampling",
         Maker<C2StreamVideoColorSamplingInfo::output>(),
         C2StreamVideoColorSamplingInfo::FieldList(),
         0xD2008004,
         20,
         K::INFO,
         K::DIR_OUTPUT,
         0x8004,
         "Output::VideoColorSampling",
         {8, 12, 16}},
        {"Rotation",
         Maker<C2StreamVideoRotationTuning::input>(),
         C2StreamVideoRotationTuning::FieldList(),
         0x42008007,
         12,
         K::TUNING,
         K::DIR_INPUT,
         0x8007,
         "Input::VideoRotation",
         {8}},
        {"PictureOrder",
         Maker<C2StreamVideoPictureOrderTuning::output>(),
         C2StreamVideoPictureOrderTuning::FieldList(),
         0x52008008,
         12,
         K::TUNING,
         K::DIR_OUTPUT,
         0x8008,
         "Output::VideoPictureOrder",
         {8}},
        {"Crop",
         Maker<C2StreamVideoCropInfo>(),
         C2StreamVideoCropInfo::FieldList(),
         0xF2008009,
         44,
         K::INFO,
         K::DIR_UNDEFINED,
         0x8009,
         "Undefined::VideoCrop",
         {8, 12, 16, 20, 24, 28, 32, 36, 40}},
        {"AVTimer",
         Maker<C2StreamVideoAVTimerTuning::input>(),
         C2StreamVideoAVTimerTuning::FieldList(),
         0x4200800B,
         12,
         K::TUNING,
         K::DIR_INPUT,
         0x800B,
         "Input::VideoAVTimerTimestamps",
         {8}},
        {"SliceSpacing",
         Maker<C2StreamVideoSliceSpacingTuning::output>(),
         C2StreamVideoSliceSpacingTuning::FieldList(),
         0x5200800C,
         12,
         K::TUNING,
         K::DIR_OUTPUT,
         0x800C,
         "Output::VideoSliceSpacing",
         {8}},
        {"BitrateMode",
         Maker<C2StreamVideoBitrateModeTuning::output>(),
         C2StreamVideoBitrateModeTuning::FieldList(),
         0x5200800D,
         12,
         K::TUNING,
         K::DIR_OUTPUT,
         0x800D,
         "Output::VideoBitrateMode",
         {8}},
        {"MISR",
         Maker<C2StreamVideoMISRInfo>(),
         C2StreamVideoMISRInfo::FieldList(),
         0xF200800E,
         40,
         K::INFO,
         K::DIR_UNDEFINED,
         0x800E,
         "Undefined::VideoMISR",
         {8}},
        {"Gop",
         Maker<C2StreamVideoIFramePeriodTuning::output>(),
         C2StreamVideoIFramePeriodTuning::FieldList(),
         0x52002004,
         12,
         K::TUNING,
         K::DIR_OUTPUT,
         0x2004,
         "Output::Gop",
         {8}},
    };
    // CheckParam's fatal checks return from that function only, so each remaining row is still
    // examined.
    for (const ParamCase& c : cases) CheckParam(c);
}

TEST(StandardParams, EveryFullIndexBuildsAndSplits) {
    using K = C2Param;
    // Adds the forms that the vendor table lacks: global, port and flexible parameters. Input and
    // output versions of one type differ by 0x10000000, as 0xC2000808 and 0xD2000808 do. Flexible
    // rows choose their count to show the element size: temporal layering takes 16 bytes with none
    // and 20 with one, so an element is 4 bytes, and two pixel format descriptors give 8 + 2 * 16
    // = 40. Field sizes also show in the offsets: the first tile layout field spans 8 to 16.
    const ParamCase cases[] = {
        {"ProfileLevel in",
         Maker<C2StreamProfileLevelInfo::input>(),
         C2StreamProfileLevelInfo::FieldList(),
         0xC2000808,
         16,
         K::INFO,
         K::DIR_INPUT,
         0x808,
         "Input::ProfileLevel",
         {8, 12}},
        {"ProfileLevel out",
         Maker<C2StreamProfileLevelInfo::output>(),
         C2StreamProfileLevelInfo::FieldList(),
         0xD2000808,
         16,
         K::INFO,
         K::DIR_OUTPUT,
         0x808,
         "Output::ProfileLevel",
         {8, 12}},
        {"MediaType in",
         FlexMaker<C2PortMediaTypeSetting::input>(100),
         C2PortMediaTypeSetting::FieldList(),
         0x8001080C,
         108,
         K::SETTING,
         K::DIR_INPUT,
         0x1080C,
         "Input::MediaType",
         {8}},
        {"MediaType out",
         FlexMaker<C2PortMediaTypeSetting::output>(1),
         C2PortMediaTypeSetting::FieldList(),
         0x9001080C,
         9,
         K::SETTING,
         K::DIR_OUTPUT,
         0x1080C,
         "Output::MediaType",
         {8}},
        {"BlockPools",
         FlexMaker<C2PortBlockPoolsTuning::output>(1),
         C2PortBlockPoolsTuning::FieldList(),
         0x5001081A,
         16,
         K::TUNING,
         K::DIR_OUTPUT,
         0x1081A,
         "Output::BlockPools",
         {8}},
        {"BufferType in",
         Maker<C2StreamBufferTypeSetting::input>(),
         C2StreamBufferTypeSetting::FieldList(),
         0x8200081B,
         12,
         K::SETTING,
         K::DIR_INPUT,
         0x81B,
         "Input::BufferType",
         {8}},
        {"BufferType out",
         Maker<C2StreamBufferTypeSetting::output>(),
         C2StreamBufferTypeSetting::FieldList(),
         0x9200081B,
         12,
         K::SETTING,
         K::DIR_OUTPUT,
         0x81B,
         "Output::BufferType",
         {8}},
        {"MaxBufferSize",
         Maker<C2StreamMaxBufferSizeInfo::input>(),
         C2StreamMaxBufferSizeInfo::FieldList(),
         0xC200081E,
         12,
         K::INFO,
         K::DIR_INPUT,
         0x81E,
         "Input::MaxBufferSize",
         {8}},
        {"OperatingRate",
         Maker<C2OperatingRateTuning>(),
         C2OperatingRateTuning::FieldList(),
         0x60000823,
         12,
         K::TUNING,
         K::DIR_GLOBAL,
         0x823,
         "Global::OperatingRate",
         {8}},
        {"RealTimePriority",
         Maker<C2RealTimePriorityTuning>(),
         C2RealTimePriorityTuning::FieldList(),
         0x60000824,
         12,
         K::TUNING,
         K::DIR_GLOBAL,
         0x824,
         "Global::RealTimePriority",
         {8}},
        {"SecureMode",
         Maker<C2SecureModeTuning>(),
         C2SecureModeTuning::FieldList(),
         0x60000825,
         12,
         K::TUNING,
         K::DIR_GLOBAL,
         0x825,
         "Global::SecureMode",
         {8}},
        {"Bitrate in",
         Maker<C2StreamBitrateInfo::input>(),
         C2StreamBitrateInfo::FieldList(),
         0xC2001000,
         12,
         K::INFO,
         K::DIR_INPUT,
         0x1000,
         "Input::Bitrate ",
         {8}},
        {"Bitrate out",
         Maker<C2StreamBitrateInfo::output>(),
         C2StreamBitrateInfo::FieldList(),
         0xD2001000,
         12,
         K::INFO,
         K::DIR_OUTPUT,
         0x1000,
         "Output::Bitrate ",
         {8}},
        {"BitrateMode in",
         Maker<C2StreamBitrateModeTuning::input>(),
         C2StreamBitrateModeTuning::FieldList(),
         0x42001001,
         12,
         K::TUNING,
         K::DIR_INPUT,
         0x1001,
         "Input::BitrateMode",
         {8}},
        {"BitrateMode out",
         Maker<C2StreamBitrateModeTuning::output>(),
         C2StreamBitrateModeTuning::FieldList(),
         0x52001001,
         12,
         K::TUNING,
         K::DIR_OUTPUT,
         0x1001,
         "Output::BitrateMode",
         {8}},
        {"Quality in",
         Maker<C2StreamQualityTuning::input>(),
         C2StreamQualityTuning::FieldList(),
         0x42001002,
         12,
         K::TUNING,
         K::DIR_INPUT,
         0x1002,
         "Input::Quality",
         {8}},
        {"Quality out",
         Maker<C2StreamQualityTuning::output>(),
         C2StreamQualityTuning::FieldList(),
         0x52001002,
         12,
         K::TUNING,
         K::DIR_OUTPUT,
         0x1002,
         "Output::Quality",
         {8}},
        {"PrependHeaderMode",
         Maker<C2PrependHeaderModeSetting>(),
         C2PrependHeaderModeSetting::FieldList(),
         0xA0001004,
         12,
         K::SETTING,
         K::DIR_GLOBAL,
         0x1004,
         "Global::PrependHeaderMode",
         {8}},
        {"PictureSize in",
         Maker<C2StreamPictureSizeInfo::input>(),
         C2StreamPictureSizeInfo::FieldList(),
         0xC2001800,
         16,
         K::INFO,
         K::DIR_INPUT,
         0x1800,
         "Input::PictureSize ",
         {8, 12}},
        {"PictureSize out",
         Maker<C2StreamPictureSizeInfo::output>(),
         C2StreamPictureSizeInfo::FieldList(),
         0xD2001800,
         16,
         K::INFO,
         K::DIR_OUTPUT,
         0x1800,
         "Output::PictureSize ",
         {8, 12}},
        {"PixelFormat in",
         Maker<C2StreamPixelFormatInfo::input>(),
         C2StreamPixelFormatInfo::FieldList(),
         0xC2001802,
         12,
         K::INFO,
         K::DIR_INPUT,
         0x1802,
         "Input::PixelFormat",
         {8}},
        {"PixelFormat out",
         Maker<C2StreamPixelFormatInfo::output>(),
         C2StreamPixelFormatInfo::FieldList(),
         0xD2001802,
         12,
         K::INFO,
         K::DIR_OUTPUT,
         0x1802,
         "Output::PixelFormat",
         {8}},
        {"ColorAspects in",
         Maker<C2StreamColorAspectsInfo::input>(),
         C2StreamColorAspectsInfo::FieldList(),
         0xC2001809,
         24,
         K::INFO,
         K::DIR_INPUT,
         0x1809,
         "Input::ColorAspects",
         {8, 12, 16, 20}},
        {"ColorAspects out",
         Maker<C2StreamColorAspectsInfo::output>(),
         C2StreamColorAspectsInfo::FieldList(),
         0xD2001809,
         24,
         K::INFO,
         K::DIR_OUTPUT,
         0x1809,
         "Output::ColorAspects",
         {8, 12, 16, 20}},
        {"HdrStaticMetadata",
         Maker<C2StreamHdrStaticInfo::output>(),
         C2StreamHdrStaticInfo::FieldList(),
         0xD200180A,
         56,
         K::INFO,
         K::DIR_OUTPUT,
         0x180A,
         "Output::HdrStaticMetadata",
         {8, 48, 52}},
        {"DefaultColorAspects in",
         Maker<C2StreamColorAspectsTuning::input>(),
         C2StreamColorAspectsTuning::FieldList(),
         0x4200180B,
         24,
         K::TUNING,
         K::DIR_INPUT,
         0x180B,
         "Input::DefaultColorAspects",
         {8, 12, 16, 20}},
        {"DefaultColorAspects out",
         Maker<C2StreamColorAspectsTuning::output>(),
         C2StreamColorAspectsTuning::FieldList(),
         0x5200180B,
         24,
         K::TUNING,
         K::DIR_OUTPUT,
         0x180B,
         "Output::DefaultColorAspects",
         {8, 12, 16, 20}},
        {"PictureType",
         Maker<C2StreamPictureTypeInfo>(),
         C2StreamPictureTypeInfo::FieldList(),
         0xF2001810,
         12,
         K::INFO,
         K::DIR_UNDEFINED,
         0x1810,
         "Undefined::PictureType",
         {8}},
        {"FrameRate in",
         Maker<C2StreamFrameRateInfo::input>(),
         C2StreamFrameRateInfo::FieldList(),
         0xC2002000,
         12,
         K::INFO,
         K::DIR_INPUT,
         0x2000,
         "Input::FrameRate ",
         {8}},
        {"FrameRate out",
         Maker<C2StreamFrameRateInfo::output>(),
         C2StreamFrameRateInfo::FieldList(),
         0xD2002000,
         12,
         K::INFO,
         K::DIR_OUTPUT,
         0x2000,
         "Output::FrameRate ",
         {8}},
        {"MaxPictureSize",
         Maker<C2StreamMaxPictureSizeTuning::output>(),
         C2StreamMaxPictureSizeTuning::FieldList(),
         0x52002003,
         16,
         K::TUNING,
         K::DIR_OUTPUT,
         0x2003,
         "Output::MaxPictureSize",
         {8, 12}},
        {"RequestSyncFrame in",
         Maker<C2StreamRequestSyncFrameTuning::input>(),
         C2StreamRequestSyncFrameTuning::FieldList(),
         0x42002006,
         12,
         K::TUNING,
         K::DIR_INPUT,
         0x2006,
         "Input::RequestSyncFrame",
         {8}},
        {"RequestSyncFrame out",
         Maker<C2StreamRequestSyncFrameTuning::output>(),
         C2StreamRequestSyncFrameTuning::FieldList(),
         0x52002006,
         12,
         K::TUNING,
         K::DIR_OUTPUT,
         0x2006,
         "Output::RequestSyncFrame",
         {8}},
        {"TemporalLayering in",
         FlexMaker<C2StreamTemporalLayeringTuning::input>(0),
         C2StreamTemporalLayeringTuning::FieldList(),
         0x42012007,
         16,
         K::TUNING,
         K::DIR_INPUT,
         0x12007,
         "Input::TemporalLayering",
         {8, 12, 16}},
        {"TemporalLayering out",
         FlexMaker<C2StreamTemporalLayeringTuning::output>(1),
         C2StreamTemporalLayeringTuning::FieldList(),
         0x52012007,
         20,
         K::TUNING,
         K::DIR_OUTPUT,
         0x12007,
         "Output::TemporalLayering",
         {8, 12, 16}},
        {"TileLayout",
         Maker<C2StreamTileLayoutInfo::output>(),
         C2StreamTileLayoutInfo::FieldList(),
         0xD2002800,
         28,
         K::INFO,
         K::DIR_OUTPUT,
         0x2800,
         "Output::TileLayout ",
         {8, 16, 20, 24}},
        {"InitData",
         FlexMaker<C2StreamInitDataInfo::output>(1),
         C2StreamInitDataInfo::FieldList(),
         0xD2010809,
         9,
         K::INFO,
         K::DIR_OUTPUT,
         0x10809,
         "Output::InitData",
         {8}},
        {"StoreIonUsage",
         Maker<C2StoreIonUsageInfo>(),
         C2StoreIonUsageInfo::FieldList(),
         0xE0004002,
         32,
         K::INFO,
         K::DIR_GLOBAL,
         0x4002,
         "Global::StoreIonUsage",
         {8, 16, 20, 24, 28}},
        {"FlexiblePixelFormatDescriptors",
         FlexMaker<C2StoreFlexiblePixelFormatDescriptorsInfo>(2),
         C2StoreFlexiblePixelFormatDescriptorsInfo::FieldList(),
         0xE0014005,
         40,
         K::INFO,
         K::DIR_GLOBAL,
         0x14005,
         "Global::FlexiblePixelFormatDescriptor",
         {8}},
    };
    for (const ParamCase& c : cases) CheckParam(c);
}

TEST(VendorParams, MembersSitAtTheirFieldOffsets) {
    C2StreamVideoCropInfo crop;
    // The descriptor tests check what the field lists claim. Here the real member addresses are
    // measured from the start of the object, header included, to show that the compiler's layout
    // agrees with them.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&crop);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&crop.left) - base, 8);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&crop.bitDepth_uv) - base, 40);

    C2StreamVideoMISRInfo misr;
    base = reinterpret_cast<const uint8_t*>(&misr);
    // Second record, fourth word: 8 for the header, 16 for the first record and 3 * 4 within the
    // second make 36.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&misr.misr_info[1].words[3]) - base, 36);
    // The record type reuses the index of the parameter that contains it. That is why the field's
    // type is 0x2800E, and why looking up the record by core index leads back to the outer struct.
    EXPECT_EQ(uint32_t(C2VideoMISRInfoStruct::CORE_INDEX), uint32_t(kParamIndexVideoMISR));

    C2StreamVideoIntraPeriodTuning::output period(0u);
    base = reinterpret_cast<const uint8_t*>(&period);
    // Third of three 4-byte members after the header: 8 + 2 * 4.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&period.nIdrPeriod) - base, 16);

    // The first argument is the stream id and the second the value. Stream 0 matters for the index
    // comparison below, because another id would set bits that the constant does not have.
    C2StreamVideoBitrateModeTuning::output mode(0u, int32_t(2));
    EXPECT_EQ(mode.value, 2);
    EXPECT_EQ(uint32_t(mode.index()), kParamVideoBitrateModeTuning);
}

TEST(VendorParams, FullIndexConstants) {
    // These are the same numbers that the vendor parameter rows expect from real objects. Together
    // the two tables tie each constant here to its type, so code that compares a parameter's index
    // with a constant keeps matching as long as the stream id is 0.
    const struct {
        uint32_t actual;
        uint32_t expected;
    } cases[] = {
        {kParamVideoSARInfo, 0xF2008000},
        {kParamVideoIntraPeriodTuning, 0x52008001},
        {kParamVideoIntraRefreshInfo, 0xD2008002},
        {kParamVideoPictureQuantizationTuning, 0x52008003},
        {kParamVideoColorSamplingInfo, 0xD2008004},
        {kParamVideoRotationTuning, 0x42008007},
        {kParamVideoPictureOrderTuning, 0x52008008},
        {kParamVideoCropInfo, 0xF2008009},
        {kParamVideoAVTimerTuning, 0x4200800B},
        {kParamVideoSliceSpacingTuning, 0x5200800C},
        {kParamVideoBitrateModeTuning, 0x5200800D},
        {kParamVideoMISRInfo, 0xF200800E},
        {kParamVideoGopTuning, 0x52002004},
    };
    // The literals above are in hex, so the message prints the expected one in that form too.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << std::hex << c.expected;
}

TEST(VendorParams, StreamIdsStayOutOfTheType) {
    C2StreamVideoRotationTuning::input rotation(3u);
    rotation.angle = 90;
    // The id is stored from bit 17 up: 3 << 17 is 0x60000, which makes the full index 0x42068007.
    EXPECT_EQ(uint32_t(rotation.index()), 0x42008007u | (3u << 17));
    // Taking the type drops the stream bits again, so parameters of different streams can be
    // matched against one constant. Comparing the full index with that constant would fail for
    // this object.
    EXPECT_EQ(uint32_t(rotation.index().type()), 0x42008007u);
    EXPECT_EQ(rotation.stream(), 3u);
    EXPECT_EQ(rotation.angle, 90);
    // The index passed in still has its stream bits set, so the name lookup has to ignore them;
    // the result is the same text as for stream 0.
    EXPECT_EQ(DebugString::C2Param(rotation.index()), "Input::VideoRotation");
}

}  // namespace
