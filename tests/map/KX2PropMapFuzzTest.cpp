// Malformed client parameters through every conversion: every index the map
// and the registry know (and neighbours of them), every size from nothing to
// past the built size, random contents and random values of every type. The
// parameters are allocated at exactly their size, so the sanitizer build
// sees any read or write past it.
#include <C2Param.h>
#include <C2ParamUtils.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "params/KX2ParamRegistry.h"
#include "params/KX2ParamUpdater.h"
#include "params/KX2PropId.h"
#include "params/map/KX2CodecPropMap.h"
#include "params/map/KX2CodecPropMapTable.h"

namespace kx2 {
namespace {

// A parameter of exactly `size` bytes (never less than its header), the
// header saying `size` and `index`.
struct RawParam {
    RawParam(uint32_t size, uint32_t index, std::mt19937* rng) {
        const size_t alloc = size < sizeof(C2Param) ? sizeof(C2Param) : size;
        mem = static_cast<uint8_t*>(std::malloc(alloc));
        for (size_t i = 0; i < alloc; ++i) mem[i] = uint8_t((*rng)());
        std::memcpy(mem, &size, 4);
        std::memcpy(mem + 4, &index, 4);
    }
    ~RawParam() { std::free(mem); }
    C2Param* get() { return reinterpret_cast<C2Param*>(mem); }
    uint8_t* mem;
};

KX2Value RandomValue(std::mt19937* rng) {
    std::uniform_int_distribution<int> pick(0, 11);
    std::uniform_int_distribution<int> count(0, 40);
    const uint32_t bits = (*rng)();
    switch (pick(*rng)) {
        case 0:
            return KX2Value();
        case 1: {
            std::string s(size_t(count(*rng)) * 3, 'a');
            return KX2Value(s);
        }
        case 2: {
            std::vector<unsigned char> bytes(size_t(count(*rng)), 0x5a);
            return KX2Value(bytes.data(), bytes.size());
        }
        case 3:
            return KX2Value(std::vector<C2Value>{C2Value(std::numeric_limits<float>::quiet_NaN())});
        case 4:
            return KX2Value(std::vector<C2Value>{C2Value(float(1e30))});
        case 5:
            return KX2Value(std::vector<C2Value>{C2Value(int32_t(bits))});
        case 6:
            return KX2Value(std::vector<C2Value>{C2Value(uint64_t(bits) << 20)});
        case 7:
            return KX2Value(std::vector<C2Value>{C2Value(int64_t(-1) * bits)});
        case 8: {
            std::vector<C2Value> many;
            int n = count(*rng);
            for (int i = 0; i < n; ++i) many.emplace_back(float(i) / 3);
            return KX2Value(many);
        }
        case 9:
            return KX2Value(std::vector<C2Value>{C2Value(c2_cntr32_t(bits))});
        case 10: {
            KX2Value v;
            v.type = KX2Value::kTypeString;  // a string type with elements
            v.values.emplace_back(bits);
            return v;
        }
        default:
            return KX2Value(std::vector<C2Value>{C2Value(bits)});
    }
}

// Whether convertToParam may write byte `at` of a parameter of `index`:
// inside a field the map models (an array field from its offset on).
bool Writable(uint32_t index, uint32_t at) {
    const uint32_t core = index & C2Param::CORE_INDEX_MASK;
    for (size_t i = 0; i < propmap::kFieldRowCount; ++i) {
        const propmap::FieldRow& row = propmap::kFieldRows[i];
        if ((row.index & C2Param::CORE_INDEX_MASK) != core) continue;
        const bool array =
            row.kind == propmap::ValueKind::Chars || row.kind == propmap::ValueKind::Floats;
        if (at >= row.offset && (array || at < row.offset + row.size)) return true;
    }
    return false;
}

std::vector<uint32_t> Indices() {
    std::set<uint32_t> indices;
    for (size_t i = 0; i < propmap::kParamRowCount; ++i) {
        const uint32_t index = propmap::kParamRows[i].index;
        indices.insert(index);
        indices.insert(index ^ C2Param::DIR_OUTPUT);
        indices.insert(index ^ C2Param::FLEX_FLAG);
        indices.insert(index | (3u << C2Param::STREAM_ID_SHIFT));
        indices.insert((index & ~C2Param::KIND_MASK) | C2Param::INFO);
    }
    for (uint32_t type : KX2ParamRegistry::ListParams()) {
        indices.insert(type);
        indices.insert(type ^ C2Param::FLEX_FLAG);
        indices.insert(type | (5u << C2Param::STREAM_ID_SHIFT));
    }
    return std::vector<uint32_t>(indices.begin(), indices.end());
}

TEST(PropMapFuzz, MalformedParamsThroughEveryConversion) {
    KX2CodecPropMap* map = KX2CodecPropMap::Get();
    ASSERT_NE(map, nullptr);
    std::mt19937 rng(20261226);
    std::vector<uint32_t> propIds;
    for (size_t i = 0; i < propmap::kFieldRowCount; ++i)
        propIds.push_back(propmap::kFieldRows[i].propId);
    for (uint32_t id = 0; id < 100; ++id) propIds.push_back(id);

    for (uint32_t index : Indices()) {
        for (uint32_t size = 0; size <= 140; ++size) {
            SCOPED_TRACE(testing::Message() << std::hex << index << " size " << std::dec << size);
            for (int round = 0; round < 3; ++round) {
                std::vector<KX2CodecPropValue> values;
                const int n = int(rng() % 6);
                for (int i = 0; i < n; ++i) {
                    values.emplace_back(propIds[rng() % propIds.size()], RandomValue(&rng));
                }
                {
                    RawParam p(size, index, &rng);
                    const size_t alloc = size < 8 ? 8 : size;
                    std::vector<uint8_t> before(p.mem, p.mem + alloc);
                    (void)map->convertToProp(p.get());
                    (void)map->convertToParam(p.get(), values);
                    for (size_t i = 0; i < alloc; ++i) {
                        if (before[i] != p.mem[i] && !Writable(index, uint32_t(i))) {
                            ADD_FAILURE() << "byte " << i << " changed";
                            break;
                        }
                    }
                    EXPECT_EQ(p.get()->size(), size);
                    EXPECT_EQ(uint32_t(p.get()->index()), index);
                    (void)map->convertToProp(p.get());
                }
                {
                    RawParam p(size, index, &rng);
                    (void)KX2ParamUpdater::ToProps(p.get());
                    (void)KX2ParamUpdater::UpdateFromProps(p.get(), values);
                    EXPECT_EQ(p.get()->size(), size);
                    EXPECT_EQ(uint32_t(p.get()->index()), index);
                    (void)KX2ParamDebug::String(p.get());
                }
                (void)map->convertToParam(C2Param::Index(index), values);
                (void)KX2ParamUpdater::FromProps(C2Param::Index(index), values);
                (void)KX2ParamDebug::String(values);
            }
        }
        (void)map->convertToProp(C2Param::Index(index));
    }
}

// The map's struct descriptions as a reflector, as the component store's.
class MapReflector : public C2ParamReflector {
  public:
    std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex core) const override {
        return KX2CodecPropMap::Get()->describeParam(core);
    }
};

// Supported-values queries name any field place a client likes: locating it
// through either reflector finds only fields at exactly that place.
TEST(PropMapFuzz, FieldLookupsOfAnyPlace) {
    std::mt19937 rng(7);
    std::vector<std::shared_ptr<C2ParamReflector>> reflectors = {std::make_shared<MapReflector>(),
                                                                 KX2ParamRegistry::Reflector()};
    std::vector<uint32_t> indices = Indices();
    for (const auto& reflector : reflectors) {
        for (uint32_t index : indices) {
            for (int i = 0; i < 200; ++i) {
                const uint32_t offset = rng() % 80;
                const uint32_t size = rng() % 12;
                auto found =
                    C2FieldUtils::locateField(C2ParamField(index, offset, size), reflector);
                for (const auto& info : found) {
                    EXPECT_EQ(info.offset(), offset);
                    EXPECT_EQ(info.size(), size);
                }
            }
            (void)C2FieldUtils::enumerateFields(*C2Param::Alloc(8, index), reflector);
        }
    }
}

}  // namespace
}  // namespace kx2
