// Locating fields of parameters through a reflector: nested structs, arrays
// and flexible arrays by their first element, and structs that nest
// themselves.
#include <C2Config.h>
#include <C2ParamUtils.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codec2/C2TestReflector.h"

namespace {

using FD = C2FieldDescriptor;

// A record type that declares the core index of the parameter it is part of,
// as the MISR record does.
struct C2TestMisrRecordStruct {
    // Four words make a record 16 bytes, which is the element size the self-naming test expects
    // for misr_info.
    uint32_t words[4];
    // Uses the same core index as the struct that contains it. The field misr_info therefore gets
    // type 0x2800E, which a reflector resolves to the outer struct again; that cycle is what the
    // self-naming test needs.
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2TestMisrRecordStruct, 0x800E)
};

struct C2TestMisrStruct {
    // Value-initialises the array, so all eight words start at zero rather than undefined.
    C2TestMisrStruct() : misr_info() {}
    C2TestMisrRecordStruct misr_info[2];
    DEFINE_C2STRUCT_WITH_CORE_INDEX(C2TestMisrStruct, 0x800E)
};
// Describes the outer struct only. The reflector's answer for 0x800E is thus the list holding
// misr_info, and the words of a record have no description.
C2_DESCRIBE_STRUCT(C2TestMisrStruct, C2FIELD(misr_info, "misr_info"))

typedef C2StreamParam<C2Info, C2TestMisrStruct, 0x800E> C2TestMisrInfo;

// One lookup and its expected first result. In rows with a null name the type, extent and depth
// are ignored. Depth counts the enclosing fields: columns is 0, tile.width is 1 and
// mastering.red.y is 2.
struct Expect {
    const char* what;
    uint32_t offset;
    uint32_t size;
    const char* name;  // null: not located
    uint32_t type;
    uint32_t extent;
    size_t depth;
};

// Looks up each row by exact offset and size and compares the first match only. An ASSERT in here
// leaves this function, not the test that called it, so the remaining rows are skipped while the
// caller goes on.
void CheckTable(const C2Param& p, const std::shared_ptr<C2ParamReflector>& reflector,
                const std::vector<Expect>& rows) {
    for (const Expect& e : rows) {
        SCOPED_TRACE(e.what);
        std::vector<C2FieldUtils::Info> found =
            C2FieldUtils::locateField(p, _C2FieldId(e.offset, e.size), reflector);
        if (e.name == nullptr) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0].name(), e.name);
        EXPECT_EQ(uint32_t(found[0].type()), e.type);
        EXPECT_EQ(found[0].offset(), e.offset);
        EXPECT_EQ(found[0].size(), e.size);
        EXPECT_EQ(found[0].extent(), e.extent);
        EXPECT_EQ(found[0].isFlexible(), e.extent == 0);
        EXPECT_EQ(found[0].depth(), e.depth);
    }
}

TEST(C2FieldUtils, NestedStructsAddTheHeaderAndTheirOffsets) {
    std::shared_ptr<kx2test::TableReflector> reflector = kx2test::TableReflector::Standard();
    C2StreamTileLayoutInfo::output tile(0u);
    // Offset 8 belongs to both tile and tile.width, and the size decides: 8 bytes give the struct,
    // 4 give the member. A range that only overlaps fields, such as 4 bytes at 10, matches
    // nothing, and neither does one starting at 28, where the parameter ends.
    CheckTable(tile, reflector,
               {
                   {"tile width", 8, 4, "tile.width", FD::UINT32, 1, 1},
                   {"tile height", 12, 4, "tile.height", FD::UINT32, 1, 1},
                   {"tile itself", 8, 8, "tile", 0x21800, 1, 0},
                   {"columns", 16, 4, "columns", FD::UINT32, 1, 0},
                   {"order", 24, 4, "order", FD::UINT32, 1, 0},
                   {"wrong size", 8, 2, nullptr, 0, 0, 0},
                   {"between fields", 10, 4, nullptr, 0, 0, 0},
                   {"past the struct", 28, 4, nullptr, 0, 0, 0},
                   {"in the header", 4, 4, nullptr, 0, 0, 0},
               });

    C2StreamHdrStaticInfo::output hdr(0u);
    // Offsets add up through two levels: header 8, mastering 0, white 24 and x 0 give 32. For
    // max-fall it is 8 + 44 = 52.
    CheckTable(hdr, reflector,
               {
                   {"red y", 12, 4, "mastering.red.y", FD::FLOAT, 1, 2},
                   {"white x", 32, 4, "mastering.white.x", FD::FLOAT, 1, 2},
                   {"red", 8, 8, "mastering.red", 0x20001, 1, 1},
                   {"max luminance", 40, 4, "mastering.max-luminance", FD::FLOAT, 1, 1},
                   {"mastering", 8, 40, "mastering", 0x20002, 1, 0},
                   {"max fall", 52, 4, "max-fall", FD::FLOAT, 1, 0},
               });
}

TEST(C2FieldUtils, ArraysByTheirFirstElement) {
    std::shared_ptr<kx2test::TableReflector> reflector = kx2test::TableReflector::Standard();
    std::unique_ptr<C2StreamTemporalLayeringTuning::output> layering =
        C2StreamTemporalLayeringTuning::output::AllocUnique(3);
    // Three ratios are allocated, at 16, 20 and 24, yet only the first can be located, and its
    // extent stays 0 instead of 3.
    CheckTable(*layering, reflector,
               {
                   {"layer count", 8, 4, "layer-count", FD::UINT32, 1, 0},
                   {"ratios", 16, 4, "bitrate-ratios", FD::FLOAT, 0, 0},
                   {"second ratio", 20, 4, nullptr, 0, 0, 0},
               });

    std::unique_ptr<C2StoreFlexiblePixelFormatDescriptorsInfo> formats =
        C2StoreFlexiblePixelFormatDescriptorsInfo::AllocUnique(2);
    // Each descriptor takes 16 bytes, so the second starts at 24 and its bit depth is at 28.
    // Members are reachable through the first element only, at 8 + 4 = 12.
    CheckTable(*formats, reflector,
               {
                   {"first descriptor", 8, 16, "values", 0x24005, 0, 0},
                   {"its bit depth", 12, 4, "values.bit-depth", FD::UINT32, 1, 1},
                   {"second descriptor's field", 28, 4, nullptr, 0, 0, 0},
               });

    std::unique_ptr<C2PortMediaTypeSetting::input> mime =
        C2PortMediaTypeSetting::input::AllocUnique(1);
    CheckTable(*mime, reflector, {{"media type", 8, 1, "value", FD::STRING, 0, 0}});
}

TEST(C2FieldUtils, NestedStructsNeedTheirDescriptor) {
    // Until the picture size is known to the reflector, the tile's members
    // cannot be found; the tile field itself can.
    auto reflector = std::make_shared<kx2test::TableReflector>();
    reflector->add<C2TileLayoutStruct>();
    C2StreamTileLayoutInfo::output tile(0u);
    CheckTable(tile, reflector,
               {
                   {"tile width", 8, 4, nullptr, 0, 0, 0},
                   {"tile", 8, 8, "tile", 0x21800, 1, 0},
               });
    // Added to the same reflector object: the next lookup must see the new description, so an
    // earlier failure may not be remembered.
    reflector->add<C2PictureSizeStruct>();
    CheckTable(tile, reflector, {{"tile width", 8, 4, "tile.width", FD::UINT32, 1, 1}});
}

TEST(C2FieldUtils, StopsOnAStructThatNamesItself) {
    auto reflector = std::make_shared<kx2test::TableReflector>();
    reflector->add<C2TestMisrStruct>();
    C2TestMisrInfo misr;
    // Info 0xC0000000, undefined direction 0x30000000 and stream 0x02000000 plus core 0x800E. The
    // size is the header of 8 plus two records of 16.
    EXPECT_EQ(uint32_t(misr.index()), 0xF200800Eu);
    EXPECT_EQ(misr.size(), 40u);
    // The array has a fixed extent of 2, so it is not flexible. Offset 12 lies in the second word
    // of the first record, which cannot be named because the record resolves to the outer struct.
    CheckTable(misr, reflector,
               {
                   {"records", 8, 16, "misr_info", 0x2800E, 2, 0},
                   {"a word of a record", 12, 4, nullptr, 0, 0, 0},
               });
    // Each walk describes the parameter's struct once and never re-enters it.
    reflector->mCalls = 0;
    // Asks for a word inside the record, since that lookup has a reason to descend; a count of one
    // shows it did not describe 0x800E a second time. The counter is reset first because
    // CheckTable has already used it.
    C2FieldUtils::locateField(misr, _C2FieldId(12, 4), reflector);
    EXPECT_EQ(reflector->mCalls, 1u);

    // Two structs that name each other.
    auto loop = std::make_shared<kx2test::TableReflector>();
    // Each struct has one 8-byte field of the other's type at offset 0, so neither size nor offset
    // would ever end the descent.
    loop->add(0x9000, {C2FieldDescriptor(FD::StructType(0x9001), 1, "b", 0, 8)});
    loop->add(0x9001, {C2FieldDescriptor(FD::StructType(0x9000), 1, "a", 0, 8)});
    std::unique_ptr<C2Param> p = C2Param::Alloc(16, 0xD2009000);
    // Asks for 4 bytes although both fields are 8 bytes long. Nothing can match, so the walk has
    // to end by noticing the repeated struct.
    std::vector<C2FieldUtils::Info> found = C2FieldUtils::locateField(*p, _C2FieldId(8, 4), loop);
    EXPECT_TRUE(found.empty());
    EXPECT_LE(loop->mCalls, 2u);
    EXPECT_EQ(C2FieldUtils::enumerateFields(*p, loop).size(), 2u);  // b, b.a
}

TEST(C2FieldUtils, NothingToDescribe) {
    std::shared_ptr<kx2test::TableReflector> reflector = kx2test::TableReflector::Standard();
    // The core index 0x7777 is one the reflector has no description for; the result is an empty
    // list, the same as for a null reflector below.
    std::unique_ptr<C2Param> unknown = C2Param::Alloc(12, 0xD2007777);
    EXPECT_TRUE(C2FieldUtils::locateField(*unknown, _C2FieldId(8, 4), reflector).empty());
    C2StreamPictureSizeInfo::output size(0u);
    EXPECT_TRUE(C2FieldUtils::locateField(size, _C2FieldId(8, 4), nullptr).empty());
    EXPECT_TRUE(C2FieldUtils::enumerateFields(size, nullptr).empty());

    // A field identity locates through its own index.
    std::vector<C2FieldUtils::Info> byField =
        C2FieldUtils::locateField(C2ParamField(0xD2002800, 12, 4), reflector);
    // The lookup used the index 0xD2002800 with no parameter object. Exactly one entry comes back,
    // the member itself, without the enclosing tile.
    ASSERT_EQ(byField.size(), 1u);
    EXPECT_EQ(byField[0].name(), "tile.height");
}

}  // namespace
