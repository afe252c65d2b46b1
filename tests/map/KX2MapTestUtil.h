// Value builders and parameter helpers shared by the translation map tests.
#pragma once

#include <C2Param.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "params/KX2Value.h"

namespace kx2test {

// Builds the expected and input values of the map tests, reads and writes raw parameter fields,
// and compares results. U32, I32, U64 and F32 wrap one C2Value in a one-element list, so the
// element's type tag travels with the number and U32(5) is not the same value as I32(5). At and
// Put go through Bytes to address a field by its byte offset, and SameValue reports the first
// difference it meets as the assertion's message.
inline kx2::KX2Value U32(uint32_t v) { return kx2::KX2Value(std::vector<C2Value>{C2Value(v)}); }
inline kx2::KX2Value I32(int32_t v) { return kx2::KX2Value(std::vector<C2Value>{C2Value(v)}); }
inline kx2::KX2Value U64(uint64_t v) { return kx2::KX2Value(std::vector<C2Value>{C2Value(v)}); }
inline kx2::KX2Value F32(float v) { return kx2::KX2Value(std::vector<C2Value>{C2Value(v)}); }
inline kx2::KX2Value Floats(std::vector<float> vs) {
    std::vector<C2Value> elements;
    for (float v : vs) elements.emplace_back(v);
    return kx2::KX2Value(elements);
}
inline kx2::KX2Value Text(const std::string& s) { return kx2::KX2Value(s); }
// Marks a property that must not come out of the parameter.
inline kx2::KX2Value None() { return kx2::KX2Value(); }

inline const uint8_t* Bytes(const C2Param* p) { return reinterpret_cast<const uint8_t*>(p); }
inline uint8_t* Bytes(C2Param* p) { return reinterpret_cast<uint8_t*>(p); }

// The offset counts from the start of the parameter, header included, so a first field is at 8.
// The copy avoids alignment and aliasing trouble; nothing checks that offset + sizeof(T) lies
// within the parameter.
template <typename T>
T At(const C2Param* p, uint32_t offset) {
    T v;
    std::memcpy(&v, Bytes(p) + offset, sizeof(T));
    return v;
}

// T decides how many bytes are written, so name it explicitly when the literal's own type differs
// from the field's.
template <typename T>
void Put(C2Param* p, uint32_t offset, T v) {
    std::memcpy(Bytes(p) + offset, &v, sizeof(T));
}

// Same type and same elements (floats compared as floats), or same text.
inline ::testing::AssertionResult SameValue(const kx2::KX2Value& got, const kx2::KX2Value& want) {
    if (got.type != want.type) {
        return ::testing::AssertionFailure() << "type " << got.type << ", expected " << want.type;
    }
    if (got.string != want.string) {
        return ::testing::AssertionFailure()
               << "text \"" << got.string << "\", expected \"" << want.string << "\"";
    }
    if (got.values.size() != want.values.size()) {
        return ::testing::AssertionFailure()
               << got.values.size() << " elements, expected " << want.values.size();
    }
    for (size_t i = 0; i < got.values.size(); ++i) {
        const C2Value& g = got.values[i];
        const C2Value& w = want.values[i];
        if (g.type() != w.type()) {
            return ::testing::AssertionFailure()
                   << "element " << i << " type " << g.type() << ", expected " << w.type();
        }
        // As floats, 0.0 equals -0.0 and a NaN equals nothing, not even itself; the other types
        // compare the 64-bit payload.
        bool same = g.type() == C2Value::FLOAT ? g.primitive().fp == w.primitive().fp
                                               : g.primitive().u64 == w.primitive().u64;
        if (!same) {
            return ::testing::AssertionFailure()
                   << "element " << i << " is " << g.primitive().u64 << " (float "
                   << g.primitive().fp << "), expected " << w.primitive().u64 << " (float "
                   << w.primitive().fp << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace kx2test
