#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "params/KX2ParamRegistry.h"
#include "params/KX2ParamUpdater.h"
#include "params/KX2PropId.h"

namespace {

using kx2::ComponentKind;
using kx2::KX2ParamRegistry;

std::vector<uint32_t> Numbers(const std::vector<C2Param::Index>& indices) {
    std::vector<uint32_t> out;
    for (const C2Param::Index& i : indices) out.push_back(i);
    return out;
}

// Types that cases below register on top of the library's.
constexpr uint32_t kTestBitrate = 0xC2001000;
constexpr uint32_t kTestSelf = 0xF20080F0;

// Every registered index and the properties of its fields, in registration order.
struct RegisteredRow {
    uint32_t index;
    std::vector<uint32_t> props;
};

const RegisteredRow kRows[] = {
    {0xD2001000, {53}},
    {0xC2000808, {61, 62}},
    {0xD2000808, {61, 62}},
    {0x8200081B, {4}},
    {0x9200081B, {5}},
    {0xA0000805, {9}},
    {0xA0000804, {10}},
    {0x60000825, {11}},
    {0xC2001800, {15, 16}},
    {0xD2001800, {32, 33}},
    {0xC2001802, {49}},
    {0xD2001802, {49}},
    {0xC2002000, {50}},
    {0xD2002000, {50}},
    {0x60000823, {51}},
    {0x52001001, {52}},
    {0x42008007, {57}},
    {0x52002006, {58}},
    {0x5200800C, {59}},
    {0x4200800B, {60}},
    {0xA0001004, {63}},
    {0x52002004, {54}},
    {0xD2002800, {64, 65, 66, 67, 68}},
    {0x52008008, {69}},
    {0xD2008002, {73, 74}},
    {0xD2001809, {86, 85, 83, 84}},
    {0x52002003, {45, 46}},
    {0xC200081E, {30}},
    {0x5200180B, {78, 77, 75, 76}},
    {0x52012007, {70, 71, 72}},
    {0x8001080C, {14}},
    {0x9001080C, {31}},
    {0xD2010809, {47}},
};

TEST(ParamRegistry, RegistersEveryRowWithLocatedFields) {
    std::vector<uint32_t> listed = KX2ParamRegistry::ListParams();
    // Leave out what other cases of this suite register for themselves.
    listed.erase(std::remove_if(listed.begin(), listed.end(),
                                [](uint32_t t) { return t == kTestBitrate || t == kTestSelf; }),
                 listed.end());
    std::sort(listed.begin(), listed.end());
    std::vector<uint32_t> expected;
    for (const RegisteredRow& row : kRows) expected.push_back(row.index);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listed);

    for (const RegisteredRow& row : kRows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.index);
        EXPECT_EQ(row.props, KX2ParamRegistry::PropsFor({row.index}));
        const C2Param* proto = KX2ParamRegistry::PrototypeFor(row.index);
        ASSERT_NE(nullptr, proto);
        EXPECT_EQ(row.index, uint32_t(proto->index()));
        const std::vector<C2ParamField>* fields = KX2ParamRegistry::FieldsFor(row.index);
        ASSERT_NE(nullptr, fields);
        ASSERT_EQ(row.props.size(), fields->size());
        for (const C2ParamField& field : *fields) {
            const KX2ParamRegistry::FieldInfo* info = KX2ParamRegistry::FieldInfoForField(field);
            ASSERT_NE(nullptr, info) << "field at " << field.offset();
            EXPECT_EQ(field.offset(), info->offset);
            EXPECT_EQ(field.size(), info->size);
            EXPECT_EQ(row.index & 0x1FFFFu, info->coreIndex);
        }
    }
}

struct LocatedCase {
    uint32_t propId;
    uint32_t offset;
    uint32_t size;
    uint32_t extent;
    uint32_t type;
    bool isFlex;
};

TEST(ParamRegistry, LocatesNestedAndFlexibleFields) {
    const LocatedCase cases[] = {
        {64, 8, 4, 1, C2FieldDescriptor::UINT32, false},   // tile.width, nested picture size
        {65, 12, 4, 1, C2FieldDescriptor::UINT32, false},  // tile.height
        {66, 16, 4, 1, C2FieldDescriptor::UINT32, false},  // columns
        {72, 16, 4, 0, C2FieldDescriptor::FLOAT, true},    // bitrate ratios
        {14, 8, 1, 0, C2FieldDescriptor::STRING, true},    // media type
        {47, 8, 1, 0, C2FieldDescriptor::BLOB, true},      // stream header
        {50, 8, 4, 1, C2FieldDescriptor::FLOAT, false},
        {53, 8, 4, 1, C2FieldDescriptor::UINT32, false},
    };
    for (const LocatedCase& c : cases) {
        SCOPED_TRACE(kx2::DebugString::KxProp(c.propId));
        const KX2ParamRegistry::FieldInfo* info = KX2ParamRegistry::FieldInfoForProp(c.propId);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(c.offset, info->offset);
        EXPECT_EQ(c.size, info->size);
        EXPECT_EQ(c.extent, info->extent);
        EXPECT_EQ(c.type, uint32_t(info->type));
        EXPECT_EQ(c.isFlex, info->isFlex);
        EXPECT_FALSE(info->name.empty());
    }
}

struct ParamsForCase {
    std::vector<uint32_t> props;
    ComponentKind kind;
    std::vector<uint32_t> expected;
};

TEST(ParamRegistry, ParamsForMatchesKinds) {
    const ParamsForCase cases[] = {
        {{49}, ComponentKind::DECODER, {0xD2001802}},
        {{49}, ComponentKind::ENCODER, {0xC2001802}},
        {{49}, ComponentKind::OTHER, {0xD2001802}},   // any kind: the decoder's first
        {{49}, ComponentKind::FILTER, {0xD2001802}},  // other kinds look up as any kind
        {{53, 53}, ComponentKind::ENCODER, {0xD2001000}},
        {{53}, ComponentKind::DECODER, {0xD2001000}},  // registered for any kind
        {{61, 53}, ComponentKind::ENCODER, {0xD2000808, 0xD2001000}},
        {{61, 62}, ComponentKind::DECODER, {0xC2000808}},
        {{15}, ComponentKind::ENCODER, {0xC2001800}},
        {{15}, ComponentKind::OTHER, {0xC2001800}},  // only the encoder has it
        {{15}, ComponentKind::DECODER, {}},
        {{99, 200}, ComponentKind::DECODER, {}},
        {{}, ComponentKind::DECODER, {}},
    };
    for (const ParamsForCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << uint32_t(c.kind) << " first prop "
                                        << (c.props.empty() ? 0 : c.props[0]));
        EXPECT_EQ(c.expected, Numbers(KX2ParamRegistry::ParamsFor(c.props, c.kind)));
    }
}

TEST(ParamRegistry, LookupsOfUnknownItemsWarn) {
    kx2host::LogCapture logs;
    EXPECT_TRUE(KX2ParamRegistry::ParamsFor({15}, ComponentKind::DECODER).empty());
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, "KX2ConfigUtils",
                              "PropID[f : InputPortWidth] is not mapped to any parameter for "
                              "DECODER!"));
    EXPECT_TRUE(KX2ParamRegistry::PropsFor({0xD2001801}).empty());
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, "KX2ConfigUtils",
                              "param[d2001801] does not have fields registered !"));
}

TEST(ParamRegistry, PropsForIgnoresStreamIdAndKeepsOrder) {
    const std::vector<uint32_t> colors{86, 85, 83, 84};
    EXPECT_EQ(colors, KX2ParamRegistry::PropsFor({0xD2001809}));
    EXPECT_EQ(colors, KX2ParamRegistry::PropsFor({0xD2021809}));  // stream 1
    const std::vector<uint32_t> both{53, 86, 85, 83, 84, 53};
    EXPECT_EQ(both, KX2ParamRegistry::PropsFor({0xD2001000, 0xD2001809, 0xD2001000}));
}

TEST(ParamRegistry, ReflectorDescribesRegisteredStructsOnly) {
    std::shared_ptr<C2ParamReflector> reflector = KX2ParamRegistry::Reflector();
    ASSERT_NE(nullptr, reflector);
    std::unique_ptr<C2StructDescriptor> size = reflector->describe(0x1800);
    ASSERT_NE(nullptr, size);
    EXPECT_EQ(0x1800u, uint32_t(size->coreIndex()));
    ASSERT_EQ(2u, size->numFields());
    EXPECT_EQ("width", size->fields()[0].name());
    EXPECT_EQ("height", size->fields()[1].name());
    // Only the low 17 bits of an index count.
    EXPECT_NE(nullptr, reflector->describe(0xD2001800));
    EXPECT_NE(nullptr, reflector->describe(0x1080C));
    EXPECT_EQ(nullptr, reflector->describe(0x8003));
    EXPECT_EQ(nullptr, kx2::KX2ParamReflector2().describe(0x2001));
}

TEST(ParamRegistry, KeyOrderIsStrictAndWeak) {
    using Key = KX2ParamRegistry::PropKey;
    const Key keys[] = {{53, 0}, {53, 1}, {53, 2}, {53, 3}, {54, 0}, {52, 2}};
    for (const Key& a : keys) {
        EXPECT_FALSE(a < a);
        for (const Key& b : keys) {
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
            const bool equivalent = !(a < b) && !(b < a);
            EXPECT_EQ(a.propId == b.propId && a.kindMask == b.kindMask, equivalent);
            for (const Key& c : keys) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
            }
        }
    }
    EXPECT_TRUE((Key{53, 0}).overlaps(Key{53, 2}));
    EXPECT_TRUE((Key{53, 1}).overlaps(Key{53, 3}));
    EXPECT_FALSE((Key{53, 1}).overlaps(Key{53, 2}));
    EXPECT_FALSE((Key{53, 0}).overlaps(Key{54, 0}));
}

TEST(ParamRegistry, RefusesAPropertyAlreadyMappedForTheKind) {
    kx2host::LogCapture logs;
    // The bitrate property is registered for any kind; a decoder field for it is refused.
    std::unique_ptr<C2Param> proto = C2Param::Alloc(12, kTestBitrate);
    ASSERT_NE(nullptr, proto);
    KX2ParamRegistry::Entry entry(
        *proto,
        C2StructDescriptor(C2Param::CoreIndex(0x1000),
                           {C2FieldDescriptor(C2FieldDescriptor::UINT32, 1, "value", 0, 4)}),
        "coded.bitrate");
    entry.name = "input-bitrate";
    entry.kindMask = KX2ParamRegistry::kKindDecoder;
    entry.fields.push_back({53, _C2FieldId(8, 4), C2ParamField(kTestBitrate, 8, 4), {}});
    KX2ParamRegistry::Add(entry);

    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2ConfigUtils",
                              "Property [35 : Bitrate] is already mapped to a field in "
                              "output-bitrate !"));
    EXPECT_EQ(std::vector<uint32_t>{0xD2001000},
              Numbers(KX2ParamRegistry::ParamsFor({53}, ComponentKind::DECODER)));
    EXPECT_TRUE(KX2ParamRegistry::PropsFor({kTestBitrate}).empty());
}

TEST(ParamRegistry, SelfNamingStructEndsTheSearch) {
    // A struct that declares its own core index for a nested field (as the
    // MISR record does) must not send the field search round in circles.
    kx2host::LogCapture logs;
    constexpr uint32_t kCore = kTestSelf & 0x1FFFF;
    constexpr uint32_t kIndex = kTestSelf;
    std::unique_ptr<C2Param> proto = C2Param::Alloc(40, kIndex);
    ASSERT_NE(nullptr, proto);
    KX2ParamRegistry::Entry entry(
        *proto,
        C2StructDescriptor(
            C2Param::CoreIndex(kCore),
            {C2FieldDescriptor(C2FieldDescriptor::StructType(kCore), 2, "self", 0, 16)}),
        "test.self");
    entry.kindMask = KX2ParamRegistry::kKindEncoder;
    entry.fields.push_back({99, _C2FieldId(8, 4), C2ParamField(kIndex, 8, 4), {}});
    KX2ParamRegistry::Add(entry);
    // Whatever the search finds, it came back; the entry is registered.
    EXPECT_EQ(std::vector<uint32_t>{99}, KX2ParamRegistry::PropsFor({kIndex}));
    // The printers come back too, and say what they cannot show.
    EXPECT_EQ(0u, kx2::KX2ParamUpdater::ToProps(proto.get()).size());
    EXPECT_EQ("test.self [  ]", kx2::KX2ParamDebug::String(proto.get()));
    EXPECT_TRUE(logs.contains(0, "KX2ConfigUtils", "prop-Id = 63") ||
                logs.contains(0, "KX2ConfigUtils", "nested structs"));
}

}  // namespace
