// One libavcodec encoder (libx264, libx265 or libvpx) opened for a set of
// settings: frames in, packets out in decode order. The real encode engine
// owns one and drives it from its worker thread only.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kx2sim {

enum class EncodeCodec { kAvc, kHevc, kVp8 };

// What the encoder is opened with, taken from the controls and formats the
// codec set.
struct EncoderConfig {
    enum class RateControl { kVariable, kConstant, kConstantQuality };

    EncodeCodec codec = EncodeCodec::kAvc;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fpsNum = 30;  // frames per second = fpsNum / fpsDen
    uint32_t fpsDen = 1;
    // Constant frame rate: rate control sees frames at the nominal rate;
    // otherwise it sees the frames' own time stamps.
    bool constantFrameRate = true;
    RateControl rateControl = RateControl::kVariable;
    int64_t bitrate = 0;       // bits per second
    uint32_t quality = 50;     // 1..100, constant-quality mode
    uint32_t keyInterval = 0;  // frames from one key frame to the next; 0: the first only
    uint32_t bFrames = 0;
    std::string profile;         // libx264 / libx265 profile name, empty for the default
    bool tenBit = false;         // HEVC Main10: the frames go in as 10-bit samples
    std::string level;           // AVC level_idc, HEVC level ("4.1"), empty for none
    bool highTier = false;       // HEVC
    int vp8Version = 0;          // 0..3
    int entropy = -1;            // AVC: -1 the preset's, 0 CAVLC, 1 CABAC
    uint32_t sliceMaxBytes = 0;  // AVC
    uint32_t sliceMaxMbs = 0;    // AVC
    bool intraRefresh = false;   // AVC and HEVC: periodic intra refresh for key frames
    // H.273 color description codes; 2 (unspecified) leaves it out of the stream.
    uint32_t primaries = 2;
    uint32_t transfer = 2;
    uint32_t matrix = 2;
    bool fullRange = false;

    // Everything but the bitrate, which some encoders take while running.
    bool sameExceptBitrate(const EncoderConfig& other) const;
};

class AvEncoder {
  public:
    AvEncoder() = default;
    ~AvEncoder();
    AvEncoder(const AvEncoder&) = delete;
    AvEncoder& operator=(const AvEncoder&) = delete;

    // Opens an encoder for `config`; false (with the reason) when libavcodec
    // refuses it.
    bool open(const EncoderConfig& config, std::string* error);
    void close();
    bool isOpen() const { return mCtx != nullptr; }
    const EncoderConfig& config() const { return mConfig; }

    // The format frames must come in: NV12 for libx264, planar 4:2:0 (8- or
    // 10-bit) for the others.
    AVPixelFormat pixelFormat() const { return mPixelFormat; }
    // The time base of the frames' pts.
    AVRational timeBase() const;

    // A new bitrate from the next frame on; false when this encoder cannot
    // change it while running (the engine then opens a new one).
    bool setBitrate(int64_t bitrate);

    // Sends one frame, or null to drain. False on an encoder error.
    bool send(const AVFrame* frame);
    // The next finished packet; false when none is ready (or after the drain,
    // none is left).
    bool receive(AVPacket* packet);

    // The parameter sets (Annex B), empty for VP8.
    const uint8_t* extradata() const { return mCtx ? mCtx->extradata : nullptr; }
    size_t extradataSize() const { return mCtx ? static_cast<size_t>(mCtx->extradata_size) : 0; }

  private:
    void applyRate(AVCodecContext* ctx, int64_t bitrate) const;

    AVCodecContext* mCtx = nullptr;
    EncoderConfig mConfig;
    AVPixelFormat mPixelFormat = AV_PIX_FMT_NONE;
};

}  // namespace kx2sim
