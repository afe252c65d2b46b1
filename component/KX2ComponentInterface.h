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
//
// The component reads and writes the same few parameters for every output
// (the client's color aspects, the final aspects and HDR values, the frame
// rate, the output format). While the store has not changed since, reading
// one of them again gives what the last read gave and writing the same bytes
// again only re-marks the properties the last write changed, so both are
// answered from a note of the last call instead of converting the parameter
// once more. The notes are not used while debug logging is on, since the full
// path is what logs each step.
#pragma once

#include <C2Component.h>
#include <C2Param.h>

#include <atomic>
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
    // query_vb of stack parameters only, for the component's own use. The
    // forms with a count name parameters on the stack, with no vector to
    // build for them.
    KX2Status getParam(const std::vector<C2Param*>& params);
    KX2Status getParam(C2Param* const* params, size_t count);
    KX2Status getParam(C2Param* param) { return getParam(&param, 1); }
    // config_vb for values the component learns from frames and outputs;
    // they are not marked as set by the client.
    KX2Status configInput(const std::vector<C2Param*>& params,
                          std::vector<std::unique_ptr<C2SettingResult>>* failures);
    KX2Status configInput(C2Param* const* params, size_t count,
                          std::vector<std::unique_ptr<C2SettingResult>>* failures);
    KX2Status configInput(C2Param* param, std::vector<std::unique_ptr<C2SettingResult>>* failures) {
        return configInput(&param, 1, failures);
    }
    // Writes the parameters' values into the properties' output values.
    void updateOutput(const std::vector<C2Param*>& params);
    // Moves on whenever a value or the state may have changed: a parameter
    // read twice with the same generation before and after gets the same
    // answer both times. Read without the lock.
    uint64_t generation() const { return mGeneration.load(std::memory_order_acquire); }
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
    KX2Status queryLocked(C2Param* const* stackParams, size_t stackCount,
                          const std::vector<C2Param::Index>& heapParamIndices,
                          std::vector<std::unique_ptr<C2Param>>* heapParams) const;
    // `byClient`: the values are marked as set by the client.
    KX2Status configLocked(C2Param* const* params, size_t count,
                           std::vector<std::unique_ptr<C2SettingResult>>* failures, bool byClient);
    // Applies one parameter; its status for config_vb.
    KX2Status configOne(C2Param* param, bool byClient);

    // What the last call made of one parameter, by its index, kept while the
    // parameter is small: the bytes it was given and, for a read, the bytes
    // it was answered with; for a write, the properties it marked and the
    // status it gave. Valid while the store's change count and the state
    // are those it saw.
    struct Note {
        static constexpr uint32_t kMaxBytes = 64;
        uint32_t index = 0;
        uint32_t size = 0;
        uint64_t changeCount = 0;
        uint32_t state = 0;
        KX2Status status = KX2_OK;
        uint8_t given[kMaxBytes];
        uint8_t answer[kMaxBytes];
        uint32_t marked[16];
        uint32_t markedCount = 0;
    };
    static constexpr size_t kNotes = 6;
    // The note for `param` that still holds, or null.
    const Note* validNote(const Note* notes, const C2Param& param) const;
    // Where a new note for `index` goes: its old place, else the oldest.
    static Note* noteSlot(Note* notes, size_t* next, uint32_t index);
    bool notesUsable() const;
    // Call at the end of every locked operation that may change a value or
    // the state.
    void publishGenerationLocked();
    struct GenerationPublisher {
        KX2ComponentInterface* interface;
        ~GenerationPublisher() { interface->publishGenerationLocked(); }
    };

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
    // The last collection of changed parameters: which properties were marked
    // by which parameter, the store's change count, and what came of it.
    // The same marks over the same values give the same parameters.
    struct CollectNote {
        bool valid = false;
        uint64_t changeCount = 0;
        std::vector<std::pair<uint32_t, uint32_t>> marks;  // (property, parameter index)
        std::vector<std::unique_ptr<C2Param>> params;      // null entries kept
    };

    std::atomic<uint64_t> mGeneration{0};

    // Guarded by mLock.
    CollectNote mCollectNote;
    std::vector<std::pair<uint32_t, uint32_t>> mMarksScratch;
    mutable Note mReadNotes[kNotes];
    mutable size_t mNextReadNote = 0;
    Note mWriteNotes[kNotes];
    size_t mNextWriteNote = 0;
};

}  // namespace kx2
