// Host stand-in for the Codec2 parameter definitions: declaring a struct with
// its core index and field list, describing its fields, and the templates
// that make parameters (global, port and stream; fixed or flexible) of it.
//
// A struct is declared as
//
//     struct C2PictureSizeStruct {
//         C2PictureSizeStruct() : width(0), height(0) {}
//         uint32_t width;
//         uint32_t height;
//         DEFINE_C2STRUCT(PictureSize)            // core index kParamIndexPictureSize
//     };
//
// and its field list is defined once, in one source file:
//
//     C2_DESCRIBE_STRUCT(C2PictureSizeStruct,
//                        C2FIELD(width, "width"),
//                        C2FIELD(height, "height"))
//
// (or in the header with C2_DESCRIBE_STRUCT_INLINE, as the standard structs).
//
// A flexible struct ends in a zero-length array and names it:
// DEFINE_C2STRUCT_FLEX(TemporalLayering, bitrateRatios). Its parameters keep
// the struct in the member `m` and are made with AllocUnique/AllocShared.
// Written for this project from what the library uses.
#pragma once

#include <C2Enum.h>
#include <C2Param.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Declaring structs.
// ---------------------------------------------------------------------------

#define _C2_DECLARE_FIELD_LIST                               \
    static const std::vector<C2FieldDescriptor> _FIELD_LIST; \
    static std::vector<C2FieldDescriptor> FieldList() { return _FIELD_LIST; }

// A struct with its own core index.
#define DEFINE_C2STRUCT_WITH_CORE_INDEX(type, coreIndex)                             \
  public:                                                                            \
    enum : uint32_t { CORE_INDEX = uint32_t(coreIndex) & C2Param::CORE_INDEX_MASK }; \
    typedef type _type;                                                              \
    _C2_DECLARE_FIELD_LIST

#define DEFINE_C2STRUCT(name) DEFINE_C2STRUCT_WITH_CORE_INDEX(C2##name##Struct, kParamIndex##name)

// A struct whose core index comes from the parameter made of it (the simple
// value and array templates).
#define DEFINE_C2STRUCT_NO_CORE_INDEX(type) \
  public:                                   \
    typedef type _type;                     \
    _C2_DECLARE_FIELD_LIST

// The flexible forms: `flexMember` is the trailing zero-length array.
#define _C2_DEFINE_FLEX(flexMember)                                    \
    typedef std::remove_reference_t<decltype(flexMember[0])> FlexType; \
    enum : uint32_t { FLEX_SIZE = sizeof(flexMember[0]) };             \
    static constexpr size_t FlexOffset() { return offsetof(_type, flexMember); }

#define DEFINE_C2STRUCT_FLEX_WITH_CORE_INDEX(type, coreIndex, flexMember)                  \
  public:                                                                                  \
    enum : uint32_t {                                                                      \
        CORE_INDEX = C2Param::FLEX_FLAG | (uint32_t(coreIndex) & C2Param::TYPE_INDEX_MASK) \
    };                                                                                     \
    typedef type _type;                                                                    \
    _C2_DEFINE_FLEX(flexMember)                                                            \
    _C2_DECLARE_FIELD_LIST

#define DEFINE_C2STRUCT_FLEX(name, flexMember) \
    DEFINE_C2STRUCT_FLEX_WITH_CORE_INDEX(C2##name##Struct, kParamIndex##name, flexMember)

#define DEFINE_C2STRUCT_FLEX_NO_CORE_INDEX(type, flexMember) \
  public:                                                    \
    typedef type _type;                                      \
    _C2_DEFINE_FLEX(flexMember)                              \
    _C2_DECLARE_FIELD_LIST

// Defines the field list of a declared struct (in one source file).
#define C2_DESCRIBE_STRUCT(type, ...) \
    const std::vector<C2FieldDescriptor> type::_FIELD_LIST = {__VA_ARGS__};

// Defines the field list in the header, as an inline variable: one list per
// process whichever library uses it, initialised before anything defined
// after it in the same source file, and defined nowhere else.
#define C2_DESCRIBE_STRUCT_INLINE(type, ...) \
    inline const std::vector<C2FieldDescriptor> type::_FIELD_LIST = {__VA_ARGS__};

// One field of the struct whose field list is being defined.
#define C2FIELD(member, name) \
    ::_C2DescribeField<decltype(_type::member)>(name, offsetof(_type, member))

// ---------------------------------------------------------------------------
// Describing fields.
// ---------------------------------------------------------------------------
namespace c2_detail {

template <typename E, typename = void>
struct IsStruct : std::false_type {};
template <typename E>
struct IsStruct<E, std::void_t<decltype(E::CORE_INDEX)>> : std::is_class<E> {};

template <typename N>
constexpr C2FieldDescriptor::type_t NumberType() {
    if constexpr (std::is_same<N, float>::value) {
        return C2FieldDescriptor::FLOAT;
    } else if constexpr (std::is_same<N, c2_cntr32_t>::value) {
        return C2FieldDescriptor::CNTR32;
    } else if constexpr (std::is_same<N, c2_cntr64_t>::value) {
        return C2FieldDescriptor::CNTR64;
    } else if constexpr (std::is_same<N, char>::value) {
        return C2FieldDescriptor::STRING;
    } else if constexpr (std::is_integral<N>::value && sizeof(N) == 1) {
        return C2FieldDescriptor::BLOB;
    } else if constexpr (std::is_integral<N>::value && sizeof(N) == 4) {
        return std::is_signed<N>::value ? C2FieldDescriptor::INT32 : C2FieldDescriptor::UINT32;
    } else if constexpr (std::is_integral<N>::value && sizeof(N) == 8) {
        return std::is_signed<N>::value ? C2FieldDescriptor::INT64 : C2FieldDescriptor::UINT64;
    } else {
        static_assert(sizeof(N) == 0, "no Codec2 field type for this member type");
        return C2FieldDescriptor::INT32;
    }
}

template <typename E>
struct IsEasyEnum : std::false_type {};
template <typename X>
struct IsEasyEnum<C2EasyEnum<X>> : std::true_type {};

// Field type and named values of one element type.
template <typename E>
struct FieldType {
    static constexpr C2FieldDescriptor::type_t type() {
        if constexpr (std::is_enum<E>::value) {
            return NumberType<std::underlying_type_t<E>>();
        } else if constexpr (IsEasyEnum<E>::value) {
            return NumberType<typename E::underlying_type>();
        } else if constexpr (IsStruct<E>::value) {
            return C2FieldDescriptor::StructType(E::CORE_INDEX);
        } else {
            return NumberType<E>();
        }
    }
    static C2FieldDescriptor::NamedValuesType namedValues() {
        if constexpr (std::is_enum<E>::value) {
            return C2FieldDescriptor::namedValuesFor(E());
        } else if constexpr (IsEasyEnum<E>::value) {
            return C2FieldDescriptor::namedValuesFor(typename E::enum_type());
        } else {
            return C2FieldDescriptor::NamedValuesType();
        }
    }
};

}  // namespace c2_detail

// The descriptor of a member of declared type D at `offset` in its struct.
template <typename D>
C2FieldDescriptor _C2DescribeField(const char* name, size_t offset) {
    typedef c2_detail::FieldElement<D> El;
    typedef typename El::type E;
    return C2FieldDescriptor(c2_detail::FieldType<E>::type(), El::extent, name, offset, sizeof(E),
                             c2_detail::FieldType<E>::namedValues());
}

// ---------------------------------------------------------------------------
// Making parameters.
// ---------------------------------------------------------------------------
namespace c2_detail {

template <typename S, typename = void>
struct IsFlex : std::false_type {};
template <typename S>
struct IsFlex<S, std::void_t<typename S::FlexType>> : std::true_type {};

constexpr uint32_t StreamIndex(uint32_t base, bool output, unsigned stream) {
    return base | (output ? C2Param::DIR_OUTPUT : C2Param::DIR_INPUT) | C2Param::STREAM_FLAG |
           ((uint32_t(stream) << C2Param::STREAM_ID_SHIFT) & C2Param::STREAM_ID_MASK);
}

// A raw parameter as a P, when its index matches P's pattern (the bits in
// `ignore` aside) and its size fits P: exactly for a fixed parameter, the
// fixed part plus whole elements for a flexible one. Null otherwise.
template <typename P>
P* ParamFrom(C2Param* p, uint32_t pattern, uint32_t ignore) {
    if (p == nullptr || (uint32_t(p->index()) & ~ignore) != (pattern & ~ignore)) return nullptr;
    if constexpr (IsFlex<P>::value) {
        if (p->size() < P::FixedSize() || (p->size() - P::FixedSize()) % P::FLEX_SIZE != 0) {
            return nullptr;
        }
    } else {
        if (p->size() != sizeof(P)) return nullptr;
    }
    return static_cast<P*>(p);
}

}  // namespace c2_detail

// The size a flexible parameter is made with: only the allocation below
// makes one.
class _C2FlexSize {
  public:
    size_t size() const { return mSize; }
    size_t count() const { return mCount; }

  private:
    template <typename P, typename... Args>
    friend std::unique_ptr<P> _C2AllocFlexParam(size_t n, Args&&... args);
    _C2FlexSize(size_t size, size_t count) : mSize(size), mCount(count) {}
    size_t mSize;
    size_t mCount;
};

// A parameter of fixed size: the header, then the struct.
template <typename T, typename S, uint32_t ParamIndex>
struct _C2FixedParam : public T, public S {
    static_assert(!c2_detail::IsFlex<S>::value, "a flexible struct makes a flexible parameter");
    enum : uint32_t {
        CORE_INDEX = ParamIndex & C2Param::TYPE_INDEX_MASK,
        KIND = T::PARAM_KIND,
    };
    static std::vector<C2FieldDescriptor> FieldList() { return S::FieldList(); }

    using C2Param::index;
    using C2Param::size;

  protected:
    template <typename... Args>
    explicit _C2FixedParam(uint32_t index_, Args&&... args)
        : T(uint32_t(sizeof(_C2FixedParam)), index_), S(std::forward<Args>(args)...) {}
};

// A parameter of run-time size: the header, then the struct (in `m`), whose
// last member is an array of flexCount() elements.
template <typename T, typename S, uint32_t ParamIndex>
struct _C2FlexParam : public T {
    typedef typename S::FlexType FlexType;
    enum : uint32_t {
        CORE_INDEX = C2Param::FLEX_FLAG | (ParamIndex & C2Param::TYPE_INDEX_MASK),
        KIND = T::PARAM_KIND,
        FLEX_SIZE = sizeof(FlexType),
    };
    static std::vector<C2FieldDescriptor> FieldList() { return S::FieldList(); }

    // Sizes of the fixed part and of a parameter with n elements.
    static constexpr size_t FixedSize() { return sizeof(C2Param) + S::FlexOffset(); }
    static constexpr size_t CalcSize(size_t n) { return FixedSize() + n * FLEX_SIZE; }
    // The most elements a parameter can hold within its 32-bit size.
    static constexpr size_t MaxFlexCount() { return (UINT32_MAX - FixedSize()) / FLEX_SIZE; }
    // Elements this parameter holds.
    size_t flexCount() const {
        return this->size() > FixedSize() ? (this->size() - FixedSize()) / FLEX_SIZE : 0;
    }

    using C2Param::index;
    using C2Param::size;

    // A copy would hold only the fixed part while its header claims the
    // elements too; flexible parameters are copied with C2Param::Copy.
    _C2FlexParam(const _C2FlexParam&) = delete;
    _C2FlexParam& operator=(const _C2FlexParam&) = delete;

    S m;

  protected:
    template <typename... Args>
    _C2FlexParam(const _C2FlexSize& fs, uint32_t index_, Args&&... args)
        : T(uint32_t(fs.size()), index_), m() {
        if constexpr (sizeof...(Args) > 0) {
            m.init(fs.count(), std::forward<Args>(args)...);
        }
    }
};

// Makes a flexible P of n elements in zeroed memory; null when it cannot.
template <typename P, typename... Args>
std::unique_ptr<P> _C2AllocFlexParam(size_t n, Args&&... args) {
    if (n > P::MaxFlexCount()) return nullptr;
    const size_t size = P::CalcSize(n);
    const size_t alloc = std::max(size, sizeof(P));
    void* mem = C2Param::operator new(alloc);
    if (mem == nullptr) return nullptr;
    std::memset(mem, 0, alloc);
    return std::unique_ptr<P>(new (mem) P(_C2FlexSize(size, n), std::forward<Args>(args)...));
}

// The checked conversions of a raw parameter to a parameter type.
#define _C2_DEFINE_FROM(P, pattern, ignore)                                            \
    static P* From(C2Param* p) { return c2_detail::ParamFrom<P>(p, pattern, ignore); } \
    static const P* From(const C2Param* p) { return From(const_cast<C2Param*>(p)); }

// The allocation of a flexible parameter type: AllocUnique(flexCount, args...).
#define _C2_DEFINE_ALLOC(P)                                                             \
    template <typename... Args>                                                         \
    static std::unique_ptr<P> AllocUnique(size_t flexCount, Args&&... args) {           \
        return _C2AllocFlexParam<P>(flexCount, std::forward<Args>(args)...);            \
    }                                                                                   \
    template <typename... Args>                                                         \
    static std::shared_ptr<P> AllocShared(size_t flexCount, Args&&... args) {           \
        return std::shared_ptr<P>(AllocUnique(flexCount, std::forward<Args>(args)...)); \
    }

// The directed forms of port and stream parameters (their `input` and
// `output` types).
template <typename B, bool Output>
struct _C2PortDir : public B {
    enum : uint32_t { PARAM_TYPE = Output ? B::output_index : B::input_index };
    template <typename... Args>
    explicit _C2PortDir(Args&&... args) : B(Output, std::forward<Args>(args)...) {}
    _C2_DEFINE_FROM(_C2PortDir, PARAM_TYPE, 0)
};

template <typename B, bool Output>
struct _C2FlexPortDir : public B {
    enum : uint32_t { PARAM_TYPE = Output ? B::output_index : B::input_index };
    template <typename... Args>
    explicit _C2FlexPortDir(const _C2FlexSize& fs, Args&&... args)
        : B(fs, Output, std::forward<Args>(args)...) {}
    _C2_DEFINE_ALLOC(_C2FlexPortDir)
    _C2_DEFINE_FROM(_C2FlexPortDir, PARAM_TYPE, 0)
};

template <typename B, bool Output>
struct _C2StreamDir : public B {
    enum : uint32_t { PARAM_TYPE = Output ? B::output_index : B::input_index };
    _C2StreamDir() : B(Output, 0u) {}
    template <typename... Args>
    explicit _C2StreamDir(unsigned stream, Args&&... args)
        : B(Output, stream, std::forward<Args>(args)...) {}
    _C2_DEFINE_FROM(_C2StreamDir, PARAM_TYPE, C2Param::STREAM_ID_MASK)
};

// AllocUnique(flexCount[, stream[, contents...]]).
template <typename B, bool Output>
struct _C2FlexStreamDir : public B {
    enum : uint32_t { PARAM_TYPE = Output ? B::output_index : B::input_index };
    explicit _C2FlexStreamDir(const _C2FlexSize& fs) : B(fs, Output, 0u) {}
    template <typename... Args>
    _C2FlexStreamDir(const _C2FlexSize& fs, unsigned stream, Args&&... args)
        : B(fs, Output, stream, std::forward<Args>(args)...) {}
    _C2_DEFINE_ALLOC(_C2FlexStreamDir)
    _C2_DEFINE_FROM(_C2FlexStreamDir, PARAM_TYPE, C2Param::STREAM_ID_MASK)
};

// --- global parameters -----------------------------------------------------

template <typename T, typename S, uint32_t ParamIndex, bool Flex = c2_detail::IsFlex<S>::value>
struct C2GlobalParam : public _C2FixedParam<T, S, ParamIndex> {
    typedef _C2FixedParam<T, S, ParamIndex> _Base;
    enum : uint32_t { PARAM_TYPE = _Base::KIND | C2Param::DIR_GLOBAL | _Base::CORE_INDEX };

    template <typename... Args>
    explicit C2GlobalParam(Args&&... args) : _Base(PARAM_TYPE, std::forward<Args>(args)...) {}

    _C2_DEFINE_FROM(C2GlobalParam, PARAM_TYPE, 0)
};

template <typename T, typename S, uint32_t ParamIndex>
struct C2GlobalParam<T, S, ParamIndex, true> : public _C2FlexParam<T, S, ParamIndex> {
    typedef _C2FlexParam<T, S, ParamIndex> _Base;
    enum : uint32_t { PARAM_TYPE = _Base::KIND | C2Param::DIR_GLOBAL | _Base::CORE_INDEX };

    template <typename... Args>
    explicit C2GlobalParam(const _C2FlexSize& fs, Args&&... args)
        : _Base(fs, PARAM_TYPE, std::forward<Args>(args)...) {}

    _C2_DEFINE_ALLOC(C2GlobalParam)
    _C2_DEFINE_FROM(C2GlobalParam, PARAM_TYPE, 0)
};

// --- port parameters ---------------------------------------------------------

template <typename T, typename S, uint32_t ParamIndex, bool Flex = c2_detail::IsFlex<S>::value>
struct C2PortParam : public _C2FixedParam<T, S, ParamIndex> {
    typedef _C2FixedParam<T, S, ParamIndex> _Base;
    enum : uint32_t {
        PARAM_TYPE = _Base::KIND | _Base::CORE_INDEX,  // the direction comes on top
        input_index = PARAM_TYPE | C2Param::DIR_INPUT,
        output_index = PARAM_TYPE | C2Param::DIR_OUTPUT,
    };

    // A port parameter of no particular direction.
    C2PortParam() : _Base(PARAM_TYPE | C2Param::DIR_UNDEFINED) {}
    template <typename... Args>
    explicit C2PortParam(bool output, Args&&... args)
        : _Base(output ? output_index : input_index, std::forward<Args>(args)...) {}

    _C2_DEFINE_FROM(C2PortParam, PARAM_TYPE, C2Param::DIR_MASK)

    typedef _C2PortDir<C2PortParam, false> input;
    typedef _C2PortDir<C2PortParam, true> output;
};

template <typename T, typename S, uint32_t ParamIndex>
struct C2PortParam<T, S, ParamIndex, true> : public _C2FlexParam<T, S, ParamIndex> {
    typedef _C2FlexParam<T, S, ParamIndex> _Base;
    enum : uint32_t {
        PARAM_TYPE = _Base::KIND | _Base::CORE_INDEX,
        input_index = PARAM_TYPE | C2Param::DIR_INPUT,
        output_index = PARAM_TYPE | C2Param::DIR_OUTPUT,
    };

    template <typename... Args>
    C2PortParam(const _C2FlexSize& fs, bool output, Args&&... args)
        : _Base(fs, output ? output_index : input_index, std::forward<Args>(args)...) {}

    _C2_DEFINE_ALLOC(C2PortParam)
    _C2_DEFINE_FROM(C2PortParam, PARAM_TYPE, C2Param::DIR_MASK)

    typedef _C2FlexPortDir<C2PortParam, false> input;
    typedef _C2FlexPortDir<C2PortParam, true> output;
};

// --- stream parameters -------------------------------------------------------

template <typename T, typename S, uint32_t ParamIndex, bool Flex = c2_detail::IsFlex<S>::value>
struct C2StreamParam : public _C2FixedParam<T, S, ParamIndex> {
    typedef _C2FixedParam<T, S, ParamIndex> _Base;
    enum : uint32_t {
        PARAM_TYPE = _Base::KIND | C2Param::STREAM_FLAG | _Base::CORE_INDEX,
        input_index = PARAM_TYPE | C2Param::DIR_INPUT,
        output_index = PARAM_TYPE | C2Param::DIR_OUTPUT,
    };

    // A stream parameter of no particular direction, stream 0.
    C2StreamParam() : _Base(PARAM_TYPE | C2Param::DIR_UNDEFINED) {}
    template <typename... Args>
    C2StreamParam(bool output, unsigned stream, Args&&... args)
        : _Base(c2_detail::StreamIndex(PARAM_TYPE, output, stream), std::forward<Args>(args)...) {}

    unsigned stream() const { return this->index().stream(); }
    bool setStream(unsigned stream) {
        C2Param::Index i = this->index();
        if (!i.setStream(stream)) return false;
        this->setIndex(i);
        return true;
    }

    _C2_DEFINE_FROM(C2StreamParam, PARAM_TYPE, C2Param::DIR_MASK | C2Param::STREAM_ID_MASK)

    typedef _C2StreamDir<C2StreamParam, false> input;
    typedef _C2StreamDir<C2StreamParam, true> output;
};

template <typename T, typename S, uint32_t ParamIndex>
struct C2StreamParam<T, S, ParamIndex, true> : public _C2FlexParam<T, S, ParamIndex> {
    typedef _C2FlexParam<T, S, ParamIndex> _Base;
    enum : uint32_t {
        PARAM_TYPE = _Base::KIND | C2Param::STREAM_FLAG | _Base::CORE_INDEX,
        input_index = PARAM_TYPE | C2Param::DIR_INPUT,
        output_index = PARAM_TYPE | C2Param::DIR_OUTPUT,
    };

    template <typename... Args>
    C2StreamParam(const _C2FlexSize& fs, bool output, unsigned stream, Args&&... args)
        : _Base(fs, c2_detail::StreamIndex(PARAM_TYPE, output, stream),
                std::forward<Args>(args)...) {}

    unsigned stream() const { return this->index().stream(); }
    bool setStream(unsigned stream) {
        C2Param::Index i = this->index();
        if (!i.setStream(stream)) return false;
        this->setIndex(i);
        return true;
    }

    _C2_DEFINE_ALLOC(C2StreamParam)
    _C2_DEFINE_FROM(C2StreamParam, PARAM_TYPE, C2Param::DIR_MASK | C2Param::STREAM_ID_MASK)

    typedef _C2FlexStreamDir<C2StreamParam, false> input;
    typedef _C2FlexStreamDir<C2StreamParam, true> output;
};

// Simple structs: one value, or a flexible array of values.
// ---------------------------------------------------------------------------

template <typename T>
struct C2SimpleValueStruct {
    C2SimpleValueStruct() : value() {}
    C2SimpleValueStruct(T v) : value(v) {}  // NOLINT: implicit
    T value;
    DEFINE_C2STRUCT_NO_CORE_INDEX(C2SimpleValueStruct)
};

template <typename T>
const std::vector<C2FieldDescriptor> C2SimpleValueStruct<T>::_FIELD_LIST = {
    C2FIELD(value, "value")};

// A flexible value: a string (char[]) or a blob (uint8_t[]).
template <typename T>
struct C2SimpleValueStruct<T[]> {
    C2SimpleValueStruct() = default;
    T value[0];

    // Copies up to flexCount elements of `data`, `count` of them at most.
    void init(size_t flexCount, const T* data, size_t count) {
        if (data != nullptr) std::memcpy(value, data, std::min(flexCount, count) * sizeof(T));
    }
    // A string, cut to flexCount - 1 characters and always terminated.
    void init(size_t flexCount, const char* str) {
        static_assert(std::is_same<T, char>::value, "strings go in char[] values");
        if (flexCount == 0 || str == nullptr) return;
        size_t n = std::min(flexCount - 1, std::strlen(str));
        std::memcpy(value, str, n);
        value[n] = '\0';
    }
    DEFINE_C2STRUCT_FLEX_NO_CORE_INDEX(C2SimpleValueStruct, value)
};

template <typename T>
const std::vector<C2FieldDescriptor> C2SimpleValueStruct<T[]>::_FIELD_LIST = {
    C2FIELD(value, "value")};

template <typename T>
struct C2SimpleArrayStruct {
    C2SimpleArrayStruct() = default;
    T values[0];

    // Copies up to flexCount elements of `list`.
    void init(size_t flexCount, std::initializer_list<T> list) {
        std::copy_n(list.begin(), std::min(flexCount, list.size()), values);
    }
    void init(size_t flexCount, const std::vector<T>& list) {
        std::copy_n(list.begin(), std::min(flexCount, list.size()), values);
    }
    DEFINE_C2STRUCT_FLEX_NO_CORE_INDEX(C2SimpleArrayStruct, values)
};

template <typename T>
const std::vector<C2FieldDescriptor> C2SimpleArrayStruct<T>::_FIELD_LIST = {
    C2FIELD(values, "values")};
