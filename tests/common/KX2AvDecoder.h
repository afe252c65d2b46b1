// A reference decoder for encoder runs: libavcodec's H.264, HEVC or VP8
// decoder, one thread, pictures handed back as 8-bit 4:2:0 with what the
// stream says about them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/KX2TestPictures.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kx2test {

struct DecodedPicture {
    I420 picture;     // ten-bit samples are shifted down to eight
    int64_t pts = 0;  // the pts of the packet it came from
    bool key = false;
    int bitDepth = 8;
    // The color description the stream carries (H.273 codes).
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    bool fullRange = false;
};

class AvDecoder {
  public:
    // `codec`: "h264", "hevc" or "vp8".
    explicit AvDecoder(const std::string& codec);
    ~AvDecoder();
    AvDecoder(const AvDecoder&) = delete;
    AvDecoder& operator=(const AvDecoder&) = delete;

    // Opens the decoder, with the stream's parameter sets as its extradata
    // when given; false when it refuses them.
    bool open(const std::vector<uint8_t>& extradata = {});
    // Decodes one packet; the pictures it completes are appended. False when
    // the decoder rejects the packet.
    bool decode(const std::vector<uint8_t>& packet, int64_t pts, std::vector<DecodedPicture>* out);
    // The pictures still inside the decoder.
    bool drain(std::vector<DecodedPicture>* out);

    // The profile and level the stream declares (libavcodec's numbering:
    // the profile_idc and level_idc of AVC and HEVC).
    int profile() const;
    int level() const;

  private:
    bool receive(std::vector<DecodedPicture>* out);

    std::string mCodec;
    AVCodecContext* mCtx = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
};

}  // namespace kx2test
