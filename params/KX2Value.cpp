// Holds a codec property value as a type tag with numeric elements, a string or a shared blob, and
// reads it back as integer, float or text. The tag is set on construction and steers the text
// form, while the numeric accessors go by the type of the element they touch; the two can differ.
// Misuse and failed allocation are logged and give zero or an empty result, not an exception. The
// range class keeps supported values and falls back to element 0 in the same way.
#define LOG_TAG "KX2Prop"

#include "params/KX2Value.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"

namespace kx2 {

namespace {

// The value accessors log without a tag.
constexpr const char* kNoTag = nullptr;

// Text forms are built in a buffer of this size, so they never pass 127
// characters.
constexpr size_t kTextSize = 128;

// The element's own tag, as opposed to `KX2Value::type`. The cast works because the kType
// constants use the same numbering.
uint32_t ElementType(const C2Value& v) { return static_cast<uint32_t>(v.type()); }

C2Value::Primitive ElementPrimitive(const C2Value& v) { return v.primitive(); }

// Counter elements are refused. A float passes, but its reader gets the bit pattern: 1.0f reads as
// 0x3F800000.
bool IsReadableAsU32(uint32_t t) {
    return t == KX2Value::kTypeInt32 || t == KX2Value::kTypeUint32 || t == KX2Value::kTypeInt64 ||
           t == KX2Value::kTypeUint64 || t == KX2Value::kTypeFloat;
}

// Leaves out float, unlike the readable set, because a store replaces the element with a UINT32
// one.
bool IsWritableAsU32(uint32_t t) {
    return t == KX2Value::kTypeInt32 || t == KX2Value::kTypeUint32 || t == KX2Value::kTypeInt64 ||
           t == KX2Value::kTypeUint64;
}

// Appends to a text buffer of kTextSize bytes, cutting what does not fit.
void Append(char (&text)[kTextSize], const char* piece) {
    // The length is capped at 127, so at least one byte is left for the terminator even when the
    // buffer is full.
    size_t used = strnlen(text, kTextSize - 1);
    snprintf(text + used, kTextSize - used, "%s", piece);
}

}  // namespace

KX2Value::Blob::Blob(const unsigned char* data, uint64_t size) : mData(nullptr), mSize(0) {
    if (size == 0) return;
    // The trailing parentheses zero the bytes, which is what a null `data` relies on.
    mData = new (std::nothrow) unsigned char[size]();
    if (!mData) {
        KX2_LOGE_T(kNoTag, "Cannot allocate a blob of %llu bytes",
                   static_cast<unsigned long long>(size));
        return;
    }
    // Set after the allocation succeeded, so a failed blob keeps size 0 alongside its null
    // pointer.
    mSize = size;
    if (data) memcpy_s(mData, mSize, data, mSize);
}

KX2Value::Blob::~Blob() { delete[] mData; }

KX2Value::KX2Value() : type(kTypeEmpty) {}

// The last element decides the tag: INT32 followed by FLOAT gives a FLOAT value. An empty vector
// leaves the value empty.
KX2Value::KX2Value(const std::vector<C2Value>& elements) : type(kTypeEmpty) {
    for (const C2Value& e : elements) {
        values.push_back(e);
        type = ElementType(e);
    }
}

KX2Value::KX2Value(const C2Value& element) : type(ElementType(element)) {
    values.push_back(element);
}

KX2Value::KX2Value(const std::string& text) : type(kTypeString), string(text) {}

// The tag is BLOB even when the bytes could not be allocated; the blob object then exists with
// size 0.
KX2Value::KX2Value(const unsigned char* data, unsigned long size)
    : type(kTypeBlob), blob(std::make_shared<Blob>(data, size)) {}

uint32_t KX2Value::getU32Val(size_t index) const {
    if (values.empty()) {
        KX2_LOGW_T(kNoTag, "%s: Cannot retrieve from empty KX2Value", "getU32Val");
        return 0;
    }
    // The fallback to element 0 needs the empty check above. With two elements, index 5 reads
    // element 0.
    const C2Value& e = values[index < values.size() ? index : 0];
    if (!IsReadableAsU32(ElementType(e))) {
        KX2_LOGE_T(kNoTag, "Unexpected value type");
        return 0;
    }
    // An INT32 of -1 comes back as 0xFFFFFFFF, and a 64-bit 0x100000005 as 5.
    return ElementPrimitive(e).u32;
}

float KX2Value::getFloat(size_t index) const {
    if (values.empty()) {
        KX2_LOGW_T(kNoTag, "%s: Cannot retrieve from empty KX2Value", "getFloat");
        return 0.0f;
    }
    const C2Value& e = values[index < values.size() ? index : 0];
    const C2Value::Primitive p = ElementPrimitive(e);
    // Integer elements convert by value: tables give frame rates and HDR
    // values as integers, and their bit patterns are meaningless as floats.
    switch (ElementType(e)) {
        case kTypeFloat:
            return p.fp;
        case kTypeInt32:
            return static_cast<float>(p.i32);
        case kTypeUint32:
            return static_cast<float>(p.u32);
        case kTypeInt64:
            // A float has 24 bits of precision, so large integers are rounded: 16777217 becomes
            // 16777216.0f.
            return static_cast<float>(p.i64);
        case kTypeUint64:
            return static_cast<float>(p.u64);
        default:
            KX2_LOGE_T(kNoTag, "Unexpected value type");
            return 0.0f;
    }
}

void KX2Value::setU32Val(uint32_t v) {
    if (values.empty()) {
        KX2_LOGW_T(kNoTag, "%s: Cannot store on empty KX2Value", "setU32Val");
        return;
    }
    if (!IsWritableAsU32(ElementType(values[0]))) {
        KX2_LOGE_T(kNoTag, "KX2Val is not uint32_t/int32_t/uint64_t/int64_t");
        return;
    }
    // The element becomes UINT32 while the tag stays, so an INT64 value then holds a UINT32
    // element. Reads still work because they check the element.
    values[0] = C2Value(v);
}

// A string is returned whole, before the fixed buffers are used. Numbers are each followed by a
// blank: elements 3 and 4 give "3 4 ", and a value without elements gives an empty text.
std::string KX2Value::debugString(std::function<std::string(unsigned int)> namer) const {
    if (type == kTypeString) return string;
    char text[kTextSize] = {};
    char piece[kTextSize];
    if (type == kTypeBlob) {
        snprintf(text, sizeof(text), "BLOB(%zu bytes)",
                 static_cast<size_t>(blob ? blob->size() : 0));
        return text;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (type == kTypeFloat) {
            const C2Value& e = values[i];
            // The branch follows the value's tag, so a non-float element inside a FLOAT value
            // prints as 0.000000 instead of having its bits misread.
            float f = ElementType(e) == kTypeFloat ? ElementPrimitive(e).fp : 0.0f;
            snprintf(piece, sizeof(piece), "%f ", f);
        } else if (namer) {
            // The temporary string from `namer` lives until the end of this statement, which keeps
            // its c_str() valid for the call.
            snprintf(piece, sizeof(piece), "%s ", namer(getU32Val(i)).c_str());
        } else {
            snprintf(piece, sizeof(piece), "%u ", getU32Val(i));
        }
        Append(text, piece);
    }
    return text;
}

void KX2Value::print(const std::string& label) const {
    // Tested first so that no text is built when the log is off.
    if (!log::ApiOn()) return;
    KX2_LOGD("%s: %s", label.c_str(), debugString(nullptr).c_str());
}

KX2PropRange::KX2PropRange(std::vector<C2FieldSupportedValues> elements)
    : values(std::move(elements)) {}

C2FieldSupportedValues KX2PropRange::get(uint32_t i) const {
    if (values.empty()) return C2FieldSupportedValues();
    return values[i < values.size() ? i : 0];
}

void KX2PropRange::print() const {
    std::string text;
    char piece[64];
    for (const C2FieldSupportedValues& v : values) {
        // Bounds are printed through their u32 member, so a float bound shows as its bit pattern.
        // The longest such line is 48 characters and fits `piece`. Other kinds take the second
        // branch, where a record without values prints "Values: ()".
        if (v.type == C2FieldSupportedValues::RANGE) {
            snprintf(piece, sizeof(piece), "Range: %u to %u step %u ", v.range.min.u32,
                     v.range.max.u32, v.range.step.u32);
            text += piece;
        } else {
            text += "Values: (";
            for (const C2Value::Primitive& p : v.values) {
                snprintf(piece, sizeof(piece), "%u, ", p.u32);
                text += piece;
            }
            text += ")";
        }
    }
    KX2_LOGV("%s", text.c_str());
}

}  // namespace kx2
