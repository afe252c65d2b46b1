#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "params/KX2ConfigUtils.h"
#include "params/KX2VendorEnums.h"

namespace {

using namespace kx2;

typedef std::vector<std::pair<std::string, uint32_t>> Names;

template <typename E>
Names NamesOf() {
    Names out;
    for (const auto& nv : C2FieldDescriptor::namedValuesFor(E())) {
        EXPECT_EQ(nv.second.u64 >> 32, 0u) << nv.first << ": a 32-bit value in 64 clean bits";
        out.emplace_back(nv.first, nv.second.u32);
    }
    return out;
}

void ExpectNames(const Names& actual, const Names& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first) << i;
        EXPECT_EQ(actual[i].second, expected[i].second) << actual[i].first;
    }
}

TEST(VendorEnumNames, InDeclarationOrder) {
    const struct {
        const char* label;
        Names actual;
        Names expected;
    } cases[] = {
        {"vendor indices",
         NamesOf<KX2VendorExtensionParamIndexKind>(),
         {{"kParamIndexVideoSAR", 0x8000},
          {"kParamIndexVideoIntraPeriod", 0x8001},
          {"kParamIndexVideoIntraRefresh", 0x8002},
          {"kParamIndexVideoPictureQuantization", 0x8003},
          {"kParamIndexVideoColorSampling", 0x8004},
          {"kParamIndexVideoNumBlocks", 0x8005},
          {"kParamIndexVideoBlockRate", 0x8006},
          {"kParamIndexVideoRotation", 0x8007},
          {"kParamIndexVideoPictureOrder", 0x8008},
          {"kParamIndexVideoCrop", 0x8009},
          {"kParamIndexVideoMaxTemporalLayers", 0x800A},
          {"kParamIndexVideoAVTimerTimestamps", 0x800B},
          {"kParamIndexVideoSliceSpacing", 0x800C},
          {"kParamIndexVideoBitrateMode", 0x800D},
          {"kParamIndexVideoMISR", 0x800E},
          {"kParamIndexVideoEnd", 0x800F}}},
        {"rotation",
         NamesOf<RotationType>(),
         {{"ROTATION_NONE", 0},
          {"ROTATION_90", 1},
          {"ROTATION_180", 2},
          {"ROTATION_270", 3},
          {"ROTATION_MAX", 4}}},
        {"library rate control",
         NamesOf<KXBitRateMode>(),
         {{"KX_RC_MODE_CBR_CFR", 2},
          {"KX_RC_MODE_CBR_VFR", 4},
          {"KX_RC_MODE_VBR_CFR", 1},
          {"KX_RC_MODE_VBR_VFR", 3},
          {"KX_RC_MODE_CQ", 7},
          {"KX_RC_MODE_MAX", 0x7FFFFFFF}}},
        {"slice mode",
         NamesOf<SliceMode>(),
         {{"SLICEMODE_DISABLE", 0}, {"SLICEMODE_MB_COUNT", 1}, {"SLICEMODE_BYTE_COUNT", 2}}},
        {"picture order", NamesOf<PictureOrder>(), {{"DISPLAY_ORDER", 1}, {"DECODE_ORDER", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ExpectNames(c.actual, c.expected);
    }
}

}  // namespace
