#include "AvEncoder.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace kx2sim {

namespace {

// libavcodec's own lines would drown the tests' output; its errors still
// show, unless the program hushed them further itself.
void QuietLibav() {
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
    });
}

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return text;
}

// A key interval long enough that the encoders place no key frame of their own.
constexpr int kNoFurtherKeyFrames = 1 << 20;

// Constant quality 1..100 onto each encoder's quantizer scale (lower is better).
int QualityToCrf(uint32_t quality, int worst) {
    const uint32_t q = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    return static_cast<int>(worst - (q * uint32_t(worst) + 50) / 100);
}

}  // namespace

bool EncoderConfig::sameExceptBitrate(const EncoderConfig& o) const {
    return codec == o.codec && width == o.width && height == o.height && fpsNum == o.fpsNum &&
           fpsDen == o.fpsDen && constantFrameRate == o.constantFrameRate &&
           rateControl == o.rateControl && quality == o.quality && keyInterval == o.keyInterval &&
           bFrames == o.bFrames && profile == o.profile && tenBit == o.tenBit && level == o.level &&
           highTier == o.highTier && vp8Version == o.vp8Version && entropy == o.entropy &&
           sliceMaxBytes == o.sliceMaxBytes && sliceMaxMbs == o.sliceMaxMbs &&
           intraRefresh == o.intraRefresh && primaries == o.primaries && transfer == o.transfer &&
           matrix == o.matrix && fullRange == o.fullRange;
}

AvEncoder::~AvEncoder() { close(); }

void AvEncoder::close() {
    if (mCtx) avcodec_free_context(&mCtx);
    mPixelFormat = AV_PIX_FMT_NONE;
}

AVRational AvEncoder::timeBase() const { return mCtx ? mCtx->time_base : AVRational{1, 1000000}; }

void AvEncoder::applyRate(AVCodecContext* ctx, int64_t bitrate) const {
    switch (mConfig.rateControl) {
        case EncoderConfig::RateControl::kConstant:
            // libvpx takes equal minimum, maximum and target as constant bitrate.
            ctx->bit_rate = bitrate;
            ctx->rc_min_rate = bitrate;
            ctx->rc_max_rate = bitrate;
            ctx->rc_buffer_size = static_cast<int>(std::min<int64_t>(bitrate, INT32_MAX));
            break;
        case EncoderConfig::RateControl::kVariable:
            // A buffer model keeps the peaks bounded; libx264 also needs one to
            // take a new bitrate while running.
            ctx->bit_rate = bitrate;
            ctx->rc_min_rate = 0;
            ctx->rc_max_rate = 2 * bitrate;
            ctx->rc_buffer_size = static_cast<int>(std::min<int64_t>(2 * bitrate, INT32_MAX));
            break;
        case EncoderConfig::RateControl::kConstantQuality:
            ctx->bit_rate = 0;
            ctx->rc_min_rate = 0;
            ctx->rc_max_rate = 0;
            ctx->rc_buffer_size = 0;
            break;
    }
}

bool AvEncoder::open(const EncoderConfig& config, std::string* error) {
    QuietLibav();
    close();
    mConfig = config;
    const char* name = config.codec == EncodeCodec::kAvc    ? "libx264"
                       : config.codec == EncodeCodec::kHevc ? "libx265"
                                                            : "libvpx";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        if (error) *error = std::string("no encoder ") + name;
        return false;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) {
        if (error) *error = "out of memory";
        return false;
    }
    AVPixelFormat format = AV_PIX_FMT_YUV420P;
    if (config.codec == EncodeCodec::kAvc) format = AV_PIX_FMT_NV12;
    if (config.codec == EncodeCodec::kHevc && config.tenBit) format = AV_PIX_FMT_YUV420P10LE;
    ctx->pix_fmt = format;
    ctx->width = static_cast<int>(config.width);
    ctx->height = static_cast<int>(config.height);
    ctx->framerate = AVRational{static_cast<int>(config.fpsNum), static_cast<int>(config.fpsDen)};
    ctx->time_base = config.constantFrameRate ? av_inv_q(ctx->framerate) : AVRational{1, 1000000};
    // The engine places key frames itself, alike for every encoder (a
    // request restarts the period); with intra refresh the interval is the
    // refresh period instead.
    ctx->gop_size = config.intraRefresh && config.keyInterval ? static_cast<int>(config.keyInterval)
                                                              : kNoFurtherKeyFrames;
    ctx->max_b_frames = config.codec == EncodeCodec::kVp8 ? 0 : static_cast<int>(config.bFrames);
    // One thread: libavcodec's own threads are not sanitizer-clean, and the
    // engine is one piece of hardware.
    ctx->thread_count = 1;
    ctx->color_primaries = static_cast<AVColorPrimaries>(config.primaries);
    ctx->color_trc = static_cast<AVColorTransferCharacteristic>(config.transfer);
    ctx->colorspace = static_cast<AVColorSpace>(config.matrix);
    ctx->color_range = config.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    applyRate(ctx, config.bitrate);

    AVDictionary* options = nullptr;
    std::string params;
    auto param = [&params](const std::string& p) {
        if (!params.empty()) params += ":";
        params += p;
    };
    switch (config.codec) {
        case EncodeCodec::kAvc:
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            av_dict_set(&options, "preset", "veryfast", 0);
            av_dict_set(&options, "tune", "zerolatency", 0);
            av_dict_set(&options, "forced-idr", "1", 0);
            if (!config.profile.empty())
                av_dict_set(&options, "profile", config.profile.c_str(), 0);
            if (!config.level.empty()) ctx->level = std::stoi(config.level);
            if (config.entropy >= 0) {
                av_dict_set(&options, "coder", config.entropy ? "cabac" : "cavlc", 0);
            }
            if (config.intraRefresh) av_dict_set(&options, "intra-refresh", "1", 0);
            if (config.rateControl == EncoderConfig::RateControl::kConstantQuality) {
                av_dict_set_int(&options, "crf", QualityToCrf(config.quality, 51), 0);
            }
            param("scenecut=0");
            if (!config.constantFrameRate) param("force-cfr=0");
            if (config.sliceMaxBytes)
                param("slice-max-size=" + std::to_string(config.sliceMaxBytes));
            if (config.sliceMaxMbs) param("slice-max-mbs=" + std::to_string(config.sliceMaxMbs));
            av_dict_set(&options, "x264-params", params.c_str(), 0);
            break;
        case EncodeCodec::kHevc:
            ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            av_dict_set(&options, "preset", "ultrafast", 0);
            av_dict_set(&options, "tune", "zerolatency", 0);
            av_dict_set(&options, "forced-idr", "1", 0);
            if (!config.profile.empty())
                av_dict_set(&options, "profile", config.profile.c_str(), 0);
            if (config.rateControl == EncoderConfig::RateControl::kConstantQuality) {
                av_dict_set_int(&options, "crf", QualityToCrf(config.quality, 51), 0);
            }
            // A first open the engine retries without the level would print
            // its refusal; what fails for good reaches the trace instead.
            param("log-level=none");
            param("info=0");
            // libx265 keeps a thread pool of its own whatever libavcodec's
            // thread count says.
            param("pools=none");
            param("frame-threads=1");
            param("scenecut=0");
            param("bframes=" + std::to_string(config.bFrames));
            // The low-latency tune looks no frame ahead; B-frames need a few.
            if (config.bFrames) param("rc-lookahead=" + std::to_string(config.bFrames + 1));
            if (!config.level.empty()) {
                param("level-idc=" + config.level);
                param(std::string("high-tier=") + (config.highTier ? "1" : "0"));
            }
            if (config.intraRefresh) param("intra-refresh=1");
            av_dict_set(&options, "x265-params", params.c_str(), 0);
            break;
        case EncodeCodec::kVp8:
            ctx->profile = config.vp8Version;
            // No key frame of libvpx's own choosing.
            ctx->keyint_min = ctx->gop_size;
            av_dict_set(&options, "deadline", "realtime", 0);
            av_dict_set(&options, "cpu-used", "8", 0);
            av_dict_set(&options, "lag-in-frames", "0", 0);
            av_dict_set(&options, "auto-alt-ref", "0", 0);
            break;
    }
    const int err = avcodec_open2(ctx, codec, &options);
    av_dict_free(&options);
    if (err < 0) {
        if (error) *error = std::string(name) + ": " + AvError(err);
        avcodec_free_context(&ctx);
        return false;
    }
    mCtx = ctx;
    mPixelFormat = format;
    return true;
}

bool AvEncoder::setBitrate(int64_t bitrate) {
    if (!mCtx) return false;
    // libx264 picks a new rate up at its next frame; the others only take
    // one when they open.
    if (mConfig.codec != EncodeCodec::kAvc ||
        mConfig.rateControl == EncoderConfig::RateControl::kConstantQuality) {
        return false;
    }
    mConfig.bitrate = bitrate;
    applyRate(mCtx, bitrate);
    return true;
}

bool AvEncoder::send(const AVFrame* frame) { return mCtx && avcodec_send_frame(mCtx, frame) >= 0; }

bool AvEncoder::receive(AVPacket* packet) {
    return mCtx && avcodec_receive_packet(mCtx, packet) == 0;
}

}  // namespace kx2sim
