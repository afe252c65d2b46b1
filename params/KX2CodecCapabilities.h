// What one component can do, in terms of the property model.
//
// A capability entry (KX2CodecCapDescriptor) describes one property: its
// default, its supported range or value list, three flags, the properties it
// is tied to and the optional rules that keep them in step. A capabilities
// object (KX2CodecCapabilities) holds one entry per supported property and,
// for the Codec2 side, the parameter indices the component publishes with
// their descriptors.
//
// A capabilities object is filled once, by the constructor of a capability
// table, and is only read afterwards; its entries are shared read-only by
// every property store built from it.
#pragma once

#include <C2Param.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "params/KX2Prop.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2CodecPropMap;
struct KX2CodecPropDescriptor;

// The property-store descriptors of an entry's related properties, keyed by
// property id. An id the store does not hold maps to null.
using KX2PropDescMap = std::unordered_map<uint32_t, KX2CodecPropDescriptor*>;

// A conflict checker or an updater: the proposed value, the related
// properties' descriptors and the list the rule appends property ids to.
using KX2CapRule = std::function<void(KX2CodecPropValue, KX2PropDescMap*, std::vector<uint32_t>*)>;

// The value stored under each key of an entry's dependency map. Only the keys
// carry meaning; the tables store 0 and an empty list.
struct KX2CodecPropDepDescriptor {
    uint32_t depType = 0;
    std::vector<std::pair<C2FieldSupportedValues, KX2PropRange>> rangePairs;
};

// One capability entry. Copyable and movable as a whole value; copies share a
// BLOB default's bytes.
struct KX2CodecCapDescriptor {
    KX2CodecCapDescriptor();
    KX2CodecCapDescriptor(const KX2CodecCapDescriptor&) = default;
    KX2CodecCapDescriptor& operator=(const KX2CodecCapDescriptor&) = default;
    KX2CodecCapDescriptor(KX2CodecCapDescriptor&&) = default;
    KX2CodecCapDescriptor& operator=(KX2CodecCapDescriptor&&) = default;
    ~KX2CodecCapDescriptor() = default;

    // The property id and its default value.
    KX2CodecPropValue value;
    // A number the tables set (2 in the V4L2 tables, 1 for the real-time
    // priority, 4 for platform entries); nothing reads it.
    uint32_t tag;
    // The supported values: one RANGE or VALUES element, or none.
    KX2PropRange range;
    // Keyed by the related property ids; for an entry with rules, every id
    // its rules read or write, its own included.
    std::unordered_map<uint32_t, KX2CodecPropDepDescriptor> dependencies;
    // The default is in force without being configured; false means it has
    // to be set on the codec explicitly.
    bool enabledByDefault;
    bool isStatic;
    bool isVolatile;
    // Value check; the tables install one that accepts everything and the
    // library never calls it.
    std::function<bool(const KX2Value&)> validator;
    // Optional: appends the id of every related property that conflicts with
    // a proposed value, and changes nothing.
    KX2CapRule conflictChecker;
    // Optional: applies a new value, writing the property and its dependents
    // through the descriptor map, and appends the id of each property written.
    KX2CapRule updater;
};

using KX2PropCapsMap = std::unordered_map<uint32_t, std::shared_ptr<KX2CodecCapDescriptor>>;

class KX2CodecCapabilities {
  public:
    // Empty table and lists; the translation map from KX2CodecPropMap::Get().
    KX2CodecCapabilities();
    // From the chip's platform tables: the entries, published indices and
    // descriptors the platform capabilities give for (mime, secure, kind).
    // Nothing in the library builds its components' capabilities this way.
    KX2CodecCapabilities(const std::string& mime, bool secure, ComponentKind kind);
    virtual ~KX2CodecCapabilities();

    KX2CodecCapabilities(const KX2CodecCapabilities&) = delete;
    KX2CodecCapabilities& operator=(const KX2CodecCapabilities&) = delete;

    // Queries by property id; an id without an entry answers false, null, an
    // empty list or 0.
    bool isValidParam(uint32_t id) const;
    bool isVolatileParam(uint32_t id) const;
    bool isStaticParam(uint32_t id) const;
    bool isEnableByDefault(uint32_t id) const;
    std::unique_ptr<KX2Value> getDefaultValue(uint32_t id) const;
    std::unique_ptr<KX2PropRange> getDefaultLimits(uint32_t id) const;
    // The keys of the entry's dependency map, in the map's iteration order.
    std::vector<uint32_t> getDependentProps(uint32_t id) const;
    size_t getDependentCount(uint32_t id) const;
    // `other` is one of `id`'s related properties.
    bool isRelated(uint32_t id, uint32_t other) const;
    // Conflicts are found by the entries' rules, not here: always empty.
    std::vector<uint32_t> findConflicts(uint32_t id, KX2Value value) const;

    // Logs every entry: its name (log bit 1), its default (bit 0) and its
    // range (bit 1).
    void print() const;

    // The capability table, keyed by property id.
    KX2PropCapsMap mPropCaps;
    // The Codec2 parameter indices the component publishes, in publishing
    // order, and their descriptors in the same order.
    std::vector<uint32_t> mSupportedC2Params;
    std::vector<std::shared_ptr<C2ParamDescriptor>> mSupportedC2ParamDesc;
    // The process-wide translation map; not owned.
    KX2CodecPropMap* mPropMap;

  private:
    const KX2CodecCapDescriptor* entry(uint32_t id) const;
};

}  // namespace kx2
