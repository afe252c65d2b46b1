// The parameter header, its index arithmetic, values and the declaration of
// structs and parameters of them.
#include <C2ParamDef.h>
#include <gtest/gtest.h>

#include <memory>

namespace kx2test_enums {
C2ENUM(TestMode, uint32_t,
       MODE_OFF = 0,
       MODE_ON,
       MODE_VENDOR = C2Param::TYPE_INDEX_VENDOR_START + 1)

struct C2TestModeStruct {
    C2EasyEnum<TestMode> mode;
    TestMode plain;
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2TestModeStruct, 0x8003)
};
C2_DESCRIBE_STRUCT(C2TestModeStruct, C2FIELD(mode, "mode"), C2FIELD(plain, "plain"))
}  // namespace kx2test_enums

namespace {

// A vendor-style struct declared the way the library declares its own.
enum TestIndexKind : uint32_t {
    kParamIndexTestPeriod = C2Param::TYPE_INDEX_VENDOR_START + 1,
    kParamIndexTestList = C2Param::TYPE_INDEX_VENDOR_START + 2,
};

struct C2TestPeriodStruct {
    C2TestPeriodStruct() : pFrames(0), bFrames(0), idrPeriod(0) {}
    C2TestPeriodStruct(int32_t p, int32_t b, int32_t i) : pFrames(p), bFrames(b), idrPeriod(i) {}
    int32_t pFrames;
    int32_t bFrames;
    int32_t idrPeriod;
    DEFINE_C2STRUCT(TestPeriod)
};
C2_DESCRIBE_STRUCT(C2TestPeriodStruct, C2FIELD(pFrames, "n-pframes"), C2FIELD(bFrames, "n-bframes"),
                   C2FIELD(idrPeriod, "n-idr-period"))

typedef C2StreamParam<C2Tuning, C2TestPeriodStruct, kParamIndexTestPeriod> C2StreamTestPeriodTuning;

struct C2TestListStruct {
    C2TestListStruct() : count(0) {}
    uint32_t count;
    uint32_t items[0];
    void init(size_t n, uint32_t c) {
        count = c;
        for (size_t i = 0; i < n; ++i) items[i] = uint32_t(i + 1);
    }
    DEFINE_C2STRUCT_FLEX(TestList, items)
};
C2_DESCRIBE_STRUCT(C2TestListStruct, C2FIELD(count, "count"), C2FIELD(items, "items"))

typedef C2PortParam<C2Setting, C2TestListStruct, kParamIndexTestList> C2PortTestListSetting;

size_t OffsetIn(const C2Param& p, const void* field) {
    return static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&p);
}

TEST(C2ParamCore, StreamTuningOfAVendorStruct) {
    C2StreamTestPeriodTuning::output t(0u, 30, 2, 60);
    EXPECT_EQ(t.size(), 20u);
    EXPECT_EQ(uint32_t(t.index()), 0x52008001u);
    EXPECT_EQ(t.kind(), C2Param::TUNING);
    EXPECT_TRUE(t.forOutput());
    EXPECT_TRUE(t.forStream());
    EXPECT_FALSE(t.isFlexible());
    EXPECT_TRUE(t.isVendor());
    EXPECT_EQ(t.stream(), 0u);
    EXPECT_EQ(OffsetIn(t, &t.pFrames), 8u);
    EXPECT_EQ(OffsetIn(t, &t.idrPeriod), 16u);
    EXPECT_EQ(t.idrPeriod, 60);

    std::vector<C2FieldDescriptor> fields = C2TestPeriodStruct::FieldList();
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].name(), "n-bframes");
    EXPECT_EQ(fields[1].type(), C2FieldDescriptor::INT32);
    EXPECT_EQ(fields[1].offset(), 4u);
    EXPECT_EQ(fields[1].size(), 4u);
    EXPECT_EQ(fields[1].extent(), 1u);
    EXPECT_TRUE(fields[1].namedValues().empty());

    C2StreamTestPeriodTuning::input in(1u);
    EXPECT_EQ(uint32_t(in.index()), 0x42028001u);
    EXPECT_EQ(in.stream(), 1u);
}

TEST(C2ParamCore, RunTimeSizeThroughPlainUniquePtr) {
    std::unique_ptr<C2Param> p = C2Param::Alloc(108, 0x9001080C);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 108u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p.get());
    for (size_t i = 8; i < 108; ++i) ASSERT_EQ(bytes[i], 0) << i;
    std::unique_ptr<C2Param> copy = C2Param::Copy(*p);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == *p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.get()) % 8, 0u);

    EXPECT_FALSE(C2Param::Alloc(7, 0x9001080C));

    std::unique_ptr<C2PortTestListSetting::output> list =
        C2PortTestListSetting::output::AllocUnique(3, 7u);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 8u + 4u + 3 * 4u);
    EXPECT_EQ(list->flexCount(), 3u);
    EXPECT_EQ(uint32_t(list->index()), 0x90018002u);
    EXPECT_EQ(list->m.count, 7u);
    EXPECT_EQ(list->m.items[2], 3u);
    std::unique_ptr<C2Param> base(list.release());
    EXPECT_NE(C2PortTestListSetting::From(base.get()), nullptr);
    EXPECT_EQ(C2PortTestListSetting::input::From(base.get()), nullptr);
}

TEST(C2ParamCore, NarrowPrimitiveClearsAll64Bits) {
    C2Value::Primitive p(uint64_t(0xFFFFFFFFFFFFFFFFull));
    p = C2Value::Primitive(int32_t(-1));
    EXPECT_EQ(p.u64, 0xFFFFFFFFull);
    p = C2Value::Primitive(1.0f);
    EXPECT_EQ(p.u64 >> 32, 0u);
}

TEST(C2ParamCore, ReflectableEnumNamesItsValues) {
    using namespace kx2test_enums;
    C2FieldDescriptor::NamedValuesType named = C2FieldDescriptor::namedValuesFor(MODE_ON);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].first, "MODE_OFF");
    EXPECT_EQ(named[2].first, "MODE_VENDOR");
    EXPECT_EQ(named[2].second.u32, 0x8001u);
    EXPECT_TRUE(C2FieldDescriptor::namedValuesFor(int32_t(0)).empty());

    std::vector<C2FieldDescriptor> fields = C2TestModeStruct::FieldList();
    ASSERT_EQ(fields.size(), 2u);
    for (const C2FieldDescriptor& f : fields) {
        EXPECT_EQ(f.type(), C2FieldDescriptor::UINT32) << f.name();
        EXPECT_EQ(f.size(), 4u);
        EXPECT_EQ(f.namedValues().size(), 3u);
    }
}

}  // namespace
