// Selects the capability rows that fit one component by comparing bit masks, and keeps the most
// recently built capabilities object for reuse. The buffer format, security flag and component
// kind are first folded into a configuration word by setConfig; the queries then filter their
// tables against that word, so it must be set before they are called. Property rows become
// descriptors joined with a matching updater, while parameter rows become indices or descriptors.
// The cache lies outside the capabilities object, in one slot guarded by a mutex.
#define LOG_TAG "BaseCaps"

#include "caps/KX2PlatformCaps.h"

#include "params/KX2VendorEnums.h"
#include "params/map/KX2CodecPropMap.h"
#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

constexpr const char* kCacheTag = "VexaCaps";

// A range is written as four numbers, the marker followed by min, max and step, so
// blockPoolIdLimits gives 0 to 4294967295 in steps of 1. Anything else is a list, including
// four-value lists such as the rotations 0, 90, 180, 270; the marker must therefore never be the
// first value of a real list. All numbers are stored as int64_t, whatever the type of the
// property's default.
C2FieldSupportedValues MakeRange(const std::vector<int64_t>& limits) {
    const C2Value::Primitive one(int64_t(1));
    if (limits.size() == 4 && limits[0] == platform::kRangeMarker) {
        return C2FieldSupportedValues(C2Value::Primitive(limits[1]), C2Value::Primitive(limits[2]),
                                      C2Value::Primitive(limits[3]), one, one);
    }
    std::vector<C2Value::Primitive> values;
    values.reserve(limits.size());
    for (int64_t v : limits) values.emplace_back(v);
    return C2FieldSupportedValues(false, std::move(values));
}

// The codec bit of buffer-format codes 258 to 264; 261 has no coded format.
constexpr uint64_t kCodecBits[] = {
    platform::kMpeg4,  // 258 "video/mp4v-es"
    platform::kH263,   // 259 "video/3gpp"
    platform::kAvc,    // 260 "video/avc"
    0,                 // 261
    platform::kHevc,   // 262 "video/hevc"
    platform::kVp8,    // 263 "video/x-vnd.on2.vp8"
    platform::kVp9,    // 264 "video/x-vnd.on2.vp9"
};
// The format that position 0 of kCodecBits stands for; the two must change together.
constexpr uint32_t kFirstCodedFormat = 258;

}  // namespace

namespace platform {

// A row that names no bit of a group accepts anything in that group; otherwise it must share at
// least one bit with the configuration, and all three groups must pass. With a group of 0x0F, a
// row of 0x03 accepts a configuration of 0x02 but rejects 0x04 and also 0, so a component without
// a known codec gets no codec-specific rows.
bool Matches(uint64_t rowMask, uint64_t config) {
    for (uint64_t group : {kCodecGroup, kSecurityGroup, kKindGroup}) {
        if ((rowMask & group) != 0 && (rowMask & config & group) == 0) return false;
    }
    return true;
}

}  // namespace platform

// A configuration of 0 matches only rows that name no group at all, which is the state until
// setConfig runs.
KX2PlatformBaseCaps::KX2PlatformBaseCaps()
    : mBufferFormat(0), mSecure(false), mKind(ComponentKind::OTHER), mConfig(0) {}

KX2PlatformBaseCaps::~KX2PlatformBaseCaps() = default;

void KX2PlatformBaseCaps::setConfig() {
    uint64_t config = 0;
    // One unsigned comparison covers both ends: 262 gives slot 4, kHevc, while 257 wraps to
    // 4294967295 and fails the bound just as 265 does with slot 7. Format 261 passes but adds no
    // bit.
    const uint32_t slot = mBufferFormat - kFirstCodedFormat;  // wraps below 258
    if (slot < sizeof(kCodecBits) / sizeof(kCodecBits[0])) config |= kCodecBits[slot];
    config |= mSecure ? platform::kSecure : platform::kNonSecure;
    if (mKind == ComponentKind::DECODER) config |= platform::kDecoder;
    if (mKind == ComponentKind::ENCODER) config |= platform::kEncoder;
    mConfig = config;
    KX2_LOGD("config is set to 0x%lx", static_cast<unsigned long>(mConfig));
}

// The exclusive-or inverts the persistent bit: a row that leaves it clear is published as
// persistent, and a row that sets it is not. An attribute of 0 gives IS_PERSISTENT, and 0x40 gives
// IS_PERSISTENT with IS_CONST.
uint32_t KX2PlatformBaseCaps::getAttrib(param_attrib_t attrib) const {
    uint32_t out = (attrib & 0x3F) ^ C2ParamDescriptor::IS_PERSISTENT;
    if (attrib & 0x40) out |= C2ParamDescriptor::IS_CONST;
    return out;
}

// Being given the rows and the configuration as arguments, this reads no member state. An empty
// result can mean either that no row matched or that two rows for one property did; only the
// second is logged.
KX2PropCapsMap KX2PlatformBaseCaps::BuildPropDesc(const std::vector<PropDesc_t>& props,
                                                  const std::vector<PropDesc2_t>& updates,
                                                  uint64_t config) {
    KX2PropCapsMap result;
    for (const PropDesc_t& row : props) {
        if (!platform::Matches(row.mask, config)) continue;
        if (result.count(row.propId) != 0) {
            // The tables are wrong for this configuration: hand out nothing
            // rather than an entry picked by row order.
            KX2_LOGE("Multiple caps for property = %u", row.propId);
            result.clear();
            return result;
        }
        auto entry = std::make_shared<KX2CodecCapDescriptor>();
        entry->value = KX2CodecPropValue(row.propId, row.defaultValue);
        entry->range = KX2PropRange({MakeRange(row.limits)});
        for (uint32_t dep : row.deps) entry->dependencies.emplace(dep, KX2CodecPropDepDescriptor());
        // The first two flags are negative, so a row with flags 0 is enabled by default, static
        // and not volatile.
        entry->enabledByDefault = (row.flags & platform::kNotEnabledByDefault) == 0;
        entry->isStatic = (row.flags & platform::kNotStatic) == 0;
        entry->isVolatile = (row.flags & platform::kVolatile) != 0;
        // The first matching update row wins, so a narrow mask must stand before a broader one for
        // the same property. Unlike property rows, a second match here is not treated as an error.
        for (const PropDesc2_t& update : updates) {
            if (update.propId == row.propId && platform::Matches(update.mask, config)) {
                entry->updater = update.updater;
                break;
            }
        }
        entry->tag = platform::kEntryTag;
        result.emplace(row.propId, std::move(entry));
    }
    return result;
}

KX2PropCapsMap KX2PlatformBaseCaps::getPropDesc() const {
    return BuildPropDesc(mPropDesc(), mUpdateDesc(), mConfig);
}

std::vector<C2Param::Index> KX2PlatformBaseCaps::getSupportedC2Params() const {
    std::vector<C2Param::Index> out;
    for (const ParamDesc_t& row : mC2ParamDesc()) {
        if (platform::Matches(row.mask, mConfig)) out.push_back(row.index);
    }
    return out;
}

// Applies the same mask test in the same row order as getSupportedC2Params, which keeps the two
// results in step. A change to one filter belongs in both.
std::vector<std::shared_ptr<C2ParamDescriptor>> KX2PlatformBaseCaps::getSupportedC2ParamDesc()
    const {
    std::vector<std::shared_ptr<C2ParamDescriptor>> out;
    for (const ParamDesc_t& row : mC2ParamDesc()) {
        if (!platform::Matches(row.mask, mConfig)) continue;
        out.push_back(std::make_shared<C2ParamDescriptor>(row.index, getAttrib(row.attrib),
                                                          C2String(row.name)));
    }
    return out;
}

// Generic limits. Each is built on first use, so the chip's rows can copy
// them whatever the order in which the units are initialised.

#define KX2_LIMITS(Class, name, ...)                               \
    const std::vector<int64_t>& Class::name() {                    \
        static const std::vector<int64_t> kValues = {__VA_ARGS__}; \
        return kValues;                                            \
    }

// clang-format off
KX2_LIMITS(KX2PlatformBaseCaps, secureModeLimits,  0, 1)
KX2_LIMITS(KX2PlatformBaseCaps, blockPoolIdLimits, platform::kRangeMarker, 0, 4294967295LL, 1)
KX2_LIMITS(KX2PlatformBaseCaps, h264ProfileLimits, 0x5000, 0x5001, 0x5004, 0x5002)
KX2_LIMITS(KX2PlatformBaseCaps, hevcProfileLimits, 0x6000, 0x6002, 0x6001)
KX2_LIMITS(KX2PlatformBaseCaps, vpxProfileLimits,  0x7000)
KX2_LIMITS(KX2PlatformBaseCaps, vp8ProfileLimits,  VP8_PROFILE_MAIN)
KX2_LIMITS(KX2PlatformBaseCaps, h264LevelLimits,   0x5000, 0x5001, 0x5002, 0x5003, 0x5004, 0x5005,
                                                   0x5006, 0x5007, 0x5008, 0x5009, 0x500A, 0x500B,
                                                   0x500C, 0x500D, 0x500E, 0x500F, 0x5010)
KX2_LIMITS(KX2PlatformBaseCaps, hevcLevelLimits,   0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6005,
                                                   0x6006, 0x6007, 0x6008, 0x6009, 0x600A, 0x600B,
                                                   0x600C,
                                                   0x6100, 0x6101, 0x6102, 0x6103, 0x6104, 0x6105,
                                                   0x6106, 0x6107)
KX2_LIMITS(KX2PlatformBaseCaps, vpxLevelLimits,    0x7000)
KX2_LIMITS(KX2PlatformBaseCaps, vp8LevelLimits,    VP8_LEVEL_VERSION_0, VP8_LEVEL_VERSION_1)
KX2_LIMITS(KX2PlatformBaseCaps, colorPrimLimits,   0, 1, 2, 3, 4, 129, 6, 7, 8)
KX2_LIMITS(KX2PlatformBaseCaps, colorTransLimits,  0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67)
KX2_LIMITS(KX2PlatformBaseCaps, colorMatLimits,    0, 1, 2, 3, 4, 5, 6)
KX2_LIMITS(KX2PlatformBaseCaps, colorRangeLimits,  0, 1, 2)
KX2_LIMITS(KX2PlatformBaseCaps, rotationLimits,    0, 90, 180, 270)
KX2_LIMITS(KX2PlatformBaseCaps, irStrategyLimits,  0, 0x70000000, 1, 0x70000001, 0x70000002)
KX2_LIMITS(KX2PlatformBaseCaps, irFramesLimits,    0)
// clang-format on

#undef KX2_LIMITS

PlatformCaps::Slot& PlatformCaps::slot() {
    static Slot sSlot;
    return sSlot;
}

// Holds a single object, so callers that alternate between two configurations rebuild it on each
// call. The lock stays held during construction, so concurrent requests for the same configuration
// share one object; the constructor must not call Get itself, as std::mutex is not recursive.
std::shared_ptr<const KX2PlatformCaps> PlatformCaps::Get(const std::string& mime, bool secure,
                                                         ComponentKind kind) {
    Slot& s = slot();
    std::lock_guard<std::mutex> lock(s.mLock);
    // The pointer test covers the first call, when the slot's stored key describes no object yet.
    if (s.mCaps && mime == s.mCompressedMime && secure == s.mCanBeSecure && kind == s.mKind)
        return s.mCaps;
    // The object replaced lives on with whoever still holds it.
    s.mCaps = std::make_shared<const KX2PlatformCaps>(mime, secure, kind);
    // The key changes under the same lock as the object, so no caller can see new capabilities
    // paired with an old key.
    s.mCompressedMime = mime;
    s.mCanBeSecure = secure;
    s.mKind = kind;
    KX2_LOGD_T(kCacheTag, "Caps allocated");
    return s.mCaps;
}

}  // namespace kx2
