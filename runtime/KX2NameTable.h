// A constant table of names for the values of an enumeration, and its lookup.
// The text units of the library keep their tables as data and look them up
// through this one function.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx2 {

struct KX2Name {
    uint32_t value;
    const char* text;
};

// The text of `value`, or `missing` when the table has no row for it.
template <size_t N>
constexpr const char* FindName(const KX2Name (&table)[N], uint32_t value,
                               const char* missing = nullptr) {
    for (const KX2Name& n : table) {
        if (n.value == value) return n.text;
    }
    return missing;
}

}  // namespace kx2
