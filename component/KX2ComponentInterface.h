// The Codec2 interface of one component: parameter queries, configuration,
// the published parameters and their supported values, all answered through
// the property model.
//
// The translation map turns each Codec2 parameter into property values and
// back; a property store built from the component's capabilities holds the
// values, ranges, flags and changed marks. An interface made without
// capabilities has neither and refuses every parameter operation.
//
// Client threads query and configure the interface while the component's
// event-queue thread collects changed parameters from it, so one mutex guards
// the property store; every operation that touches the store takes it once
// and the rules it runs take no lock of their own.
#pragma once

#include <C2Component.h>
#include <C2Param.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "params/KX2CodecCapabilities.h"
#include "params/KX2CodecPropStore.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2CodecPropMap;
class KX2Component;

class KX2ComponentInterface : public C2ComponentInterface {
  public:
    // Only 0 (configuration also writes output values) and 4 (configuration
    // refused) change what the interface does.
    enum ComponentState : uint32_t {
        STATE_CREATED = 0,
        STATE_STOPPED = 1,
        STATE_RUNNING = 2,
        STATE_ERROR = 3,
        STATE_RELEASED = 4,
    };

    // Selection flags of queryParam.
    static constexpr uint32_t kSelectDirty = 0x2;       // changed since last collected
    static constexpr uint32_t kSelectClean = 0x4;       // not changed
    static constexpr uint32_t kSelectNotDefault = 0x8;  // default must be set explicitly
    static constexpr uint32_t kSelectClientSet = 0x10;  // configured by the client

    // `owner` is not kept.
    KX2ComponentInterface(const std::string& name, uint32_t id,
                          std::shared_ptr<KX2CodecCapabilities> caps,
                          std::shared_ptr<KX2Component> owner);
    ~KX2ComponentInterface() override;

    KX2ComponentInterface(const KX2ComponentInterface&) = delete;
    KX2ComponentInterface& operator=(const KX2ComponentInterface&) = delete;

    // C2ComponentInterface.
    C2String getName() const override;
    c2_node_id_t getId() const override;
    // Fills the stack parameters in place and appends the heap parameters
    // asked for. A stack parameter that cannot be answered is invalidated;
    // when any parameter was unanswered the result is KX2_BAD_INDEX.
    c2_status_t query_vb(const std::vector<C2Param*>& stackParams,
                         const std::vector<C2Param::Index>& heapParamIndices,
                         c2_blocking_t mayBlock,
                         std::vector<std::unique_ptr<C2Param>>* heapParams) const override;
    // Applies every parameter it can; KX2_OK or the code of the last failure
    // (KX2_BAD_INDEX unsupported, KX2_BAD_VALUE refused by the rules).
    c2_status_t config_vb(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                          std::vector<std::unique_ptr<C2SettingResult>>* failures) override;
    c2_status_t createTunnel_sm(c2_node_id_t targetComponent) override;
    c2_status_t releaseTunnel_sm(c2_node_id_t targetComponent) override;
    c2_status_t querySupportedParams_nb(
        std::vector<std::shared_ptr<C2ParamDescriptor>>* params) const override;
    c2_status_t querySupportedValues_vb(std::vector<C2FieldSupportedValuesQuery>& fields,
                                        c2_blocking_t mayBlock) const override;

    // Collects, as new parameters with their current values, the parameters
    // whose properties match `flags` (kSelect...). With kSelectDirty the
    // changed marks are cleared. Entries may be null; callers skip them.
    KX2Status queryParam(std::vector<std::unique_ptr<C2Param>>& params, uint32_t flags);
    // query_vb of stack parameters only, for the component's own use.
    KX2Status getParam(const std::vector<C2Param*>& params);
    // config_vb for values the component learns from frames and outputs;
    // they are not marked as set by the client.
    KX2Status configInput(const std::vector<C2Param*>& params,
                          std::vector<std::unique_ptr<C2SettingResult>>* failures);
    // Writes the parameters' values into the properties' output values.
    void updateOutput(const std::vector<C2Param*>& params);
    void notifyState(ComponentState state);
    // The index shares its core index (flexible flag included) with a
    // published parameter.
    bool isSupportedParam(C2Param::Index index) const;

  private:
    // Replaces each value by the store's current one; false when the store
    // lacks any of them. Called with mLock held.
    bool fillCurrentValues(std::vector<KX2CodecPropValue>* values) const;
    // The C2 struct field type of a query's field, or 0 when unknown.
    uint32_t fieldTypeOf(const C2ParamField& field) const;
    KX2Status queryLocked(const std::vector<C2Param*>& stackParams,
                          const std::vector<C2Param::Index>& heapParamIndices,
                          std::vector<std::unique_ptr<C2Param>>* heapParams) const;
    // `byClient`: the values are marked as set by the client.
    KX2Status configLocked(const std::vector<C2Param*>& params,
                           std::vector<std::unique_ptr<C2SettingResult>>* failures, bool byClient);

    const std::string mName;
    const uint32_t mId;
    const std::shared_ptr<KX2CodecCapabilities> mCaps;
    // Guards mPropStore and mState.
    mutable std::mutex mLock;
    std::unique_ptr<KX2CodecPropStore> mPropStore;
    std::vector<uint32_t> mSupportedIndices;
    std::vector<std::shared_ptr<C2ParamDescriptor>> mParamDescs;
    // Not owned.
    const KX2CodecPropMap* mPropMap;
    uint32_t mState;
};

}  // namespace kx2
