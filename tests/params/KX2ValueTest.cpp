/*
 * Exercises KX2Value, which holds typed elements, a string or a shared byte blob, together with
 * KX2CodecPropValue, which pairs such a value with an id, and KX2PropRange, a list of
 * supported-value descriptions. The accessor tests run element types through reads and writes and
 * check both the result and the log line that a refused call leaves. Later tests pin down copying,
 * text output and the mask bits that gate printing. Log checks rely on a local LogCapture, which
 * has to be alive while the tested call runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/KX2TestUtil.h"
#include "kx2host/android_host.h"
#include "params/KX2Value.h"

namespace {

using kx2::KX2CodecPropValue;
using kx2::KX2PropRange;
using kx2::KX2Value;
using kx2host::LogCapture;

constexpr int kWarn = 5;   // ANDROID_LOG_WARN
constexpr int kError = 6;  // ANDROID_LOG_ERROR
constexpr int kDebug = 3;  // ANDROID_LOG_DEBUG

// The value accessors log without a tag: the line's tag must be empty.
bool LoggedUntagged(const LogCapture& log, int priority, const std::string& text) {
    // Priority, empty tag and whole message have to match on the same line. Other lines are passed
    // over, so a true result does not show that nothing else was logged.
    for (const auto& line : log.lines()) {
        if (line.priority == priority && line.tag.empty() && line.message == text) return true;
    }
    return false;
}

const char kEmptyGet[] = "getU32Val: Cannot retrieve from empty KX2Value";
const char kEmptyFloat[] = "getFloat: Cannot retrieve from empty KX2Value";
const char kEmptySet[] = "setU32Val: Cannot store on empty KX2Value";
// getU32Val and getFloat refuse an element with this same text, so a match does not tell which of
// them logged it.
const char kBadType[] = "Unexpected value type";
const char kBadSet[] = "KX2Val is not uint32_t/int32_t/uint64_t/int64_t";

// One element of each type, holding 30 (or its counter/bit form).
struct ElementCase {
    const char* name;
    C2Value element;
    // The low 32 bits as stored: -2 reads as 0xFFFFFFFE, 0x100000005 as 5, and a float as its bit
    // pattern instead of a rounded number.
    uint32_t u32;          // getU32Val
    // Converted by value. Floats near 2^32 are 512 apart, so the 4294967301.0f of the wide row is
    // really 4294967296.
    float fp;              // getFloat
    // The test only asks whether this is null; the text it searches for is kBadType in either
    // case.
    const char* getError;  // message of a refused read, or null
    // Not the same as a null getError: FLOAT can be read but refuses a write.
    bool settable;         // setU32Val accepts it
};

std::vector<ElementCase> ElementCases() {
    const float f = 30.5f;
    uint32_t fBits;
    // Copies the raw bits, 0x41F40000 for 30.5, where a cast would convert the number to 30.
    memcpy(&fBits, &f, sizeof(fBits));
    return {
        {"NO_INIT", C2Value(), 0, 0.0f, kBadType, false},
        {"INT32", C2Value(int32_t(30)), 30, 30.0f, nullptr, true},
        {"INT32 negative", C2Value(int32_t(-2)), 0xFFFFFFFEu, -2.0f, nullptr, true},
        {"UINT32", C2Value(uint32_t(30)), 30, 30.0f, nullptr, true},
        {"CNTR32", C2Value(c2_cntr32_t(30u)), 0, 0.0f, kBadType, false},
        {"INT64", C2Value(int64_t(30)), 30, 30.0f, nullptr, true},
        {"UINT64 wide", C2Value(uint64_t(0x100000005ull)), 5, 4294967301.0f, nullptr, true},
        {"CNTR64", C2Value(c2_cntr64_t(uint64_t(30))), 0, 0.0f, kBadType, false},
        {"FLOAT", C2Value(f), fBits, f, nullptr, false},
    };
}

TEST(KX2ValueAccessors, EveryElementTypeAgainstEveryGetterAndSetter) {
    for (const ElementCase& c : ElementCases()) {
        SCOPED_TRACE(c.name);
        KX2Value v(std::vector<C2Value>{c.element});
        EXPECT_EQ(v.type, uint32_t(c.element.type()));
        {
            // Each block has its own capture, so the line logged by one getter cannot satisfy the
            // check on the other.
            LogCapture log;
            EXPECT_EQ(v.getU32Val(), c.u32);
            EXPECT_EQ(LoggedUntagged(log, kError, kBadType), c.getError != nullptr);
        }
        {
            LogCapture log;
            EXPECT_FLOAT_EQ(v.getFloat(), c.fp);
            EXPECT_EQ(LoggedUntagged(log, kError, kBadType), c.getError != nullptr);
        }
        {
            LogCapture log;
            // Writes to a copy, which keeps v as the reference for the type check at the end.
            KX2Value w = v;
            w.setU32Val(7);
            if (c.settable) {
                EXPECT_EQ(w.values[0].type(), C2Value::UINT32);
                // In the wide UINT64 row, storing just the lower half would leave 0x100000007
                // here.
                EXPECT_EQ(w.values[0].primitive().u64, 7u) << "all 64 bits are rewritten";
                EXPECT_EQ(w.getU32Val(), 7u);
                EXPECT_EQ(log.lines().size(), 0u);
            } else {
                EXPECT_EQ(w.values[0].type(), c.element.type());
                EXPECT_EQ(w.values[0].primitive().u64, c.element.primitive().u64);
                EXPECT_TRUE(LoggedUntagged(log, kError, kBadSet));
            }
            EXPECT_EQ(w.type, v.type) << "the value's own type is kept";
        }
    }
}

TEST(KX2ValueAccessors, EmptyValuesLogAndGiveZero) {
    KX2Value empty;
    EXPECT_EQ(empty.type, KX2Value::kTypeEmpty);
    EXPECT_TRUE(empty.values.empty());
    EXPECT_TRUE(empty.string.empty());
    EXPECT_EQ(empty.blob, nullptr);

    // A default value, a string value and an empty element list have different origins but must
    // act alike, because the accessors need an element to work on.
    const KX2Value noElements[] = {empty, KX2Value(std::string("video/avc")),
                                   KX2Value(std::vector<C2Value>{})};
    for (const KX2Value& v : noElements) {
        LogCapture log;
        EXPECT_EQ(v.getU32Val(), 0u);
        EXPECT_EQ(v.getU32Val(3), 0u);
        EXPECT_EQ(v.getFloat(), 0.0f);
        KX2Value w = v;
        // The write must not append an element to make room for the 9.
        w.setU32Val(9);
        EXPECT_TRUE(w.values.empty());
        EXPECT_TRUE(LoggedUntagged(log, kWarn, kEmptyGet));
        EXPECT_TRUE(LoggedUntagged(log, kWarn, kEmptyFloat));
        EXPECT_TRUE(LoggedUntagged(log, kWarn, kEmptySet));
    }
}

TEST(KX2ValueAccessors, IndexedReadsPastTheEndReadElementZero) {
    KX2Value v(
        std::vector<C2Value>{C2Value(uint32_t(11)), C2Value(uint32_t(22)), C2Value(uint32_t(33))});
    EXPECT_EQ(v.type, KX2Value::kTypeUint32);
    EXPECT_EQ(v.getU32Val(0), 11u);
    EXPECT_EQ(v.getU32Val(2), 33u);
    EXPECT_EQ(v.getU32Val(3), 11u);
    // The largest index catches a bounds check written as index + 1 <= size, where the sum would
    // wrap to 0 and pass.
    EXPECT_EQ(v.getU32Val(size_t(-1)), 11u);
    EXPECT_EQ(v.getFloat(1), 22.0f);
    EXPECT_EQ(v.getFloat(5), 11.0f);

    KX2Value one(std::vector<C2Value>{C2Value(int32_t(4))});
    EXPECT_EQ(one.getU32Val(5), 4u);

    // Element types are checked per element.
    KX2Value mixed(std::vector<C2Value>{C2Value(uint32_t(1)), C2Value(c2_cntr32_t(2u))});
    EXPECT_EQ(mixed.type, KX2Value::kTypeCntr32) << "the last element's type";
    LogCapture log;
    // The value's own type is CNTR32, which the getters refuse, yet element 0 reads fine because
    // the type of the addressed element decides.
    EXPECT_EQ(mixed.getU32Val(0), 1u);
    EXPECT_EQ(mixed.getU32Val(1), 0u);
    EXPECT_TRUE(LoggedUntagged(log, kError, kBadType));
}

TEST(KX2ValueAccessors, SetWritesElementZeroOnly) {
    KX2Value v(std::vector<C2Value>{C2Value(int64_t(-1)), C2Value(int64_t(-1))});
    v.setU32Val(7);
    EXPECT_EQ(v.values.size(), 2u);
    EXPECT_EQ(v.values[0].type(), C2Value::UINT32);
    EXPECT_EQ(v.values[0].primitive().u64, 7u);
    EXPECT_EQ(v.values[1].type(), C2Value::INT64);
    EXPECT_EQ(v.values[1].primitive().i64, -1);
    // Element 0 is now UINT32 while the value still says INT64, so type cannot be relied on to
    // describe each element.
    EXPECT_EQ(v.type, KX2Value::kTypeInt64);
}

TEST(KX2ValueBlob, CopiesItsBytesAndZeroesWithoutData) {
    const unsigned char bytes[] = {1, 2, 3, 4, 5};
    KX2Value v(bytes, sizeof(bytes));
    EXPECT_EQ(v.type, KX2Value::kTypeBlob);
    ASSERT_NE(v.blob, nullptr);
    ASSERT_EQ(v.blob->size(), sizeof(bytes));
    // A different address shows that the bytes were copied, so the caller's buffer need not
    // outlive the value.
    EXPECT_NE(v.blob->data(), bytes);
    EXPECT_EQ(memcmp(v.blob->data(), bytes, sizeof(bytes)), 0);

    // Null data with a size yields a zero-filled buffer of that size.
    KX2Value zeros(nullptr, 64);
    ASSERT_NE(zeros.blob, nullptr);
    ASSERT_EQ(zeros.blob->size(), 64u);
    for (uint64_t i = 0; i < zeros.blob->size(); ++i) EXPECT_EQ(zeros.blob->data()[i], 0) << i;

    // A zero size still creates a blob object, unlike a default value, whose blob is null.
    KX2Value none(bytes, 0);
    ASSERT_NE(none.blob, nullptr);
    EXPECT_EQ(none.blob->size(), 0u);
    EXPECT_EQ(none.debugString(nullptr), "BLOB(0 bytes)");

    // Copies share the bytes.
    KX2Value copy = v;
    EXPECT_EQ(copy.blob, v.blob);
}

TEST(KX2ValueCopies, ElementsAndStringAreIndependent) {
    KX2Value v(std::vector<C2Value>{C2Value(uint32_t(1))});
    v.string = "a";
    KX2Value copy = v;
    v.values[0] = C2Value(uint32_t(2));
    v.string = "b";
    EXPECT_EQ(copy.getU32Val(), 1u);
    EXPECT_EQ(copy.string, "a");

    // The pair keeps its own copy of the value, so clearing the source afterwards must not reach
    // it.
    KX2CodecPropValue pv(53, copy);
    copy.values.clear();
    EXPECT_EQ(pv.id, 53u);
    EXPECT_EQ(pv.value.getU32Val(), 1u);
}

TEST(KX2ValueText, DebugStrings) {
    KX2Value ints(
        std::vector<C2Value>{C2Value(int32_t(1)), C2Value(int32_t(2)), C2Value(int32_t(3))});
    KX2Value fps(std::vector<C2Value>{C2Value(30.0f)});
    // The constructor would take the type from the last element, UINT32, hence the override below.
    // The expected 0.000000 shows that the text follows the value's type: getFloat(1) would
    // convert the 9 to 9.0.
    KX2Value fpsMixed(std::vector<C2Value>{C2Value(1.5f), C2Value(uint32_t(9))});
    fpsMixed.type = KX2Value::kTypeFloat;  // a FLOAT value with a stray integer element
    KX2Value mode(std::vector<C2Value>{C2Value(int32_t(2))});
    // Called for each element in turn, so 1, 2, 3 becomes "? CBR ? ", with a space after each
    // name.
    auto namer = [](unsigned int v) { return v == 2 ? std::string("CBR") : std::string("?"); };
    const unsigned char bytes[10] = {};
    const struct {
        std::string actual;
        std::string expected;
    } cases[] = {
        {KX2Value().debugString(nullptr), ""},
        {ints.debugString(nullptr), "1 2 3 "},
        {fps.debugString(nullptr), "30.000000 "},
        {fpsMixed.debugString(nullptr), "1.500000 0.000000 "},
        {KX2Value(bytes, sizeof(bytes)).debugString(nullptr), "BLOB(10 bytes)"},
        {KX2Value(std::string("video/avc")).debugString(nullptr), "video/avc"},
        {mode.debugString(namer), "CBR "},
        {ints.debugString(namer), "? CBR ? "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(KX2ValueText, LongTextsAreCutAt127Characters) {
    // Uncut, the text would be 40 times 11 characters, or 440. The number is above the int32_t
    // maximum, so printing it as signed would show -294967296.
    std::vector<C2Value> elements(40, C2Value(uint32_t(4000000000u)));
    KX2Value v(elements);
    std::string text = v.debugString(nullptr);
    EXPECT_EQ(text.size(), 127u);
    EXPECT_EQ(text.substr(0, 22), "4000000000 4000000000 ");

    auto longName = [](unsigned int) { return std::string(200, 'x'); };
    // The limit also cuts inside a single name: the first one alone has 200 characters.
    EXPECT_EQ(v.debugString(longName), std::string(127, 'x'));

    // A string value is returned whole.
    std::string longText(300, 'y');
    EXPECT_EQ(KX2Value(longText).debugString(nullptr), longText);
}

TEST(KX2ValueText, PrintLogsUnderApiBitOnly) {
    KX2Value v(std::vector<C2Value>{C2Value(uint32_t(5))});
    {
        kx2test::ScopedMasks masks("0");
        LogCapture log;
        v.print("Default ");
        EXPECT_EQ(log.lines().size(), 0u);
    }
    {
        kx2test::ScopedMasks masks("1");
        LogCapture log;
        v.print("Default ");
        // The space before the colon comes from the prefix passed in; print adds the colon, a
        // space and the debug text.
        EXPECT_TRUE(log.contains(kDebug, "KX2Prop", "Default : 5 "));
    }
}

C2FieldSupportedValues Range(uint32_t min, uint32_t max, uint32_t step) {
    return C2FieldSupportedValues(C2Value::Primitive(min), C2Value::Primitive(max),
                                  C2Value::Primitive(step));
}

C2FieldSupportedValues Values(std::vector<uint32_t> list) {
    std::vector<C2Value::Primitive> prims(list.begin(), list.end());
    // The false asks for a list of values and not a set of flags, which is why get reports VALUES
    // for it below.
    return C2FieldSupportedValues(false, prims);
}

TEST(KX2PropRangeTest, GetReturnsCopiesWithinBounds) {
    KX2PropRange empty;
    EXPECT_EQ(empty.get(0).type, C2FieldSupportedValues::EMPTY);
    EXPECT_TRUE(empty.get(3).values.empty());

    KX2PropRange one({Range(1, 480, 1)});
    C2FieldSupportedValues got = one.get(3);
    EXPECT_EQ(got.type, C2FieldSupportedValues::RANGE);
    EXPECT_EQ(got.range.max.u32, 480u);

    KX2PropRange two({Values({640, 1280}), Range(2, 4, 2)});
    EXPECT_EQ(two.get(1).type, C2FieldSupportedValues::RANGE);
    // Index 2 is past the end and falls back to entry 0, the list, and not to the last entry,
    // which is the range.
    EXPECT_EQ(two.get(2).type, C2FieldSupportedValues::VALUES);
    C2FieldSupportedValues list = two.get(0);
    list.values.push_back(C2Value::Primitive(uint32_t(5)));
    EXPECT_EQ(two.get(0).values.size(), 2u) << "get hands out a copy";
}

TEST(KX2PropRangeTest, CopiesAreDeep) {
    KX2PropRange original({Values({640, 1280})});
    KX2PropRange copy(original);
    KX2PropRange assigned;
    assigned = original;
    // Changes both levels, a number inside the nested list and the outer list's length, so a copy
    // that shared either one would be caught.
    original.values[0].values[0] = C2Value::Primitive(uint32_t(1));
    original.values.push_back(Range(0, 1, 1));
    for (const KX2PropRange* r : {&copy, &assigned}) {
        ASSERT_EQ(r->values.size(), 1u);
        ASSERT_EQ(r->values[0].values.size(), 2u);
        EXPECT_EQ(r->values[0].values[0].u32, 640u);
        EXPECT_EQ(r->values[0].values[1].u32, 1280u);
    }
}

TEST(KX2PropRangeTest, PrintTexts) {
    kx2test::ScopedMasks masks("2");
    const struct {
        KX2PropRange range;
        std::string text;
    } cases[] = {
        {KX2PropRange({Range(1, 480, 1)}), "Range: 1 to 480 step 1 "},
        {KX2PropRange({Values({640, 1280})}), "Values: (640, 1280, )"},
        {KX2PropRange({Range(1, 2, 1), Values({3})}), "Range: 1 to 2 step 1 Values: (3, )"},
        {KX2PropRange(), ""},
    };
    for (const auto& c : cases) {
        LogCapture log;
        c.range.print();
        // Entries are joined into one log line, and a range without entries still logs one line,
        // with an empty message.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0].tag, "KX2Prop");
        EXPECT_EQ(log.lines()[0].priority, kDebug);
        EXPECT_EQ(log.lines()[0].message, c.text);
    }
    // Replaces the mask "2" set above. Under "1", which is enough for KX2Value::print, the range
    // must stay silent, so the two print methods answer to different bits.
    kx2test::ScopedMasks quiet("1");
    LogCapture log;
    KX2PropRange({Range(1, 2, 1)}).print();
    EXPECT_EQ(log.lines().size(), 0u);
}

}  // namespace
