// Builds the process-wide store of codec components and answers the framework's calls on it. The
// first Get() creates the store and fills its traits list and capabilities cache from the
// registry; only then is the store published, and later lookups read both without a lock. Creating
// a component or an interface checks the name against the registry, draws an id and passes on the
// cached capabilities. The store's own parameters live in a separate interface helper, whose
// setters derive dependent fields from what the client wrote.
#define LOG_TAG "KX2CompStore"

#include "component/KX2ComponentStore.h"

#include <utility>

#include "component/KX2Component.h"
#include "component/KX2ComponentInterface.h"
#include "component/KX2ComponentRegistry.h"
#include "params/KX2CodecCapabilities.h"
#include "params/map/KX2CodecPropMap.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"

namespace kx2 {

// sStore is written under sLock, while sIsCreated tells readers that it may be used without the
// lock. Reading sStore before that flag is set needs the lock.
std::shared_ptr<KX2ComponentStore> KX2ComponentStore::sStore;
std::mutex KX2ComponentStore::sLock;
std::atomic<bool> KX2ComponentStore::sIsCreated{false};
std::atomic<uint32_t> KX2ComponentStore::sNextId{0};

namespace {

// Each component gets the same rank, so rank does not favour one of this store's components over
// another.
constexpr C2Component::rank_t kRank = 256;
// The usage bits that ask for protected memory.
constexpr uint64_t kProtectedUsage = C2MemoryUsage::READ_PROTECTED | C2MemoryUsage::WRITE_PROTECTED;

}  // namespace

// --- the store's parameters ---------------------------------------------------

KX2ComponentStore::IntfHelper::IntfHelper(std::shared_ptr<C2ReflectorHelper> reflector)
    : C2InterfaceHelper(std::move(reflector)) {
    // The non-secure alignment is the step for the capacity and the one value listed for
    // minAlignment.
    const uint32_t alignment = Platform::Ion::AlignmentFor(Platform::Ion::NON_SECURE);

    // This object is both the default value and the instance whose field addresses tell
    // C2ParamField which field is meant, so each field reference has to point into it.
    auto ion = std::make_shared<C2StoreIonUsageInfo>();
    c2_status_t res =
        declare(&mIonUsageInfo, "ion-usage")
            .withDefault(ion)
            .withField(C2ParamField(ion.get(), &ion->usage),
                       C2FieldSupportedValues(true, {uint64_t(0), uint64_t(kProtectedUsage)}))
            .withField(C2ParamField(ion.get(), &ion->capacity),
                       C2FieldSupportedValues(uint32_t(0), uint32_t(0xFFFFFFFF), alignment))
            .withField(C2ParamField(ion.get(), &ion->heapMask),
                       C2FieldSupportedValues::Any<int32_t>())
            .withField(C2ParamField(ion.get(), &ion->allocFlags),
                       C2FieldSupportedValues::Any<int32_t>())
            .withField(C2ParamField(ion.get(), &ion->minAlignment),
                       C2FieldSupportedValues(false, {alignment}))
            .withSetter(SetIonUsage)
            .add();
    // A failed declaration is logged and construction goes on, leaving the other parameter
    // available.
    if (res != C2_OK) KX2_LOGE("failed to declare ion-usage (%d)", res);

    // The descriptor array has a flexible length, fixed at allocation; one element is reserved
    // because the default and the setter use just the first.
    std::shared_ptr<C2StoreFlexiblePixelFormatDescriptorsInfo> formats =
        C2StoreFlexiblePixelFormatDescriptorsInfo::AllocShared(1);
    if (!formats) {
        KX2_LOGE("failed to allocate describe-color-format");
        return;
    }
    C2FlexiblePixelFormatDescriptorStruct& first = formats->m.values[0];
    first.pixelFormat = PixFormat::ORNYX_NV12;
    res = declare(&mFlexiblePixelFormatDescInfo, "describe-color-format")
              .withDefault(formats)
              .withField(C2ParamField(formats.get(), &first.pixelFormat),
                         C2FieldSupportedValues::Any<uint32_t>())
              .withField(C2ParamField(formats.get(), &first.bitDepth),
                         C2FieldSupportedValues::Any<uint32_t>())
              .withField(C2ParamField(formats.get(), &first.subsampling),
                         C2FieldSupportedValues::Any<uint32_t>())
              .withField(C2ParamField(formats.get(), &first.layout),
                         C2FieldSupportedValues::Any<uint32_t>())
              .withSetter(SetFlexiblePixelFormatDescInfo)
              .add();
    if (res != C2_OK) KX2_LOGE("failed to declare describe-color-format (%d)", res);
}

KX2ComponentStore::IntfHelper::~IntfHelper() = default;

c2_status_t KX2ComponentStore::IntfHelper::SetIonUsage(bool mayBlock, C2StoreIonUsageInfo& me) {
    (void)mayBlock;
    // Either protected bit is enough: a usage with READ_PROTECTED alone already selects the secure
    // domain. Usage bits other than the two protected ones play no part in the choice.
    const bool secure = (me.usage & kProtectedUsage) != 0;
    const Platform::Ion::SecureDomain domain =
        secure ? Platform::Ion::SECURE_DOMAIN_1 : Platform::Ion::NON_SECURE;
    // These three fields are outputs. Whatever the client wrote into them is replaced by the
    // values for the chosen domain, while usage and capacity keep what was given.
    me.heapMask = int32_t(Platform::Ion::HeapMaskFor(domain));
    me.allocFlags = int32_t(Platform::Ion::AllocFlagsFor(domain));
    me.minAlignment = Platform::Ion::AlignmentFor(domain);
    KX2_LOGV("NOTE: setIonUsage : usage=%lx a=%u h=%x f=%x", (unsigned long)me.usage,
             me.minAlignment, uint32_t(me.heapMask), uint32_t(me.allocFlags));
    return C2_OK;
}

c2_status_t KX2ComponentStore::IntfHelper::SetFlexiblePixelFormatDescInfo(
    bool mayBlock, C2StoreFlexiblePixelFormatDescriptorsInfo& me) {
    (void)mayBlock;
    // Only the first descriptor is looked at; there has to be one.
    if (me.flexCount() == 0) {
        KX2_LOGE("describe-color-format: no color format given");
        return C2_BAD_VALUE;
    }
    C2FlexiblePixelFormatDescriptorStruct& d = me.m.values[0];
    // The outcome depends on the pixel format alone: the two plain YUV420 formats are refused, one
    // format gets its layout filled in, and the rest are accepted unchanged.
    switch (d.pixelFormat) {
        case PixFormat::YUV420P:
        case PixFormat::YUV420SP:
            KX2_LOGE("color format %x(%s) is not supported", d.pixelFormat,
                     PixFormat::Str(d.pixelFormat));
            return C2_CORRUPTED;
        case PixFormat::ORNYX_NV12:
            // Describes 8 bits per sample, 4:2:0 subsampling and one luma plane followed by
            // interleaved chroma. The client reads the answer from these fields, so anything it
            // had put there is overwritten.
            d.bitDepth = 8;
            d.subsampling = C2Color::YUV_420;
            d.layout = C2Color::SEMIPLANAR_PACKED;
            return C2_OK;
        default:
            // Not being flexible is no error: the call succeeds and bit depth, subsampling and
            // layout stay as the client sent them.
            KX2_LOGI("color format %x(%s) is not flexible", d.pixelFormat,
                     PixFormat::Str(d.pixelFormat));
            return C2_OK;
    }
}

// --- reflector ----------------------------------------------------------------

std::unique_ptr<C2StructDescriptor> KX2ComponentStore::KX2ParamReflector::describe(
    C2Param::CoreIndex coreIndex) const {
    // Without a property map there are no descriptions to give, and the caller gets null as for an
    // index that is not known.
    if (mPropMap == nullptr) return nullptr;
    return mPropMap->describeParam(coreIndex);
}

// --- creation -----------------------------------------------------------------

KX2ComponentStore::KX2ComponentStore() : mInitialized(false) {
    mCapsCache.max_load_factor(1.0f);
    // Two reflectors are kept apart: this one describes parameters from the codec property map and
    // is what getParamReflector() hands out, while the helper below serves the store's own
    // parameters.
    mParamReflector = std::make_shared<KX2ParamReflector>(KX2CodecPropMap::Get());
    // The helper has to exist before IntfHelper is built, since its constructor declares
    // parameters through it.
    mReflectorHelper = std::make_shared<C2ReflectorHelper>();
    mIntfHelper = std::make_unique<IntfHelper>(mReflectorHelper);
}

KX2ComponentStore::~KX2ComponentStore() = default;

std::shared_ptr<KX2ComponentStore> KX2ComponentStore::Get() {
    // Once the store is published, callers take this path without a lock. The acquire load pairs
    // with the release store at the end, so a caller that sees true also sees the filled traits
    // and cache.
    if (sIsCreated.load(std::memory_order_acquire)) return sStore;
    std::lock_guard<std::mutex> lock(sLock);
    // A thread that waited for the lock may find the store already made by the one before it;
    // without this second look it would replace a store that is in use.
    if (sIsCreated.load(std::memory_order_acquire)) return sStore;

    sStore.reset(new (std::nothrow) KX2ComponentStore());
    // The flag stays false on this path, so the next call tries the allocation again.
    if (!sStore) {
        KX2_LOGE("Get: Failed to allocate store (%s)", kStoreName);
        return nullptr;
    }
    KX2_LOGI("initializing store (%s) ...", kStoreName);
    // The result is not consulted: a store that lacks the capabilities of some components is
    // published all the same, and the rest stay usable.
    sStore->init();
    KX2_LOGI("initialized store (%s) with %zu components", kStoreName, sStore->mTraits.size());
    // This has to come after init(). Set earlier, it would let other threads read the traits and
    // the cache while they are still being filled.
    sIsCreated.store(true, std::memory_order_release);
    return sStore;
}

KX2Status KX2ComponentStore::init() {
    std::lock_guard<std::mutex> lock(mInitLock);
    if (mInitialized) {
        KX2_LOGW("init: Store is already initialized");
        return KX2_OK;
    }
    KX2Status result = KX2_OK;
    for (const auto& row : KX2ComponentRegistry::mMap) {
        const std::string& name = row.first;
        auto traits = std::make_shared<C2Component::Traits>();
        traits->name = name;
        traits->domain = C2Component::DOMAIN_VIDEO;
        traits->kind = row.second.kind == ComponentKind::DECODER ? C2Component::KIND_DECODER
                                                                 : C2Component::KIND_ENCODER;
        traits->rank = kRank;
        traits->mediaType = row.second.mime;
        // The traits are listed before the capabilities are fetched, so a component whose
        // capabilities fail still appears in listComponents(), though getCapabilitiesFor() answers
        // KX2_NOT_FOUND for it.
        mTraits.push_back(std::move(traits));

        std::shared_ptr<KX2CodecCapabilities> caps;
        KX2Status res = KX2Component::GetCapabilities(name, &caps);
        if (res != KX2_OK || !caps) {
            KX2_LOGE("Failed to get capabilities from component %s", name.c_str());
            // One failure does not end the loop. The returned status is that of the last component
            // that failed, and a null result with a good status counts as KX2_ERROR.
            result = res != KX2_OK ? res : KX2_ERROR;
            continue;
        }
        mCapsCache.emplace(name, std::move(caps));
        KX2_LOGI("Added capabilities for %s", name.c_str());
    }
    // Set even after failures, so a second call returns KX2_OK at once and does not fetch the
    // missing capabilities again.
    mInitialized = true;
    return result;
}

// --- C2ComponentStore -----------------------------------------------------------

C2String KX2ComponentStore::getName() const { return kStoreName; }

std::shared_ptr<KX2CodecCapabilities> KX2ComponentStore::capabilitiesOrNone(
    const std::string& name) const {
    std::shared_ptr<KX2CodecCapabilities> caps;
    // The status is dropped on purpose of the helper's contract: a miss leaves caps null, and
    // callers pass that null on.
    getCapabilitiesFor(name, &caps);
    return caps;
}

KX2Status KX2ComponentStore::getCapabilitiesFor(const std::string& name,
                                                std::shared_ptr<KX2CodecCapabilities>* caps) const {
    auto it = mCapsCache.find(name);
    if (it == mCapsCache.end()) {
        KX2_LOGE("getCapabilitiesFor: could not find caps for component %s", name.c_str());
        return KX2_NOT_FOUND;
    }
    // A null caps pointer is allowed and turns the call into a test of whether the name is cached.
    // On a miss the caller's pointer is left untouched.
    if (caps != nullptr) *caps = it->second;
    return KX2_OK;
}

c2_status_t KX2ComponentStore::createComponent(C2String name,
                                               std::shared_ptr<C2Component>* const component) {
    KX2_LOGD("API: createComponent()");
    if (component == nullptr) {
        KX2_LOGE("createComponent: invalid component handle passed !");
        return C2_BAD_VALUE;
    }
    // Clearing the output first means the early returns below leave no stale component in the
    // caller's hands.
    component->reset();
    if (KX2ComponentRegistry::mMap.count(name) == 0) {
        KX2_LOGD("createComponent: unrecognized component %s", name.c_str());
        return C2_NOT_FOUND;
    }
    // The id is drawn only after the name is known to exist, so unknown names use none; a creation
    // that fails later has still used its id.
    const uint32_t id = nextId();
    std::shared_ptr<KX2CodecCapabilities> caps = capabilitiesOrNone(name);
    std::shared_ptr<KX2Component> made;
    KX2Status res = KX2Component::Create(name, id, caps, KX2Component_deleter, &made);
    *component = std::move(made);
    if (res != KX2_OK || !*component) {
        KX2_LOGE("Failed to create component(%s)", name.c_str());
    } else {
        KX2_LOGI("Created component(%s) id(%u)", name.c_str(), id);
    }
    return KX2Component::ClientStatus(res);
}

c2_status_t KX2ComponentStore::createInterface(
    C2String name, std::shared_ptr<C2ComponentInterface>* const interface) {
    KX2_LOGD("API: createInterface()");
    if (interface == nullptr) {
        KX2_LOGE("createInterface: invalid interface handle passed !");
        return C2_BAD_VALUE;
    }
    interface->reset();
    if (KX2ComponentRegistry::mMap.count(name) == 0) {
        KX2_LOGD("createInterface: unrecognized component %s", name.c_str());
        return C2_NOT_FOUND;
    }
    KX2ComponentEntry entry;
    if (KX2ComponentRegistry::GetEntryForName(name, &entry) != KX2_OK) {
        KX2_LOGE("Failed to locate interface with name %s", name.c_str());
        return C2_NOT_FOUND;
    }
    const uint32_t id = nextId();
    std::shared_ptr<KX2CodecCapabilities> caps = capabilitiesOrNone(name);
    // The non-throwing allocation yields null on failure, which the check below turns into
    // C2_NO_MEMORY. It covers the object itself, not what its constructor allocates.
    std::shared_ptr<KX2ComponentInterface> made(new (std::nothrow)
                                                    KX2ComponentInterface(name, id, caps, nullptr));
    if (!made) {
        KX2_LOGE("Failed to create interface(%s)", name.c_str());
        return C2_NO_MEMORY;
    }
    *interface = std::move(made);
    KX2_LOGI("Created interface(%s) id(%u)", name.c_str(), id);
    return C2_OK;
}

std::vector<std::shared_ptr<const C2Component::Traits>> KX2ComponentStore::listComponents() {
    // The caller receives its own vector, but the traits objects in it are shared with the store
    // and const.
    return mTraits;
}

c2_status_t KX2ComponentStore::copyBuffer(std::shared_ptr<C2GraphicBuffer> src,
                                          std::shared_ptr<C2GraphicBuffer> dst) {
    (void)src;
    (void)dst;
    KX2_LOGD("API: copyBuffer()");
    return C2_OK;
}

c2_status_t KX2ComponentStore::query_sm(
    const std::vector<C2Param*>& stackParams, const std::vector<C2Param::Index>& heapParamIndices,
    std::vector<std::unique_ptr<C2Param>>* const heapParams) const {
    KX2_LOGD("API: query_sm");
    if (!mIntfHelper) return C2_OMITTED;
    return mIntfHelper->query(stackParams, heapParamIndices, C2_MAY_BLOCK, heapParams);
}

c2_status_t KX2ComponentStore::config_sm(
    const std::vector<C2Param*>& params,
    std::vector<std::unique_ptr<C2SettingResult>>* const failures) {
    KX2_LOGD("API: config_sm");
    if (!mIntfHelper) return C2_OMITTED;
    // The true argument has the resulting values written back into the caller's params. That is
    // how a client that sets only the ion usage learns the heap mask, allocation flags and
    // alignment from SetIonUsage.
    return mIntfHelper->config(params, C2_MAY_BLOCK, failures, true, nullptr);
}

std::shared_ptr<C2ParamReflector> KX2ComponentStore::getParamReflector() const {
    KX2_LOGD("API: getParamReflector()");
    return mParamReflector;
}

c2_status_t KX2ComponentStore::querySupportedParams_nb(
    std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const {
    KX2_LOGD("API: querySupportedParams_nb()");
    if (!mIntfHelper) return C2_OMITTED;
    return mIntfHelper->querySupportedParams(params);
}

c2_status_t KX2ComponentStore::querySupportedValues_sm(
    std::vector<C2FieldSupportedValuesQuery>& fields) const {
    KX2_LOGD("API: querySupportedValues_sm()");
    if (!mIntfHelper) return C2_OMITTED;
    return mIntfHelper->querySupportedValues(fields, C2_MAY_BLOCK);
}

// --- deleter --------------------------------------------------------------------

void KX2Component_deleter(C2Component* component) {
    // A shared_ptr built from a null pointer with this deleter still calls it, so null has to be
    // accepted.
    if (component == nullptr) return;
    std::shared_ptr<C2ComponentInterface> intf = component->intf();
    if (intf) {
        KX2_LOGI("Deleting component(%s) id(%u)", intf->getName().c_str(), intf->getId());
    } else {
        KX2_LOGI("Deleting component (unknown)");
    }
    // The interface was fetched for the log line only. The reference is given up before the delete
    // so that this function does not keep the interface alive beyond its component.
    intf.reset();
    delete component;
}

}  // namespace kx2
