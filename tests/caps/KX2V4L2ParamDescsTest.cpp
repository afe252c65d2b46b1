// The Codec2 parameters the V4L2 decoder and encoder publish, checked against
// the lists written out below.
#include <C2Param.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "caps/KX2V4L2DecoderCaps.h"
#include "caps/KX2V4L2ParamDescs.h"
#include "common/KX2TestUtil.h"

namespace kx2 {
namespace {

// Holds the expected Codec2 parameters as index, attribute word and name, and compares them
// position by position with what the V4L2 tables publish. The decoder list comes from constructed
// KX2V4L2DecoderCaps objects; the encoder list is built by passing a hand-filled KX2CapContext to
// KX2AppendParamDescs. Both end in ExpectPublished, which wants the index list and the descriptor
// list to agree with the table and so with each other. The last test reads some attribute words
// back through the descriptor's own accessors.
struct Published {
    uint32_t index;
    uint32_t attrib;
    std::string name;
};

// clang-format off
const std::vector<Published> kDecoder = {
    {0xa0000805, 75, "component.domain"},
    {0xa0000804, 75, "component.kind"},
    {0x60000825, 3,  "algo.secure-mode"},
    {0x5001081a, 3,  "output.buffers.pool-ids"},
    {0x60000824, 3,  "algo.priority"},
    {0x8200081b, 3,  "input.buffers.type"},
    {0x9200081b, 3,  "output.buffers.type"},
    {0x8001080c, 3,  "input.media-type"},
    {0x9001080c, 3,  "output.media-type"},
    {0xd2001802, 3,  "raw.pixel-format"},
    {0xc2001800, 3,  "coded.size"},
    {0x52002003, 3,  "raw.max-size"},
    {0xc200081e, 11, "input.buffers.max-size"},
    {0xd2001800, 3,  "raw.size"},
    {0xc2002000, 3,  "coded.frame-rate"},
    {0x60000823, 3,  "algo.rate"},
    {0xc2000808, 2,  "coded.pl"},
    {0x52008008, 2,  "vor-ext-dec-picture-order"},
    {0xc2001809, 2,  "coded.vui.color"},
    {0xd2001809, 2,  "raw.color"},
    {0x5200180b, 2,  "default.color"},
    {0xd200180a, 2,  "raw.hdr-static-info"},
};

const std::vector<Published> kEncoder = {
    {0xa0000805, 75, "component.domain"},
    {0xa0000804, 75, "component.kind"},
    {0x60000824, 3,  "algo.priority"},
    {0x8200081b, 3,  "input.buffers.type"},
    {0x9200081b, 3,  "output.buffers.type"},
    {0x8001080c, 3,  "input.media-type"},
    {0x9001080c, 3,  "output.media-type"},
    {0xc2001800, 7,  "raw.size"},
    {0xd2001800, 7,  "coded.size"},
    {0xc2001802, 3,  "raw.pixel-format"},
    {0xd2002000, 3,  "coded.frame-rate"},
    {0x60000823, 3,  "algo.rate"},
    {0x52001001, 3,  "algo.bitrate-mode"},
    {0xd2001000, 3,  "coded.bitrate"},
    {0x52001002, 3,  "algo.quality"},
    {0x52008001, 2,  "vor-ext-enc-intra-period"},
    {0x42008007, 2,  "vor-ext-enc-preprocess-rotate"},
    {0x52002006, 5,  "coding.request-sync-frame"},
    {0x5200800c, 2,  "vor-ext-enc-error-correction"},
    {0x4200800b, 2,  "vor-ext-enc-timestamp-source-avtimer"},
    {0xd2000808, 2,  "coded.pl"},
    {0xa0001004, 3,  "output.buffers.prepend-header"},
    {0x52002004, 3,  "coding.gop"},
    {0x5200800d, 2,  "vor-ext-enc-bitrate-mode"},
    {0x52012007, 2,  "coding.temporal-layering"},
    {0xd2008002, 2,  "coding.intra-refresh"},
    {0xc2001809, 2,  "raw.color"},
    {0xd2001809, 2,  "coded.vui.color"},
    {0x5200180b, 2,  "default.color"},
};
// clang-format on

void ExpectPublished(const std::vector<Published>& want, const std::vector<uint32_t>& indices,
                     const std::vector<std::shared_ptr<C2ParamDescriptor>>& descs) {
    // Both sizes are asserted before the loop indexes the lists. A failed assertion leaves this
    // helper only, so the caller goes on with its next case.
    ASSERT_EQ(indices.size(), want.size());
    ASSERT_EQ(descs.size(), want.size());
    // Order counts: a parameter that has moved fails at its old and its new position.
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(indices[i], want[i].index);
        ASSERT_NE(descs[i], nullptr);
        EXPECT_EQ(static_cast<uint32_t>(descs[i]->index()), want[i].index);
        EXPECT_EQ(descs[i]->attrib(), want[i].attrib);
        EXPECT_EQ(descs[i]->name(), want[i].name);
        // Relations between properties are kept in the capability entries and their rules; the
        // published descriptors name none.
        EXPECT_TRUE(descs[i]->dependencies().empty());
    }
}

TEST(V4L2ParamDescs, EveryDecoderPublishesTheSameList) {
    const struct {
        const char* mime;
        bool secure;
    } decoders[] = {{"video/avc", false},           {"video/avc", true},
                    {"video/hevc", false},          {"video/hevc", true},
                    {"video/x-vnd.on2.vp8", false}, {"video/x-vnd.on2.vp9", false},
                    {"video/x-vnd.on2.vp9", true}};
    // Neither the media type nor the secure flag may change the list, so algo.secure-mode is
    // published by the non-secure decoders too.
    for (const auto& d : decoders) {
        SCOPED_TRACE(std::string(d.mime) + (d.secure ? " secure" : ""));
        KX2V4L2DecoderCaps caps(d.mime, d.secure);
        ExpectPublished(kDecoder, caps.mSupportedC2Params, caps.mSupportedC2ParamDesc);
    }
}

TEST(V4L2ParamDescs, EncoderListDropsTemporalLayeringForVp8Only) {
    std::vector<Published> vp8 = kEncoder;
    // Position 24 is coding.temporal-layering. It is found by number, so a row added to kEncoder
    // above it moves the target; the assertion below notices that, because coding.intra-refresh
    // has to close the gap.
    vp8.erase(vp8.begin() + 24);
    ASSERT_EQ(vp8[24].name, "coding.intra-refresh");
    const struct {
        const char* mime;
        uint32_t format;
        const std::vector<Published>* want;
    } encoders[] = {{"video/avc", 260, &kEncoder},
                    {"video/hevc", 262, &kEncoder},
                    {"video/x-vnd.on2.vp9", 264, &kEncoder},
                    {"video/x-vnd.on2.vp8", 263, &vp8}};
    for (const auto& e : encoders) {
        SCOPED_TRACE(e.mime);
        for (bool secure : {false, true}) {
            KX2CapContext ctx;
            ctx.mime = e.mime;
            ctx.bufferFormat = e.format;
            ctx.secure = secure;
            // Both lists start empty in each pass, since ExpectPublished compares their full
            // length.
            std::vector<uint32_t> indices;
            std::vector<std::shared_ptr<C2ParamDescriptor>> descs;
            KX2AppendParamDescs(KX2V4L2EncoderParamDescs(), ctx, &indices, &descs);
            ExpectPublished(*e.want, indices, descs);
        }
    }
}

// The attribute words carry the meanings the Codec2 side reads.
TEST(V4L2ParamDescs, AttributesMeanWhatTheySay) {
    KX2V4L2DecoderCaps caps("video/avc", false);
    const auto& descs = caps.mSupportedC2ParamDesc;
    // The checks below index up to 17, and the positions are those of kDecoder.
    ASSERT_EQ(descs.size(), 22u);
    // The word is 75 = 64 + 8 + 2 + 1, and 64 is the const bit.
    EXPECT_TRUE(descs[0]->isConst());                                    // component.domain
    // 11 = 8 + 2 + 1 has the read-only bit without the const bit: clients cannot set the value,
    // but the component may still change it.
    EXPECT_TRUE(descs[12]->isReadOnly() && !descs[12]->isConst());       // input.buffers.max-size
    EXPECT_TRUE(descs[2]->isRequired() && descs[2]->isPersistent());     // algo.secure-mode
    // The word is 2, persistent alone, which marks a parameter a component may lack.
    EXPECT_TRUE(!descs[17]->isRequired() && descs[17]->isPersistent());  // picture order
}

}  // namespace
}  // namespace kx2
