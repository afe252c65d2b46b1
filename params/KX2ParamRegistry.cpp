// Builds and serves the lookup tables that tie numeric property ids to Codec2 parameters, their
// fields, names, keys and struct descriptions. Init creates the reflector, then turns each row of
// kParams into an Entry and passes it to Add, which fills the shared tables held by T(). The
// reflector reads those same tables to describe structs, so registration both feeds it and depends
// on it. Lookups return pointers into the tables or copies, and report unknown ids as null, false
// or a placeholder. None of them takes mInitLock, so registration has to be complete before other
// threads start reading.
#define LOG_TAG "KX2ConfigUtils"

#include "params/KX2ParamRegistry.h"

#include <C2Config.h>
#include <C2ParamUtils.h>

#include <cstdio>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>

#include "params/KX2ConfigUtils.h"
#include "params/KX2PropId.h"
#include "runtime/KX2Log.h"
#include "runtime/KX2Str.h"

namespace kx2 {

// Init does not take this lock itself; its caller holds it. std::mutex has a constexpr
// constructor, so the lock is usable by static constructors in other units whatever order the
// units are initialised in.
std::mutex KX2ParamRegistry::Initializer::mInitLock;

// The one holder of the registry's static tables.
struct KX2ParamRegistry::Tables {
    // The key pairs the property with a kind mask, so one property can lead to different
    // parameters: 61 gives 0xC2000808 for decoders and 0xD2000808 for encoders. The value is the
    // full index, so it must go through TypeOf before it is used with the type-keyed tables.
    std::map<PropKey, uint32_t> sPropIdToParamIdMap;
    // The reverse direction. A field is identified by parameter index, offset and size together,
    // so all three must match those of the row.
    std::map<C2ParamField, PropKey> sParamFieldToPropIdMap;
    // Owns the prototypes. PrototypeFor hands out raw pointers to them, so an entry must not be
    // erased or replaced while callers may hold one.
    std::unordered_map<uint32_t, std::unique_ptr<C2Param>> sParamTypeToParamMap;
    std::unordered_map<uint32_t, std::string> sParamTypeToDebugNameMap;
    std::unordered_map<uint32_t, std::string> sParamTypeToKeyMap;
    // Keyed by core index, not by type, because the input and output forms of a parameter share
    // one struct, as the two coded.pl rows do.
    std::unordered_map<uint32_t, C2StructDescriptor> sCoreIdToStructDescrMap;
    std::map<C2ParamField, FieldInfo> sParamFieldToFieldInfoMap;
    // Keyed by property id alone, without the kind. Where two rows share a property the first
    // row's info stays; the rows for 61, 62, 49 and 50 agree on offset, width and printer, so the
    // answer fits both kinds.
    std::unordered_map<uint32_t, FieldInfo> sPropIdToFieldInfoMap;
    // Fields in row order, which PropsFor passes on to its callers. A parameter whose fields were
    // all refused still has an entry, with an empty list.
    std::unordered_map<uint32_t, std::vector<C2ParamField>> sParamTypeToParamFListMap;
    // Set by Init before the first Add, because locating a field goes through it.
    std::shared_ptr<C2ParamReflector> sParamReflector;
    // One element for each Add that had a prototype, in registration order. Unlike the maps, it
    // keeps repeats.
    std::vector<std::pair<C2Param::Index, uint32_t>> sDebugParamsList;
};

// The function-local static is constructed on the first call, and the language makes that
// construction thread-safe. This covers only the creation of the empty tables, not later writes to
// them.
KX2ParamRegistry::Tables& KX2ParamRegistry::T() {
    static Tables sTables;
    return sTables;
}

namespace {

using Printer = KX2ParamRegistry::Printer;
using FieldListFn = std::vector<C2FieldDescriptor> (*)();

// The printers share one signature that takes the raw 32-bit word, so a FieldRow can hold any of
// them as a plain function pointer. The cast selects the Str overload that names the value.
std::string PrintProfile(uint32_t v) { return Str(static_cast<VideoProfileType>(v)); }
std::string PrintLevel(uint32_t v) { return Str(static_cast<VideoLevelType>(v)); }
std::string PrintIntraRefresh(uint32_t v) { return Str(static_cast<IntraRefreshType>(v)); }
// The bitrate-mode parameter holds the Codec2 numbering, not the library's.
std::string PrintBitrateMode(uint32_t v) { return Str(static_cast<BitRateMode>(v)); }
// The rotation parameter holds degrees; name them as the rotation steps.
std::string PrintRotationDegrees(uint32_t degrees) {
    switch (degrees) {
        case 0:
            return Str(ROTATION_NONE);
        case 90:
            return Str(ROTATION_90);
        case 180:
            return Str(ROTATION_180);
        case 270:
            return Str(ROTATION_270);
        default: {
            char buf[16];
            snprintf(buf, sizeof(buf), "?? (0x%X)", degrees);
            return buf;
        }
    }
}

// One field of a parameter. The offset counts from the start of the parameter, including its
// 8-byte header, so the first field is at 8 and an offset of 0 is free to mark an unused slot. A
// null printer means the field has no value names.
struct FieldRow {
    uint32_t propId;
    uint32_t offset;
    std::string (*printer)(uint32_t);
};

// The tile-layout row uses all five slots. A parameter with more fields needs a larger value here,
// or its row does not compile.
constexpr size_t kMaxFields = 5;

// Constant description of one parameter. The sizes must agree with the struct: protoSize is the
// 8-byte header plus the payload, so two 32-bit fields give 16, and a byte array counted with one
// element gives 9.
struct ParamRow {
    uint32_t index;
    uint32_t protoSize;  // with one element for a flexible parameter
    uint32_t fieldSize;  // every field of a row is this wide
    const char* key;
    // Used for logs and DebugNameFor. The key cannot serve there, since input and output forms may
    // share it, as with coded.pl.
    const char* name;
    // The component kinds for which the row's properties resolve. Rows that share a property id
    // must have masks that do not overlap, otherwise Add refuses the later one.
    uint32_t kindMask;
    // A function instead of the list itself, so the list is read only when RegisterParams runs and
    // the table needs nothing but constants.
    FieldListFn fieldList;
    FieldRow fields[kMaxFields];
};

constexpr uint32_t kAny = KX2ParamRegistry::kKindAny;
constexpr uint32_t kDec = KX2ParamRegistry::kKindDecoder;
constexpr uint32_t kEnc = KX2ParamRegistry::kKindEncoder;

// Gives every struct's field list the same plain function type, so a row can point to it. The
// struct's static list must already be initialised when this is called.
template <typename S>
std::vector<C2FieldDescriptor> FieldListOf() {
    return S::FieldList();
}

// The simple-value templates keep their field lists in template statics,
// whose initialisation is not ordered with the load-time build of the
// registry; their one field is described here instead, as the template does.
template <typename S>
std::vector<C2FieldDescriptor> SimpleFieldListOf() {
    return {_C2DescribeField<decltype(S::value)>("value", offsetof(S, value))};
}

using SimpleU32 = C2SimpleValueStruct<uint32_t>;
using SimpleFloat = C2SimpleValueStruct<float>;
#if __has_include(<C2Buffer.h>)
using SimpleBufferType = C2SimpleValueStruct<C2EasyEnum<C2BufferData::type_t>>;
#else
using SimpleBufferType = SimpleU32;  // the same one 32-bit field
#endif
#if __has_include(<C2Component.h>)
using SimpleDomain = C2SimpleValueStruct<C2Component::domain_t>;
using SimpleKind = C2SimpleValueStruct<C2Component::kind_t>;
#else
using SimpleDomain = SimpleU32;
using SimpleKind = SimpleU32;
#endif
using SimpleSecureMode = C2SimpleValueStruct<C2Config::secure_mode_t>;
using SimpleBitrateMode = C2SimpleValueStruct<C2Config::bitrate_mode_t>;
using SimpleEasyBool = C2SimpleValueStruct<C2EasyEnum<c2_bool_t>>;
using SimpleBool = C2SimpleValueStruct<c2_bool_t>;
using SimpleChars = C2SimpleValueStruct<char[]>;
using SimpleBytes = C2SimpleValueStruct<unsigned char[]>;

// Rows 9 and 10 register the picture-size struct before row 23 nests it.
// clang-format off
const ParamRow kParams[] = {
    {0xD2001000, 12, 4, "coded.bitrate", "output-bitrate", kAny, SimpleFieldListOf<SimpleU32>, {{53, 8, nullptr}}},
    {0xC2000808, 16, 4, "coded.pl", "input-profile-level", kDec, FieldListOf<C2ProfileLevelStruct>, {{61, 8, PrintProfile}, {62, 12, PrintLevel}}},
    {0xD2000808, 16, 4, "coded.pl", "output-profile-level", kEnc, FieldListOf<C2ProfileLevelStruct>, {{61, 8, PrintProfile}, {62, 12, PrintLevel}}},
    {0x8200081B, 12, 4, "input.buffers.type", "input-buffer-type", kAny, SimpleFieldListOf<SimpleBufferType>, {{4, 8, nullptr}}},
    {0x9200081B, 12, 4, "output.buffers.type", "output-buffer-type", kAny, SimpleFieldListOf<SimpleBufferType>, {{5, 8, nullptr}}},
    {0xA0000805, 12, 4, "component.domain", "component-domain", kAny, SimpleFieldListOf<SimpleDomain>, {{9, 8, nullptr}}},
    {0xA0000804, 12, 4, "component.kind", "component-kind", kAny, SimpleFieldListOf<SimpleKind>, {{10, 8, nullptr}}},
    {0x60000825, 12, 4, "algo.secure-mode", "secure-mode", kAny, SimpleFieldListOf<SimpleSecureMode>, {{11, 8, nullptr}}},
    {0xC2001800, 16, 4, "coded.size", "input-raw-size", kEnc, FieldListOf<C2PictureSizeStruct>, {{15, 8, nullptr}, {16, 12, nullptr}}},
    {0xD2001800, 16, 4, "raw.size", "output-raw-size", kDec, FieldListOf<C2PictureSizeStruct>, {{32, 8, nullptr}, {33, 12, nullptr}}},
    {0xC2001802, 12, 4, "raw.pixel-format", "input-raw-pixel-format", kEnc, SimpleFieldListOf<SimpleU32>, {{49, 8, nullptr}}},
    {0xD2001802, 12, 4, "raw.pixel-format", "output-raw-pixel-format", kDec, SimpleFieldListOf<SimpleU32>, {{49, 8, nullptr}}},
    {0xC2002000, 12, 4, "coded.frame-rate", "input-coded-frame-rate", kDec, SimpleFieldListOf<SimpleFloat>, {{50, 8, nullptr}}},
    {0xD2002000, 12, 4, "coded.frame-rate", "output-coded-frame-rate", kEnc, SimpleFieldListOf<SimpleFloat>, {{50, 8, nullptr}}},
    {0x60000823, 12, 4, "algo.rate", "operating-rate", kAny, SimpleFieldListOf<SimpleFloat>, {{51, 8, nullptr}}},
    {0x52001001, 12, 4, "algo.bitrate-mode", "bitrate-mode", kEnc, SimpleFieldListOf<SimpleBitrateMode>, {{52, 8, PrintBitrateMode}}},
    {0x42008007, 12, 4, "vor-ext-enc-preprocess-rotate", "kx-enc-rotate", kEnc, FieldListOf<C2VideoRotationStruct>, {{57, 8, PrintRotationDegrees}}},
    {0x52002006, 12, 4, "coding.request-sync-frame", "request-sync-frame", kEnc, SimpleFieldListOf<SimpleEasyBool>, {{58, 8, nullptr}}},
    {0x5200800C, 12, 4, "vor-ext-enc-error-correction", "kx-enc-err-correction", kEnc, FieldListOf<C2VideoSliceSizeStruct>, {{59, 8, nullptr}}},
    {0x4200800B, 12, 4, "vor-ext-enc-timestamp-source-avtimer", "kx-enc-avtimer", kEnc, FieldListOf<C2VideoTimerEnableStruct>, {{60, 8, nullptr}}},
    {0xA0001004, 12, 4, "output.buffers.prepend-header", "output-buffer-prepend-header", kEnc, SimpleFieldListOf<SimpleBool>, {{63, 8, nullptr}}},
    {0x52002004, 12, 4, "coding.gop", "gop-i-frame-count", kEnc, FieldListOf<C2VideoIFramePeriodStruct>, {{54, 8, nullptr}}},
    {0xD2002800, 28, 4, "coded.tile-layout", "tile-layout", kEnc, FieldListOf<C2TileLayoutStruct>, {{64, 8, nullptr}, {65, 12, nullptr}, {66, 16, nullptr}, {67, 20, nullptr}, {68, 24, nullptr}}},
    {0x52008008, 12, 4, "vor-ext-dec-picture-order", "kx-dec-picture-order", kDec, FieldListOf<C2VideoPictureOrderEnableStruct>, {{69, 8, nullptr}}},
    {0xD2008002, 16, 4, "coding.intra-refresh", "intra-refresh", kEnc, FieldListOf<C2VideoIntraRefreshStruct>, {{73, 8, PrintIntraRefresh}, {74, 12, nullptr}}},
    {0xD2001809, 24, 4, "raw.color", "raw-color-aspects", kAny, FieldListOf<C2ColorAspectsStruct>, {{86, 20, nullptr}, {85, 16, nullptr}, {83, 8, nullptr}, {84, 12, nullptr}}},
    {0x52002003, 16, 4, "raw.max-size", "raw-max-size", kDec, FieldListOf<C2PictureSizeStruct>, {{45, 8, nullptr}, {46, 12, nullptr}}},
    {0xC200081E, 12, 4, "input.buffers.max-size", "buffer-max-size", kAny, SimpleFieldListOf<SimpleU32>, {{30, 8, nullptr}}},
    {0x5200180B, 24, 4, "default.color", "default-color-aspects", kDec, FieldListOf<C2ColorAspectsStruct>, {{78, 20, nullptr}, {77, 16, nullptr}, {75, 8, nullptr}, {76, 12, nullptr}}},
    {0x52012007, 20, 4, "coding.temporal-layering", "coding.temporal-layering", kEnc, FieldListOf<C2TemporalLayeringStruct>, {{70, 8, nullptr}, {71, 12, nullptr}, {72, 16, nullptr}}},
    {0x8001080C, 9, 1, "input.media-type", "input-mime", kAny, SimpleFieldListOf<SimpleChars>, {{14, 8, nullptr}}},
    {0x9001080C, 9, 1, "output.media-type", "output-mime", kAny, SimpleFieldListOf<SimpleChars>, {{31, 8, nullptr}}},
    {0xD2010809, 9, 1, "coded.init-data", "stream-header", kEnc, SimpleFieldListOf<SimpleBytes>, {{47, 8, nullptr}}},
};
// clang-format on

}  // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<C2StructDescriptor> KX2ParamReflector2::describe(
    C2Param::CoreIndex coreIndex) const {
    return KX2ParamRegistry::DescriptorFor(coreIndex.coreIndex());
}

// Name and key both start as entryKey, with null becoming an empty string, and the mask starts
// open to any kind; RegisterParams then overrides name and mask. The entry only points to the
// prototype, which must outlive it.
KX2ParamRegistry::Entry::Entry(const C2Param& proto, const C2StructDescriptor& desc,
                               const char* entryKey)
    : param(&proto),
      structDesc(desc),
      name(entryKey ? entryKey : ""),
      key(entryKey ? entryKey : ""),
      kindMask(kKindAny) {}

// The reflector has to be stored before RegisterParams, because Add passes it to the field lookup.
// If its allocation fails, nothing is registered and the tables stay as they were. Meant to run
// once: another run would append every parameter to sDebugParamsList again.
KX2Status KX2ParamRegistry::Init() {
    std::shared_ptr<C2ParamReflector> reflector(new (std::nothrow) KX2ParamReflector2());
    if (!reflector) {
        KX2_LOGE("Failed to allocate Param Reflector !");
        return KX2_NO_MEMORY;
    }
    T().sParamReflector = std::move(reflector);
    KX2Status status = RegisterParams();
    LogRegisteredParams();
    return status;
}

// Goes through kParams in order, since a struct nested in another must be registered first. A row
// whose prototype cannot be allocated is logged and skipped, so KX2_OK does not promise that every
// row is present.
KX2Status KX2ParamRegistry::RegisterParams() {
    for (const ParamRow& row : kParams) {
        std::unique_ptr<C2Param> proto = C2Param::Alloc(row.protoSize, row.index);
        if (!proto) {
            KX2_LOGE("Failed to allocate prototype of param %x", row.index);
            continue;
        }
        // The descriptor is filed under the row's own core index, not the struct's. This lets one
        // struct serve several parameters: raw.max-size uses the picture-size struct under a
        // different core index than raw.size.
        Entry entry(*proto,
                    C2StructDescriptor(C2Param::CoreIndex(CoreOf(row.index)), row.fieldList()),
                    row.key);
        entry.name = row.name;
        entry.kindMask = row.kindMask;
        for (const FieldRow& f : row.fields) {
            // Slots left out of a row are zero-initialised. The intra-refresh row, for example,
            // yields 73 at offset 8 and 74 at offset 12, then stops at its third slot. A full row
            // ends with the array instead.
            if (f.offset == 0) break;  // end of the row's fields
            Printer printer;
            if (f.printer) printer = f.printer;
            // The same position is stored twice: the field id locates the field inside the
            // prototype, while the C2ParamField adds the parameter index and serves as a key in
            // the maps.
            entry.fields.push_back({f.propId, _C2FieldId(f.offset, row.fieldSize),
                                    C2ParamField(row.index, f.offset, row.fieldSize), printer});
        }
        Add(entry);
    }
    return KX2_OK;
}

// Copies everything it keeps, so the entry and its prototype may be destroyed afterwards. For a
// type, core index or property already present, the earlier registration stays.
void KX2ParamRegistry::Add(const Entry& entry) {
    if (entry.param == nullptr) {
        KX2_LOGE("Cannot register param %s without a prototype !", entry.name.c_str());
        return;
    }
    Tables& t = T();
    const uint32_t index = entry.param->index();
    const uint32_t type = TypeOf(index);
    const uint32_t core = CoreOf(index);

    KX2_LOGV("Registering Param %s [id=%x] [key=%s]", entry.name.c_str(), index, entry.key.c_str());

    // Must come before the field loop: locateField asks the reflector for the struct, and the
    // reflector answers from this map.
    if (t.sCoreIdToStructDescrMap.find(core) == t.sCoreIdToStructDescrMap.end()) {
        t.sCoreIdToStructDescrMap.emplace(core, entry.structDesc);
    }
    // If the copy fails, the rest is still registered; the parameter is then listed and named, but
    // PrototypeFor returns null for it.
    std::unique_ptr<C2Param> copy = C2Param::Copy(*entry.param);
    if (copy && t.sParamTypeToParamMap.find(type) == t.sParamTypeToParamMap.end()) {
        t.sParamTypeToParamMap.emplace(type, std::move(copy));
    }
    t.sParamTypeToDebugNameMap.emplace(type, entry.name);  // keeps an earlier name
    t.sParamTypeToKeyMap.emplace(type, entry.key);

    std::vector<C2ParamField> accepted;
    for (const Entry::_FieldDescr& f : entry.fields) {
        const PropKey key{f.propId, entry.kindMask};
        // Checked before anything is stored, so that a property has at most one parameter for a
        // given kind. Property 61 passes twice because its two rows are for different kinds. A
        // refused field is left out of the parameter's field list too.
        if (const auto* held = FindProp(f.propId, entry.kindMask)) {
            KX2_LOGE("Property [%x : %s] is already mapped to a field in %s !", f.propId,
                     DebugString::KxProp(f.propId), DebugNameFor(TypeOf(held->second)).c_str());
            continue;
        }
        t.sPropIdToParamIdMap.emplace(key, index);
        t.sParamFieldToPropIdMap.emplace(f.paramField, key);
        // Accepted before it is located: a field that cannot be located still maps to its property
        // both ways, and only its FieldInfo is absent. Lookups of FieldInfo must therefore expect
        // null even for a known property.
        accepted.push_back(f.paramField);

        std::vector<C2FieldUtils::Info> located =
            C2FieldUtils::locateField(*entry.param, f.fieldId, t.sParamReflector);
        if (located.empty()) {
            KX2_LOGE("Failed to register field for prop-Id = %x", f.propId);
            continue;
        }
        const C2FieldUtils::Info& info = located.front();
        FieldInfo fieldInfo(core, uint32_t(info.size()), uint32_t(info.offset()),
                            uint32_t(info.extent()), info.type(), info.isFlexible(),
                            info.name().c_str(), f.printer);
        t.sParamFieldToFieldInfoMap.emplace(f.paramField, fieldInfo);
        t.sPropIdToFieldInfoMap.emplace(f.propId, fieldInfo);  // keeps the first
        KX2_LOGV("\t\tfield: name=%s size=%zu off=%zu type=%x extent=%zu isFlex=%d",
                 fieldInfo.name.c_str(), size_t(fieldInfo.size), size_t(fieldInfo.offset),
                 uint32_t(fieldInfo.type), size_t(fieldInfo.extent), fieldInfo.isFlex ? 1 : 0);
    }
    if (t.sParamTypeToParamFListMap.find(type) == t.sParamTypeToParamFListMap.end()) {
        t.sParamTypeToParamFListMap.emplace(type, std::move(accepted));
    }
    t.sDebugParamsList.emplace_back(C2Param::Index(index), entry.kindMask);
}

// Only reads the tables. The parameters come from an unordered map, so their order in the log is
// unspecified, while the properties follow the sorted order of their keys.
void KX2ParamRegistry::LogRegisteredParams() {
    const Tables& t = T();
    KX2_LOGD("------------- Registered params ---------------------------------");
    for (const auto& typeFields : t.sParamTypeToParamFListMap) {
        const uint32_t type = typeFields.first;
        const std::vector<C2ParamField>& fields = typeFields.second;
        auto keyIt = t.sParamTypeToKeyMap.find(type);
        auto nameIt = t.sParamTypeToDebugNameMap.find(type);
        const char* key = keyIt != t.sParamTypeToKeyMap.end() ? keyIt->second.c_str() : "";
        const char* name = nameIt != t.sParamTypeToDebugNameMap.end() ? nameIt->second.c_str() : "";
        KX2_LOGD("Registered Param : ID=%x KEY=%s (%s)", type, key, name);
        KX2_LOGD("\t\tNum-fields: %zu", fields.size());

        bool forDecoder = false;
        bool forEncoder = false;
        for (const C2ParamField& field : fields) {
            auto propIt = t.sParamFieldToPropIdMap.find(field);
            if (propIt == t.sParamFieldToPropIdMap.end()) {
                KX2_LOGW("\t\t\tMissing Property for param: %s !", name);
                continue;
            }
            const uint32_t mask = propIt->second.kindMask;
            // Overwritten for each field, which is enough because all fields of an entry carry
            // that entry's mask. A mask of 0 counts as both kinds.
            forDecoder = mask == 0 || (mask & kKindDecoder) != 0;
            forEncoder = mask == 0 || (mask & kKindEncoder) != 0;
            auto infoIt = t.sParamFieldToFieldInfoMap.find(field);
            if (infoIt == t.sParamFieldToFieldInfoMap.end()) {
                KX2_LOGW("Missing Field info for param: %s !", name);
                continue;
            }
            const FieldInfo& info = infoIt->second;
            KX2_LOGD("\t\t\tfield: %s size=%u off=%u type=%x extent=%u isFlex=%d",
                     info.name.c_str(), info.size, info.offset, uint32_t(info.type), info.extent,
                     info.isFlex ? 1 : 0);
        }
        if (!fields.empty()) {
            KX2_LOGD("\t\tSupported-for: %s %s", forDecoder ? "DECODER " : "",
                     forEncoder ? "ENCODER" : "");
        }
    }
    KX2_LOGV("------------- Registered properties ---------------------------------");
    if (t.sPropIdToParamIdMap.empty()) {
        KX2_LOGD("---------------------------------------------------------------------");
        return;
    }
    for (const auto& prop : t.sPropIdToParamIdMap) {
        KX2_LOGV(">>> prop[%x : %s]\tkind=%x\tparam[%x : %s]", prop.first.propId,
                 DebugString::KxProp(prop.first.propId), prop.first.kindMask, prop.second,
                 DebugNameFor(TypeOf(prop.second)).c_str());
    }
    KX2_LOGD("---------------------------------------------------------------------");
}

// Returns types as produced by TypeOf, not the full indices, in no particular order.
std::vector<uint32_t> KX2ParamRegistry::ListParams() {
    std::vector<uint32_t> types;
    for (const auto& typeKey : T().sParamTypeToKeyMap) types.push_back(typeKey.first);
    return types;
}

// Collects the properties of each parameter in the order asked for, and within one parameter in
// row order: raw.color gives 86, 85, 83, 84. Unknown parameters are skipped with a warning, and
// repeated input gives repeated output.
std::vector<uint32_t> KX2ParamRegistry::PropsFor(const std::vector<C2Param::Index>& indices) {
    std::vector<uint32_t> props;
    const Tables& t = T();
    for (const C2Param::Index& index : indices) {
        const uint32_t type = TypeOf(index);
        const std::vector<C2ParamField>* fields = FieldsFor(type);
        if (fields == nullptr) {
            KX2_LOGW("param[%x] does not have fields registered !", type);
            continue;
        }
        for (const C2ParamField& field : *fields) {
            auto it = t.sParamFieldToPropIdMap.find(field);
            if (it == t.sParamFieldToPropIdMap.end()) {
                KX2_LOGW("param[%x]'s field does not have kx-property equivalent !", type);
                continue;
            }
            props.push_back(it->second.propId);
        }
    }
    return props;
}

// Resolves each property for the given kind. The set removes repeats and sorts by index: for a
// decoder, 32, 33 and 61 give 0xC2000808 and then 0xD2001800 once. Unmapped properties are skipped
// with a warning, so the result may be shorter than expected or empty.
std::vector<C2Param::Index> KX2ParamRegistry::ParamsFor(const std::vector<uint32_t>& propIds,
                                                        ComponentKind kind) {
    const uint32_t mask = KindMaskOf(kind);
    std::set<uint32_t> found;
    for (uint32_t propId : propIds) {
        const auto* entry = FindProp(propId, mask);
        if (entry == nullptr) {
            KX2_LOGW("PropID[%x : %s] is not mapped to any parameter for %s!", propId,
                     DebugString::KxProp(propId), Str(kind));
            continue;
        }
        found.insert(entry->second);
    }
    return std::vector<C2Param::Index>(found.begin(), found.end());
}

// Any kind other than decoder or encoder gets the same mask as the rows that apply to both.
uint32_t KX2ParamRegistry::KindMaskOf(ComponentKind kind) {
    switch (kind) {
        case ComponentKind::DECODER:
            return kKindDecoder;
        case ComponentKind::ENCODER:
            return kKindEncoder;
        default:
            return kKindAny;
    }
}

// Takes a type or a full index, since TypeOf is applied here. The registry keeps ownership;
// callers that want to change values need their own copy.
const C2Param* KX2ParamRegistry::PrototypeFor(uint32_t type) {
    const Tables& t = T();
    auto it = t.sParamTypeToParamMap.find(TypeOf(type));
    return it == t.sParamTypeToParamMap.end() ? nullptr : it->second.get();
}

// Returns "?" for an unknown type, so log statements can use the result without a check.
std::string KX2ParamRegistry::DebugNameFor(uint32_t type) {
    const Tables& t = T();
    auto it = t.sParamTypeToDebugNameMap.find(TypeOf(type));
    return it == t.sParamTypeToDebugNameMap.end() ? std::string("?") : it->second;
}

// Null means the type is not registered, while an empty list means it is registered without usable
// fields. The pointer stays valid when more types are added, because unordered_map does not move
// its elements on rehashing.
const std::vector<C2ParamField>* KX2ParamRegistry::FieldsFor(uint32_t type) {
    const Tables& t = T();
    auto it = t.sParamTypeToParamFListMap.find(TypeOf(type));
    return it == t.sParamTypeToParamFListMap.end() ? nullptr : &it->second;
}

// On failure the output is left untouched. Passing null for it merely tests whether the field is
// mapped.
bool KX2ParamRegistry::PropFor(const C2ParamField& field, uint32_t* propId) {
    const Tables& t = T();
    auto it = t.sParamFieldToPropIdMap.find(field);
    if (it == t.sParamFieldToPropIdMap.end()) return false;
    if (propId) *propId = it->second.propId;
    return true;
}

// Takes no kind, so for a property shared by a decoder and an encoder row it returns the info of
// the row registered first.
const KX2ParamRegistry::FieldInfo* KX2ParamRegistry::FieldInfoForProp(uint32_t propId) {
    const Tables& t = T();
    auto it = t.sPropIdToFieldInfoMap.find(propId);
    return it == t.sPropIdToFieldInfoMap.end() ? nullptr : &it->second;
}

const KX2ParamRegistry::FieldInfo* KX2ParamRegistry::FieldInfoForField(const C2ParamField& field) {
    const Tables& t = T();
    auto it = t.sParamFieldToFieldInfoMap.find(field);
    return it == t.sParamFieldToFieldInfoMap.end() ? nullptr : &it->second;
}

// Returns a new copy that the caller owns, as the reflector interface requires, or null for a core
// index that no row has registered. During registration it sees only the rows added so far.
std::unique_ptr<C2StructDescriptor> KX2ParamRegistry::DescriptorFor(uint32_t coreIndex) {
    const Tables& t = T();
    auto it = t.sCoreIdToStructDescrMap.find(CoreOf(coreIndex));
    if (it == t.sCoreIdToStructDescrMap.end()) return nullptr;
    return std::unique_ptr<C2StructDescriptor>(new C2StructDescriptor(it->second));
}

// Null until Init has stored the reflector. Callers share ownership of it, but its answers come
// from the registry's tables.
std::shared_ptr<C2ParamReflector> KX2ParamRegistry::Reflector() { return T().sParamReflector; }

// Finds the entry for a property whose mask overlaps the given one, or null. The pointer refers to
// a map node, so it stays valid while that entry exists.
const std::pair<const KX2ParamRegistry::PropKey, uint32_t>* KX2ParamRegistry::FindProp(
    uint32_t propId, uint32_t kindMask) {
    const Tables& t = T();
    const PropKey probe{propId, kindMask};
    // Relies on keys being sorted by property id first and mask second. Mask 0 is the lowest, so
    // lower_bound lands on the property's first entry, and the scan ends as soon as the id
    // changes.
    for (auto it = t.sPropIdToParamIdMap.lower_bound(PropKey{propId, 0});
         it != t.sPropIdToParamIdMap.end() && it->first.propId == propId; ++it) {
        if (it->first.overlaps(probe)) return &*it;
    }
    return nullptr;
}

}  // namespace kx2
