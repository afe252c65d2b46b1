#include "KX2CliReference.h"

#include <cstring>

#include "KX2CliPicture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace kx2 {
namespace cli {

KX2CliReference::~KX2CliReference() {
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    avcodec_free_context(&mContext);
}

bool KX2CliReference::open(const AVCodecParameters* parameters, std::string* error) {
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
        *error = std::string("libavcodec has no ") + avcodec_get_name(parameters->codec_id) +
                 " decoder to verify against";
        return false;
    }
    mContext = avcodec_alloc_context3(codec);
    mPacket = av_packet_alloc();
    mFrame = av_frame_alloc();
    if (!mContext || !mPacket || !mFrame ||
        avcodec_parameters_to_context(mContext, parameters) < 0) {
        *error = "cannot set up the reference decoder";
        return false;
    }
#if defined(__SANITIZE_THREAD__)
    // libavcodec is not instrumented, and its frame threads look racy to
    // ThreadSanitizer; one thread decodes the same pictures.
    mContext->thread_count = 1;
#endif
    if (avcodec_open2(mContext, codec, nullptr) < 0) {
        *error = std::string("cannot open libavcodec's ") + codec->name + " decoder";
        return false;
    }
    return true;
}

void KX2CliReference::decode(const KX2CliUnit& unit, uint64_t index) {
    if (av_new_packet(mPacket, int(unit.bytes.size())) < 0) return;
    memcpy(mPacket->data, unit.bytes.data(), unit.bytes.size());
    // The packet's time names its unit; libavcodec hands it to the picture
    // made from it, through any reordering.
    mPacket->pts = int64_t(index);
    mPacket->dts = AV_NOPTS_VALUE;
    if (unit.key) mPacket->flags |= AV_PKT_FLAG_KEY;
    // A unit the decoder refuses yields no picture; the comparison shows it.
    avcodec_send_packet(mContext, mPacket);
    av_packet_unref(mPacket);
    receive();
}

void KX2CliReference::finish() {
    avcodec_send_packet(mContext, nullptr);
    receive();
}

void KX2CliReference::receive() {
    while (avcodec_receive_frame(mContext, mFrame) == 0) {
        KX2CliPicture picture;
        std::string error;
        KX2CliPictureSum sum;
        if (picture.readFrame(*mFrame, &error)) {
            sum.md5 = picture.md5();
            sum.width = picture.width();
            sum.height = picture.height();
            sum.bitDepth = picture.bitDepth();
        } else if (mFailure.empty()) {
            mFailure = error;
        }
        sum.unit = mFrame->pts > 0 ? uint64_t(mFrame->pts) : 0;
        mPictures.push_back(sum);
        av_frame_unref(mFrame);
    }
}

}  // namespace cli
}  // namespace kx2
