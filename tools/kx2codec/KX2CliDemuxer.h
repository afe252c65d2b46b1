// Reads the video stream of a file with libavformat and hands out its access
// units as a hardware decoder takes them: Annex B for AVC and HEVC (MP4-style
// parameter sets converted by libavcodec's bitstream filters), one frame per
// unit for VP8 and VP9, each with its time stamp in microseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AVBSFContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVPacket;

namespace kx2 {
namespace cli {

struct KX2CliUnit {
    std::vector<uint8_t> bytes;
    uint64_t timestampUs = 0;
    bool timed = false;  // the file gave the time; otherwise one frame period a unit
    bool key = false;
};

class KX2CliDemuxer {
  public:
    KX2CliDemuxer() = default;
    ~KX2CliDemuxer();
    KX2CliDemuxer(const KX2CliDemuxer&) = delete;
    KX2CliDemuxer& operator=(const KX2CliDemuxer&) = delete;

    // False with a one-line reason when the file has no video stream that
    // can be read.
    bool open(const std::string& path, std::string* error);

    // The Codec2 media type of the stream's codec; empty for a codec no
    // component of this library could decode.
    std::string mediaType() const;
    // libavcodec's name of the codec ("h264").
    std::string codecName() const;
    // The stream's parameters as its units come out (after the filter).
    const AVCodecParameters* parameters() const;
    uint32_t width() const;
    uint32_t height() const;
    // Frames per second as a fraction (30/1 when the file says nothing).
    void frameRate(int* num, int* den) const;

    enum class Read { kUnit, kEnd, kError };
    Read next(KX2CliUnit* unit, std::string* error);

  private:
    Read take(AVPacket* pkt, KX2CliUnit* unit);

    AVFormatContext* mFormat = nullptr;
    AVBSFContext* mFilter = nullptr;
    AVPacket* mPacket = nullptr;
    int mStream = -1;
    bool mDrained = false;  // the filter was sent the end of the stream
    int64_t mStart = 0;     // the first time stamp, in the stream's time base
    bool mStartKnown = false;
    uint64_t mUnits = 0;
};

}  // namespace cli
}  // namespace kx2
