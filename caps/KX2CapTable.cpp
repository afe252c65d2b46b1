/*
 * Turns capability and parameter rows into the objects a codec publishes, and gives rule functions
 * null-tolerant access to a descriptor map. Each row's condition is tested first; a row that
 * passes has its default and range converted to typed Codec2 values, is assembled in one scratch
 * descriptor and is then copied into the caller's map. Parameter rows take a shorter path of test
 * and append. Nothing is kept between calls, so a result depends only on the rows, the context and
 * what the caller's containers already hold.
 */
#include "caps/KX2CapTable.h"

#include "params/KX2CodecPropStore.h"

namespace kx2 {

namespace {

// The cast selects the C2Value::Primitive constructor, and so the member of the union that gets
// written. A type without a case keeps the full int64_t. For example, -1 is stored as 4294967295
// for kTypeUint32 but stays -1 for kTypeInt32.
C2Value::Primitive MakePrimitive(uint32_t elementType, int64_t n) {
    switch (elementType) {
        case KX2Value::kTypeInt32:
            return C2Value::Primitive(static_cast<int32_t>(n));
        case KX2Value::kTypeUint32:
            return C2Value::Primitive(static_cast<uint32_t>(n));
        case KX2Value::kTypeUint64:
            return C2Value::Primitive(static_cast<uint64_t>(n));
        case KX2Value::kTypeFloat:
            return C2Value::Primitive(static_cast<float>(n));
        default:
            return C2Value::Primitive(n);
    }
}

// Same cases as MakePrimitive, but a C2Value also records its type. A numeric type added to one
// switch must be added to the other, or a row's default and its range would be stored differently.
C2Value MakeElement(uint32_t type, int64_t n) {
    switch (type) {
        case KX2Value::kTypeInt32:
            return C2Value(static_cast<int32_t>(n));
        case KX2Value::kTypeUint32:
            return C2Value(static_cast<uint32_t>(n));
        case KX2Value::kTypeUint64:
            return C2Value(static_cast<uint64_t>(n));
        case KX2Value::kTypeFloat:
            return C2Value(static_cast<float>(n));
        default:
            return C2Value(n);
    }
}

KX2Value MakeDefault(const KX2CapDefault& def, const KX2CapContext& ctx) {
    if (def.type == KX2Value::kTypeString)
        return KX2Value(def.text ? std::string(def.text) : ctx.mime);
    return KX2Value(MakeElement(def.type, def.number));
}

// A RANGE row holds exactly {min, max, step}; anything else is a list.
C2FieldSupportedValues MakeRange(const KX2CapRange& range) {
    // Both tests are needed: a RANGE row with two numbers, say {0, 100}, falls through and
    // supports just the values 0 and 100, not those between.
    if (range.kind == C2FieldSupportedValues::RANGE && range.numbers.size() == 3) {
        return C2FieldSupportedValues(MakePrimitive(range.elementType, range.numbers[0]),
                                      MakePrimitive(range.elementType, range.numbers[1]),
                                      MakePrimitive(range.elementType, range.numbers[2]),
                                      C2Value::Primitive(uint32_t(1)),
                                      C2Value::Primitive(uint32_t(1)));
    }
    std::vector<C2Value::Primitive> values;
    values.reserve(range.numbers.size());
    for (int64_t n : range.numbers) values.push_back(MakePrimitive(range.elementType, n));
    // The false argument makes this a VALUES list; true would make it FLAGS, whose values are bits
    // to combine.
    return C2FieldSupportedValues(false, std::move(values));
}

}  // namespace

bool KX2CapWhen::holds(const KX2CapContext& ctx) const {
    switch (kind) {
        case ALWAYS:
            return true;
        case SECURE:
            return ctx.secure;
        case NOT_SECURE:
            return !ctx.secure;
        case FORMAT_IS:
            return ctx.bufferFormat == format;
        case FORMAT_IS_NOT:
            return ctx.bufferFormat != format;
    }
    // Reached only when kind holds a number outside the enum; such a row never applies.
    return false;
}

void KX2BuildCapEntries(const std::vector<KX2CapRow>& rows, const KX2CapContext& ctx,
                        KX2PropCapsMap* table) {
    if (!table) return;
    KX2CodecCapDescriptor working;
    for (const KX2CapRow& row : rows) {
        if (!row.when.holds(ctx)) continue;
        // The reset matters because dependencies are only added to, and the checker and updater
        // are assigned only when the row has them. Without it they would carry over from the
        // previous row.
        working = KX2CodecCapDescriptor();
        working.value = KX2CodecPropValue(row.id, MakeDefault(row.def, ctx));
        working.range = KX2PropRange({MakeRange(row.range)});
        working.tag = row.tag;
        working.enabledByDefault = (row.flags & cap::E) != 0;
        working.isStatic = (row.flags & cap::S) != 0;
        working.isVolatile = (row.flags & cap::V) != 0;
        for (uint32_t id : row.related)
            working.dependencies.emplace(id, KX2CodecPropDepDescriptor());
        // Every entry carries its own accept-all validator holding a copy of
        // the entry as built so far.
        working.validator = [snapshot = working](const KX2Value&) {
            (void)snapshot;
            return true;
        };
        if (row.conflictChecker) working.conflictChecker = row.conflictChecker;
        if (row.updater) working.updater = row.updater;
        // The map gets its own copy, so reusing the scratch descriptor for the next row cannot
        // alter this entry.
        table->emplace(row.id, std::make_shared<KX2CodecCapDescriptor>(working));
    }
}

// Both lists grow in the same pass, so position i in one matches position i in the other if they
// were equally long before the call. If either pointer is null, neither list is touched.
void KX2AppendParamDescs(const std::vector<KX2ParamDescRow>& rows, const KX2CapContext& ctx,
                         std::vector<uint32_t>* indices,
                         std::vector<std::shared_ptr<C2ParamDescriptor>>* descs) {
    if (!indices || !descs) return;
    for (const KX2ParamDescRow& row : rows) {
        if (!row.when.holds(ctx)) continue;
        indices->push_back(row.index);
        descs->push_back(std::make_shared<C2ParamDescriptor>(C2Param::Index(row.index), row.attrib,
                                                             C2String(row.name)));
    }
}

namespace cap {

KX2CodecPropDescriptor* FindDesc(KX2PropDescMap* map, uint32_t id) {
    if (!map) return nullptr;
    auto it = map->find(id);
    return it == map->end() ? nullptr : it->second;
}

// A result of 0 does not tell a missing property from one whose value is 0; a rule that needs the
// difference has to check FindDesc.
uint32_t ReadU32(KX2PropDescMap* map, uint32_t id) {
    const KX2CodecPropDescriptor* d = FindDesc(map, id);
    return d ? d->current.value.getU32Val() : 0;
}

std::string ReadString(KX2PropDescMap* map, uint32_t id) {
    const KX2CodecPropDescriptor* d = FindDesc(map, id);
    if (!d || d->current.value.type != KX2Value::kTypeString) return std::string();
    return d->current.value.string;
}

bool IsClientSet(KX2PropDescMap* map, uint32_t id) {
    const KX2CodecPropDescriptor* d = FindDesc(map, id);
    return d && d->clientSet;
}

void WriteU32(KX2PropDescMap* map, uint32_t id, uint32_t v, std::vector<uint32_t>* written) {
    KX2CodecPropDescriptor* d = FindDesc(map, id);
    if (!d) return;
    d->current.value.setU32Val(v);
    if (written) written->push_back(id);
}

}  // namespace cap

}  // namespace kx2
