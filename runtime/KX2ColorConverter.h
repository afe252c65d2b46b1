// Raw-frame color conversion between graphic buffers of one size.
//
// KX2ColorConverter turns one picture into another pixel format: an encoder's
// raw input into ORNYX_NV12, a decoder's output into the client's format. The
// work is done by KX2GBLEngine, which drives the GPU 2D blit library
// (libGBL2.so with libbralix_utils.so, both opened at run time by name) and
// converts YV12 to ORNYX_NV12 on the CPU itself.
//
// Lock order: the converter's mutex is taken before the engine's, never the
// other way round.
#pragma once

#include <bralix_utils.h>
#include <gbl2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/KX2Buffer.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2GBLEngine;

class KX2ColorConverter {
  public:
    // One side of a conversion, as the gralloc handle describes it.
    struct Format {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t format = 0;  // PixFormat
        uint32_t stride = 0;  // pixels
        uint32_t flags = 0;   // gralloc flags

        Format() = default;
        Format(uint32_t w, uint32_t h, uint32_t f, uint32_t s, uint32_t fl)
            : width(w), height(h), format(f), stride(s), flags(fl) {}
        bool operator==(const Format& o) const {
            return width == o.width && height == o.height && format == o.format &&
                   stride == o.stride && flags == o.flags;
        }
        bool operator!=(const Format& o) const { return !(*this == o); }
    };

    // Source pixel format -> the formats it can be converted to.
    using Capabilities = std::map<uint32_t, std::vector<uint32_t>>;

    KX2ColorConverter();
    ~KX2ColorConverter();
    KX2ColorConverter(const KX2ColorConverter&) = delete;
    KX2ColorConverter& operator=(const KX2ColorConverter&) = delete;

    static const Capabilities& QueryCapabilities();

    // Converts `src` into `dst` (same size, another pixel format); the
    // destination takes the source's crop. Configures the engine whenever
    // either side's Format differs from the last pair.
    KX2Status convert(KX2Buffer::Graphic* src, KX2Buffer::Graphic* dst);

    bool isDimensionsSame(const Format& a, const Format& b) const;
    // Both equal the pair of the last configuration.
    bool isFormatSame(const Format& src, const Format& dst) const;

  private:
    std::unique_ptr<KX2GBLEngine> mEngine;
    Format mSrcFormat;
    Format mDstFormat;
    std::mutex mLock;
};

class KX2GBLEngine {
  public:
    using Format = KX2ColorConverter::Format;

    // Opens the libraries and resolves the entry points; the engine stays
    // disabled for its life when anything is missing.
    KX2GBLEngine();
    ~KX2GBLEngine();
    KX2GBLEngine(const KX2GBLEngine&) = delete;
    KX2GBLEngine& operator=(const KX2GBLEngine&) = delete;

    static const KX2ColorConverter::Capabilities& QueryCapabilities();

    // Replaces both surfaces for a new pair of formats. 0 or -1; a failure
    // leaves the engine not configured.
    int configure(const Format& src, const Format& dst);

    // Converts the configured source picture into the configured target.
    // Bases are CPU mappings of whole allocations, offsets the gralloc offsets
    // of the pictures within them. 0, -1 or KX2_NO_MEMORY.
    int convert(int srcFd, uint8_t* srcBase, uint32_t srcOffset, uint32_t srcSize, int dstFd,
                uint8_t* dstBase, uint32_t dstOffset, uint32_t dstSize);

    // Sizes and strides in bytes; 0 for an unsupported format.
    uint32_t calcSize(uint32_t format, uint32_t width, uint32_t height);
    uint32_t calcYSize(uint32_t format, uint32_t width, uint32_t height);
    uint32_t calcStride(uint32_t format, uint32_t width);

    // (Re)creates the surface of one side with placeholder addresses;
    // the library's status, -1 when it cannot be built.
    int getDummySurfaceDef(uint32_t format, uint32_t width, uint32_t height, bool source);
    // Point one side's surface at a mapped buffer; the library's status.
    int updateYUVSurfaceDef(uint64_t gpuAddr, uint8_t* base, uint32_t offset, bool source);
    int updateRGBSurfaceDef(uint64_t gpuAddr, uint8_t* base, uint32_t offset, bool source);

    // 0 on failure. A mapping the library refused to release stays listed
    // and is released again when the engine goes.
    uint64_t getMappedGPUAddr(int fd, void* ptr, uint32_t length);
    bool unmapGPUAddr(uint64_t gpuAddr);

    uint32_t getGBLColorFormat(uint32_t format);
    static bool isYUVSurface(uint32_t format);
    static bool isRGBSurface(uint32_t format);

    bool enabled() const { return mEnabled; }
    bool configured() const { return mConfigured; }

  private:
    // YV12 (W x H) to ORNYX_NV12 on the CPU. `src` and `dst` start at the
    // pictures; the sizes are the bytes available from there.
    static int convertIYUVToNV12Ornyx(const uint8_t* src, uint64_t srcSize, uint8_t* dst,
                                      uint64_t dstSize, uint32_t width, uint32_t height);
    int convertGpu(int srcFd, uint8_t* srcBase, uint32_t srcOffset, int dstFd, uint8_t* dstBase,
                   uint32_t dstOffset);
    void destroySurface(uint32_t* id);
    bool loadLibraries();

    std::mutex mLock;
    bool mEnabled = true;
    bool mConfigured = false;

    gbl_draw_record mDraw{};
    uint32_t mSrcSurfaceId = 0;
    uint32_t mDstSurfaceId = 0;
    std::unique_ptr<gbl_rgb_surface_def> mSrcRGBDef;
    std::unique_ptr<gbl_rgb_surface_def> mDstRGBDef;
    std::unique_ptr<gbl_yuv_surface_def> mSrcYUVDef;
    std::unique_ptr<gbl_yuv_surface_def> mDstYUVDef;
    std::vector<uint64_t> mMappedAddrs;  // GPU addresses not yet released

    uint32_t mSrcWidth = 0;
    uint32_t mSrcHeight = 0;
    uint32_t mSrcStride = 0;  // pixels
    uint32_t mSrcSize = 0;
    uint32_t mSrcYSize = 0;
    uint32_t mSrcFormat = 0;
    uint32_t mSrcFlags = 0;
    uint32_t mDstWidth = 0;
    uint32_t mDstHeight = 0;
    uint32_t mDstSize = 0;
    uint32_t mDstYSize = 0;
    uint32_t mDstFormat = 0;

    void* mGblLib = nullptr;
    void* mUtilsLib = nullptr;
    gblCreateSurface_fn mCreateSurface = nullptr;
    gblUpdateSurface_fn mUpdateSurface = nullptr;
    gblReadSurface_fn mReadSurface = nullptr;
    gblDraw_fn mDrawFn = nullptr;
    gblFlush_fn mFlush = nullptr;
    gblFinish_fn mFinish = nullptr;
    gblWaitTimestamp_fn mWaitTimestamp = nullptr;
    gblDestroySurface_fn mDestroySurface = nullptr;
    gblMapAddr_fn mMapAddr = nullptr;
    gblUnMapAddr_fn mUnMapAddr = nullptr;
    compute_fmt_aligned_width_and_height_fn mAlignedSize = nullptr;
};

}  // namespace kx2
