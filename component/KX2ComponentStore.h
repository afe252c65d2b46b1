// The component store "vor.c2.store": the library's way in for the media
// service.
//
// There is one store per process, made by the first Get. Making it records
// the traits of every registry row and asks each row's codec, once, for its
// capabilities, which it keeps for the life of the process and hands to
// every component and interface it makes; a row whose capabilities cannot be
// had stays listed, and its components are made without capabilities.
//
// Components and interfaces share one id sequence; a name the registry does
// not know takes no id. The store's own two parameters, "ion-usage" and
// "describe-color-format", live in a parameter helper that serialises their
// queries and configuration; everything else is read-only once the store is
// made.
#pragma once

#include <C2Component.h>
#include <C2Config.h>
#include <util/C2InterfaceHelper.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/KX2Types.h"

namespace kx2 {

class KX2CodecCapabilities;
class KX2CodecPropMap;

// Of default visibility, so that a client of libkxcodec2.so may name the type
// of what Get returns (a checked build asks for its type information); the
// export list still hands out only Get and the type information.
class __attribute__((visibility("default"))) KX2ComponentStore : public C2ComponentStore {
  public:
    static constexpr const char* kStoreName = "vor.c2.store";

    // The process-wide store, made and initialised on first use; empty only
    // when it could not be made.
    // Exported by libkxcodec2.so: the media service's way in.
    static std::shared_ptr<KX2ComponentStore> Get();

    ~KX2ComponentStore() override;
    KX2ComponentStore(const KX2ComponentStore&) = delete;
    KX2ComponentStore& operator=(const KX2ComponentStore&) = delete;

    // C2ComponentStore.
    C2String getName() const override;
    c2_status_t createComponent(C2String name,
                                std::shared_ptr<C2Component>* const component) override;
    c2_status_t createInterface(C2String name,
                                std::shared_ptr<C2ComponentInterface>* const interface) override;
    // The traits of every registry row, in registry order.
    std::vector<std::shared_ptr<const C2Component::Traits>> listComponents() override;
    // Copies nothing.
    c2_status_t copyBuffer(std::shared_ptr<C2GraphicBuffer> src,
                           std::shared_ptr<C2GraphicBuffer> dst) override;
    c2_status_t query_sm(const std::vector<C2Param*>& stackParams,
                         const std::vector<C2Param::Index>& heapParamIndices,
                         std::vector<std::unique_ptr<C2Param>>* const heapParams) const override;
    c2_status_t config_sm(const std::vector<C2Param*>& params,
                          std::vector<std::unique_ptr<C2SettingResult>>* const failures) override;
    // Describes the parameters of the components (from the translation map),
    // not the store's own.
    std::shared_ptr<C2ParamReflector> getParamReflector() const override;
    c2_status_t querySupportedParams_nb(
        std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const override;
    c2_status_t querySupportedValues_sm(
        std::vector<C2FieldSupportedValuesQuery>& fields) const override;

    // The cached capabilities of a component name; KX2_NOT_FOUND, logged,
    // with *caps untouched when there are none.
    KX2Status getCapabilitiesFor(const std::string& name,
                                 std::shared_ptr<KX2CodecCapabilities>* caps) const;

    // Describes structs through the translation map.
    class KX2ParamReflector : public C2ParamReflector {
      public:
        explicit KX2ParamReflector(KX2CodecPropMap* map) : mPropMap(map) {}
        ~KX2ParamReflector() override {}
        // Null without a map or for a core index the map does not describe.
        std::unique_ptr<C2StructDescriptor> describe(C2Param::CoreIndex coreIndex) const override;

      private:
        KX2CodecPropMap* mPropMap;  // not owned
    };

    // The store's own parameters.
    class IntfHelper : public C2InterfaceHelper {
      public:
        explicit IntfHelper(std::shared_ptr<C2ReflectorHelper> reflector);
        ~IntfHelper() override;

        // "ion-usage": heap mask, allocation flags and alignment follow the
        // protected bits of the requested usage.
        static c2_status_t SetIonUsage(bool mayBlock, C2StoreIonUsageInfo& me);
        // "describe-color-format": the first descriptor is filled in for
        // ORNYX_NV12 and refused for the planar and semi-planar formats it
        // cannot describe; an empty array is refused.
        static c2_status_t SetFlexiblePixelFormatDescInfo(
            bool mayBlock, C2StoreFlexiblePixelFormatDescriptorsInfo& me);

      private:
        std::shared_ptr<C2StoreIonUsageInfo> mIonUsageInfo;
        std::shared_ptr<C2StoreFlexiblePixelFormatDescriptorsInfo> mFlexiblePixelFormatDescInfo;
    };

  private:
    KX2ComponentStore();
    // Records the traits and capabilities of every registry row, once.
    KX2Status init();
    uint32_t nextId() { return sNextId.fetch_add(1, std::memory_order_relaxed); }
    std::shared_ptr<KX2CodecCapabilities> capabilitiesOrNone(const std::string& name) const;

    static std::shared_ptr<KX2ComponentStore> sStore;
    static std::mutex sLock;
    static std::atomic<bool> sIsCreated;
    static std::atomic<uint32_t> sNextId;

    std::mutex mInitLock;
    bool mInitialized;
    std::unordered_map<std::string, std::shared_ptr<KX2CodecCapabilities>> mCapsCache;
    std::vector<std::shared_ptr<const C2Component::Traits>> mTraits;
    std::shared_ptr<KX2ParamReflector> mParamReflector;
    std::unique_ptr<IntfHelper> mIntfHelper;
    std::shared_ptr<C2ReflectorHelper> mReflectorHelper;
};

// The deleter of every component the store makes: logs which component goes
// and destroys it.
void KX2Component_deleter(C2Component* component);

}  // namespace kx2
