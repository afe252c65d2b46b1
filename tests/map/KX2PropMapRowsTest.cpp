// The rows the map is built from hold together: every row of a parameter is
// adjacent to the others, lies inside the parameter the map builds, overlaps
// no other field, and has its own place in the parameter's property list.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "params/map/KX2CodecPropMapTable.h"

namespace kx2 {
namespace {

using namespace propmap;

TEST(PropMapRows, EveryParameterHoldsItsFields) {
    std::set<uint32_t> seen;
    for (size_t p = 0; p < kParamRowCount; ++p) {
        const ParamRow& param = kParamRows[p];
        SCOPED_TRACE(testing::Message() << std::hex << param.index);
        EXPECT_TRUE(seen.insert(param.index).second) << "listed twice";

        std::vector<const FieldRow*> rows;
        size_t first = kFieldRowCount;
        for (size_t f = 0; f < kFieldRowCount; ++f) {
            if (kFieldRows[f].index != param.index) continue;
            if (rows.empty()) first = f;
            EXPECT_EQ(f, first + rows.size()) << "rows of one parameter must be adjacent";
            rows.push_back(&kFieldRows[f]);
        }
        ASSERT_FALSE(rows.empty());

        std::set<uint32_t> positions;
        std::set<uint32_t> bytes;
        for (const FieldRow* row : rows) {
            bool array = row->kind == ValueKind::Chars || row->kind == ValueKind::Floats;
            EXPECT_GE(row->offset, 8u);
            EXPECT_EQ(row->offset % row->size, 0u) << "natural alignment";
            EXPECT_LE(row->offset + (array ? 0 : row->size), param.buildSize);
            EXPECT_TRUE(positions.insert(row->listPos).second);
            EXPECT_LT(row->listPos, rows.size());
            for (uint32_t b = row->offset; b < row->offset + row->size; ++b) {
                EXPECT_TRUE(bytes.insert(b).second) << "fields overlap at " << b;
            }
        }
    }
    for (size_t f = 0; f < kFieldRowCount; ++f) {
        EXPECT_TRUE(seen.count(kFieldRows[f].index)) << std::hex << kFieldRows[f].index;
    }
}

TEST(PropMapRows, StructRowsAreDistinct) {
    std::set<uint32_t> cores;
    for (size_t i = 0; i < kStructRowCount; ++i) {
        EXPECT_TRUE(cores.insert(kStructRows[i].coreIndex).second);
        EXPECT_FALSE(kStructRows[i].fields().empty()) << kStructRows[i].name;
    }
    EXPECT_EQ(cores.size(), 34u);
}

}  // namespace
}  // namespace kx2
