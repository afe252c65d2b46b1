// The live state of every property of one component interface.
//
// The store is built from a capabilities object: each property starts from
// its entry's default and range and keeps a shared reference to the entry.
// It records which Codec2 parameter last changed a property (the changed
// mark) until the marks are collected, and runs an entry's conflict checker
// and updater when a property with rules is configured (updateValue2).
//
// Properties are found by id in a table, not by a search, and the store keeps
// the list of changed properties, so that collecting them costs what they
// number, not what the store holds. A change count tells its owner whether
// any current value may have changed since it last looked.
//
// The store has no lock and no state outside the object: its owner (the
// component interface) guards every call with its own mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "params/KX2CodecCapabilities.h"
#include "params/KX2Prop.h"
#include "runtime/KX2Types.h"

namespace kx2 {

// One property of a store.
struct KX2CodecPropDescriptor {
    // The property id and its current value.
    KX2CodecPropValue current;
    KX2PropRange currentRange;
    // The client has configured the property successfully.
    bool clientSet = false;
    // The client may not configure the property.
    bool clientReadOnly = false;
    bool valueLocked = false;
    bool rangeLocked = false;
    // The Codec2 parameter index whose configuration last changed the value
    // and has not been collected since; 0 when clean.
    uint32_t dirtyParam = 0;
    bool required = false;
    bool strict = false;
    // The capability entry, shared with the capabilities object.
    std::shared_ptr<KX2CodecCapDescriptor> caps;
    // The output value, written by updateOutputValue.
    KX2Value output;
};

class KX2CodecPropStore {
  public:
    // The result of an update: its status and, when a conflict checker
    // refused the value, the conflicting property ids.
    using UpdateResult = std::pair<KX2Status, std::vector<uint32_t>>;

    // One descriptor per entry of `caps`; null or empty capabilities give an
    // empty store.
    explicit KX2CodecPropStore(const KX2CodecCapabilities* caps);

    KX2CodecPropStore(const KX2CodecPropStore&) = delete;
    KX2CodecPropStore& operator=(const KX2CodecPropStore&) = delete;

    // Queries and flag setters by property id. An id the store does not hold
    // answers false, 0, an empty list or null; setters then do nothing.
    bool isValid(uint32_t id) const;
    bool isClientSet(uint32_t id) const;
    void setClientSet(uint32_t id, bool set);
    bool isClientReadOnly(uint32_t id) const;
    void setClientReadOnly(uint32_t id, bool readOnly);
    bool isValueLocked(uint32_t id) const;
    bool isRangeLocked(uint32_t id) const;
    bool isRequired(uint32_t id) const;
    bool isStrict(uint32_t id) const;
    bool isStatic(uint32_t id) const;
    bool isVolatile(uint32_t id) const;
    bool isEnabledByDefault(uint32_t id) const;
    bool isCapsSet(uint32_t id) const;
    bool isDirty(uint32_t id) const;
    uint32_t getDirtyParam(uint32_t id) const;
    std::vector<uint32_t> getDepProps(uint32_t id) const;
    size_t getDepCount(uint32_t id) const;
    bool isRelated(uint32_t id, uint32_t other) const;
    // Not owned; valid as long as the store lives (descriptors are never
    // removed).
    KX2CodecPropDescriptor* getPropDescriptor(uint32_t id) const;
    std::unique_ptr<KX2Value> getCurrentValue(uint32_t id) const;
    std::unique_ptr<KX2PropRange> getCurrentRange(uint32_t id) const;
    std::unique_ptr<KX2Value> getDefaultValue(uint32_t id) const;
    std::unique_ptr<KX2PropRange> getDefaultRange(uint32_t id) const;

    // Not modelled: always an empty value and an empty range.
    KX2Value getBestEffortValue(KX2CodecPropValue pv) const;
    KX2PropRange getDependentRange(uint32_t id, uint32_t other) const;

    // Clears every changed mark.
    void resetDirtyFlags();

    // Stores the value and marks the property as changed by `dirty`.
    // KX2_BAD_INDEX for an id the store does not hold.
    UpdateResult updateValue(KX2CodecPropValue pv, uint32_t dirty);

    // The dependency-aware update. Without an updater on the property's
    // entry, as updateValue. Otherwise the entry's conflict checker may
    // refuse the value (KX2_BAD_VALUE with the conflicting ids, nothing
    // written), then the updater writes the property and its dependents;
    // only the configured property is marked as changed by `dirty`.
    UpdateResult updateValue2(KX2CodecPropValue pv, uint32_t dirty);

    // Sets the output value; KX2_BAD_INDEX for an id the store does not hold.
    KX2Status updateOutputValue(KX2CodecPropValue pv);

    // Logs every property's name and changed mark (log bit 1) and its current
    // value (bit 0).
    void print() const;

    // Marks the property as changed by `dirty` without touching its value:
    // what updateValue does when given the value the property holds.
    void markChanged(uint32_t id, uint32_t dirty) {
        if (KX2CodecPropDescriptor* d = find(id)) markDirty(d, dirty);
    }

    // The properties marked as changed, each once, in the order they were
    // first marked since the marks were last cleared.
    const std::vector<uint32_t>& dirtyProps() const { return mDirty; }
    // The ids the store holds, in the order of the capability entries.
    const std::vector<uint32_t>& ids() const { return mIds; }

    // Grows whenever a current or output value may have changed (an update
    // to another value, a rule run); marking a property changed with the
    // value it already holds leaves it.
    uint64_t changeCount() const { return mChanges; }

  private:
    KX2CodecPropDescriptor* find(uint32_t id) const {
        if (id < kDirectIds) return mDirect[id];
        auto it = mOther.find(id);
        return it == mOther.end() ? nullptr : it->second.get();
    }
    const KX2CodecCapDescriptor* capsOf(uint32_t id) const;
    // A mark made again by the same parameter (every queue makes some)
    // changes nothing and is decided here.
    void markDirty(KX2CodecPropDescriptor* d, uint32_t dirty) {
        if (d->dirtyParam == dirty) return;
        markDirtyChanged(d, dirty);
    }
    void markDirtyChanged(KX2CodecPropDescriptor* d, uint32_t dirty);

    // Ids below this are the library's own (prop::kCount) and are found in
    // a table; any other id a table may carry is found in a map.
    static constexpr uint32_t kDirectIds = 128;

    std::vector<std::unique_ptr<KX2CodecPropDescriptor>> mDirectOwned;
    KX2CodecPropDescriptor* mDirect[kDirectIds] = {};
    std::unordered_map<uint32_t, std::unique_ptr<KX2CodecPropDescriptor>> mOther;
    std::vector<uint32_t> mIds;
    std::vector<uint32_t> mDirty;
    uint64_t mChanges = 0;
};

}  // namespace kx2
