// The Codec2 block stand-in: memfd blocks that any holder of the descriptor
// can map, gralloc-style handles and the basic pools.
#include <C2AllocatorGralloc.h>
#include <C2ParamDef.h>
#include <C2PlatformSupport.h>
#include <fcntl.h>
#include <gralloc_priv.h>
#include <gtest/gtest.h>
#include <kx2host/host_memory.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/KX2TestUtil.h"

namespace {

using kx2test::BlockPool;

// Fetches linear and graphic blocks from the basic pools and checks them from outside, through
// views, handle fields, descriptor sizes and counts of host memory calls. A typical test asks
// BlockPool for a pool, fetches a block, then follows its handle or a share to the memory
// underneath. Counts are compared with a snapshot taken just before the step under test, so
// earlier allocations do not matter. Later tests cover who owns a native handle's descriptors and
// how a buffer replaces its infos. The size helper gives -1 when fstat fails, so a bad descriptor
// fails the size checks.
off_t FdSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

TEST(C2BlockPool, LocalIds) {
    EXPECT_EQ(C2BlockPool::BASIC_LINEAR, BlockPool(C2BlockPool::BASIC_LINEAR)->getLocalId());
    EXPECT_EQ(C2BlockPool::BASIC_GRAPHIC, BlockPool(C2BlockPool::BASIC_GRAPHIC)->getLocalId());
    std::shared_ptr<C2BlockPool> pool;
    // An unknown id and a missing out pointer are different errors: the first is C2_NOT_FOUND with
    // the pointer left null, the second C2_BAD_VALUE.
    EXPECT_EQ(C2_NOT_FOUND, android::GetCodec2BlockPool(7, nullptr, &pool));
    EXPECT_EQ(nullptr, pool);
    EXPECT_EQ(C2_BAD_VALUE, android::GetCodec2BlockPool(0, nullptr, nullptr));
}

TEST(C2BlockPool, LinearBlockIsSharedMemory) {
    auto pool = BlockPool(C2BlockPool::BASIC_LINEAR);
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(C2_OK, pool->fetchLinearBlock(1000, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, block->offset());
    EXPECT_EQ(1000u, block->size());
    ASSERT_NE(nullptr, block->handle());
    ASSERT_GE(block->handle()->numFds, 1);
    // A native handle stores its descriptors ahead of its ints, so data[0] is the memory's
    // descriptor. It still belongs to the block and must not be closed here.
    const int fd = block->handle()->data[0];
    EXPECT_GE(FdSize(fd), 1000);

    // Written through the block's view, read through an independent mapping.
    {
        C2WriteView view = block->map().get();
        ASSERT_EQ(C2_OK, view.error());
        memcpy(view.data() + 10, "kx2", 3);
    }
    // This mapping is made from the descriptor alone, so finding the bytes at offset 10 proves
    // that the view wrote into the shared memory and not into a copy.
    void* base = mmap(nullptr, 1000, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(MAP_FAILED, base);
    EXPECT_EQ(0, memcmp(static_cast<uint8_t*>(base) + 10, "kx2", 3));
    munmap(base, 1000);

    // The share asks for 2000 bytes from offset 10 of a 1000-byte block and gets 1000 - 10 = 990.
    // It starts where "kx2" was written, so its view begins with those bytes.
    C2ConstLinearBlock shared = block->share(10, 2000, C2Fence());
    EXPECT_EQ(10u, shared.offset());
    EXPECT_EQ(990u, shared.size());  // clipped to the block
    C2ReadView read = shared.map().get();
    ASSERT_NE(nullptr, read.data());
    EXPECT_EQ(0, memcmp(read.data(), "kx2", 3));
    // A linear sub-block's offset counts from the start of the share, while offset() reports it
    // from the start of the block: 10 + 1 = 11.
    C2ConstLinearBlock sub = shared.subBlock(1, 1);
    EXPECT_EQ(11u, sub.offset());
    EXPECT_EQ(1u, sub.size());

    auto buffer = C2Buffer::CreateLinearBuffer(shared);
    EXPECT_EQ(C2BufferData::LINEAR, buffer->data().type());
    ASSERT_EQ(1u, buffer->data().linearBlocks().size());

    // The pointer still holds the earlier block here, so the null check after it shows that a
    // failed fetch clears its result.
    EXPECT_EQ(C2_BAD_VALUE, pool->fetchLinearBlock(0, C2MemoryUsage(), &block));
    EXPECT_EQ(nullptr, block);
    std::shared_ptr<C2GraphicBlock> gfx;
    EXPECT_EQ(C2_OMITTED, pool->fetchGraphicBlock(16, 16, GRALLOC_FMT_YV12, C2MemoryUsage(), &gfx));
}

// One row of the layout table: the request, then the handle fields expected for it. Rows are
// filled by position, so the member order matters. A size of 0 means the exact size is not
// compared, and storedFormat is separate because the handle may hold another format than the one
// requested, as for GRALLOC_FMT_RGBA8888_RAKZ.
struct LayoutCase {
    uint32_t format, width, height;
    uint32_t stride, slice, size, storedFormat, flags;
};

// A block's memory goes back to its pool when the last block over it goes;
// a fetch of the same kind takes it back without a new allocation, a fetch of
// another kind allocates.
TEST(C2BlockPool, FreedBlocksComeBackForTheSameRequest) {
    const C2MemoryUsage usage(C2MemoryUsage::CPU_READ);
    auto linear = BlockPool(C2BlockPool::BASIC_LINEAR);
    auto graphic = BlockPool(C2BlockPool::BASIC_GRAPHIC);
    std::shared_ptr<C2LinearBlock> a;
    ASSERT_EQ(C2_OK, linear->fetchLinearBlock(4096, usage, &a));
    std::shared_ptr<C2GraphicBlock> g;
    ASSERT_EQ(C2_OK, graphic->fetchGraphicBlock(64, 32, GRALLOC_FMT_ORNYX_NV12, usage, &g));
    // These pointers serve only as identities to compare with later handles; they are not
    // dereferenced once their blocks are released.
    const C2Handle* const memoryOfA = a->handle();
    const C2Handle* const memoryOfG = g->handle();

    // A share outlives its block: the memory waits for it.
    C2ConstLinearBlock share = a->share(0, 16, C2Fence());
    a.reset();
    std::shared_ptr<C2LinearBlock> b;
    ASSERT_EQ(C2_OK, linear->fetchLinearBlock(4096, usage, &b));
    EXPECT_NE(b->handle(), memoryOfA) << "memory still shared is not handed out again";
    // This assignment drops the last hold on the first block's memory, which can now be reused,
    // and takes a hold on the second's. After b is reset below, only the first memory is free for
    // a 4096-byte fetch.
    share = b->share(0, 1, C2Fence());
    g.reset();

    // Taken before both repeat fetches, so the equal count at the end covers the linear and the
    // graphic one together.
    const kx2host::HostMemoryCalls before = kx2host::HostMemoryCallCounts();
    b.reset();  // its memory stays with the share
    ASSERT_EQ(C2_OK, linear->fetchLinearBlock(4096, usage, &a));
    EXPECT_EQ(a->handle(), memoryOfA);
    ASSERT_EQ(C2_OK, graphic->fetchGraphicBlock(64, 32, GRALLOC_FMT_ORNYX_NV12, usage, &g));
    EXPECT_EQ(g->handle(), memoryOfG);
    EXPECT_EQ(kx2host::HostMemoryCallCounts().memfdCreates, before.memfdCreates);

    // Another size, format or usage is another kind of block: allocated.
    std::shared_ptr<C2GraphicBlock> other;
    // Frees the NV12 memory first, so a block of the same dimensions is waiting when the YV12
    // fetch has to allocate. The count is checked for growth, not for one more, since a graphic
    // block carries a second descriptor for its metadata.
    g.reset();
    uint64_t creates = kx2host::HostMemoryCallCounts().memfdCreates;
    ASSERT_EQ(C2_OK, graphic->fetchGraphicBlock(64, 32, GRALLOC_FMT_YV12, usage, &other));
    EXPECT_GT(kx2host::HostMemoryCallCounts().memfdCreates, creates);
    std::shared_ptr<C2LinearBlock> secure;
    // Read again, or the graphic allocation above would already satisfy the next check.
    creates = kx2host::HostMemoryCallCounts().memfdCreates;
    ASSERT_EQ(C2_OK, linear->fetchLinearBlock(4096, C2MemoryUsage(C2MemoryUsage::READ_PROTECTED),
                                              &secure));
    EXPECT_GT(kx2host::HostMemoryCallCounts().memfdCreates, creates);

    // Blocks may outlive their pool; their memory then simply goes.
    linear.reset();
    graphic.reset();
    C2WriteView view = a->map().get();
    ASSERT_NE(view.data(), nullptr);
    view.data()[0] = 1;
}

// Host memory keeps one mapping per descriptor for its life: mapping its
// blocks again, or reaching its memory by descriptor, maps nothing more.
TEST(C2BlockPool, MemoryIsMappedOnceAndFoundByItsDescriptor) {
    auto pool = BlockPool(C2BlockPool::BASIC_LINEAR);
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(C2_OK, pool->fetchLinearBlock(256, C2MemoryUsage(C2MemoryUsage::CPU_READ), &block));
    const int fd = block->handle()->data[0];
    {
        C2WriteView first = block->map().get();
        ASSERT_NE(first.data(), nullptr);
        memcpy(first.data(), "kx2", 3);
    }
    const kx2host::HostMemoryCalls before = kx2host::HostMemoryCallCounts();
    C2ReadView read = block->share(1, 2, C2Fence()).map().get();
    ASSERT_NE(read.data(), nullptr);
    EXPECT_EQ(0, memcmp(read.data(), "x2", 2));
    // Offset 2 plus 254 bytes ends exactly at 256, the largest range allowed from there. The
    // pointer returned is already advanced by the offset, so its first byte is the '2' of "kx2".
    std::shared_ptr<uint8_t> reached = kx2host::FindHostMapping(fd, 2, 254);
    ASSERT_NE(reached, nullptr);
    EXPECT_EQ(reached.get()[0], '2');
    EXPECT_EQ(kx2host::HostMemoryCallCounts().maps, before.maps);

    // 2 + 255 = 257 is one byte more than the block's 256. The next call shows that an offset past
    // the end is refused even for an empty range.
    EXPECT_EQ(kx2host::FindHostMapping(fd, 2, 255), nullptr) << "past the end";
    EXPECT_EQ(kx2host::FindHostMapping(fd, 257, 0), nullptr);
    EXPECT_EQ(kx2host::FindHostMapping(-1, 0, 1), nullptr);
    // Once the memory is gone its descriptor is no longer found, though a
    // mapping still held stays readable.
    block.reset();
    // Releasing the block only hands its memory back to the pool, which keeps it for reuse. The
    // pool has to go too before the memory is really gone.
    pool.reset();
    EXPECT_EQ(kx2host::FindHostMapping(fd, 0, 1), nullptr);
    EXPECT_EQ(reached.get()[0], '2');
}

TEST(C2BlockPool, GraphicLayoutsPerFormat) {
    // Sizes are rounded up to whole 4096-byte pages. YV12 at 1920x1080 needs 2073600 luma and
    // 1036800 chroma bytes, 3110400 in all, which takes 760 pages. YUV420SP at 352x288 has 101376
    // luma bytes and 144 chroma rows padded from 352 to 384, 55296 bytes; the sum of 156672 takes
    // 39 pages, or 159744.
    const LayoutCase cases[] = {
        {GRALLOC_FMT_ORNYX_NV12, 1920, 1080, 1920, 1088, (1088 + 544) * 1920,
         GRALLOC_FMT_ORNYX_NV12, 0},
        {GRALLOC_FMT_YV12, 1920, 1080, 1920, 1080, 760 * 4096, GRALLOC_FMT_YV12, 0},
        {GRALLOC_FMT_YUV420P, 64, 48, 64, 48, 8192, GRALLOC_FMT_YUV420P, 0},
        {GRALLOC_FMT_YUV420SP, 64, 48, 64, 48, 8192, GRALLOC_FMT_YUV420SP, 0},
        // Chroma rows of a width that is not a multiple of 64 are padded to it.
        {GRALLOC_FMT_YUV420SP, 352, 288, 352, 288, 159744, GRALLOC_FMT_YUV420SP, 0},
        {GRALLOC_FMT_ORNYX_NV12_RAKZ, 1920, 1080, 1920, 1088, 0, GRALLOC_FMT_ORNYX_NV12_RAKZ,
         PRIV_FLAGS_RAKZ},
        {GRALLOC_FMT_TP10_RAKZ, 1920, 1080, 2560, 1088, 0, GRALLOC_FMT_TP10_RAKZ, PRIV_FLAGS_RAKZ},
        {GRALLOC_FMT_P010, 1280, 720, 1280, 736, 0, GRALLOC_FMT_P010, 0},
        {GRALLOC_FMT_P010_RAKZ, 1280, 720, 1280, 736, 0, GRALLOC_FMT_P010_RAKZ, PRIV_FLAGS_RAKZ},
        {GRALLOC_FMT_RGBA8888, 640, 480, 640, 480, 640 * 480 * 4, GRALLOC_FMT_RGBA8888, 0},
        {GRALLOC_FMT_RGBA8888_RAKZ, 640, 480, 640, 480, 0, GRALLOC_FMT_RGBA8888, PRIV_FLAGS_RAKZ},
        {GRALLOC_FMT_OPAQUE, 176, 144, 256, 160, 0, GRALLOC_FMT_OPAQUE, 0},
        {GRALLOC_FMT_NV12_ENCODEABLE, 176, 144, 256, 160, 0, GRALLOC_FMT_NV12_ENCODEABLE, 0},
        {GRALLOC_FMT_SURFACE, 176, 144, 256, 160, 0, GRALLOC_FMT_SURFACE, 0},
    };
    auto pool = BlockPool(C2BlockPool::BASIC_GRAPHIC);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.format << std::dec << " " << c.width << "x" << c.height);
        std::shared_ptr<C2GraphicBlock> block;
        ASSERT_EQ(C2_OK, pool->fetchGraphicBlock(c.width, c.height, c.format,
                                                 C2MemoryUsage(0x10000), &block));
        // The block reports the size that was asked for; alignment shows only in the handle's
        // alignedWidth and alignedHeight.
        EXPECT_EQ(c.width, block->width());
        EXPECT_EQ(c.height, block->height());
        EXPECT_EQ(C2Rect(c.width, c.height), block->crop());
        // The unwrapped handle is the caller's to delete, but its descriptors remain the block's,
        // so it is deleted below without being closed.
        native_handle_t* raw = android::UnwrapNativeCodec2GrallocHandle(block->handle());
        ASSERT_NE(nullptr, raw);
        // The counts are checked before the cast, because static_cast verifies nothing and the
        // fields are read straight after it.
        ASSERT_EQ(PRIV_HANDLE_NUM_FDS, raw->numFds);
        ASSERT_EQ(PRIV_HANDLE_NUM_INTS, raw->numInts);
        auto* h = static_cast<private_handle_t*>(raw);
        EXPECT_EQ(c.stride, uint32_t(h->alignedWidth));
        EXPECT_EQ(c.slice, uint32_t(h->alignedHeight));
        EXPECT_EQ(c.width, uint32_t(h->width));
        EXPECT_EQ(c.height, uint32_t(h->height));
        EXPECT_EQ(c.storedFormat, uint32_t(h->format));
        EXPECT_EQ(c.flags, uint32_t(h->flags));
        if (c.size) {
            EXPECT_EQ(c.size, h->size);
        }
        EXPECT_EQ(0u, h->size % 4096);
        EXPECT_EQ(0u, h->offset);
        // Every byte of the layout is backed by the descriptor.
        EXPECT_GE(FdSize(h->fd), off_t(h->offset) + off_t(h->size));
        EXPECT_EQ(PRIV_METADATA_REGION_SIZE, FdSize(h->fdMeta));
        native_handle_delete(raw);
    }
}

TEST(C2BlockPool, GraphicFetchRefusesBadRequests) {
    auto pool = BlockPool(C2BlockPool::BASIC_GRAPHIC);
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_BAD_VALUE,
              pool->fetchGraphicBlock(0, 16, GRALLOC_FMT_YV12, C2MemoryUsage(), &block));
    EXPECT_EQ(C2_BAD_VALUE, pool->fetchGraphicBlock(16, 16, 12345, C2MemoryUsage(), &block));
    // 65536 x 65536 x 4 is 2^34 bytes, which would wrap to 0 in 32-bit arithmetic; the request
    // must be refused, not given a tiny block.
    EXPECT_EQ(C2_BAD_VALUE,
              pool->fetchGraphicBlock(65536, 65536, GRALLOC_FMT_RGBA8888, C2MemoryUsage(), &block));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(C2_BAD_VALUE,
              pool->fetchGraphicBlock(16, 16, GRALLOC_FMT_YV12, C2MemoryUsage(), nullptr));
}

TEST(C2BlockPool, GraphicShareClipsCrop) {
    auto pool = BlockPool(C2BlockPool::BASIC_GRAPHIC);
    std::shared_ptr<C2GraphicBlock> block;
    ASSERT_EQ(C2_OK,
              pool->fetchGraphicBlock(320, 240, GRALLOC_FMT_ORNYX_NV12, C2MemoryUsage(), &block));
    // The right edge would be 16 + 400 = 416 in a block 320 wide, so the width is cut to 320 - 16
    // = 304. The bottom edge, 8 + 100 = 108, fits within 240 and the height stays.
    C2ConstGraphicBlock c = block->share(C2Rect(400, 100).at(16, 8), C2Fence());
    EXPECT_EQ(C2Rect(304, 100).at(16, 8), c.crop());
    // Unlike the linear sub-block, this rectangle is in the block's own coordinates: (16, 8) stays
    // (16, 8) and is not added to the share's origin.
    EXPECT_EQ(C2Rect(4, 4).at(16, 8), c.subBlock(C2Rect(4, 4).at(16, 8)).crop());
    auto buffer = C2Buffer::CreateGraphicBuffer(c);
    EXPECT_EQ(C2BufferData::GRAPHIC, buffer->data().type());
}

TEST(C2BlockPool, UnwrapRefusesOtherHandles) {
    EXPECT_EQ(nullptr, android::UnwrapNativeCodec2GrallocHandle(nullptr));
    auto pool = BlockPool(C2BlockPool::BASIC_LINEAR);
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(C2_OK, pool->fetchLinearBlock(64, C2MemoryUsage(), &block));
    // A linear block's handle has no gralloc layout, so unwrapping yields null instead of
    // misreading it. The empty handle below must be refused as well, though it has no data to
    // inspect.
    EXPECT_EQ(nullptr, android::UnwrapNativeCodec2GrallocHandle(block->handle()));
    native_handle_t* tiny = native_handle_create(0, 0);
    EXPECT_EQ(nullptr, android::UnwrapNativeCodec2GrallocHandle(tiny));
    native_handle_delete(tiny);
}

TEST(NativeHandle, CreateCloneCloseDelete) {
    EXPECT_EQ(nullptr, native_handle_create(-1, 0));
    EXPECT_EQ(nullptr, native_handle_create(0, NATIVE_HANDLE_MAX_INTS + 1));
    native_handle_t* h = native_handle_create(1, 2);
    ASSERT_NE(nullptr, h);
    // A duplicate gives the handle a descriptor of its own, so closing the handle later leaves
    // stderr open.
    h->data[0] = dup(STDERR_FILENO);
    h->data[1] = 7;
    h->data[2] = 9;
    native_handle_t* c = native_handle_clone(h);
    ASSERT_NE(nullptr, c);
    EXPECT_NE(h->data[0], c->data[0]);
    EXPECT_EQ(7, c->data[1]);
    EXPECT_EQ(9, c->data[2]);
    // Closing releases the descriptors but keeps the handle's storage, so data[0] can still be
    // read to ask whether that number is open. The original's descriptor must survive, since the
    // clone had a duplicate.
    EXPECT_EQ(0, native_handle_close(c));
    EXPECT_EQ(-1, fcntl(c->data[0], F_GETFD));
    EXPECT_NE(-1, fcntl(h->data[0], F_GETFD));
    EXPECT_EQ(0, native_handle_delete(c));
    EXPECT_EQ(0, native_handle_close(h));
    EXPECT_EQ(0, native_handle_delete(h));
    EXPECT_EQ(0, native_handle_delete(nullptr));
}

}  // namespace

namespace {

// One declaration gives separate input and output types; their constructors take the stream first,
// then the value.
typedef C2StreamParam<C2Info, C2SimpleValueStruct<uint32_t>, 0x7101> HostInfo;

TEST(C2Buffer, SetInfoReplacesTheSameType) {
    std::shared_ptr<C2LinearBlock> block;
    ASSERT_EQ(C2_OK,
              BlockPool(C2BlockPool::BASIC_LINEAR)->fetchLinearBlock(64, C2MemoryUsage(), &block));
    auto buffer = C2Buffer::CreateLinearBuffer(block->share(0, 64, C2Fence()));
    EXPECT_EQ(C2_BAD_VALUE, buffer->setInfo(nullptr));
    auto out0 = std::make_shared<HostInfo::output>(0u, 1u);
    auto out1 = std::make_shared<HostInfo::output>(1u, 2u);  // other stream: same type
    auto in0 = std::make_shared<HostInfo::input>(0u, 3u);    // other direction: other type
    ASSERT_EQ(C2_OK, buffer->setInfo(out0));
    ASSERT_EQ(C2_OK, buffer->setInfo(in0));
    ASSERT_EQ(C2_OK, buffer->setInfo(out1));
    // Three infos were set but two remain: out1 took the place of out0 and kept its position ahead
    // of in0.
    auto infos = buffer->info();
    ASSERT_EQ(2u, infos.size());
    EXPECT_EQ(out1.get(), infos[0].get());
    EXPECT_EQ(in0.get(), infos[1].get());
}

}  // namespace
