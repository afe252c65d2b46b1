// Host stand-in for the Codec2 enum reflection: enums declared with their
// declaration texts, so that the named values of a field can be published,
// and the 32-bit enum wrapper used in parameter fields.
#pragma once

#include <C2Param.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

// clang-format off
// Applies a macro to each of up to 64 arguments, separated by commas.
#define _C2_NARG(...) _C2_NARG_I(__VA_ARGS__, 64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
#define _C2_NARG_I(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, _33, _34, _35, _36, _37, _38, _39, _40, _41, _42, _43, _44, _45, _46, _47, _48, _49, _50, _51, _52, _53, _54, _55, _56, _57, _58, _59, _60, _61, _62, _63, _64, N, ...) N
#define _C2_CAT(a, b) _C2_CAT_I(a, b)
#define _C2_CAT_I(a, b) a##b
#define _C2_MAP(f, ...) _C2_CAT(_C2_MAP_, _C2_NARG(__VA_ARGS__))(f, __VA_ARGS__)
#define _C2_MAP_1(f, x) f(x)
#define _C2_MAP_2(f, x, ...) f(x), _C2_MAP_1(f, __VA_ARGS__)
#define _C2_MAP_3(f, x, ...) f(x), _C2_MAP_2(f, __VA_ARGS__)
#define _C2_MAP_4(f, x, ...) f(x), _C2_MAP_3(f, __VA_ARGS__)
#define _C2_MAP_5(f, x, ...) f(x), _C2_MAP_4(f, __VA_ARGS__)
#define _C2_MAP_6(f, x, ...) f(x), _C2_MAP_5(f, __VA_ARGS__)
#define _C2_MAP_7(f, x, ...) f(x), _C2_MAP_6(f, __VA_ARGS__)
#define _C2_MAP_8(f, x, ...) f(x), _C2_MAP_7(f, __VA_ARGS__)
#define _C2_MAP_9(f, x, ...) f(x), _C2_MAP_8(f, __VA_ARGS__)
#define _C2_MAP_10(f, x, ...) f(x), _C2_MAP_9(f, __VA_ARGS__)
#define _C2_MAP_11(f, x, ...) f(x), _C2_MAP_10(f, __VA_ARGS__)
#define _C2_MAP_12(f, x, ...) f(x), _C2_MAP_11(f, __VA_ARGS__)
#define _C2_MAP_13(f, x, ...) f(x), _C2_MAP_12(f, __VA_ARGS__)
#define _C2_MAP_14(f, x, ...) f(x), _C2_MAP_13(f, __VA_ARGS__)
#define _C2_MAP_15(f, x, ...) f(x), _C2_MAP_14(f, __VA_ARGS__)
#define _C2_MAP_16(f, x, ...) f(x), _C2_MAP_15(f, __VA_ARGS__)
#define _C2_MAP_17(f, x, ...) f(x), _C2_MAP_16(f, __VA_ARGS__)
#define _C2_MAP_18(f, x, ...) f(x), _C2_MAP_17(f, __VA_ARGS__)
#define _C2_MAP_19(f, x, ...) f(x), _C2_MAP_18(f, __VA_ARGS__)
#define _C2_MAP_20(f, x, ...) f(x), _C2_MAP_19(f, __VA_ARGS__)
#define _C2_MAP_21(f, x, ...) f(x), _C2_MAP_20(f, __VA_ARGS__)
#define _C2_MAP_22(f, x, ...) f(x), _C2_MAP_21(f, __VA_ARGS__)
#define _C2_MAP_23(f, x, ...) f(x), _C2_MAP_22(f, __VA_ARGS__)
#define _C2_MAP_24(f, x, ...) f(x), _C2_MAP_23(f, __VA_ARGS__)
#define _C2_MAP_25(f, x, ...) f(x), _C2_MAP_24(f, __VA_ARGS__)
#define _C2_MAP_26(f, x, ...) f(x), _C2_MAP_25(f, __VA_ARGS__)
#define _C2_MAP_27(f, x, ...) f(x), _C2_MAP_26(f, __VA_ARGS__)
#define _C2_MAP_28(f, x, ...) f(x), _C2_MAP_27(f, __VA_ARGS__)
#define _C2_MAP_29(f, x, ...) f(x), _C2_MAP_28(f, __VA_ARGS__)
#define _C2_MAP_30(f, x, ...) f(x), _C2_MAP_29(f, __VA_ARGS__)
#define _C2_MAP_31(f, x, ...) f(x), _C2_MAP_30(f, __VA_ARGS__)
#define _C2_MAP_32(f, x, ...) f(x), _C2_MAP_31(f, __VA_ARGS__)
#define _C2_MAP_33(f, x, ...) f(x), _C2_MAP_32(f, __VA_ARGS__)
#define _C2_MAP_34(f, x, ...) f(x), _C2_MAP_33(f, __VA_ARGS__)
#define _C2_MAP_35(f, x, ...) f(x), _C2_MAP_34(f, __VA_ARGS__)
#define _C2_MAP_36(f, x, ...) f(x), _C2_MAP_35(f, __VA_ARGS__)
#define _C2_MAP_37(f, x, ...) f(x), _C2_MAP_36(f, __VA_ARGS__)
#define _C2_MAP_38(f, x, ...) f(x), _C2_MAP_37(f, __VA_ARGS__)
#define _C2_MAP_39(f, x, ...) f(x), _C2_MAP_38(f, __VA_ARGS__)
#define _C2_MAP_40(f, x, ...) f(x), _C2_MAP_39(f, __VA_ARGS__)
#define _C2_MAP_41(f, x, ...) f(x), _C2_MAP_40(f, __VA_ARGS__)
#define _C2_MAP_42(f, x, ...) f(x), _C2_MAP_41(f, __VA_ARGS__)
#define _C2_MAP_43(f, x, ...) f(x), _C2_MAP_42(f, __VA_ARGS__)
#define _C2_MAP_44(f, x, ...) f(x), _C2_MAP_43(f, __VA_ARGS__)
#define _C2_MAP_45(f, x, ...) f(x), _C2_MAP_44(f, __VA_ARGS__)
#define _C2_MAP_46(f, x, ...) f(x), _C2_MAP_45(f, __VA_ARGS__)
#define _C2_MAP_47(f, x, ...) f(x), _C2_MAP_46(f, __VA_ARGS__)
#define _C2_MAP_48(f, x, ...) f(x), _C2_MAP_47(f, __VA_ARGS__)
#define _C2_MAP_49(f, x, ...) f(x), _C2_MAP_48(f, __VA_ARGS__)
#define _C2_MAP_50(f, x, ...) f(x), _C2_MAP_49(f, __VA_ARGS__)
#define _C2_MAP_51(f, x, ...) f(x), _C2_MAP_50(f, __VA_ARGS__)
#define _C2_MAP_52(f, x, ...) f(x), _C2_MAP_51(f, __VA_ARGS__)
#define _C2_MAP_53(f, x, ...) f(x), _C2_MAP_52(f, __VA_ARGS__)
#define _C2_MAP_54(f, x, ...) f(x), _C2_MAP_53(f, __VA_ARGS__)
#define _C2_MAP_55(f, x, ...) f(x), _C2_MAP_54(f, __VA_ARGS__)
#define _C2_MAP_56(f, x, ...) f(x), _C2_MAP_55(f, __VA_ARGS__)
#define _C2_MAP_57(f, x, ...) f(x), _C2_MAP_56(f, __VA_ARGS__)
#define _C2_MAP_58(f, x, ...) f(x), _C2_MAP_57(f, __VA_ARGS__)
#define _C2_MAP_59(f, x, ...) f(x), _C2_MAP_58(f, __VA_ARGS__)
#define _C2_MAP_60(f, x, ...) f(x), _C2_MAP_59(f, __VA_ARGS__)
#define _C2_MAP_61(f, x, ...) f(x), _C2_MAP_60(f, __VA_ARGS__)
#define _C2_MAP_62(f, x, ...) f(x), _C2_MAP_61(f, __VA_ARGS__)
#define _C2_MAP_63(f, x, ...) f(x), _C2_MAP_62(f, __VA_ARGS__)
#define _C2_MAP_64(f, x, ...) f(x), _C2_MAP_63(f, __VA_ARGS__)

// clang-format on
#define _C2_STRINGIFY(x) #x

// Turns declaration texts ("NAME" or "NAME = expression") and the values
// they define into (name, value) pairs.
struct _C2EnumUtils {
    // The name of one declaration text: the text before any '=', trimmed of
    // white space; with `prefix` given, a leading prefix is removed (unless
    // nothing would remain).
    static C2String sanitizeEnumValueName(const char* declaration, const char* prefix);

    // One pair per declaration, in order. Extra values or texts (a mismatch
    // between the two lists) are dropped rather than paired wrongly.
    static C2FieldDescriptor::NamedValuesType sanitizeEnumValues(
        const std::vector<C2Value::Primitive>& values, const std::vector<const char*>& declarations,
        const char* prefix);
};

// Holds an enumerator's value while its declaration text is evaluated: an
// assignment ("NAME = expression") leaves the value unchanged.
template <typename T>
struct _C2EnumConst {
    constexpr _C2EnumConst(T value) : mValue(value) {}  // NOLINT: implicit
    template <typename U>
    constexpr _C2EnumConst& operator=(const U&) {
        return *this;
    }
    constexpr T value() const { return mValue; }

  private:
    T mValue;
};

#define _C2_ENUM_VALUE_OF(type, x) C2Value::Primitive(type(((_C2EnumConst<type>)x).value()))

// The named-values function of an enum that is already declared. Use it in
// the enum's namespace; `type` is its underlying type and the remaining
// arguments are its declaration texts, exactly as declared.
#define C2_ENUM_NAMED_VALUES(name, type, ...)                                                   \
    inline C2FieldDescriptor::NamedValuesType _C2EnumNamedValuesOf(const name&) {               \
        _C2_DEFINE_ENUM_VALUES_(type, __VA_ARGS__)                                              \
        return _C2EnumUtils::sanitizeEnumValues(_values, {_C2_MAP(_C2_STRINGIFY, __VA_ARGS__)}, \
                                                nullptr);                                       \
    }

// Inside a class: the same function, as a friend so that it is found by
// argument-dependent lookup.
#define C2_ENUM_NAMED_VALUES_MEMBER(name, type, ...)                                            \
    friend inline C2FieldDescriptor::NamedValuesType _C2EnumNamedValuesOf(const name&) {        \
        _C2_DEFINE_ENUM_VALUES_(type, __VA_ARGS__)                                              \
        return _C2EnumUtils::sanitizeEnumValues(_values, {_C2_MAP(_C2_STRINGIFY, __VA_ARGS__)}, \
                                                nullptr);                                       \
    }

#define _C2_DEFINE_ENUM_VALUES_(type, ...) \
    typedef type _c2_enum_type;            \
    const std::vector<C2Value::Primitive> _values = {_C2_MAP(_C2_ENUM_VALUE_, __VA_ARGS__)};
#define _C2_ENUM_VALUE_(x) _C2_ENUM_VALUE_OF(_c2_enum_type, x)

// Declares a reflectable enum at namespace scope.
#define C2ENUM(name, type, ...)       \
    enum name : type { __VA_ARGS__ }; \
    C2_ENUM_NAMED_VALUES(name, type, __VA_ARGS__)

// Declares a reflectable enum inside a class.
#define C2ENUM_MEMBER(name, type, ...) \
    enum name : type { __VA_ARGS__ };  \
    C2_ENUM_NAMED_VALUES_MEMBER(name, type, __VA_ARGS__)

// Ordinary lookup finds this one (it matches nothing); argument-dependent
// lookup adds the functions of the reflectable enums.
struct _C2NoEnumNames {};
void _C2EnumNamedValuesOf(_C2NoEnumNames) = delete;

namespace c2_detail {
// Finds the named-values function of a reflectable enum by argument-dependent
// lookup; enums without one have no named values.
template <typename E, typename = void>
struct HasNamedValues : std::false_type {};
template <typename E>
struct HasNamedValues<E, std::void_t<decltype(_C2EnumNamedValuesOf(std::declval<const E&>()))>>
    : std::true_type {};
}  // namespace c2_detail

template <typename E>
C2FieldDescriptor::NamedValuesType C2FieldDescriptor::namedValuesFor(const E& e) {
    if constexpr (c2_detail::HasNamedValues<E>::value) {
        return _C2EnumNamedValuesOf(e);
    } else {
        (void)e;
        return NamedValuesType();
    }
}

// A 32-bit (or the enum's own width) field holding an enum value.
template <typename E>
class C2EasyEnum {
    static_assert(std::is_enum<E>::value, "C2EasyEnum wraps an enum");

  public:
    typedef E enum_type;
    typedef typename std::underlying_type<E>::type underlying_type;

    C2EasyEnum() = default;
    constexpr C2EasyEnum(E value) : mValue(underlying_type(value)) {}  // NOLINT: implicit
    constexpr operator E() const { return E(mValue); }                 // NOLINT: implicit
    C2EasyEnum& operator=(E value) {
        mValue = underlying_type(value);
        return *this;
    }

  private:
    underlying_type mValue;
};
