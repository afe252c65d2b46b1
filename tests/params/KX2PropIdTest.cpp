#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "params/KX2PropId.h"

namespace {

using kx2::DebugString::C2Param;
using kx2::DebugString::KxProp;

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
    for (const auto& c : cases) EXPECT_STREQ(KxProp(c.id), c.name) << c.id;
}

TEST(PropertyNames, EveryIdHasItsOwnName) {
    std::set<std::string> names;
    for (uint32_t id = 0; id < kx2::prop::kCount; ++id) {
        std::string name = KxProp(id);
        EXPECT_NE(name, "UNKNOWN") << id;
        EXPECT_TRUE(names.insert(name).second) << "duplicate name " << name;
    }
}

TEST(ParamIndexNames, DirectionAndTypeIndex) {
    const struct {
        uint32_t index;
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
    for (const auto& c : cases) EXPECT_EQ(C2Param(c.index), c.text) << std::hex << c.index;
}

}  // namespace
