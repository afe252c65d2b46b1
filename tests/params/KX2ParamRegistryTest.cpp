/*
 * Checks the parameter registry's tables and lookups against two hand-written copies of its rows:
 * index to properties, property and component kind to parameters, and field to location and back.
 * The registry is one static table for the whole process, and two cases add entries to it that
 * cannot be removed. Their indices and kinds are therefore chosen so that they do not disturb the
 * other cases, and the listing case filters them out, which keeps the results independent of the
 * order in which the cases run. Log captures confirm what refused or fruitless lookups report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "params/KX2ParamRegistry.h"
#include "params/KX2ParamUpdater.h"
#include "params/KX2PropId.h"
#include "kx2host/android_host.h"

namespace {

using kx2::ComponentKind;
using kx2::KX2ParamRegistry;

// C2Param::Index converts to its 32-bit number, and plain numbers can be compared with the
// expected lists and printed readably on failure.
std::vector<uint32_t> Numbers(const std::vector<C2Param::Index>& indices) {
    std::vector<uint32_t> out;
    for (const C2Param::Index& i : indices) out.push_back(i);
    return out;
}

// Types that cases below register on top of the library's.
constexpr uint32_t kTestBitrate = 0xC2001000;
// The low 17 bits, 0x80F0, are the core index that SelfNamingStructEndsTheSearch gives both to the
// struct and to the field nested in it.
constexpr uint32_t kTestSelf = 0xF20080F0;

// Every registered index and the properties of its fields, in registration order.
struct RegisteredRow {
    uint32_t index;
    // The order matters: it is compared element by element with what PropsFor returns.
    std::vector<uint32_t> props;
};

// A property may stand in two rows, as 49 does in 0xC2001802 and 0xD2001802; the component kind
// then decides between them. The colour rows list their properties out of numeric order on
// purpose, because registration order is what counts.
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
    // Both lists are sorted, so the comparison finds missing, surplus and duplicate indices but
    // does not depend on the order in which ListParams returns them.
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
        // The prototype carries the full index, with its kind and direction bits, and not just the
        // core index.
        EXPECT_EQ(row.index, uint32_t(proto->index()));
        const std::vector<C2ParamField>* fields = KX2ParamRegistry::FieldsFor(row.index);
        ASSERT_NE(nullptr, fields);
        // A field that could not be located would make this list shorter than the property list.
        ASSERT_EQ(row.props.size(), fields->size());
        for (const C2ParamField& field : *fields) {
            // The lookup starts from the public field object and must lead back to the stored
            // record with the same offset and size.
            const KX2ParamRegistry::FieldInfo* info = KX2ParamRegistry::FieldInfoForField(field);
            ASSERT_NE(nullptr, info) << "field at " << field.offset();
            EXPECT_EQ(field.offset(), info->offset);
            EXPECT_EQ(field.size(), info->size);
            // The low 17 bits form the core index. They include the flexible bit 0x10000, so
            // 0x52012007 gives 0x12007 and not 0x2007.
            EXPECT_EQ(row.index & 0x1FFFFu, info->coreIndex);
        }
    }
}

// Offsets count from the start of the parameter, so a first field lies at 8, after the 8-byte
// header. An extent of 0 goes with a flexible field, whose size is then that of one element.
struct LocatedCase {
    uint32_t propId;
    uint32_t offset;
    uint32_t size;
    uint32_t extent;
    uint32_t type;
    bool isFlex;
};

// Nested fields are checked by their absolute place: the height is the second 4-byte member of the
// tile size, which itself starts at 8, so it lies at 8 + 4 = 12. The flexible ratios follow two
// 4-byte counts and begin at 16.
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
        // The debug texts and warnings use the field name, so a located field must have one.
        EXPECT_FALSE(info->name.empty());
    }
}

// The expected list is compared in order, and an empty list means that no parameter carries the
// properties for that kind.
struct ParamsForCase {
    std::vector<uint32_t> props;
    ComponentKind kind;
    std::vector<uint32_t> expected;
};

// Two properties of one parameter, or the same property given twice, yield that parameter once:
// {61, 62} and {53, 53} each give a single index. Property 49 shows how the kind picks between two
// rows, and property 15 that a row of another kind is not used as a substitute.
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

// A fruitless lookup returns an empty list and leaves a warning. Property 15 is known but belongs
// to the encoder only, so the message names both the property, as hex f, and the kind; 0xD2001801
// has no row at all.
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

// 0xD2021809 differs from 0xD2001809 only in bit 17, the lowest bit of the stream id, and must
// find the same row. The answers for several indices are joined in the order asked, and repeats
// are kept, which is why 53 comes both first and last.
TEST(ParamRegistry, PropsForIgnoresStreamIdAndKeepsOrder) {
    const std::vector<uint32_t> colors{86, 85, 83, 84};
    EXPECT_EQ(colors, KX2ParamRegistry::PropsFor({0xD2001809}));
    EXPECT_EQ(colors, KX2ParamRegistry::PropsFor({0xD2021809}));  // stream 1
    const std::vector<uint32_t> both{53, 86, 85, 83, 84, 53};
    EXPECT_EQ(both, KX2ParamRegistry::PropsFor({0xD2001000, 0xD2001809, 0xD2001000}));
}

// The reflector answers by core index and returns null for a struct that no row uses, so callers
// must check the result.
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
    // Here bit 16 is part of the core index: 0x1080C names the flexible media type struct.
    EXPECT_NE(nullptr, reflector->describe(0x1080C));
    // No row has the core index 0x8003 or 0x2001, so both lookups give null, the second one on a
    // reflector object made on the spot.
    EXPECT_EQ(nullptr, reflector->describe(0x8003));
    EXPECT_EQ(nullptr, kx2::KX2ParamReflector2().describe(0x2001));
}

// A sorted container needs an order in which no key precedes itself, no two keys precede each
// other, and precedence carries over from a to c through b. All pairs and triples of the sample
// keys are tried.
TEST(ParamRegistry, KeyOrderIsStrictAndWeak) {
    using Key = KX2ParamRegistry::PropKey;
    // {54, 0} has a higher property with a low mask and {52, 2} a lower property with a higher
    // mask, so property and mask pull in different directions.
    const Key keys[] = {{53, 0}, {53, 1}, {53, 2}, {53, 3}, {54, 0}, {52, 2}};
    for (const Key& a : keys) {
        EXPECT_FALSE(a < a);
        for (const Key& b : keys) {
            if (a < b) {
                EXPECT_FALSE(b < a);
            }
            const bool equivalent = !(a < b) && !(b < a);
            // Keys that differ only in their mask must count as different, or the decoder's and
            // the encoder's entry for one property could not exist side by side.
            EXPECT_EQ(a.propId == b.propId && a.kindMask == b.kindMask, equivalent);
            for (const Key& c : keys) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c);
                }
            }
        }
    }
    // Overlap is a separate question from order. Mask 0 stands for any kind and so meets mask 2,
    // and masks 1 and 3 share a bit, but 1 and 2 share none. As 0 meets both 1 and 2, overlap is
    // not transitive and could not serve as the equality of the order.
    EXPECT_TRUE((Key{53, 0}).overlaps(Key{53, 2}));
    EXPECT_TRUE((Key{53, 1}).overlaps(Key{53, 3}));
    EXPECT_FALSE((Key{53, 1}).overlaps(Key{53, 2}));
    EXPECT_FALSE((Key{53, 0}).overlaps(Key{54, 0}));
}

// A conflict is judged by overlapping kinds and not by equal masks: the existing mapping of
// property 53 has mask 0, the new one has the decoder bit, and they still collide.
TEST(ParamRegistry, RefusesAPropertyAlreadyMappedForTheKind) {
    kx2host::LogCapture logs;
    // The bitrate property is registered for any kind; a decoder field for it is refused.
    std::unique_ptr<C2Param> proto = C2Param::Alloc(12, kTestBitrate);
    ASSERT_NE(nullptr, proto);
    // The descriptor places the value at offset 0 within the struct, while the field added below
    // uses offset 8 within the parameter; the 8-byte header is the difference.
    KX2ParamRegistry::Entry entry(
        *proto,
        C2StructDescriptor(C2Param::CoreIndex(0x1000),
                           {C2FieldDescriptor(C2FieldDescriptor::UINT32, 1, "value", 0, 4)}),
        "coded.bitrate");
    entry.name = "input-bitrate";
    // The decoder bit overlaps the any-kind mapping that output-bitrate holds for the same
    // property.
    entry.kindMask = KX2ParamRegistry::kKindDecoder;
    entry.fields.push_back({53, _C2FieldId(8, 4), C2ParamField(kTestBitrate, 8, 4), {}});
    KX2ParamRegistry::Add(entry);

    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2ConfigUtils",
                              "Property [35 : Bitrate] is already mapped to a field in "
                              "output-bitrate !"));
    // The first mapping wins: the lookup still gives the library's parameter alone.
    EXPECT_EQ(std::vector<uint32_t>{0xD2001000},
              Numbers(KX2ParamRegistry::ParamsFor({53}, ComponentKind::DECODER)));
    // The refused field is not attached to the new parameter either, so both directions of the
    // lookup agree.
    EXPECT_TRUE(KX2ParamRegistry::PropsFor({kTestBitrate}).empty());
}

TEST(ParamRegistry, SelfNamingStructEndsTheSearch) {
    // A struct that declares its own core index for a nested field (as the
    // MISR record does) must not send the field search round in circles.
    constexpr uint32_t kCore = kTestSelf & 0x1FFFF;
    // The full index is used for the parameter and its fields, the 17-bit core index for the
    // struct descriptor.
    constexpr uint32_t kIndex = kTestSelf;
    std::unique_ptr<C2Param> proto = C2Param::Alloc(40, kIndex);
    ASSERT_NE(nullptr, proto);
    // The registry has no way to forget a row: the entry is registered once
    // per process, and what registering it logged is kept for every run.
    static const bool sSearchReported = [&proto] {
        // This capture ends with the lambda, before the outer one starts, so lines from
        // registering and lines from later lookups are kept apart.
        kx2host::LogCapture logs;
        KX2ParamRegistry::Entry entry(
            *proto,
            C2StructDescriptor(
                C2Param::CoreIndex(kCore),
                {C2FieldDescriptor(C2FieldDescriptor::StructType(kCore), 2, "self", 0, 16)}),
            "test.self");
        // Property 99 is registered for the encoder only. ParamsForMatchesKinds asks for 99 with
        // the decoder and expects nothing, and this mask keeps that true whichever case runs
        // first.
        entry.kindMask = KX2ParamRegistry::kKindEncoder;
        // The field claims bytes 8 to 11, which fall inside the nested "self" struct, so the
        // search has to look into that struct and meets its own core index again.
        entry.fields.push_back({99, _C2FieldId(8, 4), C2ParamField(kIndex, 8, 4), {}});
        KX2ParamRegistry::Add(entry);
        return logs.contains(0, "KX2ConfigUtils", "prop-Id = 63");
    }();
    kx2host::LogCapture logs;
    // Whatever the search finds, it came back; the entry is registered.
    EXPECT_EQ(std::vector<uint32_t>{99}, KX2ParamRegistry::PropsFor({kIndex}));
    // The printers come back too, and say what they cannot show.
    EXPECT_EQ(0u, kx2::KX2ParamUpdater::ToProps(proto.get()).size());
    // The name is printed with an empty body because no field of this parameter can be shown.
    EXPECT_EQ("test.self [  ]", kx2::KX2ParamDebug::String(proto.get()));
    // The report may come from the search at registration, where 99 is printed as hex 63, or from
    // the printers just run. One of the two is enough.
    EXPECT_TRUE(sSearchReported || logs.contains(0, "KX2ConfigUtils", "nested structs"));
}

// Every registered row with its key, debug name, kinds, prototype size and
// fields (property, offset, size), as the registry's table gives them.
struct WrittenField {
    // The registry must map the field found at this offset back to this property.
    uint32_t prop;
    uint32_t offset;
};
struct WrittenRow {
    uint32_t index;
    const char* key;
    const char* name;
    uint32_t kinds;  // 0 any, 1 decoder, 2 encoder
    // A prototype holds one element of a flexible field: temporal layering takes 8 + 4 + 4 + 4 =
    // 20 bytes and a media type 8 + 1 = 9. KX2ParamFactory::Alloc with a count of 0 gives 16 and 8
    // for the same rows.
    uint32_t protoSize;
    // One size serves all fields of a row; for a flexible field it is the size of one element.
    uint32_t fieldSize;
    std::vector<WrittenField> fields;
};

// Fields stand in registration order, which need not follow their offsets: the colour rows start
// with the field at 20 and then go to 16, 8 and 12. A row changed in the registry has to be
// changed here and in kRows as well.
const WrittenRow kWrittenRows[] = {
    {0xD2001000, "coded.bitrate", "output-bitrate", 0, 12, 4, {{53, 8}}},
    {0xC2000808, "coded.pl", "input-profile-level", 1, 16, 4, {{61, 8}, {62, 12}}},
    {0xD2000808, "coded.pl", "output-profile-level", 2, 16, 4, {{61, 8}, {62, 12}}},
    {0x8200081B, "input.buffers.type", "input-buffer-type", 0, 12, 4, {{4, 8}}},
    {0x9200081B, "output.buffers.type", "output-buffer-type", 0, 12, 4, {{5, 8}}},
    {0xA0000805, "component.domain", "component-domain", 0, 12, 4, {{9, 8}}},
    {0xA0000804, "component.kind", "component-kind", 0, 12, 4, {{10, 8}}},
    {0x60000825, "algo.secure-mode", "secure-mode", 0, 12, 4, {{11, 8}}},
    {0xC2001800, "coded.size", "input-raw-size", 2, 16, 4, {{15, 8}, {16, 12}}},
    {0xD2001800, "raw.size", "output-raw-size", 1, 16, 4, {{32, 8}, {33, 12}}},
    {0xC2001802, "raw.pixel-format", "input-raw-pixel-format", 2, 12, 4, {{49, 8}}},
    {0xD2001802, "raw.pixel-format", "output-raw-pixel-format", 1, 12, 4, {{49, 8}}},
    {0xC2002000, "coded.frame-rate", "input-coded-frame-rate", 1, 12, 4, {{50, 8}}},
    {0xD2002000, "coded.frame-rate", "output-coded-frame-rate", 2, 12, 4, {{50, 8}}},
    {0x60000823, "algo.rate", "operating-rate", 0, 12, 4, {{51, 8}}},
    {0x52001001, "algo.bitrate-mode", "bitrate-mode", 2, 12, 4, {{52, 8}}},
    {0x42008007, "vor-ext-enc-preprocess-rotate", "kx-enc-rotate", 2, 12, 4, {{57, 8}}},
    {0x52002006, "coding.request-sync-frame", "request-sync-frame", 2, 12, 4, {{58, 8}}},
    {0x5200800C, "vor-ext-enc-error-correction", "kx-enc-err-correction", 2, 12, 4, {{59, 8}}},
    {0x4200800B, "vor-ext-enc-timestamp-source-avtimer", "kx-enc-avtimer", 2, 12, 4, {{60, 8}}},
    {0xA0001004, "output.buffers.prepend-header", "output-buffer-prepend-header", 2, 12, 4,
     {{63, 8}}},
    {0x52002004, "coding.gop", "gop-i-frame-count", 2, 12, 4, {{54, 8}}},
    {0xD2002800, "coded.tile-layout", "tile-layout", 2, 28, 4,
     {{64, 8}, {65, 12}, {66, 16}, {67, 20}, {68, 24}}},
    {0x52008008, "vor-ext-dec-picture-order", "kx-dec-picture-order", 1, 12, 4, {{69, 8}}},
    {0xD2008002, "coding.intra-refresh", "intra-refresh", 2, 16, 4, {{73, 8}, {74, 12}}},
    {0xD2001809, "raw.color", "raw-color-aspects", 0, 24, 4,
     {{86, 20}, {85, 16}, {83, 8}, {84, 12}}},
    {0x52002003, "raw.max-size", "raw-max-size", 1, 16, 4, {{45, 8}, {46, 12}}},
    {0xC200081E, "input.buffers.max-size", "buffer-max-size", 0, 12, 4, {{30, 8}}},
    {0x5200180B, "default.color", "default-color-aspects", 1, 24, 4,
     {{78, 20}, {77, 16}, {75, 8}, {76, 12}}},
    {0x52012007, "coding.temporal-layering", "coding.temporal-layering", 2, 20, 4,
     {{70, 8}, {71, 12}, {72, 16}}},
    {0x8001080C, "input.media-type", "input-mime", 0, 9, 1, {{14, 8}}},
    {0x9001080C, "output.media-type", "output-mime", 0, 9, 1, {{31, 8}}},
    {0xD2010809, "coded.init-data", "stream-header", 2, 9, 1, {{47, 8}}},
};

// A lookup may return several parameters, so membership is tested and not equality with one index.
bool Holds(const std::vector<C2Param::Index>& indices, uint32_t index) {
    for (const C2Param::Index& i : indices)
        if (uint32_t(i) == index) return true;
    return false;
}

TEST(ParamRegistry, EveryRowAsWritten) {
    // The loop walks this table and not the registry, so the fixed count keeps a dropped row from
    // going unnoticed.
    ASSERT_EQ(sizeof(kWrittenRows) / sizeof(kWrittenRows[0]), 33u);
    // Listing the parameters depends on bit 0 of the log mask, so the mask is set before
    // LogRegisteredParams is called and stays in force while this object lives.
    kx2test::ScopedMasks masks("1");
    kx2host::LogCapture log;
    KX2ParamRegistry::LogRegisteredParams();
    for (const WrittenRow& row : kWrittenRows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.index);
        char line[160];
        // The line is built with the same lower-case, unpadded hexadecimal as the log, for example
        // "ID=d2001000 KEY=coded.bitrate (output-bitrate)".
        snprintf(line, sizeof(line), "Registered Param : ID=%x KEY=%s (%s)", row.index, row.key,
                 row.name);
        EXPECT_TRUE(log.contains(3, "KX2ConfigUtils", line)) << line;
        EXPECT_EQ(KX2ParamRegistry::DebugNameFor(row.index), row.name);

        const C2Param* proto = KX2ParamRegistry::PrototypeFor(row.index);
        ASSERT_NE(nullptr, proto);
        EXPECT_EQ(proto->size(), row.protoSize);

        const std::vector<C2ParamField>* fields = KX2ParamRegistry::FieldsFor(row.index);
        ASSERT_NE(nullptr, fields);
        ASSERT_EQ(fields->size(), row.fields.size());
        for (size_t i = 0; i < row.fields.size(); ++i) {
            const C2ParamField& field = (*fields)[i];
            // The field object holds the full index, so fields of the input and output variants of
            // one struct stay distinct.
            EXPECT_EQ(uint32_t(field.index()), row.index) << i;
            EXPECT_EQ(field.offset(), row.fields[i].offset) << i;
            EXPECT_EQ(field.size(), row.fieldSize) << i;
            uint32_t prop = 0;
            // PropFor is the reverse lookup; its result says whether the field is known, and the
            // property is read only after that has been asserted.
            ASSERT_TRUE(KX2ParamRegistry::PropFor(field, &prop)) << i;
            EXPECT_EQ(prop, row.fields[i].prop) << i;
        }

        // The kinds: the row serves a decoder and an encoder as its mask says.
        const uint32_t first = row.fields[0].prop;
        const bool forDecoder = row.kinds != 2;
        const bool forEncoder = row.kinds != 1;
        // Both answers are checked, also the negative one: for property 49 the decoder must get
        // 0xD2001802 and must not get the encoder's 0xC2001802.
        EXPECT_EQ(Holds(KX2ParamRegistry::ParamsFor({first}, ComponentKind::DECODER), row.index),
                  forDecoder);
        EXPECT_EQ(Holds(KX2ParamRegistry::ParamsFor({first}, ComponentKind::ENCODER), row.index),
                  forEncoder);
    }
}

}  // namespace
