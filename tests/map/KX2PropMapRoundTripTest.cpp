// Every full index the map builds: each property lands in its field at its
// offset, with its conversion, and reading the parameter back gives the
// property values (the lossy conversions give what they must).
#include <C2Param.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "KX2MapTestUtil.h"
#include "params/KX2PropId.h"
#include "params/map/KX2CodecPropMap.h"

namespace kx2 {
namespace {

using namespace kx2test;
using namespace prop;

struct Field {
    uint32_t prop;
    KX2Value in;      // the property value handed to the map
    uint32_t offset;  // where the field lies in the parameter
    KX2Value stored;  // what the field must hold (its type gives its width)
    KX2Value out;     // what reading the parameter back gives (empty: not read back)
};

struct RoundTrip {
    uint32_t index;
    uint32_t size;
    std::vector<Field> fields;
};

void PrintTo(const RoundTrip& rt, std::ostream* os) {
    char index[16];
    snprintf(index, sizeof(index), "0x%08x", rt.index);
    *os << index;
}

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// clang-format off
const std::vector<RoundTrip>& Cases() {
    static const std::vector<RoundTrip> cases = {
        {0xa0000804, 12, {{prop::ComponentKind, U32(2), 8, U32(2), U32(2)}}},
        {0xa0000805, 12, {{ComponentDomain, U32(1), 8, U32(1), U32(1)}}},
        {0xc2000808, 16, {{prop::Profile, U32(0x5004), 8, U32(0x5004), U32(0x5004)},
                          {prop::Level, U32(0x500c), 12, U32(0x500c), U32(0x500c)}}},
        {0xd2000808, 16, {{prop::Profile, U32(0x6001), 8, U32(0x6001), U32(0x6001)},
                          {prop::Level, U32(0x6003), 12, U32(0x6003), U32(0x6003)}}},
        {0x8001080c, 108, {{InputPortFormat, Text("video/avc"), 8, Text("video/avc"), Text("video/avc")}}},
        {0x9001080c, 108, {{OutputPortFormat, Text("video/raw"), 8, Text("video/raw"), Text("video/raw")}}},
        // All 64 bits of a pool id, both ways.
        {0x5001081a, 16, {{OutputBlockPools, U64(0x100000005ull), 8, U64(0x100000005ull), U64(0x100000005ull)}}},
        {0x8200081b, 12, {{InputStreamFormat, U32(1), 8, U32(1), U32(1)}}},
        {0x9200081b, 12, {{OutputStreamFormat, U32(3), 8, U32(3), U32(3)}}},
        {0xc200081e, 12, {{InputPortMaxBufferSize, U32(4u << 20), 8, U32(4u << 20), U32(4u << 20)}}},
        {0x60000823, 12, {{OperatingRate, F32(120.5f), 8, F32(120.5f), F32(120.5f)}}},
        {0x60000824, 12, {{RealtimePriority, I32(-1), 8, I32(-1), I32(-1)}}},
        {0x60000825, 12, {{prop::SecureMode, U32(1), 8, U32(1), U32(1)}}},
        {0xc2001000, 12, {{prop::Bitrate, U32(8000000), 8, U32(8000000), U32(8000000)}}},
        {0xd2001000, 12, {{prop::Bitrate, U32(12000000), 8, U32(12000000), U32(12000000)}}},
        {0x42001001, 12, {{prop::BitrateMode, U32(KX_RC_MODE_CBR_CFR), 8, U32(1), U32(KX_RC_MODE_CBR_CFR)}}},
        // Mode 5 has no Codec2 mode: it goes out as VBR and comes back as VBR.
        {0x52001001, 12, {{prop::BitrateMode, U32(5), 8, U32(3), U32(KX_RC_MODE_VBR_CFR)}}},
        {0x42001002, 12, {{prop::Quality, U32(80), 8, U32(80), U32(80)}}},
        {0x52001002, 12, {{prop::Quality, U32(90), 8, U32(90), U32(90)}}},
        {0xa0001004, 12, {{CsdInfoMode, U32(1), 8, U32(1), U32(1)}}},
        {0xc2001800, 16, {{InputPortWidth, U32(1920), 8, U32(1920), U32(1920)},
                          {InputPortHeight, U32(1080), 12, U32(1080), U32(1080)}}},
        {0xd2001800, 16, {{OutputPortWidth, U32(1280), 8, U32(1280), U32(1280)},
                          {OutputPortHeight, U32(720), 12, U32(720), U32(720)}}},
        {0xc2001802, 12, {{prop::PixelFormat, U32(0x7FA30C04), 8, U32(0x7FA30C04), U32(0x7FA30C04)}}},
        {0xd2001802, 12, {{prop::PixelFormat, U32(35), 8, U32(35), U32(35)}}},
        // Range 3 and matrix 7 have no Codec2 value; transfer 100 is unspecified.
        {0xc2001809, 24, {{StreamColorRange, U32(3), 8, U32(0), U32(0)},
                          {StreamColorPrimaries, U32(129), 12, U32(5), U32(129)},
                          {StreamColorTransfer, U32(100), 16, U32(0), U32(0)},
                          {StreamColorMatrix, U32(7), 20, U32(255), U32(255)}}},
        // Library primaries 5 does not exist: other.
        {0xd2001809, 24, {{FinalColorRange, U32(2), 8, U32(2), U32(2)},
                          {FinalColorPrimaries, U32(5), 12, U32(255), U32(255)},
                          {FinalColorTransfer, U32(67), 16, U32(67), U32(67)},
                          {FinalColorMatrix, U32(6), 20, U32(6), U32(6)}}},
        // An integer property value becomes the float of the same number.
        {0xd200180a, 56, {{StreamHsiRedX, F32(0.708f), 8, F32(0.708f), F32(0.708f)},
                          {StreamHsiRedY, F32(0.292f), 12, F32(0.292f), F32(0.292f)},
                          {StreamHsiGreenX, F32(0.170f), 16, F32(0.170f), F32(0.170f)},
                          {StreamHsiGreenY, F32(0.797f), 20, F32(0.797f), F32(0.797f)},
                          {StreamHsiBlueX, F32(0.131f), 24, F32(0.131f), F32(0.131f)},
                          {StreamHsiBlueY, F32(0.046f), 28, F32(0.046f), F32(0.046f)},
                          {StreamHsiWhiteX, F32(0.3127f), 32, F32(0.3127f), F32(0.3127f)},
                          {StreamHsiWhiteY, F32(0.329f), 36, F32(0.329f), F32(0.329f)},
                          {StreamHsiMaxLums, F32(1000.f), 40, F32(1000.f), F32(1000.f)},
                          {StreamHsiMinLums, F32(0.005f), 44, F32(0.005f), F32(0.005f)},
                          {StreamHsiMaxCll, I32(1000), 48, F32(1000.f), F32(1000.f)},
                          {StreamHsiMaxFall, U32(400), 52, F32(400.f), F32(400.f)}}},
        {0x4200180b, 24, {{DefaultColorRange, U32(1), 8, U32(1), U32(1)},
                          {DefaultColorPrimaries, U32(1), 12, U32(1), U32(1)},
                          {DefaultColorTransfer, U32(3), 16, U32(3), U32(3)},
                          {DefaultColorMatrix, U32(1), 20, U32(1), U32(1)}}},
        {0x5200180b, 24, {{DefaultColorRange, U32(2), 8, U32(2), U32(2)},
                          {DefaultColorPrimaries, U32(6), 12, U32(6), U32(6)},
                          {DefaultColorTransfer, U32(6), 16, U32(6), U32(6)},
                          {DefaultColorMatrix, U32(5), 20, U32(5), U32(5)}}},
        {0xc2002000, 12, {{prop::FrameRate, I32(30), 8, F32(30.f), F32(30.f)}}},
        {0xd2002000, 12, {{prop::FrameRate, F32(29.97f), 8, F32(29.97f), F32(29.97f)}}},
        {0x52002003, 16, {{OutputPortMaxWidth, U32(3840), 8, U32(3840), U32(3840)},
                          {OutputPortMaxHeight, U32(2160), 12, U32(2160), U32(2160)}}},
        {0x42002004, 12, {{IFrameCount, I32(30), 8, I32(30), I32(30)}}},
        {0x52002004, 12, {{IFrameCount, I32(60), 8, I32(60), I32(60)}}},
        {0x42002006, 12, {{FrameRequest, U32(1), 8, U32(1), U32(1)}}},
        {0x52002006, 12, {{FrameRequest, U32(1), 8, U32(1), U32(1)}}},
        // The ratios are written but never read back.
        {0x42012007, 24, {{TemporalLayeringPBLayers, U32(2), 8, U32(2), U32(2)},
                          {TemporalLayeringBLayers, U32(0), 12, U32(0), U32(0)},
                          {TemporalLayeringRatios, Floats({0.6f, 0.4f}), 16, Floats({0.6f, 0.4f}), None()}}},
        {0x52012007, 28, {{TemporalLayeringPBLayers, U32(3), 8, U32(3), U32(3)},
                          {TemporalLayeringBLayers, U32(1), 12, U32(1), U32(1)},
                          {TemporalLayeringRatios, Floats({0.5f, 0.3f, 0.2f}), 16, Floats({0.5f, 0.3f, 0.2f}), None()}}},
        {0xd2002800, 28, {{TileWidth, U32(256), 8, U32(256), U32(256)},
                          {TileHeight, U32(64), 12, U32(64), U32(64)},
                          {ColumnCount, U32(4), 16, U32(4), U32(4)},
                          {RowCount, U32(2), 20, U32(2), U32(2)},
                          {prop::Order, U32(1), 24, U32(1), U32(1)}}},
        {0x42008001, 20, {{PFrameCount, I32(29), 8, I32(29), I32(29)},
                          {BFrameCount, I32(2), 12, I32(2), I32(2)},
                          {IFrameCount, I32(60), 16, I32(60), I32(60)}}},
        {0x52008001, 20, {{PFrameCount, I32(14), 8, I32(14), I32(14)},
                          {BFrameCount, I32(0), 12, I32(0), I32(0)},
                          {IFrameCount, I32(-1), 16, I32(-1), I32(-1)}}},
        {0xc2008002, 16, {{IntraRefreshStrategy, U32(1), 8, U32(1), U32(1)},
                          {IntraRefreshFrames, U32(10), 12, U32(10), U32(10)}}},
        {0xd2008002, 16, {{IntraRefreshStrategy, U32(0x70000000), 8, U32(0x70000000), U32(0x70000000)},
                          {IntraRefreshFrames, U32(30), 12, U32(30), U32(30)}}},
        {0x42008007, 12, {{prop::Rotation, I32(90), 8, I32(90), I32(90)}}},
        {0x52008007, 12, {{prop::Rotation, I32(270), 8, I32(270), I32(270)}}},
        {0x42008008, 12, {{DecPictureOrderEnable, I32(1), 8, I32(1), I32(1)}}},
        {0x52008008, 12, {{DecPictureOrderEnable, I32(1), 8, I32(1), I32(1)}}},
        {0x4200800b, 12, {{AvTimerEnable, I32(1), 8, I32(1), I32(1)}}},
        {0x5200800b, 12, {{AvTimerEnable, I32(0), 8, I32(0), I32(0)}}},
        // Bytes in the property, bits in the parameter; a spacing the signed
        // field cannot hold stays at its largest value.
        {0x4200800c, 12, {{SliceSize, U32(1500), 8, U32(12000), U32(1500)}}},
        {0x5200800c, 12, {{SliceSize, U32(0x20000000), 8, I32(kInt32Max), U32(0x10000000)}}},
        // The vendor mode carries the library's numbering unconverted.
        {0x4200800d, 12, {{prop::BitrateMode, U32(KX_RC_MODE_CBR_CFR), 8, I32(2), I32(2)}}},
        {0x5200800d, 12, {{prop::BitrateMode, U32(KX_RC_MODE_CQ), 8, I32(7), I32(7)}}},
    };
    return cases;
}
// clang-format on

std::vector<KX2CodecPropValue> ValuesOf(const RoundTrip& rt) {
    // Values of properties no field of this parameter carries come first and
    // last, as they do when a whole property store is handed over.
    std::vector<KX2CodecPropValue> values{{Invalid, U32(77)}, {InputPortMaxWidth, U32(4096)}};
    for (const Field& f : rt.fields) values.emplace_back(f.prop, f.in);
    values.emplace_back(InputPortCropTop, U32(5));
    return values;
}

// Checks the field and returns the bytes it covers.
std::set<uint32_t> ExpectStored(const C2Param* p, const Field& f) {
    std::set<uint32_t> covered;
    const KX2Value& s = f.stored;
    auto cover = [&](uint32_t from, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) covered.insert(from + i);
    };
    if (s.type == KX2Value::kTypeString) {
        const char* text = reinterpret_cast<const char*>(Bytes(p) + f.offset);
        EXPECT_EQ(std::string(text, strnlen(text, p->size() - f.offset)), s.string);
        cover(f.offset, uint32_t(s.string.size()) + 1);
    } else if (s.type == KX2Value::kTypeUint64) {
        EXPECT_EQ(At<uint64_t>(p, f.offset), s.values[0].primitive().u64);
        cover(f.offset, 8);
    } else if (s.type == KX2Value::kTypeFloat) {
        for (size_t i = 0; i < s.values.size(); ++i) {
            EXPECT_EQ(At<float>(p, f.offset + 4 * i), s.values[i].primitive().fp)
                << "element " << i;
        }
        cover(f.offset, 4 * uint32_t(s.values.size()));
    } else {
        EXPECT_EQ(At<uint32_t>(p, f.offset), s.values[0].primitive().u32);
        cover(f.offset, 4);
    }
    return covered;
}

class PropMapRoundTrip : public ::testing::TestWithParam<RoundTrip> {
  protected:
    const KX2CodecPropMap* map() { return KX2CodecPropMap::Get(); }
};

TEST_P(PropMapRoundTrip, BuildsEveryFieldAndReadsItBack) {
    const RoundTrip& rt = GetParam();
    ASSERT_NE(map(), nullptr);
    std::unique_ptr<C2Param> p = map()->convertToParam(C2Param::Index(rt.index), ValuesOf(rt));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->size(), rt.size);
    EXPECT_EQ(uint32_t(p->index()), rt.index);

    std::set<uint32_t> covered;
    for (const Field& f : rt.fields) {
        SCOPED_TRACE(DebugString::KxProp(f.prop));
        std::set<uint32_t> c = ExpectStored(p.get(), f);
        covered.insert(c.begin(), c.end());
    }
    for (uint32_t i = 8; i < p->size(); ++i) {
        if (!covered.count(i)) {
            EXPECT_EQ(Bytes(p.get())[i], 0) << "stray byte at offset " << i;
        }
    }

    // Reading back: the properties in the fields' order of emission, each once.
    std::vector<KX2CodecPropValue> back = map()->convertToProp(p.get());
    size_t readable = 0;
    for (const Field& f : rt.fields) {
        SCOPED_TRACE(DebugString::KxProp(f.prop));
        size_t found = 0;
        for (const KX2CodecPropValue& v : back) {
            if (v.id != f.prop) continue;
            ++found;
            EXPECT_TRUE(SameValue(v.value, f.out));
        }
        bool readBack = f.out.type != KX2Value::kTypeEmpty;
        EXPECT_EQ(found, readBack ? 1u : 0u);
        readable += readBack ? 1 : 0;
    }
    EXPECT_EQ(back.size(), readable);

    // Writing into an existing parameter of the same size gives the same bytes.
    std::unique_ptr<C2Param> q = C2Param::Alloc(rt.size, rt.index);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(map()->convertToParam(q.get(), ValuesOf(rt)), KX2_OK);
    EXPECT_EQ(std::memcmp(p.get(), q.get(), rt.size), 0);
}

std::string CaseName(const ::testing::TestParamInfo<RoundTrip>& info) {
    char name[16];
    snprintf(name, sizeof(name), "0x%08x", info.param.index);
    return name;
}

INSTANTIATE_TEST_SUITE_P(AllBuiltIndices, PropMapRoundTrip, ::testing::ValuesIn(Cases()), CaseName);

TEST(PropMapRoundTripTable, CoversEveryBuiltIndexOnce) {
    std::set<uint32_t> indices;
    for (const RoundTrip& rt : Cases()) EXPECT_TRUE(indices.insert(rt.index).second);
    EXPECT_EQ(indices.size(), 53u);
    std::set<uint32_t> cores;
    for (uint32_t index : indices) cores.insert(index & 0x1ffff);
    EXPECT_EQ(cores.size(), 32u);
}

}  // namespace
}  // namespace kx2
