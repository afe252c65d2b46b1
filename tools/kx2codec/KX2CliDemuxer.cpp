/*
 * Turns a media file into a sequence of access units with microsecond time stamps. open() builds
 * the chain of format context, bitstream filter and packet that the other methods rely on, so it
 * must succeed before they are called. next() pulls from the filter and feeds it from the file
 * only when it runs dry, and take() copies the filtered packet into the caller's unit and works
 * out its time. One packet is reused for both directions, so it must be released before each new
 * read.
 */
#include "KX2CliDemuxer.h"

#include <algorithm>

#include "KX2CliText.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace kx2 {
namespace cli {

namespace {

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return text;
}

// Parameter sets in an MP4-style record (avcC, hvcC) rather than Annex B.
bool HasRecordExtradata(const AVCodecParameters* par) {
    // The record starts with a version byte of 1, whereas Annex B data starts with the zero bytes
    // of a start code.
    return par->extradata && par->extradata_size > 0 && par->extradata[0] == 1;
}

}  // namespace

// The three libav calls accept null pointers, so this also cleans up after an open() that stopped
// halfway.
KX2CliDemuxer::~KX2CliDemuxer() {
    av_packet_free(&mPacket);
    av_bsf_free(&mFilter);
    avformat_close_input(&mFormat);
}

bool KX2CliDemuxer::open(const std::string& path, std::string* error) {
    int err = avformat_open_input(&mFormat, path.c_str(), nullptr, nullptr);
    if (err < 0) {
        *error = path + ": " + AvError(err);
        return false;
    }
    err = avformat_find_stream_info(mFormat, nullptr);
    if (err < 0) {
        *error = path + ": " + AvError(err);
        return false;
    }
    mStream = av_find_best_stream(mFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (mStream < 0) {
        *error = path + ": no video stream";
        return false;
    }
    // Lets libavformat drop the packets of other streams early; next() still checks the stream
    // index.
    for (unsigned i = 0; i < mFormat->nb_streams; ++i) {
        if (int(i) != mStream) mFormat->streams[i]->discard = AVDISCARD_ALL;
    }
    AVStream* st = mFormat->streams[mStream];
    const AVBitStreamFilter* bsf = nullptr;
    if (HasRecordExtradata(st->codecpar)) {
        if (st->codecpar->codec_id == AV_CODEC_ID_H264)
            bsf = av_bsf_get_by_name("h264_mp4toannexb");
        if (st->codecpar->codec_id == AV_CODEC_ID_HEVC)
            bsf = av_bsf_get_by_name("hevc_mp4toannexb");
    }
    // The pass-through filter lets next() treat all streams alike, whether or not they need
    // converting.
    if (!bsf) bsf = av_bsf_get_by_name("null");
    if (!bsf || av_bsf_alloc(bsf, &mFilter) < 0 ||
        avcodec_parameters_copy(mFilter->par_in, st->codecpar) < 0) {
        *error = path + ": cannot set up the bitstream filter";
        return false;
    }
    // The input parameters and time base must be in place before av_bsf_init(), which fills in the
    // output parameters that parameters() returns.
    mFilter->time_base_in = st->time_base;
    err = av_bsf_init(mFilter);
    if (err < 0) {
        *error = path + ": bitstream filter: " + AvError(err);
        return false;
    }
    mPacket = av_packet_alloc();
    if (!mPacket) {
        *error = "out of memory";
        return false;
    }
    // If the container gives no start time, take() uses the first time stamp it meets.
    if (st->start_time != AV_NOPTS_VALUE) {
        mStart = st->start_time;
        mStartKnown = true;
    }
    return true;
}

std::string KX2CliDemuxer::mediaType() const {
    switch (mFormat->streams[mStream]->codecpar->codec_id) {
        case AV_CODEC_ID_H264:
            return "video/avc";
        case AV_CODEC_ID_HEVC:
            return "video/hevc";
        case AV_CODEC_ID_VP8:
            return "video/x-vnd.on2.vp8";
        case AV_CODEC_ID_VP9:
            return "video/x-vnd.on2.vp9";
        default:
            return "";
    }
}

std::string KX2CliDemuxer::codecName() const {
    return avcodec_get_name(mFormat->streams[mStream]->codecpar->codec_id);
}

const AVCodecParameters* KX2CliDemuxer::parameters() const { return mFilter->par_out; }

uint32_t KX2CliDemuxer::width() const {
    return uint32_t(std::max(0, mFormat->streams[mStream]->codecpar->width));
}

uint32_t KX2CliDemuxer::height() const {
    return uint32_t(std::max(0, mFormat->streams[mStream]->codecpar->height));
}

void KX2CliDemuxer::frameRate(int* num, int* den) const {
    const AVStream* st = mFormat->streams[mStream];
    AVRational r = st->avg_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
    if (r.num <= 0 || r.den <= 0) r = AVRational{30, 1};
    *num = r.num;
    *den = r.den;
}

KX2CliDemuxer::Read KX2CliDemuxer::take(AVPacket* pkt, KX2CliUnit* unit) {
    const AVStream* st = mFormat->streams[mStream];
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    uint64_t us;
    if (ts == AV_NOPTS_VALUE) {
        // Streams without time stamps (raw Annex B): one frame period a unit.
        int num, den;
        frameRate(&num, &den);
        // At 30000/1001 frames per second, unit 30 gets 30 * 1001 * 1000000 / 30000 = 1001000 us.
        // Computing from the unit count keeps rounding errors from adding up.
        us = uint64_t(av_rescale(int64_t(mUnits), int64_t(den) * 1000000, num));
    } else {
        if (!mStartKnown) {
            mStart = ts;
            mStartKnown = true;
        }
        const int64_t rel = av_rescale_q(ts - mStart, st->time_base, AVRational{1, 1000000});
        // Units stamped before the start are clamped to 0, as the result is unsigned. With a 90
        // kHz time base, a start of 90000 and a stamp of 93003, the time is 33367 us.
        us = rel > 0 ? uint64_t(rel) : 0;
    }
    unit->bytes.assign(pkt->data, pkt->data + pkt->size);
    unit->timestampUs = us;
    // A time taken from the decoding stamp does not count as timed, since it says nothing about
    // display order.
    unit->timed = ts != AV_NOPTS_VALUE && pkt->pts != AV_NOPTS_VALUE;
    unit->key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    ++mUnits;
    av_packet_unref(pkt);
    return Read::kUnit;
}

KX2CliDemuxer::Read KX2CliDemuxer::next(KX2CliUnit* unit, std::string* error) {
    for (;;) {
        int err = av_bsf_receive_packet(mFilter, mPacket);
        if (err == 0) {
            // An empty packet holds no access unit and must not advance the unit count.
            if (mPacket->size <= 0) {
                av_packet_unref(mPacket);
                continue;
            }
            return take(mPacket, unit);
        }
        if (err == AVERROR_EOF) return Read::kEnd;
        if (err != AVERROR(EAGAIN)) {
            *error = "bitstream filter: " + AvError(err);
            return Read::kError;
        }
        if (mDrained) return Read::kEnd;
        err = av_read_frame(mFormat, mPacket);
        if (err == AVERROR_EOF) {
            // The null packet tells the filter that no more input comes. The loop then goes on, so
            // packets the filter still holds are handed out before kEnd.
            mDrained = true;
            av_bsf_send_packet(mFilter, nullptr);
            continue;
        }
        if (err < 0) {
            *error = AvError(err);
            return Read::kError;
        }
        if (mPacket->stream_index != mStream) {
            av_packet_unref(mPacket);
            continue;
        }
        err = av_bsf_send_packet(mFilter, mPacket);
        // On success the filter has taken the data and the packet is already blank; on failure the
        // data is still ours and is freed here.
        av_packet_unref(mPacket);
        if (err < 0) {
            *error = "bitstream filter: " + AvError(err);
            return Read::kError;
        }
    }
}

}  // namespace cli
}  // namespace kx2
