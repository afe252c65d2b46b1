// Reads a Y4M file of 8-bit 4:2:0 pictures: the size and rate from its
// header, then one frame at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kx2 {
namespace cli {

class KX2CliY4mReader {
  public:
    KX2CliY4mReader() = default;
    ~KX2CliY4mReader();
    KX2CliY4mReader(const KX2CliY4mReader&) = delete;
    KX2CliY4mReader& operator=(const KX2CliY4mReader&) = delete;

    bool open(const std::string& path, std::string* error);
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    int rateNum() const { return mRateNum; }
    int rateDen() const { return mRateDen; }

    enum class Read { kFrame, kEnd, kError };
    // The next frame's planes, Y then Cb then Cr, rows without padding.
    Read next(std::vector<uint8_t>* frame, std::string* error);

  private:
    std::string mPath;
    FILE* mFile = nullptr;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    int mRateNum = 30;
    int mRateDen = 1;
    uint64_t mFrames = 0;
};

}  // namespace cli
}  // namespace kx2
