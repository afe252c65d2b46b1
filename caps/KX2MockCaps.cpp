// Fills a capabilities object from two constant tables, so that every instance is built from the
// same data. Construction runs both fill steps: one appends the published parameters to the index
// and descriptor lists, the other builds the property entries into the map. The two steps use
// separate tables and separate members, so neither relies on the other having run. The tables are
// shared by all instances and are only read after they are built.
#define LOG_TAG "MockCaps"

#include "caps/KX2MockCaps.h"

#include <vector>

#include "caps/KX2CapTable.h"
#include "runtime/KX2Log.h"

namespace kx2 {

namespace {

// The static is built on the first call and returned by reference, so later calls cost no rebuild.
// Rows are told apart by index, not by name: "raw.pixel-format" stands under both 0xc2001802 and
// 0xd2001802, and both are published because the appender does not look for duplicates.
const std::vector<KX2ParamDescRow>& MockParamDescs() {
    using namespace cap;
    // clang-format off
    static const std::vector<KX2ParamDescRow> kRows = {
        // when   index       attributes  name
        {kAlways, 0x8001080c, 3,          "input.media-type"},
        {kAlways, 0x9001080c, 3,          "output.media-type"},
        {kAlways, 0xc2001802, 3,          "raw.pixel-format"},
        {kAlways, 0xd2001802, 3,          "raw.pixel-format"},
        {kAlways, 0xc2001800, 3,          "coded.size"},
        {kAlways, 0xd2001800, 3,          "raw.size"},
        {kAlways, 0x8200081b, 3,          "input.buffers.type"},
        {kAlways, 0x9200081b, 3,          "output.buffers.type"},
        {kAlways, 0x52008001, 3,          "vor-ext-enc-intra-period"},
        {kAlways, 0x52008008, 2,          "vor-ext-dec-picture-order"},
        {kAlways, 0x52012007, 2,          "coding.temporal-layering"},
        {kAlways, 0xd2008002, 2,          "coding.intra-refresh"},
    };
    // clang-format on
    return kRows;
}

// Each row carries E | S, so its entry comes out enabled by default and static but not volatile,
// with no dependencies, conflict checker or updater. Ids must stay unique here: as every row
// applies, a second row for an id would be dropped silently.
const std::vector<KX2CapRow>& MockRows() {
    using namespace cap;
    using namespace prop;
    // These lists must precede kRows, whose initialiser reads them. Values takes its list by
    // value, so the input and output rows each own a copy.
    static const std::vector<int64_t> kWidths = {640, 1280, 1920, 3840, 4096};
    static const std::vector<int64_t> kHeights = {480, 720, 1080, 2160};
    // clang-format off
    static const std::vector<KX2CapRow> kRows = {
        // when   id                        default     range or values                                    flags  class related checker  updater
        {kAlways, InputPortFormat,          U32(260),   Values(kU32, {260, 262}),                          E | S, 2, {}, nullptr, nullptr},
        {kAlways, OutputPortFormat,         U32(513),   Values(kU32, {513, 514, 515, 516}),                E | S, 2, {}, nullptr, nullptr},
        {kAlways, PixelFormat,              U32(514),   Values(kU32, {514, 513}),                          E | S, 2, {}, nullptr, nullptr},
        {kAlways, InputPortWidth,           I32(1920),  Values(kI32, kWidths),                             E | S, 2, {}, nullptr, nullptr},
        {kAlways, InputPortHeight,          I32(1080),  Values(kI32, kHeights),                            E | S, 2, {}, nullptr, nullptr},
        {kAlways, OutputPortWidth,          I32(1920),  Values(kI32, kWidths),                             E | S, 2, {}, nullptr, nullptr},
        {kAlways, OutputPortHeight,         I32(1080),  Values(kI32, kHeights),                            E | S, 2, {}, nullptr, nullptr},
        {kAlways, InputStreamFormat,        U32(1),     Values(kU32, {1}),                                 E | S, 2, {}, nullptr, nullptr},
        {kAlways, OutputStreamFormat,       U32(3),     Values(kU32, {3}),                                 E | S, 2, {}, nullptr, nullptr},
        {kAlways, IFrameCount,              I32(1),     Range(kI32, 1, 1000, 1),                           E | S, 2, {}, nullptr, nullptr},
        {kAlways, DecPictureOrderEnable,    I32(0),     Values(kU32, {0, 1}),                              E | S, 2, {}, nullptr, nullptr},
        {kAlways, PFrameCount,              I32(30),    Range(kI32, 1, 1000, 1),                           E | S, 2, {}, nullptr, nullptr},
        {kAlways, TemporalLayeringPBLayers, I32(1),     Values(kI32, {1}),                                 E | S, 2, {}, nullptr, nullptr},
        {kAlways, BFrameCount,              I32(0),     Range(kI32, 0, 1000, 1),                           E | S, 2, {}, nullptr, nullptr},
        {kAlways, TemporalLayeringBLayers,  I32(0),     Values(kI32, {0}),                                 E | S, 2, {}, nullptr, nullptr},
        {kAlways, TemporalLayeringRatios,   I32(0),     Values(kI32, {0}),                                 E | S, 2, {}, nullptr, nullptr},
        {kAlways, IntraRefreshStrategy,     U32(0),     Values(kU32, {0, 0x70000000, 1, 0x70000001, 0x70000002}), E | S, 2, {}, nullptr, nullptr},
        {kAlways, IntraRefreshFrames,       I32(0),     Values(kI32, {0}),                                 E | S, 2, {}, nullptr, nullptr},
    };
    // clang-format on
    return kRows;
}

}  // namespace

// Leaves the object ready to query, with no further set-up call needed.
KX2MockCodecCaps::KX2MockCodecCaps() : KX2CodecCapabilities() {
    fillParamDesc();
    fillDeps();
    KX2_LOGI("Caps populated");
}

// Calling this again after construction would add the same 12 parameters to each list a second
// time.
void KX2MockCodecCaps::fillParamDesc() {
    // No row depends on anything: one context serves them all.
    KX2AppendParamDescs(MockParamDescs(), KX2CapContext(), &mSupportedC2Params,
                        &mSupportedC2ParamDesc);
}

// The default context is not secure and has an empty media type and format 0. A row added with
// kSecure would therefore never be built, and a Mime() default would become an empty string.
void KX2MockCodecCaps::fillDeps() { KX2BuildCapEntries(MockRows(), KX2CapContext(), &mPropCaps); }

}  // namespace kx2
