// The translation map: its singleton, its tables and the conversions between
// one parameter and its property values. Everything here is driven by the
// rows of KX2CodecPropMapTable.cpp.
#define LOG_TAG "KX2Prop"

#include "params/map/KX2CodecPropMap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "params/KX2PropId.h"
#include "params/map/KX2CodecPropMapTable.h"
#include "runtime/KX2Log.h"

namespace kx2 {

using propmap::Conv;
using propmap::FieldRow;
using propmap::ParamRow;
using propmap::ValueKind;

// Once sIsCreated reads true, sMap is read without sLock and is not assigned again; before that it
// is touched with sLock held. Get hands out a plain pointer, so ownership stays here.
std::unique_ptr<KX2CodecPropMap> KX2CodecPropMap::sMap;
std::mutex KX2CodecPropMap::sLock;
std::atomic<bool> KX2CodecPropMap::sIsCreated{false};

namespace {

// The minSize of each case starts from this value, so a parameter shorter than its own header is
// refused whatever its fields ask for.
constexpr uint32_t kHeaderSize = 8;
// The largest number of bitrate ratios whose temporal-layering parameter
// size still fits the 32-bit size word.
constexpr uint64_t kMaxRatioCount = 0x3FFFFFFB;

// memcpy allows a read at any offset regardless of alignment and aliasing rules. There is no
// bounds check: callers compare the parameter's size with Case::minSize first, or allocate
// buildSize bytes themselves.
template <typename T>
T Load(const uint8_t* bytes, uint32_t offset) {
    T v;
    std::memcpy(&v, bytes + offset, sizeof(T));
    return v;
}

template <typename T>
void Store(uint8_t* bytes, uint32_t offset, T v) {
    std::memcpy(bytes + offset, &v, sizeof(T));
}

KX2Value OneElement(C2Value element) { return KX2Value(element); }

// A field's number in the property's numbering, and back.
uint32_t ToLibrary(Conv conv, uint32_t v) {
    switch (conv) {
        case Conv::RateMode:
            return KX2CodecPropMap::GetKx2RcMode(C2Config::bitrate_mode_t(v));
        case Conv::Primaries:
            return KX2CodecPropMap::GetKx2Primaries(C2Color::primaries_t(v));
        case Conv::Range:
            return KX2CodecPropMap::GetKx2Range(C2Color::range_t(v));
        case Conv::Transfer:
            return KX2CodecPropMap::GetKx2Transfer(C2Color::transfer_t(v));
        case Conv::Matrix:
            return KX2CodecPropMap::GetKx2Matrix(C2Color::matrix_t(v));
        // A spacing of 100 bits gives (100 + 7) >> 3 = 13 bytes, which ToCodec2 turns back into
        // 104 bits, so a round trip is exact only for multiples of 8.
        case Conv::SliceBytes: {
            // Bits to bytes, rounded up; 64 bits so that no spacing overflows.
            int64_t bits = int32_t(v);
            return uint32_t((bits + 7) >> 3);
        }
        // ExactInt32 restricts which values writeValues accepts and renumbers nothing, so it
        // passes through here like None.
        case Conv::None:
        case Conv::ExactInt32:
            break;
    }
    return v;
}

uint32_t ToCodec2(Conv conv, uint32_t v) {
    switch (conv) {
        case Conv::RateMode:
            return KX2CodecPropMap::GetC2RcMode(KXBitRateMode(v));
        case Conv::Primaries:
            return KX2CodecPropMap::GetC2Primaries(KxColorPrimaries(v));
        case Conv::Range:
            return KX2CodecPropMap::GetC2Range(KxColorRange(v));
        case Conv::Transfer:
            return KX2CodecPropMap::GetC2Transfer(KxColorTransfer(v));
        case Conv::Matrix:
            return KX2CodecPropMap::GetC2Matrix(KxColorMatrix(v));
        // 268435455 bytes become 2147483640 bits and fit; 268435456 would become 2147483648, one
        // too many, and is stored as 2147483647.
        case Conv::SliceBytes: {
            // Bytes to bits in 64 bits; the field is a signed 32-bit spacing,
            // so a spacing it cannot hold is held at its largest value.
            uint64_t bits = uint64_t(v) * 8;
            constexpr uint64_t kMax = uint64_t(std::numeric_limits<int32_t>::max());
            return uint32_t(std::min(bits, kMax));
        }
        case Conv::None:
        case Conv::ExactInt32:
            break;
    }
    return v;
}

// A pool id keeps all 64 bits of a 64-bit element; 32-bit numbers are
// zero-extended, and what getU32Val cannot read gives its fallback.
uint64_t ReadPoolId(const KX2Value& value) {
    // Both 64-bit types are read through the same union member, so an INT64 of -1 arrives as an id
    // with all bits set. Only element 0 counts, and the empty check must come before it is
    // accessed.
    if (!value.values.empty()) {
        const C2Value& e = value.values[0];
        if (e.type() == C2Value::UINT64 || e.type() == C2Value::INT64) return e.primitive().u64;
    }
    return value.getU32Val();
}

// The number of bitrate ratios a property-72 value asks for.
uint64_t RatioCount(const KX2Value& value) {
    // A string counts its characters plus one and a blob its bytes, each standing for a whole
    // 4-byte ratio: a string of 2 characters asks for 3 ratios. convertToParam sizes the new
    // parameter from this before writeValues fills it.
    if (value.type == KX2Value::kTypeString) return uint64_t(value.string.size()) + 1;
    if (value.type == KX2Value::kTypeBlob) return value.blob ? value.blob->size() : 0;
    return value.values.size();
}

const ParamRow* FindParamRow(uint32_t index) {
    for (size_t i = 0; i < propmap::kParamRowCount; ++i) {
        if (propmap::kParamRows[i].index == index) return &propmap::kParamRows[i];
    }
    return nullptr;
}

}  // namespace

// Double-checked creation: once the map exists, callers pay for one atomic load and take no lock.
// The first callers queue on sLock, and one of them builds the map.
KX2CodecPropMap* KX2CodecPropMap::Get() {
    if (sIsCreated.load(std::memory_order_acquire)) return sMap.get();
    std::lock_guard<std::mutex> lock(sLock);
    // Another thread may have finished the map while this one waited for the lock; without this
    // second look it would be replaced under callers that already hold its pointer.
    if (sIsCreated.load(std::memory_order_acquire)) return sMap.get();
    sMap.reset(new (std::nothrow) KX2CodecPropMap());
    if (!sMap) {
        KX2_LOGE("Get: Failed to create Param/Prop Map");
        return nullptr;
    }
    // Must follow the assignment of sMap. The release store pairs with the acquire loads above, so
    // a thread that sees true also sees every table the constructor filled.
    sIsCreated.store(true, std::memory_order_release);
    return sMap.get();
}

// Static because it runs in the constructor's initializer list, before the body fills the other
// members: it may use the static rows but no member of the map.
std::map<C2ParamField, uint32_t> KX2CodecPropMap::BuildFieldMap() {
    std::map<C2ParamField, uint32_t> map;
    for (size_t i = 0; i < propmap::kFieldRowCount; ++i) {
        const FieldRow& row = propmap::kFieldRows[i];
        const ParamRow* param = FindParamRow(row.index);
        // Input bitrate 0xc2001000, for example, has a field row but no kInMap flag, so it can be
        // converted yet is not found by a field lookup.
        if (!param || !(param->flags & propmap::kInMap)) continue;
        map.emplace(C2ParamField(row.index, row.offset, row.size), row.propId);
    }
    return map;
}

// The steps depend on each other: the cases come first, the property lists are read from them, the
// reverse lookup is made from those lists, and print needs the struct descriptions.
KX2CodecPropMap::KX2CodecPropMap() : mParamFieldToPropIdMap(BuildFieldMap()) {
    // Dispatch: one case per supported full index, its rows adjacent in the table.
    mCases.reserve(propmap::kParamRowCount);
    for (size_t p = 0; p < propmap::kParamRowCount; ++p) {
        const ParamRow& param = propmap::kParamRows[p];
        Case c{&param, nullptr, 0, kHeaderSize};
        for (size_t f = 0; f < propmap::kFieldRowCount; ++f) {
            const FieldRow& row = propmap::kFieldRows[f];
            if (row.index != param.index) {
                // The first foreign row after a run ends the search. A row of the same index
                // placed further down the table would be left out of the case without any message.
                if (c.fields) break;
                continue;
            }
            if (!c.fields) c.fields = &row;
            ++c.fieldCount;
            bool array = row.kind == ValueKind::Chars || row.kind == ValueKind::Floats;
            // An array counts only up to its start, since it may be empty. Temporal layering gets
            // max(8 + 4, 12 + 4, 16) = 16, and color aspects get 20 + 4 = 24 from their matrix.
            c.minSize = std::max(c.minSize, array ? row.offset : row.offset + row.size);
        }
        uint32_t caseNo = uint32_t(mCases.size());
        mCases.push_back(c);
        mCaseByIndex.emplace(param.index, caseNo);
        uint32_t core = param.index & C2Param::CORE_INDEX_MASK;
        mKnownCores.insert(core);
        // emplace keeps the first entry, so if several rows of one core carried kAnyIndex, the
        // topmost would be the canonical one.
        if (param.flags & propmap::kAnyIndex) mAnyCaseByCore.emplace(core, caseNo);
    }

    // The default instances and the property lists of the map's parameters.
    for (const Case& c : mCases) {
        if (!(c.param->flags & propmap::kInMap)) continue;
        // The temporal-layering default is held shared, the others by the map alone.
        if (c.param->index == C2StreamTemporalLayeringTuning::output::PARAM_TYPE) {
            mDefaultTemporalLayering = C2Param::AllocShared(c.param->buildSize, c.param->index);
        } else {
            mDefaultParams.push_back(C2Param::Alloc(c.param->buildSize, c.param->index));
        }
        // The list follows listPos and not row order. Color aspects have rows matrix, transfer,
        // range, primaries at positions 0, 3, 2, 1, so getPropList reports matrix, primaries,
        // range, transfer. A position no row claims stays prop::Invalid.
        std::vector<uint32_t> props(c.fieldCount, prop::Invalid);
        for (uint32_t i = 0; i < c.fieldCount; ++i) {
            const FieldRow& row = c.fields[i];
            if (row.listPos < props.size()) props[row.listPos] = row.propId;
        }
        mParamIdToPropIdsMap.emplace(c.param->index, std::move(props));
    }
    for (const auto& entry : mParamIdToPropIdsMap) {
        // The outer loop walks an unordered map, so the order of indices under a property is
        // unspecified; getParamList sorts for that reason.
        for (uint32_t id : entry.second) mPropIdToParamIdsMap[id].push_back(entry.first);
    }

    // Struct descriptions; the first one of a core index stays.
    for (size_t i = 0; i < propmap::kStructRowCount; ++i) {
        const propmap::StructRow& row = propmap::kStructRows[i];
        mCoreIdToStructDescrMap.emplace(row.coreIndex,
                                        C2StructDescriptor(row.coreIndex, row.fields()));
    }

    // This runs inside Get with sLock held and sIsCreated still false, so nothing called from here
    // may call Get: it would wait for the same mutex.
    print();
}

KX2CodecPropMap::~KX2CodecPropMap() = default;

// Walks the rows and not the unordered map, which keeps the log lines in table order on every run.
void KX2CodecPropMap::print() const {
    for (size_t i = 0; i < propmap::kStructRowCount; ++i) {
        const propmap::StructRow& row = propmap::kStructRows[i];
        auto it = mCoreIdToStructDescrMap.find(row.coreIndex);
        if (it == mCoreIdToStructDescrMap.end()) continue;
        KX2_LOGI("%s index = 0x%X numFields = %zu", row.name, row.coreIndex,
                 it->second.numFields());
    }
}

// Looks up exact indices only; the leniency of kAnyIndex applies to conversions, not here.
std::vector<uint32_t> KX2CodecPropMap::getPropList(std::vector<uint32_t> indices) const {
    std::vector<uint32_t> props;
    for (uint32_t index : indices) {
        auto it = mParamIdToPropIdsMap.find(index);
        if (it == mParamIdToPropIdsMap.end()) continue;
        props.insert(props.end(), it->second.begin(), it->second.end());
    }
    return props;
}

std::vector<uint32_t> KX2CodecPropMap::getParamList(std::vector<uint32_t> props) const {
    std::vector<uint32_t> indices;
    for (uint32_t id : props) {
        auto it = mPropIdToParamIdsMap.find(id);
        if (it == mPropIdToParamIdsMap.end()) continue;
        indices.insert(indices.end(), it->second.begin(), it->second.end());
    }
    // Ascending, so that configuration reaches the codec in the same order
    // on every run.
    std::sort(indices.begin(), indices.end());
    // unique drops only neighbouring repeats, so the sort must come first. Asking for
    // OutputPortWidth and OutputPortHeight finds 0xd2001800 twice and returns it once.
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

std::unique_ptr<C2StructDescriptor> KX2CodecPropMap::describeParam(
    C2Param::CoreIndex coreIndex) const {
    auto it = mCoreIdToStructDescrMap.find(coreIndex.coreIndex());
    if (it == mCoreIdToStructDescrMap.end()) return nullptr;
    return std::make_unique<C2StructDescriptor>(it->second);
}

// An exact index wins over the any-index fallback. The returned pointer stays valid as long as the
// map, because mCases is not changed after construction.
const KX2CodecPropMap::Case* KX2CodecPropMap::findCase(uint32_t index, bool acceptAny,
                                                       bool* coreKnown) const {
    auto it = mCaseByIndex.find(index);
    if (it != mCaseByIndex.end()) return &mCases[it->second];
    uint32_t core = index & C2Param::CORE_INDEX_MASK;
    if (acceptAny) {
        auto any = mAnyCaseByCore.find(core);
        if (any != mAnyCaseByCore.end()) return &mCases[any->second];
    }
    // Written only on a miss; callers must initialise the flag and may read it only after a null
    // result.
    if (coreKnown) *coreKnown = mKnownCores.count(core) != 0;
    return nullptr;
}

// The caller guarantees that size is at least c.minSize; the fixed-size loads and the subtraction
// for text rely on it. Values are appended in row order, which can differ from the order of
// getPropList.
void KX2CodecPropMap::emitValues(const Case& c, const uint8_t* bytes, uint32_t size,
                                 std::vector<KX2CodecPropValue>* out) const {
    out->reserve(out->size() + c.fieldCount);
    for (uint32_t i = 0; i < c.fieldCount; ++i) {
        const FieldRow& row = c.fields[i];
        switch (row.kind) {
            case ValueKind::U32:
                out->emplace_back(
                    row.propId, OneElement(ToLibrary(row.conv, Load<uint32_t>(bytes, row.offset))));
                break;
            case ValueKind::I32:
                out->emplace_back(row.propId, OneElement(Load<int32_t>(bytes, row.offset)));
                break;
            case ValueKind::F32:
                out->emplace_back(row.propId, OneElement(Load<float>(bytes, row.offset)));
                break;
            case ValueKind::U64:
                out->emplace_back(row.propId, OneElement(Load<uint64_t>(bytes, row.offset)));
                break;
            case ValueKind::Chars: {
                // The text up to its NUL, never past the parameter.
                const char* text = reinterpret_cast<const char*>(bytes + row.offset);
                size_t len = strnlen(text, size - row.offset);
                out->emplace_back(row.propId, KX2Value(std::string(text, len)));
                break;
            }
            case ValueKind::Floats:
                // The bitrate ratios are written, never read: a client that
                // configures temporal layering sets the layer counts only.
                break;
        }
    }
}

// Values are applied in the order given, so a repeated id overwrites the earlier one, and ids
// outside the case are skipped. Fields without a value keep what they held, which lets an existing
// parameter be updated in part.
void KX2CodecPropMap::writeValues(const Case& c, uint8_t* bytes, uint32_t size,
                                  const std::vector<KX2CodecPropValue>& values) const {
    for (const KX2CodecPropValue& pv : values) {
        const FieldRow* row = nullptr;
        for (uint32_t i = 0; i < c.fieldCount; ++i) {
            if (c.fields[i].propId == pv.id) {
                row = &c.fields[i];
                break;
            }
        }
        if (!row) continue;
        const KX2Value& value = pv.value;
        switch (row->kind) {
            case ValueKind::U32:
                Store<uint32_t>(bytes, row->offset, ToCodec2(row->conv, value.getU32Val()));
                break;
            case ValueKind::I32:
                if (row->conv == Conv::ExactInt32) {
                    // Only a number that is already a signed 32-bit one.
                    if (value.type == KX2Value::kTypeString || value.type == KX2Value::kTypeBlob ||
                        value.type == KX2Value::kTypeEmpty || value.values.empty() ||
                        value.values[0].type() != C2Value::INT32) {
                        // Leaves the switch with the field untouched; even an unsigned 5 is not
                        // taken for such a field.
                        break;
                    }
                    Store<int32_t>(bytes, row->offset, value.values[0].primitive().i32);
                } else {
                    Store<uint32_t>(bytes, row->offset, value.getU32Val());
                }
                break;
            case ValueKind::F32:
                Store<float>(bytes, row->offset, value.getFloat());
                break;
            case ValueKind::U64:
                Store<uint64_t>(bytes, row->offset, ReadPoolId(value));
                break;
            case ValueKind::Chars: {
                if (value.type != KX2Value::kTypeString) break;
                // A built media type of 108 bytes has 108 - 8 = 100 bytes of room: up to 99
                // characters and the NUL, with longer text cut. Bytes behind the NUL are not
                // cleared.
                uint32_t capacity = size - row->offset;
                if (capacity == 0) break;
                size_t len = std::min<size_t>(value.string.size(), capacity - 1);
                std::memcpy(bytes + row->offset, value.string.data(), len);
                bytes[row->offset + len] = 0;
                break;
            }
            case ValueKind::Floats: {
                // The parameter's size decides how many ratios are written, not the value: 28
                // bytes give (28 - 16) / 4 = 3. An existing parameter is therefore never grown.
                uint32_t count = (size - row->offset) / row->size;
                for (uint32_t i = 0; i < count; ++i) {
                    Store<float>(bytes, row->offset + i * row->size, value.getFloat(i));
                }
                break;
            }
        }
    }
}

std::pair<std::vector<KX2CodecPropValue>, std::unique_ptr<C2Param>> KX2CodecPropMap::convertToProp(
    C2Param::Index index) const {
    bool coreKnown = false;
    const Case* c = findCase(index, true, &coreKnown);
    if (!c) {
        // A known core under an unlisted full index returns empty without this message.
        if (!coreKnown) {
            KX2_LOGD("unsupported param \"%s\", index = 0x%X", DebugString::C2Param(index).c_str(),
                     uint32_t(index));
        }
        return {};
    }
    std::unique_ptr<C2Param> param = C2Param::Alloc(c->param->buildSize, c->param->index);
    if (!param) return {};
    std::vector<KX2CodecPropValue> values;
    emitValues(*c, reinterpret_cast<const uint8_t*>(param.get()), c->param->buildSize, &values);
    // emitValues skips ratio arrays, so their property is added here with an empty value. This
    // keeps the property visible to a caller asking what the index carries, though it comes last.
    for (uint32_t i = 0; i < c->fieldCount; ++i) {
        if (c->fields[i].kind == ValueKind::Floats)
            values.emplace_back(c->fields[i].propId, KX2Value());
    }
    return {std::move(values), std::move(param)};
}

std::vector<KX2CodecPropValue> KX2CodecPropMap::convertToProp(const C2Param* param) const {
    std::vector<KX2CodecPropValue> values;
    if (!param) return values;
    const Case* c = findCase(param->index(), true, nullptr);
    uint32_t size = uint32_t(param->size());
    // The case must be tested before minSize is read, and the size before any field is loaded.
    if (!c || size < c->minSize) return values;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(param);
    emitValues(*c, bytes, size, &values);
    for (uint32_t i = 0; i < c->fieldCount; ++i) {
        const FieldRow& row = c->fields[i];
        if (row.kind == ValueKind::U64) {
            KX2_LOGD("NOTE: block pool id = %llu",
                     (unsigned long long)Load<uint64_t>(bytes, row.offset));
        }
    }
    return values;
}

KX2Status KX2CodecPropMap::convertToParam(C2Param* param,
                                          std::vector<KX2CodecPropValue> values) const {
    if (!param) return KX2_BAD_INDEX;
    bool coreKnown = false;
    const Case* c = findCase(param->index(), true, &coreKnown);
    // Core 0x2003 has a row only for 0x52002003, so a parameter with index 0x42002003 gives KX2_OK
    // with nothing written, while an unlisted core gives KX2_BAD_INDEX.
    if (!c) return coreKnown ? KX2_OK : KX2_BAD_INDEX;
    uint32_t size = uint32_t(param->size());
    // A parameter too small for its fields is not one of ours: nothing written.
    if (size < c->minSize) return KX2_OK;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(param);
    // Comes before the log loop so that the pool id printed is the one now stored.
    writeValues(*c, bytes, size, values);
    for (uint32_t i = 0; i < c->fieldCount; ++i) {
        const FieldRow& row = c->fields[i];
        if (row.kind == ValueKind::U64) {
            KX2_LOGD("NOTE: block pool id = %llu",
                     (unsigned long long)Load<uint64_t>(bytes, row.offset));
        }
    }
    return KX2_OK;
}

std::unique_ptr<C2Param> KX2CodecPropMap::convertToParam(
    C2Param::Index index, std::vector<KX2CodecPropValue> values) const {
    // Exact indices only, unlike the other conversions: a new parameter is built under precisely
    // the index asked for or not at all.
    const Case* c = findCase(index, false, nullptr);
    if (!c) return nullptr;
    uint64_t size = c->param->buildSize;
    for (uint32_t i = 0; i < c->fieldCount; ++i) {
        const FieldRow& row = c->fields[i];
        if (row.kind != ValueKind::Floats) continue;
        // The array gets as many elements as the last value of its property.
        const KX2Value* last = nullptr;
        for (const KX2CodecPropValue& pv : values) {
            if (pv.id == row.propId) last = &pv.value;
        }
        uint64_t count = last ? RatioCount(*last) : 0;
        // The limit gives 16 + 0x3FFFFFFB * 4 = 0xFFFFFFFC bytes; one ratio more would reach 2^32
        // and wrap in the cast to uint32_t below.
        if (count > kMaxRatioCount) {
            KX2_LOGW("%s: %llu bitrate ratios do not fit a parameter",
                     DebugString::C2Param(index).c_str(), (unsigned long long)count);
            return nullptr;
        }
        // Three ratios give 16 + 3 * 4 = 28 bytes. With no ratio value the count is 0 and
        // buildSize stands.
        size = std::max<uint64_t>(size, row.offset + count * row.size);
    }
    std::unique_ptr<C2Param> param = C2Param::Alloc(size_t(size), c->param->index);
    if (!param) return nullptr;
    writeValues(*c, reinterpret_cast<uint8_t*>(param.get()), uint32_t(size), values);
    return param;
}

}  // namespace kx2
