// Checks a capability table against an expected table written out in a test:
// one row per entry with its default, range or values, flags, stored class,
// related properties and whether it carries rules.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "params/KX2CodecCapabilities.h"

namespace kx2test {

constexpr uint32_t kTI32 = 1;      // INT32
constexpr uint32_t kTU32 = 2;      // UINT32
constexpr uint32_t kTStr = 0x100;  // STRING

struct WantEntry {
    uint32_t id;
    uint32_t type;         // of the default
    int64_t number;        // numeric default
    std::string text;      // STRING default
    bool isRange;          // RANGE {min, max, step}; else VALUES
    uint32_t elementType;  // of the range's or list's primitives
    std::vector<int64_t> numbers;
    bool e, s, v;  // enabledByDefault, isStatic, isVolatile
    uint32_t entryClass;
    std::vector<uint32_t> related;
    bool rules;  // conflict checker and updater
};

inline WantEntry Num(uint32_t id, uint32_t type, int64_t def, bool isRange, uint32_t elem,
                     std::vector<int64_t> numbers, bool e = true,
                     std::vector<uint32_t> related = {}, bool rules = false) {
    WantEntry w{id, type, def, "", isRange, elem, std::move(numbers), e, true, false, 2, {}, rules};
    w.related = std::move(related);
    return w;
}

// The same entry with another stored class.
inline WantEntry WithClass(WantEntry w, uint32_t entryClass) {
    w.entryClass = entryClass;
    return w;
}

inline WantEntry Text(uint32_t id, std::string text) {
    return {id, kTStr, 0, std::move(text), true, kTU32, {0, 0, 1}, true, true, false, 2, {}, false};
}

// The primitive `p` read as a number of `elementType`.
inline int64_t Read(const C2Value::Primitive& p, uint32_t elementType) {
    return elementType == kTI32 ? int64_t(p.i32) : int64_t(p.u32);
}

inline void ExpectEntry(const kx2::KX2CodecCapDescriptor& got, const WantEntry& want) {
    SCOPED_TRACE("property " + std::to_string(want.id));
    EXPECT_EQ(got.value.id, want.id);
    EXPECT_EQ(got.value.value.type, want.type);
    if (want.type == kTStr) {
        EXPECT_EQ(got.value.value.string, want.text);
        EXPECT_TRUE(got.value.value.values.empty());
    } else {
        ASSERT_EQ(got.value.value.values.size(), 1u);
        const C2Value& element = got.value.value.values[0];
        EXPECT_EQ(uint32_t(element.type()), want.type);
        EXPECT_EQ(Read(element.primitive(), want.type), want.number);
    }

    ASSERT_EQ(got.range.values.size(), 1u);
    const C2FieldSupportedValues& range = got.range.values[0];
    if (want.isRange) {
        ASSERT_EQ(range.type, C2FieldSupportedValues::RANGE);
        ASSERT_EQ(want.numbers.size(), 3u);
        EXPECT_EQ(Read(range.range.min, want.elementType), want.numbers[0]);
        EXPECT_EQ(Read(range.range.max, want.elementType), want.numbers[1]);
        EXPECT_EQ(Read(range.range.step, want.elementType), want.numbers[2]);
        EXPECT_EQ(range.range.num.u32, 1u);
        EXPECT_EQ(range.range.denom.u32, 1u);
    } else {
        ASSERT_EQ(range.type, C2FieldSupportedValues::VALUES);
        std::vector<int64_t> values;
        for (const C2Value::Primitive& p : range.values)
            values.push_back(Read(p, want.elementType));
        EXPECT_EQ(values, want.numbers);
        // A uint32 list holds no sign bits above its 32 bits.
        if (want.elementType == kTU32) {
            for (const C2Value::Primitive& p : range.values) EXPECT_EQ(p.u64 >> 32, 0u);
        }
    }

    EXPECT_EQ(got.enabledByDefault, want.e);
    EXPECT_EQ(got.isStatic, want.s);
    EXPECT_EQ(got.isVolatile, want.v);
    EXPECT_EQ(got.tag, want.entryClass);

    std::vector<uint32_t> keys;
    for (const auto& dep : got.dependencies) {
        keys.push_back(dep.first);
        EXPECT_EQ(dep.second.depType, 0u);
        EXPECT_TRUE(dep.second.rangePairs.empty());
    }
    std::vector<uint32_t> related = want.related;
    std::sort(keys.begin(), keys.end());
    std::sort(related.begin(), related.end());
    EXPECT_EQ(keys, related);

    EXPECT_EQ(bool(got.conflictChecker), want.rules);
    EXPECT_EQ(bool(got.updater), want.rules);
    ASSERT_TRUE(got.validator);
    EXPECT_TRUE(got.validator(kx2::KX2Value()));
    EXPECT_TRUE(got.validator(kx2::KX2Value(std::string("anything"))));
}

// The table holds exactly the expected entries.
inline void ExpectTable(const kx2::KX2CodecCapabilities& caps, const std::vector<WantEntry>& want) {
    EXPECT_EQ(caps.mPropCaps.size(), want.size());
    for (const WantEntry& w : want) {
        auto it = caps.mPropCaps.find(w.id);
        if (it == caps.mPropCaps.end()) {
            ADD_FAILURE() << "no entry for property " << w.id;
            continue;
        }
        ASSERT_TRUE(it->second);
        ExpectEntry(*it->second, w);
    }
}

}  // namespace kx2test
