// Runs with the three mask properties set in the environment: loading the
// library must have read them before any test code runs.
#include <gtest/gtest.h>

#include "params/KX2ConfigUtils.h"
#include "runtime/KX2Log.h"

namespace {

TEST(ConfigLoad, MasksAreReadWhenTheLibraryLoads) {
    EXPECT_EQ(kx2::gC2LogLevel.load(), 0x3u);
    EXPECT_EQ(kx2::gC2LogBuffers.load(), 0x30u);
    EXPECT_EQ(kx2::gC2TraceLevel.load(), 0x11u);
}

TEST(ConfigLoad, FieldListsExistAfterLoad) {
    EXPECT_EQ(kx2::C2VideoCROPStruct::FieldList().size(), 9u);
    EXPECT_EQ(kx2::C2VideoIntraPeriodStruct::FieldList().size(), 3u);
}

}  // namespace
