// One decoded picture as the client keeps it: the visible (cropped) samples
// in planar 4:2:0 order, 8 bits a sample or 16 (little-endian) for deeper
// pictures, read from a component's graphic block or from a reference frame,
// so that both sides hash the same bytes.
#pragma once

#include <C2Buffer.h>

#include <cstdint>
#include <string>
#include <vector>

struct AVFrame;

namespace kx2 {
namespace cli {

class KX2CliPicture {
  public:
    // Reads the cropped picture of a component's output block through its
    // gralloc handle; false with a reason when it cannot be read.
    bool readBlock(const C2ConstGraphicBlock& block, std::string* error);
    // Copies a libavcodec frame (4:2:0, 8 or 10 bits).
    bool readFrame(const AVFrame& frame, std::string* error);

    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    uint32_t bitDepth() const { return mBitDepth; }
    uint32_t chromaWidth() const { return (mWidth + 1) / 2; }
    uint32_t chromaHeight() const { return (mHeight + 1) / 2; }
    uint32_t bytesPerSample() const { return mBitDepth > 8 ? 2 : 1; }
    // Plane 0 Y, 1 Cb, 2 Cr: rows of width (or chroma width) samples.
    const std::vector<uint8_t>& plane(int i) const { return mPlanes[i]; }
    // The MD5 of the three planes, in hex.
    std::string md5() const;

  private:
    void resize(uint32_t width, uint32_t height, uint32_t bitDepth);
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mBitDepth = 8;
    std::vector<uint8_t> mPlanes[3];
};

}  // namespace cli
}  // namespace kx2
