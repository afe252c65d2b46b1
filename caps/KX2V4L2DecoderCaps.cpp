// Describes a V4L2 decoder as a table of rows, each giving one property's default, allowed values
// and rules, and has the rows that fit one component turned into its entries. The constructor
// publishes the parameters and then builds the entries; both steps go through the base class,
// which passes on the media type, its buffer-format code and the secure flag for choosing rows.
// The only rules are the updaters of the port sizes and their maxima. They share no state: each
// works on the property map handed to it, derives the maximum input buffer size where needed and
// stores the new size itself.
#define LOG_TAG "V4L2Caps"

#include "caps/KX2V4L2DecoderCaps.h"

#include <cstdint>
#include <limits>

#include "caps/KX2V4L2ParamDescs.h"
#include "params/KX2CodecPropStore.h"
#include "params/KX2VendorEnums.h"
#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

using namespace prop;

// Buffer-format codes of the coded formats with rows of their own.
constexpr uint32_t kFormatMpeg2 = 257;
// Has to equal the code that the base class gets from KX2CodecPropMap::MimeToBufferFormat, because
// the FormatIs rows are chosen by that number and not by the media type string. The encoder table
// defines the same value for itself, so a change belongs in both places.
constexpr uint32_t kFormatAvc = 260;
constexpr uint32_t kFormatHevc = 262;
constexpr uint32_t kFormatVp8 = 263;
// Only the decoder has VP9 rows of its own; an encoder table with this code ends at its general
// Profile and Level rows.
constexpr uint32_t kFormatVp9 = 264;

// Also the first entry of avcProfiles and the default of the AVC Profile row, so an AVC decoder
// whose profile was left alone is sized at the larger rate.
constexpr uint32_t kAvcProfileBaseline = 0x5000;
// The size is written as an unsigned 32-bit number, so this is the largest one that can be stored.
constexpr uint32_t kMaxBufferSize = 0xFFFFFFFF;

// The largest input buffer a stream of `n` x `other` pixels may need: three
// halves of a byte per pixel for VP8, VP9 and AVC baseline, three quarters
// for everything else. Computed in 64 bits and capped, so that absurd sizes
// give the largest buffer size instead of a wrapped, too small one.
uint32_t MaxInputBufferSize(uint32_t n, uint32_t other, const std::string& mime, uint32_t profile) {
    // Media types are compared exactly, case included. The profile is tested without looking at
    // the media type; of the profile numbers spelled out in the lists below, only the AVC list has
    // 0x5000. The other AVC profiles, such as 0x5001, take the smaller rate.
    const bool halves = mime == "video/x-vnd.on2.vp8" || mime == "video/x-vnd.on2.vp9" ||
                        profile == kAvcProfileBaseline;
    // Both rates start from the product 3 * n * other: a shift of 1 leaves 1.5 bytes per pixel, a
    // shift of 2 leaves 0.75. For 1920 x 1080 the product is 6220800, which gives 3110400 or
    // 1555200 bytes.
    const unsigned shift = halves ? 1 : 2;
    // The 3ull makes this a 64-bit product; in 32 bits it would wrap once other passed 1431655765.
    // Even the largest other stays below 2^34 here, so only the next multiplication needs an
    // overflow check.
    const uint64_t threeOther = 3ull * other;
    uint64_t bytes = 0;
    // Two sizes near the 32-bit limit have a product that does not fit 64 bits. The wrapped value
    // would be meaningless after the shift, so the cap is returned at once.
    if (__builtin_mul_overflow(threeOther, static_cast<uint64_t>(n), &bytes)) return kMaxBufferSize;
    // Shifting last drops less than one byte in total. Shifting a factor first would multiply that
    // loss by the other dimension.
    bytes >>= shift;
    // A product can fit 64 bits and still be too large for the result: 65536 x 65536 at the larger
    // rate is 6442450944 and is capped, while the smaller rate gives 3221225472 and passes.
    return bytes > kMaxBufferSize ? kMaxBufferSize : static_cast<uint32_t>(bytes);
}

// A port's width or height: the port's maximum follows it unless the client
// has set the maximum, and then so does the maximum input buffer size.
template <uint32_t kOwn, uint32_t kOther, uint32_t kMax>
void UpdatePortSize(KX2CodecPropValue pv, KX2PropDescMap* map, std::vector<uint32_t>* written) {
    // With either pointer null the rule does nothing at all, so the new size is not stored either.
    if (!map || !written) return;
    // The partner dimension is the one stored now, so changing both takes two steps. From 1920 x
    // 1080 at the smaller rate, width 3840 first gives 3110400 bytes, and height 2160 after it
    // gives 6220800.
    const uint32_t other = cap::ReadU32(map, kOther);
    const uint32_t n = pv.value.getU32Val();
    // Asked before anything is written, so the answer cannot be affected by this rule's own write
    // of the maximum.
    const bool maxClientSet = cap::IsClientSet(map, kMax);
    const std::string mime = cap::ReadString(map, InputPortFormat);
    const uint32_t profile = cap::ReadU32(map, Profile);
    // Only the maximum of the dimension being set counts. Once the client has fixed it, a width
    // going from 1920 to 1280 changes neither the maximum nor the buffer size.
    if (!maxClientSet) {
        cap::WriteU32(map, kMax, n, written);
        // Combines the new size with the partner's current size, not with the partner's maximum;
        // the maximum rules below combine the two maxima instead.
        cap::WriteU32(map, InputPortMaxBufferSize, MaxInputBufferSize(n, other, mime, profile),
                      written);
    }
    // Runs whether or not the maximum was client-set, because storing the requested value is this
    // rule's job too.
    cap::WriteU32(map, kOwn, n, written);
}

// A port's maximum width or height: the maximum input buffer size follows it.
template <uint32_t kOwn, uint32_t kOther>
void UpdateMaxSize(KX2CodecPropValue pv, KX2PropDescMap* map, std::vector<uint32_t>* written) {
    if (!map || !written) return;
    const std::string mime = cap::ReadString(map, InputPortFormat);
    // The partner is the other maximum here. For VP9, a maximum width of 4096 with a maximum
    // height of 2160 gives 26542080 >> 1 = 13271040 bytes, which is also the default of the
    // InputPortMaxBufferSize row.
    const uint32_t other = cap::ReadU32(map, kOther);
    const uint32_t n = pv.value.getU32Val();
    const uint32_t profile = cap::ReadU32(map, Profile);
    // There is no client-set test on this path: a new maximum replaces the buffer size each time,
    // even if the port's current size is much smaller.
    cap::WriteU32(map, InputPortMaxBufferSize, MaxInputBufferSize(n, other, mime, profile),
                  written);
    cap::WriteU32(map, kOwn, n, written);
}

// The template arguments are the property being set, its partner and its maximum. Each instance is
// a plain function, so a row can hold its address. Swapping the first two arguments without also
// changing the maximum would tie a height to the maximum width.
constexpr KX2CapRuleFn updateInputPortWidth =
    &UpdatePortSize<InputPortWidth, InputPortHeight, InputPortMaxWidth>;
constexpr KX2CapRuleFn updateInputPortHeight =
    &UpdatePortSize<InputPortHeight, InputPortWidth, InputPortMaxHeight>;
constexpr KX2CapRuleFn updateInputPortMaxWidth =
    &UpdateMaxSize<InputPortMaxWidth, InputPortMaxHeight>;
constexpr KX2CapRuleFn updateInputPortMaxHeight =
    &UpdateMaxSize<InputPortMaxHeight, InputPortMaxWidth>;
// The output rules also write the input buffer size, and they read the codec from InputPortFormat
// because OutputPortFormat is video/raw in this table. Whichever port last went through the
// calculation therefore decides the buffer size.
constexpr KX2CapRuleFn updateOutputPortWidth =
    &UpdatePortSize<OutputPortWidth, OutputPortHeight, OutputPortMaxWidth>;
constexpr KX2CapRuleFn updateOutputPortHeight =
    &UpdatePortSize<OutputPortHeight, OutputPortWidth, OutputPortMaxHeight>;
constexpr KX2CapRuleFn updateOutputPortMaxWidth =
    &UpdateMaxSize<OutputPortMaxWidth, OutputPortMaxHeight>;
constexpr KX2CapRuleFn updateOutputPortMaxHeight =
    &UpdateMaxSize<OutputPortMaxHeight, OutputPortMaxWidth>;

// kRows is built on the first call and shared by every decoder table afterwards, so it must not
// depend on any one component; such differences are left to the first column and to Mime(). The
// kAlways rows of Profile and Level have to stay below the FormatIs rows, since above them they
// would win for every format and allow only 0. With code 264, Level passes four rows, takes the
// VP9 one and starts at 0x7000; with code 0 it reaches the last row.
const std::vector<KX2CapRow>& DecoderRows() {
    using namespace cap;
    // One above the smallest 32-bit value, so the priority range reaches equally far on both sides
    // of zero. The encoder row spells out the same limits.
    constexpr int64_t kI32Min = -2147483647;
    constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
    // Held in 64 bits so that 4294967295 and the negative lower limit above fit the same type.
    constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();
    // The width and height lists are independent, and nothing in the table ties a width to a
    // height: 640 with 2160 is allowed. Both lists also serve the maxima and must keep the
    // defaults, 1920 and 1080.
    const std::vector<int64_t> widths = {640, 1280, 1920, 3840, 4096};
    const std::vector<int64_t> heights = {480, 720, 1080, 2160};
    // Shared by three groups with different starting values: DefaultColorPrimaries starts at 3,
    // the stream and final rows at 0, so both numbers have to stay in the list.
    const std::vector<int64_t> primaries = {0, 1, 2, 3, 4, 129, 6, 7, 8};
    const std::vector<int64_t> transfers = {0, 1, 2, 3, 4, 5, 6, 7, 64, 65, 66, 67};
    const std::vector<int64_t> matrices = {0, 1, 2, 3, 4, 5, 6};
    const std::vector<int64_t> ranges = {0, 1, 2};
    // Not in numeric order. The first entry is the default of the matching Profile row, and the
    // same holds for the AVC and HEVC lists.
    const std::vector<int64_t> mpeg2Profiles = {0x1000, 0x1001, 0x1005, 0x1003, 0x1004, 0x1002};
    const std::vector<int64_t> avcProfiles = {0x5000, 0x5001, 0x5004, 0x5002};
    const std::vector<int64_t> hevcProfiles = {0x6000, 0x6002, 0x6001};
    const std::vector<int64_t> mpeg2Levels = {0x1000, 0x1001, 0x1003};
    const std::vector<int64_t> avcLevels = {0x5000, 0x5001, 0x5002, 0x5003, 0x5004, 0x5005,
                                            0x5006, 0x5007, 0x5008, 0x5009, 0x500A, 0x500B,
                                            0x500C, 0x500D, 0x500E, 0x500F, 0x5010};
    // Two separate runs, 0x6000 to 0x600C and 0x6100 to 0x6107. A plain range would also let
    // through the numbers between them, such as 0x6050.
    const std::vector<int64_t> hevcLevels = {
        0x6000, 0x6001, 0x6002, 0x6003, 0x6004, 0x6005, 0x6006, 0x6007, 0x6008, 0x6009, 0x600A,
        0x600B, 0x600C, 0x6100, 0x6101, 0x6102, 0x6103, 0x6104, 0x6105, 0x6106, 0x6107};
    const std::vector<int64_t> vp9Levels = {0x7000, 0x7001, 0x7002, 0x7003, 0x7004,
                                            0x7005, 0x7006, 0x7007, 0x7008};
    // VP8 takes the library's own values, which the driver's profile and level
    // maps know; 0x7000 is VP9's first profile in Codec2.
    const std::vector<int64_t> vp8Profiles = {VP8_PROFILE_MAIN};
    const std::vector<int64_t> vp8Levels = {VP8_LEVEL_VERSION_0, VP8_LEVEL_VERSION_1};
    const std::vector<uint32_t> none;
    // The port sizes' related properties: the rules read and write exactly these.
    const std::vector<uint32_t> inWidthDeps = {InputPortMaxWidth, InputPortWidth,
                                               InputPortHeight,   InputPortMaxBufferSize,
                                               InputPortFormat,   Profile};
    // Mirrors the width list, with the height's maximum in place of the width's. A property newly
    // read or written in UpdatePortSize has to be added to all four port lists.
    const std::vector<uint32_t> inHeightDeps = {InputPortMaxHeight, InputPortWidth,
                                                InputPortHeight,    InputPortMaxBufferSize,
                                                InputPortFormat,    Profile};
    // One list serves both maxima, because their rules touch the same properties with the roles
    // swapped. The current port sizes are absent since UpdateMaxSize does not read them.
    const std::vector<uint32_t> inMaxDeps = {InputPortMaxWidth, InputPortMaxHeight,
                                             InputPortMaxBufferSize, InputPortFormat, Profile};
    const std::vector<uint32_t> outWidthDeps = {OutputPortMaxWidth, OutputPortWidth,
                                                OutputPortHeight,   InputPortMaxBufferSize,
                                                InputPortFormat,    Profile};
    const std::vector<uint32_t> outHeightDeps = {OutputPortMaxHeight, OutputPortWidth,
                                                 OutputPortHeight,    InputPortMaxBufferSize,
                                                 InputPortFormat,     Profile};
    const std::vector<uint32_t> outMaxDeps = {OutputPortMaxWidth, OutputPortMaxHeight,
                                              InputPortMaxBufferSize, InputPortFormat, Profile};
    // clang-format off
    static const std::vector<KX2CapRow> kRows = {
        // when                  id                      default           range or values                     flags  tag related     checker  updater
        {kAlways,                ComponentDomain,        U32(1),           Values(kU32, {1}),                  E | S, 2, none,          nullptr, nullptr},
        {kAlways,                prop::ComponentKind,    U32(1),           Values(kU32, {1}),                  E | S, 2, none,          nullptr, nullptr},
        {kSecure,                SecureMode,             U32(1),           Values(kU32, {0, 1}),               S,     2, none,          nullptr, nullptr},
        {kNotSecure,             SecureMode,             U32(0),           Values(kU32, {0}),                  E | S, 2, none,          nullptr, nullptr},
        {kAlways,                OutputBlockPools,       U32(0),           Range(kU32, 0, kU32Max, 1),         E | S, 2, none,          nullptr, nullptr},
        {kAlways,                RealtimePriority,       I32(-1),          Range(kI32, kI32Min, kI32Max, 1),   S,     1, none,          nullptr, nullptr},
        {kAlways,                InputPortWidth,         I32(1920),        Values(kI32, widths),               E | S, 2, inWidthDeps,   nullptr, updateInputPortWidth},
        {kAlways,                InputPortHeight,        I32(1080),        Values(kI32, heights),              E | S, 2, inHeightDeps,  nullptr, updateInputPortHeight},
        {kAlways,                InputPortMaxWidth,      I32(1920),        Values(kI32, widths),               E | S, 2, inMaxDeps,     nullptr, updateInputPortMaxWidth},
        {kAlways,                InputPortMaxHeight,     I32(1080),        Values(kI32, heights),              E | S, 2, inMaxDeps,     nullptr, updateInputPortMaxHeight},
        {kAlways,                InputPortMaxBufferSize, I32(13271040),    Values(kI32, {13271040}),           E | S, 2, none,          nullptr, nullptr},
        {kAlways,                OutputPortWidth,        I32(1920),        Values(kI32, widths),               E | S, 2, outWidthDeps,  nullptr, updateOutputPortWidth},
        {kAlways,                OutputPortHeight,       I32(1080),        Values(kI32, heights),              E | S, 2, outHeightDeps, nullptr, updateOutputPortHeight},
        {kAlways,                OutputPortMaxWidth,     I32(1920),        Values(kI32, widths),               E | S, 2, outMaxDeps,    nullptr, updateOutputPortMaxWidth},
        {kAlways,                OutputPortMaxHeight,    I32(1080),        Values(kI32, heights),              E | S, 2, outMaxDeps,    nullptr, updateOutputPortMaxHeight},
        {kAlways,                InputStreamFormat,      U32(1),           Values(kU32, {1}),                  E | S, 2, none,          nullptr, nullptr},
        {kAlways,                OutputStreamFormat,     U32(3),           Values(kU32, {3}),                  E | S, 2, none,          nullptr, nullptr},
        {kAlways,                InputPortFormat,        Mime(),           Range(kU32, 0, 0, 1),               E | S, 2, none,          nullptr, nullptr},
        {kAlways,                OutputPortFormat,       Str("video/raw"), Range(kU32, 0, 0, 1),               E | S, 2, none,          nullptr, nullptr},
        {kAlways,                PixelFormat,            U32(514),         Values(kU32, {514, 515, 516, 513}), E | S, 2, none,          nullptr, nullptr},
        {kAlways,                FrameRate,              I32(30),          Range(kI32, 1, 480, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                OperatingRate,          I32(30),          Range(kI32, 1, 480, 1),             E | S, 2, none,          nullptr, nullptr},
        // Profile and level by coded format; the first row that applies wins.
        {FormatIs(kFormatMpeg2), Profile,                U32(0x1000),      Values(kU32, mpeg2Profiles),        E | S, 2, none,          nullptr, nullptr},
        {FormatIs(kFormatAvc),   Profile,                U32(0x5000),      Values(kU32, avcProfiles),          E | S, 2, none,          nullptr, nullptr},
        {FormatIs(kFormatHevc),  Profile,                U32(0x6000),      Values(kU32, hevcProfiles),         E | S, 2, none,          nullptr, nullptr},
        {FormatIs(kFormatVp8),   Profile,                U32(VP8_PROFILE_MAIN), Values(kU32, vp8Profiles), E | S, 2, none,        nullptr, nullptr},
        {FormatIs(kFormatVp9),   Profile,                U32(0x7000),      Values(kU32, {0x7000, 0x7002}),     E | S, 2, none,          nullptr, nullptr},
        {kAlways,                Profile,                U32(0),           Values(kU32, {0}),                  E | S, 2, none,          nullptr, nullptr},
        {FormatIs(kFormatMpeg2), Level,                  U32(0x1000),      Values(kU32, mpeg2Levels),          E | S, 2, none,          nullptr, nullptr},
        {FormatIs(kFormatAvc),   Level,                  U32(0x5000),      Values(kU32, avcLevels),            E | S, 2, none,          nullptr, nullptr},
        {FormatIs(kFormatHevc),  Level,                  U32(0x6000),      Values(kU32, hevcLevels),           E | S, 2, none,          nullptr, nullptr},
        {FormatIs(kFormatVp8),   Level,                  U32(VP8_LEVEL_VERSION_0), Values(kU32, vp8Levels), E | S, 2, none,       nullptr, nullptr},
        {FormatIs(kFormatVp9),   Level,                  U32(0x7000),      Values(kU32, vp9Levels),            E | S, 2, none,          nullptr, nullptr},
        {kAlways,                Level,                  U32(0),           Values(kU32, {0}),                  E | S, 2, none,          nullptr, nullptr},
        {kAlways,                DecPictureOrderEnable,  U32(0),           Values(kU32, {0, 1}),               E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamColorPrimaries,   U32(0),           Values(kU32, primaries),            E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamColorTransfer,    U32(0),           Values(kU32, transfers),            E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamColorMatrix,      U32(0),           Values(kU32, matrices),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamColorRange,       U32(0),           Values(kU32, ranges),               E | S, 2, none,          nullptr, nullptr},
        {kAlways,                DefaultColorPrimaries,  U32(3),           Values(kU32, primaries),            E | S, 2, none,          nullptr, nullptr},
        {kAlways,                DefaultColorTransfer,   U32(0),           Values(kU32, transfers),            E | S, 2, none,          nullptr, nullptr},
        {kAlways,                DefaultColorMatrix,     U32(0),           Values(kU32, matrices),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                DefaultColorRange,      U32(2),           Values(kU32, ranges),               E | S, 2, none,          nullptr, nullptr},
        {kAlways,                FinalColorPrimaries,    U32(0),           Values(kU32, primaries),            E | S, 2, none,          nullptr, nullptr},
        {kAlways,                FinalColorTransfer,     U32(0),           Values(kU32, transfers),            E | S, 2, none,          nullptr, nullptr},
        {kAlways,                FinalColorMatrix,       U32(0),           Values(kU32, matrices),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                FinalColorRange,        U32(0),           Values(kU32, ranges),               E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiRedX,          I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiRedY,          I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiGreenX,        I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiGreenY,        I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiBlueX,         I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiBlueY,         I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiWhiteX,        I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiWhiteY,        I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiMaxLums,       I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiMinLums,       I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiMaxCll,        I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
        {kAlways,                StreamHsiMaxFall,       I32(1),           Range(kI32, 1, 100, 1),             E | S, 2, none,          nullptr, nullptr},
    };
    // clang-format on
    return kRows;
}

}  // namespace

// The base constructor has already run its own empty fill methods, so the calls have to be
// repeated here, where they reach this class's versions. A class derived from this one would need
// the same two calls in its own constructor.
KX2V4L2DecoderCaps::KX2V4L2DecoderCaps(const std::string& mime, bool secure)
    : KX2V4L2CodecCaps(mime, secure) {
    fillParamDesc();
    fillDeps();
    KX2_LOGI("Decoder Caps populated");
}

// The secure flag takes effect in this step: a secure component gets the SecureMode row with
// default 1 and choices 0 and 1, any other gets the row fixed at 0.
void KX2V4L2DecoderCaps::fillDeps() { addEntries(DecoderRows()); }

// Appends to lists held by the object, so it is meant to run once for each object, which the
// constructor takes care of.
void KX2V4L2DecoderCaps::fillParamDesc() { addParamDescs(KX2V4L2DecoderParamDescs()); }

}  // namespace kx2
