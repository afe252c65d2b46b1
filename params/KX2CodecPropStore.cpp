// Holds the changing state of a component's properties: current value, range, flags, output value
// and changed mark. The constructor builds one descriptor per capability entry, and later calls
// find it by id and read or alter it in place. Updates compare the new value with the old to
// maintain a change count, and record the responsible parameter in both the descriptor and the
// list of changed ids. Where an entry has an updater, updateValue2 lets it write several
// descriptors in one call and then checks what it reported.
#define LOG_TAG "KX2Prop"

#include "params/KX2CodecPropStore.h"

#include <algorithm>

#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

// Whether storing `next` over `held` would change anything a reader sees.
bool SameValue(const KX2Value& held, const KX2Value& next) {
    // The cheap checks and the length test come first; the loop below relies on equal lengths when
    // it indexes both lists.
    if (held.type != next.type || held.values.size() != next.values.size() ||
        held.string != next.string || held.blob != next.blob) {
        return false;
    }
    for (size_t i = 0; i < held.values.size(); ++i) {
        // Compares stored bits, not numbers, so floating-point values match only with the same bit
        // pattern. An answer of "different" costs no more than a store and a step of the change
        // count.
        if (held.values[i].type() != next.values[i].type() ||
            held.values[i].primitive().u64 != next.values[i].primitive().u64) {
            return false;
        }
    }
    return true;
}

}  // namespace

KX2CodecPropStore::KX2CodecPropStore(const KX2CodecCapabilities* caps) {
    if (!caps) return;
    mIds.reserve(caps->mPropCaps.size());
    for (const auto& item : caps->mPropCaps) {
        const std::shared_ptr<KX2CodecCapDescriptor>& entry = item.second;
        if (!entry) continue;
        // Value and range are copied because updates change them per store, while the entry itself
        // is shared and keeps the defaults. The output starts out equal to the default too.
        auto desc = std::make_unique<KX2CodecPropDescriptor>();
        desc->current = entry->value;
        desc->currentRange = entry->range;
        desc->output = entry->value.value;
        desc->caps = entry;
        // Keyed by the entry's own id; a later entry with the same id wins.
        const uint32_t id = entry->value.id;
        // Taken before desc is moved from; the object stays at the same address when its ownership
        // passes to mDirectOwned.
        KX2CodecPropDescriptor* raw = desc.get();
        // With kDirectIds at 128, id 127 goes into the array and id 128 into the map.
        if (id < kDirectIds) {
            if (KX2CodecPropDescriptor* held = mDirect[id]) {
                for (auto& owned : mDirectOwned) {
                    // Replacing the owner destroys the earlier descriptor, so mDirect must be
                    // pointed at the new one below. The id is already in mIds and is not added
                    // again.
                    if (owned.get() == held) owned = std::move(desc);
                }
            } else {
                mIds.push_back(id);
                mDirectOwned.push_back(std::move(desc));
            }
            mDirect[id] = raw;
        } else {
            if (mOther.find(id) == mOther.end()) mIds.push_back(id);
            mOther[id] = std::move(desc);
        }
    }
    // An id is in mDirty at most once, so this capacity is enough for every mark and marking never
    // has to reallocate.
    mDirty.reserve(mIds.size());
}

// Keeps one invariant: an id is in mDirty exactly when its dirtyParam is not 0. Going from 0 to 5
// appends the id, from 5 to 7 leaves its place in the list alone, and from 7 to 0 removes it. Code
// holding a descriptor must not write dirtyParam itself, because the two would then disagree.
void KX2CodecPropStore::markDirtyChanged(KX2CodecPropDescriptor* d, uint32_t dirty) {
    if (d->dirtyParam == 0 && dirty != 0) {
        mDirty.push_back(d->current.id);
    } else if (d->dirtyParam != 0 && dirty == 0) {
        // The invariant guarantees that find succeeds; erase must not be given end().
        mDirty.erase(std::find(mDirty.begin(), mDirty.end(), d->current.id));
    }
    d->dirtyParam = dirty;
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

// Only records the flag. The update methods do not consult it, so the caller has to ask
// isClientReadOnly before configuring, and changing it neither marks the property nor raises the
// change count.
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

// The constructor skips null entries, so a held property starts with its capability entry set.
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

// Reads the capability entry, not the descriptor, so the answer does not follow updates to the
// current value.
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

// Visits only the marked ids, then empties the list, so both halves of the mark are cleared
// together.
void KX2CodecPropStore::resetDirtyFlags() {
    for (uint32_t id : mDirty) {
        if (KX2CodecPropDescriptor* d = find(id)) d->dirtyParam = 0;
    }
    mDirty.clear();
}

KX2CodecPropStore::UpdateResult KX2CodecPropStore::updateValue(KX2CodecPropValue pv,
                                                               uint32_t dirty) {
    KX2CodecPropDescriptor* d = find(pv.id);
    if (!d) return {KX2_BAD_INDEX, {}};
    // The stored id stays; only the value is taken over.
    if (!SameValue(d->current.value, pv.value)) {
        d->current.value = std::move(pv.value);
        ++mChanges;
    }
    // Marked even when the value was equal, so configuring a property again with the value it
    // holds still reports it as changed. A dirty of 0 clears an existing mark.
    markDirty(d, dirty);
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
    // The rules receive no descriptor except through this map, so an updater can write the
    // configured property only if its own id is among the dependencies. Ids the store lacks are
    // present with a null pointer, which a rule has to test for.
    for (const auto& dep : caps->dependencies) related.emplace(dep.first, find(dep.first));

    if (caps->conflictChecker) {
        std::vector<uint32_t> conflicts;
        // The checker gets a copy of pv, which is still needed by the updater. Returning on a
        // conflict comes before the change count and any write, so a refusal leaves the store as
        // it was.
        caps->conflictChecker(pv, &related, &conflicts);
        if (!conflicts.empty()) {
            KX2_LOGE("Invalid value of dependent params");
            return {KX2_BAD_VALUE, std::move(conflicts)};
        }
    }

    std::vector<uint32_t> written;
    // The rule writes through the descriptors: count it as a change.
    ++mChanges;
    caps->updater(std::move(pv), &related, &written);
    const size_t n = written.size();
    const size_t m = related.size();
    // At least one write must be reported, and at most one more than the map's size. With three
    // related ids, 1 to 4 reports pass, while 0 or 5 give KX2_BAD_VALUE. Values already written
    // are not rolled back, and the property is left unmarked.
    if (n == 0 || n > m + 1) {
        KX2_LOGE("Number of properties updated = %zu && dependent param list = %zu", n, m);
        return {KX2_BAD_VALUE, {}};
    }
    // A rule that looks up an unlisted id with operator[] adds a key to the map: three
    // dependencies but four keys end here with KX2_ERROR.
    if (m != caps->dependencies.size()) {
        KX2_LOGE("Update modified non-dependent properties");
        return {KX2_ERROR, {}};
    }
    // Only the configured property carries the mark: the properties the
    // updater recomputed follow from it.
    markDirty(d, dirty);
    return {KX2_OK, {}};
}

// Sets no changed mark, so dirtyProps does not report an output change; only changeCount reveals
// it.
KX2Status KX2CodecPropStore::updateOutputValue(KX2CodecPropValue pv) {
    KX2CodecPropDescriptor* d = find(pv.id);
    if (!d) return KX2_BAD_INDEX;
    if (!SameValue(d->output, pv.value)) {
        d->output = std::move(pv.value);
        ++mChanges;
    }
    return KX2_OK;
}

void KX2CodecPropStore::print() const {
    for (uint32_t id : mIds) {
        const KX2CodecPropDescriptor* d = find(id);
        if (!d) continue;
        // The names are built only when verbose logging is on. The value is printed outside this
        // test because it has a log bit of its own.
        if (log::VerboseOn()) {
            const std::string dirtyName = d->dirtyParam ? DebugString::C2Param(d->dirtyParam) : "";
            KX2_LOGV("Prop: %s %s", DebugString::KxProp(id), dirtyName.c_str());
        }
        d->current.value.print("Current ");
    }
}

}  // namespace kx2
