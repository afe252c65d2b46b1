// Capability tables as data.
//
// A table is a list of rows, one per capability entry, in insertion order:
// a condition on the object being built, the property id, the default, the
// range or value list, the flags, the stored tag, the related properties and
// the optional rules. One builder turns the rows into entries; one appender
// turns published-parameter rows into indices and descriptors. A row whose
// condition does not hold is skipped, and an id already in the table keeps
// its first entry, so a row for a specific configuration followed by a
// fallback row for the same id picks the first one that applies.
//
// The rule helpers at the end read and write related properties through the
// descriptor map a rule is given, without ever inserting into it: a property
// the map lacks (or holds as null) reads as 0 or empty and is not written.
#pragma once

#include <C2Param.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "params/KX2CodecCapabilities.h"
#include "params/KX2Prop.h"

namespace kx2 {

// What a row depends on.
struct KX2CapContext {
    std::string mime;
    uint32_t bufferFormat = 0;
    bool secure = false;
};

// When a row applies.
struct KX2CapWhen {
    enum Kind : uint8_t { ALWAYS, SECURE, NOT_SECURE, FORMAT_IS, FORMAT_IS_NOT };
    Kind kind;
    uint32_t format;

    bool holds(const KX2CapContext& ctx) const;
};

// A row's default: a number of a KX2Value type, a literal text, or the
// component's media type.
struct KX2CapDefault {
    uint32_t type;
    int64_t number;
    const char* text;  // STRING defaults; null means the media type
};

// A row's supported values: a RANGE {min, max, step} (num and denom 1) or a
// VALUES list in stored order, each number stored as a primitive of
// `elementType` (a KX2Value numeric type).
struct KX2CapRange {
    C2FieldSupportedValues::type_t kind;
    uint32_t elementType;
    std::vector<int64_t> numbers;
};

// A rule as a plain function: the rules hold no state.
using KX2CapRuleFn = void (*)(KX2CodecPropValue, KX2PropDescMap*, std::vector<uint32_t>*);

// One capability entry.
struct KX2CapRow {
    KX2CapWhen when;
    uint32_t id;
    KX2CapDefault def;
    KX2CapRange range;
    uint32_t flags;  // cap::E | cap::S | cap::V
    uint32_t tag;
    std::vector<uint32_t> related;  // in insertion order
    KX2CapRuleFn conflictChecker;   // null for none
    KX2CapRuleFn updater;           // null for none
};

// One published Codec2 parameter.
struct KX2ParamDescRow {
    KX2CapWhen when;
    uint32_t index;
    uint32_t attrib;
    const char* name;
};

// Builds the entries of `rows` that apply to `ctx` into `table`, in row
// order; an id already present keeps its entry.
void KX2BuildCapEntries(const std::vector<KX2CapRow>& rows, const KX2CapContext& ctx,
                        KX2PropCapsMap* table);

// Appends the index and a descriptor of every row that applies to `ctx`.
void KX2AppendParamDescs(const std::vector<KX2ParamDescRow>& rows, const KX2CapContext& ctx,
                         std::vector<uint32_t>* indices,
                         std::vector<std::shared_ptr<C2ParamDescriptor>>* descs);

// The vocabulary the tables are written in.
namespace cap {

constexpr uint32_t E = 0x1;  // enabledByDefault
constexpr uint32_t S = 0x2;  // isStatic
constexpr uint32_t V = 0x4;  // isVolatile

constexpr KX2CapWhen kAlways{KX2CapWhen::ALWAYS, 0};
constexpr KX2CapWhen kSecure{KX2CapWhen::SECURE, 0};
constexpr KX2CapWhen kNotSecure{KX2CapWhen::NOT_SECURE, 0};
constexpr KX2CapWhen FormatIs(uint32_t format) { return {KX2CapWhen::FORMAT_IS, format}; }
constexpr KX2CapWhen FormatIsNot(uint32_t format) { return {KX2CapWhen::FORMAT_IS_NOT, format}; }

constexpr uint32_t kI32 = KX2Value::kTypeInt32;
constexpr uint32_t kU32 = KX2Value::kTypeUint32;

constexpr KX2CapDefault I32(int32_t v) { return {KX2Value::kTypeInt32, v, nullptr}; }
constexpr KX2CapDefault U32(uint32_t v) { return {KX2Value::kTypeUint32, v, nullptr}; }
constexpr KX2CapDefault Str(const char* text) { return {KX2Value::kTypeString, 0, text}; }
constexpr KX2CapDefault Mime() { return {KX2Value::kTypeString, 0, nullptr}; }

inline KX2CapRange Range(uint32_t elementType, int64_t min, int64_t max, int64_t step) {
    return {C2FieldSupportedValues::RANGE, elementType, {min, max, step}};
}
inline KX2CapRange Values(uint32_t elementType, std::vector<int64_t> numbers) {
    return {C2FieldSupportedValues::VALUES, elementType, std::move(numbers)};
}

// Rule helpers over a descriptor map.

// The descriptor of `id`, or null when the map lacks it; never inserts.
KX2CodecPropDescriptor* FindDesc(KX2PropDescMap* map, uint32_t id);

// The current value of `id` as a u32; 0 when the map lacks it.
uint32_t ReadU32(KX2PropDescMap* map, uint32_t id);

// The text of `id`'s current value when it is a STRING; empty otherwise.
std::string ReadString(KX2PropDescMap* map, uint32_t id);

// Whether `id` has been configured by the client; false when absent.
bool IsClientSet(KX2PropDescMap* map, uint32_t id);

// Writes `v` into `id`'s current value and lists `id` as written (also when
// the value refuses the write, which it logs). A property the map lacks is
// neither written nor listed.
void WriteU32(KX2PropDescMap* map, uint32_t id, uint32_t v, std::vector<uint32_t>* written);

}  // namespace cap

}  // namespace kx2
