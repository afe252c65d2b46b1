// Answers parameter queries and settings for one component by translating C2 parameters into
// properties, whose values live in a property store, and back again. Client calls and the
// component's own calls take mLock and share queryLocked for reading and configLocked for writing.
// Settings leave marks on the properties they touch, and queryParam gathers the marked ones into
// parameters and clears the marks. Requests repeated byte for byte are answered from small notes,
// which hold only while the store's change count and the interface state are what they were.
#define LOG_TAG "KX2Interface"

#include "component/KX2ComponentInterface.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "params/KX2PropId.h"
#include "params/map/KX2CodecPropMap.h"
#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

// Stands for "no property" when a supported-values query names a field the
// translation map does not know.
constexpr uint32_t kUnknownProp = 0xBAAD;

// A primitive that a table stored as `type` (the entry default's type),
// converted by value to a float primitive.
C2Value::Primitive ToFloat(const C2Value::Primitive& p, uint32_t type) {
    // The number is converted, not its bits: a uint32 30 becomes 30.0f, while its bit pattern read
    // as a float would be about 4.2e-44. Integers beyond 2^24 may round. A type not listed here,
    // float included, comes back unchanged.
    switch (type) {
        case KX2Value::kTypeInt32:
            return C2Value::Primitive(float(p.i32));
        case KX2Value::kTypeUint32:
            return C2Value::Primitive(float(p.u32));
        case KX2Value::kTypeInt64:
            return C2Value::Primitive(float(p.i64));
        case KX2Value::kTypeUint64:
            return C2Value::Primitive(float(p.u64));
        default:
            return p;
    }
}

// Rewrites the bounds in place, so a uint32 range of 1 to 60 with step 1 becomes 1.0 to 60.0 with
// step 1.0. Answers that are neither a range nor a value list are left as they are.
void ValuesToFloat(C2FieldSupportedValues* values, uint32_t type) {
    if (type == KX2Value::kTypeFloat) return;
    if (values->type == C2FieldSupportedValues::RANGE) {
        auto& r = values->range;
        r.min = ToFloat(r.min, type);
        r.max = ToFloat(r.max, type);
        r.step = ToFloat(r.step, type);
        // num and denom are ratios of the step, not field values.
    } else if (values->type == C2FieldSupportedValues::VALUES) {
        for (auto& v : values->values) v = ToFloat(v, type);
    }
}

}  // namespace

// Without capabilities the map and the store both stay null, and the object can still be asked for
// its name and id, while queries and settings answer with a corrupted status. The store gets a
// plain pointer to the capabilities, which the reference held in mCaps keeps alive.
KX2ComponentInterface::KX2ComponentInterface(const std::string& name, uint32_t id,
                                             std::shared_ptr<KX2CodecCapabilities> caps,
                                             std::shared_ptr<KX2Component> /*owner*/)
    : mName(name), mId(id), mCaps(std::move(caps)), mPropMap(nullptr), mState(STATE_CREATED) {
    KX2_LOGI("Created Interface (%s)", mName.c_str());
    if (!mCaps) {
        KX2_LOGW("Interface created without capabilities");
        return;
    }
    mPropMap = KX2CodecPropMap::Get();
    mSupportedIndices = mCaps->mSupportedC2Params;
    mParamDescs = mCaps->mSupportedC2ParamDesc;
    mPropStore = std::make_unique<KX2CodecPropStore>(mCaps.get());
    mCaps->print();
    if (!mPropMap) return;
    // Read-only is declared per parameter but kept per property. A property that a read-only
    // parameter shares with a writable one is therefore skipped by configOne for both, and for
    // configInput as well as for the client.
    for (const auto& desc : mParamDescs) {
        if (!desc || !(desc->attrib() & C2ParamDescriptor::IS_READ_ONLY)) continue;
        auto props = mPropMap->convertToProp(desc->index());
        for (const auto& pv : props.first) mPropStore->setClientReadOnly(pv.id, true);
    }
}

KX2ComponentInterface::~KX2ComponentInterface() = default;

C2String KX2ComponentInterface::getName() const {
    KX2_LOGD("API: getName()");
    return mName;
}

c2_node_id_t KX2ComponentInterface::getId() const {
    KX2_LOGD("API: getId()");
    return mId;
}

// Compares core indices only, so direction and stream do not matter: if the output form of a
// parameter is listed, its input form passes too. Callers still have to check that the map finds
// properties for the exact index.
bool KX2ComponentInterface::isSupportedParam(C2Param::Index index) const {
    const uint32_t core = index.index() & C2Param::CORE_INDEX_MASK;
    for (uint32_t supported : mSupportedIndices) {
        if ((supported & C2Param::CORE_INDEX_MASK) == core) return true;
    }
    return false;
}

// A note answers without going through the steps that log, so notes are set aside while API
// logging is on and each call takes the full path.
bool KX2ComponentInterface::notesUsable() const { return !log::ApiOn(); }

void KX2ComponentInterface::publishGenerationLocked() {
    // The store's change count and the state, which both decide answers.
    const uint64_t changes = mPropStore ? mPropStore->changeCount() : 0;
    // Packs both into one number: change count 5 in state 2 gives 5 * 8 + 2 = 42. Two different
    // pairs cannot collide as long as state values stay below 8. The caller holds mLock, and the
    // release order lets a reader that loads with acquire see what was written before it.
    mGeneration.store(changes * 8 + mState, std::memory_order_release);
}

// Finds a note whose whole input matches, bytes included, since the same index with other contents
// may have another answer. The caller must have checked that mPropStore is set. An empty slot has
// size 0 and cannot match, because sizes below sizeof(C2Param) are turned away first. The pointer
// leads into the note array, so it is good only under mLock and until a slot is rewritten.
const KX2ComponentInterface::Note* KX2ComponentInterface::validNote(const Note* notes,
                                                                    const C2Param& param) const {
    const uint32_t size = uint32_t(param.size());
    if (size > Note::kMaxBytes || size < sizeof(C2Param) || !notesUsable()) return nullptr;
    const uint32_t index = param.index().index();
    const uint64_t changes = mPropStore->changeCount();
    for (size_t i = 0; i < kNotes; ++i) {
        const Note& n = notes[i];
        if (n.size == size && n.index == index && n.changeCount == changes && n.state == mState &&
            memcmp(n.given, &param, size) == 0) {
            return &n;
        }
    }
    return nullptr;
}

// An index that already has a slot gets the same one again, so one parameter asked for with
// changing contents does not push out the others. Otherwise slots are taken in turn, starting over
// at 0 after the last. The slot is not cleared: the caller must fill in each field.
KX2ComponentInterface::Note* KX2ComponentInterface::noteSlot(Note* notes, size_t* next,
                                                             uint32_t index) {
    for (size_t i = 0; i < kNotes; ++i) {
        if (notes[i].size != 0 && notes[i].index == index) return &notes[i];
    }
    Note* n = &notes[*next];
    *next = (*next + 1) % kNotes;
    return n;
}

// Goes on after a missing property so that each gap is logged, but one gap is enough to return
// false. An empty list returns true, which is why callers test for that first.
bool KX2ComponentInterface::fillCurrentValues(std::vector<KX2CodecPropValue>* values) const {
    bool all = true;
    for (auto& pv : *values) {
        std::unique_ptr<KX2Value> current = mPropStore->getCurrentValue(pv.id);
        if (!current) {
            KX2_LOGD("Property store doesn't contain property (%u)", pv.id);
            all = false;
            continue;
        }
        pv.value = std::move(*current);
    }
    return all;
}

c2_status_t KX2ComponentInterface::query_vb(
    const std::vector<C2Param*>& stackParams, const std::vector<C2Param::Index>& heapParamIndices,
    c2_blocking_t /*mayBlock*/, std::vector<std::unique_ptr<C2Param>>* heapParams) const {
    KX2_LOGD("API: query_vb()");
    std::lock_guard<std::mutex> lock(mLock);
    return c2_status_t(
        queryLocked(stackParams.data(), stackParams.size(), heapParamIndices, heapParams));
}

KX2Status KX2ComponentInterface::queryLocked(
    C2Param* const* stackParams, size_t stackCount,
    const std::vector<C2Param::Index>& heapParamIndices,
    std::vector<std::unique_ptr<C2Param>>* heapParams) const {
    KX2_LOGD("query_vb");
    if (!mPropStore || !mPropMap) {
        KX2_LOGE("Caps and properties not set");
        return KX2_CORRUPTED;
    }
    // A null result list is fine as long as no heap index is asked for; getParam depends on this.
    if (!heapParams && !heapParamIndices.empty()) {
        KX2_LOGE("Heap pointer is null");
        return KX2_BAD_INDEX;
    }

    bool unanswered = false;
    for (size_t i = 0; i < stackCount; ++i) {
        C2Param* param = stackParams[i];
        if (!param) {
            KX2_LOGD("Null ptr for param");
            continue;
        }
        if (const Note* note = validNote(mReadNotes, *param)) {
            // The note has the same size as the parameter, so the copy stays within it. A noted
            // failure is replayed too: its saved bytes are those of the invalidated parameter.
            memcpy(static_cast<void*>(param), note->answer, note->size);
            if (note->status != KX2_OK) unanswered = true;
            continue;
        }
        // What the parameter held before it was answered, for the note.
        const uint32_t noteSize = uint32_t(param->size());
        // Only a parameter with a complete header that fits the note's fixed arrays is noted; a
        // larger one is translated anew on each query.
        const bool noted = noteSize <= Note::kMaxBytes && noteSize >= sizeof(C2Param);
        uint8_t given[Note::kMaxBytes];
        if (noted) memcpy(given, param, noteSize);
        const uint32_t index = param->index().index();
        KX2_LOGD("Querying stack param = %s", DebugString::C2Param(index).c_str());
        bool answered = false;
        if (param->size() < sizeof(C2Param) || !isSupportedParam(param->index())) {
            KX2_LOGD("unsupported param");
        } else {
            // The map gives nothing for a parameter too small for its struct,
            // so such a parameter is never read or written past its end.
            std::vector<KX2CodecPropValue> values = mPropMap->convertToProp(param);
            if (values.empty()) {
                KX2_LOGD("Couldn't find KX properties");
            } else if (!fillCurrentValues(&values)) {
                KX2_LOGD("Failed to obtain all values for param = %s",
                         DebugString::C2Param(index).c_str());
            } else if (mPropMap->convertToParam(param, std::move(values)) != KX2_OK) {
                KX2_LOGD("Couldn't find corresponding param");
            } else {
                answered = true;
            }
        }
        // One failure does not end the query. With three parameters of which the second is
        // unknown, the first and third get their values, the second is invalidated and the result
        // is KX2_BAD_INDEX.
        if (!answered) {
            param->invalidate();
            unanswered = true;
        }
        // invalidate() sets the size in the parameter's header to 0, so the note relies on the
        // size and index read beforehand. Failures are noted as well, which spares a client that
        // keeps asking for an unsupported parameter the whole translation.
        if (noted) {
            Note* note = noteSlot(mReadNotes, &mNextReadNote, index);
            note->index = index;
            note->size = noteSize;
            note->changeCount = mPropStore->changeCount();
            note->state = mState;
            note->status = answered ? KX2_OK : KX2_BAD_INDEX;
            memcpy(note->given, given, noteSize);
            memcpy(note->answer, param, noteSize);
        }
    }

    // An index that fails adds nothing to heapParams: three indices with one failure give two
    // parameters. Results must therefore be matched by their index and not by position. Heap
    // queries use no notes.
    for (const C2Param::Index& heapIndex : heapParamIndices) {
        const uint32_t index = heapIndex.index();
        KX2_LOGD("Querying heap param = %s",
                 DebugString::C2Param(index & C2Param::TYPE_MASK).c_str());
        if (!isSupportedParam(heapIndex)) {
            KX2_LOGD("unsupported param");
            unanswered = true;
            continue;
        }
        // This form of convertToProp returns both the properties to look up and a parameter of the
        // right type to write their values into.
        auto converted = mPropMap->convertToProp(heapIndex);
        std::vector<KX2CodecPropValue>& values = converted.first;
        std::unique_ptr<C2Param>& param = converted.second;
        if (values.empty() || !param) {
            KX2_LOGD("Couldn't find KX properties for C2 param = %s",
                     DebugString::C2Param(index).c_str());
            unanswered = true;
            continue;
        }
        if (!fillCurrentValues(&values)) {
            KX2_LOGD("Failed to obtain all values for param = %s",
                     DebugString::C2Param(index).c_str());
            unanswered = true;
            continue;
        }
        if (mPropMap->convertToParam(param.get(), std::move(values)) != KX2_OK) {
            KX2_LOGD("Couldn't find corresponding param");
            unanswered = true;
            continue;
        }
        heapParams->push_back(std::move(param));
    }
    return unanswered ? KX2_BAD_INDEX : KX2_OK;
}

c2_status_t KX2ComponentInterface::config_vb(
    const std::vector<C2Param*>& params, c2_blocking_t /*mayBlock*/,
    std::vector<std::unique_ptr<C2SettingResult>>* failures) {
    KX2_LOGD("API: config_vb()");
    std::lock_guard<std::mutex> lock(mLock);
    // Declared after the lock and so destroyed before it: whatever it does at the end of the call
    // still happens under mLock, on early returns too.
    GenerationPublisher publish{this};
    return c2_status_t(configLocked(params.data(), params.size(), failures, true));
}

// Works through the whole list whatever fails, and returns the last failure: KX2_BAD_INDEX
// followed by KX2_BAD_VALUE gives KX2_BAD_VALUE, and a later success does not clear it. Null
// entries are skipped. Settings are refused once the state is released, whereas queryLocked makes
// no such test.
KX2Status KX2ComponentInterface::configLocked(
    C2Param* const* params, size_t count, std::vector<std::unique_ptr<C2SettingResult>>* failures,
    bool byClient) {
    KX2_LOGD("config_vb");
    if (!mPropStore || !mPropMap) {
        KX2_LOGE("Caps and properties not set");
        return KX2_CORRUPTED;
    }
    if (!failures) {
        KX2_LOGE("Invalid pointer for failures");
        return KX2_BAD_VALUE;
    }
    if (mState == STATE_RELEASED) return KX2_BAD_STATE;

    KX2Status result = KX2_OK;
    for (size_t i = 0; i < count; ++i) {
        C2Param* param = params[i];
        if (!param) continue;
        if (const Note* note = validNote(mWriteNotes, *param)) {
            // The same bytes again over an unchanged store: the values are
            // there already; only the marks are made again.
            for (uint32_t m = 0; m < note->markedCount; ++m) {
                mPropStore->markChanged(note->marked[m], note->index);
                // Who sets the value is taken from this call and not from the note, as the
                // component may have written the same bytes earlier through configInput.
                if (byClient) mPropStore->setClientSet(note->marked[m], true);
            }
            if (note->status != KX2_OK) result = note->status;
            continue;
        }
        const KX2Status status = configOne(param, byClient);
        if (status != KX2_OK) result = status;
    }
    return result;
}

// Applies one parameter property by property, not as a whole: if the first of two values is
// accepted and the second refused, the first stays in the store and the result is KX2_BAD_VALUE.
// Parameters that are unsupported or have no properties return early and are not noted.
KX2Status KX2ComponentInterface::configOne(C2Param* param, bool byClient) {
    const uint32_t index = param->index().index();
    KX2_LOGD("Configuring param %s", DebugString::C2Param(index).c_str());
    if (param->size() < sizeof(C2Param) || !isSupportedParam(param->index())) {
        KX2_LOGD("unsupported param 0x%X", index);
        return KX2_BAD_INDEX;
    }
    std::vector<KX2CodecPropValue> values = mPropMap->convertToProp(param);
    if (values.empty()) {
        KX2_LOGD("Couldn't find KX properties");
        return KX2_BAD_INDEX;
    }
    KX2Status result = KX2_OK;
    uint32_t marked[16];
    uint32_t markedCount = 0;
    // A parameter with more than 16 properties would overflow the marked list, so it is applied in
    // full but never noted; a replay from a cut list would miss marks.
    bool notable = values.size() <= 16;
    for (const auto& pv : values) {
        // Skipping a read-only property is not a failure: a parameter made up only of such
        // properties returns KX2_OK and changes nothing.
        if (mPropStore->isClientReadOnly(pv.id)) {
            KX2_LOGD("%s is ReadOnly for Client", DebugString::KxProp(pv.id));
            continue;
        }
        // The parameter's index goes along with the value because queryParam later asks, through
        // getDirtyParam, which parameter touched the property.
        KX2CodecPropStore::UpdateResult updated = mPropStore->updateValue2(pv, index);
        // Until notifyState moves on from the created state, a setting is written to the output
        // value as well; after that, output values come from updateOutput. A failure here is
        // logged and does not alter the result.
        if (mState == STATE_CREATED && mPropStore->updateOutputValue(pv) != KX2_OK) {
            KX2_LOGD("Property store couldn't update output value for property (%u)", pv.id);
        }
        if (updated.first != KX2_OK) {
            KX2_LOGD("Property store couldn't update value for property (%u)", pv.id);
            result = KX2_BAD_VALUE;
            // A refused value may pass next time (its rule reads others).
            notable = false;
        } else {
            // What the component learns and sets itself must not later pass
            // for the client's choice.
            if (byClient) mPropStore->setClientSet(pv.id, true);
            if (markedCount < 16) marked[markedCount++] = pv.id;
        }
    }
    const uint32_t size = uint32_t(param->size());
    // A refusal has cleared notable, so what gets noted here has status KX2_OK.
    if (notable && size <= Note::kMaxBytes) {
        Note* note = noteSlot(mWriteNotes, &mNextWriteNote, index);
        note->index = index;
        note->size = size;
        // Read after the updates on purpose. If they moved the count from 10 to 11, the note must
        // hold 11, or it would be out of date as soon as it was written.
        note->changeCount = mPropStore->changeCount();
        note->state = mState;
        note->status = result;
        memcpy(note->given, param, size);
        memcpy(note->marked, marked, markedCount * sizeof(uint32_t));
        note->markedCount = markedCount;
    }
    return result;
}

c2_status_t KX2ComponentInterface::createTunnel_sm(c2_node_id_t /*targetComponent*/) {
    return C2_OK;
}

c2_status_t KX2ComponentInterface::releaseTunnel_sm(c2_node_id_t /*targetComponent*/) {
    return C2_OK;
}

// Takes no lock, since the constructor fills mParamDescs and the methods here do not change it
// afterwards. Descriptors are appended to whatever the caller's list already holds.
c2_status_t KX2ComponentInterface::querySupportedParams_nb(
    std::vector<std::shared_ptr<C2ParamDescriptor>>* params) const {
    KX2_LOGD("API: querySupportedParams_nb()");
    if (!params) {
        KX2_LOGE("Null ptr for params");
        return C2_BAD_VALUE;
    }
    if (!mCaps) {
        KX2_LOGE("Capabilities are not populated");
        return C2_CORRUPTED;
    }
    for (const auto& desc : mParamDescs) {
        if (desc) KX2_LOGD("querySupportedParams: %s", DebugString::C2Param(desc->index()).c_str());
        params->push_back(desc);
    }
    return C2_OK;
}

// Finds the field by place and size. The descriptor counts offsets from the end of the C2Param
// header and the query counts from its start, so a first field at descriptor offset 0 is matched
// by a query offset of sizeof(C2Param), 8 bytes. The 0 returned when nothing matches is simply not
// FLOAT to the caller.
uint32_t KX2ComponentInterface::fieldTypeOf(const C2ParamField& field) const {
    std::unique_ptr<C2StructDescriptor> desc = mPropMap->describeParam(field.index());
    if (!desc) return 0;
    for (const C2FieldDescriptor& f : *desc) {
        if (f.offset() + sizeof(C2Param) == field.offset() && f.size() == field.size()) {
            return f.type();
        }
    }
    return 0;
}

c2_status_t KX2ComponentInterface::querySupportedValues_vb(
    std::vector<C2FieldSupportedValuesQuery>& fields, c2_blocking_t /*mayBlock*/) const {
    KX2_LOGD("API: querySupportedValues_vb()");
    std::lock_guard<std::mutex> lock(mLock);
    if (!mPropStore || !mPropMap) return C2_CORRUPTED;

    bool badIndex = false;
    // Each query carries its own status, so one unknown field does not keep the others from being
    // answered; the return value only tells that at least one failed.
    for (C2FieldSupportedValuesQuery& query : fields) {
        auto it = mPropMap->mParamFieldToPropIdMap.find(query.field());
        const uint32_t id =
            it == mPropMap->mParamFieldToPropIdMap.end() ? kUnknownProp : it->second;
        if (!mPropStore->isValid(id)) {
            KX2_LOGD("unknown index = %u", id);
            query.status = C2_BAD_INDEX;
            badIndex = true;
            continue;
        }
        std::unique_ptr<KX2PropRange> range;
        if (query.type() == C2FieldSupportedValuesQuery::POSSIBLE) {
            range = mPropStore->getDefaultRange(id);
        } else if (query.type() == C2FieldSupportedValuesQuery::CURRENT) {
            range = mPropStore->getCurrentRange(id);
        } else {
            KX2_LOGD("unknown request = %u", uint32_t(query.type()));
            query.status = C2_BAD_INDEX;
            badIndex = true;
            continue;
        }
        // A valid property without a range gives an empty set of values and still C2_OK.
        query.values = range ? range->get(0) : C2FieldSupportedValues();
        // The tables may give a float field integer bounds: hand them out as
        // float numbers, not as integer bit patterns.
        if (fieldTypeOf(query.field()) == C2FieldDescriptor::FLOAT) {
            // The default value's type tells how the table stored the bounds; without a default
            // they are handed out unconverted.
            std::unique_ptr<KX2Value> def = mPropStore->getDefaultValue(id);
            if (def) ValuesToFloat(&query.values, def->type);
        }
        query.status = C2_OK;
    }
    return badIndex ? C2_BAD_INDEX : C2_OK;
}

// Picks properties by flag, finds the parameters that carry them and builds those from current
// values, appending to params. The caller owns the results and must allow for null entries where
// the map could not build a parameter.
KX2Status KX2ComponentInterface::queryParam(std::vector<std::unique_ptr<C2Param>>& params,
                                            uint32_t flags) {
    std::lock_guard<std::mutex> lock(mLock);
    if (!mCaps || !mPropStore || !mPropMap) {
        KX2_LOGE("Capabilities are not populated");
        return KX2_CORRUPTED;
    }

    // Changed properties are listed by the store; only the other selections
    // walk every property. The parameters come out in the same order either
    // way: the map lists them by index.
    const bool dirtyOnly = flags == kSelectDirty;
    if (dirtyOnly && mPropStore->dirtyProps().empty()) return KX2_OK;
    if (dirtyOnly) {
        // The marks in a fixed order, as the note keeps them.
        mMarksScratch.clear();
        for (uint32_t id : mPropStore->dirtyProps()) {
            mMarksScratch.emplace_back(id, mPropStore->getDirtyParam(id));
        }
        std::sort(mMarksScratch.begin(), mMarksScratch.end());
        CollectNote& note = mCollectNote;
        if (notesUsable() && note.valid && note.changeCount == mPropStore->changeCount() &&
            note.marks == mMarksScratch) {
            // The note keeps its own parameters and gives out copies, as the caller takes
            // ownership. The marks are cleared here just as on the full path.
            for (const auto& p : note.params) params.push_back(p ? C2Param::Copy(*p) : nullptr);
            mPropStore->resetDirtyFlags();
            return KX2_OK;
        }
    }
    std::vector<uint32_t> dirtyProps;
    std::vector<uint32_t> otherProps;
    std::vector<uint32_t> dirtyIndices;
    // With kSelectDirty, a dirty property goes to the dirty list alone, even if another flag would
    // select it too. Each setting parameter is listed once: two properties changed through one
    // parameter leave a single index.
    auto select = [&](uint32_t id) {
        const bool dirty = mPropStore->isDirty(id);
        if ((flags & kSelectDirty) && dirty) {
            dirtyProps.push_back(id);
            const uint32_t index = mPropStore->getDirtyParam(id);
            if (std::find(dirtyIndices.begin(), dirtyIndices.end(), index) == dirtyIndices.end()) {
                dirtyIndices.push_back(index);
            }
        } else if (((flags & kSelectClean) && !dirty) ||
                   ((flags & kSelectNotDefault) && !mPropStore->isEnabledByDefault(id)) ||
                   ((flags & kSelectClientSet) && mPropStore->isClientSet(id))) {
            otherProps.push_back(id);
        }
    };
    if (dirtyOnly) {
        for (uint32_t id : mPropStore->dirtyProps()) select(id);
    } else {
        for (uint32_t id : mPropStore->ids()) select(id);
    }

    std::vector<uint32_t> indices;
    // The map may name several parameters for one property. If a property belongs to A and B and
    // was set through A, only A is kept. The other selections below have no such filter.
    for (uint32_t index : mPropMap->getParamList(dirtyProps)) {
        if (!(flags & kSelectDirty) ||
            std::find(dirtyIndices.begin(), dirtyIndices.end(), index) != dirtyIndices.end()) {
            indices.push_back(index);
        }
    }
    for (uint32_t index : mPropMap->getParamList(otherProps)) indices.push_back(index);

    std::vector<KX2CodecPropValue> values;
    // Goes back from parameters to properties, because a parameter needs all of its values: when
    // only one of its two properties was selected, the other has to be fetched as well.
    const std::vector<uint32_t> propList = mPropMap->getPropList(indices);
    values.reserve(propList.size());
    for (uint32_t id : propList) {
        if (const KX2CodecPropDescriptor* d = mPropStore->getPropDescriptor(id)) {
            values.emplace_back(id, d->current.value);
        }
    }
    // The caller's list may already hold entries; this marks where the new ones begin, so that the
    // note keeps only those.
    const size_t first = params.size();
    for (uint32_t index : indices) {
        params.push_back(mPropMap->convertToParam(C2Param::Index(index), values));
    }
    if (dirtyOnly) {
        CollectNote& note = mCollectNote;
        note.valid = true;
        note.changeCount = mPropStore->changeCount();
        note.marks = mMarksScratch;
        note.params.clear();
        for (size_t i = first; i < params.size(); ++i) {
            note.params.push_back(params[i] ? C2Param::Copy(*params[i]) : nullptr);
        }
    }
    // Comes last, since the selection above reads the marks. Reading and clearing under one lock
    // also means that no setting can slip in between and lose its mark.
    if (flags & kSelectDirty) mPropStore->resetDirtyFlags();
    if (!params.empty()) KX2_LOGD("queried %zu params with flags = 0x%X", params.size(), flags);
    return KX2_OK;
}

KX2Status KX2ComponentInterface::getParam(const std::vector<C2Param*>& params) {
    return getParam(params.data(), params.size());
}

KX2Status KX2ComponentInterface::getParam(C2Param* const* params, size_t count) {
    KX2_LOGD("getParam");
    // As query_vb answers it.
    KX2_LOGD("API: query_vb()");
    static const std::vector<C2Param::Index> kNoHeapParams;
    std::lock_guard<std::mutex> lock(mLock);
    return queryLocked(params, count, kNoHeapParams, nullptr);
}

KX2Status KX2ComponentInterface::configInput(
    const std::vector<C2Param*>& params, std::vector<std::unique_ptr<C2SettingResult>>* failures) {
    return configInput(params.data(), params.size(), failures);
}

// The component's own way to set values: they are stored like a client's but without the
// client-set mark, so kSelectClientSet does not pick them because of this call. Read-only
// properties are still skipped.
KX2Status KX2ComponentInterface::configInput(
    C2Param* const* params, size_t count, std::vector<std::unique_ptr<C2SettingResult>>* failures) {
    KX2_LOGD("configInput");
    std::lock_guard<std::mutex> lock(mLock);
    GenerationPublisher publish{this};
    return configLocked(params, count, failures, false);
}

// Records output-side values without testing for read-only properties or the released state, and
// without marking anything as set by the client. A parameter that cannot be translated is logged
// and skipped while the rest are still applied.
void KX2ComponentInterface::updateOutput(const std::vector<C2Param*>& params) {
    std::lock_guard<std::mutex> lock(mLock);
    GenerationPublisher publish{this};
    if (!mPropStore || !mPropMap) {
        KX2_LOGE("Caps and properties not set");
        return;
    }
    for (C2Param* param : params) {
        if (!param) {
            KX2_LOGD("Null ptr for param");
            continue;
        }
        if (param->size() < sizeof(C2Param) || !isSupportedParam(param->index())) {
            KX2_LOGD("unsupported param");
            continue;
        }
        std::vector<KX2CodecPropValue> values = mPropMap->convertToProp(param);
        if (values.empty()) {
            KX2_LOGD("Couldn't find KX properties");
            continue;
        }
        for (const auto& pv : values) {
            if (mPropStore->updateOutputValue(pv) != KX2_OK) {
                KX2_LOGD("Property store couldn't update output value for property (%u)", pv.id);
            }
        }
    }
}

// Stores the state without checking the transition. The new value decides whether configLocked
// accepts settings and whether configOne also writes output values, and notes made in a different
// state stop matching.
void KX2ComponentInterface::notifyState(ComponentState state) {
    std::lock_guard<std::mutex> lock(mLock);
    GenerationPublisher publish{this};
    KX2_LOGD("State change: %u -> %u", mState, uint32_t(state));
    mState = state;
}

}  // namespace kx2
