// Fetches Codec2 blocks from a shared C2BlockPool and wraps each one in a KX2Buffer, in a linear
// and a graphic variant. The setters only store values for the next allocate() to read, so they do
// not change the blocks of buffers already handed out. allocate() checks its output pointer, then
// the pool, then the configured size or geometry, and asks the block pool only when all are
// present. Except for a null output pointer, a failed call leaves the output empty.
#define LOG_TAG "KX2Buf"

#include "runtime/KX2BufferPool.h"

#include <cinttypes>

#include "runtime/KX2Log.h"
#include "runtime/KX2Recycler.h"

namespace kx2 {

KX2LinearBufferPool::KX2LinearBufferPool(std::shared_ptr<C2BlockPool> pool, uint64_t usage)
    : mPool(std::move(pool)), mUsage(usage) {}

KX2Status KX2LinearBufferPool::setBufferSize(uint32_t size) {
    mBufferSize = size;
    return KX2_OK;
}

KX2Status KX2LinearBufferPool::setUsage(uint64_t usage) {
    // The protected bit is sticky: it is carried over from the old usage, so passing 0 does not
    // make a secure pool a plain one. The other bits come from the argument alone.
    mUsage = usage | (mUsage & MemoryUsage::HW_PROTECTED);
    return KX2_OK;
}

KX2Status KX2LinearBufferPool::allocate(std::shared_ptr<KX2Buffer>* out) {
    if (!out) {
        KX2_LOGE("KX2LinearBufferPool::allocate: null output");
        return KX2_ERROR;
    }
    if (!mPool) {
        KX2_LOGE("KX2LinearBufferPool::allocate: No pool to allocate!");
        out->reset();
        return KX2_NO_INIT;
    }
    // The size starts at kDefaultBufferSize, so only an explicit setBufferSize(0) leads here.
    if (mBufferSize == 0) {
        KX2_LOGE("KX2LinearBufferPool::allocate: buffer-size not provided!");
        out->reset();
        return KX2_NO_INIT;
    }
    out->reset();
    std::shared_ptr<C2LinearBlock> block;
    const c2_status_t status = mPool->fetchLinearBlock(mBufferSize, C2MemoryUsage(mUsage), &block);
    if (status != C2_OK) {
        KX2_LOGE("%s: failed to allocate linear block sz(%u)/usage*(%" PRIx64 ")", "allocate",
                 mBufferSize, mUsage);
        // The Codec2 code is passed through by a cast, so callers can receive c2_status_t values
        // besides the KX2 ones.
        return static_cast<KX2Status>(status);
    }
    if (!block) {
        // A pool that reports success must hand out a block.
        KX2_LOGE("%s: failed to allocate linear block sz(%u)/usage*(%" PRIx64 ")", "allocate",
                 mBufferSize, mUsage);
        return KX2_NO_MEMORY;
    }
    *out = MakeRecycled<KX2Buffer>(std::move(block), mUsage);
    return KX2_OK;
}

KX2GraphicBufferPool::KX2GraphicBufferPool(std::shared_ptr<C2BlockPool> pool, bool secure)
    : mSecure(secure), mPool(std::move(pool)) {}

KX2Status KX2GraphicBufferPool::setResolution(uint32_t width, uint32_t height) {
    mWidth = width;
    mHeight = height;
    return KX2_OK;
}

KX2Status KX2GraphicBufferPool::setFormat(uint32_t format) {
    mFormat = format;
    return KX2_OK;
}

KX2Status KX2GraphicBufferPool::setUsage(uint64_t usage) {
    mUsage = usage;
    return KX2_OK;
}

KX2Status KX2GraphicBufferPool::allocate(std::shared_ptr<KX2Buffer>* out) {
    if (!out) {
        KX2_LOGE("KX2GraphicBufferPool::allocate: null output");
        return KX2_ERROR;
    }
    if (!mPool) {
        KX2_LOGE("KX2GraphicBufferPool::allocate: No pool to allocate!");
        out->reset();
        return KX2_NO_INIT;
    }
    // One zero among the three is enough to refuse: 1920x1080 with format 0 stops here. All start
    // at 0, so setResolution() and setFormat() must both come first.
    if (mWidth == 0 || mHeight == 0 || mFormat == 0) {
        KX2_LOGE("KX2GraphicBufferPool::allocate: resolution and pixel-format not specified!");
        out->reset();
        return KX2_NO_INIT;
    }
    out->reset();
    std::shared_ptr<C2GraphicBlock> block;
    const c2_status_t status =
        mPool->fetchGraphicBlock(mWidth, mHeight, mFormat, C2MemoryUsage(mUsage), &block);
    if (status != C2_OK || !block) {
        KX2_LOGE("%s: failed to alloc graphic block w(%u)/h(%u)/f(%x)/usage(%" PRIx64 ")",
                 "allocate", mWidth, mHeight, mFormat, mUsage);
        // Success without a block carries no error code of its own, so KX2_NO_MEMORY is reported
        // for it.
        return status != C2_OK ? static_cast<KX2Status>(status) : KX2_NO_MEMORY;
    }
    *out = MakeRecycled<KX2Buffer>(std::move(block));
    return KX2_OK;
}

}  // namespace kx2
