// The map's tables: the properties of each parameter, the parameters of each
// property, the field identities, the struct descriptions, and the one-time
// creation with its info lines.
#include <C2Param.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/KX2TestUtil.h"
#include "params/KX2PropId.h"
#include "params/map/KX2CodecPropMap.h"

namespace kx2 {
namespace {

using namespace prop;

// The map is created once per process, so its creation is watched before any
// test runs: many threads ask for it at once while the log is captured.
struct Creation {
    std::vector<kx2host::LogLine> lines;
    std::set<KX2CodecPropMap*> maps;
};
Creation gCreation;

class MapCreationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        kx2host::LogCapture capture;
        constexpr int kThreads = 16;
        std::vector<KX2CodecPropMap*> got(kThreads, nullptr);
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&got, &go, i] {
                while (!go.load()) std::this_thread::yield();
                got[i] = KX2CodecPropMap::Get();
            });
        }
        go.store(true);
        for (std::thread& t : threads) t.join();
        got.push_back(KX2CodecPropMap::Get());
        gCreation.maps.insert(got.begin(), got.end());
        gCreation.lines = capture.lines();
    }
};
::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new MapCreationEnvironment);

const KX2CodecPropMap& Map() { return *KX2CodecPropMap::Get(); }

TEST(PropMapCreation, OneMapAndItsInfoLinesOnce) {
    ASSERT_EQ(gCreation.maps.size(), 1u);
    EXPECT_NE(*gCreation.maps.begin(), nullptr);
    std::vector<std::string> infos;
    for (const kx2host::LogLine& l : gCreation.lines) {
        if (l.tag == "KX2Prop") {
            EXPECT_EQ(l.priority, ANDROID_LOG_INFO) << l.message;
            infos.push_back(l.message);
        }
    }
    ASSERT_EQ(infos.size(), 34u);
    std::set<std::string> distinct(infos.begin(), infos.end());
    EXPECT_EQ(distinct.size(), 34u);
    EXPECT_TRUE(distinct.count("PictureSize index = 0x1800 numFields = 2"));
    EXPECT_TRUE(distinct.count("HdrStaticMetadata index = 0x180A numFields = 3"));
    EXPECT_TRUE(distinct.count("MediaType index = 0x1080C numFields = 1"));

    kx2host::LogCapture later;
    EXPECT_EQ(KX2CodecPropMap::Get(), *gCreation.maps.begin());
    EXPECT_TRUE(later.lines().empty());
}

TEST(PropMapTables, PropertyListsOfParameters) {
    struct Case {
        std::vector<uint32_t> indices;
        std::vector<uint32_t> props;
    };
    const std::vector<Case> cases = {
        {{0xc2001809}, {82, 80, 79, 81}},
        {{0xd2001809}, {86, 84, 83, 85}},
        {{0x5200180b}, {78, 76, 75, 77}},
        {{0x52008001}, {54, 55, 56}},
        {{0xc2001802, 0xd2001802}, {49, 49}},
        {{0x52012007}, {70, 71, 72}},
        {{0xd2001800, 0x12345678, 0xd2001800}, {32, 33, 32, 33}},
        // Only the map's own parameters: the core index alone, or the other
        // direction the conversions also build, is not one of them.
        {{0x1800}, {}},
        {{0x42001001}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Map().getPropList(c.indices), c.props);
}

TEST(PropMapTables, ParametersOfPropertiesInAscendingOrder) {
    struct Case {
        std::vector<uint32_t> props;
        std::vector<uint32_t> indices;
    };
    const std::vector<Case> cases = {
        {{49}, {0xc2001802, 0xd2001802}},
        {{15, 16}, {0xc2001800}},
        {{54, 55, 56}, {0x52002004, 0x52008001}},
        {{52, 61, 62}, {0x52001001, 0x5200800d, 0xc2000808, 0xd2000808}},
        {{33, 15, 32}, {0xc2001800, 0xd2001800}},
        {{28}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Map().getParamList(c.props), c.indices);
}

TEST(PropMapTables, CountsAgreeBetweenTheTables) {
    std::vector<uint32_t> all;
    for (uint32_t id = 0; id < prop::kCount; ++id) all.push_back(id);
    std::vector<uint32_t> params = Map().getParamList(all);
    EXPECT_EQ(params.size(), 39u);
    std::vector<uint32_t> props = Map().getPropList(params);
    EXPECT_EQ(props.size(), 73u);
    std::set<uint32_t> carried(props.begin(), props.end());
    EXPECT_EQ(carried.size(), 67u);
    for (uint32_t id : {0u, 1u, 3u, 6u, 8u, 17u, 29u, 34u, 44u, 47u, 48u}) {
        EXPECT_FALSE(carried.count(id)) << id;
    }

    // Every field identity carries the property its parameter lists, and
    // every listed property has a field.
    EXPECT_EQ(Map().mParamFieldToPropIdMap.size(), 73u);
    for (const auto& entry : Map().mParamFieldToPropIdMap) {
        std::vector<uint32_t> list = Map().getPropList({entry.first.index()});
        EXPECT_NE(std::find(list.begin(), list.end(), entry.second), list.end())
            << std::hex << uint32_t(entry.first.index());
    }
}

TEST(PropMapTables, FieldIdentities) {
    struct Case {
        C2ParamField field;
        uint32_t prop;  // Invalid: not in the map
    };
    const std::vector<Case> cases = {
        {C2ParamField(0xd2001809, 8, 4), FinalColorRange},
        {C2ParamField(0xd2001809, 8, 2), Invalid},
        {C2ParamField(0xd2001809, 10, 4), Invalid},
        {C2ParamField(0x8001080c, 8, 1), InputPortFormat},
        {C2ParamField(0x52012007, 16, 4), TemporalLayeringRatios},
        {C2ParamField(0x5001081a, 8, 8), OutputBlockPools},
        {C2ParamField(0xc2002000, 8, 4), FrameRate},
        {C2ParamField(0xd2002000, 8, 4), FrameRate},
        {C2ParamField(0xd2002800, 8, 4), TileWidth},
        {C2ParamField(0xd200180a, 52, 4), StreamHsiMaxFall},
        {C2ParamField(0x52008001, 16, 4), IFrameCount},
        // Built by the conversions, but not one of the map's parameters.
        {C2ParamField(0x42001001, 8, 4), Invalid},
    };
    const auto& map = Map().mParamFieldToPropIdMap;
    for (const Case& c : cases) {
        auto it = map.find(c.field);
        uint32_t got = it == map.end() ? Invalid : it->second;
        EXPECT_EQ(got, c.prop) << std::hex << uint32_t(c.field.index()) << " " << c.field.offset();
    }
}

TEST(PropMapTables, StructDescriptions) {
    struct Case {
        uint32_t index;
        uint32_t core;  // 0: none
        size_t fields;
    };
    const std::vector<Case> cases = {
        {0xd2001800, 0x1800, 2},
        {0x1800, 0x1800, 2},
        {0x9001080c, 0x1080c, 1},
        {0x1080c, 0x1080c, 1},
        {0x80c, 0, 0},
        {0x1, 0x1, 2},
        {0x2, 0x2, 6},
        {0x2001, 0, 0},
        {0xd200180a, 0x180a, 3},
        {0x2800, 0x2800, 4},
        {0x52012007, 0x12007, 3},
        {0x8001, 0x8001, 3},
        {0x8002, 0x8002, 2},
        {0x2004, 0x2004, 1},
        {0x5001081a, 0x1081a, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.index);
        std::unique_ptr<C2StructDescriptor> d = Map().describeParam(C2Param::CoreIndex(c.index));
        if (!c.core) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(uint32_t(d->coreIndex()), c.core);
        EXPECT_EQ(d->numFields(), c.fields);
    }
    auto a = Map().describeParam(C2Param::CoreIndex(0x1800));
    auto b = Map().describeParam(C2Param::CoreIndex(0x1800));
    EXPECT_NE(a.get(), b.get());

    std::vector<uint32_t> all;
    for (uint32_t id = 0; id < prop::kCount; ++id) all.push_back(id);
    std::set<uint32_t> cores;
    for (uint32_t index : Map().getParamList(all)) {
        EXPECT_NE(Map().describeParam(C2Param::CoreIndex(index)), nullptr) << std::hex << index;
        cores.insert(index & 0x1ffff);
    }
    EXPECT_EQ(cores.size(), 32u);
}

// Every field of every parameter of the map, and every parameter's property
// list, in the order of the map's parameter table.
struct FieldRow {
    uint32_t index;
    uint32_t offset;
    uint32_t size;
    uint32_t prop;
};
struct ListRow {
    uint32_t index;
    std::vector<uint32_t> props;
};

const FieldRow kAllFields[] = {
    {0x8200081b, 8, 4, 4},  // InputStreamFormat
    {0x9200081b, 8, 4, 5},  // OutputStreamFormat
    {0x8001080c, 8, 1, 14},  // InputPortFormat
    {0x9001080c, 8, 1, 31},  // OutputPortFormat
    {0xa0000805, 8, 4, 9},  // ComponentDomain
    {0xa0000804, 8, 4, 10},  // ComponentKind
    {0x60000825, 8, 4, 11},  // SecureMode
    {0x5001081a, 8, 8, 12},  // OutputBlockPools
    {0x60000824, 8, 4, 13},  // RealtimePriority
    {0xc2001802, 8, 4, 49},  // PixelFormat
    {0xd2001802, 8, 4, 49},  // PixelFormat
    {0xc2001800, 8, 4, 15},  // InputPortWidth
    {0xc2001800, 12, 4, 16},  // InputPortHeight
    {0x52002003, 8, 4, 45},  // OutputPortMaxWidth
    {0x52002003, 12, 4, 46},  // OutputPortMaxHeight
    {0xc200081e, 8, 4, 30},  // InputPortMaxBufferSize
    {0xd2001800, 8, 4, 32},  // OutputPortWidth
    {0xd2001800, 12, 4, 33},  // OutputPortHeight
    {0xc2002000, 8, 4, 50},  // FrameRate
    {0xd2002000, 8, 4, 50},  // FrameRate
    {0x60000823, 8, 4, 51},  // OperatingRate
    {0x52001001, 8, 4, 52},  // BitrateMode
    {0x5200800d, 8, 4, 52},  // BitrateMode
    {0xd2001000, 8, 4, 53},  // Bitrate
    {0x52008001, 8, 4, 55},  // PFrameCount
    {0x52008001, 12, 4, 56},  // BFrameCount
    {0x52008001, 16, 4, 54},  // IFrameCount
    {0x42008007, 8, 4, 57},  // Rotation
    {0x5200800c, 8, 4, 59},  // SliceSize
    {0x4200800b, 8, 4, 60},  // AvTimerEnable
    {0x52002006, 8, 4, 58},  // FrameRequest
    {0xa0001004, 8, 4, 63},  // CsdInfoMode
    {0x52002004, 8, 4, 54},  // IFrameCount
    {0xd2000808, 8, 4, 61},  // Profile
    {0xd2000808, 12, 4, 62},  // Level
    {0xc2000808, 8, 4, 61},  // Profile
    {0xc2000808, 12, 4, 62},  // Level
    {0xc2001809, 8, 4, 79},  // StreamColorRange
    {0xc2001809, 12, 4, 80},  // StreamColorPrimaries
    {0xc2001809, 16, 4, 81},  // StreamColorTransfer
    {0xc2001809, 20, 4, 82},  // StreamColorMatrix
    {0xd2001809, 8, 4, 83},  // FinalColorRange
    {0xd2001809, 12, 4, 84},  // FinalColorPrimaries
    {0xd2001809, 16, 4, 85},  // FinalColorTransfer
    {0xd2001809, 20, 4, 86},  // FinalColorMatrix
    {0x5200180b, 8, 4, 75},  // DefaultColorRange
    {0x5200180b, 12, 4, 76},  // DefaultColorPrimaries
    {0x5200180b, 16, 4, 77},  // DefaultColorTransfer
    {0x5200180b, 20, 4, 78},  // DefaultColorMatrix
    {0xd2002800, 8, 4, 64},  // TileWidth
    {0xd2002800, 12, 4, 65},  // TileHeight
    {0xd2002800, 16, 4, 66},  // ColumnCount
    {0xd2002800, 20, 4, 67},  // RowCount
    {0xd2002800, 24, 4, 68},  // Order
    {0x52008008, 8, 4, 69},  // DecPictureOrderEnable
    {0x52001002, 8, 4, 87},  // Quality
    {0xd200180a, 8, 4, 88},  // StreamHsiRedX
    {0xd200180a, 12, 4, 89},  // StreamHsiRedY
    {0xd200180a, 16, 4, 90},  // StreamHsiGreenX
    {0xd200180a, 20, 4, 91},  // StreamHsiGreenY
    {0xd200180a, 24, 4, 92},  // StreamHsiBlueX
    {0xd200180a, 28, 4, 93},  // StreamHsiBlueY
    {0xd200180a, 32, 4, 94},  // StreamHsiWhiteX
    {0xd200180a, 36, 4, 95},  // StreamHsiWhiteY
    {0xd200180a, 40, 4, 96},  // StreamHsiMaxLums
    {0xd200180a, 44, 4, 97},  // StreamHsiMinLums
    {0xd200180a, 48, 4, 98},  // StreamHsiMaxCll
    {0xd200180a, 52, 4, 99},  // StreamHsiMaxFall
    {0x52012007, 8, 4, 70},  // TemporalLayeringPBLayers
    {0x52012007, 12, 4, 71},  // TemporalLayeringBLayers
    {0x52012007, 16, 4, 72},  // TemporalLayeringRatios
    {0xd2008002, 8, 4, 73},  // IntraRefreshStrategy
    {0xd2008002, 12, 4, 74},  // IntraRefreshFrames
};

const ListRow kAllLists[] = {
    {0x8200081b, {4}},
    {0x9200081b, {5}},
    {0x8001080c, {14}},
    {0x9001080c, {31}},
    {0xa0000805, {9}},
    {0xa0000804, {10}},
    {0x60000825, {11}},
    {0x5001081a, {12}},
    {0x60000824, {13}},
    {0xc2001802, {49}},
    {0xd2001802, {49}},
    {0xc2001800, {15, 16}},
    {0x52002003, {45, 46}},
    {0xc200081e, {30}},
    {0xd2001800, {32, 33}},
    {0xc2002000, {50}},
    {0xd2002000, {50}},
    {0x60000823, {51}},
    {0x52001001, {52}},
    {0x5200800d, {52}},
    {0xd2001000, {53}},
    {0x52008001, {54, 55, 56}},
    {0x42008007, {57}},
    {0x5200800c, {59}},
    {0x4200800b, {60}},
    {0x52002006, {58}},
    {0xa0001004, {63}},
    {0x52002004, {54}},
    {0xd2000808, {61, 62}},
    {0xc2000808, {61, 62}},
    {0xc2001809, {82, 80, 79, 81}},
    {0xd2001809, {86, 84, 83, 85}},
    {0x5200180b, {78, 76, 75, 77}},
    {0xd2002800, {64, 65, 66, 67, 68}},
    {0x52008008, {69}},
    {0x52001002, {87}},
    {0xd200180a, {88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99}},
    {0x52012007, {70, 71, 72}},
    {0xd2008002, {73, 74}},
};

TEST(PropMapTables, EveryFieldIdentity) {
    const auto& map = Map().mParamFieldToPropIdMap;
    EXPECT_EQ(map.size(), sizeof(kAllFields) / sizeof(kAllFields[0]));
    for (const FieldRow& f : kAllFields) {
        auto it = map.find(C2ParamField(f.index, f.offset, f.size));
        ASSERT_NE(it, map.end()) << std::hex << f.index << " " << std::dec << f.offset;
        EXPECT_EQ(it->second, f.prop) << std::hex << f.index << " " << std::dec << f.offset;
    }
}

TEST(PropMapTables, EveryPropertyList) {
    for (const ListRow& l : kAllLists) {
        EXPECT_EQ(Map().getPropList({l.index}), l.props) << std::hex << l.index;
    }
}

}  // namespace
}  // namespace kx2
