/*
 * Checks that C2FieldUtils::locateField can map a byte range of a vendor parameter back to its
 * field description. VendorReflector supplies struct descriptions by core index, and each test
 * builds its own, so the call counter is not shared. The second test covers a struct whose record
 * type carries the struct's own core index, where the search must still finish.
 */
#include <C2ParamUtils.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "params/KX2ConfigUtils.h"

namespace {

using namespace kx2;

// Describes the vendor structs by their core index, counting its calls.
class VendorReflector : public C2ParamReflector {
public:
    // Registration is keyed by core index and assigns, so adding a second struct with the same
    // index would replace the first.
    VendorReflector() {
        add<C2VideoIntraPeriodStruct>();
        add<C2VideoIntraRefreshStruct>();
        add<C2VideoCROPStruct>();
        add<C2VideoMISRStruct>();  // its records name the same core index
    }
    std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex core) const override {
        // Counted before the lookup, so requests for unregistered indices, which return null,
        // count too.
        ++calls;
        auto it = mStructs.find(core.coreIndex());
        if (it == mStructs.end()) return nullptr;
        return std::make_unique<C2StructDescriptor>(core, it->second);
    }
    mutable size_t calls = 0;

private:
    template <typename S>
    void add() {
        mStructs[S::CORE_INDEX] = S::FieldList();
    }
    std::map<uint32_t, std::vector<C2FieldDescriptor>> mStructs;
};

TEST(VendorFieldLocation, FieldsAreFoundAtTheirParameterOffsets) {
    auto reflector = std::make_shared<VendorReflector>();
    C2StreamVideoIntraPeriodTuning::output period;
    C2StreamVideoIntraRefreshInfo::output refresh;
    C2StreamVideoCropInfo crop;
    // Offsets include the 8-byte parameter header: bitDepth_uv lies at 32 in its struct and so at
    // 40 here.
    const struct {
        const C2Param* param;
        _C2FieldId field;
        const char* name;
        uint32_t type;
    } cases[] = {
        {&period, _C2FieldId(8, 4), "n-pframes", C2FieldDescriptor::INT32},
        {&period, _C2FieldId(12, 4), "n-bframes", C2FieldDescriptor::INT32},
        {&period, _C2FieldId(16, 4), "n-idr-period", C2FieldDescriptor::INT32},
        {&refresh, _C2FieldId(12, 4), "frames", C2FieldDescriptor::UINT32},
        {&crop, _C2FieldId(40, 4), "bitDepth_uv", C2FieldDescriptor::UINT32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<C2FieldUtils::Info> found =
            C2FieldUtils::locateField(*c.param, c.field, reflector);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].name(), c.name);
        EXPECT_EQ(uint32_t(found[0].type()), c.type);
        EXPECT_EQ(found[0].offset(), c.field.offset());
        EXPECT_EQ(found[0].size(), c.field.size());
        EXPECT_EQ(found[0].extent(), 1u);
    }
    // Between two fields there is nothing.
    EXPECT_TRUE(C2FieldUtils::locateField(period, _C2FieldId(10, 4), reflector).empty());
}

TEST(VendorFieldLocation, MisrRecordsEndTheWalk) {
    auto reflector = std::make_shared<VendorReflector>();
    C2StreamVideoMISRInfo misr;
    std::vector<C2FieldUtils::Info> found =
        C2FieldUtils::locateField(misr, _C2FieldId(8, 16), reflector);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().name(), "misr_info");
    // This is the MISR core index 0x800E with bit 0x20000 added.
    EXPECT_EQ(uint32_t(found.back().type()), 0x2800Eu);
    EXPECT_EQ(found.back().extent(), 2u);
    // A word inside a record cannot be described (the record names the
    // parameter's own struct), and looking for it ends.
    reflector->calls = 0;
    EXPECT_TRUE(C2FieldUtils::locateField(misr, _C2FieldId(12, 4), reflector).empty());
    // The counter was reset after the first lookup, so the limit covers this search alone.
    EXPECT_LE(reflector->calls, 2u);
}

}  // namespace
