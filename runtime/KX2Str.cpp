/*
 * Turns enumeration values and flag words into text for people to read, from constant tables.
 * Single values are searched for through FindName, levels are found by their offset in a run of
 * consecutive values, and buffer flags are joined bit by bit into a new string. A pixel format or
 * component kind without a row gives "?"; the lookups that go through Unknown give the value in
 * hex instead, from a buffer that belongs to the calling thread.
 */
#include "runtime/KX2Str.h"

#include <cstdio>

#include "runtime/KX2NameTable.h"

namespace kx2 {

namespace {

// Each text function has its own buffer for the text of an unknown value.
template <int kFunction>
const char* Unknown(uint32_t value) {
    thread_local char buf[16];
    snprintf(buf, sizeof(buf), "?? (0x%X)", value);
    return buf;
}

// kFunction does nothing but pick the fallback buffer. Each caller passes its own number, so
// unknown values of two different types can appear in one log line without overwriting each other.
template <int kFunction, size_t N>
const char* NameOr(const KX2Name (&table)[N], uint32_t value) {
    const char* text = FindName(table, value);
    return text ? text : Unknown<kFunction>(value);
}

constexpr KX2Name kPixFormats[] = {
    {PixFormat::RGBA8888, "RGBA8888"},
    {PixFormat::OPAQUE, "OPAQUE"},
    {PixFormat::YUV420P, "YUV420P"},
    {PixFormat::NV12_ENCODEABLE, "NV12_ENCODEABLE"},
    {PixFormat::YUV420SP, "YUV420SP"},
    {PixFormat::P010, "P010"},
    {PixFormat::P010_RAKZ, "P010_RAKZ"},
    {PixFormat::YV12, "YV12"},
    {PixFormat::SURFACE, "SURFACE"},
    {PixFormat::ORNYX_NV12, "ORNYX_NV12"},
    {PixFormat::ORNYX_NV12_RAKZ, "ORNYX_NV12_RAKZ"},
    {PixFormat::TP10_RAKZ, "TP10_RAKZ"},
    {PixFormat::RGBA8888_RAKZ, "RGBA8888_RAKZ"},
};

constexpr KX2Name kComponentKinds[] = {
    {0, "OTHER"},
    {1, "DECODER"},
    {2, "ENCODER"},
    {7, "FILTER"},
};

// The position is the bit number, so a new name goes at the end.
constexpr const char* kBufFlagNames[] = {"CSD", "EOS", "I", "CORRUPT", "INPUT_PENDING", "EMPTY"};

// These numbers overlap the level runs below: 0x5000 is AVC_BP here and level 1.0 there, so the
// two tables cannot be merged.
constexpr KX2Name kProfiles[] = {
    {0x5000, "AVC_BP"},      {0x5001, "AVC_CBP"},        {0x5002, "AVC_MP"},
    {0x5004, "AVC_HP"},      {0x5006, "AVC_CHP"},        {0x6000, "HEVC_MAIN"},
    {0x6001, "HEVC_MAIN10"}, {0x6002, "HEVC_MAIN_STLL"}, {0x1000, "MPEG2_SP"},
    {0x1001, "MPEG2_MAIN"},  {0x1002, "MPEG2_SNR"},      {0x1003, "MPEG2_SPATIAL"},
    {0x1004, "MPEG2_HIGH"},  {0x1005, "MPEG2_422"},      {0x70000200, "VP8_MAIN"},
};

// Levels come in runs of consecutive values.
struct LevelRun {
    uint32_t first;
    const char* const* texts;
    uint32_t count;
};

// A text's position is its offset from the run's first value: 0x5001 is "1B" and 0x5002 is "1.1".
// Inserting or removing an entry renames every level after it.
constexpr const char* kAvcLevels[] = {"1.0", "1B",  "1.1", "1.2", "1.3", "2.0", "2.1", "2.2", "3.0",
                                      "3.1", "3.2", "4.0", "4.1", "4.2", "5.0", "5.1", "5.2"};
constexpr const char* kHevcMainLevels[] = {
    "Main 1.0", "Main 2.0", "Main 2.1", "Main 3.0", "Main 3.1", "Main 4.0", "Main 4.1",
    "Main 5.0", "Main 5.1", "Main 5.2", "Main 6.0", "Main 6.1", "Main 6.2"};
constexpr const char* kHevcHighLowLevels[] = {"High 1.0", "High 2.0", "High 2.1", "High 3.0",
                                              "High 3.1"};
constexpr const char* kHevcHighLevels[] = {"High 4.0", "High 4.1", "High 5.0", "High 5.1",
                                           "High 5.2", "High 6.0", "High 6.1", "High 6.2"};
constexpr const char* kVp8Levels[] = {"V0", "V1"};
constexpr const char* kMpeg2Levels[] = {"LL", "ML", "H-14", "HL"};

// The count comes from sizeof, so `texts` must be a real array and not a pointer.
#define KX2_RUN(first, texts) \
    { first, texts, sizeof(texts) / sizeof(texts[0]) }
constexpr LevelRun kLevelRuns[] = {
    KX2_RUN(0x5000, kAvcLevels),
    KX2_RUN(0x6000, kHevcMainLevels),
    KX2_RUN(0x70000100, kHevcHighLowLevels),
    KX2_RUN(0x6100, kHevcHighLevels),
    KX2_RUN(0x70000200, kVp8Levels),
    KX2_RUN(0x1000, kMpeg2Levels),
};
#undef KX2_RUN

constexpr KX2Name kIntraRefresh[] = {
    {0, "None"},
    {1, "Random"},
    {0x70000000, "Cyclic"},
    {0x70000001, "Adaptive"},
    {0x70000002, "Cyclic-Adaptive"},
};
constexpr KX2Name kRotations[] = {{0, "0"}, {1, "90"}, {2, "180"}, {3, "270"}};
constexpr KX2Name kBitRateModes[] = {
    {0, "CBR_VFR"}, {1, "CBR_CFR"}, {2, "VBR_VFR"}, {3, "VBR_CFR"}, {7, "CQ"},
};
// Numbered differently from kBitRateModes: 1 is KX_VBR_CFR here but CBR_CFR there.
constexpr KX2Name kKxBitRateModes[] = {
    {1, "KX_VBR_CFR"}, {2, "KX_CBR_CFR"}, {3, "KX_VBR_VFR"}, {4, "KX_CBR_VFR"}, {7, "KX_CQ"},
};
constexpr KX2Name kSliceModes[] = {{0, "Disable"}, {1, "MB_COUNT"}, {2, "BYTE_COUNT"}};
constexpr KX2Name kPictureOrders[] = {{1, "Display-order"}, {2, "Decode-order"}};

}  // namespace

const char* PixFormat::Str(uint32_t format) {
    const char* text = FindName(kPixFormats, format);
    return text ? text : "?";
}

const char* Str(ComponentKind kind) {
    const char* text = FindName(kComponentKinds, static_cast<uint32_t>(kind));
    return text ? text : "?";
}

// Every set bit adds "|" and its name, lowest bit first: 0x3 gives "|CSD|EOS", and 0 gives an
// empty string. Bits past the named ones print as "?".
std::string BufFlag::Str(uint64_t flags) {
    char buf[128];
    size_t len = 0;
    buf[0] = '\0';
    for (unsigned bit = 0; bit < 64 && len < sizeof(buf) - 1; ++bit) {
        if ((flags & (uint64_t{1} << bit)) == 0) continue;
        const char* name =
            bit < sizeof(kBufFlagNames) / sizeof(kBufFlagNames[0]) ? kBufFlagNames[bit] : "?";
        int n = snprintf(buf + len, sizeof(buf) - len, "|%s", name);
        if (n < 0) break;
        len += static_cast<size_t>(n);
        // snprintf returns the length it wanted, not what it wrote. All 64 bits set would need 154
        // characters, so without this clamp `len` could pass the end of the buffer.
        if (len > sizeof(buf) - 1) len = sizeof(buf) - 1;  // cut at 127 characters
    }
    return std::string(buf, len);
}

const char* Str(VideoProfileType value) { return NameOr<0>(kProfiles, value); }

const char* Str(VideoLevelType value) {
    for (const LevelRun& run : kLevelRuns) {
        // The first test keeps the unsigned subtraction from wrapping. For 0x6103 the run at
        // 0x6000 fails, as offset 259 is beyond its 13 texts, and the run at 0x6100 gives index 3,
        // "High 5.1".
        if (value >= run.first && value - run.first < run.count) {
            return run.texts[value - run.first];
        }
    }
    return Unknown<1>(value);
}

const char* Str(IntraRefreshType value) { return NameOr<2>(kIntraRefresh, value); }
const char* Str(RotationType value) { return NameOr<3>(kRotations, value); }
const char* Str(BitRateMode value) { return NameOr<4>(kBitRateModes, value); }
const char* Str(KXBitRateMode value) { return NameOr<5>(kKxBitRateModes, value); }
const char* Str(SliceMode value) { return NameOr<6>(kSliceModes, value); }
const char* Str(PictureOrder value) { return NameOr<7>(kPictureOrders, value); }

}  // namespace kx2
