/*
 * Stores encoded packets either straight into an Annex B file or through a libavformat muxer.
 * open() picks the path: mFile is set for Annex B, mFormat for the containers. On the muxer path
 * the first packets are held in mHeld until startMuxer() has written the header and measured the
 * reordering from the input times; mux() then gives each packet its decode time. The configuration
 * and the input times therefore have to arrive before the packets that depend on them, and close()
 * has to be called to flush held packets and write the trailer.
 */
#include "KX2CliStreamWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace kx2 {
namespace cli {

namespace {

// Packets held before the first is written, to learn how far the encoder
// reorders frames.
constexpr size_t kHeldPackets = 16;

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return text;
}

// Other media types give AV_CODEC_ID_NONE, which is neither AVC nor HEVC, so open() refuses them
// for Annex B.
AVCodecID CodecOf(const std::string& mediaType) {
    if (mediaType == "video/avc") return AV_CODEC_ID_H264;
    if (mediaType == "video/hevc") return AV_CODEC_ID_HEVC;
    if (mediaType == "video/x-vnd.on2.vp8") return AV_CODEC_ID_VP8;
    if (mediaType == "video/x-vnd.on2.vp9") return AV_CODEC_ID_VP9;
    return AV_CODEC_ID_NONE;
}

}  // namespace

KX2CliStreamWriter::~KX2CliStreamWriter() {
    if (mFile) fclose(mFile);
    if (mFormat) {
        // avformat_free_context() does not close the output, so pb is closed first. No trailer is
        // written here; that is left to close().
        if (mFormat->pb) avio_closep(&mFormat->pb);
        avformat_free_context(mFormat);
    }
}

bool KX2CliStreamWriter::open(const std::string& path, StreamFile kind,
                              const std::string& mediaType, uint32_t width, uint32_t height,
                              int rateNum, int rateDen, std::string* error, bool* usage) {
    mPath = path;
    mKind = kind;
    *usage = false;
    const AVCodecID codec = CodecOf(mediaType);
    const bool annexB = codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
    if (kind == StreamFile::kAnnexB && !annexB) {
        *error = path + ": Annex B holds AVC or HEVC, not " + mediaType +
                 " (write .ivf, .webm "
                 "or .mkv)";
        *usage = true;
        return false;
    }
    if (kind == StreamFile::kIvf && annexB) {
        *error = path + ": IVF holds VP8 or VP9, not " + mediaType +
                 " (write .h264/.h265, .mp4 "
                 "or .mkv)";
        *usage = true;
        return false;
    }
    if (kind == StreamFile::kAnnexB) {
        mFile = fopen(path.c_str(), "wb");
        if (!mFile) {
            *error = "cannot write " + path + ": " + strerror(errno);
            return false;
        }
        return true;
    }
    // Only IVF is named outright; for the other kinds the null name lets libavformat choose the
    // muxer from the path's extension.
    int err = avformat_alloc_output_context2(
        &mFormat, nullptr, kind == StreamFile::kIvf ? "ivf" : nullptr, path.c_str());
    if (err < 0 || !mFormat) {
        *error = path + ": " + AvError(err);
        return false;
    }
    mStream = avformat_new_stream(mFormat, nullptr);
    if (!mStream) {
        *error = "out of memory";
        return false;
    }
    mStream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    mStream->codecpar->codec_id = codec;
    mStream->codecpar->width = int(width);
    mStream->codecpar->height = int(height);
    // Microseconds are only a request: avformat_write_header() may replace the time base, which is
    // why mux() rescales to the stream's own.
    mStream->time_base = AVRational{1, 1000000};
    mStream->avg_frame_rate = AVRational{rateNum, rateDen};
    // Only 1 means that the container can hold the codec. Asking before avio_open() means a
    // refused pairing creates no file.
    if (avformat_query_codec(mFormat->oformat, codec, FF_COMPLIANCE_NORMAL) != 1) {
        *error = path + ": " + mFormat->oformat->name + " files do not hold " + mediaType;
        *usage = true;
        return false;
    }
    err = avio_open(&mFormat->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) {
        *error = "cannot write " + path + ": " + AvError(err);
        return false;
    }
    return true;
}

void KX2CliStreamWriter::setConfig(const std::vector<uint8_t>& csd) {
    // The first configuration wins. Once the header is written the extradata is fixed, so later
    // ones are ignored.
    if (!mHeaderDone && mConfig.empty()) mConfig = csd;
}

bool KX2CliStreamWriter::startMuxer(std::string* error) {
    if (!mConfig.empty()) {
        // libavformat frees the extradata with the stream, so it has to come from libav's
        // allocator. The zeroed padding is there for readers that run past the end.
        mStream->codecpar->extradata =
            static_cast<uint8_t*>(av_mallocz(mConfig.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!mStream->codecpar->extradata) {
            *error = "out of memory";
            return false;
        }
        memcpy(mStream->codecpar->extradata, mConfig.data(), mConfig.size());
        mStream->codecpar->extradata_size = int(mConfig.size());
    }
    const int err = avformat_write_header(mFormat, nullptr);
    if (err < 0) {
        *error = mPath + ": " + AvError(err);
        return false;
    }
    mHeaderDone = true;
    // The decode time of the k-th packet is the k-th input time moved back
    // by the deepest reordering seen, so that it never passes the
    // presentation time.
    for (size_t k = 0; k < mHeld.size() && k < mInputTimes.size(); ++k) {
        // Example in ms: inputs 0, 10, 20, 30 and packets presented at 0, 30, 10, 20 differ by 0,
        // -20, 10, 10, so the delay is 10 and the decode times become -10, 0, 10, 20. Without
        // reordering the delay stays 0.
        mDelayUs = std::max(mDelayUs, int64_t(mInputTimes[k]) - int64_t(mHeld[k].ptsUs));
    }
    return true;
}

bool KX2CliStreamWriter::mux(const Packet& packet, std::string* error) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, int(packet.data.size())) < 0) {
        av_packet_free(&pkt);
        *error = "out of memory";
        return false;
    }
    memcpy(pkt->data, packet.data.data(), packet.data.size());
    const AVRational us{1, 1000000};
    // Each packet uses up one input time, in the order the packets come. When none is left, the
    // packet's own presentation time stands in.
    int64_t dts =
        (mInputTimes.empty() ? int64_t(packet.ptsUs) : int64_t(mInputTimes.front())) - mDelayUs;
    if (!mInputTimes.empty()) mInputTimes.pop_front();
    // Reordering deeper than the held packets showed could still put the decode time past the
    // presentation time, so it is capped.
    dts = std::min(dts, int64_t(packet.ptsUs));
    // Muxers want rising decode times: after 20, another 20 becomes 21. INT64_MIN marks that no
    // packet has been written yet.
    if (mLastDts != INT64_MIN && dts <= mLastDts) dts = mLastDts + 1;
    mLastDts = dts;
    pkt->pts = av_rescale_q(int64_t(packet.ptsUs), us, mStream->time_base);
    pkt->dts = av_rescale_q(dts, us, mStream->time_base);
    // The step above can push the decode time past the presentation time, and libavformat rejects
    // such a packet.
    if (pkt->dts > pkt->pts) pkt->dts = pkt->pts;
    pkt->stream_index = mStream->index;
    if (packet.key) pkt->flags |= AV_PKT_FLAG_KEY;
    // This call takes over the packet's data even when it fails, so only the emptied AVPacket is
    // left to free.
    const int err = av_interleaved_write_frame(mFormat, pkt);
    av_packet_free(&pkt);
    if (err < 0) {
        *error = mPath + ": " + AvError(err);
        return false;
    }
    return true;
}

bool KX2CliStreamWriter::write(const uint8_t* data, size_t size, uint64_t ptsUs, bool key,
                               std::string* error) {
    ++mPackets;
    if (mKind == StreamFile::kAnnexB) {
        // Parameter sets first, unless the first picture carries them itself.
        bool ok = true;
        // The first packet is compared with the configuration byte for byte at its start; a match
        // means the sets are already in the stream and a second copy is not written.
        if (!mConfigWritten && !mConfig.empty() &&
            !(size >= mConfig.size() && memcmp(data, mConfig.data(), mConfig.size()) == 0)) {
            ok = fwrite(mConfig.data(), 1, mConfig.size(), mFile) == mConfig.size();
        }
        // Set after the first packet whether or not the sets were written, so a configuration that
        // arrives later is not put in mid-stream.
        mConfigWritten = true;
        ok = ok && fwrite(data, 1, size, mFile) == size;
        if (!ok) *error = "cannot write " + mPath + ": " + strerror(errno);
        return ok;
    }
    Packet packet{std::vector<uint8_t>(data, data + size), ptsUs, key};
    if (!mHeaderDone) {
        mHeld.push_back(std::move(packet));
        // The 16th packet ends the wait: the header goes out, then all 16 in the order they came.
        if (mHeld.size() < kHeldPackets) return true;
        if (!startMuxer(error)) return false;
        for (const Packet& p : mHeld) {
            if (!mux(p, error)) return false;
        }
        mHeld.clear();
        return true;
    }
    return mux(packet, error);
}

bool KX2CliStreamWriter::close(std::string* error) {
    if (mFile) {
        // fclose() flushes buffered data, so a write error such as a full disk may first show
        // here.
        const bool ok = fclose(mFile) == 0;
        mFile = nullptr;
        if (!ok) *error = "cannot write " + mPath + ": " + strerror(errno);
        return ok;
    }
    if (!mFormat) return true;
    // A stream of fewer than 16 packets has never started the muxer, so its header and held
    // packets are written now.
    if (!mHeaderDone) {
        if (!startMuxer(error)) return false;
        for (const Packet& p : mHeld) {
            if (!mux(p, error)) return false;
        }
        mHeld.clear();
    }
    const int err = av_write_trailer(mFormat);
    // This also nulls pb, so the destructor does not close it again.
    avio_closep(&mFormat->pb);
    if (err < 0) {
        *error = mPath + ": " + AvError(err);
        return false;
    }
    return true;
}

}  // namespace cli
}  // namespace kx2
