// The display metadata stand-in keeps items with the buffer: any handle of
// the same memory sees what another one stored.
#include <C2AllocatorGralloc.h>
#include <C2PlatformSupport.h>
#include <gtest/gtest.h>
#include <kx2host/wy_host.h>
#include <wyMetaData.h>

#include <cerrno>

namespace {

// Stores display metadata through one private handle and reads it back through others, to show
// that items belong to the buffer's memory and not to a handle or descriptor number. NewBlock
// supplies a graphic block, unwrapping its handle gives raw handles, and Priv turns those into the
// type the metadata calls take. This deleter frees only the handle's storage: unwrapped handles
// borrow the block's descriptors, so a clone, which owns its own, must be closed separately.
struct HandleDeleter {
    void operator()(native_handle_t* h) const { native_handle_delete(h); }
};
using RawHandle = std::unique_ptr<native_handle_t, HandleDeleter>;

// The checks are EXPECT because ASSERT can only be used in functions returning void. The pool is
// released on return, and the block outlives it.
std::shared_ptr<C2GraphicBlock> NewBlock() {
    std::shared_ptr<C2BlockPool> pool;
    EXPECT_EQ(C2_OK, android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool));
    std::shared_ptr<C2GraphicBlock> block;
    EXPECT_EQ(C2_OK,
              pool->fetchGraphicBlock(320, 240, GRALLOC_FMT_ORNYX_NV12, C2MemoryUsage(), &block));
    return block;
}

// The cast checks nothing, and the pointer is valid only as long as the RawHandle it came from.
private_handle_t* Priv(const RawHandle& h) { return static_cast<private_handle_t*>(h.get()); }

TEST(WyMetaData, SetThroughOneHandleReadThroughAnother) {
    auto block = NewBlock();
    RawHandle writer(android::UnwrapNativeCodec2GrallocHandle(block->handle()));
    RawHandle reader(android::UnwrapNativeCodec2GrallocHandle(block->handle()));
    // A clone has descriptors of its own over the same memory.
    RawHandle clone(native_handle_clone(writer.get()));
    ASSERT_TRUE(writer && reader && clone);
    // Differing descriptor numbers make the clone a real test: metadata looked up by number alone
    // would not be found through it.
    ASSERT_NE(Priv(clone)->fdMeta, Priv(writer)->fdMeta);

    wy::ColorMetaData out{};
    EXPECT_EQ(-ENOENT, getMetaDataAndUnmap(Priv(reader), WY_METADATA_COLOR, &out));

    wy::ColorMetaData in{};
    in.colorPrimaries = wy::ColorPrimaries_BT2020;
    in.range = wy::Range_Full;
    in.transfer = wy::Transfer_SMPTE_ST2084;
    in.matrixCoefficients = wy::MatrixCoEff_BT2020;
    in.masteringDisplayInfo.colorVolumeSEIEnabled = true;
    in.masteringDisplayInfo.primaries[0][0] = 35400;
    in.masteringDisplayInfo.minDisplayLuminance = 500;
    in.contentLightLevel.lightLevelSEIEnabled = true;
    in.contentLightLevel.maxContentLightLevel = 1000;
    ASSERT_EQ(0, setMetaDataAndUnmap(Priv(writer), WY_METADATA_COLOR, &in));

    for (const RawHandle* h : {&reader, &clone}) {
        // Cleared for each handle, so values read through the previous one cannot make this pass.
        out = wy::ColorMetaData{};
        ASSERT_EQ(0, getMetaDataAndUnmap(Priv(*h), WY_METADATA_COLOR, &out));
        EXPECT_EQ(wy::ColorPrimaries_BT2020, out.colorPrimaries);
        EXPECT_EQ(wy::Range_Full, out.range);
        EXPECT_EQ(wy::Transfer_SMPTE_ST2084, out.transfer);
        EXPECT_EQ(wy::MatrixCoEff_BT2020, out.matrixCoefficients);
        EXPECT_TRUE(out.masteringDisplayInfo.colorVolumeSEIEnabled);
        EXPECT_EQ(35400u, out.masteringDisplayInfo.primaries[0][0]);
        EXPECT_EQ(500u, out.masteringDisplayInfo.minDisplayLuminance);
        EXPECT_EQ(1000u, out.contentLightLevel.maxContentLightLevel);
    }
    // Items are independent; another buffer has none.
    int64_t ts = 0;
    EXPECT_EQ(-ENOENT, getMetaDataAndUnmap(Priv(reader), WY_METADATA_TIMESTAMP, &ts));
    ts = 123456789;
    ASSERT_EQ(0, setMetaDataAndUnmap(Priv(clone), WY_METADATA_TIMESTAMP, &ts));
    ts = 0;
    ASSERT_EQ(0, getMetaDataAndUnmap(Priv(writer), WY_METADATA_TIMESTAMP, &ts));
    EXPECT_EQ(123456789, ts);
    // Fetched while the first block is still held, so it cannot be given the same memory back
    // along with its metadata.
    auto other = NewBlock();
    RawHandle otherHandle(android::UnwrapNativeCodec2GrallocHandle(other->handle()));
    EXPECT_EQ(-ENOENT, getMetaDataAndUnmap(Priv(otherHandle), WY_METADATA_COLOR, &out));
    // Has to run before the clone is deleted, or its duplicated descriptors would leak.
    native_handle_close(clone.get());
}

TEST(WyMetaData, RefusesBadCalls) {
    auto block = NewBlock();
    RawHandle h(android::UnwrapNativeCodec2GrallocHandle(block->handle()));
    wy::ColorMetaData md{};
    EXPECT_EQ(-EINVAL, getMetaDataAndUnmap(nullptr, WY_METADATA_COLOR, &md));
    EXPECT_EQ(-EINVAL, getMetaDataAndUnmap(Priv(h), 3, &md));
    EXPECT_EQ(-EINVAL, setMetaDataAndUnmap(Priv(h), WY_METADATA_COLOR, nullptr));
    // A handle that is too short to be a private handle.
    RawHandle tiny(native_handle_create(1, 0));
    // The handle has one descriptor and no ints, so the call has to check the counts before it
    // reads any private field.
    EXPECT_EQ(-EINVAL, getMetaDataAndUnmap(static_cast<private_handle_t*>(tiny.get()),
                                           WY_METADATA_COLOR, &md));
    // The forced failure stays on until it is cleared, so it must be switched off before other
    // tests run. The same call succeeds afterwards, which shows that -EIO came from the switch and
    // not from the arguments.
    wyHostSetFailure(1);
    EXPECT_EQ(-EIO, setMetaDataAndUnmap(Priv(h), WY_METADATA_COLOR, &md));
    wyHostSetFailure(0);
    EXPECT_EQ(0, setMetaDataAndUnmap(Priv(h), WY_METADATA_COLOR, &md));
}

}  // namespace
