// Host stand-in for the Codec2 parameter model: the parameter header and its
// index arithmetic, values and primitives, and the reflection records (field,
// struct and parameter descriptors, supported values, field identities).
// Written for this project from what the library uses.
#pragma once

#include <C2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Counters: unsigned values that wrap around (work ordinals, counter fields).
// ---------------------------------------------------------------------------
template <typename T>
class c2_cntr_t {
    static_assert(std::is_unsigned<T>::value, "counters are unsigned");

  public:
    c2_cntr_t() = default;
    constexpr c2_cntr_t(T value) : mValue(value) {}  // NOLINT: implicit on purpose

    // The raw value, as stored, and as its unsigned form.
    constexpr T peek() const { return mValue; }
    constexpr T peeku() const { return mValue; }
    // The signed distance from `other` to this counter, modulo its width.
    constexpr typename std::make_signed<T>::type distance(c2_cntr_t other) const {
        return static_cast<typename std::make_signed<T>::type>(T(mValue - other.mValue));
    }

    c2_cntr_t& operator+=(c2_cntr_t o) {
        mValue = T(mValue + o.mValue);
        return *this;
    }
    c2_cntr_t& operator-=(c2_cntr_t o) {
        mValue = T(mValue - o.mValue);
        return *this;
    }
    c2_cntr_t& operator++() {
        ++mValue;
        return *this;
    }
    c2_cntr_t operator++(int) {
        c2_cntr_t r = *this;
        ++mValue;
        return r;
    }
    friend constexpr c2_cntr_t operator+(c2_cntr_t a, c2_cntr_t b) {
        return T(a.mValue + b.mValue);
    }
    friend constexpr c2_cntr_t operator-(c2_cntr_t a, c2_cntr_t b) {
        return T(a.mValue - b.mValue);
    }
    friend constexpr bool operator==(c2_cntr_t a, c2_cntr_t b) { return a.mValue == b.mValue; }
    friend constexpr bool operator!=(c2_cntr_t a, c2_cntr_t b) { return a.mValue != b.mValue; }
    // Ordered as the counters were issued: a precedes b when b is less than
    // half the range ahead of it.
    friend constexpr bool operator<(c2_cntr_t a, c2_cntr_t b) { return b.distance(a) > 0; }
    friend constexpr bool operator>(c2_cntr_t a, c2_cntr_t b) { return b < a; }
    friend constexpr bool operator<=(c2_cntr_t a, c2_cntr_t b) { return !(b < a); }
    friend constexpr bool operator>=(c2_cntr_t a, c2_cntr_t b) { return !(a < b); }

  private:
    T mValue;
};

typedef c2_cntr_t<uint32_t> c2_cntr32_t;
typedef c2_cntr_t<uint64_t> c2_cntr64_t;
static_assert(sizeof(c2_cntr32_t) == 4 && sizeof(c2_cntr64_t) == 8, "counter sizes");

// A 32-bit boolean, as parameters store it.
enum c2_bool_t : uint32_t {
    C2_FALSE = 0,
    C2_TRUE = 1,
};

// ---------------------------------------------------------------------------
// C2Param: the 8-byte header every parameter starts with.
// ---------------------------------------------------------------------------
struct C2Param {
  public:
    // Bits of a full index.
    enum : uint32_t {
        KIND_MASK = 0xC0000000,
        DIR_MASK = 0x30000000,
        DIR_SHIFT = 28,
        STREAM_FLAG = 0x02000000,
        STREAM_ID_MASK = 0x01FE0000,
        STREAM_ID_SHIFT = 17,
        MAX_STREAM_ID = STREAM_ID_MASK >> STREAM_ID_SHIFT,
        FLEX_FLAG = 0x00010000,
        TYPE_INDEX_MASK = 0x0000FFFF,
        CORE_INDEX_MASK = 0x0001FFFF,
        TYPE_MASK = 0xFE01FFFF,
        TYPE_INDEX_VENDOR_START = 0x8000,
        // An index no parameter has (kind none, direction none): marks a parameter invalid.
        INVALID_INDEX = 0x30000000 | TYPE_INDEX_MASK,
    };

    // The kind of a parameter (bits 31-30). NONE is a plain struct.
    enum kind_t : uint32_t {
        NONE = 0,
        TUNING = 0x40000000,
        SETTING = 0x80000000,
        INFO = 0xC0000000,
    };

    // The direction of a parameter (bits 29-28).
    enum direction_t : uint32_t {
        DIR_INPUT = 0x00000000,
        DIR_OUTPUT = 0x10000000,
        DIR_GLOBAL = 0x20000000,
        DIR_UNDEFINED = 0x30000000,
    };

    // The core index: the type index and the flexible flag. Built from any
    // index; only the low 17 bits count.
    class CoreIndex {
      public:
        constexpr CoreIndex(uint32_t index = 0) : mIndex(index) {}  // NOLINT: implicit
        constexpr uint32_t coreIndex() const { return mIndex & CORE_INDEX_MASK; }
        constexpr uint32_t typeIndex() const { return mIndex & TYPE_INDEX_MASK; }
        constexpr bool isFlexible() const { return mIndex & FLEX_FLAG; }
        constexpr bool isVendor() const { return typeIndex() >= TYPE_INDEX_VENDOR_START; }
        constexpr operator uint32_t() const { return coreIndex(); }  // NOLINT: implicit

      protected:
        uint32_t mIndex;
    };

    // The type: the full index without its stream id.
    class Type : public CoreIndex {
      public:
        constexpr Type(uint32_t index = 0) : CoreIndex(index) {}  // NOLINT: implicit
        constexpr uint32_t type() const { return mIndex & TYPE_MASK; }
        constexpr kind_t kind() const { return kind_t(mIndex & KIND_MASK); }
        constexpr direction_t direction() const { return direction_t(mIndex & DIR_MASK); }
        constexpr bool forInput() const { return direction() == DIR_INPUT; }
        constexpr bool forOutput() const { return direction() == DIR_OUTPUT; }
        constexpr bool isGlobal() const { return direction() == DIR_GLOBAL; }
        constexpr bool forStream() const { return !isGlobal() && (mIndex & STREAM_FLAG); }
        // A directed parameter without the stream flag belongs to a port.
        constexpr bool forPort() const { return !isGlobal() && !(mIndex & STREAM_FLAG); }
        constexpr operator uint32_t() const { return type(); }  // NOLINT: implicit
    };

    // The full index.
    class Index : public Type {
      public:
        constexpr Index(uint32_t index = 0) : Type(index) {}  // NOLINT: implicit
        constexpr uint32_t index() const { return mIndex; }
        constexpr unsigned stream() const {
            return forStream() ? (mIndex & STREAM_ID_MASK) >> STREAM_ID_SHIFT : 0u;
        }
        // The same index for another stream; false (and unchanged) for a
        // parameter that is not a stream parameter or an id out of range.
        bool setStream(unsigned stream) {
            if (!forStream() || stream > MAX_STREAM_ID) return false;
            mIndex = (mIndex & ~uint32_t(STREAM_ID_MASK)) | (uint32_t(stream) << STREAM_ID_SHIFT);
            return true;
        }
        constexpr Index withStream(unsigned stream) const {
            return forStream() && stream <= MAX_STREAM_ID
                       ? Index((mIndex & ~uint32_t(STREAM_ID_MASK)) |
                               (uint32_t(stream) << STREAM_ID_SHIFT))
                       : *this;
        }
        constexpr operator uint32_t() const { return mIndex; }  // NOLINT: implicit
    };

    // Header.
    size_t size() const { return _mSize; }
    Index index() const { return Index(_mIndex); }
    CoreIndex coreIndex() const { return CoreIndex(_mIndex); }
    Type type() const { return Type(_mIndex); }
    kind_t kind() const { return index().kind(); }
    bool forStream() const { return index().forStream(); }
    bool forPort() const { return index().forPort(); }
    bool forInput() const { return index().forInput(); }
    bool forOutput() const { return index().forOutput(); }
    bool isGlobal() const { return index().isGlobal(); }
    bool isFlexible() const { return index().isFlexible(); }
    bool isVendor() const { return index().isVendor(); }
    unsigned stream() const { return index().stream(); }

    // A parameter is valid while it holds at least its header and a real index.
    bool isValid() const { return _mSize >= sizeof(C2Param) && _mIndex != INVALID_INDEX; }
    explicit operator bool() const { return isValid(); }
    // Marks the parameter as not valid (a query that could not be answered).
    void invalidate() { _mIndex = INVALID_INDEX; }

    // Same size, same index and same contents.
    bool operator==(const C2Param& o) const {
        return _mSize == o._mSize && std::memcmp(this, &o, _mSize) == 0;
    }
    bool operator!=(const C2Param& o) const { return !(*this == o); }

    // Copies the contents of another parameter of the same index and size;
    // false (and nothing changed) otherwise.
    bool updateFrom(const C2Param& o) {
        if (o._mSize != _mSize || o._mIndex != _mIndex) return false;
        std::memcpy(this, &o, _mSize);
        return true;
    }

    // A new parameter of `size` bytes (header included) with the header set
    // to (size, index) and every other byte zero. Null when the size cannot
    // hold the header or does not fit the 32-bit size word.
    static std::unique_ptr<C2Param> Alloc(size_t size, uint32_t index);
    // A new parameter of the same size and contents. Null for a parameter
    // whose size cannot hold its header.
    static std::unique_ptr<C2Param> Copy(const C2Param& param);
    // Shared forms of the same.
    static std::shared_ptr<C2Param> AllocShared(size_t size, uint32_t index) {
        return std::shared_ptr<C2Param>(Alloc(size, index));
    }

    // Parameters are made with sizes known only at run time; every one comes
    // from this allocation and goes back through the unsized delete below, so
    // `delete` through any parameter pointer matches it even with sized
    // deallocation.
    // The allocation does not throw: a failed `new` of a parameter yields null.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* ptr) noexcept;
    // Placement forms for parameters built in storage the caller owns.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
    static void* operator new[](size_t) = delete;
    static void operator delete[](void*) = delete;

  protected:
    C2Param(uint32_t size, uint32_t index) : _mSize(size), _mIndex(index) {}
    C2Param(const C2Param&) = default;
    C2Param& operator=(const C2Param&) = default;

    void setIndex(uint32_t index) { _mIndex = index; }
    void setSize(uint32_t size) { _mSize = size; }

  private:
    friend struct _C2ParamInspector;
    uint32_t _mSize;
    uint32_t _mIndex;
};
static_assert(sizeof(C2Param) == 8, "the parameter header is 8 bytes");
static_assert(std::is_trivially_destructible<C2Param>::value, "parameters are raw memory");

// The parameter kinds. Each is only a header; the structs come from the
// parameter templates.
struct C2Info : public C2Param {
    enum : uint32_t { PARAM_KIND = C2Param::INFO };

  protected:
    using C2Param::C2Param;
};

struct C2Setting : public C2Param {
    enum : uint32_t { PARAM_KIND = C2Param::SETTING };

  protected:
    using C2Param::C2Param;
};

struct C2Tuning : public C2Setting {
    enum : uint32_t { PARAM_KIND = C2Param::TUNING };

  protected:
    using C2Setting::C2Setting;
};

// Access to the raw header words, for the parameter utilities.
struct _C2ParamInspector {
    static uint32_t GetSize(const C2Param& p) { return p._mSize; }
    static uint32_t GetIndex(const C2Param& p) { return p._mIndex; }
    static void SetSize(C2Param& p, uint32_t size) { p._mSize = size; }
    static void SetIndex(C2Param& p, uint32_t index) { p._mIndex = index; }
};

// ---------------------------------------------------------------------------
// Values.
// ---------------------------------------------------------------------------
class C2Value {
  public:
    enum type_t : uint32_t {
        NO_INIT = 0,
        INT32 = 1,
        UINT32 = 2,
        CNTR32 = 3,
        INT64 = 4,
        UINT64 = 5,
        CNTR64 = 6,
        FLOAT = 7,
    };

    // 64 bits holding one number of any primitive type. Storing a narrower
    // member clears all 64 bits first, so reading a wider member afterwards
    // gives the number zero-extended, never stale bytes.
    union Primitive {
        int32_t i32;
        uint32_t u32;
        c2_cntr32_t c32;
        int64_t i64;
        uint64_t u64;
        c2_cntr64_t c64;
        float fp;

        constexpr Primitive() : u64(0) {}
        Primitive(int32_t v) : u64(0) { i32 = v; }      // NOLINT: implicit
        Primitive(uint32_t v) : u64(0) { u32 = v; }     // NOLINT: implicit
        Primitive(c2_cntr32_t v) : u64(0) { c32 = v; }  // NOLINT: implicit
        constexpr Primitive(int64_t v) : i64(v) {}      // NOLINT: implicit
        constexpr Primitive(uint64_t v) : u64(v) {}     // NOLINT: implicit
        constexpr Primitive(c2_cntr64_t v) : c64(v) {}  // NOLINT: implicit
        Primitive(float v) : u64(0) { fp = v; }         // NOLINT: implicit
        // Doubles are stored as floats.
        Primitive(double v) : u64(0) { fp = float(v); }  // NOLINT: implicit
        // The other 64-bit integer spellings (long long where int64_t is long).
        template <typename T,
                  typename std::enable_if_t<std::is_integral<T>::value && sizeof(T) == 8 &&
                                                !std::is_same<T, int64_t>::value &&
                                                !std::is_same<T, uint64_t>::value,
                                            int> = 0>
        constexpr Primitive(T v) : u64(uint64_t(v)) {}  // NOLINT: implicit

        template <typename T>
        const T& ref() const;
        template <typename T>
        T& ref();
    };

    C2Value() : mType(NO_INIT) {}
    C2Value(int32_t v) : mType(INT32), mValue(v) {}       // NOLINT: implicit
    C2Value(uint32_t v) : mType(UINT32), mValue(v) {}     // NOLINT: implicit
    C2Value(c2_cntr32_t v) : mType(CNTR32), mValue(v) {}  // NOLINT: implicit
    C2Value(int64_t v) : mType(INT64), mValue(v) {}       // NOLINT: implicit
    C2Value(uint64_t v) : mType(UINT64), mValue(v) {}     // NOLINT: implicit
    C2Value(c2_cntr64_t v) : mType(CNTR64), mValue(v) {}  // NOLINT: implicit
    C2Value(float v) : mType(FLOAT), mValue(v) {}         // NOLINT: implicit
    C2Value(double v) : mType(FLOAT), mValue(v) {}        // NOLINT: implicit
    C2Value(type_t type, const Primitive& value) : mType(type), mValue(value) {}

    type_t type() const { return mType; }
    const Primitive& primitive() const { return mValue; }

    // Reads the value when T is its type; false (and nothing written) otherwise.
    template <typename T>
    bool get(T* value) const;

  private:
    type_t mType;
    Primitive mValue;
};
static_assert(sizeof(C2Value::Primitive) == 8, "a primitive is 64 bits");

template <>
inline const int32_t& C2Value::Primitive::ref<int32_t>() const {
    return i32;
}
template <>
inline const uint32_t& C2Value::Primitive::ref<uint32_t>() const {
    return u32;
}
template <>
inline const c2_cntr32_t& C2Value::Primitive::ref<c2_cntr32_t>() const {
    return c32;
}
template <>
inline const int64_t& C2Value::Primitive::ref<int64_t>() const {
    return i64;
}
template <>
inline const uint64_t& C2Value::Primitive::ref<uint64_t>() const {
    return u64;
}
template <>
inline const c2_cntr64_t& C2Value::Primitive::ref<c2_cntr64_t>() const {
    return c64;
}
template <>
inline const float& C2Value::Primitive::ref<float>() const {
    return fp;
}
template <>
inline int32_t& C2Value::Primitive::ref<int32_t>() {
    return i32;
}
template <>
inline uint32_t& C2Value::Primitive::ref<uint32_t>() {
    return u32;
}
template <>
inline c2_cntr32_t& C2Value::Primitive::ref<c2_cntr32_t>() {
    return c32;
}
template <>
inline int64_t& C2Value::Primitive::ref<int64_t>() {
    return i64;
}
template <>
inline uint64_t& C2Value::Primitive::ref<uint64_t>() {
    return u64;
}
template <>
inline c2_cntr64_t& C2Value::Primitive::ref<c2_cntr64_t>() {
    return c64;
}
template <>
inline float& C2Value::Primitive::ref<float>() {
    return fp;
}

namespace c2_detail {
template <typename T>
struct ValueTypeOf;
template <>
struct ValueTypeOf<int32_t> {
    static constexpr C2Value::type_t value = C2Value::INT32;
};
template <>
struct ValueTypeOf<uint32_t> {
    static constexpr C2Value::type_t value = C2Value::UINT32;
};
template <>
struct ValueTypeOf<c2_cntr32_t> {
    static constexpr C2Value::type_t value = C2Value::CNTR32;
};
template <>
struct ValueTypeOf<int64_t> {
    static constexpr C2Value::type_t value = C2Value::INT64;
};
template <>
struct ValueTypeOf<uint64_t> {
    static constexpr C2Value::type_t value = C2Value::UINT64;
};
template <>
struct ValueTypeOf<c2_cntr64_t> {
    static constexpr C2Value::type_t value = C2Value::CNTR64;
};
template <>
struct ValueTypeOf<float> {
    static constexpr C2Value::type_t value = C2Value::FLOAT;
};
}  // namespace c2_detail

template <typename T>
bool C2Value::get(T* value) const {
    if (value == nullptr || mType != c2_detail::ValueTypeOf<T>::value) return false;
    *value = mValue.ref<T>();
    return true;
}

namespace c2_detail {
// The element type and extent of a declared member type: arrays (the
// zero-length flexible one included) by their elements, anything else as
// one element.
template <typename D, typename = void>
struct FieldElement {
    typedef D type;
    static constexpr uint32_t extent = 1;
};
template <typename D>
struct FieldElement<D, std::void_t<decltype(std::declval<D&>()[0])>> {
    typedef std::remove_cv_t<std::remove_reference_t<decltype(std::declval<D&>()[0])>> type;
    static constexpr uint32_t extent = uint32_t(sizeof(D) / sizeof(type));
};

}  // namespace c2_detail

// ---------------------------------------------------------------------------
// Field identity.
// ---------------------------------------------------------------------------

// A field's place inside a parameter (header included): offset and size of
// the field, or of one element of an array field.
struct _C2FieldId {
    constexpr _C2FieldId(uint32_t offset = 0, uint32_t size = 0) : mOffset(offset), mSize(size) {}
    constexpr uint32_t offset() const { return mOffset; }
    constexpr uint32_t size() const { return mSize; }
    constexpr bool operator==(const _C2FieldId& o) const {
        return mOffset == o.mOffset && mSize == o.mSize;
    }
    constexpr bool operator!=(const _C2FieldId& o) const { return !(*this == o); }
    constexpr bool operator<(const _C2FieldId& o) const {
        return mOffset < o.mOffset || (mOffset == o.mOffset && mSize < o.mSize);
    }

  private:
    uint32_t mOffset;
    uint32_t mSize;
};

// A field of a parameter: the parameter's full index, then the field's
// offset and size. Ordered by index, then offset, then size, all unsigned.
class C2ParamField {
  public:
    constexpr C2ParamField(uint32_t index = 0, uint32_t offset = 0, uint32_t size = 0)
        : mIndex(index), mFieldId(offset, size) {}
    C2ParamField(const C2Param& param, const _C2FieldId& field)
        : mIndex(param.index()), mFieldId(field) {}
    // The field at `field` of `param` (an array by its element size); the
    // pointer must lie inside the parameter.
    template <typename P, typename T>
    C2ParamField(const P* param, const T* field)
        : mIndex(param->index()),
          mFieldId(uint32_t(reinterpret_cast<const uint8_t*>(field) -
                            reinterpret_cast<const uint8_t*>(param)),
                   uint32_t(sizeof(typename c2_detail::FieldElement<T>::type))) {}

    constexpr C2Param::Index index() const { return C2Param::Index(mIndex); }
    constexpr uint32_t offset() const { return mFieldId.offset(); }
    constexpr uint32_t size() const { return mFieldId.size(); }
    constexpr _C2FieldId fieldId() const { return mFieldId; }

    constexpr bool operator==(const C2ParamField& o) const {
        return mIndex == o.mIndex && mFieldId == o.mFieldId;
    }
    constexpr bool operator!=(const C2ParamField& o) const { return !(*this == o); }
    constexpr bool operator<(const C2ParamField& o) const {
        return mIndex < o.mIndex || (mIndex == o.mIndex && mFieldId < o.mFieldId);
    }

  private:
    uint32_t mIndex;
    _C2FieldId mFieldId;
};

// ---------------------------------------------------------------------------
// Reflection.
// ---------------------------------------------------------------------------

// One field of a struct: its type, number of elements (0 for a flexible
// trailing array), name, named values, offset from the start of the struct
// and size of one element.
class C2FieldDescriptor {
  public:
    enum type_t : uint32_t {
        INT32 = C2Value::INT32,
        UINT32 = C2Value::UINT32,
        CNTR32 = C2Value::CNTR32,
        INT64 = C2Value::INT64,
        UINT64 = C2Value::UINT64,
        CNTR64 = C2Value::CNTR64,
        FLOAT = C2Value::FLOAT,
        STRING = 0x100,
        BLOB = 0x101,
        // A nested struct: this flag plus the nested struct's core index.
        STRUCT_FLAG = 0x20000,
    };

    typedef std::pair<C2String, C2Value::Primitive> NamedValueType;
    typedef std::vector<NamedValueType> NamedValuesType;

    C2FieldDescriptor(type_t type, uint32_t extent, C2String name, size_t offset, size_t size,
                      NamedValuesType namedValues = NamedValuesType())
        : mType(type),
          mExtent(extent),
          mName(std::move(name)),
          mNamedValues(std::move(namedValues)),
          mOffset(uint32_t(offset)),
          mSize(uint32_t(size)) {}

    type_t type() const { return mType; }
    uint32_t extent() const { return mExtent; }
    const C2String& name() const { return mName; }
    const NamedValuesType& namedValues() const { return mNamedValues; }
    // Offset from the start of the struct, and size of one element.
    uint32_t offset() const { return mOffset; }
    uint32_t size() const { return mSize; }

    bool isStruct() const { return mType & STRUCT_FLAG; }
    bool isFlexible() const { return mExtent == 0; }
    // The core index of a nested struct field (0 for other fields).
    C2Param::CoreIndex structCoreIndex() const {
        return C2Param::CoreIndex(isStruct() ? uint32_t(mType) & C2Param::CORE_INDEX_MASK : 0u);
    }

    static constexpr type_t StructType(uint32_t coreIndex) {
        return type_t(STRUCT_FLAG | (coreIndex & C2Param::CORE_INDEX_MASK));
    }

    // The named values of a reflectable enum (declared with C2ENUM); empty for
    // any other type.
    template <typename E>
    static NamedValuesType namedValuesFor(const E&);

  private:
    type_t mType;
    uint32_t mExtent;
    C2String mName;
    NamedValuesType mNamedValues;
    uint32_t mOffset;
    uint32_t mSize;
};

// A struct: its core index and its fields in declaration order.
class C2StructDescriptor {
  public:
    typedef std::vector<C2FieldDescriptor>::const_iterator field_iterator;

    C2StructDescriptor(C2Param::CoreIndex type, std::vector<C2FieldDescriptor> fields)
        : mType(type), mFields(std::move(fields)) {}
    // The descriptor of a declared struct, from its core index and field list.
    template <typename S>
    explicit C2StructDescriptor(const S*) : mType(S::CORE_INDEX), mFields(S::FieldList()) {}

    C2Param::CoreIndex coreIndex() const { return mType; }
    size_t numFields() const { return mFields.size(); }
    const std::vector<C2FieldDescriptor>& fields() const { return mFields; }
    field_iterator begin() const { return mFields.begin(); }
    field_iterator end() const { return mFields.end(); }

  private:
    C2Param::CoreIndex mType;
    std::vector<C2FieldDescriptor> mFields;
};

// A supported parameter: its full index, attribute word, name and the
// parameters it depends on.
class C2ParamDescriptor {
  public:
    enum attrib_t : uint32_t {
        IS_REQUIRED = 1u << 0,
        IS_PERSISTENT = 1u << 1,
        IS_STRICT = 1u << 2,
        IS_READ_ONLY = 1u << 3,
        IS_HIDDEN = 1u << 4,
        IS_INTERNAL = 1u << 5,
        IS_CONST = (1u << 6) | IS_READ_ONLY,
    };

    C2ParamDescriptor(C2Param::Index index, uint32_t attrib, C2String name,
                      std::vector<C2Param::Index> dependencies = {})
        : mIndex(index),
          mAttrib(attrib),
          mName(std::move(name)),
          mDependencies(std::move(dependencies)) {}

    C2Param::Index index() const { return mIndex; }
    uint32_t attrib() const { return mAttrib; }
    const C2String& name() const { return mName; }
    const std::vector<C2Param::Index>& dependencies() const { return mDependencies; }

    bool isRequired() const { return mAttrib & IS_REQUIRED; }
    bool isPersistent() const { return mAttrib & IS_PERSISTENT; }
    bool isStrict() const { return mAttrib & IS_STRICT; }
    bool isReadOnly() const { return mAttrib & IS_READ_ONLY; }
    bool isConst() const { return (mAttrib & IS_CONST) == IS_CONST; }

  private:
    C2Param::Index mIndex;
    uint32_t mAttrib;
    C2String mName;
    std::vector<C2Param::Index> mDependencies;
};

// The values a field supports: none (EMPTY), a range (min, max, step and the
// num/denom ratio for geometric steps), a list of values, or flags (the first
// value lists the required bits, the others the allowed ones).
struct C2FieldSupportedValues {
    enum type_t : uint32_t {
        EMPTY = 0,
        RANGE,
        VALUES,
        FLAGS,
    };

    struct Range {
        C2Value::Primitive min;
        C2Value::Primitive max;
        C2Value::Primitive step;
        C2Value::Primitive num;
        C2Value::Primitive denom;

        Range() : step(uint64_t(0)), num(uint32_t(1)), denom(uint32_t(1)) {}
        Range(C2Value::Primitive min_, C2Value::Primitive max_,
              C2Value::Primitive step_ = C2Value::Primitive(uint32_t(0)),
              C2Value::Primitive num_ = C2Value::Primitive(uint32_t(1)),
              C2Value::Primitive denom_ = C2Value::Primitive(uint32_t(1)))
            : min(min_), max(max_), step(step_), num(num_), denom(denom_) {}
    };

    type_t type;
    Range range;
    std::vector<C2Value::Primitive> values;

    C2FieldSupportedValues() : type(EMPTY) {}

    // A range. (A leading bool selects the list form below instead.)
    template <typename Min,
              typename std::enable_if_t<!std::is_same<std::decay_t<Min>, bool>::value, int> = 0>
    C2FieldSupportedValues(const Min& min, C2Value::Primitive max,
                           C2Value::Primitive step = C2Value::Primitive(uint32_t(0)),
                           C2Value::Primitive num = C2Value::Primitive(uint32_t(1)),
                           C2Value::Primitive denom = C2Value::Primitive(uint32_t(1)))
        : type(RANGE), range(C2Value::Primitive(min), max, step, num, denom) {}

    // A list of values (flags = false) or of flags (flags = true).
    C2FieldSupportedValues(bool flags, std::vector<C2Value::Primitive> list)
        : type(flags ? FLAGS : VALUES), values(std::move(list)) {}

    // Every value of an integer or float type T.
    template <typename T>
    static C2FieldSupportedValues Any();
};

template <typename T>
C2FieldSupportedValues C2FieldSupportedValues::Any() {
    static_assert(std::is_arithmetic<T>::value, "Any() of a number type");
    typedef typename std::conditional<
        std::is_floating_point<T>::value, float,
        typename std::conditional<
            sizeof(T) <= 4,
            typename std::conditional<std::is_signed<T>::value, int32_t, uint32_t>::type,
            typename std::conditional<std::is_signed<T>::value, int64_t, uint64_t>::type>::type>::
        type P;
    C2FieldSupportedValues v(
        C2Value::Primitive(std::numeric_limits<P>::lowest()),
        C2Value::Primitive(std::numeric_limits<P>::max()),
        std::is_floating_point<T>::value ? C2Value::Primitive(0.0f) : C2Value::Primitive(P(1)));
    return v;
}

// A question about the supported values of one field: the values it could
// ever take (POSSIBLE) or may take now (CURRENT). Answered in place: the
// answer's status and values.
class C2FieldSupportedValuesQuery {
  public:
    enum type_t : uint32_t {
        POSSIBLE = 0,
        CURRENT = 1,
    };

    C2FieldSupportedValuesQuery(const C2ParamField& field, type_t type)
        : status(C2_NO_INIT), _mField(field), _mType(type) {}

    static C2FieldSupportedValuesQuery Possible(const C2ParamField& field) {
        return C2FieldSupportedValuesQuery(field, POSSIBLE);
    }
    static C2FieldSupportedValuesQuery Current(const C2ParamField& field) {
        return C2FieldSupportedValuesQuery(field, CURRENT);
    }

    const C2ParamField& field() const { return _mField; }
    type_t type() const { return _mType; }

    c2_status_t status;
    C2FieldSupportedValues values;

  private:
    C2ParamField _mField;
    type_t _mType;
};

// A parameter or one of its fields, with the values it supports where known
// (null when the whole parameter is meant or nothing is known).
struct C2ParamFieldValues {
    C2ParamField paramOrField;
    std::unique_ptr<C2FieldSupportedValues> values;

    explicit C2ParamFieldValues(const C2ParamField& field) : paramOrField(field) {}
    C2ParamFieldValues(const C2ParamField& field, const C2FieldSupportedValues& supported)
        : paramOrField(field), values(std::make_unique<C2FieldSupportedValues>(supported)) {}
    C2ParamFieldValues(const C2ParamField& field, std::unique_ptr<C2FieldSupportedValues> supported)
        : paramOrField(field), values(std::move(supported)) {}
    // Copies duplicate the supported values.
    C2ParamFieldValues(const C2ParamFieldValues& o)
        : paramOrField(o.paramOrField),
          values(o.values ? std::make_unique<C2FieldSupportedValues>(*o.values) : nullptr) {}
    C2ParamFieldValues& operator=(const C2ParamFieldValues& o) {
        if (this != &o) {
            paramOrField = o.paramOrField;
            values = o.values ? std::make_unique<C2FieldSupportedValues>(*o.values) : nullptr;
        }
        return *this;
    }
    C2ParamFieldValues(C2ParamFieldValues&&) = default;
    C2ParamFieldValues& operator=(C2ParamFieldValues&&) = default;
};

// Describes structs by core index.
class C2ParamReflector {
  public:
    // The descriptor of the struct with this core index, or null.
    virtual std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex coreIndex) const = 0;
    virtual ~C2ParamReflector() = default;
};

// The enum reflection completes C2FieldDescriptor::namedValuesFor.
#include <C2Enum.h>
