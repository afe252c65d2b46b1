// A plain value store for the properties of one component.
//
// One value per property id, starting from the capability defaults, read and
// written by property id or by whole Codec2 parameter through the
// translation map. Unlike the property store it keeps no flags, ranges or
// changed marks and runs no rules. The parameter operations reach the values
// through the two per-property virtuals, so a subclass that overrides those
// changes where values live and keeps the parameter translation.
#pragma once

#include <C2Param.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>

#include "params/KX2CodecCapabilities.h"
#include "params/KX2Prop.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2CodecDataStore {
  public:
    // The values of `caps`' entries, each its entry's default; null
    // capabilities give an empty store.
    explicit KX2CodecDataStore(const KX2CodecCapabilities* caps);
    virtual ~KX2CodecDataStore();

    KX2CodecDataStore(const KX2CodecDataStore&) = delete;
    KX2CodecDataStore& operator=(const KX2CodecDataStore&) = delete;

    // The stored value; KX2_BAD_INDEX and an empty value for an id the store
    // does not hold.
    virtual std::pair<KX2Status, KX2Value> get(uint32_t id) const;
    // Replaces the stored value; KX2_BAD_INDEX for an id the store does not
    // hold (the store never grows).
    virtual KX2Status set(uint32_t id, KX2Value value);
    // A new parameter of `index` carrying the stored values (fields of ids
    // not stored stay zero). Null with KX2_BAD_INDEX for an index the
    // translation map does not know.
    virtual std::pair<KX2Status, std::unique_ptr<C2Param>> get(C2Param::Index index) const;
    // Stores the property values the parameter carries; KX2_BAD_INDEX when
    // it carries none the map knows.
    virtual KX2Status set(const C2Param* param);

  private:
    std::unordered_map<uint32_t, KX2Value> mValues;
    // The process-wide translation map; not owned.
    KX2CodecPropMap* mPropMap;
};

}  // namespace kx2
