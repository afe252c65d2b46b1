// Allocators of new KX2Buffers from a Codec2 block pool: bitstream buffers of
// a set size, and pictures of a set resolution and pixel format. A pool is
// configured by its owner before it allocates and takes no lock; buffers it
// handed out hold their own blocks and do not depend on it afterwards.
#pragma once

#include <C2Buffer.h>

#include <cstdint>
#include <memory>

#include "runtime/KX2Buffer.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2LinearBufferPool {
  public:
    static constexpr uint32_t kDefaultBufferSize = 4096;

    KX2LinearBufferPool(std::shared_ptr<C2BlockPool> pool, uint64_t usage);

    KX2Status setBufferSize(uint32_t size);
    // A pool that allocates secure buffers keeps doing so.
    KX2Status setUsage(uint64_t usage);
    KX2Status allocate(std::shared_ptr<KX2Buffer>* out);

    uint32_t bufferSize() const { return mBufferSize; }
    uint64_t usage() const { return mUsage; }

  private:
    std::shared_ptr<C2BlockPool> mPool;
    uint64_t mUsage;
    uint32_t mBufferSize = kDefaultBufferSize;
};

class KX2GraphicBufferPool {
  public:
    KX2GraphicBufferPool(std::shared_ptr<C2BlockPool> pool, bool secure);

    KX2Status setResolution(uint32_t width, uint32_t height);
    KX2Status setFormat(uint32_t format);
    KX2Status setUsage(uint64_t usage);
    KX2Status allocate(std::shared_ptr<KX2Buffer>* out);

    bool isSecure() const { return mSecure; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    uint32_t format() const { return mFormat; }
    uint64_t usage() const { return mUsage; }

  private:
    bool mSecure;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mFormat = 0;
    uint64_t mUsage = 0;
    std::shared_ptr<C2BlockPool> mPool;
};

}  // namespace kx2
