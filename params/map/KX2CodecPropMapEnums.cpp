// The static conversions of the translation map: rate-control modes and the
// four color-aspect components between the library's numbering and Codec2's,
// and media types to buffer-format codes. Pure functions: every value outside
// the known ones falls onto a fixed default.
#include <strings.h>

#include "params/map/KX2CodecPropMap.h"

namespace kx2 {

namespace {

struct MimeRow {
    const char* mime;
    uint32_t bufferFormat;
};

// clang-format off
const MimeRow kMimeRows[] = {
    {"video/avc",           260},
    {"video/3gpp",          259},
    {"video/hevc",          262},
    {"video/x-vnd.on2.vp8", 263},
    {"video/x-vnd.on2.vp9", 264},
    {"video/mp4v-es",       258},
    {"video/mpeg2",         257},
    {"video/raw",           514},
};

// Indexed by the library's mode minus 1.
const uint32_t kToC2RcMode[] = {3, 1, 2, 0, 3, 3, 7};
// Indexed by the Codec2 mode.
const uint32_t kToKx2RcMode[] = {4, 2, 3, 1, 1, 1, 1, 7};
// Indexed by the Codec2 primaries: the only difference is the vendor RGB value.
const uint32_t kToKx2Primaries[] = {0, 1, 2, 3, 4, 129, 6, 7, 8};
// clang-format on

constexpr uint32_t kOther = 255;

bool KnownTransfer(uint32_t t) { return t <= 7 || (t >= 64 && t <= 67); }

uint32_t RangeBothWays(uint32_t r) { return (r == 1 || r == 2) ? r : 0; }

uint32_t MatrixBothWays(uint32_t m) { return m <= 6 ? m : kOther; }

}  // namespace

uint32_t KX2CodecPropMap::MimeToBufferFormat(const char* mime) {
    for (const MimeRow& row : kMimeRows) {
        if (strcasecmp(mime, row.mime) == 0) return row.bufferFormat;
    }
    return 0;
}

C2Config::bitrate_mode_t KX2CodecPropMap::GetC2RcMode(KXBitRateMode mode) {
    uint32_t m = mode;
    if (m < 1 || m > sizeof(kToC2RcMode) / sizeof(kToC2RcMode[0])) {
        return C2Config::BITRATE_VARIABLE;
    }
    return C2Config::bitrate_mode_t(kToC2RcMode[m - 1]);
}

KXBitRateMode KX2CodecPropMap::GetKx2RcMode(C2Config::bitrate_mode_t mode) {
    uint32_t m = mode;
    if (m >= sizeof(kToKx2RcMode) / sizeof(kToKx2RcMode[0])) return KX_RC_MODE_VBR_CFR;
    return KXBitRateMode(kToKx2RcMode[m]);
}

C2Color::primaries_t KX2CodecPropMap::GetC2Primaries(KxColorPrimaries primaries) {
    uint32_t p = primaries;
    if (p <= 8 && p != 5) return C2Color::primaries_t(p);
    if (p == Kx2ColorPrimariesRgb) return C2Color::PRIMARIES_GENERIC_FILM;
    return C2Color::PRIMARIES_OTHER;
}

KxColorPrimaries KX2CodecPropMap::GetKx2Primaries(C2Color::primaries_t primaries) {
    uint32_t p = primaries;
    if (p < sizeof(kToKx2Primaries) / sizeof(kToKx2Primaries[0])) {
        return KxColorPrimaries(kToKx2Primaries[p]);
    }
    return Kx2ColorPrimariesOther;
}

C2Color::range_t KX2CodecPropMap::GetC2Range(KxColorRange range) {
    return C2Color::range_t(RangeBothWays(range));
}

KxColorRange KX2CodecPropMap::GetKx2Range(C2Color::range_t range) {
    return KxColorRange(RangeBothWays(range));
}

C2Color::transfer_t KX2CodecPropMap::GetC2Transfer(KxColorTransfer transfer) {
    return KnownTransfer(transfer) ? C2Color::transfer_t(transfer) : C2Color::TRANSFER_UNSPECIFIED;
}

KxColorTransfer KX2CodecPropMap::GetKx2Transfer(C2Color::transfer_t transfer) {
    return KnownTransfer(transfer) ? KxColorTransfer(transfer) : Kx2ColorTransferOther;
}

C2Color::matrix_t KX2CodecPropMap::GetC2Matrix(KxColorMatrix matrix) {
    return C2Color::matrix_t(MatrixBothWays(matrix));
}

KxColorMatrix KX2CodecPropMap::GetKx2Matrix(C2Color::matrix_t matrix) {
    return KxColorMatrix(MatrixBothWays(matrix));
}

}  // namespace kx2
