// The reference for --verify: libavcodec decoding the same access units the
// component gets, directly, into pictures hashed as the component's are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KX2CliDemuxer.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace kx2 {
namespace cli {

struct KX2CliPictureSum {
    uint64_t unit = 0;  // the access unit it was decoded from
    std::string md5;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitDepth = 8;
};

class KX2CliReference {
  public:
    KX2CliReference() = default;
    ~KX2CliReference();
    KX2CliReference(const KX2CliReference&) = delete;
    KX2CliReference& operator=(const KX2CliReference&) = delete;

    bool open(const AVCodecParameters* parameters, std::string* error);
    // Decodes access unit `index`; the pictures it completes are added to
    // pictures(), each with the unit it came from.
    void decode(const KX2CliUnit& unit, uint64_t index);
    // Drains the decoder at the end of the stream.
    void finish();

    const std::vector<KX2CliPictureSum>& pictures() const { return mPictures; }
    // The first picture libavcodec gave that could not be hashed, if any.
    const std::string& failure() const { return mFailure; }

  private:
    void receive();

    AVCodecContext* mContext = nullptr;
    AVPacket* mPacket = nullptr;
    AVFrame* mFrame = nullptr;
    std::vector<KX2CliPictureSum> mPictures;
    std::string mFailure;
};

}  // namespace cli
}  // namespace kx2
