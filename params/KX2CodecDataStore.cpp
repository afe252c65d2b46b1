// Keeps a current value for each capability entry and translates whole Codec2 parameters to and
// from those values. The parameter overloads ask the translation map which property ids are
// involved, then go through the per-id get or set for each one.
#define LOG_TAG "KX2Prop"

#include "params/KX2CodecDataStore.h"

#include <vector>

#include "params/map/KX2CodecPropMap.h"
#include "runtime/KX2Log.h"

namespace kx2 {

KX2CodecDataStore::KX2CodecDataStore(const KX2CodecCapabilities* caps)
    : mPropMap(KX2CodecPropMap::Get()) {
    if (!caps) return;
    for (const auto& item : caps->mPropCaps) {
        // Ids enter the store only here, so one with a null entry answers KX2_BAD_INDEX from then
        // on.
        if (item.second) mValues[item.first] = item.second->value.value;
    }
}

KX2CodecDataStore::~KX2CodecDataStore() = default;

std::pair<KX2Status, KX2Value> KX2CodecDataStore::get(uint32_t id) const {
    auto it = mValues.find(id);
    if (it == mValues.end()) return {KX2_BAD_INDEX, KX2Value()};
    return {KX2_OK, it->second};
}

KX2Status KX2CodecDataStore::set(uint32_t id, KX2Value value) {
    auto it = mValues.find(id);
    if (it == mValues.end()) return KX2_BAD_INDEX;
    it->second = std::move(value);
    return KX2_OK;
}

std::pair<KX2Status, std::unique_ptr<C2Param>> KX2CodecDataStore::get(C2Param::Index index) const {
    if (!mPropMap) {
        KX2_LOGE("Data store without a translation map: cannot build param 0x%X",
                 static_cast<uint32_t>(index));
        return {KX2_NO_INIT, nullptr};
    }
    auto converted = mPropMap->convertToProp(index);
    std::vector<KX2CodecPropValue>& values = converted.first;
    // An id the store lacks gives an empty value here and does not stop the conversion.
    for (KX2CodecPropValue& pv : values) pv.value = get(pv.id).second;
    // The parameter is filled through a raw pointer while converted still owns it, so ownership
    // may move out only afterwards.
    const KX2Status status = mPropMap->convertToParam(converted.second.get(), std::move(values));
    return {status, std::move(converted.second)};
}

KX2Status KX2CodecDataStore::set(const C2Param* param) {
    if (!mPropMap) {
        KX2_LOGE("Data store without a translation map: cannot store a param");
        return KX2_NO_INIT;
    }
    std::vector<KX2CodecPropValue> values = mPropMap->convertToProp(param);
    if (values.empty()) return KX2_BAD_INDEX;
    // The per-id status is not looked at: if the map yields three values and two ids are held, two
    // are stored and the result is KX2_OK.
    for (KX2CodecPropValue& pv : values) set(pv.id, std::move(pv.value));
    return KX2_OK;
}

}  // namespace kx2
