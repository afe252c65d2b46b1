// Converts between Codec2 parameters and lists of codec property values, with the registry telling
// which fields a parameter type has, where they lie and which property each one carries. Reading
// turns the bytes of each field into a typed value. Building gathers the values that belong to the
// type, derives the length of the flexible array from them, allocates a parameter of that size and
// only then writes the fields. This order matters because the write step fills the room a
// parameter already has and never resizes it. Numeric arrays, strings and blobs are handled in
// both directions, while nested structs are logged and skipped. The debug texts reuse the reading
// path, so they show just the fields it can extract.
#define LOG_TAG "KX2ConfigUtils"

#include "params/KX2ParamUpdater.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "params/KX2ParamRegistry.h"
#include "params/KX2PropId.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"

namespace kx2 {

namespace {

using Registry = KX2ParamRegistry;
using FieldInfo = KX2ParamRegistry::FieldInfo;

// Alloc refuses a computed total below this, since even a parameter without payload needs its size
// and index words.
constexpr uint32_t kMinParamSize = 8;  // the header

// Codec2 describes a struct field by the struct's core index combined with STRUCT_FLAG, so testing
// the one bit catches every struct type, whatever its index.
bool IsNested(C2FieldDescriptor::type_t type) {
    return (uint32_t(type) & C2FieldDescriptor::STRUCT_FLAG) != 0;
}

// How a numeric field type is stored and carried: its element size and the
// element type of the values that hold it.
struct Numeric {
    // In bytes. The element size registered for a field must equal it before anything is copied,
    // or the stride and the copy width would disagree.
    uint32_t size;
    // Update writes an element only if its tag equals this one; there is no conversion, so an
    // INT32 value is not stored in a UINT32 field.
    C2Value::type_t valueType;
};

// False means "not numeric" rather than an error: callers then try string and blob. In that case
// *out is left unset and must not be read.
bool NumericOf(C2FieldDescriptor::type_t type, Numeric* out) {
    switch (type) {
        case C2FieldDescriptor::INT32:
            *out = {4, C2Value::INT32};
            return true;
        case C2FieldDescriptor::UINT32:
        // Counters have the same storage as unsigned integers and travel as such, so a CNTR32
        // field is read into, and written from, UINT32 values. The 64-bit pair below works alike.
        case C2FieldDescriptor::CNTR32:
            *out = {4, C2Value::UINT32};
            return true;
        case C2FieldDescriptor::INT64:
            *out = {8, C2Value::INT64};
            return true;
        case C2FieldDescriptor::UINT64:
        case C2FieldDescriptor::CNTR64:
            *out = {8, C2Value::UINT64};
            return true;
        case C2FieldDescriptor::FLOAT:
            *out = {4, C2Value::FLOAT};
            return true;
        default:
            return false;
    }
}

// Number of elements of a field in this parameter: a flexible array takes
// what the parameter holds past its offset (nothing when it ends before).
uint64_t FieldCount(const C2Param& param, const FieldInfo& field) {
    // The size test comes before the subtraction, which would otherwise wrap for a parameter that
    // ends before the field. The division drops an incomplete last element: size 43, offset 8 and
    // 4-byte elements give 35 / 4 = 8.
    if (!field.isFlex) return field.extent;
    if (field.size == 0 || param.size() <= field.offset) return 0;
    return (param.size() - field.offset) / field.size;
}

// Whether `count` elements of the field lie inside the parameter. Both
// factors are below 2^32, so the product cannot wrap.
bool FitsIn(const C2Param& param, const FieldInfo& field, uint64_t count) {
    // The sum cannot wrap either: the largest product, (2^32 - 1)^2 = 2^64 - 2^33 + 1, still
    // leaves room for a 32-bit offset.
    return uint64_t(field.offset) + count * uint64_t(field.size) <= uint64_t(param.size());
}

// The unit differs by kind: bytes for a blob, characters plus the terminator for a string,
// elements for the rest. So "abc" counts 4 and an empty string 1, while a missing blob counts 0.
// FromProps sizes the flexible array with this number, which is why the terminator has to be part
// of it.
uint64_t ElementCount(const KX2Value& value) {
    switch (value.type) {
        case KX2Value::kTypeBlob:
            return value.blob ? value.blob->size() : 0;
        case KX2Value::kTypeString:
            return uint64_t(value.string.size()) + 1;
        default:
            return value.values.size();
    }
}

// Registered offsets include the parameter header, so they are added to the address of the object
// itself and not to that of its payload.
const uint8_t* Bytes(const C2Param& param) { return reinterpret_cast<const uint8_t*>(&param); }
uint8_t* Bytes(C2Param& param) { return reinterpret_cast<uint8_t*>(&param); }

// Copies through memcpy because a field's address need not be aligned for its type. It reads 4 or
// 8 bytes unchecked, so the caller must have tested the range with FitsIn.
C2Value ReadElement(const uint8_t* at, C2Value::type_t type) {
    switch (type) {
        case C2Value::INT32: {
            int32_t v;
            memcpy(&v, at, sizeof(v));
            return C2Value(v);
        }
        case C2Value::UINT32: {
            uint32_t v;
            memcpy(&v, at, sizeof(v));
            return C2Value(v);
        }
        case C2Value::INT64: {
            int64_t v;
            memcpy(&v, at, sizeof(v));
            return C2Value(v);
        }
        case C2Value::UINT64: {
            uint64_t v;
            memcpy(&v, at, sizeof(v));
            return C2Value(v);
        }
        case C2Value::FLOAT: {
            float v;
            memcpy(&v, at, sizeof(v));
            return C2Value(v);
        }
        default:
            return C2Value();
    }
}

// The width written follows the value's own type, not the field's. The caller must compare the two
// first, or an 8-byte value would spill over the element after a 4-byte one.
void WriteElement(uint8_t* at, const C2Value& value) {
    const C2Value::Primitive& p = value.primitive();
    switch (value.type()) {
        case C2Value::INT32:
            memcpy(at, &p.i32, sizeof(p.i32));
            break;
        case C2Value::UINT32:
            memcpy(at, &p.u32, sizeof(p.u32));
            break;
        case C2Value::INT64:
            memcpy(at, &p.i64, sizeof(p.i64));
            break;
        case C2Value::UINT64:
            memcpy(at, &p.u64, sizeof(p.u64));
            break;
        case C2Value::FLOAT:
            memcpy(at, &p.fp, sizeof(p.fp));
            break;
        default:
            break;
    }
}

// Reads one registered field of a parameter into a value; logs and returns
// false when it cannot.
bool Extract(const C2Param& param, const FieldInfo& field, const std::string& paramName,
             KX2Value* out) {
    // For a flexible field the count comes from the size of this very parameter, so two parameters
    // of one type can yield values of different lengths.
    const uint64_t count = FieldCount(param, field);
    Numeric numeric;
    if (NumericOf(field.type, &numeric)) {
        if (field.size != numeric.size || !FitsIn(param, field, count)) {
            KX2_LOGW("KX2ParamUpdater: Improper size for field '%s' in param '%s'",
                     field.name.c_str(), paramName.c_str());
            KX2_LOGE("Failed to extract value for %s:%s", paramName.c_str(), field.name.c_str());
            return false;
        }
        std::vector<C2Value> elements;
        elements.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            elements.push_back(
                ReadElement(Bytes(param) + field.offset + i * field.size, numeric.valueType));
        }
        *out = KX2Value(elements);
        // Set from the field's type, so that a flexible array with no elements still yields a
        // value tagged with its element type.
        out->type = numeric.valueType;
        return true;
    }
    if (field.type == C2FieldDescriptor::STRING) {
        // Never read past the parameter, whatever its text holds.
        const uint64_t room = param.size() > field.offset ? param.size() - field.offset : 0;
        // A fixed extent may reach beyond a short parameter: offset 8, extent 64 and 1-byte
        // elements in a parameter of 40 bytes leave 32 bytes to scan, not 64.
        const uint64_t bytes = std::min<uint64_t>(count * field.size, room);
        const char* text = reinterpret_cast<const char*>(Bytes(param) + field.offset);
        const size_t length = bytes > 0 ? strnlen(text, bytes) : 0;
        // No terminator was found within the bound. This is only logged: the text up to the bound
        // is still returned, unlike the numeric and blob cases, where a bad size fails the field.
        if (bytes > 0 && length == bytes) {
            KX2_LOGW("KX2ParamUpdater: string-len(%u) exceeds flex-size(%u) for %s",
                     unsigned(length), unsigned(count), paramName.c_str());
        }
        *out = KX2Value(length > 0 ? std::string(text, length) : std::string());
        out->type = KX2Value::kTypeString;
        return true;
    }
    if (field.type == C2FieldDescriptor::BLOB) {
        if (!FitsIn(param, field, count)) {
            KX2_LOGW("KX2ParamUpdater: Improper size for field '%s' in param '%s'",
                     field.name.c_str(), paramName.c_str());
            KX2_LOGE("Failed to extract value for %s:%s", paramName.c_str(), field.name.c_str());
            return false;
        }
        // An empty blob is passed as a null pointer with length 0, since a flexible field without
        // elements may start right at the end of the parameter.
        const uint64_t bytes = count * field.size;
        *out = KX2Value(bytes > 0 ? Bytes(param) + field.offset : nullptr,
                        static_cast<unsigned long>(bytes));
        return true;
    }
    KX2_LOGE("KX2ParamUpdater::extract: does not support type %x", uint32_t(field.type));
    KX2_LOGE("Failed to extract value for %s:%s", paramName.c_str(), field.name.c_str());
    return false;
}

// Gives every failing branch of Update the same closing log line and status, which stops
// UpdateFromProps at that field.
KX2Status UpdateFailed(const std::string& paramName) {
    KX2_LOGE("KX2ParamUpdater::UpdateFromProps: error updating param %s", paramName.c_str());
    return KX2_ERROR;
}

// Writes the first `n` elements of a value into one field.
KX2Status Update(C2Param& param, const FieldInfo& field, const KX2Value& value, uint64_t n,
                 const std::string& paramName) {
    // The caller passes n as the smaller of what the field holds and what the value offers, so it
    // may be less than either. The outcomes differ on purpose for the caller: a value of the wrong
    // kind leaves the field as it was and returns KX2_OK, while a bad size or an unusable blob is
    // an error.
    Numeric numeric;
    if (NumericOf(field.type, &numeric)) {
        if (field.size != numeric.size || !FitsIn(param, field, n)) {
            KX2_LOGW("KX2ParamUpdater: Improper size for field '%s' in param '%s'",
                     field.name.c_str(), paramName.c_str());
            return UpdateFailed(paramName);
        }
        const bool numericValue =
            value.type != KX2Value::kTypeString && value.type != KX2Value::kTypeBlob;
        for (uint64_t i = 0; i < n; ++i) {
            // Elements are judged one by one. One that is absent or of another type is logged and
            // its slot keeps its earlier content, while the remaining ones are still written.
            if (numericValue && i < value.values.size() &&
                value.values[i].type() == numeric.valueType) {
                WriteElement(Bytes(param) + field.offset + i * field.size, value.values[i]);
            } else {
                KX2_LOGW("KX2ParamUpdater: Failed to retrieve value for field %s[%u] in param %s",
                         field.name.c_str(), unsigned(i), paramName.c_str());
            }
        }
        return KX2_OK;
    }
    if (field.type == C2FieldDescriptor::STRING) {
        if (value.type != KX2Value::kTypeString) {
            KX2_LOGW("KX2ParamUpdater: Failed to retrieve value for field %s[%u] in param %s",
                     field.name.c_str(), 0u, paramName.c_str());
            return KX2_OK;
        }
        // Happens when a flexible string field has no room at all. Without this return, room - 1
        // below would wrap to a huge number.
        if (n == 0) return KX2_OK;
        if (!FitsIn(param, field, n)) {
            KX2_LOGW("KX2ParamUpdater: Improper size for field '%s' in param '%s'",
                     field.name.c_str(), paramName.c_str());
            return UpdateFailed(paramName);
        }
        const uint64_t room = n * field.size;  // bytes, the terminator included
        const size_t length = value.string.size();
        // With room for 4 bytes, a text of 10 characters is logged here, then cut to 3 characters
        // and a terminator. A text of 3 fits exactly.
        if (length >= room) {
            KX2_LOGW("KX2ParamUpdater: string-len(%zu) exceeds flex-size(%u) for %s", length,
                     unsigned(n), paramName.c_str());
        }
        // One byte is held back for the terminator, so the field ends up terminated even when the
        // text is cut. Bytes of the field after the terminator keep their earlier content.
        const size_t copied = static_cast<size_t>(std::min<uint64_t>(length, room - 1));
        char* dst = reinterpret_cast<char*>(Bytes(param) + field.offset);
        if (copied > 0) memcpy(dst, value.string.data(), copied);
        dst[copied] = '\0';
        return KX2_OK;
    }
    if (field.type == C2FieldDescriptor::BLOB) {
        if (value.type != KX2Value::kTypeBlob) {
            KX2_LOGW("KX2ParamUpdater: Failed to retrieve value for field %s[%u] in param %s",
                     field.name.c_str(), 0u, paramName.c_str());
            return KX2_OK;
        }
        // An empty blob is an error rather than a way to clear the field, so it makes the whole
        // update fail.
        if (!value.blob || value.blob->data() == nullptr || value.blob->size() == 0) {
            KX2_LOGE("KX2ParamUpdater: failed to retrieve blob for %s", paramName.c_str());
            return UpdateFailed(paramName);
        }
        // As n is already capped by the field, a blob that is too long shows up here: 100 bytes
        // for a field of 64 give n = 64 and a room of 64, and the update is refused.
        const uint64_t room = n * field.size;
        if (value.blob->size() > room) {
            // Copying a part of it would hand the codec a damaged blob.
            KX2_LOGW("KX2ParamUpdater: blob-size(%zu) exceeds flex-size(%u) for %s",
                     size_t(value.blob->size()), unsigned(n), paramName.c_str());
            return UpdateFailed(paramName);
        }
        if (!FitsIn(param, field, n)) {
            KX2_LOGW("KX2ParamUpdater: Improper size for field '%s' in param '%s'",
                     field.name.c_str(), paramName.c_str());
            return UpdateFailed(paramName);
        }
        memcpy_s(Bytes(param) + field.offset, size_t(room), value.blob->data(),
                 size_t(value.blob->size()));
        return KX2_OK;
    }
    KX2_LOGE("KX2ParamUpdater::update: does not support type %x", uint32_t(field.type));
    return UpdateFailed(paramName);
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<KX2CodecPropValue> KX2ParamUpdater::ToProps(const C2Param* param) {
    std::vector<KX2CodecPropValue> props;
    if (param == nullptr) return props;
    const std::string paramName = Registry::DebugNameFor(Registry::TypeOf(param->index()));
    // The list is asked for this parameter's type alone, and its order sets the order of the
    // result.
    for (uint32_t propId : Registry::PropsFor({param->index()})) {
        const FieldInfo* field = Registry::FieldInfoForProp(propId);
        if (field == nullptr) {
            KX2_LOGW("KX2ParamUpdater::ToProps: prop(%x) does not have field-info!", propId);
            continue;
        }
        if (IsNested(field->type)) {
            KX2_LOGE("KX2ParamUpdater::ToProps: KX2Value does not support nested structs !");
            continue;
        }
        KX2Value value;
        // One unreadable field does not discard the others; Extract has already logged the reason.
        if (!Extract(*param, *field, paramName, &value)) continue;
        props.emplace_back(propId, std::move(value));
    }
    return props;
}

// Each failing step gives null, and a parameter that was already allocated is released with it.
// Values whose property does not belong to the type are ignored, so a caller may pass a list meant
// for several parameters.
std::unique_ptr<C2Param> KX2ParamUpdater::FromProps(C2Param::Index index,
                                                    const std::vector<KX2CodecPropValue>& values) {
    const uint32_t type = Registry::TypeOf(index);
    const std::string paramName = Registry::DebugNameFor(type);
    const std::vector<C2ParamField>* fields = Registry::FieldsFor(type);
    if (fields == nullptr) {
        KX2_LOGE("KX2ParamUpdater::FromProps: param[%s] has no registered fields!",
                 paramName.c_str());
        return nullptr;
    }
    // Follows the registration order of the fields, then the order of the input. Repeated values
    // of one property are all kept: for a fixed field the first is the one written, for a flexible
    // field the second makes the call fail below.
    std::vector<KX2CodecPropValue> collected;
    for (const C2ParamField& field : *fields) {
        uint32_t propId = 0;
        if (!Registry::PropFor(field, &propId)) continue;
        for (const KX2CodecPropValue& v : values) {
            if (v.id == propId) collected.push_back(v);
        }
    }
    if (collected.empty()) {
        KX2_LOGE("KX2ParamUpdater::FromProps: No properties map to param:%s !!", paramName.c_str());
        return nullptr;
    }

    // Stays 0 when no value targets the flexible field, and the parameter is then allocated
    // without trailing elements.
    uint64_t flexCount = 0;
    bool sawFlex = false;
    for (const KX2CodecPropValue& v : collected) {
        const FieldInfo* field = Registry::FieldInfoForProp(v.id);
        if (field == nullptr) {
            KX2_LOGW("KX2ParamUpdater::FromProps: no field info for param : %s", paramName.c_str());
            continue;
        }
        // A fixed field accepts just its full extent: with an extent of 4, a value of 3 or 5
        // elements is refused, and a string must have 3 characters, as its terminator counts. A
        // flexible field takes any number, which becomes its length.
        const uint64_t elements = ElementCount(v.value);
        if (field->isFlex) {
            // A parameter has one trailing array and therefore one length, so a second value for
            // it, even of the same property, has no place.
            if (sawFlex) {
                KX2_LOGE("KX2ParamUpdater::FromProps: param:%s has multiple flex-fields !",
                         paramName.c_str());
                return nullptr;
            }
            sawFlex = true;
            flexCount = elements;
        } else if (elements != field->extent) {
            KX2_LOGE("KX2ParamUpdater::FromProps: field-extent(%u) != prop-extent(%u) for: %s:%s",
                     field->extent, unsigned(elements), paramName.c_str(), field->name.c_str());
            return nullptr;
        }
    }

    std::unique_ptr<C2Param> param =
        flexCount > std::numeric_limits<size_t>::max()
            ? nullptr
            : KX2ParamFactory::Alloc(C2Param::Type(type), static_cast<size_t>(flexCount));
    if (!param) {
        KX2_LOGE("KX2ParamUpdater::FromProps: Failed to allocate param:%s !!", paramName.c_str());
        return nullptr;
    }
    // Gets the gathered list, whose sizes were checked above, and not the caller's full one.
    if (UpdateFromProps(param.get(), collected) != KX2_OK) {
        KX2_LOGE("KX2ParamUpdater::FromProps: Failed to update param:%s !!", paramName.c_str());
        return nullptr;
    }
    return param;
}

std::vector<std::unique_ptr<C2Param>> KX2ParamUpdater::FromProps(
    const std::vector<KX2CodecPropValue>& values) {
    std::vector<uint32_t> propIds;
    propIds.reserve(values.size());
    // Repeated ids do no harm here, because ParamsFor names each parameter once.
    for (const KX2CodecPropValue& v : values) propIds.push_back(v.id);
    std::vector<std::unique_ptr<C2Param>> params;
    for (C2Param::Index index : Registry::ParamsFor(propIds, ComponentKind::OTHER)) {
        // Each parameter is offered the whole list and picks its own values, so a property carried
        // by two parameter types goes into both.
        std::unique_ptr<C2Param> param = FromProps(index, values);
        // The result can be shorter than the number of matching parameters, so a caller should
        // identify entries by their index and not by position.
        if (param) params.push_back(std::move(param));
    }
    return params;
}

// Goes by the registered fields and looks up a value for each; a field without one is left alone.
// An error ends the loop at once and nothing is rolled back, so fields written earlier keep their
// new values.
KX2Status KX2ParamUpdater::UpdateFromProps(C2Param* param,
                                           const std::vector<KX2CodecPropValue>& values) {
    if (param == nullptr) {
        KX2_LOGE("KX2ParamUpdater::UpdateFromProps: no param to update");
        return KX2_BAD_ARG;
    }
    const uint32_t type = Registry::TypeOf(param->index());
    const std::string paramName = Registry::DebugNameFor(type);
    const std::vector<C2ParamField>* fields = Registry::FieldsFor(type);
    if (fields == nullptr) {
        KX2_LOGE("KX2ParamUpdater::FromProps: param[%s] has no registered fields!",
                 paramName.c_str());
        return KX2_CORRUPTED;
    }
    for (const C2ParamField& paramField : *fields) {
        uint32_t propId = 0;
        if (!Registry::PropFor(paramField, &propId)) continue;
        // The first value with the property wins; later repeats are not looked at.
        auto valueIt =
            std::find_if(values.begin(), values.end(),
                         [propId](const KX2CodecPropValue& v) { return v.id == propId; });
        if (valueIt == values.end()) continue;
        const FieldInfo* field = Registry::FieldInfoForProp(propId);
        if (field == nullptr) {
            KX2_LOGW("KX2ParamUpdater::FromProps: no field info for param : %s", paramName.c_str());
            continue;
        }
        if (IsNested(field->type)) {
            KX2_LOGE(
                "KX2ParamUpdater::UpdateFromProps: %s. KX2Value doesn't support nested "
                "structs !",
                paramName.c_str());
            continue;
        }
        // The length of a flexible field is derived from the parameter's size, which has that
        // meaning only when the parameter itself is flagged as flexible.
        if (field->isFlex && !param->isFlexible()) {
            KX2_LOGE("UpdateFromProps: param %s is not flex, but field %s is flex !!",
                     paramName.c_str(), field->name.c_str());
            return KX2_ERROR;
        }
        // If the field holds 8 elements, a value of 5 writes 5 and leaves the last 3 as they were,
        // and a numeric value of 12 writes 8. Update never sees a count beyond what the parameter
        // holds.
        const uint64_t n = std::min(FieldCount(*param, *field), ElementCount(valueIt->value));
        KX2Status status = Update(*param, *field, valueIt->value, n, paramName);
        if (status != KX2_OK) return status;
    }
    return KX2_OK;
}

// ---------------------------------------------------------------------------

std::unique_ptr<C2Param> KX2ParamFactory::Alloc(C2Param::Type type, size_t flexCount) {
    // The stream id is cleared first, so any index of a type finds the same prototype.
    const uint32_t paramType = Registry::TypeOf(type.type());
    const C2Param* proto = Registry::PrototypeFor(paramType);
    if (proto == nullptr) return nullptr;
    if (!proto->isFlexible()) {
        // Codec2 marks an invalidated parameter with size 0, so such a prototype cannot serve as a
        // model.
        if (proto->size() == 0) return nullptr;
        return C2Param::Copy(*proto);
    }
    const std::vector<C2ParamField>* fields = Registry::FieldsFor(paramType);
    if (fields == nullptr || fields->empty()) {
        KX2_LOGE("KX2ParamFactory::Alloc: field-list is empty for param %x", paramType);
        return nullptr;
    }
    // The total becomes the lowest field offset plus the bytes of all located fields. With a
    // 4-byte field at 8, a flexible array of 4-byte elements at 12 and flexCount 5, that is 8 + (4
    // + 20) = 32, which is also where the array ends. If no field can be located, the size stays
    // that of the prototype.
    uint64_t smallestOffset = proto->size();
    uint64_t total = 0;
    bool tooLarge = false;
    for (const C2ParamField& paramField : *fields) {
        const FieldInfo* field = Registry::FieldInfoForField(paramField);
        if (field == nullptr) {
            KX2_LOGW("KX2ParamFactory::Alloc: missing field info for param %x", paramType);
            continue;
        }
        smallestOffset = std::min<uint64_t>(smallestOffset, field->offset);
        // The caller's count applies to the flexible field alone; a fixed field with extent 0 is
        // counted as one element.
        const uint64_t elements =
            field->isFlex ? uint64_t(flexCount) : std::max<uint64_t>(field->extent, 1);
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(elements, uint64_t(field->size), &bytes) ||
            __builtin_add_overflow(total, bytes, &total)) {
            // The loop goes on, but total may have wrapped by now and is worthless; the flag makes
            // the check below reject the request.
            tooLarge = true;
        }
    }
    // The flag is tested first, so a wrapped total never enters the sum. Codec2 keeps a
    // parameter's size in 32 bits, hence the upper limit.
    uint64_t size = 0;
    if (tooLarge || __builtin_add_overflow(smallestOffset, total, &size) ||
        size > std::numeric_limits<uint32_t>::max()) {
        KX2_LOGE("KX2ParamFactory::Alloc: flex-count(%zu) is too large for param %x", flexCount,
                 paramType);
        return nullptr;
    }
    if (size < kMinParamSize) {
        KX2_LOGE("SizedParam::Alloc: size(%u) < min-param-size(%zu)", unsigned(size),
                 size_t(kMinParamSize));
        return nullptr;
    }
    // The header receives the prototype's index, flags included, so a stream id in the requested
    // type is not carried over.
    std::unique_ptr<C2Param> param = C2Param::Alloc(size_t(size), proto->index());
    if (!param) {
        KX2_LOGE("KX2ParamFactory::Alloc: failed to allocate %u bytes for param %x", unsigned(size),
                 paramType);
    }
    return param;
}

// ---------------------------------------------------------------------------

std::string KX2ParamDebug::_String(const KX2CodecPropValue& value, bool withFieldName) {
    // A property without field info is still printed: its field-name label is then empty, and the
    // value is formatted with an empty printer.
    const FieldInfo* field = Registry::FieldInfoForProp(value.id);
    std::string label;
    if (withFieldName) {
        if (field != nullptr) label = field->name;
    } else {
        label = DebugString::KxProp(value.id);
    }
    KX2ParamRegistry::Printer printer;
    if (field != nullptr) printer = field->printer;
    return label + " : " + value.value.debugString(printer);
}

std::string KX2ParamDebug::String(const KX2CodecPropValue& value) { return _String(value, false); }

std::string KX2ParamDebug::String(const std::vector<KX2CodecPropValue>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += "\n\t\t";
        text += _String(values[i], false);
    }
    return text;
}

// Goes through ToProps, so fields that cannot be read are missing from the text; with none left,
// the brackets enclose just two spaces.
std::string KX2ParamDebug::String(const C2Param* param) {
    if (param == nullptr) return std::string();
    std::string text = Registry::DebugNameFor(Registry::TypeOf(param->index())) + " [ ";
    const std::vector<KX2CodecPropValue> props = KX2ParamUpdater::ToProps(param);
    for (size_t i = 0; i < props.size(); ++i) {
        if (i > 0) text += "\n\t\t";
        text += _String(props[i], true);
    }
    return text + " ]";
}

}  // namespace kx2
