/*
 * Exercises KX2Buffer from both sides: as the owner of a freshly fetched linear or graphic block,
 * and as a read-only wrapper around a C2Buffer that was handed out. Many tests follow the same
 * path: a helper fetches a block, the buffer's linear or graphic view is read or changed,
 * getSharedBuffer exports it, and CreateFromC2Buffer wraps the result to see what carries over.
 * Ranges, crops and attached infos must be set before the export, since the shared buffer takes
 * them along. Error paths are checked by status and by captured log text, so the wording of those
 * messages is part of what the tests fix.
 */
#include <C2AllocatorGralloc.h>
#include <C2ParamDef.h>
#include <C2PlatformSupport.h>
#include <gtest/gtest.h>
#include <kx2host/wy_host.h>
#include <sys/mman.h>
#include <wyMetaData.h>

#include <cstring>

#include "common/KX2TestUtil.h"
#include "runtime/KX2Buffer.h"

namespace {

using kx2test::BlockPool;

using namespace kx2;

// The two types differ in core index, 0x7001 against 0x7002. Direction and stream are picked where
// an object is made, which lets a test vary them while the core index stays the same.
typedef C2StreamParam<C2Info, C2SimpleValueStruct<uint32_t>, 0x7001> TestInfo;
typedef C2StreamParam<C2Info, C2SimpleValueStruct<uint32_t>, 0x7002> OtherInfo;

// EXPECT_EQ records a failed fetch but does not stop the test, so the caller may receive a null
// block.
std::shared_ptr<C2LinearBlock> LinearBlock(uint32_t capacity) {
    std::shared_ptr<C2LinearBlock> block;
    EXPECT_EQ(
        C2_OK,
        BlockPool(C2BlockPool::BASIC_LINEAR)->fetchLinearBlock(capacity, C2MemoryUsage(), &block));
    return block;
}

std::shared_ptr<C2GraphicBlock> GraphicBlock(uint32_t w, uint32_t h, uint32_t format) {
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK, BlockPool(C2BlockPool::BASIC_GRAPHIC)
                         ->fetchGraphicBlock(w, h, format, C2MemoryUsage(), &block));
    return block;
}

// The usage is given to the KX2Buffer alone; the block is fetched with a default C2MemoryUsage. A
// test can therefore label a buffer as protected without needing protected memory.
std::shared_ptr<KX2Buffer> NewLinear(uint32_t capacity, uint64_t usage = 0) {
    return std::make_shared<KX2Buffer>(LinearBlock(capacity), usage);
}

std::shared_ptr<KX2Buffer> NewGraphic(uint32_t w, uint32_t h, uint32_t format) {
    return std::make_shared<KX2Buffer>(GraphicBlock(w, h, format));
}

// AsString writes into the local array, and the returned std::string copies the text before that
// array goes out of scope.
std::string Text(const std::shared_ptr<KX2Buffer>& b) {
    char out[256];
    return KX2Buffer::AsString(b, out, sizeof(out));
}

std::string Text(const std::shared_ptr<C2Buffer>& b) {
    char out[256];
    return KX2Buffer::AsString(b, out, sizeof(out));
}

TEST(KX2Buffer, NumericInfos) {
    auto b = NewLinear(64);
    // An unset number reads as zero, so hasBufferInfo is what tells a missing timestamp from a
    // timestamp of 0.
    EXPECT_EQ(0u, b->timestamp());
    EXPECT_FALSE(b->hasBufferInfo("timestamp"));
    b->setTimestamp(5);
    EXPECT_EQ(5u, b->timestamp());
    b->setTimestamp(7);
    EXPECT_EQ(7u, b->timestamp());
    EXPECT_TRUE(b->hasBufferInfo("timestamp"));
    b->setInputIndex(11);
    b->setOutputIndex(12);
    b->setFlags(BufFlag::EOS | BufFlag::CSD);
    EXPECT_EQ(11u, b->inputIndex());
    EXPECT_EQ(12u, b->outputIndex());
    EXPECT_EQ(BufFlag::EOS | BufFlag::CSD, b->flags());

    // Keys the destination already holds keep their values.
    auto other = NewLinear(64);
    // The destination holds flags but no timestamp or input index, so the copy must skip the first
    // and fill in the other two.
    other->setFlags(BufFlag::I);
    ASSERT_EQ(KX2_OK, b->copyBufInfoTo(other));
    EXPECT_EQ(BufFlag::I, other->flags());
    EXPECT_EQ(7u, other->timestamp());
    EXPECT_EQ(11u, other->inputIndex());
    EXPECT_EQ(KX2_BAD_ARG, b->copyBufInfoTo(nullptr));
}

TEST(KX2Buffer, AttachedInfosReplaceByCoreIndex) {
    auto b = NewLinear(64);
    EXPECT_EQ(KX2_BAD_ARG, b->addInfo(nullptr));
    auto first = std::make_shared<TestInfo::output>(0u, 1u);
    auto other = std::make_shared<OtherInfo::output>(0u, 2u);
    ASSERT_EQ(KX2_OK, b->addInfo(first));
    ASSERT_EQ(KX2_OK, b->addInfo(other));
    // Same core index, other direction and stream: replaces the first entry.
    auto replacement = std::make_shared<TestInfo::input>(3u, 9u);
    ASSERT_EQ(KX2_OK, b->addInfo(replacement));
    auto infos = b->infos();
    ASSERT_EQ(2u, infos.size());
    // The replacement takes over slot 0 instead of going to the end, so the order of the remaining
    // infos is stable.
    EXPECT_EQ(replacement.get(), infos[0].get());
    EXPECT_EQ(other.get(), infos[1].get());

    // Copied infos go through addInfo of the destination.
    auto dst = NewLinear(64);
    ASSERT_EQ(KX2_OK, dst->addInfo(std::make_shared<OtherInfo::output>(0u, 5u)));
    ASSERT_EQ(KX2_OK, b->copyBufInfoTo(dst));
    // Unlike the numeric infos, attached ones overwrite: the destination's own OtherInfo (value 5)
    // gives way in slot 0 to the copied one (value 2), and TestInfo is appended behind it.
    infos = dst->infos();
    ASSERT_EQ(2u, infos.size());
    EXPECT_EQ(other.get(), infos[0].get());
    EXPECT_EQ(replacement.get(), infos[1].get());

    // Handed out, the shared buffer carries the attached infos.
    auto shared = b->getSharedBuffer();
    ASSERT_NE(nullptr, shared);
    EXPECT_EQ(2u, shared->info().size());
    // A wrapping buffer reports the client's infos, not its own.
    auto wrap = KX2Buffer::CreateFromC2Buffer(shared);
    // The call succeeds, but the added info does not show up in infos(), which still lists the two
    // that came with the client's buffer.
    ASSERT_EQ(KX2_OK, wrap->addInfo(std::make_shared<OtherInfo::output>(0u, 6u)));
    EXPECT_EQ(2u, wrap->infos().size());
    EXPECT_EQ(shared.get(), wrap->getSharedBuffer().get());
}

// One setRange call on a 64-byte buffer, with the offset and size expected afterwards. A null log
// means that no message is checked.
struct RangeCase {
    uint32_t offset, size;
    KX2Status status;
    uint32_t wantOffset, wantSize;
    const char* log;
};

TEST(KX2Buffer, LinearRange) {
    // An offset past the capacity is refused and leaves the range at 0, 64. An offset equal to the
    // capacity is still valid, with size 0. A size that is too long is trimmed and the call
    // succeeds: from offset 16 there are 64 - 16 = 48 bytes left, so 100 becomes 48. The trimming
    // is logged as an error even though the status is KX2_OK.
    const RangeCase cases[] = {
        {100, 10, KX2_CANNOT_DO, 0, 64, "KX2Buffer::Linear: offset(100) exceeds capacity 64"},
        {64, 0, KX2_OK, 64, 0, nullptr},
        {16, 100, KX2_OK, 16, 48,
         "KX2Buffer::Linear: range(16, 100) exceeds 64 ...trimming size to 48"},
        {8, 8, KX2_OK, 8, 8, nullptr},
        {0, 0xFFFFFFFF, KX2_OK, 0, 64, "trimming size to 64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "," << c.size);
        auto b = NewLinear(64);
        kx2host::LogCapture logs;
        EXPECT_EQ(c.status, b->linear()->setRange(c.offset, c.size));
        EXPECT_EQ(c.wantOffset, b->linear()->offset());
        EXPECT_EQ(c.wantSize, b->linear()->size());
        EXPECT_EQ(64u, b->linear()->capacity());
        if (c.log) {
            EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Buf", c.log));
        }
    }
}

TEST(KX2Buffer, LinearViewMapsAndShares) {
    auto b = NewLinear(4096, MemoryUsage::CPU_READ);
    auto* l = b->linear();
    ASSERT_TRUE(l->valid());
    EXPECT_EQ(1u, b->type());
    EXPECT_EQ(0u, l->offset());
    EXPECT_EQ(4096u, l->size());
    EXPECT_EQ(MemoryUsage::CPU_READ, l->usage());
    ASSERT_GE(l->fd(), 0);
    // Both views exist on every buffer, whatever its type; the one that does not match the block
    // is merely invalid.
    EXPECT_FALSE(b->graphic()->valid());

    // The weak pointer watches the buffer without keeping it alive, so it can show whether the
    // mapping does.
    std::weak_ptr<KX2Buffer> weak = b;
    auto rw = l->map();
    ASSERT_NE(nullptr, rw);
    ASSERT_NE(nullptr, rw->writableBase());
    EXPECT_EQ(4096u, rw->size());
    memcpy(rw->writableBase() + 100, "payload", 7);
    b.reset();  // the mapping keeps the buffer alive
    ASSERT_FALSE(weak.expired());
    auto alive = weak.lock();
    // A second mapping of the same memory, made while the writable one is open. It must see the
    // bytes already written, and it offers them through base() only.
    auto ro = alive->linear()->mapReadOnly();
    ASSERT_NE(nullptr, ro);
    EXPECT_EQ(nullptr, ro->writableBase());
    EXPECT_FALSE(ro->isWritable());
    EXPECT_EQ(0, memcmp(ro->base() + 100, "payload", 7));

    // Narrows the range to the seven payload bytes. The exported block carries offset 100 and size
    // 7, while the capacity stays at 4096.
    ASSERT_EQ(KX2_OK, alive->linear()->setRange(100, 7));
    auto shared = alive->getSharedBuffer();
    ASSERT_NE(nullptr, shared);
    ASSERT_EQ(1u, shared->data().linearBlocks().size());
    EXPECT_EQ(100u, shared->data().linearBlocks()[0].offset());
    EXPECT_EQ(7u, shared->data().linearBlocks()[0].size());
    EXPECT_NE(nullptr, dynamic_cast<KX2SharedBuffer*>(shared.get()));

    // A client's buffer wraps read-only; its range and descriptor carry over.
    auto wrap = KX2Buffer::CreateFromC2Buffer(shared);
    EXPECT_EQ(1u, wrap->type());
    ASSERT_TRUE(wrap->linear()->valid());
    EXPECT_EQ(100u, wrap->linear()->offset());
    EXPECT_EQ(7u, wrap->linear()->size());
    EXPECT_EQ(4096u, wrap->linear()->capacity());
    EXPECT_EQ(alive->linear()->fd(), wrap->linear()->fd());
    // The wrapped block is a const one, so the range cannot be changed and share() has nothing to
    // give out.
    EXPECT_EQ(KX2_CANNOT_DO, wrap->linear()->setRange(0, 1));
    EXPECT_EQ(nullptr, wrap->linear()->share());
    auto wro = wrap->linear()->mapReadOnly();
    ASSERT_NE(nullptr, wro);
    // base() points to the start of the block and not to the start of the range, so the reader has
    // to add offset() to reach the payload.
    EXPECT_EQ(0, memcmp(wro->base() + wrap->linear()->offset(), "payload", 7));
    ro.reset();
    rw.reset();
}

TEST(KX2Buffer, LinearViewRefusesToMap) {
    kx2host::LogCapture logs;
    auto secure = NewLinear(64, MemoryUsage::HW_PROTECTED);
    EXPECT_EQ(nullptr, secure->linear()->mapReadOnly());
    EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Buf",
                              "KX2Buffer::Mapping: Cannot map a secure buffer"));
    // Not owned by a shared pointer: no holder, no mapping.
    KX2Buffer local(LinearBlock(64), 0);
    EXPECT_EQ(nullptr, local.linear()->map());
    // A view without a block is invalid.
    auto none = std::make_shared<KX2Buffer>(std::shared_ptr<C2LinearBlock>(), 0);
    EXPECT_FALSE(none->linear()->valid());
    EXPECT_EQ(nullptr, none->linear()->map());
    EXPECT_EQ(nullptr, none->getSharedBuffer());
    // A size beyond the memory behind the descriptor (a client's handle can
    // claim any size) is refused instead of faulting later.
    auto small = NewLinear(4096);
    // The arguments are holder, descriptor, offset, size and writable. The block was fetched with
    // 4096 bytes and 8192 are asked for, so the constructor leaves base() null.
    KX2Buffer::Mapping tooLong(nullptr, small->linear()->fd(), 0, 8192, false);
    EXPECT_EQ(nullptr, tooLong.base());
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_ERROR, "KX2Buf", "holds 4096 bytes, fewer than size(8192)"));
    // A failing system call gives a mapping with a null base.
    KX2Buffer::Mapping bad(nullptr, -1, 3, 64, false);
    EXPECT_EQ(nullptr, bad.base());
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_ERROR, "KX2Buf",
                      "KX2Buffer::Mapping: Failed to map fd(-1) size(64) offset(3) as R/O"));
}

TEST(KX2Buffer, WrappingOddBuffers) {
    kx2host::LogCapture logs;
    // Wrapping null still returns an object, so callers need not test the pointer. It has type 2,
    // prints as Invalid and has no shared buffer to hand out.
    auto none = KX2Buffer::CreateFromC2Buffer(nullptr);
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(2u, none->type());
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_ERROR, "KX2Buf", "KX2Buffer: cannot wrap an invalid C2Buffer"));
    EXPECT_EQ("Invalid", Text(none));
    EXPECT_EQ(nullptr, none->getSharedBuffer());

    // The C2Buffer constructors that take a list of blocks are protected, so a derived struct is
    // needed to build one with two blocks.
    struct TwoBlocks : public C2Buffer {
        TwoBlocks(const C2ConstLinearBlock& a, const C2ConstLinearBlock& b)
            : C2Buffer(std::vector<C2ConstLinearBlock>{a, b}) {}
    };
    auto a = LinearBlock(64);
    auto two = std::make_shared<TwoBlocks>(a->share(0, 64, C2Fence()), a->share(0, 8, C2Fence()));
    auto wrap = KX2Buffer::CreateFromC2Buffer(two);
    // The type is still linear, but the view stays invalid: two blocks do not fit a view that
    // describes a single one.
    EXPECT_EQ(1u, wrap->type());
    EXPECT_FALSE(wrap->linear()->valid());
    EXPECT_EQ("Invalid", Text(std::shared_ptr<C2Buffer>(two)));
}

// The format to ask the allocator for and the one the view must report. They differ for the
// formats that leave the choice of layout open.
struct FormatCase {
    uint32_t format;  // requested
    uint32_t width, height;
    uint32_t resolved;
};

TEST(KX2Buffer, GraphicRoundTripPerFormat) {
    // The last three rows ask for OPAQUE, NV12_ENCODEABLE and SURFACE, and the view must name the
    // concrete ORNYX_NV12 for them. The other rows come back unchanged.
    const FormatCase cases[] = {
        {PixFormat::ORNYX_NV12, 1920, 1080, PixFormat::ORNYX_NV12},
        {PixFormat::ORNYX_NV12_RAKZ, 1920, 1080, PixFormat::ORNYX_NV12_RAKZ},
        {PixFormat::TP10_RAKZ, 1280, 720, PixFormat::TP10_RAKZ},
        {PixFormat::YV12, 640, 480, PixFormat::YV12},
        {PixFormat::YUV420P, 176, 144, PixFormat::YUV420P},
        {PixFormat::YUV420SP, 176, 144, PixFormat::YUV420SP},
        {PixFormat::P010, 640, 360, PixFormat::P010},
        {PixFormat::P010_RAKZ, 640, 360, PixFormat::P010_RAKZ},
        {PixFormat::RGBA8888, 320, 240, PixFormat::RGBA8888},
        {PixFormat::RGBA8888_RAKZ, 320, 240, PixFormat::RGBA8888_RAKZ},
        {PixFormat::OPAQUE, 352, 288, PixFormat::ORNYX_NV12},
        {PixFormat::NV12_ENCODEABLE, 352, 288, PixFormat::ORNYX_NV12},
        {PixFormat::SURFACE, 352, 288, PixFormat::ORNYX_NV12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(PixFormat::Str(c.format));
        auto block = GraphicBlock(c.width, c.height, c.format);
        ASSERT_NE(nullptr, block);
        GrallocLayout layout;
        // Stride, slice height, size and flags are compared with this computed layout, so the loop
        // needs no table of expected numbers per format.
        ASSERT_TRUE(GrallocComputeLayout(c.width, c.height, c.format, &layout));
        auto b = std::make_shared<KX2Buffer>(block);
        EXPECT_EQ(3u, b->type());
        auto* g = b->graphic();
        ASSERT_TRUE(g->valid());
        EXPECT_FALSE(b->linear()->valid());
        EXPECT_EQ(c.width, g->width());
        EXPECT_EQ(c.height, g->height());
        EXPECT_EQ(layout.stride, g->stride());
        EXPECT_EQ(layout.sliceHeight, g->sliceHeight());
        EXPECT_EQ(layout.size, g->allocSize());
        EXPECT_EQ(0u, g->offset());
        EXPECT_EQ(c.resolved, g->format());
        EXPECT_EQ(layout.flags, g->flags());
        EXPECT_EQ(C2Rect(c.width, c.height), g->crop());
        EXPECT_EQ(c.width, g->effectiveWidth());
        EXPECT_EQ(c.height, g->effectiveHeight());
        // For these formats the static alignment helper must agree with the stride the allocator
        // put into the handle.
        if (c.resolved == PixFormat::ORNYX_NV12 || c.resolved == PixFormat::YV12 ||
            c.resolved == PixFormat::TP10_RAKZ) {
            EXPECT_EQ(KX2Buffer::Graphic::GetAlignedWidth(c.width, c.resolved), g->stride());
        }

        // Written through the view's mapping, seen through the handle's fd.
        auto m = g->map();
        ASSERT_NE(nullptr, m);
        ASSERT_NE(nullptr, m->writableBase());
        EXPECT_EQ(g->allocSize(), m->size());
        // Touching the last byte shows that the mapping covers the whole allocation and not just
        // the visible picture.
        m->writableBase()[g->allocSize() - 1] = 0xA5;
        // An independent MAP_SHARED mapping of the same descriptor sees the byte only if the view
        // wrote to the shared memory itself and not to a private copy.
        void* raw = mmap(nullptr, g->allocSize(), PROT_READ, MAP_SHARED, int(g->fd()), 0);
        ASSERT_NE(MAP_FAILED, raw);
        EXPECT_EQ(0xA5, static_cast<uint8_t*>(raw)[g->allocSize() - 1]);
        munmap(raw, g->allocSize());

        // Handed out and wrapped again, the client's view reads the same words.
        auto shared = b->getSharedBuffer();
        ASSERT_NE(nullptr, shared);
        auto wrap = KX2Buffer::CreateFromC2Buffer(shared);
        ASSERT_TRUE(wrap->graphic()->valid());
        EXPECT_EQ(g->fd(), wrap->graphic()->fd());
        EXPECT_EQ(g->stride(), wrap->graphic()->stride());
        EXPECT_EQ(g->format(), wrap->graphic()->format());
        EXPECT_EQ(g->allocSize(), wrap->graphic()->allocSize());
        // The client's mapping reads the same last byte, so export and wrapping refer to the
        // original memory without copying it.
        auto ro = wrap->graphic()->mapReadOnly();
        ASSERT_NE(nullptr, ro);
        EXPECT_EQ(0xA5, ro->base()[g->allocSize() - 1]);
    }
}

// A requested crop and the one stored afterwards. C2Rect takes width and height, and at() sets
// left and top.
struct CropCase {
    C2Rect asked;
    KX2Status status;
    C2Rect stored;
};

TEST(KX2Buffer, GraphicCrop) {
    // A crop that does not fit is cut to the 1920x1080 picture and stored, although the status is
    // KX2_CANNOT_DO. At (1900, 1070) a 100x100 crop keeps 1920 - 1900 = 20 by 1080 - 1070 = 10.
    // Width 0xFFFFFFFF at left 10 would wrap to 9 in a 32-bit sum, yet must give 1910. An origin
    // beyond the picture is moved to its corner with an empty size.
    const CropCase cases[] = {
        {C2Rect(1920, 1088), KX2_CANNOT_DO, C2Rect(1920, 1080)},
        {C2Rect(1280, 720).at(16, 8), KX2_OK, C2Rect(1280, 720).at(16, 8)},
        {C2Rect(100, 100).at(1900, 1070), KX2_CANNOT_DO, C2Rect(20, 10).at(1900, 1070)},
        {C2Rect(0xFFFFFFFF, 10).at(10, 0), KX2_CANNOT_DO, C2Rect(1910, 10).at(10, 0)},
        {C2Rect(10, 10).at(5000, 5000), KX2_CANNOT_DO, C2Rect(0, 0).at(1920, 1080)},
    };
    kx2test::ScopedMasks masks("1");
    for (const auto& c : cases) {
        auto b = NewGraphic(1920, 1080, PixFormat::ORNYX_NV12);
        kx2host::LogCapture logs;
        EXPECT_EQ(c.status, b->graphic()->setCrop(c.asked));
        EXPECT_EQ(c.stored, b->graphic()->crop());
        EXPECT_EQ(c.status != KX2_OK, logs.contains(ANDROID_LOG_DEBUG, "KX2Buf", "Adjusted crop"));
    }
    auto b = NewGraphic(1920, 1080, PixFormat::ORNYX_NV12);
    auto* g = b->graphic();
    ASSERT_EQ(KX2_OK, g->setCrop(C2Rect()));
    EXPECT_EQ(1920u, g->effectiveWidth());  // no crop set: the handle's size
    EXPECT_EQ(1080u, g->effectiveHeight());
    // A width of zero beside a height of 16 counts as a crop that was set, so the width is
    // reported as 0. The fallback to the picture size is not made for each dimension on its own.
    ASSERT_EQ(KX2_OK, g->setCrop(C2Rect(0, 16).at(8, 0)));
    EXPECT_EQ(0u, g->effectiveWidth());
    EXPECT_EQ(16u, g->effectiveHeight());
    // Set before getSharedBuffer, because the exported block takes the crop the view has at that
    // moment.
    ASSERT_EQ(KX2_OK, g->setCrop(C2Rect(640, 360).at(8, 4)));
    auto shared = b->getSharedBuffer();
    ASSERT_EQ(1u, shared->data().graphicBlocks().size());
    EXPECT_EQ(C2Rect(640, 360).at(8, 4), shared->data().graphicBlocks()[0].crop());
    // A client's block is read-only.
    auto wrap = KX2Buffer::CreateFromC2Buffer(shared);
    EXPECT_EQ(C2Rect(640, 360).at(8, 4), wrap->graphic()->crop());
    EXPECT_EQ(KX2_CANNOT_DO, wrap->graphic()->setCrop(C2Rect(8, 8)));
    kx2host::LogCapture logs;
    EXPECT_EQ(nullptr, wrap->graphic()->share());
    EXPECT_TRUE(logs.contains(ANDROID_LOG_WARN, "KX2Buf",
                              "KX2Buffer::Graphic::share: Source buffer is invalid"));
}

TEST(KX2Buffer, AlignedSizesAndHandleFormats) {
    using G = KX2Buffer::Graphic;
    // For TP10_RAKZ the result is larger than the pixel count: 1920 * 4 / 3 = 2560. The ORNYX_NV12
    // width of 1920 needs no padding, while a height of 1080 goes up to 1088, the next multiple of
    // 32.
    EXPECT_EQ(2560u, G::GetAlignedWidth(1920, PixFormat::TP10_RAKZ));
    EXPECT_EQ(0u, G::GetAlignedWidth(0, PixFormat::ORNYX_NV12));
    EXPECT_EQ(1920u, G::GetAlignedWidth(1920, PixFormat::ORNYX_NV12));
    EXPECT_EQ(1088u, G::GetAlignedHeight(1080, PixFormat::ORNYX_NV12));
    EXPECT_EQ(1088u, G::GetAlignedHeight(1080, PixFormat::TP10_RAKZ));
    EXPECT_EQ(1088u, G::GetAlignedWidth(1080, PixFormat::YV12));
    // The RGBA formats are not padded here: 1080 stays as it is, and so does the odd width 1921.
    EXPECT_EQ(1080u, G::GetAlignedHeight(1080, PixFormat::RGBA8888));
    EXPECT_EQ(1921u, G::GetAlignedWidth(1921, PixFormat::RGBA8888_RAKZ));
    {
        kx2host::LogCapture logs;
        // An unsupported format gives 0 and an error in the log, so a caller must not take the
        // result as a usable height.
        EXPECT_EQ(0u, G::GetAlignedHeight(1080, PixFormat::P010));
        EXPECT_TRUE(logs.contains(ANDROID_LOG_ERROR, "KX2Buf",
                                  "GetAlignedHeight: unsupported color format, P010"));
    }

    struct HandleCase {
        int format;
        int flags;
        uint32_t resolved;
    };
    // For OPAQUE and SURFACE the RAKZ flag decides between the two ORNYX_NV12 variants, and it
    // also switches RGBA8888 to its RAKZ form. YV12 ignores the flag.
    const HandleCase cases[] = {
        {int(PixFormat::OPAQUE), PRIV_FLAGS_RAKZ, PixFormat::ORNYX_NV12_RAKZ},
        {int(PixFormat::OPAQUE), 0, PixFormat::ORNYX_NV12},
        {int(PixFormat::SURFACE), PRIV_FLAGS_RAKZ, PixFormat::ORNYX_NV12_RAKZ},
        {int(PixFormat::NV12_ENCODEABLE), 0, PixFormat::ORNYX_NV12},
        {int(PixFormat::RGBA8888), PRIV_FLAGS_RAKZ, PixFormat::RGBA8888_RAKZ},
        {int(PixFormat::RGBA8888), 0, PixFormat::RGBA8888},
        {int(PixFormat::YV12), PRIV_FLAGS_RAKZ, PixFormat::YV12},
    };
    for (const auto& c : cases) {
        // Zeroed on the stack with just format and flags filled in, which is enough for the
        // lookup.
        private_handle_t h{};
        h.format = c.format;
        h.flags = c.flags;
        EXPECT_EQ(c.resolved, G::GetFormatFromHandle(&h)) << c.format;
    }
    EXPECT_EQ(0u, G::GetFormatFromHandle(nullptr));
    EXPECT_STREQ("TIMESTAMP", G::Str(G::GET_TIMESTAMP));
    EXPECT_STREQ("COLOR", G::Str(G::GET_COLOR));
    // Values outside the enum give a question mark, so the result can be printed without a null
    // check.
    EXPECT_STREQ("?", G::Str(static_cast<G::GetMetadataType>(9)));
    EXPECT_STREQ("COLOR", G::Str(G::SET_COLOR));
    EXPECT_STREQ("?", G::Str(static_cast<G::SetMetadataType>(1)));
}

// A client graphic buffer around a handle the test builds itself.
struct ClientBuffer : public C2Buffer {
    explicit ClientBuffer(const C2ConstGraphicBlock& b)
        : C2Buffer(std::vector<C2ConstGraphicBlock>{b}) {}
};

TEST(KX2Buffer, ClientHandlesAreCheckedBeforeReading) {
    // A view reads words 0 to 16; a handle with fewer is refused.
    auto block = GraphicBlock(64, 64, PixFormat::ORNYX_NV12);
    // Returns a newly allocated handle that the test must delete itself, as it does after the
    // loop.
    native_handle_t* full = android::UnwrapNativeCodec2GrallocHandle(block->handle());
    ASSERT_NE(nullptr, full);
    struct Case {
        int fds, ints;
        bool accepted;
    };
    // Words 0 to 16 make 17 words, counted over descriptors and integers together: 2 + 15 and 3 +
    // 14 pass, 2 + 14 = 16 is too short. 1 + 16 also reaches 17 but is refused, because two
    // descriptors are required.
    const Case cases[] = {{2, 15, true}, {2, 14, false}, {1, 16, false}, {3, 14, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fds << "+" << c.ints);
        native_handle_t* h = native_handle_create(c.fds, c.ints);
        // Descriptors come first in the data array, followed by the integers. The copy stops at 17
        // words or at the end of the new handle, whichever is shorter.
        memcpy(h->data, full->data, sizeof(int) * size_t(std::min(c.fds + c.ints, 17)));
        C2Handle* wrapped = android::WrapNativeCodec2GrallocHandle(h, 64, 64, 0);
        kx2host::LogCapture logs;
        private_handle_t* priv = KX2Buffer::Graphic::UnwrapHandle(wrapped, "init");
        EXPECT_EQ(c.accepted, priv != nullptr);
        EXPECT_EQ(!c.accepted, logs.contains(ANDROID_LOG_ERROR, "KX2Buf", "init: invalid handle"));
        // Deleting a native handle frees its memory without closing the descriptors. They were
        // copied as plain numbers and still belong to the block. For the refused cases the pointer
        // is null, which the call accepts.
        native_handle_delete(priv);
        native_handle_delete(wrapped);
        native_handle_delete(h);
    }
    native_handle_delete(full);
    // A linear block's handle is no graphic handle at all.
    auto lin = LinearBlock(64);
    EXPECT_EQ(nullptr, KX2Buffer::Graphic::UnwrapHandle(lin->handle(), "init"));
}

TEST(KX2Buffer, ReinitReleasesTheEarlierHandle) {
    auto b = NewGraphic(320, 240, PixFormat::YV12);
    auto wrap = KX2Buffer::CreateFromC2Buffer(b->getSharedBuffer());
    auto other = GraphicBlock(640, 480, PixFormat::ORNYX_NV12);
    // Leak checking under the sanitizers catches a handle that is not released.
    wrap->graphic()->init(other->share(C2Rect(640, 480), C2Fence()));
    EXPECT_TRUE(wrap->graphic()->valid());
    EXPECT_EQ(640u, wrap->graphic()->width());
    EXPECT_EQ(PixFormat::ORNYX_NV12, wrap->graphic()->format());
    other.reset();  // the view keeps the block it reads open
    auto m = wrap->graphic()->mapReadOnly();
    ASSERT_NE(nullptr, m);
    ASSERT_NE(nullptr, m->base());
}

TEST(KX2Buffer, DisplayMetadataThroughTwoBuffers) {
    kx2test::ScopedMasks masks("2");
    auto b = NewGraphic(320, 240, PixFormat::ORNYX_NV12);
    // The client wraps the same block, so metadata set through the owner's handle must be readable
    // through the client's.
    auto client = KX2Buffer::CreateFromC2Buffer(b->getSharedBuffer());
    wy::ColorMetaData in{};
    in.colorPrimaries = wy::ColorPrimaries_BT709_5;
    in.transfer = wy::Transfer_HLG;
    kx2host::LogCapture logs;
    ASSERT_EQ(KX2_OK, b->graphic()->setMetaDataPvtHdl(KX2Buffer::Graphic::SET_COLOR, &in));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "KX2Buf", "Set metadata:COLOR suceeded"));
    wy::ColorMetaData out{};
    ASSERT_EQ(KX2_OK, client->graphic()->getMetaDataPvtHdl(KX2Buffer::Graphic::GET_COLOR, &out));
    EXPECT_EQ(wy::ColorPrimaries_BT709_5, out.colorPrimaries);
    EXPECT_EQ(wy::Transfer_HLG, out.transfer);
    int64_t ts = 0;
    // No timestamp was ever set on this block, so reading it fails even though the colour data is
    // there.
    EXPECT_EQ(KX2_ERROR,
              client->graphic()->getMetaDataPvtHdl(KX2Buffer::Graphic::GET_TIMESTAMP, &ts));
    EXPECT_TRUE(logs.contains(ANDROID_LOG_DEBUG, "KX2Buf", "Failed to get metadata:TIMESTAMP"));

    // Makes the host's metadata calls fail until it is set back to 0. The reset below matters
    // because the setting is global and would otherwise reach later tests.
    wyHostSetFailure(1);
    EXPECT_EQ(KX2_ERROR, b->graphic()->setMetaDataPvtHdl(KX2Buffer::Graphic::SET_COLOR, &in));
    wyHostSetFailure(0);

    auto linear = NewLinear(64);
    // A buffer without a private handle gives KX2_CANNOT_DO, which differs from the KX2_ERROR of a
    // metadata call that was made and failed.
    EXPECT_EQ(KX2_CANNOT_DO,
              linear->graphic()->getMetaDataPvtHdl(KX2Buffer::Graphic::GET_COLOR, &out));
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_WARN, "KX2Buf", "private handle NULL, cannot get metadata"));
    EXPECT_EQ(KX2_CANNOT_DO,
              linear->graphic()->setMetaDataPvtHdl(KX2Buffer::Graphic::SET_COLOR, &in));
    EXPECT_TRUE(
        logs.contains(ANDROID_LOG_WARN, "KX2Buf", "private handle NULL, cannot set metadata"));
}

TEST(KX2Buffer, TextForms) {
    EXPECT_EQ("EMPTY", Text(std::shared_ptr<KX2Buffer>()));
    EXPECT_EQ("EMPTY", Text(std::shared_ptr<C2Buffer>()));

    auto l = NewLinear(64);
    // The text shows just the low 32 bits of the timestamp: 0x100000005 is printed as ts=5.
    l->setTimestamp(0x100000005ull);
    l->setFlags(BufFlag::EOS);
    ASSERT_EQ(KX2_OK, l->linear()->setRange(4, 8));
    const std::string fd = std::to_string(l->linear()->fd());
    EXPECT_EQ(
        "Linear{ts=5 fd=" + fd + " sz=64 range(4, 8) flags=" + BufFlag::Str(BufFlag::EOS) + "}",
        Text(l));
    // The form for a C2Buffer has no ts and no flags, since those numbers are kept by the
    // KX2Buffer.
    EXPECT_EQ("Linear{fd=" + fd + " sz=64 range(4, 8)}", Text(l->getSharedBuffer()));

    auto g = NewGraphic(1920, 1080, PixFormat::ORNYX_NV12);
    g->setTimestamp(9);
    const std::string gfd = std::to_string(g->graphic()->fd());
    // The square brackets hold the picture size and the angle brackets stride by slice height, so
    // 1080 lines appear as 1088 allocated ones.
    EXPECT_EQ("Gfx{ts=9 fd=" + gfd + " [1920x1080]<1920x1088> f=ORNYX_NV12 crop=(0, 0)[1920x1080]}",
              Text(g));
    EXPECT_EQ("Gfx{fd=" + gfd + " [1920x1080]<1920x1088> f=ORNYX_NV12 crop=(0, 0)[1920x1080]}",
              Text(g->getSharedBuffer()));
    auto o = NewGraphic(176, 144, PixFormat::OPAQUE);
    const std::string ofd = std::to_string(o->graphic()->fd());
    // A picture asked for as OPAQUE prints a second format name in parentheses. Its 176x144 pixels
    // take 256x160 in memory.
    EXPECT_EQ(
        "Gfx{fd=" + ofd + " [176x144]<256x160> f=ORNYX_NV12(ORNYX_NV12) crop=(0, 0)[176x144]}",
        Text(o->getSharedBuffer()));

    // A graphic buffer without a handle prints the no-handle values.
    auto empty = std::make_shared<KX2Buffer>(std::shared_ptr<C2GraphicBlock>());
    // Without a handle the descriptor prints as -1, and the sizes as 4294967295, which is
    // 0xFFFFFFFF, the same value read as an unsigned number.
    EXPECT_EQ("Gfx{ts=0 fd=-1 [4294967295x4294967295]<4294967295x4294967295> f=" +
                  std::string(PixFormat::Str(0)) + " crop=(0, 0)[0x0]}",
              Text(empty));

    // Cut to the size given, terminator included.
    char small[8];
    // Eight bytes hold the seven characters of "Linear{" and the terminator.
    EXPECT_STREQ("Linear{", KX2Buffer::AsString(l, small, sizeof(small)));
    EXPECT_EQ(nullptr, KX2Buffer::AsString(l, nullptr, 10));
}

}  // namespace
