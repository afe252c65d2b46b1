/*
 * Looks up components in the store by name or media type, and prints either the whole list or one
 * component's parameters with the values their fields can take. open() has to succeed first: the
 * lookups walk the trait list it saves, and printInfo() calls through the store pointer. To
 * describe a component, printInfo() gets the parameter descriptors from its interface, breaks each
 * parameter into plain fields with the store's reflector, asks for the possible values of those
 * fields in one batch and turns the answers into text.
 */
#include "KX2CliCatalog.h"

#include <C2Config.h>

#include <cstdio>

#include "KX2CliText.h"
#include "component/KX2ComponentStore.h"

namespace kx2 {
namespace cli {

namespace {

// Every parameter starts with its size and index.
constexpr uint32_t kParamHeaderSize = sizeof(C2Param);

// The size is compared first because the subtraction is unsigned and would wrap for a string
// shorter than the suffix.
bool EndsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One field of a parameter, with its place inside the parameter.
struct FieldAt {
    // A copy, since the struct descriptor it comes from is freed when Flatten returns.
    C2FieldDescriptor field;
    std::string name;  // with the names of the structs it sits in
    uint32_t offset;   // from the start of the parameter
};

// The plain fields of the struct `core`, nested structs opened.
void Flatten(const C2ParamReflector& reflector, uint32_t core, const std::string& prefix,
             uint32_t base, int depth, std::vector<FieldAt>* out) {
    // A struct the reflector does not know adds nothing, so its parameter is printed without
    // fields.
    std::unique_ptr<C2StructDescriptor> desc = reflector.describe(C2Param::CoreIndex(core));
    if (!desc) return;
    for (const C2FieldDescriptor& f : *desc) {
        const std::string name = prefix + f.name();
        if (f.isStruct()) {
            // Arrays of structs are left out, as one name and offset could not stand for several
            // elements; the depth limit bounds the recursion. Offsets add up on the way down: with
            // a base of 8, a struct at 8 and a field at 4 inside it, the field is recorded at 20.
            if (depth < 4 && f.extent() == 1) {
                Flatten(reflector, f.structCoreIndex().coreIndex(), name + ".", base + f.offset(),
                        depth + 1, out);
            }
            continue;
        }
        out->push_back({f, name, base + f.offset()});
    }
}

bool IsPixelFormat(uint32_t index) {
    // The mask drops the bits for kind, direction and stream, so input and output forms of the
    // parameter both match.
    return (index & C2Param::CORE_INDEX_MASK) == kParamIndexPixelFormat;
}

std::string Named(const FieldAt& f, uint32_t paramIndex, const C2Value::Primitive& v) {
    // Names from the field's own descriptor come first, then pixel format names, and the plain
    // value is the last resort.
    for (const auto& nv : f.field.namedValues()) {
        if (nv.second.u64 == v.u64) return nv.first;
    }
    if (IsPixelFormat(paramIndex)) return PixelFormatName(v.u32);
    return ValueText(f.field.type(), v);
}

// An unsigned range over the whole type reads better as "any".
bool CoversAll(uint32_t type, const C2FieldSupportedValues::Range& r) {
    switch (type) {
        case C2FieldDescriptor::UINT32:
            return r.min.u32 == 0 && r.max.u32 == UINT32_MAX;
        case C2FieldDescriptor::INT32:
            return r.min.i32 == INT32_MIN && r.max.i32 == INT32_MAX;
        case C2FieldDescriptor::UINT64:
            return r.min.u64 == 0 && r.max.u64 == UINT64_MAX;
        case C2FieldDescriptor::INT64:
            return r.min.i64 == INT64_MIN && r.max.i64 == INT64_MAX;
        // Other types, floats among them, are not recognized as covering everything, so their
        // bounds are printed.
        default:
            return false;
    }
}

std::string ValuesText(const FieldAt& f, uint32_t paramIndex, const C2FieldSupportedValues& v) {
    const uint32_t type = f.field.type();
    switch (v.type) {
        case C2FieldSupportedValues::EMPTY:
            return "none";
        case C2FieldSupportedValues::RANGE: {
            const auto& r = v.range;
            if (CoversAll(type, r)) return "any";
            // A range with equal ends is a single value, so it is printed once and can get a name.
            if (r.min.u64 == r.max.u64) return Named(f, paramIndex, r.min);
            std::string s = ValueText(type, r.min) + ".." + ValueText(type, r.max);
            // A step that says nothing is left out: 0 for floats, 0 or 1 for integers. Floats need
            // their own test because the bits of 1.0f read as an integer are far above 1.
            const bool unitStep = (type == C2FieldDescriptor::FLOAT && r.step.fp == 0.0f) ||
                                  (type != C2FieldDescriptor::FLOAT && r.step.u64 <= 1);
            if (!unitStep) s += " step " + ValueText(type, r.step);
            // Equal numerator and denominator mean a factor of one. A range that doubles, with 2
            // and 1, gets "(x2/1)" appended.
            if (r.num.u32 != r.denom.u32) {
                s += Printf(" (x%u/%u)", r.num.u32, r.denom.u32);
            }
            return s;
        }
        case C2FieldSupportedValues::VALUES: {
            std::string s;
            for (const auto& value : v.values) {
                if (!s.empty()) s += ", ";
                s += Named(f, paramIndex, value);
            }
            return s.empty() ? "none" : s;
        }
        case C2FieldSupportedValues::FLAGS: {
            // The first value is the mask of bits that must be set. Values a, b and c read "flags
            // required a, allowed b c".
            std::string s = "flags";
            for (size_t i = 0; i < v.values.size(); ++i) {
                s += (i == 0   ? " required "
                      : i == 1 ? ", allowed "
                               : " ") +
                     ValueText(C2FieldDescriptor::UINT64, v.values[i]);
            }
            return s;
        }
    }
    return "?";
}

std::string Attributes(const C2ParamDescriptor& d) {
    std::string s;
    auto add = [&s](bool on, const char* text) {
        if (!on) return;
        s += s.empty() ? "" : ", ";
        s += text;
    };
    add(d.isConst(), "constant");
    // A constant parameter cannot be set anyway, so it is not called read-only as well.
    add(!d.isConst() && d.isReadOnly(), "read-only");
    add(d.isRequired(), "required");
    add(d.isStrict(), "strict");
    return s;
}

}  // namespace

bool KX2CliCatalog::open() {
    mStore = KX2ComponentStore::Get();
    if (!mStore) return false;
    // find() and decoderFor() return bare pointers to these entries, which stay valid only while
    // this list holds them.
    mTraits = mStore->listComponents();
    return true;
}

const C2Component::Traits* KX2CliCatalog::find(const std::string& name) const {
    // Only the full name is compared; aliases are not searched.
    for (const auto& t : mTraits) {
        if (t && t->name == name) return t.get();
    }
    return nullptr;
}

bool KX2CliCatalog::IsSecure(const std::string& name) { return EndsWith(name, ".secure"); }

// Returns null when no decoder fits. Secure decoders are passed over, so they have to be asked for
// by name.
const C2Component::Traits* KX2CliCatalog::decoderFor(const std::string& mediaType) const {
    const C2Component::Traits* pick = nullptr;
    for (const auto& t : mTraits) {
        if (!t || t->kind != C2Component::KIND_DECODER || t->mediaType != mediaType) continue;
        if (IsSecure(t->name)) continue;
        const bool codec2Name = t->name.rfind("c2.", 0) == 0;
        // The first match is kept unless a later one starts with "c2." and it does not. From x.a,
        // c2.a and c2.b, in that order, the choice is c2.a.
        if (!pick || (codec2Name && pick->name.rfind("c2.", 0) != 0)) pick = t.get();
    }
    return pick;
}

int KX2CliCatalog::printList() const {
    printf("%-36s %-8s %-20s %s\n", "NAME", "KIND", "MEDIA TYPE", "ALIASES");
    for (const auto& t : mTraits) {
        if (!t) continue;
        std::string aliases;
        for (const auto& a : t->aliases) aliases += (aliases.empty() ? "" : ", ") + a;
        printf("%-36s %-8s %-20s %s\n", t->name.c_str(), KindName(t->kind), t->mediaType.c_str(),
               aliases.empty() ? "-" : aliases.c_str());
    }
    printf("%zu components\n", mTraits.size());
    return 0;
}

int KX2CliCatalog::printInfo(const std::string& name) const {
    // Used only for the heading, which falls back to question marks and rank 0. Whether the name
    // is good is decided by createInterface().
    const C2Component::Traits* traits = find(name);
    std::shared_ptr<C2ComponentInterface> intf;
    c2_status_t err = mStore->createInterface(name, &intf);
    if (err != C2_OK || !intf) {
        // A success status without an interface is reported as corrupted, so the error message
        // never names a success.
        fprintf(stderr, "kx2codec: createInterface(%s): %s\n", name.c_str(),
                StatusName(err != C2_OK ? err : C2_CORRUPTED).c_str());
        return 1;
    }
    std::vector<std::shared_ptr<C2ParamDescriptor>> params;
    err = intf->querySupportedParams_nb(&params);
    if (err != C2_OK) {
        fprintf(stderr, "kx2codec: %s: querySupportedParams_nb: %s\n", name.c_str(),
                StatusName(err).c_str());
        return 1;
    }
    printf("%s: %s, %s, rank %u, %zu supported parameters\n", name.c_str(),
           traits ? KindName(traits->kind) : "?", traits ? traits->mediaType.c_str() : "?",
           traits ? traits->rank : 0u, params.size());

    std::shared_ptr<C2ParamReflector> reflector = mStore->getParamReflector();
    int status = 0;
    for (const auto& p : params) {
        if (!p) continue;
        const uint32_t index = uint32_t(p->index());
        const std::string attributes = Attributes(*p);
        printf("  %s (0x%08X)%s%s%s\n", p->name().c_str(), index, attributes.empty() ? "" : " [",
               attributes.c_str(), attributes.empty() ? "" : "]");
        std::vector<FieldAt> fields;
        if (reflector) {
            // The reflector counts offsets from the end of the header and the value query from the
            // start of the parameter, hence the header size as base.
            Flatten(*reflector, index & C2Param::CORE_INDEX_MASK, "", kParamHeaderSize, 0, &fields);
        }
        std::vector<C2FieldSupportedValuesQuery> queries;
        std::vector<const FieldAt*> asked;
        for (const FieldAt& f : fields) {
            const uint32_t type = f.field.type();
            // Strings and blobs have no range or list of values to ask for, so they are not
            // printed.
            if (type == C2FieldDescriptor::STRING || type == C2FieldDescriptor::BLOB) continue;
            // Possible values are those the field could take under some configuration, not just
            // the current one.
            queries.push_back(C2FieldSupportedValuesQuery::Possible(
                C2ParamField(index, f.offset, f.field.size())));
            // Entry i here belongs to query i. The pointers lead into the field list, which must
            // not grow from here on.
            asked.push_back(&f);
        }
        if (queries.empty()) continue;
        // Each query carries its own status, so one unanswered field does not hide the others.
        intf->querySupportedValues_vb(queries, C2_MAY_BLOCK);
        for (size_t i = 0; i < queries.size(); ++i) {
            const FieldAt& f = *asked[i];
            if (queries[i].status != C2_OK) {
                printf("    %s: not answered (%s)\n", f.name.c_str(),
                       StatusName(queries[i].status).c_str());
                continue;
            }
            printf("    %s: %s\n", f.name.c_str(), ValuesText(f, index, queries[i].values).c_str());
        }
    }
    return status;
}

}  // namespace cli
}  // namespace kx2
