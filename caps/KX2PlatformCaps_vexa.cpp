// The platform tables of the vexa chip: its limits, the related-property
// lists, the update rules and the three row tables.
#define LOG_TAG "VexaCaps"

#include <string>

#include "caps/KX2CapTable.h"
#include "caps/KX2PlatformCaps.h"
#include "params/KX2CodecPropStore.h"
#include "params/KX2VendorEnums.h"
#include "params/map/KX2CodecPropMap.h"
#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

using namespace platform;

// Masks the rows use.
constexpr uint64_t kAll = kCodecGroup | kSecurityGroup | kKindGroup;  // 0xF003F
// The security group is left empty, so a row with this mask applies to secure and non-secure
// decoders alike. Configuration 0x50001 (secure AVC decoder) meets it in the codec group through
// 0x1 and in the kind group through 0x40000, while an encoder's 0x80000 misses the kind group and
// rejects the row. The codec group is named in full rather than left empty, so a configuration
// with no codec bit matches nothing here.
constexpr uint64_t kDec = kCodecGroup | kDecoder;                     // 0x4003F
// The kind bit keeps this mask apart from kDec, which lets one property have a decoder row and an
// encoder row with different defaults, as InputStreamFormat does with 1 and 3.
constexpr uint64_t kEnc = kCodecGroup | kEncoder;                     // 0x8003F
// Names a value in each of the three groups, so all three must meet the configuration: 0x50001
// passes, but 0x60001 fails on security and 0x90001 fails on kind.
constexpr uint64_t kSecDec = kCodecGroup | kSecure | kDecoder;        // 0x5003F
// Shares no security bit with kSecDec. A decoder configured with one security bit therefore
// matches one of the two SecureMode rows and never both, which would empty the whole property map.
constexpr uint64_t kNonSecDec = kCodecGroup | kNonSecure | kDecoder;  // 0x6003F

// Row defaults.
KX2Value I32(int32_t v) { return KX2Value(C2Value(v)); }
// C2Value takes its type from the C++ type of its argument, so the parameter type here is what
// makes the default UINT32. A bare literal 1 handed to C2Value directly would be stored as INT32.
KX2Value U32(uint32_t v) { return KX2Value(C2Value(v)); }
// The text is copied into a std::string, so the row does not depend on the caller's buffer. It
// must be a terminated string and not null, since std::string cannot be built from a null pointer.
KX2Value Str(const char* text) { return KX2Value(std::string(text)); }

// Builds the four-value form that readers recognise by its length and its leading marker together.
// The heightLimits table also has four values but starts with 480, so it stays a value list.
// Nothing is checked here: the caller must pass min no larger than max. Equal bounds are allowed
// and pin the property, as Range(0, 0, 1) does for the temporal B-layers.
std::vector<int64_t> Range(int64_t min, int64_t max, int64_t step) {
    return {kRangeMarker, min, max, step};
}

// (n x 3 x b) >> shift, computed in 64 bits and capped at the largest u32:
// a size that wrapped in 32 bits would announce input buffers far too small
// for the pictures configured.
uint32_t MaxInputBufferSize(uint32_t n, uint32_t b, uint32_t shift) {
    // Held as 64 bits so that the comparison after the shift is made in 64 bits too. The value
    // itself fits the 32-bit return type without loss.
    constexpr uint64_t kMax = 0xFFFFFFFFu;
    uint64_t bytes = 0;
    // The factor 3 x b cannot overflow, being below 2^34, but multiplying it by n can pass 2^64
    // when both dimensions are near the 32-bit limit. Such a product would still be at least 2^62
    // after a shift of 2, so returning the cap at once gives the same answer as exact arithmetic.
    if (__builtin_mul_overflow(static_cast<uint64_t>(n), 3ull * b, &bytes)) return kMax;
    // Shifting after the multiplication keeps the fraction until the end, so rounding down happens
    // once. For 1920 x 1080 the product is 6220800, which gives 1555200 with shift 2 and 3110400
    // with shift 1. For 4096 x 2160 with shift 1 it gives 13271040, the number the property table
    // uses as the default of InputPortMaxBufferSize. A dimension of 0 gives 0.
    bytes >>= shift;
    // The cap matters well before 64-bit overflow: 65536 x 65536 with shift 1 is 6442450944 bytes,
    // which does not fit 32 bits and comes back as 4294967295.
    return bytes > kMax ? static_cast<uint32_t>(kMax) : static_cast<uint32_t>(bytes);
}

// The eight port-size rules of a decoder share one form. A size rule writes
// the new size to the port maximum unless the client has set it, recomputes
// the maximum input buffer size from the size and the partner dimension, and
// writes the size itself. A maximum-size rule (no guarded maximum) recomputes
// the buffer size from the new maximum and the partner maximum, then writes
// the maximum. The output-port rules size the input buffer too: the coded
// input of a picture is bounded by the picture.
void ApplySizeRule(uint32_t own, uint32_t partner, uint32_t maximum, const KX2CodecPropValue& pv,
                   KX2PropDescMap* map, std::vector<uint32_t>* written) {
    // Both pointers are needed: the map is read and changed, and the list tells the caller which
    // properties the rule touched. With either one null the rule does nothing, so no change can go
    // unreported.
    if (!map || !written) return;
    // The requested size comes from the request and not from the map, where the property still
    // holds its old value until the last write of this function.
    const uint32_t n = pv.value.getU32Val();
    // The partner is the other dimension of the same kind: a size rule reads the current size, a
    // maximum-size rule the other maximum. For SizeRule<15, 16, 28> this is property 16. If the
    // map lacks it, it reads as 0 and the buffer size computed below is 0 as well.
    const uint32_t b = cap::ReadU32(map, partner);
    // VP8 and VP9 streams get three halves of a byte per pixel, the others
    // three quarters. The media type is the input port's, exactly as spelt.
    const std::string mime = cap::ReadString(map, prop::InputPortFormat);
    // The comparison is case-sensitive and needs the whole string to match. A missing
    // InputPortFormat reads as an empty string and therefore takes shift 2, the smaller estimate.
    // The strings must stay equal to the VP8 and VP9 defaults of the InputPortFormat rows, or
    // those decoders would get half the intended buffer.
    const uint32_t shift = (mime == "video/x-vnd.on2.vp8" || mime == "video/x-vnd.on2.vp9") ? 1 : 2;
    // Computed ahead of the branches because two of them use it. When the client has set the
    // maximum, the result is dropped.
    const uint32_t bufferSize = MaxInputBufferSize(n, b, shift);
    // Zero is the marker for a maximum-size rule, not a property id. In such a rule the property
    // being set is itself the maximum, so there is no second one to guard and the buffer size is
    // written without looking at any client-set flag. A maximum width of 3840 beside a maximum
    // height of 1080 gives an AVC decoder 3110400 bytes.
    if (maximum == 0) {
        cap::WriteU32(map, prop::InputPortMaxBufferSize, bufferSize, written);
    } else if (!cap::IsClientSet(map, maximum)) {
        // The maximum follows the size down as well as up: going from 1920 to 1280 lowers it to
        // 1280. Once the client has set this maximum, the whole branch is skipped, so a later size
        // change alters neither the maximum nor the buffer size that goes with it.
        cap::WriteU32(map, maximum, n, written);
        // With an AVC decoder at 1920 x 1080 and no client-set maximum, a request for width 3840
        // writes 3840 to the maximum width, then 3840 x 1080 x 3 >> 2 = 3110400 here, and last the
        // width itself. The output-port rules write this same input-port property, so the latest
        // rule to run decides its value.
        cap::WriteU32(map, prop::InputPortMaxBufferSize, bufferSize, written);
    }
    // Reached on each path, including the one where the client's maximum blocks the other writes,
    // so the requested size is taken in any case. It is not compared with the maximum here.
    cap::WriteU32(map, own, n, written);
}

// The property ids are template arguments so that each instance is an ordinary function with the
// signature an update rule needs, carrying no state of its own. The eight port-size rules further
// down are eight instances that differ in their ids alone.
template <uint32_t kOwn, uint32_t kPartner, uint32_t kMaximum>
void SizeRule(KX2CodecPropValue pv, KX2PropDescMap* map, std::vector<uint32_t>* written) {
    // The argument order is own, partner, maximum. Swapping the first two would still compile and
    // give the same buffer size, since the product is symmetric, but the new value would land on
    // the wrong dimension.
    ApplySizeRule(kOwn, kPartner, kMaximum, pv, map, written);
}

// The chip folds B-frames into the P-frame count: a request for B-frames
// leaves the count at 0 and the P-frame count at P + P x (the B-frame count
// held before the request).
void BFrameCountRule(KX2CodecPropValue pv, KX2PropDescMap* map, std::vector<uint32_t>* written) {
    if (!map || !written) return;
    // Both counts must be read before anything is written: the writes below replace them, and the
    // new P-frame count is computed from the old pair. The value read here is the count held so
    // far, not the one being requested.
    const uint32_t b = cap::ReadU32(map, prop::BFrameCount);
    const uint32_t p = cap::ReadU32(map, prop::PFrameCount);
    // An empty or unreadable request reads as 0 (and is logged by the read).
    if (pv.value.getU32Val() == 0) {
        // A request for 0 writes neither count and only reports the property as handled. Without
        // this entry the caller's list would show nothing for a request that was in fact dealt
        // with.
        written->push_back(prop::BFrameCount);
        return;
    }
    // The requested number decides only whether this point is reached; its size is not used
    // further. Asking for 1 or for 3 B-frames has the same effect.
    cap::WriteU32(map, prop::BFrameCount, 0, written);
    // With the table defaults of 29 P-frames and 0 B-frames, a request for 2 B-frames gives 29 +
    // 29 x 0 = 29. Had the map held 1 B-frame, it would give 58. The arithmetic is unsigned
    // 32-bit. At the upper limits of the two properties, 100000000 and 3, the result is 400000000,
    // so values within those limits cannot wrap.
    const uint32_t pFrames = p + p * b;
    cap::WriteU32(map, prop::PFrameCount, pFrames, written);
    // Logs the counts after the adjustment, not what was asked for, and only for requests that
    // were not 0.
    KX2_LOGD("Resetting GOP P-frame = %u B-frame %u", pFrames, 0u);
}

// The chip has no temporal B-layers: whatever is asked, the count stays 0.
void TemporalLayeringBLayersRule(KX2CodecPropValue, KX2PropDescMap* map,
                                 std::vector<uint32_t>* written) {
    if (!map || !written) return;
    // The request is not even read, hence the unnamed parameter. A request for 0 takes this path
    // too, so the write is made and passed to the list each time, unlike the B-frame rule, which
    // returns early on 0. The value agrees with the property's table row, whose range runs from 0
    // to 0.
    cap::WriteU32(map, prop::TemporalLayeringBLayers, 0, written);
}

}  // namespace

// The base class is built first without knowing the component, then the body fills in the keys and
// derives the configuration from them. The order in the body matters: the buffer format needs the
// media type, and setConfig needs the buffer format, the security and the kind.
KX2PlatformCaps::KX2PlatformCaps(const std::string& mime, bool secure, ComponentKind kind)
    : KX2PlatformBaseCaps() {
    mMime = mime;
    mSecure = secure;
    // The media type is reduced to a numeric code here, and the row tables are later matched
    // through that code and not through the string. An unknown media type gives 0 and does not
    // stop the construction.
    mBufferFormat = KX2CodecPropMap::MimeToBufferFormat(mMime.c_str());
    mKind = kind;
    // Has to stay last. Called earlier, it would compute the mask from members that do not yet
    // describe this component, and the three queries below would pick rows for the wrong
    // configuration.
    setConfig();
}

// Forwards unchanged, because the base class already reads the chip's rows through the static
// table functions defined in this unit. The entries are new on each call, so a caller that changes
// its map does not alter the tables or another caller's map.
KX2PropCapsMap KX2PlatformCaps::getPropDesc() const { return KX2PlatformBaseCaps::getPropDesc(); }

// Also a plain forward. Its result and that of getSupportedC2ParamDesc come from the same rows in
// the same order, so position i in one list describes position i in the other; an override that
// filters one must filter the other alike.
std::vector<C2Param::Index> KX2PlatformCaps::getSupportedC2Params() const {
    return KX2PlatformBaseCaps::getSupportedC2Params();
}

std::vector<std::shared_ptr<C2ParamDescriptor>> KX2PlatformCaps::getSupportedC2ParamDesc() const {
    return KX2PlatformBaseCaps::getSupportedC2ParamDesc();
}

// Each table below is built on first use and never changes afterwards.

#define KX2_LIMITS(name, ...)                                      \
    const std::vector<int64_t>& KX2PlatformCaps::name() {          \
        static const std::vector<int64_t> kValues = {__VA_ARGS__}; \
        return kValues;                                            \
    }
// The list is a variadic argument because the preprocessor splits it at each comma. Each list must
// hold the ids its rule works with: SizeRule<15, 16, 28> belongs to the list 28, 15, 16, 30, 14,
// which has the own property, the partner and the guarded maximum. A change to a rule's template
// ids needs the same change here. C++ initialises the local static once even when several threads
// call first.
#define KX2_DEPS(name, ...)                                      \
    const std::vector<uint32_t>& KX2PlatformCaps::name() {       \
        static const std::vector<uint32_t> kIds = {__VA_ARGS__}; \
        return kIds;                                             \
    }
// Takes the function as one single argument, which is why the SizeRule uses below wrap theirs in
// parentheses: the preprocessor does not treat angle brackets as grouping and would split
// SizeRule<15, 16, 28> into three arguments.
#define KX2_RULE(name, fn)                      \
    const KX2CapRule& KX2PlatformCaps::name() { \
        static const KX2CapRule kRule = fn;     \
        return kRule;                           \
    }

// clang-format off
KX2_LIMITS(widthLimits,       640, 1280, 1920, 3840, 4096)
KX2_LIMITS(heightLimits,      480, 720, 1080, 2160)
KX2_LIMITS(codecLimits,       260, 259, 262, 263, 264)
KX2_LIMITS(formatLimits,      513, 514, 515, 516)
KX2_LIMITS(frameRateLimits,   kRangeMarker, 1, 480, 1)
KX2_LIMITS(bitrateModeLimits, 2, 4, 1, 3, 7)
KX2_LIMITS(bitrateLimits,     kRangeMarker, 1, 120000000, 1)
KX2_LIMITS(qualityLimits,     kRangeMarker, 1, 100, 1)
KX2_LIMITS(iFrameLimits,      kRangeMarker, 1, 100000000, 1)
KX2_LIMITS(pFrameLimits,      kRangeMarker, 0, 100000000, 1)
KX2_LIMITS(bFrameLimits,      kRangeMarker, 0, 3, 1)
KX2_LIMITS(hierLayerLimits,   kRangeMarker, 1, 6, 1)

KX2_DEPS(deps_InputPortWidth_Decode,          28, 15, 16, 30, 14)
KX2_DEPS(deps_InputPortHeight_Decode,         29, 15, 16, 30, 14)
KX2_DEPS(deps_InputPortMaxWidth_Decode,       28, 29, 30, 14)
KX2_DEPS(deps_InputPortMaxHeight_Decode,      28, 29, 30, 14)
KX2_DEPS(deps_OutputPortWidth_Decode,         45, 32, 33, 30, 14)
KX2_DEPS(deps_OutputPortHeight_Decode,        46, 32, 33, 30, 14)
KX2_DEPS(deps_OutputPortMaxWidth_Decode,      45, 46, 30, 14)
KX2_DEPS(deps_OutputPortMaxHeight_Decode,     45, 46, 30, 14)
KX2_DEPS(deps_BFrameCount_Encode,             50, 56, 55, 31)
KX2_DEPS(deps_TemporalLayeringBLayers_Encode, 71)

// SizeRule<own property, partner read as the other dimension, maximum guarded
// by its client-set flag (0: a maximum-size rule, nothing guarded)>
KX2_RULE(InputPortWidth_Decode,      (&SizeRule<15, 16, 28>))
KX2_RULE(InputPortHeight_Decode,     (&SizeRule<16, 15, 29>))
KX2_RULE(InputPortMaxWidth_Decode,   (&SizeRule<28, 29, 0>))
KX2_RULE(InputPortMaxHeight_Decode,  (&SizeRule<29, 28, 0>))
KX2_RULE(OutputPortWidth_Decode,     (&SizeRule<32, 33, 45>))
KX2_RULE(OutputPortHeight_Decode,    (&SizeRule<33, 32, 46>))
KX2_RULE(OutputPortMaxWidth_Decode,  (&SizeRule<45, 46, 0>))
KX2_RULE(OutputPortMaxHeight_Decode, (&SizeRule<46, 45, 0>))
KX2_RULE(BFrameCount_Encode,             &BFrameCountRule)
KX2_RULE(TemporalLayeringBLayers_Encode, &TemporalLayeringBLayersRule)
// clang-format on

#undef KX2_LIMITS
#undef KX2_DEPS
#undef KX2_RULE

const std::vector<KX2PlatformBaseCaps::PropDesc_t>& KX2PlatformBaseCaps::mPropDesc() {
    using C = KX2PlatformCaps;
    // Used by the rows that clear the enabled-by-default flag: SecureMode for secure decoders,
    // RealtimePriority and BitrateMode. In the table below no configuration may match two rows of
    // one property, because the builder then returns an empty map for the whole component. That is
    // why the encoded media types have one row per codec: configuration 0x50001 matches the AVC
    // decoder row (0x40001) but not the HEVC one (0x40002). Before adding a row, check its mask
    // against the other rows with the same property id.
    constexpr uint64_t kNotEnabled = kNotEnabledByDefault;
    // clang-format off
    static const std::vector<PropDesc_t> kRows = {
        // propId                          mask              default                       limits                          deps                                        flags
        {prop::ComponentDomain,            kAll,             U32(1),                       {1},                            {},                                         0},
        {prop::ComponentKind,              kDec,             U32(1),                       {1},                            {},                                         0},
        {prop::ComponentKind,              kEnc,             U32(2),                       {2},                            {},                                         0},
        {prop::SecureMode,                 kSecDec,          U32(1),                       C::secureModeLimits(),          {},                                         kNotEnabled},
        {prop::SecureMode,                 kNonSecDec,       U32(0),                       {0},                            {},                                         0},
        {prop::RealtimePriority,           kAll,             I32(-1),                      Range(-2147483647, 2147483647, 1), {},                                      kNotEnabled},
        {prop::OutputBlockPools,           kAll,             U32(0),                       C::blockPoolIdLimits(),         {},                                         0},
        {prop::InputPortWidth,             kDec,             I32(1920),                    C::widthLimits(),               C::deps_InputPortWidth_Decode(),            0},
        {prop::InputPortHeight,            kDec,             I32(1080),                    C::heightLimits(),              C::deps_InputPortHeight_Decode(),           0},
        {prop::InputPortWidth,             kEnc,             I32(1920),                    C::widthLimits(),               {},                                         0},
        {prop::InputPortHeight,            kEnc,             I32(1080),                    C::heightLimits(),              {},                                         0},
        {prop::InputPortMaxWidth,          kDec,             I32(1920),                    C::widthLimits(),               C::deps_InputPortMaxWidth_Decode(),         0},
        {prop::InputPortMaxHeight,         kDec,             I32(1080),                    C::heightLimits(),              C::deps_InputPortMaxHeight_Decode(),        0},
        {prop::InputPortMaxBufferSize,     kDec,             I32(13271040),                {13271040},                     {},                                         0},
        {prop::OutputPortWidth,            kDec,             I32(1920),                    C::widthLimits(),               C::deps_OutputPortWidth_Decode(),           0},
        {prop::OutputPortHeight,           kDec,             I32(1080),                    C::heightLimits(),              C::deps_OutputPortHeight_Decode(),          0},
        {prop::OutputPortWidth,            kEnc,             I32(1920),                    C::widthLimits(),               {},                                         0},
        {prop::OutputPortHeight,           kEnc,             I32(1080),                    C::heightLimits(),              {},                                         0},
        {prop::OutputPortMaxWidth,         kDec,             I32(1920),                    C::widthLimits(),               C::deps_OutputPortMaxWidth_Decode(),        0},
        {prop::OutputPortMaxHeight,        kDec,             I32(1080),                    C::heightLimits(),              C::deps_OutputPortMaxHeight_Decode(),       0},
        {prop::InputStreamFormat,          kDec,             U32(1),                       {1},                            {},                                         0},
        {prop::InputStreamFormat,          kEnc,             U32(3),                       {3},                            {},                                         0},
        {prop::OutputStreamFormat,         kDec,             U32(3),                       {3},                            {},                                         0},
        {prop::OutputStreamFormat,         kEnc,             U32(1),                       {1},                            {},                                         0},
        {prop::InputPortFormat,            kDecoder | kAvc,  Str("video/avc"),             {},                             {},                                         0},
        {prop::InputPortFormat,            kDecoder | kHevc, Str("video/hevc"),            {},                             {},                                         0},
        {prop::InputPortFormat,            kDecoder | kVp9,  Str("video/x-vnd.on2.vp9"),   {},                             {},                                         0},
        {prop::InputPortFormat,            kDecoder | kVp8,  Str("video/x-vnd.on2.vp8"),   {},                             {},                                         0},
        {prop::OutputPortFormat,           kDec,             Str("video/raw"),             {},                             {},                                         0},
        {prop::OutputPortFormat,           kEncoder | kAvc,  Str("video/avc"),             {},                             {},                                         0},
        {prop::OutputPortFormat,           kEncoder | kHevc, Str("video/hevc"),            {},                             {},                                         0},
        {prop::OutputPortFormat,           kEncoder | kVp9,  Str("video/x-vnd.on2.vp9"),   {},                             {},                                         0},
        {prop::OutputPortFormat,           kEncoder | kVp8,  Str("video/x-vnd.on2.vp8"),   {},                             {},                                         0},
        {prop::InputPortFormat,            kEnc,             Str("video/raw"),             {},                             {},                                         0},
        {prop::PixelFormat,                kDec,             U32(514),                     C::formatLimits(),              {},                                         0},
        {prop::PixelFormat,                kEnc,             U32(514),                     C::formatLimits(),              {},                                         0},
        {prop::FrameRate,                  kAll,             I32(30),                      C::frameRateLimits(),           {},                                         0},
        {prop::OperatingRate,              kAll,             I32(30),                      C::frameRateLimits(),           {},                                         0},
        {prop::Profile,                    kAvc,             U32(0x5000),                  C::h264ProfileLimits(),         {},                                         0},
        {prop::Profile,                    kHevc,            U32(0x6000),                  C::hevcProfileLimits(),         {},                                         0},
        {prop::Profile,                    kVp9,             U32(0x7000),                  C::vpxProfileLimits(),          {},                                         0},
        {prop::Profile,                    kVp8,             U32(VP8_PROFILE_MAIN),        C::vp8ProfileLimits(),          {},                                         0},
        {prop::Level,                      kAvc,             U32(0x5000),                  C::h264LevelLimits(),           {},                                         0},
        {prop::Level,                      kHevc,            U32(0x6000),                  C::hevcLevelLimits(),           {},                                         0},
        {prop::Level,                      kVp9,             U32(0x7000),                  C::vpxLevelLimits(),            {},                                         0},
        {prop::Level,                      kVp8,             U32(VP8_LEVEL_VERSION_0),     C::vp8LevelLimits(),            {},                                         0},
        {prop::DecPictureOrderEnable,      kDec,             I32(0),                       {0, 1},                         {},                                         0},
        {prop::StreamColorPrimaries,       kAll,             U32(0),                       C::colorPrimLimits(),           {},                                         0},
        {prop::StreamColorTransfer,        kAll,             U32(0),                       C::colorTransLimits(),          {},                                         0},
        {prop::StreamColorMatrix,          kAll,             U32(0),                       C::colorMatLimits(),            {},                                         0},
        {prop::StreamColorRange,           kAll,             U32(0),                       C::colorRangeLimits(),          {},                                         0},
        {prop::DefaultColorPrimaries,      kAll,             U32(0),                       C::colorPrimLimits(),           {},                                         0},
        {prop::DefaultColorTransfer,       kAll,             U32(0),                       C::colorTransLimits(),          {},                                         0},
        {prop::DefaultColorMatrix,         kAll,             U32(0),                       C::colorMatLimits(),            {},                                         0},
        {prop::DefaultColorRange,          kAll,             U32(0),                       C::colorRangeLimits(),          {},                                         0},
        {prop::FinalColorPrimaries,        kAll,             U32(0),                       C::colorPrimLimits(),           {},                                         0},
        {prop::FinalColorTransfer,         kAll,             U32(0),                       C::colorTransLimits(),          {},                                         0},
        {prop::FinalColorMatrix,           kAll,             U32(0),                       C::colorMatLimits(),            {},                                         0},
        {prop::FinalColorRange,            kAll,             U32(0),                       C::colorRangeLimits(),          {},                                         0},
        {prop::SliceSize,                  kEnc,             I32(0),                       Range(0, 2000000000, 1),        {},                                         0},
        {prop::BitrateMode,                kEnc,             U32(1),                       C::bitrateModeLimits(),         {},                                         kNotEnabled},
        {prop::Bitrate,                    kEnc,             I32(20000000),                C::bitrateLimits(),             {},                                         0},
        {prop::Quality,                    kEnc,             I32(100),                     C::qualityLimits(),             {},                                         0},
        {prop::IFrameCount,                kEnc,             I32(1),                       C::iFrameLimits(),              {},                                         0},
        {prop::PFrameCount,                kEnc,             I32(29),                      C::pFrameLimits(),              {},                                         0},
        {prop::BFrameCount,                kEnc,             I32(0),                       C::bFrameLimits(),              C::deps_BFrameCount_Encode(),               0},
        {prop::Rotation,                   kEnc,             I32(0),                       C::rotationLimits(),            {},                                         0},
        {prop::FrameRequest,               kEnc,             I32(0),                       {0, 1},                         {},                                         0},
        {prop::AvTimerEnable,              kEnc,             I32(0),                       {0, 1},                         {},                                         0},
        {prop::CsdInfoMode,                kEnc,             I32(1),                       {0, 1},                         {},                                         0},
        {prop::TemporalLayeringPBLayers,   kEncoder | kAvc,  I32(1),                       C::hierLayerLimits(),           {},                                         0},
        {prop::TemporalLayeringPBLayers,   kEncoder | kHevc, I32(1),                       C::hierLayerLimits(),           {},                                         0},
        {prop::TemporalLayeringBLayers,    kEnc,             I32(0),                       Range(0, 0, 1),                 C::deps_TemporalLayeringBLayers_Encode(),   0},
        {prop::TemporalLayeringRatios,     kEnc,             I32(0),                       {0},                            {},                                         0},
        {prop::IntraRefreshStrategy,       kEnc,             U32(0),                       C::irStrategyLimits(),          {},                                         0},
        {prop::IntraRefreshFrames,         kEnc,             I32(0),                       C::irFramesLimits(),            {},                                         0},
        {prop::StreamHsiRedX,              kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiRedY,              kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiGreenX,            kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiGreenY,            kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiBlueX,             kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiBlueY,             kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiWhiteX,            kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiWhiteY,            kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiMaxLums,           kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiMinLums,           kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiMaxCll,            kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
        {prop::StreamHsiMaxFall,           kDec,             I32(0),                       Range(1, 100, 1),               {},                                         0},
    };
    // clang-format on
    return kRows;
}

// Row order is visible to callers, since both parameter queries return matches in table order. An
// index may appear twice when the masks cannot both match: 0xC2001800 has one decoder row and one
// encoder row. The secure-mode parameter is published for secure decoders only, although the
// property table gives non-secure decoders a SecureMode entry fixed at 0. An attribute word of 0
// still yields a persistent descriptor, because getAttrib inverts that bit. The names are string
// literals, so the stored pointers stay valid for the life of the process.
const std::vector<KX2PlatformBaseCaps::ParamDesc_t>& KX2PlatformBaseCaps::mC2ParamDesc() {
    // The same index is named after the side of the component it sits on:
    // the input stream's picture size is "coded.size" for a decoder and
    // "raw.size" for an encoder.
    // clang-format off
    static const std::vector<ParamDesc_t> kRows = {
        // index     mask     name                                    attrib
        {0xA0000805, kAll,    "component.domain",                     64},
        {0xA0000804, kAll,    "component.kind",                       64},
        {0x60000825, kSecDec, "algo.secure-mode",                     0},
        {0x5001081A, kAll,    "output.buffers.pool-ids",              0},
        {0x60000824, kAll,    "algo.priority",                        0},
        {0x8200081B, kAll,    "input.buffers.type",                   0},
        {0x9200081B, kAll,    "output.buffers.type",                  0},
        {0x8001080C, kAll,    "input.media-type",                     0},
        {0x9001080C, kAll,    "output.media-type",                    0},
        {0xD2001802, kDec,    "raw.pixel-format",                     0},
        {0xC2001802, kEnc,    "raw.pixel-format",                     0},
        {0xC2001800, kDec,    "coded.size",                           0},
        {0xD2001800, kDec,    "raw.size",                             0},
        {0xC2001800, kEnc,    "raw.size",                             0},
        {0xD2001800, kEnc,    "coded.size",                           0},
        {0xD200180A, kDec,    "raw.hdr-static-info",                  0},
        {0x52002003, kDec,    "raw.max-size",                         0},
        {0xC200081E, kDec,    "input.buffers.max-size",               8},
        {0xC2002000, kDec,    "coded.frame-rate",                     0},
        {0xD2002000, kEnc,    "coded.frame-rate",                     0},
        {0x60000823, kAll,    "algo.rate",                            0},
        {0xC2000808, kDec,    "coded.pl",                             0},
        {0xD2000808, kEnc,    "coded.pl",                             0},
        {0x52008008, kDec,    "vor-ext-dec-picture-order",            0},
        {0xC2001809, kDec,    "coded.vui.color",                      0},
        {0xD2001809, kDec,    "raw.color",                            0},
        {0x5200180B, kAll,    "default.color",                        0},
        {0xC2001809, kEnc,    "raw.color",                            0},
        {0xD2001809, kEnc,    "coded.vui.color",                      0},
        {0x52001001, kEnc,    "algo.bitrate-mode",                    0},
        {0x5200800D, kEnc,    "vor-ext-enc-bitrate-mode",             0},
        {0xD2001000, kEnc,    "coded.bitrate",                        0},
        {0x52001002, kEnc,    "algo.quality",                         0},
        {0x52008001, kEnc,    "vor-ext-enc-intra-period",             0},
        {0x42008007, kEnc,    "vor-ext-enc-preprocess-rotate",        0},
        {0x52002006, kEnc,    "coding.request-sync-frame",            0},
        {0x5200800C, kEnc,    "vor-ext-enc-error-correction",         0},
        {0x4200800B, kEnc,    "vor-ext-enc-timestamp-source-avtimer", 0},
        {0xA0001004, kEnc,    "output.buffers.prepend-header",        0},
        {0x52002004, kEnc,    "coding.gop",                           0},
        {0xD2008002, kEnc,    "coding.intra-refresh",                 0},
        {0x52012007, kEnc,    "coding.temporal-layering",             0},
    };
    // clang-format on
    return kRows;
}

// These rows are joined to the property rows by property id and configuration, so a rule's mask
// has to agree with that of the row carrying its related properties. The port sizes have rules for
// decoders only: the encoder rows of the same properties have no related properties, and changing
// an encoder's size touches nothing else through this table. InputPortMaxBufferSize has no rule of
// its own and is changed by the eight size rules. Fetching the rules through functions ensures
// each one is built before it is copied into its row.
const std::vector<KX2PlatformBaseCaps::PropDesc2_t>& KX2PlatformBaseCaps::mUpdateDesc() {
    using C = KX2PlatformCaps;
    // clang-format off
    static const std::vector<PropDesc2_t> kRows = {
        {prop::InputPortWidth,          kDec, C::InputPortWidth_Decode()},
        {prop::InputPortHeight,         kDec, C::InputPortHeight_Decode()},
        {prop::InputPortMaxWidth,       kDec, C::InputPortMaxWidth_Decode()},
        {prop::InputPortMaxHeight,      kDec, C::InputPortMaxHeight_Decode()},
        {prop::OutputPortWidth,         kDec, C::OutputPortWidth_Decode()},
        {prop::OutputPortHeight,        kDec, C::OutputPortHeight_Decode()},
        {prop::OutputPortMaxWidth,      kDec, C::OutputPortMaxWidth_Decode()},
        {prop::OutputPortMaxHeight,     kDec, C::OutputPortMaxHeight_Decode()},
        {prop::BFrameCount,             kEnc, C::BFrameCount_Encode()},
        {prop::TemporalLayeringBLayers, kEnc, C::TemporalLayeringBLayers_Encode()},
    };
    // clang-format on
    return kRows;
}

}  // namespace kx2
