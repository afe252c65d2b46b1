/*
 * Feeds compressed packets to a libavcodec decoder and copies each frame it returns into tightly
 * packed 8-bit planes, together with the stream's color description. open() has to succeed before
 * decode() or drain() is of use. Both send input first and then empty the decoder through
 * receive(), which reuses one frame object. Once drain() has run, the decoder is at end of stream
 * and takes no more packets.
 */
#include "common/KX2AvDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace kx2test {

AvDecoder::AvDecoder(const std::string& codec) : mCodec(codec) {}

AvDecoder::~AvDecoder() {
    // These libav calls accept pointers to null, so an object that was never opened is destroyed
    // the same way.
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    avcodec_free_context(&mCtx);
}

bool AvDecoder::open(const std::vector<uint8_t>& extradata) {
    av_log_set_level(AV_LOG_FATAL);
    const AVCodec* codec = avcodec_find_decoder_by_name(mCodec.c_str());
    // One object opens once: a context from an earlier call makes this one fail.
    if (!codec || mCtx) return false;
    mCtx = avcodec_alloc_context3(codec);
    mPacket = av_packet_alloc();
    mFrame = av_frame_alloc();
    if (!mCtx || !mPacket || !mFrame) return false;
    mCtx->thread_count = 1;
    if (!extradata.empty()) {
        // libavcodec may read past the end of the data, so it wants zeroed padding there. The
        // memory must come from its own allocator, because avcodec_free_context() frees it.
        mCtx->extradata =
            static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!mCtx->extradata) return false;
        memcpy(mCtx->extradata, extradata.data(), extradata.size());
        mCtx->extradata_size = static_cast<int>(extradata.size());
    }
    return avcodec_open2(mCtx, codec, nullptr) >= 0;
}

bool AvDecoder::decode(const std::vector<uint8_t>& packet, int64_t pts,
                       std::vector<DecodedPicture>* out) {
    if (!mCtx) return false;
    if (av_new_packet(mPacket, static_cast<int>(packet.size())) < 0) return false;
    if (!packet.empty()) memcpy(mPacket->data, packet.data(), packet.size());
    mPacket->pts = pts;
    const int sent = avcodec_send_packet(mCtx, mPacket);
    // The decoder holds its own reference by now. Releasing ours before the result is checked
    // covers the failure path too.
    av_packet_unref(mPacket);
    return sent >= 0 && receive(out);
}

bool AvDecoder::drain(std::vector<DecodedPicture>* out) {
    return mCtx && avcodec_send_packet(mCtx, nullptr) >= 0 && receive(out);
}

int AvDecoder::profile() const { return mCtx ? mCtx->profile : -1; }
int AvDecoder::level() const { return mCtx ? mCtx->level : -1; }

bool AvDecoder::receive(std::vector<DecodedPicture>* out) {
    for (;;) {
        const int r = avcodec_receive_frame(mCtx, mFrame);
        // Either more input is needed or draining is complete; both are the normal end of the
        // loop.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(mFrame->format));
        // A shift of one in both directions means 4:2:0, the one layout that I420 can hold.
        if (!desc || desc->nb_components < 3 || desc->log2_chroma_w != 1 ||
            desc->log2_chroma_h != 1) {
            av_frame_unref(mFrame);
            return false;
        }
        DecodedPicture d;
        d.pts = mFrame->pts;
        d.key = mFrame->key_frame != 0;
        d.bitDepth = desc->comp[0].depth;
        d.primaries = mFrame->color_primaries;
        d.transfer = mFrame->color_trc;
        d.matrix = mFrame->colorspace;
        d.fullRange = mFrame->color_range == AVCOL_RANGE_JPEG;
        I420& p = d.picture;
        p.width = static_cast<uint32_t>(mFrame->width);
        p.height = static_cast<uint32_t>(mFrame->height);
        const bool wide = d.bitDepth > 8;
        auto plane = [&](int i, uint32_t w, uint32_t h, std::vector<uint8_t>* dst) {
            dst->resize(size_t(w) * h);
            for (uint32_t r = 0; r < h; ++r) {
                // Rows are copied one at a time because linesize can be larger than the visible
                // width.
                const uint8_t* row = mFrame->data[i] + size_t(r) * mFrame->linesize[i];
                uint8_t* out = dst->data() + size_t(r) * w;
                if (!wide) {
                    memcpy(out, row, w);
                    continue;
                }
                const auto* samples = reinterpret_cast<const uint16_t*>(row);
                // Drops the low bits: at ten bits, 940 >> 2 gives 235.
                for (uint32_t c = 0; c < w; ++c) out[c] = uint8_t(samples[c] >> (d.bitDepth - 8));
            }
        };
        plane(0, p.width, p.height, &p.y);
        plane(1, p.chromaWidth(), p.chromaHeight(), &p.u);
        plane(2, p.chromaWidth(), p.chromaHeight(), &p.v);
        out->push_back(std::move(d));
        av_frame_unref(mFrame);
    }
}

}  // namespace kx2test
