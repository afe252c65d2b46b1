// Answers questions about one component's properties from a table of capability entries keyed by
// property id. The three-argument constructor copies the table from the platform capabilities,
// while the default constructor leaves it empty to be filled through the public members. Most
// queries go through entry() and turn its null result into false, null, 0 or an empty list, so
// callers need not check an id first.
#define LOG_TAG "KX2CodecCaps"

#include "params/KX2CodecCapabilities.h"

#include "caps/KX2PlatformCaps.h"
#include "params/map/KX2CodecPropMap.h"
#include "runtime/KX2Log.h"

namespace kx2 {

KX2CodecCapDescriptor::KX2CodecCapDescriptor()
    : tag(0), enabledByDefault(false), isStatic(false), isVolatile(false) {}

KX2CodecCapabilities::KX2CodecCapabilities() : mPropMap(KX2CodecPropMap::Get()) {}

// Delegating to the default constructor sets mPropMap first, so the translation map is in place
// even when the platform lookup finds nothing.
KX2CodecCapabilities::KX2CodecCapabilities(const std::string& mime, bool secure, ComponentKind kind)
    : KX2CodecCapabilities() {
    // The cache keeps the platform object; this one only borrows it.
    std::shared_ptr<const KX2PlatformCaps> platform = PlatformCaps::Get(mime, secure, kind);
    // The table and both lists then stay empty, and isValidParam answers false for every id.
    if (!platform) return;
    mPropCaps = platform->getPropDesc();
    for (const C2Param::Index& index : platform->getSupportedC2Params())
        mSupportedC2Params.push_back(index.index());
    mSupportedC2ParamDesc = platform->getSupportedC2ParamDesc();
}

KX2CodecCapabilities::~KX2CodecCapabilities() = default;

// Uses find because operator[] would insert an entry. Null covers both a missing id and an id
// mapped to a null pointer, so callers need a single test.
const KX2CodecCapDescriptor* KX2CodecCapabilities::entry(uint32_t id) const {
    auto it = mPropCaps.find(id);
    return it == mPropCaps.end() ? nullptr : it->second.get();
}

bool KX2CodecCapabilities::isValidParam(uint32_t id) const {
    return mPropCaps.find(id) != mPropCaps.end();
}

bool KX2CodecCapabilities::isVolatileParam(uint32_t id) const {
    const KX2CodecCapDescriptor* e = entry(id);
    return e && e->isVolatile;
}

bool KX2CodecCapabilities::isStaticParam(uint32_t id) const {
    const KX2CodecCapDescriptor* e = entry(id);
    return e && e->isStatic;
}

bool KX2CodecCapabilities::isEnableByDefault(uint32_t id) const {
    const KX2CodecCapDescriptor* e = entry(id);
    return e && e->enabledByDefault;
}

// The caller owns the returned copy and can replace its contents without altering the entry that
// the property stores share.
std::unique_ptr<KX2Value> KX2CodecCapabilities::getDefaultValue(uint32_t id) const {
    const KX2CodecCapDescriptor* e = entry(id);
    return e ? std::make_unique<KX2Value>(e->value.value) : nullptr;
}

std::unique_ptr<KX2PropRange> KX2CodecCapabilities::getDefaultLimits(uint32_t id) const {
    const KX2CodecCapDescriptor* e = entry(id);
    return e ? std::make_unique<KX2PropRange>(e->range) : nullptr;
}

std::vector<uint32_t> KX2CodecCapabilities::getDependentProps(uint32_t id) const {
    std::vector<uint32_t> ids;
    if (const KX2CodecCapDescriptor* e = entry(id)) {
        ids.reserve(e->dependencies.size());
        for (const auto& dep : e->dependencies) ids.push_back(dep.first);
    }
    return ids;
}

size_t KX2CodecCapabilities::getDependentCount(uint32_t id) const {
    const KX2CodecCapDescriptor* e = entry(id);
    return e ? e->dependencies.size() : 0;
}

bool KX2CodecCapabilities::isRelated(uint32_t id, uint32_t other) const {
    const KX2CodecCapDescriptor* e = entry(id);
    return e && e->dependencies.find(other) != e->dependencies.end();
}

std::vector<uint32_t> KX2CodecCapabilities::findConflicts(uint32_t /*id*/,
                                                          KX2Value /*value*/) const {
    return {};
}

void KX2CodecCapabilities::print() const {
    for (const auto& item : mPropCaps) {
        const KX2CodecCapDescriptor* e = item.second.get();
        // This loop reads the table directly instead of through entry(), so it has to skip null
        // entries itself.
        if (!e) continue;
        KX2_LOGV("Prop: %s, id = %d %s", DebugString::KxProp(item.first),
                 static_cast<int>(item.first),
                 e->enabledByDefault ? "" : "Default value must be explicitly set");
        e->value.value.print("Default ");
        e->range.print();
    }
}

}  // namespace kx2
