// The process-wide translation map between Codec2 parameters and codec
// properties.
//
// Every supported parameter field carries one property: a parameter becomes
// one KX2CodecPropValue per modelled field (convertToProp), and a list of
// property values is written back into a parameter (convertToParam). The map
// also answers which properties a parameter carries (getPropList), which
// parameters carry a property (getParamList), describes the supported
// structs for the parameter reflector (describeParam), and converts the
// rate-control mode, the color aspects and media types between the library's
// numbering and Codec2's.
//
// The map is built once, on the first Get, and never changes afterwards, so
// any number of threads may use it at once without a lock.
#pragma once

#include <C2Config.h>
#include <C2Param.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "params/KX2Value.h"
#include "params/KX2VendorEnums.h"
#include "runtime/KX2Types.h"

namespace kx2 {

namespace propmap {
struct FieldRow;
struct ParamRow;
}  // namespace propmap

class KX2CodecPropMap {
  public:
    // The map, created on first use; null only when it could not be created
    // (the next call tries again).
    static KX2CodecPropMap* Get();

    ~KX2CodecPropMap();
    KX2CodecPropMap(const KX2CodecPropMap&) = delete;
    KX2CodecPropMap& operator=(const KX2CodecPropMap&) = delete;

    // The property ids of each full index, in argument order; unknown indices
    // add nothing, repeats are kept.
    std::vector<uint32_t> getPropList(std::vector<uint32_t> indices) const;
    // The full indices whose parameters carry any of the property ids, each
    // once, in ascending order.
    std::vector<uint32_t> getParamList(std::vector<uint32_t> props) const;
    // A new copy of the struct description of a core index (only its low 17
    // bits count), or null.
    std::unique_ptr<C2StructDescriptor> describeParam(C2Param::CoreIndex coreIndex) const;
    // Logs one info line per struct description.
    void print() const;

    // The properties a parameter index carries, each a zero of its type, and
    // a new zeroed parameter of that index (the canonical index for the
    // parameters accepted under any index). Empty and null when unsupported.
    std::pair<std::vector<KX2CodecPropValue>, std::unique_ptr<C2Param>> convertToProp(
        C2Param::Index index) const;
    // One value per modelled field of the parameter, with the field's content
    // in the library's numbering. Empty for a null, unsupported or truncated
    // parameter.
    std::vector<KX2CodecPropValue> convertToProp(const C2Param* param) const;
    // Writes each value whose property belongs to a field of `param` into
    // that field (a later value of an id wins). KX2_BAD_INDEX for a null
    // parameter or an unsupported core index, else KX2_OK.
    KX2Status convertToParam(C2Param* param, std::vector<KX2CodecPropValue> values) const;
    // A new parameter of `index` filled from the values; fields no value sets
    // stay zero. Null for an index the map cannot build.
    std::unique_ptr<C2Param> convertToParam(C2Param::Index index,
                                            std::vector<KX2CodecPropValue> values) const;

    // The buffer-format code of a media type (case ignored), 0 when unknown.
    static uint32_t MimeToBufferFormat(const char* mime);
    static C2Config::bitrate_mode_t GetC2RcMode(KXBitRateMode mode);
    static KXBitRateMode GetKx2RcMode(C2Config::bitrate_mode_t mode);
    static C2Color::primaries_t GetC2Primaries(KxColorPrimaries primaries);
    static KxColorPrimaries GetKx2Primaries(C2Color::primaries_t primaries);
    static C2Color::range_t GetC2Range(KxColorRange range);
    static KxColorRange GetKx2Range(C2Color::range_t range);
    static C2Color::transfer_t GetC2Transfer(KxColorTransfer transfer);
    static KxColorTransfer GetKx2Transfer(C2Color::transfer_t transfer);
    static C2Color::matrix_t GetC2Matrix(KxColorMatrix matrix);
    static KxColorMatrix GetKx2Matrix(C2Color::matrix_t matrix);

    // Field identity (index, offset, size) to the property it carries. The
    // component interface looks supported-values queries up here.
    const std::map<C2ParamField, uint32_t> mParamFieldToPropIdMap;

  private:
    // The fields of one supported full index.
    struct Case {
        const propmap::ParamRow* param;
        const propmap::FieldRow* fields;
        uint32_t fieldCount;
        // The smallest parameter that holds every field (an array field may
        // be empty, except the first block-pool id, which is read).
        uint32_t minSize;
    };

    KX2CodecPropMap();

    static std::map<C2ParamField, uint32_t> BuildFieldMap();

    // The case of a full index, also under another full index for the
    // parameters accepted under any index when `acceptAny` is set. When there
    // is none, `*coreKnown` tells whether the core index is supported at all.
    const Case* findCase(uint32_t index, bool acceptAny, bool* coreKnown) const;
    void emitValues(const Case& c, const uint8_t* bytes, uint32_t size,
                    std::vector<KX2CodecPropValue>* out) const;
    void writeValues(const Case& c, uint8_t* bytes, uint32_t size,
                     const std::vector<KX2CodecPropValue>& values) const;

    std::unordered_map<uint32_t, std::vector<uint32_t>> mParamIdToPropIdsMap;
    std::unordered_map<uint32_t, std::vector<uint32_t>> mPropIdToParamIdsMap;
    std::unordered_map<uint32_t, C2StructDescriptor> mCoreIdToStructDescrMap;
    // One zeroed instance of every parameter of the map's tables.
    std::vector<std::unique_ptr<C2Param>> mDefaultParams;
    std::shared_ptr<C2Param> mDefaultTemporalLayering;

    // Dispatch of the conversions, built from the same rows.
    std::vector<Case> mCases;
    std::unordered_map<uint32_t, uint32_t> mCaseByIndex;    // full index -> case
    std::unordered_map<uint32_t, uint32_t> mAnyCaseByCore;  // core index -> case
    std::unordered_set<uint32_t> mKnownCores;

    static std::unique_ptr<KX2CodecPropMap> sMap;
    static std::mutex sLock;
    static std::atomic<bool> sIsCreated;
};

}  // namespace kx2
