// Writes decoded pictures: Y4M (planar 4:2:0, playable as it is; 10-bit
// pictures as C420p10) or raw frames, planar (i420) or with interleaved
// chroma (nv12; 10-bit pictures as P010), one after the other.
#pragma once

#include <cstdio>
#include <string>

#include "KX2CliOptions.h"
#include "KX2CliPicture.h"

namespace kx2 {
namespace cli {

class KX2CliPictureWriter {
  public:
    KX2CliPictureWriter() = default;
    ~KX2CliPictureWriter();
    KX2CliPictureWriter(const KX2CliPictureWriter&) = delete;
    KX2CliPictureWriter& operator=(const KX2CliPictureWriter&) = delete;

    bool open(const std::string& path, PictureFile kind, bool nv12, int rateNum, int rateDen,
              std::string* error);
    // False with a reason when the picture cannot be written (a Y4M file
    // holds one size and depth).
    bool write(const KX2CliPicture& picture, std::string* error);
    bool close(std::string* error);

  private:
    std::string mPath;
    FILE* mFile = nullptr;
    PictureFile mKind = PictureFile::kNone;
    bool mNv12 = false;
    int mRateNum = 30;
    int mRateDen = 1;
    bool mHeaderDone = false;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mBitDepth = 0;
};

}  // namespace cli
}  // namespace kx2
