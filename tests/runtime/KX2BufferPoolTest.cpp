/*
 * Checks how the linear and graphic buffer pools turn their settings into block requests, and what
 * the caller sees when an allocation fails. ScriptedPool sits between a pool under test and the
 * platform's basic pools: it notes the capacity, format and usage it receives, then either fails
 * with its fixed status or forwards the request. The success tests change settings between
 * allocations and compare the recorded request with the resulting buffer. The failure tests mostly
 * start with a non-null output pointer, so that a null afterwards proves that allocate cleared it.
 */
#include <C2PlatformSupport.h>
#include <gtest/gtest.h>

#include "common/KX2TestUtil.h"
#include "runtime/KX2BufferPool.h"

namespace {

using kx2test::BlockPool;

using namespace kx2;

// Records what it is asked for and answers with a set status.
class ScriptedPool : public C2BlockPool {
  public:
    explicit ScriptedPool(c2_status_t status) : mStatus(status) {}
    local_id_t getLocalId() const override { return PLATFORM_START; }
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override {
        lastCapacity = capacity;
        lastUsage = usage.expected;
        // The request is noted before the status is looked at, so a pool set to fail still shows
        // what it was asked for.
        if (mStatus != C2_OK) return mStatus;
        return mReal->fetchLinearBlock(capacity, usage, block);
    }
    c2_status_t fetchGraphicBlock(uint32_t w, uint32_t h, uint32_t format, C2MemoryUsage usage,
                                  std::shared_ptr<C2GraphicBlock>* block) override {
        lastUsage = usage.expected;
        lastFormat = format;
        if (mStatus != C2_OK) return mStatus;
        return mGraphic->fetchGraphicBlock(w, h, format, usage, block);
    }
    uint32_t lastCapacity = 0;
    uint32_t lastFormat = 0;
    // Written by both fetch methods, while lastCapacity belongs to the linear one and lastFormat
    // to the graphic one.
    uint64_t lastUsage = 0;

  private:
    c2_status_t mStatus;
    // With C2_OK the request goes on to a basic platform pool, so the tests get blocks with usable
    // handles and not mocks.
    std::shared_ptr<C2BlockPool> mReal = BlockPool(C2BlockPool::BASIC_LINEAR);
    std::shared_ptr<C2BlockPool> mGraphic = BlockPool(C2BlockPool::BASIC_GRAPHIC);
};

TEST(KX2LinearBufferPool, AllocatesBlocksOfTheSetSize) {
    auto scripted = std::make_shared<ScriptedPool>(C2_OK);
    KX2LinearBufferPool pool(scripted, MemoryUsage::CPU_READ);
    std::shared_ptr<KX2Buffer> out;
    ASSERT_EQ(KX2_OK, pool.allocate(&out));
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1u, out->type());
    EXPECT_TRUE(out->linear()->valid());
    // No size was set yet, so 4096 is the capacity a new linear pool starts with.
    EXPECT_EQ(4096u, out->linear()->capacity());
    EXPECT_EQ(4096u, out->linear()->size());
    EXPECT_EQ(MemoryUsage::CPU_READ, out->linear()->usage());
    EXPECT_EQ(MemoryUsage::CPU_READ, scripted->lastUsage);

    ASSERT_EQ(KX2_OK, pool.setBufferSize(100000));
    std::shared_ptr<KX2Buffer> big;
    ASSERT_EQ(KX2_OK, pool.allocate(&big));
    EXPECT_EQ(100000u, big->linear()->capacity());
    EXPECT_EQ(100000u, scripted->lastCapacity);
    // Earlier buffers do not depend on the pool.
    EXPECT_EQ(4096u, out->linear()->capacity());
}

TEST(KX2LinearBufferPool, UsageKeepsTheSecureBit) {
    struct Case {
        uint64_t initial, set, want;
    };
    // Bit 0x2 survives from the initial usage and the other bits come from setUsage: 0x2 then
    // 0x10000 gives 0x10002, while 0x3 then 0x0 gives 0x2, because bit 0x1 is dropped.
    const Case cases[] = {{0x2, 0x10000, 0x10002}, {0, 0x10000, 0x10000}, {0x3, 0x0, 0x2}};
    for (const auto& c : cases) {
        KX2LinearBufferPool pool(BlockPool(C2BlockPool::BASIC_LINEAR), c.initial);
        ASSERT_EQ(KX2_OK, pool.setUsage(c.set));
        EXPECT_EQ(c.want, pool.usage());
    }
}

TEST(KX2LinearBufferPool, Failures) {
    kx2host::LogCapture logs;
    KX2LinearBufferPool none(nullptr, 0);
    // The pool is null here as well, so KX2_ERROR instead of KX2_NO_INIT shows that the output
    // pointer is checked first.
    EXPECT_EQ(KX2_ERROR, none.allocate(nullptr));
    // A non-null KX2Buffer around a null block is enough as a marker: it is put into the output
    // before a failing call and has to be gone afterwards.
    auto held = std::make_shared<KX2Buffer>(std::shared_ptr<C2LinearBlock>(), 0);
    std::shared_ptr<KX2Buffer> out = held;
    EXPECT_EQ(KX2_NO_INIT, none.allocate(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Buf",
                              "KX2LinearBufferPool::allocate: No pool to allocate!"));

    KX2LinearBufferPool zero(BlockPool(C2BlockPool::BASIC_LINEAR), 0);
    zero.setBufferSize(0);
    out = held;
    EXPECT_EQ(KX2_NO_INIT, zero.allocate(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Buf",
                              "KX2LinearBufferPool::allocate: buffer-size not provided!"));

    KX2LinearBufferPool failing(std::make_shared<ScriptedPool>(C2_NO_MEMORY), 0x10000);
    out = held;
    // The status of the block pool is translated, not flattened into a general error. The logged
    // size is the default 4096, and usage 0x10000 is printed in hex without a prefix.
    EXPECT_EQ(KX2_NO_MEMORY, failing.allocate(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Buf",
                              "allocate: failed to allocate linear block sz(4096)/usage*(10000)"));
}

TEST(KX2GraphicBufferPool, AllocatesPicturesOfTheSetGeometry) {
    auto scripted = std::make_shared<ScriptedPool>(C2_OK);
    KX2GraphicBufferPool pool(scripted, true);
    EXPECT_TRUE(pool.isSecure());
    ASSERT_EQ(KX2_OK, pool.setResolution(1920, 1080));
    ASSERT_EQ(KX2_OK, pool.setFormat(PixFormat::ORNYX_NV12_RAKZ));
    ASSERT_EQ(KX2_OK, pool.setUsage(0x10000));
    ASSERT_EQ(KX2_OK, pool.setUsage(0x20010000));  // replaces, whatever the secure flag
    EXPECT_EQ(0x20010000u, pool.usage());
    std::shared_ptr<KX2Buffer> out;
    ASSERT_EQ(KX2_OK, pool.allocate(&out));
    EXPECT_EQ(0x20010000u, scripted->lastUsage);
    EXPECT_EQ(3u, out->type());
    ASSERT_TRUE(out->graphic()->valid());
    EXPECT_EQ(1920u, out->graphic()->width());
    EXPECT_EQ(1080u, out->graphic()->height());
    EXPECT_EQ(PixFormat::ORNYX_NV12_RAKZ, out->graphic()->format());

    // Reconfigured between allocations, as on a resolution change.
    pool.setResolution(3840, 2160);
    pool.setFormat(PixFormat::TP10_RAKZ);
    std::shared_ptr<KX2Buffer> uhd;
    ASSERT_EQ(KX2_OK, pool.allocate(&uhd));
    EXPECT_EQ(3840u, uhd->graphic()->width());
    EXPECT_EQ(PixFormat::TP10_RAKZ, uhd->graphic()->format());
    // The first picture keeps its own size after the pool has moved on to 3840x2160.
    EXPECT_EQ(1920u, out->graphic()->width());
}

TEST(KX2GraphicBufferPool, Failures) {
    kx2host::LogCapture logs;
    auto held = std::make_shared<KX2Buffer>(std::shared_ptr<C2GraphicBlock>());
    KX2GraphicBufferPool noFormat(BlockPool(C2BlockPool::BASIC_GRAPHIC), false);
    // A resolution alone is not enough: without a pixel format allocate stops before it asks the
    // block pool.
    noFormat.setResolution(640, 480);
    std::shared_ptr<KX2Buffer> out = held;
    EXPECT_EQ(KX2_NO_INIT, noFormat.allocate(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(logs.contains(
        ANDROID_LOG_ERROR, "KX2Buf",
        "KX2GraphicBufferPool::allocate: resolution and pixel-format not specified!"));
    EXPECT_EQ(KX2_ERROR, noFormat.allocate(nullptr));

    KX2GraphicBufferPool none(nullptr, false);
    out = held;
    // Neither resolution nor format is set on this pool, yet the message is about the missing
    // pool, so that check comes before the geometry check.
    EXPECT_EQ(KX2_NO_INIT, none.allocate(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Buf",
                              "KX2GraphicBufferPool::allocate: No pool to allocate!"));

    KX2GraphicBufferPool failing(std::make_shared<ScriptedPool>(C2_TIMED_OUT), false);
    failing.setResolution(640, 480);
    failing.setFormat(PixFormat::YV12);
    failing.setUsage(0x4);
    out = held;
    // The log prints width and height in decimal but format and usage in hex, hence 32315659 for
    // YV12.
    EXPECT_EQ(KX2_TIMED_OUT, failing.allocate(&out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(logs.contains(
        ANDROID_LOG_ERROR, "KX2Buf",
        "allocate: failed to alloc graphic block w(640)/h(480)/f(32315659)/usage(4)"));

    // A format the allocator cannot lay out comes back with its status.
    KX2GraphicBufferPool unknown(BlockPool(C2BlockPool::BASIC_GRAPHIC), false);
    unknown.setResolution(64, 64);
    unknown.setFormat(0x1234);
    EXPECT_EQ(KX2_BAD_VALUE, unknown.allocate(&out));
}

}  // namespace
