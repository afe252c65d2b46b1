/*
 * Keeps two fixed tables, one for decoders and one for encoders, that tie a Codec2 parameter index
 * to its attribute word and published name. Both functions return their whole list and filter
 * nothing; the condition in the first column of a row is left for the reader of the table to
 * apply. The attribute words are sums of bits, named once at the top so that rows with the same
 * behaviour share a constant.
 */
#include "caps/KX2V4L2ParamDescs.h"

namespace kx2 {

namespace {

// Attribute words (C2ParamDescriptor::attrib_t).
constexpr uint32_t kConst = 75;      // const, persistent, required
// 11 is 8 (read-only) + 2 (persistent) + 1 (required). The const word above is this plus 64, so a
// const parameter is marked read-only as well.
constexpr uint32_t kReadOnly = 11;   // read-only, persistent, required
// 4 (strict) on top of persistent and required. Only the encoder's two picture sizes use it; the
// decoder lists the same two indices with the plain word 3.
constexpr uint32_t kStrict = 7;      // strict, persistent, required
// 4 + 1, without the persistent bit: a sync-frame request is a one-time action, not a setting that
// retains its value.
constexpr uint32_t kStrictReq = 5;   // strict, required
constexpr uint32_t kPersistReq = 3;  // persistent, required
// Leaves out the required bit, 3 - 1 = 2. The "vor-ext-" rows in both tables use this word.
constexpr uint32_t kPersist = 2;     // persistent

// Buffer-format code of "video/x-vnd.on2.vp8".
constexpr uint32_t kFormatVp8 = 263;

}  // namespace

// The list is built on the first call, which is safe from several threads, and later calls return
// the same object, so callers can keep the reference. A decoder takes coded data in and gives
// pictures out, so "coded.size" has the input index 0xc2001800 and "raw.size" the output index
// 0xd2001800.
const std::vector<KX2ParamDescRow>& KX2V4L2DecoderParamDescs() {
    using namespace cap;
    // clang-format off
    static const std::vector<KX2ParamDescRow> kRows = {
        // when      index       attributes   name
        {kAlways, 0xa0000805, kConst,      "component.domain"},
        {kAlways, 0xa0000804, kConst,      "component.kind"},
        {kAlways, 0x60000825, kPersistReq, "algo.secure-mode"},
        {kAlways, 0x5001081a, kPersistReq, "output.buffers.pool-ids"},
        {kAlways, 0x60000824, kPersistReq, "algo.priority"},
        {kAlways, 0x8200081b, kPersistReq, "input.buffers.type"},
        {kAlways, 0x9200081b, kPersistReq, "output.buffers.type"},
        {kAlways, 0x8001080c, kPersistReq, "input.media-type"},
        {kAlways, 0x9001080c, kPersistReq, "output.media-type"},
        {kAlways, 0xd2001802, kPersistReq, "raw.pixel-format"},
        {kAlways, 0xc2001800, kPersistReq, "coded.size"},
        {kAlways, 0x52002003, kPersistReq, "raw.max-size"},
        {kAlways, 0xc200081e, kReadOnly,   "input.buffers.max-size"},
        {kAlways, 0xd2001800, kPersistReq, "raw.size"},
        {kAlways, 0xc2002000, kPersistReq, "coded.frame-rate"},
        {kAlways, 0x60000823, kPersistReq, "algo.rate"},
        {kAlways, 0xc2000808, kPersist,    "coded.pl"},
        {kAlways, 0x52008008, kPersist,    "vor-ext-dec-picture-order"},
        {kAlways, 0xc2001809, kPersist,    "coded.vui.color"},
        {kAlways, 0xd2001809, kPersist,    "raw.color"},
        {kAlways, 0x5200180b, kPersist,    "default.color"},
        {kAlways, 0xd200180a, kPersist,    "raw.hdr-static-info"},
    };
    // clang-format on
    return kRows;
}

// The names swap sides here: pictures come in, so 0xc2001800 is "raw.size" and 0xd2001800 is
// "coded.size", the reverse of the decoder. A row copied from the other table therefore needs its
// name checked against its index. The temporal-layering row is the only conditional one.
const std::vector<KX2ParamDescRow>& KX2V4L2EncoderParamDescs() {
    using namespace cap;
    // clang-format off
    static const std::vector<KX2ParamDescRow> kRows = {
        // when                  index       attributes   name
        {kAlways,               0xa0000805, kConst,      "component.domain"},
        {kAlways,               0xa0000804, kConst,      "component.kind"},
        {kAlways,               0x60000824, kPersistReq, "algo.priority"},
        {kAlways,               0x8200081b, kPersistReq, "input.buffers.type"},
        {kAlways,               0x9200081b, kPersistReq, "output.buffers.type"},
        {kAlways,               0x8001080c, kPersistReq, "input.media-type"},
        {kAlways,               0x9001080c, kPersistReq, "output.media-type"},
        {kAlways,               0xc2001800, kStrict,     "raw.size"},
        {kAlways,               0xd2001800, kStrict,     "coded.size"},
        {kAlways,               0xc2001802, kPersistReq, "raw.pixel-format"},
        {kAlways,               0xd2002000, kPersistReq, "coded.frame-rate"},
        {kAlways,               0x60000823, kPersistReq, "algo.rate"},
        {kAlways,               0x52001001, kPersistReq, "algo.bitrate-mode"},
        {kAlways,               0xd2001000, kPersistReq, "coded.bitrate"},
        {kAlways,               0x52001002, kPersistReq, "algo.quality"},
        {kAlways,               0x52008001, kPersist,    "vor-ext-enc-intra-period"},
        {kAlways,               0x42008007, kPersist,    "vor-ext-enc-preprocess-rotate"},
        {kAlways,               0x52002006, kStrictReq,  "coding.request-sync-frame"},
        {kAlways,               0x5200800c, kPersist,    "vor-ext-enc-error-correction"},
        {kAlways,               0x4200800b, kPersist,    "vor-ext-enc-timestamp-source-avtimer"},
        {kAlways,               0xd2000808, kPersist,    "coded.pl"},
        {kAlways,               0xa0001004, kPersistReq, "output.buffers.prepend-header"},
        {kAlways,               0x52002004, kPersistReq, "coding.gop"},
        {kAlways,               0x5200800d, kPersist,    "vor-ext-enc-bitrate-mode"},
        {FormatIsNot(kFormatVp8), 0x52012007, kPersist,  "coding.temporal-layering"},
        {kAlways,               0xd2008002, kPersist,    "coding.intra-refresh"},
        {kAlways,               0xc2001809, kPersist,    "raw.color"},
        {kAlways,               0xd2001809, kPersist,    "coded.vui.color"},
        {kAlways,               0x5200180b, kPersist,    "default.color"},
    };
    // clang-format on
    return kRows;
}

}  // namespace kx2
