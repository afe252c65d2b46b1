// Every standard parameter the library names: its full index, size, index
// split and field layout; the struct-only descriptors; the enumerations.
#include <C2Config.h>
#include <C2ParamUtils.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec2/C2TestReflector.h"

namespace {

using FD = C2FieldDescriptor;

// Checks the Codec2 parameter library against tables of expected values. Cases() lists parameters
// with a factory and the expected index, size and leaf fields; the first test creates each one,
// splits its index, walks its fields through a reflector, finds every leaf again by offset and
// size, and copies the parameter. The other tests need no parameter objects: they compare static
// field lists, struct sizes and enumerators with literals. Each test builds its own tables, so
// their order does not matter.
struct Field {
    uint32_t offset;  // in the parameter, header included
    uint32_t size;    // of one element
    FD::type_t type;
    // Number of elements: 1 for a single value, 0 for a flexible array, whatever length was
    // allocated.
    uint32_t extent;
};

struct ParamCase {
    const char* what;
    // A factory rather than an object, so building the table allocates no parameters and each one
    // is created under the trace of its own case.
    std::function<std::unique_ptr<C2Param>()> make;
    // The full 32-bit index. The rows show its parts: 0x42012007 is tuning 0x40000000, stream
    // 0x02000000, flexible 0x10000 and core 0x2007. Input adds nothing to the direction bits,
    // output adds 0x10000000, global 0x20000000 and undefined 0x30000000.
    uint32_t index;
    C2Param::kind_t kind;
    C2Param::direction_t dir;
    bool stream;  // a stream parameter (else port or global)
    // Total bytes, header and allocated array elements included: the input media type with 100
    // characters takes 8 + 100 = 108.
    size_t size;
    std::vector<Field> fields;  // the leaf fields, in order
};

// P is named by the caller and Args are deduced. The lambda captures the arguments by copy because
// it runs long after this call has returned. For stream parameters the argument is the stream
// number, 0u in the table.
template <typename P, typename... Args>
std::function<std::unique_ptr<C2Param>()> Fixed(Args... args) {
    return [=]() { return std::unique_ptr<C2Param>(new P(args...)); };
}

// The count n is in elements, not bytes: one block pool id takes 8 + 8 = 16 bytes, and one bitrate
// ratio after two counters takes 8 + 8 + 4 = 20. AllocUnique returns a pointer to P, so ownership
// is released and wrapped again as the base type the table stores.
template <typename P, typename... Args>
std::function<std::unique_ptr<C2Param>()> Flex(size_t n, Args... args) {
    return [=]() { return std::unique_ptr<C2Param>(P::AllocUnique(n, args...).release()); };
}

// Shorthand for one 4-byte value at an offset counted from the start of the parameter, so the
// first field after the header is at 8.
const Field U32(uint32_t off) { return {off, 4, FD::UINT32, 1}; }
const Field I32(uint32_t off) { return {off, 4, FD::INT32, 1}; }
const Field F32(uint32_t off) { return {off, 4, FD::FLOAT, 1}; }

const C2Param::kind_t INFO = C2Param::INFO, SETTING = C2Param::SETTING, TUNING = C2Param::TUNING;
// NONE appears in the picture type row, whose index has both direction bits set although it is a
// stream parameter.
const C2Param::direction_t IN = C2Param::DIR_INPUT, OUT = C2Param::DIR_OUTPUT,
                           GLOBAL = C2Param::DIR_GLOBAL, NONE = C2Param::DIR_UNDEFINED;

// Four consecutive 32-bit values, shared by the color aspects info and the default color tuning;
// the last ends at 24, the size those rows expect.
const std::vector<Field> kColor = {U32(8), U32(12), U32(16), U32(20)};
const std::vector<Field> kSize = {U32(8), U32(12)};

// Builds a new table on each call. To add a parameter, give the index as a literal rather than
// computing it from the type, or the comparison would prove nothing.
std::vector<ParamCase> Cases() {
    std::vector<Field> hdr;
    // Twelve floats, from offset 8 to 52: ten in the mastering volume (four x/y pairs and two
    // luminances), then max-cll and max-fall. 8 + 12 * 4 gives the 56 bytes of the HDR row.
    for (uint32_t off = 8; off <= 52; off += 4) hdr.push_back(F32(off));
    // clang-format off
    std::vector<ParamCase> cases = {
        {"profile-level in", Fixed<C2StreamProfileLevelInfo::input>(0u), 0xC2000808, INFO, IN, true, 16, kSize},
        {"profile-level out", Fixed<C2StreamProfileLevelInfo::output>(0u), 0xD2000808, INFO, OUT, true, 16, kSize},
        {"media type in", Flex<C2PortMediaTypeSetting::input>(100), 0x8001080C, SETTING, IN, false, 108, {{8, 1, FD::STRING, 0}}},
        {"media type out", Flex<C2PortMediaTypeSetting::output>(1), 0x9001080C, SETTING, OUT, false, 9, {{8, 1, FD::STRING, 0}}},
        {"block pools", Flex<C2PortBlockPoolsTuning::output>(1), 0x5001081A, TUNING, OUT, false, 16, {{8, 8, FD::UINT64, 0}}},
        {"max buffer size", Fixed<C2StreamMaxBufferSizeInfo::input>(0u), 0xC200081E, INFO, IN, true, 12, {U32(8)}},
        {"operating rate", Fixed<C2OperatingRateTuning>(), 0x60000823, TUNING, GLOBAL, false, 12, {F32(8)}},
        {"real-time priority", Fixed<C2RealTimePriorityTuning>(), 0x60000824, TUNING, GLOBAL, false, 12, {I32(8)}},
        {"secure mode", Fixed<C2SecureModeTuning>(), 0x60000825, TUNING, GLOBAL, false, 12, {U32(8)}},
        {"bitrate in", Fixed<C2StreamBitrateInfo::input>(0u), 0xC2001000, INFO, IN, true, 12, {U32(8)}},
        {"bitrate out", Fixed<C2StreamBitrateInfo::output>(0u), 0xD2001000, INFO, OUT, true, 12, {U32(8)}},
        {"bitrate mode in", Fixed<C2StreamBitrateModeTuning::input>(0u), 0x42001001, TUNING, IN, true, 12, {U32(8)}},
        {"bitrate mode out", Fixed<C2StreamBitrateModeTuning::output>(0u), 0x52001001, TUNING, OUT, true, 12, {U32(8)}},
        {"quality in", Fixed<C2StreamQualityTuning::input>(0u), 0x42001002, TUNING, IN, true, 12, {U32(8)}},
        {"quality out", Fixed<C2StreamQualityTuning::output>(0u), 0x52001002, TUNING, OUT, true, 12, {U32(8)}},
        {"prepend header", Fixed<C2PrependHeaderModeSetting>(), 0xA0001004, SETTING, GLOBAL, false, 12, {U32(8)}},
        {"picture size in", Fixed<C2StreamPictureSizeInfo::input>(0u), 0xC2001800, INFO, IN, true, 16, kSize},
        {"picture size out", Fixed<C2StreamPictureSizeInfo::output>(0u), 0xD2001800, INFO, OUT, true, 16, kSize},
        {"pixel format in", Fixed<C2StreamPixelFormatInfo::input>(0u), 0xC2001802, INFO, IN, true, 12, {U32(8)}},
        {"pixel format out", Fixed<C2StreamPixelFormatInfo::output>(0u), 0xD2001802, INFO, OUT, true, 12, {U32(8)}},
        {"color aspects in", Fixed<C2StreamColorAspectsInfo::input>(0u), 0xC2001809, INFO, IN, true, 24, kColor},
        {"color aspects out", Fixed<C2StreamColorAspectsInfo::output>(0u), 0xD2001809, INFO, OUT, true, 24, kColor},
        {"hdr static info", Fixed<C2StreamHdrStaticInfo::output>(0u), 0xD200180A, INFO, OUT, true, 56, hdr},
        {"default color in", Fixed<C2StreamColorAspectsTuning::input>(0u), 0x4200180B, TUNING, IN, true, 24, kColor},
        {"default color out", Fixed<C2StreamColorAspectsTuning::output>(0u), 0x5200180B, TUNING, OUT, true, 24, kColor},
        {"picture type", Fixed<C2StreamPictureTypeInfo>(), 0xF2001810, INFO, NONE, true, 12, {U32(8)}},
        {"frame rate in", Fixed<C2StreamFrameRateInfo::input>(0u), 0xC2002000, INFO, IN, true, 12, {F32(8)}},
        {"frame rate out", Fixed<C2StreamFrameRateInfo::output>(0u), 0xD2002000, INFO, OUT, true, 12, {F32(8)}},
        {"max picture size", Fixed<C2StreamMaxPictureSizeTuning::output>(0u), 0x52002003, TUNING, OUT, true, 16, kSize},
        {"sync frame in", Fixed<C2StreamRequestSyncFrameTuning::input>(0u), 0x42002006, TUNING, IN, true, 12, {U32(8)}},
        {"sync frame out", Fixed<C2StreamRequestSyncFrameTuning::output>(0u), 0x52002006, TUNING, OUT, true, 12, {U32(8)}},
        {"temporal layering in", Flex<C2StreamTemporalLayeringTuning::input>(1), 0x42012007, TUNING, IN, true, 20,
         {U32(8), U32(12), {16, 4, FD::FLOAT, 0}}},
        {"temporal layering out", Flex<C2StreamTemporalLayeringTuning::output>(0), 0x52012007, TUNING, OUT, true, 16,
         {U32(8), U32(12), {16, 4, FD::FLOAT, 0}}},
        {"tile layout", Fixed<C2StreamTileLayoutInfo::output>(0u), 0xD2002800, INFO, OUT, true, 28,
         {U32(8), U32(12), U32(16), U32(20), U32(24)}},
        {"init data", Flex<C2StreamInitDataInfo::output>(5), 0xD2010809, INFO, OUT, true, 13, {{8, 1, FD::BLOB, 0}}},
        {"store ion usage", Fixed<C2StoreIonUsageInfo>(), 0xE0004002, INFO, GLOBAL, false, 32,
         {{8, 8, FD::UINT64, 1}, U32(16), I32(20), I32(24), U32(28)}},
        {"store pixel formats", Flex<C2StoreFlexiblePixelFormatDescriptorsInfo>(1), 0xE0014005, INFO, GLOBAL, false, 24,
         {U32(8), U32(12), U32(16), U32(20)}},
    };
#if __has_include(<C2Buffer.h>)
    // Compiled only where the header can be found, so the number of cases depends on the include
    // path.
    cases.push_back({"buffer type in", Fixed<C2StreamBufferTypeSetting::input>(0u), 0x8200081B, SETTING, IN, true, 12, {U32(8)}});
    cases.push_back({"buffer type out", Fixed<C2StreamBufferTypeSetting::output>(0u), 0x9200081B, SETTING, OUT, true, 12, {U32(8)}});
#endif
#if __has_include(<C2Component.h>)
    // Guarded by a different header than the rows above, so either pair can be present without the
    // other. Both indexes are setting 0x80000000 plus global 0x20000000 plus the core index.
    cases.push_back({"component kind", Fixed<C2ComponentKindSetting>(), 0xA0000804, SETTING, GLOBAL, false, 12, {U32(8)}});
    cases.push_back({"component domain", Fixed<C2ComponentDomainSetting>(), 0xA0000805, SETTING, GLOBAL, false, 12, {U32(8)}});
#endif
    // clang-format on
    return cases;
}

TEST(C2Config, EveryStandardParameterAtItsIndex) {
    std::shared_ptr<kx2test::TableReflector> reflector = kx2test::TableReflector::Standard();
    for (const ParamCase& c : Cases()) {
        // Names the case in every failure below; without it a mismatch inside the loop would not
        // say which parameter it belongs to.
        SCOPED_TRACE(c.what);
        std::unique_ptr<C2Param> p = c.make();
        // An ASSERT returns from the whole test, so a null here also leaves the later cases
        // unchecked. It is needed because everything that follows dereferences p.
        ASSERT_TRUE(p);
        EXPECT_EQ(p->size(), c.size);
        EXPECT_EQ(uint32_t(p->index()), c.index);
        EXPECT_EQ(p->kind(), c.kind);
        EXPECT_EQ(p->index().direction(), c.dir);
        EXPECT_EQ(p->forStream(), c.stream);
        // Stream, port and global exclude each other in this table. The input media type is a port
        // parameter because it has a direction but no stream flag; the picture type is a stream
        // parameter, so its undefined direction does not make it a port one.
        EXPECT_EQ(p->forPort(), !c.stream && c.dir != GLOBAL);
        EXPECT_EQ(p->isGlobal(), c.dir == GLOBAL);
        // Flexible stream rows pass no stream number to their factory and must still end up on
        // stream 0, as must port and global parameters.
        EXPECT_EQ(p->stream(), 0u);
        // Keeps the low 17 bits, so the flexible bit counts as part of the core index: 0x42012007
        // gives 0x12007.
        EXPECT_EQ(uint32_t(p->coreIndex()), c.index & 0x1FFFF);
        // The mask drops bits 17 to 24, which hold the stream number. With stream 0 the type
        // therefore equals the full index.
        EXPECT_EQ(uint32_t(p->type()), c.index & 0xFE01FFFF);
        EXPECT_EQ(p->isFlexible(), (c.index & 0x10000) != 0);
        EXPECT_TRUE(p->isValid());
        // Every byte after the header starts zero.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(p.get());
        // Starts at 8 to skip the size and index words. The allocated array elements are covered
        // too: init data with five bytes has bytes 8 to 12 checked.
        for (size_t i = 8; i < p->size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;

        // The walk returns the structs as well as their members, so the result can be longer than
        // the expected leaf list.
        std::vector<C2FieldUtils::Info> all = C2FieldUtils::enumerateFields(*p, reflector);
        std::vector<C2FieldUtils::Info> leaves;
        for (const C2FieldUtils::Info& f : all) {
            // Drops entries that are themselves structs. In the tile layout, tile has type 0x21800
            // with the flag 0x20000 set and is removed, while its width and height stay, which
            // leaves the five leaves of that row.
            if (!(f.type() & FD::STRUCT_FLAG)) leaves.push_back(f);
        }
        // Must stop on a mismatch, because the loop indexes both lists with the same i.
        ASSERT_EQ(leaves.size(), c.fields.size());
        for (size_t i = 0; i < leaves.size(); ++i) {
            SCOPED_TRACE(leaves[i].name());
            EXPECT_EQ(leaves[i].offset(), c.fields[i].offset);
            EXPECT_EQ(leaves[i].size(), c.fields[i].size);
            EXPECT_EQ(leaves[i].type(), c.fields[i].type);
            EXPECT_EQ(leaves[i].extent(), c.fields[i].extent);
            // The way back: the offset and size taken from the table, not from the walk, must lead
            // to the same field name. This ties enumerateFields and locateField to one view of the
            // layout.
            std::vector<C2FieldUtils::Info> at = C2FieldUtils::locateField(
                *p, _C2FieldId(c.fields[i].offset, c.fields[i].size), reflector);
            ASSERT_FALSE(at.empty());
            EXPECT_EQ(at[0].name(), leaves[i].name());
            // A zero extent in the table is the same statement as isFlexible, so a row needs no
            // separate column for it.
            EXPECT_EQ(at[0].isFlexible(), c.fields[i].extent == 0);
        }

        // Copies through the base type, so the byte count has to come from the parameter itself
        // and not from the static type; otherwise fields and array elements would be lost and the
        // comparison would fail.
        std::unique_ptr<C2Param> copy = C2Param::Copy(*p);
        ASSERT_TRUE(copy);
        EXPECT_TRUE(*copy == *p);
    }
}

// The structs that exist only nested in others.
TEST(C2Config, StructOnlyDescriptors) {
    // The vectors run in parallel: entry i of names, offsets and types describes field i. A new
    // row must fill all three to the same length, because only the length of names is compared
    // before indexing.
    struct Row {
        uint32_t core;
        std::vector<C2FieldDescriptor> fields;
        std::vector<std::string> names;
        // Counted from the start of the struct, without the 8-byte header. max-luminance is at 32
        // here but at 40 inside the HDR parameter.
        std::vector<uint32_t> offsets;
        // A nested struct has type 0x20000 plus its core index: 0x20001 refers to the x/y pair
        // with core 0x1, and 0x21800 to the picture size with core 0x1800.
        std::vector<uint32_t> types;
        size_t structSize;
    };
    const Row rows[] = {
        {0x1, C2ColorXyStruct::FieldList(), {"x", "y"}, {0, 4}, {FD::FLOAT, FD::FLOAT}, 8},
        {0x2,
         C2MasteringDisplayColorVolumeStruct::FieldList(),
         {"red", "green", "blue", "white", "max-luminance", "min-luminance"},
         {0, 8, 16, 24, 32, 36},
         {0x20001, 0x20001, 0x20001, 0x20001, FD::FLOAT, FD::FLOAT},
         40},
        {0x180A,
         C2HdrStaticMetadataStruct::FieldList(),
         {"mastering", "max-cll", "max-fall"},
         {0, 40, 44},
         {0x20002, FD::FLOAT, FD::FLOAT},
         48},
        {0x2800,
         C2TileLayoutStruct::FieldList(),
         {"tile", "columns", "rows", "order"},
         {0, 8, 12, 16},
         {0x21800, FD::UINT32, FD::UINT32, FD::UINT32},
         20},
    };
    EXPECT_EQ(uint32_t(C2ColorXyStruct::CORE_INDEX), 0x1u);
    EXPECT_EQ(uint32_t(C2MasteringDisplayColorVolumeStruct::CORE_INDEX), 0x2u);
    // The sizes equal the sum of the members, so there is no padding: four pairs of 8 plus two
    // floats make 40, two more floats make 48, and a size of 8 plus three words makes 20.
    EXPECT_EQ(sizeof(C2ColorXyStruct), 8u);
    EXPECT_EQ(sizeof(C2MasteringDisplayColorVolumeStruct), 40u);
    EXPECT_EQ(sizeof(C2HdrStaticMetadataStruct), 48u);
    EXPECT_EQ(sizeof(C2TileLayoutStruct), 20u);
    for (const Row& r : rows) {
        // The trace prints the core index in decimal, so a failure in the 0x180A row is labelled
        // 6154.
        SCOPED_TRACE(r.core);
        ASSERT_EQ(r.fields.size(), r.names.size());
        for (size_t i = 0; i < r.fields.size(); ++i) {
            EXPECT_EQ(r.fields[i].name(), r.names[i]);
            EXPECT_EQ(r.fields[i].offset(), r.offsets[i]);
            EXPECT_EQ(uint32_t(r.fields[i].type()), r.types[i]);
            // None of these structs holds an array, so one expected value serves all rows.
            EXPECT_EQ(r.fields[i].extent(), 1u);
        }
    }
}

// Field counts and names of the struct lists the library builds on.
TEST(C2Config, FieldListsOfThePlatformStructs) {
    struct Row {
        const char* what;
        std::vector<C2FieldDescriptor> fields;
        std::vector<std::string> names;
    };
    // The order within each name list counts, since names are compared by position. The simple
    // value and simple array templates are each checked with one element type only.
    const Row rows[] = {
        {"work ordinal",
         C2WorkOrdinalStruct::FieldList(),
         {"timestamp", "frame-index", "custom-ordinal"}},
        {"profile level", C2ProfileLevelStruct::FieldList(), {"profile", "level"}},
        {"supplemental data", C2SupplementalDataStruct::FieldList(), {"type", "data"}},
        {"picture size", C2PictureSizeStruct::FieldList(), {"width", "height"}},
        {"out of memory",
         C2OutOfMemoryStruct::FieldList(),
         {"pool", "usage", "planar", "format", "capacity", "out-of-memory"}},
        {"rect", C2RectStruct::FieldList(), {"width", "height", "left", "top"}},
        {"rotation", C2RotationStruct::FieldList(), {"flip", "value"}},
        {"chroma offset", C2ChromaOffsetStruct::FieldList(), {"x", "y"}},
        {"color info", C2ColorInfoStruct::FieldList(), {"bit-depth", "subsampling", "locations"}},
        {"color aspects",
         C2ColorAspectsStruct::FieldList(),
         {"range", "primaries", "transfer", "matrix"}},
        {"gop layer", C2GopLayerStruct::FieldList(), {"type", "count"}},
        {"temporal layering",
         C2TemporalLayeringStruct::FieldList(),
         {"layer-count", "b-layer-count", "bitrate-ratios"}},
        {"intra refresh", C2IntraRefreshStruct::FieldList(), {"mode", "period"}},
        {"store ion usage",
         C2StoreIonUsageStruct::FieldList(),
         {"usage", "capacity", "heap-mask", "alloc-flags", "min-alignment"}},
        {"pixel format",
         C2FlexiblePixelFormatDescriptorStruct::FieldList(),
         {"pixel-format", "bit-depth", "subsampling", "layout"}},
        {"timed control", C2TimedControlStruct::FieldList(), {"enabled", "timestamp"}},
        {"gap adjustment", C2TimestampGapAdjustmentStruct::FieldList(), {"mode", "value"}},
        {"simple value", C2SimpleValueStruct<float>::FieldList(), {"value"}},
        {"simple array", C2SimpleArrayStruct<uint64_t>::FieldList(), {"values"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Stops before the loop reads past the shorter list when a field was added or removed.
        ASSERT_EQ(r.fields.size(), r.names.size());
        for (size_t i = 0; i < r.fields.size(); ++i) EXPECT_EQ(r.fields[i].name(), r.names[i]);
    }
    // Counters and the chroma locations keep their own types.
    EXPECT_EQ(C2WorkOrdinalStruct::FieldList()[1].type(), FD::CNTR64);
    // FieldList returns a temporary here, so the descriptor is copied out rather than held by
    // reference. Its type is the struct flag 0x20000 plus core 0x3, its extent of 0 marks a
    // flexible array, and its size of 8 is that of one x/y element.
    C2FieldDescriptor locations = C2ColorInfoStruct::FieldList()[2];
    EXPECT_EQ(uint32_t(locations.type()), 0x20003u);
    EXPECT_EQ(locations.extent(), 0u);
    EXPECT_EQ(locations.size(), 8u);
}

// The enumerations carry the values the library relies on, both spellings
// of the renamed color constants included, and publish their names.
TEST(C2Config, EnumerationValues) {
    struct Row {
        uint32_t actual;
        uint32_t expected;
    };
    // Profiles and levels are separate enums with overlapping numbers:
    // PROFILE_AVC_CONSTRAINED_BASELINE and LEVEL_AVC_1B are both 0x5001. The HEVC high tier levels
    // start at 0x6100, apart from the main tier.
    const Row rows[] = {
        {C2_PROFILE_LEVEL_VENDOR_START, 0x70000000},
        {C2Param::TYPE_INDEX_VENDOR_START, 0x8000},
        {C2Config::PROFILE_AVC_BASELINE, 0x5000},
        {C2Config::PROFILE_AVC_CONSTRAINED_BASELINE, 0x5001},
        {C2Config::PROFILE_AVC_MAIN, 0x5002},
        {C2Config::PROFILE_AVC_HIGH, 0x5004},
        {C2Config::PROFILE_AVC_CONSTRAINED_HIGH, 0x5006},
        {C2Config::PROFILE_HEVC_MAIN_STILL, 0x6002},
        {C2Config::PROFILE_MP2V_422, 0x1005},
        {C2Config::LEVEL_AVC_1B, 0x5001},
        {C2Config::LEVEL_AVC_5_2, 0x5010},
        {C2Config::LEVEL_HEVC_MAIN_6_2, 0x600C},
        {C2Config::LEVEL_HEVC_HIGH_4, 0x6100},
        {C2Config::LEVEL_HEVC_HIGH_6_2, 0x6107},
        {C2Config::LEVEL_MP2V_HIGH, 0x1003},
        {C2Config::BITRATE_IGNORE, 7},
        {C2Config::INTRA_REFRESH_ARBITRARY, 1},
        {C2Config::SM_READ_PROTECTED, 1},
        {C2Config::SYNC_FRAME, 1},
        {C2Color::PRIMARIES_EG432, 8},
        {C2Color::PRIMARIES_EBU3213, 8},
        {C2Color::PRIMARIES_VENDOR_START, 0x80},
        {C2Color::PRIMARIES_OTHER, 0xFF},
        {C2Color::TRANSFER_ST428, 0x43},
        {C2Color::MATRIX_240M, 4},
        {C2Color::MATRIX_SMPTE240M, 4},
        {C2Color::MATRIX_BT2020_CONSTANT, 6},
        {C2Color::MATRIX_BT2020CONSTANT, 6},
        {C2Color::RANGE_LIMITED, 2},
        {C2Color::YUV_420, 4},
        {C2Color::SEMIPLANAR_PACKED, 3},
    };
    // The rows carry no names, so a failure gives the zero-based position in the table.
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        EXPECT_EQ(rows[i].actual, rows[i].expected) << "row " << i;
    }

    C2FieldDescriptor::NamedValuesType primaries =
        C2FieldDescriptor::namedValuesFor(C2Color::PRIMARIES_BT709);
    // Guards the fixed positions 8 and 9 read below.
    ASSERT_EQ(primaries.size(), 12u);
    // Both spellings keep their own entry although they share the value 8, so from position 9 on a
    // list position cannot be taken for the value.
    EXPECT_EQ(primaries[8].first, "PRIMARIES_EG432");
    EXPECT_EQ(primaries[9].first, "PRIMARIES_EBU3213");
    EXPECT_EQ(primaries[9].second.u32, 8u);
    // An enum field of a standard struct publishes its names.
    EXPECT_EQ(C2ColorAspectsStruct::FieldList()[1].namedValues().size(), 12u);
    // The enumerator only selects its enum; the count covers every level name published there and
    // changes when one is added.
    EXPECT_EQ(C2FieldDescriptor::namedValuesFor(C2Config::LEVEL_AVC_1).size(), 43u);
}

}  // namespace
