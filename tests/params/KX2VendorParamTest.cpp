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

struct Field {
    uint32_t type;
    uint32_t extent;
    std::string name;
    uint32_t offset;
    uint32_t size;
};

std::vector<Field> Fields(const std::vector<C2FieldDescriptor>& list) {
    std::vector<Field> out;
    for (const C2FieldDescriptor& f : list) {
        EXPECT_TRUE(f.namedValues().empty()) << f.name();
        out.push_back({uint32_t(f.type()), f.extent(), f.name(), f.offset(), f.size()});
    }
    return out;
}

void ExpectFields(const std::vector<C2FieldDescriptor>& actual, const std::vector<Field>& expected) {
    std::vector<Field> got = Fields(actual);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].type, expected[i].type);
        EXPECT_EQ(got[i].extent, expected[i].extent);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].offset, expected[i].offset);
        EXPECT_EQ(got[i].size, expected[i].size);
    }
}

constexpr uint32_t I32 = C2FieldDescriptor::INT32;
constexpr uint32_t U32 = C2FieldDescriptor::UINT32;

TEST(VendorStructs, FieldLists) {
    const struct {
        const char* name;
        std::vector<C2FieldDescriptor> list;
        std::vector<Field> fields;
    } cases[] = {
        {"SAR", C2VideoSARStruct::FieldList(),
         {{U32, 1, "aspectWidth", 0, 4}, {U32, 1, "aspectHeight", 4, 4}}},
        {"CROP", C2VideoCROPStruct::FieldList(),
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
        {"IntraRefresh", C2VideoIntraRefreshStruct::FieldList(),
         {{U32, 1, "strategy", 0, 4}, {U32, 1, "frames", 4, 4}}},
        {"PictureQuantization", C2VideoPictureQuantizationStruct::FieldList(),
         {{U32, 1, "IFrameQP", 0, 4}, {U32, 1, "PFrameQP", 4, 4}, {U32, 1, "BFrameQP", 8, 4}}},
        {"ColorSampling", C2VideoColorSamplingStruct::FieldList(),
         {{U32, 1, "bitDepth", 0, 4}, {U32, 1, "subSampling", 4, 4}, {U32, 1, "location", 8, 4}}},
        {"PictureOrderEnable", C2VideoPictureOrderEnableStruct::FieldList(),
         {{I32, 1, "enable", 0, 4}}},
        {"IFramePeriod", C2VideoIFramePeriodStruct::FieldList(),
         {{I32, 1, "intra-period", 0, 4}}},
        {"SliceSize", C2VideoSliceSizeStruct::FieldList(),
         {{I32, 1, "resync-marker-spacing-bits", 0, 4}}},
        {"TimerEnable", C2VideoTimerEnableStruct::FieldList(), {{I32, 1, "enable", 0, 4}}},
        {"Rotation", C2VideoRotationStruct::FieldList(), {{I32, 1, "angle", 0, 4}}},
        {"DownScalarSize", C2VideoDownScalarSizeStruct::FieldList(),
         {{I32, 1, "width", 0, 4}, {I32, 1, "height", 4, 4}}},
        {"IntraPeriod", C2VideoIntraPeriodStruct::FieldList(),
         {{I32, 1, "n-pframes", 0, 4}, {I32, 1, "n-bframes", 4, 4}, {I32, 1, "n-idr-period", 8, 4}}},
        {"BitrateMode value", C2StreamVideoBitrateModeTuning::FieldList(),
         {{I32, 1, "value", 0, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectFields(c.list, c.fields);
    }
}

TEST(VendorStructs, FieldListIsAFreshCopy) {
    std::vector<C2FieldDescriptor> list = C2VideoIntraPeriodStruct::FieldList();
    list.clear();
    EXPECT_EQ(C2VideoIntraPeriodStruct::FieldList().size(), 3u);
}

TEST(VendorIndices, ConsecutiveFromTheVendorStart) {
    EXPECT_EQ(uint32_t(kParamIndexVideoSAR), uint32_t(C2Param::TYPE_INDEX_VENDOR_START));
    const KX2VendorExtensionParamIndexKind order[] = {
        kParamIndexVideoSAR,           kParamIndexVideoIntraPeriod,
        kParamIndexVideoIntraRefresh,  kParamIndexVideoPictureQuantization,
        kParamIndexVideoColorSampling, kParamIndexVideoNumBlocks,
        kParamIndexVideoBlockRate,     kParamIndexVideoRotation,
        kParamIndexVideoPictureOrder,  kParamIndexVideoCrop,
        kParamIndexVideoMaxTemporalLayers, kParamIndexVideoAVTimerTimestamps,
        kParamIndexVideoSliceSpacing,  kParamIndexVideoBitrateMode,
        kParamIndexVideoMISR,          kParamIndexVideoEnd,
    };
    for (size_t i = 0; i < sizeof(order) / sizeof(order[0]); ++i) {
        EXPECT_EQ(uint32_t(order[i]), 0x8000u + i);
    }
}

// One parameter of each vendor type, made as the library makes it.
struct ParamCase {
    const char* label;
    std::function<std::unique_ptr<C2Param>()> make;
    std::vector<C2FieldDescriptor> fields;
    uint32_t index;
    uint32_t size;
    C2Param::kind_t kind;
    C2Param::direction_t direction;
    uint32_t coreIndex;
    const char* debugName;
    std::vector<uint32_t> fieldOffsets;  // in the parameter, header included
};

template <typename P>
std::function<std::unique_ptr<C2Param>()> Maker() {
    return [] { return C2Param::Copy(P()); };
}

TEST(VendorParams, EveryFullIndexBuildsAndSplits) {
    using K = C2Param;
    const ParamCase cases[] = {
        {"SAR", Maker<C2StreamVideoSARInfo>(), C2StreamVideoSARInfo::FieldList(), 0xF2008000, 16,
         K::INFO, K::DIR_UNDEFINED, 0x8000, "Undefined::VideoSAR ", {8, 12}},
        {"IntraPeriod", Maker<C2StreamVideoIntraPeriodTuning::output>(),
         C2StreamVideoIntraPeriodTuning::FieldList(), 0x52008001, 20, K::TUNING, K::DIR_OUTPUT,
         0x8001, "Output::VideoIntraPeriod", {8, 12, 16}},
        {"IntraRefresh", Maker<C2StreamVideoIntraRefreshInfo::output>(),
         C2StreamVideoIntraRefreshInfo::FieldList(), 0xD2008002, 16, K::INFO, K::DIR_OUTPUT,
         0x8002, "Output::VideoIntraRefresh", {8, 12}},
        {"PictureQuantization", Maker<C2StreamVideoPictureQuantizationTuning::output>(),
         C2StreamVideoPictureQuantizationTuning::FieldList(), 0x52008003, 20, K::TUNING,
         K::DIR_OUTPUT, 0x8003, "Output::VideoPictureQuantization", {8, 12, 16}},
        {"ColorSampling", Maker<C2StreamVideoColorSamplingInfo::output>(),
         C2StreamVideoColorSamplingInfo::FieldList(), 0xD2008004, 20, K::INFO, K::DIR_OUTPUT,
         0x8004, "Output::VideoColorSampling", {8, 12, 16}},
        {"Rotation", Maker<C2StreamVideoRotationTuning::input>(),
         C2StreamVideoRotationTuning::FieldList(), 0x42008007, 12, K::TUNING, K::DIR_INPUT,
         0x8007, "Input::VideoRotation", {8}},
        {"PictureOrder", Maker<C2StreamVideoPictureOrderTuning::output>(),
         C2StreamVideoPictureOrderTuning::FieldList(), 0x52008008, 12, K::TUNING, K::DIR_OUTPUT,
         0x8008, "Output::VideoPictureOrder", {8}},
        {"Crop", Maker<C2StreamVideoCropInfo>(), C2StreamVideoCropInfo::FieldList(), 0xF2008009,
         44, K::INFO, K::DIR_UNDEFINED, 0x8009, "Undefined::VideoCrop",
         {8, 12, 16, 20, 24, 28, 32, 36, 40}},
        {"AVTimer", Maker<C2StreamVideoAVTimerTuning::input>(),
         C2StreamVideoAVTimerTuning::FieldList(), 0x4200800B, 12, K::TUNING, K::DIR_INPUT,
         0x800B, "Input::VideoAVTimerTimestamps", {8}},
        {"SliceSpacing", Maker<C2StreamVideoSliceSpacingTuning::output>(),
         C2StreamVideoSliceSpacingTuning::FieldList(), 0x5200800C, 12, K::TUNING, K::DIR_OUTPUT,
         0x800C, "Output::VideoSliceSpacing", {8}},
        {"BitrateMode", Maker<C2StreamVideoBitrateModeTuning::output>(),
         C2StreamVideoBitrateModeTuning::FieldList(), 0x5200800D, 12, K::TUNING, K::DIR_OUTPUT,
         0x800D, "Output::VideoBitrateMode", {8}},
        {"MISR", Maker<C2StreamVideoMISRInfo>(), C2StreamVideoMISRInfo::FieldList(), 0xF200800E,
         40, K::INFO, K::DIR_UNDEFINED, 0x800E, "Undefined::VideoMISR", {8}},
        {"Gop", Maker<C2StreamVideoIFramePeriodTuning::output>(),
         C2StreamVideoIFramePeriodTuning::FieldList(), 0x52002004, 12, K::TUNING, K::DIR_OUTPUT,
         0x2004, "Output::Gop", {8}},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::unique_ptr<C2Param> p = c.make();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(uint32_t(p->index()), c.index);
        EXPECT_EQ(p->size(), c.size);
        EXPECT_EQ(p->kind(), c.kind);
        EXPECT_EQ(p->index().direction(), c.direction);
        EXPECT_TRUE(p->index().forStream() || c.direction == K::DIR_UNDEFINED);
        EXPECT_EQ(uint32_t(p->index()) & C2Param::STREAM_FLAG, uint32_t(C2Param::STREAM_FLAG));
        EXPECT_EQ(p->stream(), 0u);
        EXPECT_EQ(uint32_t(p->coreIndex()), c.coreIndex);
        EXPECT_FALSE(p->isFlexible());
        EXPECT_TRUE(p->isVendor() || c.coreIndex < 0x8000);
        EXPECT_EQ(DebugString::C2Param(p->index()), c.debugName);
        ASSERT_EQ(c.fields.size(), c.fieldOffsets.size());
        uint32_t end = 8;
        for (size_t i = 0; i < c.fields.size(); ++i) {
            const C2FieldDescriptor& f = c.fields[i];
            EXPECT_EQ(f.offset() + 8, c.fieldOffsets[i]) << f.name();
            end = f.offset() + 8 + f.size() * f.extent();
        }
        EXPECT_EQ(end, c.size) << "the last field ends the parameter";
        // Every byte beyond the header starts zero.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p.get());
        for (size_t b = 8; b < p->size(); ++b) EXPECT_EQ(bytes[b], 0) << b;
    }
}

TEST(VendorParams, MembersSitAtTheirFieldOffsets) {
    C2StreamVideoCropInfo crop;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&crop);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&crop.left) - base, 8);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&crop.bitDepth_uv) - base, 40);

    C2StreamVideoMISRInfo misr;
    base = reinterpret_cast<const uint8_t*>(&misr);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&misr.misr_info[1].words[3]) - base, 36);
    EXPECT_EQ(uint32_t(C2VideoMISRInfoStruct::CORE_INDEX), uint32_t(kParamIndexVideoMISR));

    C2StreamVideoIntraPeriodTuning::output period(0u);
    base = reinterpret_cast<const uint8_t*>(&period);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&period.nIdrPeriod) - base, 16);

    C2StreamVideoBitrateModeTuning::output mode(0u, int32_t(2));
    EXPECT_EQ(mode.value, 2);
    EXPECT_EQ(uint32_t(mode.index()), kParamVideoBitrateModeTuning);
}

TEST(VendorParams, FullIndexConstants) {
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
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << std::hex << c.expected;
}

TEST(VendorParams, StreamIdsStayOutOfTheType) {
    C2StreamVideoRotationTuning::input rotation(3u);
    rotation.angle = 90;
    EXPECT_EQ(uint32_t(rotation.index()), 0x42008007u | (3u << 17));
    EXPECT_EQ(uint32_t(rotation.index().type()), 0x42008007u);
    EXPECT_EQ(rotation.stream(), 3u);
    EXPECT_EQ(rotation.angle, 90);
    EXPECT_EQ(DebugString::C2Param(rotation.index()), "Input::VideoRotation");
}

}  // namespace
