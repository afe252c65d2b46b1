// The value of one codec property, a property id with its value, and the
// supported values of a property.
//
// Plain value types: no threads, no locks. Copies are independent except for
// a blob, whose bytes are shared (they never change after construction).
#pragma once

#include <C2Param.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/KX2InlineVector.h"

namespace kx2 {

class KX2Value {
  public:
    // Value types, in C2FieldDescriptor::type_t numbering.
    static constexpr uint32_t kTypeInt32 = 1;
    static constexpr uint32_t kTypeUint32 = 2;
    static constexpr uint32_t kTypeCntr32 = 3;
    static constexpr uint32_t kTypeInt64 = 4;
    static constexpr uint32_t kTypeUint64 = 5;
    static constexpr uint32_t kTypeCntr64 = 6;
    static constexpr uint32_t kTypeFloat = 7;
    static constexpr uint32_t kTypeString = 0x100;
    static constexpr uint32_t kTypeBlob = 0x101;
    // A value that holds nothing.
    static constexpr uint32_t kTypeEmpty = 0xFFFFFFFF;

    // A heap copy of a byte buffer, freed with its last owner.
    class Blob {
      public:
        // Copies `size` bytes of `data`; a null `data` gives `size` zero bytes.
        // When the bytes cannot be allocated the blob is empty (size 0).
        Blob(const unsigned char* data, uint64_t size);
        ~Blob();
        Blob(const Blob&) = delete;
        Blob& operator=(const Blob&) = delete;

        const unsigned char* data() const { return mData; }
        uint64_t size() const { return mSize; }

      private:
        unsigned char* mData;
        uint64_t mSize;
    };

    // An empty value.
    KX2Value();
    // A numeric value: one element per C2Value, in order, the value taking
    // the type of each element appended (one element gives its type).
    explicit KX2Value(const std::vector<C2Value>& elements);
    // A numeric value of one element, of the element's type.
    explicit KX2Value(const C2Value& element);
    // A STRING value without elements.
    explicit KX2Value(const std::string& text);
    // A BLOB value holding a copy of `size` bytes of `data` (zeros for null).
    KX2Value(const unsigned char* data, unsigned long size);

    KX2Value(const KX2Value&) = default;
    KX2Value& operator=(const KX2Value&) = default;
    KX2Value(KX2Value&&) = default;
    KX2Value& operator=(KX2Value&&) = default;

    // Element `index` (element 0 when `index` is past the end) as the low 32
    // bits of its primitive. INT32, UINT32, INT64, UINT64 and FLOAT elements
    // are read; anything else, or a value without elements, logs and gives 0.
    uint32_t getU32Val(size_t index = 0) const;

    // Element `index` (element 0 when past the end) as a float: a FLOAT
    // element gives its value, an integer element its number converted
    // (30 gives 30.0f); anything else, or no element, logs and gives 0.
    float getFloat(size_t index = 0) const;

    // Makes element 0 a UINT32 element holding `v` when it holds an INT32,
    // UINT32, INT64 or UINT64; `type` keeps its value. Anything else, or a
    // value without elements, logs and changes nothing.
    void setU32Val(uint32_t v);

    // The text form (at most 127 characters); `namer`, when set, names each
    // integer element.
    std::string debugString(std::function<std::string(unsigned int)> namer) const;

    // Logs "<label>: <text>" at debug priority when bit 0 of the log mask is set.
    void print(const std::string& label) const;

    // A property holds one number, a few at most: they stay in place.
    using Elements = KX2InlineVector<C2Value, 2>;

    uint32_t type;
    Elements values;
    std::string string;
    std::shared_ptr<Blob> blob;
};

// A property id with its value: how values travel between parameters and the
// property store.
struct KX2CodecPropValue {
    KX2CodecPropValue() : id(0) {}
    KX2CodecPropValue(uint32_t propId, KX2Value v) : id(propId), value(std::move(v)) {}

    uint32_t id;
    KX2Value value;
};

// The supported values of one property: at most one RANGE or VALUES element
// in the capability tables; no element means nothing is declared.
class KX2PropRange {
  public:
    KX2PropRange() = default;
    explicit KX2PropRange(std::vector<C2FieldSupportedValues> elements);
    KX2PropRange(const KX2PropRange&) = default;
    KX2PropRange& operator=(const KX2PropRange&) = default;
    KX2PropRange(KX2PropRange&&) = default;
    KX2PropRange& operator=(KX2PropRange&&) = default;

    // A copy of element `i`, element 0 when `i` is past the end, an EMPTY
    // record when there is no element.
    C2FieldSupportedValues get(uint32_t i) const;

    // Logs the text of all elements at debug priority when bit 1 of the log
    // mask is set.
    void print() const;

    std::vector<C2FieldSupportedValues> values;
};

}  // namespace kx2
