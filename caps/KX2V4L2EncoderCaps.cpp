// Describes a V4L2 encoder with the same kind of row table as the decoder and holds the rules for
// its B-frame settings. On construction the parameters are published and then the entries are
// built, with rows chosen by the coded format. Two properties have rules, the B-frame count and
// the number of B layers: each pairs a checker, which can name conflicting properties, with an
// updater, which writes adjusted values. The rules keep nothing between calls and work only on the
// map and list passed in. The updaters never write anything but 0 for either property.
#define LOG_TAG "V4L2Caps"

#include "caps/KX2V4L2EncoderCaps.h"

#include "caps/KX2V4L2ParamDescs.h"
#include "params/KX2VendorEnums.h"
#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

// Buffer-format codes of the coded formats with rows of their own.
constexpr uint32_t kFormatAvc = 260;
// Must match the base class's code for HEVC, as the decoder's constant does. With a different
// number an HEVC encoder would miss its own rows and be left with Profile 0 and Level 0.
constexpr uint32_t kFormatHevc = 262;
// Used in both directions: FormatIs picks the VP8 Profile and Level rows, and FormatIsNot keeps
// the temporal layering rows away from VP8.
constexpr uint32_t kFormatVp8 = 263;

// The only output media type that takes B frames; compared byte for byte.
constexpr char kAvcMime[] = "video/avc";

const std::vector<KX2CapRow>& EncoderRows() {
    using namespace cap;
    using namespace prop;

    // The library's color numbering; the stream, default and final groups
    // share these lists. 129 (RGB) sits in sixth place and there is no 5.
    static const std::vector<int64_t> kPrimaries = {0, 1, 2, 3, 4, 129, 6, 7, 8};
    // The values jump from 7 to 64, so a list is needed; a range would also let 8 to 63 through.
    static const std::vector<int64_t> kTransfers = {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67};
    static const std::vector<int64_t> kMatrices = {0, 1, 2, 3, 4, 5, 6};
    // Every color row of this table starts at 0, so 0 has to stay in all four lists. The decoder
    // differs here: its default primaries start at 3 and its default range at 2.
    static const std::vector<int64_t> kRanges = {0, 1, 2};

    // Shared by the input and output ports. The encoder table has no rows for maximum sizes, so
    // these lists alone bound the dimensions, and they must keep the defaults 1920 and 1080.
    static const std::vector<int64_t> kWidths = {640, 1280, 1920, 3840, 4096};
    static const std::vector<int64_t> kHeights = {480, 720, 1080, 2160};

    // Profile and level lists of each coded format (Codec2 numbering).
    static const std::vector<int64_t> kAvcProfiles = {0x5000, 0x5001, 0x5004, 0x5002};
    // 0x6002 stands before 0x6001, so code that reads this list cannot count on sorted values. The
    // first entry is the default of the HEVC Profile row.
    static const std::vector<int64_t> kHevcProfiles = {0x6000, 0x6002, 0x6001};
    // Seventeen consecutive values, from 0x5000 to 0x5010; the AVC Level row starts at the lowest.
    static const std::vector<int64_t> kAvcLevels = {0x5000, 0x5001, 0x5002, 0x5003, 0x5004, 0x5005,
                                                    0x5006, 0x5007, 0x5008, 0x5009, 0x500a, 0x500b,
                                                    0x500c, 0x500d, 0x500e, 0x500f, 0x5010};
    // The values jump from 0x600c to 0x6100, so the list cannot be replaced by a single range
    // without admitting numbers that are not levels here.
    static const std::vector<int64_t> kHevcLevels = {
        0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6005, 0x6006, 0x6007, 0x6008, 0x6009, 0x600a,
        0x600b, 0x600c, 0x6100, 0x6101, 0x6102, 0x6103, 0x6104, 0x6105, 0x6106, 0x6107};
    // VP8 takes the library's own values, which the driver's profile and level
    // maps know; 0x7000 is VP9's first profile in Codec2.
    static const std::vector<int64_t> kVp8Profiles = {VP8_PROFILE_MAIN};
    // The first value is the default of the VP8 Level row. The decoder offers the same two, so the
    // lists should change together.
    static const std::vector<int64_t> kVp8Levels = {VP8_LEVEL_VERSION_0, VP8_LEVEL_VERSION_1};

    // Intra-refresh modes: none, cyclic, random, adaptive, cyclic-adaptive.
    static const std::vector<int64_t> kIntraRefresh = {0, 0x70000000, 1, 0x70000001, 0x70000002};

    // Rate-control modes (KXBitRateMode): CBR_CFR, CBR_VFR, VBR_CFR, VBR_VFR, CQ.
    static const std::vector<int64_t> kBitrateModes = {2, 4, 1, 3, 7};

    // The rules are static member functions, which is what lets their addresses fit the same plain
    // function type as the decoder's free functions; a non-static member would not convert. A
    // nullptr in the last two columns of a row means it has no such rule.
    constexpr KX2CapRuleFn checkB = &KX2V4L2EncoderCaps::checkBFrameCount;
    constexpr KX2CapRuleFn updateB = &KX2V4L2EncoderCaps::updateBFrameCount;
    constexpr KX2CapRuleFn checkBLayers = &KX2V4L2EncoderCaps::checkTemporalLayeringBLayers;
    constexpr KX2CapRuleFn updateBLayers = &KX2V4L2EncoderCaps::updateTemporalLayeringBLayers;

    // The three format tests exclude one another, so their order in the table is free, but the
    // kAlways rows for Profile and Level must come after them. A VP9 encoder, code 264, matches
    // none of the three and gets 0 for both.
    constexpr KX2CapWhen kAvc = FormatIs(kFormatAvc);
    constexpr KX2CapWhen kHevc = FormatIs(kFormatHevc);
    constexpr KX2CapWhen kVp8 = FormatIs(kFormatVp8);
    // The rows using this condition have no kAlways row behind them, so a VP8 table ends up
    // without the three temporal layering entries, not with entries fixed at 0.
    constexpr KX2CapWhen kNotVp8 = FormatIsNot(kFormatVp8);

    // clang-format off
    static const std::vector<KX2CapRow> kRows = {
        // when    id                        default          range or values                         flags  class related                                                      checker       updater
        {kAlways, ComponentDomain,          U32(1),          Values(kU32, {1}),                       E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, prop::ComponentKind,      U32(2),          Values(kU32, {2}),                       E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, RealtimePriority,         I32(-1),         Range(kI32, -2147483647, 2147483647, 1), S,     1, {},                                                          nullptr,      nullptr},
        {kAlways, InputStreamFormat,        U32(3),          Values(kU32, {3}),                       E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, OutputStreamFormat,       U32(1),          Values(kU32, {1}),                       E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, OutputPortFormat,         Mime(),          Range(kU32, 0, 0, 1),                    E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, InputPortFormat,          Str("video/raw"), Range(kU32, 0, 0, 1),                   E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, InputPortWidth,           I32(1920),       Values(kI32, kWidths),                   E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, InputPortHeight,          I32(1080),       Values(kI32, kHeights),                  E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, OutputPortWidth,          I32(1920),       Values(kI32, kWidths),                   E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, OutputPortHeight,         I32(1080),       Values(kI32, kHeights),                  E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, PixelFormat,              U32(514),        Values(kU32, {514, 515, 516, 513}),      E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, FrameRate,                I32(30),         Range(kI32, 1, 480, 1),                  E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, OperatingRate,            I32(30),         Range(kI32, 1, 480, 1),                  E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, BitrateMode,              U32(1),          Values(kU32, kBitrateModes),             S,     2, {},                                                          nullptr,      nullptr},
        {kAlways, Bitrate,                  I32(20000000),   Range(kI32, 1, 120000000, 1),            E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, Quality,                  I32(50),         Range(kI32, 1, 100, 1),                  E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, IFrameCount,              I32(1),          Range(kI32, 1, 1000, 1),                 E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, PFrameCount,              I32(29),         Range(kI32, 1, 1000, 1),                 E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, BFrameCount,              I32(0),          Range(kI32, 0, 0, 1),                    E | S, 2, {FrameRate, BFrameCount, PFrameCount, OutputPortFormat},     checkB,       updateB},
        {kAlways, Rotation,                 I32(0),          Values(kI32, {0, 90, 180, 270}),         E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, FrameRequest,             I32(0),          Values(kU32, {0, 1}),                    E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, SliceSize,                I32(0),          Range(kI32, 0, 2000000000, 1),           E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, AvTimerEnable,            I32(0),          Values(kU32, {0, 1}),                    E | S, 2, {},                                                          nullptr,      nullptr},
        // Profile and level: the first row whose coded format matches wins.
        {kVp8,    Profile,                  U32(VP8_PROFILE_MAIN), Values(kU32, kVp8Profiles),       S,     2, {},                                                          nullptr,      nullptr},
        {kHevc,   Profile,                  U32(0x6000),     Values(kU32, kHevcProfiles),             S,     2, {},                                                          nullptr,      nullptr},
        {kAvc,    Profile,                  U32(0x5000),     Values(kU32, kAvcProfiles),              S,     2, {},                                                          nullptr,      nullptr},
        {kAlways, Profile,                  U32(0),          Values(kU32, {0}),                       S,     2, {},                                                          nullptr,      nullptr},
        {kVp8,    Level,                    U32(VP8_LEVEL_VERSION_0), Values(kU32, kVp8Levels),       E | S, 2, {},                                                          nullptr,      nullptr},
        {kHevc,   Level,                    U32(0x6000),     Values(kU32, kHevcLevels),               E | S, 2, {},                                                          nullptr,      nullptr},
        {kAvc,    Level,                    U32(0x5000),     Values(kU32, kAvcLevels),                E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, Level,                    U32(0),          Values(kU32, {0}),                       E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, CsdInfoMode,              U32(1),          Values(kU32, {0, 1}),                    E | S, 2, {},                                                          nullptr,      nullptr},
        // VP8 has no temporal layering.
        {kNotVp8, TemporalLayeringPBLayers, I32(1),          Range(kI32, 1, 6, 1),                    E | S, 2, {},                                                          nullptr,      nullptr},
        {kNotVp8, TemporalLayeringBLayers,  I32(0),          Range(kI32, 0, 0, 1),                    E | S, 2, {TemporalLayeringBLayers},                                   checkBLayers, updateBLayers},
        {kNotVp8, TemporalLayeringRatios,   I32(0),          Values(kI32, {0}),                       E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, IntraRefreshStrategy,     U32(0),          Values(kU32, kIntraRefresh),             E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, IntraRefreshFrames,       I32(0),          Values(kI32, {0}),                       E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, StreamColorPrimaries,     U32(0),          Values(kU32, kPrimaries),                E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, StreamColorTransfer,      U32(0),          Values(kU32, kTransfers),                E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, StreamColorMatrix,        U32(0),          Values(kU32, kMatrices),                 E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, StreamColorRange,         U32(0),          Values(kU32, kRanges),                   E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, DefaultColorPrimaries,    U32(0),          Values(kU32, kPrimaries),                E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, DefaultColorTransfer,     U32(0),          Values(kU32, kTransfers),                E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, DefaultColorMatrix,       U32(0),          Values(kU32, kMatrices),                 E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, DefaultColorRange,        U32(0),          Values(kU32, kRanges),                   E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, FinalColorPrimaries,      U32(0),          Values(kU32, kPrimaries),                E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, FinalColorTransfer,       U32(0),          Values(kU32, kTransfers),                E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, FinalColorMatrix,         U32(0),          Values(kU32, kMatrices),                 E | S, 2, {},                                                          nullptr,      nullptr},
        {kAlways, FinalColorRange,          U32(0),          Values(kU32, kRanges),                   E | S, 2, {},                                                          nullptr,      nullptr},
    };
    // clang-format on
    return kRows;
}

}  // namespace

// Virtual calls made while the base is being constructed do not reach this class, so both fill
// methods are called again once the base is complete. By then the media type and format code that
// choose the rows are set.
KX2V4L2EncoderCaps::KX2V4L2EncoderCaps(const std::string& mime, bool secure)
    : KX2V4L2CodecCaps(mime, secure) {
    // Publishing comes before building, the same order as in the base class and the decoder.
    fillParamDesc();
    fillDeps();
    KX2_LOGI("Encoder Caps populated");
}

// No row of this table tests the secure flag, so two encoders for the same media type get entries
// from the same rows whether or not they are secure.
void KX2V4L2EncoderCaps::fillDeps() { addEntries(EncoderRows()); }

// Adds to the object's published lists, so a further call from outside would hand the same rows
// over a second time.
void KX2V4L2EncoderCaps::fillParamDesc() { addParamDescs(KX2V4L2EncoderParamDescs()); }

// Accepts any count for AVC and only 0 for other output types. A request for 2 with video/hevc
// reports a conflict, while 2 with video/avc or 0 with video/hevc reports none. Passing this check
// does not mean that the count is kept, because the updater replaces it with 0.
void KX2V4L2EncoderCaps::checkBFrameCount(KX2CodecPropValue value, KX2PropDescMap* deps,
                                          std::vector<uint32_t>* conflicts) {
    // Without a map or a list there is nothing to read or to report to, so the caller sees no
    // conflict.
    if (!deps || !conflicts) return;
    // Read from the related properties, so OutputPortFormat has to stay in the related column of
    // the BFrameCount row.
    const std::string mime = cap::ReadString(deps, prop::OutputPortFormat);
    const uint32_t bFrames = value.value.getU32Val();
    if (bFrames != 0 && mime != kAvcMime) {
        // The conflict names the media type, not the B-frame count, because the type is the
        // setting that the request clashes with.
        conflicts->push_back(prop::OutputPortFormat);
        KX2_LOGD("This codec doesn't support Bframe");
    }
}

// Turns a request for B frames into P frames only. With 29 P frames and 1 B frame stored, any
// request other than 0 writes 0 B frames and 29 + 29 * 1 = 58 P frames; with no B frames stored, P
// stays at 29. A request of 0 leaves the map as it is and only puts BFrameCount in the written
// list.
void KX2V4L2EncoderCaps::updateBFrameCount(KX2CodecPropValue value, KX2PropDescMap* deps,
                                           std::vector<uint32_t>* written) {
    // On a null pointer neither count changes and nothing is reported as written.
    if (!deps || !written) return;
    // Both stored counts must be read before the writes below. Reading the B count after it has
    // been set to 0 would make the product vanish and lose the frames it stands for.
    const uint32_t storedB = cap::ReadU32(deps, prop::BFrameCount);
    const uint32_t pFrames = cap::ReadU32(deps, prop::PFrameCount);
    // The request matters only as zero or not zero; its size does not enter the new P-frame count.
    const uint32_t bFrames = value.value.getU32Val();
    if (bFrames == 0) {
        // No B frames asked for: nothing to fold, nothing written.
        written->push_back(prop::BFrameCount);
        return;
    }
    // The encoder codes no B frames: drop them and keep the group of pictures
    // as long, counting the B frames that were stored as P frames.
    cap::WriteU32(deps, prop::BFrameCount, 0, written);
    // Takes the stored B count as the number of B frames that go with each P frame, hence the
    // product. With 10 P frames and 2 B frames for each, the sum is 10 + 20 = 30.
    const uint32_t newP = pFrames + pFrames * storedB;
    // Written even when the count comes out unchanged, so PFrameCount is handed to WriteU32 on
    // every request other than 0.
    cap::WriteU32(deps, prop::PFrameCount, newP, written);
    KX2_LOGD("Resetting GOP P-frame = %u B-frame %u", newP, 0u);
}

// Never reports a conflict, so a request for B layers is not refused at this point; the updater
// below brings it to 0 instead.
void KX2V4L2EncoderCaps::checkTemporalLayeringBLayers(KX2CodecPropValue, KX2PropDescMap*,
                                                      std::vector<uint32_t>*) {}

// The requested value has no name because it is not used: whatever number of B layers is asked
// for, the result is 0, in line with the row's range of 0 to 0.
void KX2V4L2EncoderCaps::updateTemporalLayeringBLayers(KX2CodecPropValue, KX2PropDescMap* deps,
                                                       std::vector<uint32_t>* written) {
    if (!deps || !written) return;
    // The row lists TemporalLayeringBLayers as its own related property because this write goes to
    // that entry of the map.
    cap::WriteU32(deps, prop::TemporalLayeringBLayers, 0, written);
}

}  // namespace kx2
