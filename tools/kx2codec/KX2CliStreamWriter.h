// Writes an encoder's output: Annex B for AVC and HEVC as it comes, or
// through libavformat into IVF, MP4 or Matroska/WebM, with the codec
// configuration as the stream's extradata and decode time stamps derived
// from the input frames' times.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "KX2CliOptions.h"

struct AVFormatContext;
struct AVStream;

namespace kx2 {
namespace cli {

class KX2CliStreamWriter {
  public:
    KX2CliStreamWriter() = default;
    ~KX2CliStreamWriter();
    KX2CliStreamWriter(const KX2CliStreamWriter&) = delete;
    KX2CliStreamWriter& operator=(const KX2CliStreamWriter&) = delete;

    // False with a reason when `kind` cannot hold the media type or the file
    // cannot be made; `usage` tells the two apart.
    bool open(const std::string& path, StreamFile kind, const std::string& mediaType,
              uint32_t width, uint32_t height, int rateNum, int rateDen, std::string* error,
              bool* usage);
    // The time stamp of each frame given to the encoder, in order.
    void addInputTime(uint64_t us) { mInputTimes.push_back(us); }
    // Parameter sets the encoder gave as configuration.
    void setConfig(const std::vector<uint8_t>& csd);
    bool write(const uint8_t* data, size_t size, uint64_t ptsUs, bool key, std::string* error);
    bool close(std::string* error);

  private:
    struct Packet {
        std::vector<uint8_t> data;
        uint64_t ptsUs;
        bool key;
    };
    bool startMuxer(std::string* error);
    bool mux(const Packet& packet, std::string* error);

    std::string mPath;
    StreamFile mKind = StreamFile::kNone;
    FILE* mFile = nullptr;
    AVFormatContext* mFormat = nullptr;
    AVStream* mStream = nullptr;
    bool mHeaderDone = false;
    std::vector<uint8_t> mConfig;
    bool mConfigWritten = false;
    std::deque<uint64_t> mInputTimes;
    std::vector<Packet> mHeld;  // until the reordering depth is known
    int64_t mDelayUs = 0;
    uint64_t mPackets = 0;
    int64_t mLastDts = INT64_MIN;
};

}  // namespace cli
}  // namespace kx2
