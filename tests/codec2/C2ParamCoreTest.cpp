// The parameter header, its index arithmetic, values and the declaration of
// structs and parameters of them.
#include <C2Config.h>
#include <C2ParamDef.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kx2test_enums {
// Declares the enum together with its reflection. MODE_ON takes the value 1 from its position, and
// MODE_VENDOR comes to 0x8001, so the names must be paired with real values and not with a running
// count.
C2ENUM(TestMode, uint32_t, MODE_OFF = 0, MODE_ON,
       MODE_VENDOR = C2Param::TYPE_INDEX_VENDOR_START + 1)

struct C2TestModeStruct {
    // Held once through the wrapper and once as the bare enum below, because both spellings have
    // to yield the same field type, size and named values.
    C2EasyEnum<TestMode> mode;
    TestMode plain;
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2TestModeStruct, 0x8003)
};
// The order given here is the order in which FieldList returns the fields.
C2_DESCRIBE_STRUCT(C2TestModeStruct, C2FIELD(mode, "mode"), C2FIELD(plain, "plain"))
// An enum declared plainly, given its reflection afterwards from its
// declaration texts.
enum TestProfile : uint32_t {
    TEST_PROFILE_MAIN = 0x5002,
    TEST_PROFILE_VENDOR = 0x70000200,
    // Has no initialiser, so it follows its neighbour as 0x70000201; the reflection has to report
    // that implied value too.
    TEST_PROFILE_NEXT,
};
// The entries are texts as well as values: the part from the equals sign on is cut away to leave
// the name. They must keep the order of the enumerators, or names and values would be paired
// wrongly.
C2_ENUM_NAMED_VALUES(TestProfile, uint32_t,
                     TEST_PROFILE_MAIN = C2Config::profile_t::PROFILE_AVC_MAIN,
                     TEST_PROFILE_VENDOR = C2_PROFILE_LEVEL_VENDOR_START + 0x200, TEST_PROFILE_NEXT)
}  // namespace kx2test_enums

namespace {

// A vendor-style struct declared the way the library declares its own.
enum TestIndexKind : uint32_t {
    // Comes to 0x8001. Core indices from 0x8000 upwards count as vendor ones, which is what
    // isVendor reports.
    kParamIndexTestPeriod = C2Param::TYPE_INDEX_VENDOR_START + 1,
    kParamIndexTestList = C2Param::TYPE_INDEX_VENDOR_START + 2,
};

// Three 32-bit fields without padding take 12 bytes, so a parameter made of this struct is 20
// bytes long with its 8-byte header. Adding or reordering fields changes the sizes and offsets the
// tests spell out.
struct C2TestPeriodStruct {
    // Needed for parameters built from a stream number alone, whose fields the tests expect to be
    // zero.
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

// A fixed count followed by a run-time number of items. It takes 4 bytes by itself; the room for
// the items exists only when the parameter is allocated through AllocUnique or AllocShared.
struct C2TestListStruct {
    C2TestListStruct() : count(0) {}
    // An ordinary field, independent of the number of items allocated: a test makes three items
    // with a count of 7. The real number comes from flexCount, which follows from the parameter's
    // size.
    uint32_t count;
    uint32_t items[0];
    // Reached through the allocating functions, which pass the element count first and then the
    // caller's extra arguments. AllocUnique(3, 7u) therefore gives count 7 and items 1, 2, 3.
    // Writing more than n items would run past the allocation.
    void init(size_t n, uint32_t c) {
        count = c;
        for (size_t i = 0; i < n; ++i) items[i] = uint32_t(i + 1);
    }
    // Names the member that is the flexible array, from which the element size for flexCount and
    // the size checks follows.
    DEFINE_C2STRUCT_FLEX(TestList, items)
};
C2_DESCRIBE_STRUCT(C2TestListStruct, C2FIELD(count, "count"), C2FIELD(items, "items"))

typedef C2PortParam<C2Setting, C2TestListStruct, kParamIndexTestList> C2PortTestListSetting;

// Measures from the start of the whole parameter, so the header is included. Field descriptors
// count from the start of the struct instead: bFrames is at 12 here but at 4 in its descriptor.
// The field must lie inside p.
size_t OffsetIn(const C2Param& p, const void* field) {
    return static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&p);
}

TEST(C2ParamCore, StreamTuningOfAVendorStruct) {
    C2StreamTestPeriodTuning::output t(0u, 30, 2, 60);
    EXPECT_EQ(t.size(), 20u);
    // 0x52008001 is 0x40000000 for tuning, 0x10000000 for output, 0x02000000 for stream and 0x8001
    // for the core index. Stream 0 adds no bits.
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
    // The stream number starts at bit 17, so stream 1 adds 0x20000, and the output bit is gone.
    EXPECT_EQ(uint32_t(in.index()), 0x42028001u);
    EXPECT_EQ(in.stream(), 1u);
}

TEST(C2ParamCore, RunTimeSizeThroughPlainUniquePtr) {
    std::unique_ptr<C2Param> p = C2Param::Alloc(108, 0x9001080C);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 108u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p.get());
    // Starts at 8 because the header holds the size and the index; the payload after it has to
    // arrive zeroed.
    for (size_t i = 8; i < 108; ++i) ASSERT_EQ(bytes[i], 0) << i;
    std::unique_ptr<C2Param> copy = C2Param::Copy(*p);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == *p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy.get()) % 8, 0u);

    // One byte less than the header, so there is no room for a parameter at all.
    EXPECT_FALSE(C2Param::Alloc(7, 0x9001080C));

    std::unique_ptr<C2PortTestListSetting::output> list =
        C2PortTestListSetting::output::AllocUnique(3, 7u);
    ASSERT_TRUE(list);
    // Header, count and three items of 4 bytes each: 24 bytes.
    EXPECT_EQ(list->size(), 8u + 4u + 3 * 4u);
    EXPECT_EQ(list->flexCount(), 3u);
    EXPECT_EQ(uint32_t(list->index()), 0x90018002u);
    EXPECT_EQ(list->m.count, 7u);
    EXPECT_EQ(list->m.items[2], 3u);
    // Ownership passes to a plain base pointer, so the object is later destroyed as a C2Param
    // although it was allocated at its run-time size.
    std::unique_ptr<C2Param> base(list.release());
    // From on the undirected type accepts either direction, while input::From refuses this output
    // parameter.
    EXPECT_NE(C2PortTestListSetting::From(base.get()), nullptr);
    EXPECT_EQ(C2PortTestListSetting::input::From(base.get()), nullptr);
}

TEST(C2ParamCore, IndexSplitsIntoItsParts) {
    struct Row {
        uint32_t index;
        C2Param::kind_t kind;
        C2Param::direction_t dir;
        bool stream;
        bool port;
        unsigned streamId;
        // Includes the flexible bit 0x10000 but neither kind, direction nor stream: 0x42012007
        // gives 0x12007.
        uint32_t core;
        // The index with the stream number cleared: 0xD2021800 and 0xD2001800 share the type
        // 0xD2001800.
        uint32_t type;
        bool flexible;
        bool vendor;
    };
    // Direction is undefined where both the global and the output bit are set, as in 0xF2001810.
    // In 0xF3FE800E the stream bits 0x01FE0000 are all set, giving stream 255 and leaving the type
    // 0xF200800E.
    const Row rows[] = {
        {0xD2001800, C2Param::INFO, C2Param::DIR_OUTPUT, true, false, 0, 0x1800, 0xD2001800, false,
         false},
        {0xD2021800, C2Param::INFO, C2Param::DIR_OUTPUT, true, false, 1, 0x1800, 0xD2001800, false,
         false},
        {0x42012007, C2Param::TUNING, C2Param::DIR_INPUT, true, false, 0, 0x12007, 0x42012007, true,
         false},
        {0x5001081A, C2Param::TUNING, C2Param::DIR_OUTPUT, false, true, 0, 0x1081A, 0x5001081A,
         true, false},
        {0x8001080C, C2Param::SETTING, C2Param::DIR_INPUT, false, true, 0, 0x1080C, 0x8001080C,
         true, false},
        {0x60000823, C2Param::TUNING, C2Param::DIR_GLOBAL, false, false, 0, 0x823, 0x60000823,
         false, false},
        {0xE0014005, C2Param::INFO, C2Param::DIR_GLOBAL, false, false, 0, 0x14005, 0xE0014005, true,
         false},
        {0xF2001810, C2Param::INFO, C2Param::DIR_UNDEFINED, true, false, 0, 0x1810, 0xF2001810,
         false, false},
        {0xF3FE800E, C2Param::INFO, C2Param::DIR_UNDEFINED, true, false, 255, 0x800E, 0xF200800E,
         false, true},
        {0x52008001, C2Param::TUNING, C2Param::DIR_OUTPUT, true, false, 0, 0x8001, 0x52008001,
         false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.index);
        std::unique_ptr<C2Param> p = C2Param::Alloc(12, r.index);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->kind(), r.kind);
        EXPECT_EQ(p->index().direction(), r.dir);
        EXPECT_EQ(p->forStream(), r.stream);
        EXPECT_EQ(p->forPort(), r.port);
        EXPECT_EQ(p->stream(), r.streamId);
        EXPECT_EQ(uint32_t(p->coreIndex()), r.core);
        EXPECT_EQ(uint32_t(p->type()), r.type);
        EXPECT_EQ(p->isFlexible(), r.flexible);
        EXPECT_EQ(p->isVendor(), r.vendor);
        EXPECT_EQ(uint32_t(p->index()), r.index);
        // Built from plain numbers, each layer keeps only its own bits.
        EXPECT_EQ(uint32_t(C2Param::CoreIndex(r.index)), r.core);
        EXPECT_EQ(uint32_t(C2Param::Type(r.index)), r.type);
        EXPECT_EQ(uint32_t(C2Param::Index(r.index)), r.index);
    }

    C2Param::Index stream(0xD2001800);
    // 3 shifted left by 17 is 0x60000, which is added to 0xD2001800.
    EXPECT_EQ(uint32_t(stream.withStream(3)), 0xD2061800u);
    // The stream number has eight bits, so 255 is the largest that fits and 256 must be refused,
    // not truncated to 0.
    EXPECT_FALSE(stream.setStream(256));
    EXPECT_TRUE(stream.setStream(255));
    EXPECT_EQ(uint32_t(stream), 0xD3FE1800u);
    C2Param::Index global(0x60000823);
    // A global index has no stream. setStream reports this by returning false, whereas withStream
    // returns the index unchanged.
    EXPECT_FALSE(global.setStream(1));
    EXPECT_EQ(uint32_t(global.withStream(1)), 0x60000823u);

    C2StreamTestPeriodTuning::output t(0u);
    EXPECT_TRUE(t.setStream(2));
    EXPECT_EQ(uint32_t(t.index()), 0x52048001u);
    EXPECT_FALSE(t.setStream(300));
}

TEST(C2ParamCore, NarrowPrimitiveClearsAll64Bits) {
    struct Row {
        const char* what;
        // A function and not a ready value, so that each primitive is constructed at the moment it
        // is assigned.
        std::function<C2Value::Primitive()> make;
        uint64_t bits;
    };
    // The bits are those of the narrow type with a zero upper half: int32 -1 gives 0xFFFFFFFF
    // without sign extension, and 1.0f gives its IEEE pattern 0x3F800000.
    const Row rows[] = {
        {"int32", [] { return C2Value::Primitive(int32_t(-1)); }, 0xFFFFFFFFull},
        {"uint32", [] { return C2Value::Primitive(uint32_t(7)); }, 7},
        {"cntr32", [] { return C2Value::Primitive(c2_cntr32_t(9u)); }, 9},
        {"float", [] { return C2Value::Primitive(1.0f); }, 0x3F800000ull},
        {"int64", [] { return C2Value::Primitive(int64_t(-1)); }, 0xFFFFFFFFFFFFFFFFull},
        {"uint64", [] { return C2Value::Primitive(uint64_t(1) << 40); }, uint64_t(1) << 40},
        {"cntr64", [] { return C2Value::Primitive(c2_cntr64_t(uint64_t(5))); }, 5},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Assigned over a primitive whose 64 bits were all set.
        C2Value::Primitive p(uint64_t(~0ull));
        p = r.make();
        // Compares the whole 64 bits. If the upper half were left over, the uint32 row would read
        // 0xFFFFFFFF00000007 instead of 7.
        EXPECT_EQ(p.u64, r.bits);
    }

    struct ValueRow {
        C2Value value;
        C2Value::type_t type;
    };
    const ValueRow values[] = {
        {C2Value(), C2Value::NO_INIT},
        {C2Value(int32_t(-2)), C2Value::INT32},
        {C2Value(uint32_t(2)), C2Value::UINT32},
        {C2Value(c2_cntr32_t(2u)), C2Value::CNTR32},
        {C2Value(int64_t(2)), C2Value::INT64},
        {C2Value(uint64_t(2)), C2Value::UINT64},
        {C2Value(c2_cntr64_t(uint64_t(2))), C2Value::CNTR64},
        {C2Value(2.5f), C2Value::FLOAT},
    };
    for (const ValueRow& v : values) EXPECT_EQ(v.value.type(), v.type);
    int32_t i = 0;
    EXPECT_TRUE(C2Value(int32_t(-2)).get(&i));
    EXPECT_EQ(i, -2);
    uint32_t u = 11;
    // A request for another type fails and leaves the target alone, even between signed and
    // unsigned of equal width.
    EXPECT_FALSE(C2Value(int32_t(-2)).get(&u));
    EXPECT_EQ(u, 11u);
    EXPECT_EQ(C2Value(uint32_t(3)).primitive().u64, 3u);
}

TEST(C2ParamCore, AllocationBounds) {
    struct Row {
        size_t size;
        bool made;
    };
    // Eight bytes, a bare header, is the least accepted, and 9 is kept without rounding. The last
    // size does not fit a 32-bit size field; where size_t has 32 bits it wraps to 0, which is
    // refused as well.
    const Row rows[] = {
        {0, false}, {7, false}, {8, true}, {9, true}, {4096, true}, {size_t(UINT32_MAX) + 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        std::unique_ptr<C2Param> p = C2Param::Alloc(r.size, 0xD2010809);
        EXPECT_EQ(bool(p), r.made);
        if (p) {
            EXPECT_EQ(p->size(), r.size);
        }
    }
    // One element above the limit has to give null, not a size that wrapped round to a small
    // allocation.
    EXPECT_FALSE(C2PortTestListSetting::output::AllocUnique(
        C2PortTestListSetting::output::MaxFlexCount() + 1));
    std::shared_ptr<C2PortTestListSetting::input> shared =
        C2PortTestListSetting::input::AllocShared(0);
    ASSERT_TRUE(shared);
    // Zero elements is a legal count: header and count field remain, 12 bytes.
    EXPECT_EQ(shared->size(), 12u);
    EXPECT_EQ(shared->flexCount(), 0u);

    // A header that claims less than itself is not copied.
    C2StreamTestPeriodTuning::output t(0u);
    // Changes only the size stored in the header; the object itself keeps its full length.
    _C2ParamInspector::SetSize(t, 4);
    EXPECT_FALSE(t.isValid());
    EXPECT_FALSE(C2Param::Copy(t));

    // An invalidated parameter stays readable but is no longer valid.
    std::unique_ptr<C2Param> p = C2Param::Alloc(12, 0xD2001000);
    p->invalidate();
    // Dereferenced on purpose: it asks the parameter whether it is valid, not the pointer whether
    // it is null.
    EXPECT_FALSE(*p);
}

TEST(C2ParamCore, CheckedConversionsFromRawParameters) {
    struct Row {
        const char* what;
        size_t size;
        uint32_t index;
        // Accepts both directions and any stream number, but the kind, the core index and the
        // stream form must match. For a fixed struct the size must be exactly 20, so 16 and 24 are
        // both refused.
        bool asStream;  // C2StreamTestPeriodTuning::From
        bool asOutput;  // C2StreamTestPeriodTuning::output::From
    };
    const Row rows[] = {
        {"output", 20, 0x52008001, true, true},
        {"output, stream 1", 20, 0x52028001, true, true},
        {"input", 20, 0x42008001, true, false},
        {"short", 16, 0x52008001, false, false},
        {"long", 24, 0x52008001, false, false},
        {"other core", 20, 0x52008002, false, false},
        {"other kind", 20, 0xD2008001, false, false},
        {"port", 20, 0x50008001, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::unique_ptr<C2Param> p = C2Param::Alloc(r.size, r.index);
        EXPECT_EQ(C2StreamTestPeriodTuning::From(p.get()) != nullptr, r.asStream);
        EXPECT_EQ(C2StreamTestPeriodTuning::output::From(p.get()) != nullptr, r.asOutput);
    }
    EXPECT_EQ(C2StreamTestPeriodTuning::From(static_cast<C2Param*>(nullptr)), nullptr);

    // Flexible: the fixed part and whole elements.
    struct FlexRow {
        size_t size;
        bool ok;
    };
    // The fixed part ends at 12 bytes and each item adds 4. Size 14 would hold half an item and 10
    // cuts into the count, so both are refused.
    const FlexRow flex[] = {{12, true}, {16, true}, {24, true}, {14, false}, {10, false}};
    for (const FlexRow& r : flex) {
        SCOPED_TRACE(r.size);
        std::unique_ptr<C2Param> p = C2Param::Alloc(r.size, 0x90018002);
        const C2PortTestListSetting::output* list = C2PortTestListSetting::output::From(p.get());
        EXPECT_EQ(list != nullptr, r.ok);
        if (list) {
            // Size 24 gives (24 - 12) / 4, three items.
            EXPECT_EQ(list->flexCount(), (r.size - 12) / 4);
        }
    }

    // updateFrom takes only a parameter of the same index and size.
    C2StreamTestPeriodTuning::output a(0u, 1, 2, 3);
    C2StreamTestPeriodTuning::output b(0u);
    C2StreamTestPeriodTuning::input c(0u, 4, 5, 6);
    // Both are 20 bytes long and differ only in direction, so it is the index that refuses the
    // update; b must then be left as it was.
    EXPECT_FALSE(b.updateFrom(c));
    EXPECT_EQ(b.pFrames, 0);
    EXPECT_TRUE(b.updateFrom(a));
    EXPECT_EQ(b.idrPeriod, 3);
    EXPECT_TRUE(a == b);
}

TEST(C2ParamCore, ParamFieldOrder) {
    struct Row {
        C2ParamField a;
        C2ParamField b;
        bool less;
    };
    // Compares index first, then offset, then size. In the second row the smaller offset does not
    // help, because the index has already decided. Equal fields are not less than each other, as
    // sorted containers require.
    const Row rows[] = {
        {{0xC2001800, 8, 4}, {0xD2001800, 8, 4}, true},
        {{0xD2001800, 8, 4}, {0xC2001800, 12, 4}, false},
        {{0xD2001800, 8, 4}, {0xD2001800, 12, 4}, true},
        {{0xD2001800, 8, 4}, {0xD2001800, 8, 8}, true},
        {{0xD2001800, 8, 4}, {0xD2001800, 8, 4}, false},
        {{0x52008001, 8, 4}, {0xD2001800, 8, 4}, true},  // unsigned order
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].a < rows[i].b, rows[i].less);
    }
    EXPECT_TRUE(C2ParamField(0xD2001800, 8, 4) == C2ParamField(0xD2001800, 8, 4));
    EXPECT_FALSE(C2ParamField(0xD2001800, 8, 4) == C2ParamField(0xD2001800, 8, 8));

    C2StreamTestPeriodTuning::output t(0u);
    C2ParamField f(&t, &t.bFrames);
    EXPECT_EQ(uint32_t(f.index()), 0x52008001u);
    // The 8-byte header plus the 4 bytes of pFrames.
    EXPECT_EQ(f.offset(), 12u);
    EXPECT_EQ(f.size(), 4u);
    EXPECT_TRUE(C2ParamField(t, _C2FieldId(12, 4)) == f);
    // Arrays, the flexible ones included, by their element size.
    std::unique_ptr<C2PortBlockPoolsTuning::output> pools =
        C2PortBlockPoolsTuning::output::AllocUnique(2);
    // A whole array gives the same field as its first element: offset 8 and the element size 8,
    // not the size of the array. The second element then starts at 16.
    EXPECT_TRUE(C2ParamField(pools.get(), &pools->m.values) == C2ParamField(0x5001081A, 8, 8));
    EXPECT_TRUE(C2ParamField(pools.get(), &pools->m.values[1]) == C2ParamField(0x5001081A, 16, 8));
}

TEST(C2ParamCore, EnumNameSanitiser) {
    struct Row {
        const char* declaration;
        // May be null, which means nothing is stripped.
        const char* prefix;
        const char* name;
    };
    // Blanks around the name and everything from the equals sign on are dropped. A prefix is
    // removed only when something remains, so RANGE_ with the prefix RANGE_ keeps its name instead
    // of becoming empty.
    const Row rows[] = {
        {"RANGE_FULL", nullptr, "RANGE_FULL"},
        {"  RANGE_FULL = 1 ", nullptr, "RANGE_FULL"},
        {"kParamIndexVideoSAR = C2Param::TYPE_INDEX_VENDOR_START", nullptr, "kParamIndexVideoSAR"},
        {"RANGE_FULL", "RANGE_", "FULL"},
        {"RANGE_", "RANGE_", "RANGE_"},
        {"FULL", "RANGE_", "FULL"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(_C2EnumUtils::sanitizeEnumValueName(r.declaration, r.prefix), r.name);
    }
    // A shorter list of texts pairs only what it has.
    C2FieldDescriptor::NamedValuesType named = _C2EnumUtils::sanitizeEnumValues(
        {C2Value::Primitive(uint32_t(1)), C2Value::Primitive(uint32_t(2))}, {"A = 1"}, nullptr);
    // Two values meet one text, so the second value is left out and no missing text is read.
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].first, "A");
}

TEST(C2ParamCore, DescriptorsAndSupportedValues) {
    C2FieldSupportedValues empty;
    EXPECT_EQ(empty.type, C2FieldSupportedValues::EMPTY);
    EXPECT_TRUE(empty.values.empty());

    C2FieldSupportedValues range(C2Value::Primitive(uint32_t(16)),
                                 C2Value::Primitive(uint32_t(4096)),
                                 C2Value::Primitive(uint32_t(2)));
    EXPECT_EQ(range.type, C2FieldSupportedValues::RANGE);
    EXPECT_EQ(range.range.min.u32, 16u);
    EXPECT_EQ(range.range.max.u32, 4096u);
    EXPECT_EQ(range.range.step.u32, 2u);
    // No ratio was passed, so numerator and denominator both default to 1.
    EXPECT_EQ(range.range.num.u32, 1u);
    EXPECT_EQ(range.range.denom.u32, 1u);
    C2FieldSupportedValues copy = range;
    EXPECT_EQ(copy.range.max.u32, 4096u);

    // The first argument chooses between a plain list, when false, and flags, when true.
    C2FieldSupportedValues values(false,
                                  {C2Value::Primitive(int32_t(1)), C2Value::Primitive(int32_t(3))});
    EXPECT_EQ(values.type, C2FieldSupportedValues::VALUES);
    ASSERT_EQ(values.values.size(), 2u);
    EXPECT_EQ(values.values[1].i32, 3);
    C2FieldSupportedValues flags(
        true, {C2Value::Primitive(uint64_t(0)), C2Value::Primitive(uint64_t(0xA))});
    EXPECT_EQ(flags.type, C2FieldSupportedValues::FLAGS);

    C2FieldSupportedValues any = C2FieldSupportedValues::Any<int32_t>();
    EXPECT_EQ(any.range.min.i32, INT32_MIN);
    EXPECT_EQ(any.range.max.i32, INT32_MAX);

    struct AttribRow {
        uint32_t attrib;
        bool required, persistent, strict, readOnly, isConst;
    };
    // The attributes are single bits: 1 required, 2 persistent, 4 strict, 8 read-only, 64
    // constant. So 75 is 64 + 8 + 2 + 1, and 10 is 8 + 2.
    const AttribRow attribs[] = {
        {75, true, true, false, true, true},   {11, true, true, false, true, false},
        {7, true, true, true, false, false},   {5, true, false, true, false, false},
        {2, false, true, false, false, false}, {10, false, true, false, true, false},
    };
    for (const AttribRow& a : attribs) {
        SCOPED_TRACE(a.attrib);
        C2ParamDescriptor d(C2Param::Index(0x52008001), a.attrib, "vor-ext-enc-intra-period");
        EXPECT_EQ(d.isRequired(), a.required);
        EXPECT_EQ(d.isPersistent(), a.persistent);
        EXPECT_EQ(d.isStrict(), a.strict);
        EXPECT_EQ(d.isReadOnly(), a.readOnly);
        EXPECT_EQ(d.isConst(), a.isConst);
        EXPECT_EQ(d.name(), "vor-ext-enc-intra-period");
        EXPECT_TRUE(d.dependencies().empty());
    }

    // The null pointer only selects the struct type; the fields come from its static description,
    // so no instance is needed.
    C2StructDescriptor sd(static_cast<const C2TestPeriodStruct*>(nullptr));
    EXPECT_EQ(uint32_t(sd.coreIndex()), 0x8001u);
    EXPECT_EQ(sd.numFields(), 3u);
    C2StructDescriptor copied = sd;
    EXPECT_EQ(copied.begin()->name(), "n-pframes");
}

TEST(C2ParamCore, ReflectableEnumNamesItsValues) {
    using namespace kx2test_enums;
    // The argument only selects the enum type: passing MODE_ON still returns all three names.
    C2FieldDescriptor::NamedValuesType named = C2FieldDescriptor::namedValuesFor(MODE_ON);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].first, "MODE_OFF");
    EXPECT_EQ(named[2].first, "MODE_VENDOR");
    EXPECT_EQ(named[2].second.u32, 0x8001u);
    // A plain integer has no names, so the list is empty rather than an error.
    EXPECT_TRUE(C2FieldDescriptor::namedValuesFor(int32_t(0)).empty());

    named = C2FieldDescriptor::namedValuesFor(TEST_PROFILE_MAIN);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].first, "TEST_PROFILE_MAIN");
    EXPECT_EQ(named[0].second.u32, 0x5002u);
    EXPECT_EQ(named[1].first, "TEST_PROFILE_VENDOR");
    EXPECT_EQ(named[1].second.u32, 0x70000200u);
    EXPECT_EQ(named[2].second.u32, 0x70000201u);

    std::vector<C2FieldDescriptor> fields = C2TestModeStruct::FieldList();
    ASSERT_EQ(fields.size(), 2u);
    // Passes over both the wrapped and the bare enum field, which must look the same in
    // reflection.
    for (const C2FieldDescriptor& f : fields) {
        EXPECT_EQ(f.type(), C2FieldDescriptor::UINT32) << f.name();
        EXPECT_EQ(f.size(), 4u);
        EXPECT_EQ(f.namedValues().size(), 3u);
    }
}

}  // namespace

namespace {

TEST(C2ParamCore, QueriesAndFieldValues) {
    C2ParamField field(0xD2001800, 8, 4);
    C2FieldSupportedValuesQuery q = C2FieldSupportedValuesQuery::Current(field);
    EXPECT_EQ(q.type(), C2FieldSupportedValuesQuery::CURRENT);
    EXPECT_TRUE(q.field() == field);
    // A query starts as not initialised with empty values, so one that was never answered can be
    // told from one that succeeded.
    EXPECT_EQ(q.status, C2_NO_INIT);
    EXPECT_EQ(q.values.type, C2FieldSupportedValues::EMPTY);
    EXPECT_EQ(C2FieldSupportedValuesQuery::Possible(field).type(),
              C2FieldSupportedValuesQuery::POSSIBLE);

    C2ParamFieldValues none(field);
    EXPECT_FALSE(none.values);
    C2ParamFieldValues with(field, C2FieldSupportedValues(false, {C2Value::Primitive(7u)}));
    C2ParamFieldValues copy = with;
    ASSERT_TRUE(copy.values);
    // The copy owns a separate object, so changing or destroying one leaves the other's values
    // intact.
    EXPECT_NE(copy.values.get(), with.values.get());
    EXPECT_EQ(copy.values->values[0].u32, 7u);

    // Flexible parameters are made only at their run-time size, never copied
    // into a fixed-size object.
    static_assert(!std::is_copy_constructible<C2PortMediaTypeSetting::input>::value, "");
    static_assert(!std::is_copy_assignable<C2StreamTemporalLayeringTuning::output>::value, "");
    // The fixed-size parameter stays copyable, which shows that the ban above is tied to the
    // flexible form.
    static_assert(std::is_copy_constructible<C2StreamPictureSizeInfo::output>::value, "");

    // Every integer spelling and doubles make primitives without ambiguity.
    EXPECT_EQ(C2Value::Primitive(0xABCDEFABCDEFLL).i64, 0xABCDEFABCDEFLL);
    EXPECT_EQ(C2Value::Primitive(5ULL).u64, 5u);
    // The double is narrowed to float, so it must be compared with 29.97f; the double 29.97 would
    // not be equal.
    EXPECT_EQ(C2Value::Primitive(29.97).fp, 29.97f);
    EXPECT_EQ(C2Value(29.97).type(), C2Value::FLOAT);
}

}  // namespace
