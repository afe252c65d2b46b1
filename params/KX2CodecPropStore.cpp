#define LOG_TAG "KX2Prop"

#include "params/KX2CodecPropStore.h"

#include "runtime/KX2Log.h"

namespace kx2 {

KX2CodecPropStore::KX2CodecPropStore(const KX2CodecCapabilities* caps) {
    if (!caps) return;
    for (const auto& item : caps->mPropCaps) {
        const std::shared_ptr<KX2CodecCapDescriptor>& entry = item.second;
        if (!entry) continue;
        auto desc = std::make_unique<KX2CodecPropDescriptor>();
        desc->current = entry->value;
        desc->currentRange = entry->range;
        desc->output = entry->value.value;
        desc->caps = entry;
        // Keyed by the entry's own id; a later entry with the same id wins.
        mProps[entry->value.id] = std::move(desc);
    }
}

KX2CodecPropDescriptor* KX2CodecPropStore::find(uint32_t id) const {
    auto it = mProps.find(id);
    return it == mProps.end() ? nullptr : it->second.get();
}

const KX2CodecCapDescriptor* KX2CodecPropStore::capsOf(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d ? d->caps.get() : nullptr;
}

bool KX2CodecPropStore::isValid(uint32_t id) const { return find(id) != nullptr; }

bool KX2CodecPropStore::isClientSet(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d && d->clientSet;
}

void KX2CodecPropStore::setClientSet(uint32_t id, bool set) {
    if (KX2CodecPropDescriptor* d = find(id)) d->clientSet = set;
}

bool KX2CodecPropStore::isClientReadOnly(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d && d->clientReadOnly;
}

void KX2CodecPropStore::setClientReadOnly(uint32_t id, bool readOnly) {
    if (KX2CodecPropDescriptor* d = find(id)) d->clientReadOnly = readOnly;
}

bool KX2CodecPropStore::isValueLocked(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d && d->valueLocked;
}

bool KX2CodecPropStore::isRangeLocked(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d && d->rangeLocked;
}

bool KX2CodecPropStore::isRequired(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d && d->required;
}

bool KX2CodecPropStore::isStrict(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d && d->strict;
}

bool KX2CodecPropStore::isStatic(uint32_t id) const {
    const KX2CodecCapDescriptor* c = capsOf(id);
    return c && c->isStatic;
}

bool KX2CodecPropStore::isVolatile(uint32_t id) const {
    const KX2CodecCapDescriptor* c = capsOf(id);
    return c && c->isVolatile;
}

bool KX2CodecPropStore::isEnabledByDefault(uint32_t id) const {
    const KX2CodecCapDescriptor* c = capsOf(id);
    return c && c->enabledByDefault;
}

bool KX2CodecPropStore::isCapsSet(uint32_t id) const { return capsOf(id) != nullptr; }

bool KX2CodecPropStore::isDirty(uint32_t id) const { return getDirtyParam(id) != 0; }

uint32_t KX2CodecPropStore::getDirtyParam(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d ? d->dirtyParam : 0;
}

std::vector<uint32_t> KX2CodecPropStore::getDepProps(uint32_t id) const {
    std::vector<uint32_t> ids;
    if (const KX2CodecCapDescriptor* c = capsOf(id)) {
        ids.reserve(c->dependencies.size());
        for (const auto& dep : c->dependencies) ids.push_back(dep.first);
    }
    return ids;
}

size_t KX2CodecPropStore::getDepCount(uint32_t id) const {
    const KX2CodecCapDescriptor* c = capsOf(id);
    return c ? c->dependencies.size() : 0;
}

bool KX2CodecPropStore::isRelated(uint32_t id, uint32_t other) const {
    const KX2CodecCapDescriptor* c = capsOf(id);
    return c && c->dependencies.find(other) != c->dependencies.end();
}

KX2CodecPropDescriptor* KX2CodecPropStore::getPropDescriptor(uint32_t id) const { return find(id); }

std::unique_ptr<KX2Value> KX2CodecPropStore::getCurrentValue(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d ? std::make_unique<KX2Value>(d->current.value) : nullptr;
}

std::unique_ptr<KX2PropRange> KX2CodecPropStore::getCurrentRange(uint32_t id) const {
    const KX2CodecPropDescriptor* d = find(id);
    return d ? std::make_unique<KX2PropRange>(d->currentRange) : nullptr;
}

std::unique_ptr<KX2Value> KX2CodecPropStore::getDefaultValue(uint32_t id) const {
    const KX2CodecCapDescriptor* c = capsOf(id);
    return c ? std::make_unique<KX2Value>(c->value.value) : nullptr;
}

std::unique_ptr<KX2PropRange> KX2CodecPropStore::getDefaultRange(uint32_t id) const {
    const KX2CodecCapDescriptor* c = capsOf(id);
    return c ? std::make_unique<KX2PropRange>(c->range) : nullptr;
}

KX2Value KX2CodecPropStore::getBestEffortValue(KX2CodecPropValue /*pv*/) const {
    return KX2Value();
}

KX2PropRange KX2CodecPropStore::getDependentRange(uint32_t /*id*/, uint32_t /*other*/) const {
    return KX2PropRange();
}

void KX2CodecPropStore::resetDirtyFlags() {
    for (auto& item : mProps) item.second->dirtyParam = 0;
}

KX2CodecPropStore::UpdateResult KX2CodecPropStore::updateValue(KX2CodecPropValue pv,
                                                               uint32_t dirty) {
    KX2CodecPropDescriptor* d = find(pv.id);
    if (!d) return {KX2_BAD_INDEX, {}};
    // The stored id stays; only the value is taken over.
    d->current.value = std::move(pv.value);
    d->dirtyParam = dirty;
    return {KX2_OK, {}};
}

KX2CodecPropStore::UpdateResult KX2CodecPropStore::updateValue2(KX2CodecPropValue pv,
                                                                uint32_t dirty) {
    KX2CodecPropDescriptor* d = find(pv.id);
    if (!d) return {KX2_BAD_INDEX, {}};
    // Keep the entry alive for the whole update, whatever the rules do.
    std::shared_ptr<KX2CodecCapDescriptor> caps = d->caps;
    if (!caps || !caps->updater) return updateValue(std::move(pv), dirty);

    KX2PropDescMap related;
    related.reserve(caps->dependencies.size());
    for (const auto& dep : caps->dependencies) related.emplace(dep.first, find(dep.first));

    if (caps->conflictChecker) {
        std::vector<uint32_t> conflicts;
        caps->conflictChecker(pv, &related, &conflicts);
        if (!conflicts.empty()) {
            KX2_LOGE("Invalid value of dependent params");
            return {KX2_BAD_VALUE, std::move(conflicts)};
        }
    }

    std::vector<uint32_t> written;
    caps->updater(std::move(pv), &related, &written);
    const size_t n = written.size();
    const size_t m = related.size();
    if (n == 0 || n > m + 1) {
        KX2_LOGE("Number of properties updated = %zu && dependent param list = %zu", n, m);
        return {KX2_BAD_VALUE, {}};
    }
    if (m != caps->dependencies.size()) {
        KX2_LOGE("Update modified non-dependent properties");
        return {KX2_ERROR, {}};
    }
    // Only the configured property carries the mark: the properties the
    // updater recomputed follow from it.
    d->dirtyParam = dirty;
    return {KX2_OK, {}};
}

KX2Status KX2CodecPropStore::updateOutputValue(KX2CodecPropValue pv) {
    KX2CodecPropDescriptor* d = find(pv.id);
    if (!d) return KX2_BAD_INDEX;
    d->output = std::move(pv.value);
    return KX2_OK;
}

void KX2CodecPropStore::print() const {
    for (const auto& item : mProps) {
        const KX2CodecPropDescriptor* d = item.second.get();
        if (log::VerboseOn()) {
            const std::string dirtyName = d->dirtyParam ? DebugString::C2Param(d->dirtyParam) : "";
            KX2_LOGV("Prop: %s %s", DebugString::KxProp(item.first), dirtyName.c_str());
        }
        d->current.value.print("Current ");
    }
}

}  // namespace kx2
