// Host stand-in for the Codec2 interface helpers.
#include <util/C2InterfaceHelper.h>

#include <cstring>
#include <utility>

// Keeps a component's parameters in one list and serves queries and settings from it, while struct
// descriptions go to a separate reflector with its own lock. Registration fills both, and the
// later calls look parameters up by index in the list, under the helper's mutex. In a batch, a bad
// item is reported and skipped, and the first failure becomes the result. Descriptions are handed
// out as copies, so a caller can use them without the lock.
std::unique_ptr<C2StructDescriptor> C2ReflectorHelper::describe(
    C2Param::CoreIndex coreIndex) const {
    std::lock_guard<std::mutex> lock(mLock);
    auto it = mStructs.find(coreIndex.coreIndex());
    if (it == mStructs.end()) return nullptr;
    return std::make_unique<C2StructDescriptor>(it->second);
}

void C2ReflectorHelper::addStructDescriptor(const C2StructDescriptor& descriptor) {
    std::lock_guard<std::mutex> lock(mLock);
    // emplace leaves an existing entry alone, so the first descriptor for a core index stays and
    // later ones are ignored.
    mStructs.emplace(descriptor.coreIndex().coreIndex(), descriptor);
}

C2InterfaceHelper::C2InterfaceHelper(std::shared_ptr<C2ReflectorHelper> reflector)
    : mReflector(std::move(reflector)) {}

C2InterfaceHelper::~C2InterfaceHelper() = default;

c2_status_t C2InterfaceHelper::addParam(Param param, const C2StructDescriptor& descriptor) {
    std::lock_guard<std::mutex> lock(mLock);
    // Checked before the reflector is touched, so a refused duplicate registers nothing.
    if (findLocked(param.index) != nullptr) return C2_DUPLICATE;
    if (mReflector) mReflector->addStructDescriptor(descriptor);
    mParams.push_back(std::move(param));
    return C2_OK;
}

// The caller must hold mLock, which this does not take. The returned pointer leads into mParams
// and is meant for use under that same lock.
const C2InterfaceHelper::Param* C2InterfaceHelper::findLocked(uint32_t index) const {
    for (const Param& p : mParams) {
        if (uint32_t(p.index) == index) return &p;
    }
    return nullptr;
}

c2_status_t C2InterfaceHelper::query(
    const std::vector<C2Param*>& stackParams, const std::vector<C2Param::Index>& heapParamIndices,
    c2_blocking_t mayBlock, std::vector<std::unique_ptr<C2Param>>* const heapParams) const {
    (void)mayBlock;
    std::lock_guard<std::mutex> lock(mLock);
    c2_status_t res = C2_OK;
    auto fail = [&res](c2_status_t status) {
        if (res == C2_OK) res = status;
    };
    for (C2Param* sp : stackParams) {
        if (sp == nullptr) continue;
        const Param* p = findLocked(uint32_t(sp->index()));
        if (p == nullptr) {
            // Marks the caller's parameter as unfilled, so it can tell which entries failed when
            // the single result covers the whole batch.
            sp->invalidate();
            fail(C2_BAD_INDEX);
            continue;
        }
        std::shared_ptr<C2Param> current = p->get();
        // The value is copied over the caller's own storage, so the sizes must be equal: a 24-byte
        // value is refused for a 16-byte parameter rather than written past its end.
        if (!current || current->size() != sp->size()) {
            sp->invalidate();
            fail(C2_NO_MEMORY);
            continue;
        }
        std::memcpy(static_cast<void*>(sp), current.get(), current->size());
    }
    // The stack parameters are already filled by now, and an earlier failure still wins over
    // C2_BAD_VALUE.
    if (!heapParamIndices.empty() && heapParams == nullptr) {
        fail(C2_BAD_VALUE);
        return res;
    }
    for (C2Param::Index index : heapParamIndices) {
        const Param* p = findLocked(uint32_t(index));
        std::shared_ptr<C2Param> current = p ? p->get() : nullptr;
        if (!current) {
            fail(C2_BAD_INDEX);
            continue;
        }
        std::unique_ptr<C2Param> copy = C2Param::Copy(*current);
        if (!copy) {
            fail(C2_NO_MEMORY);
            continue;
        }
        // Only successes are appended, so positions need not match the request: three indices with
        // an unknown second one add two entries.
        heapParams->push_back(std::move(copy));
    }
    return res;
}

c2_status_t C2InterfaceHelper::config(const std::vector<C2Param*>& params, c2_blocking_t mayBlock,
                                      std::vector<std::unique_ptr<C2SettingResult>>* const failures,
                                      bool updateParams,
                                      std::vector<std::shared_ptr<C2Param>>* const changes) {
    std::lock_guard<std::mutex> lock(mLock);
    c2_status_t res = C2_OK;
    // Keeps the first status as the result but records each refusal in `failures`, if the caller
    // gave a list.
    auto refuse = [&](const C2Param& param, C2SettingResult::Failure failure, c2_status_t status) {
        if (res == C2_OK) res = status;
        if (failures != nullptr) {
            failures->push_back(std::make_unique<C2SettingResult>(
                failure, C2ParamFieldValues(C2ParamField(uint32_t(param.index()), 0, 0))));
        }
    };
    for (C2Param* cp : params) {
        if (cp == nullptr) continue;
        const Param* p = findLocked(uint32_t(cp->index()));
        if (p == nullptr) {
            refuse(*cp, C2SettingResult::BAD_INDEX, C2_BAD_INDEX);
            continue;
        }
        if (p->attrib & C2ParamDescriptor::IS_READ_ONLY) {
            refuse(*cp, C2SettingResult::READ_ONLY, C2_BAD_VALUE);
            continue;
        }
        // The setter gets a checked copy, so neither the caller's parameter nor the stored value
        // changes if it refuses.
        std::shared_ptr<C2Param> value = p->copyChecked(*cp);
        if (!value) {
            refuse(*cp, C2SettingResult::MISMATCH, C2_BAD_VALUE);
            continue;
        }
        c2_status_t set = p->set(mayBlock == C2_MAY_BLOCK, *value);
        if (set != C2_OK) {
            refuse(*cp, C2SettingResult::BAD_VALUE, set);
            continue;
        }
        // Stored at once and not rolled back: if the second of three parameters is refused, the
        // first and third still take effect.
        p->put(value);
        // The setter works on a copy of the same size, so the accepted
        // value fits the caller's parameter exactly.
        if (updateParams && value->size() == cp->size()) {
            std::memcpy(static_cast<void*>(cp), value.get(), value->size());
        }
        // A separate copy, so the caller's list does not share the object that was just stored.
        if (changes != nullptr) changes->push_back(C2Param::Copy(*value));
    }
    return res;
}

c2_status_t C2InterfaceHelper::querySupportedParams(
    std::vector<std::shared_ptr<C2ParamDescriptor>>* const params) const {
    if (params == nullptr) return C2_BAD_VALUE;
    std::lock_guard<std::mutex> lock(mLock);
    for (const Param& p : mParams) {
        // Appends to the list without clearing what it already held.
        params->push_back(std::make_shared<C2ParamDescriptor>(p.index, p.attrib, p.name));
    }
    return C2_OK;
}

c2_status_t C2InterfaceHelper::querySupportedValues(
    std::vector<C2FieldSupportedValuesQuery>& fields, c2_blocking_t mayBlock) const {
    (void)mayBlock;
    std::lock_guard<std::mutex> lock(mLock);
    c2_status_t res = C2_OK;
    for (C2FieldSupportedValuesQuery& q : fields) {
        const Param* p = findLocked(uint32_t(q.field().index()));
        if (p == nullptr) {
            q.status = C2_BAD_INDEX;
        } else {
            // Stands unless a field matches below, which tells a known parameter with an unknown
            // field from an unknown parameter.
            q.status = C2_NOT_FOUND;
            for (const auto& f : p->fields) {
                if (f.first == q.field().fieldId()) {
                    q.values = f.second;
                    q.status = C2_OK;
                    break;
                }
            }
        }
        // Each query keeps its own status; the return value is the first one that failed.
        if (q.status != C2_OK && res == C2_OK) res = q.status;
    }
    return res;
}
