// Converts a picture between pixel formats by mapping both buffers and either drawing one GPU
// surface onto another or, for one pair of formats, copying rows on the CPU. The converter
// compares sizes and formats, reconfigures its engine when the pair changes, then hands over
// mapped bases and allocation sizes. Configuring computes plane sizes and creates surfaces with
// placeholder addresses; converting fills in the real addresses, so it must come after a
// successful configure. The size helpers work in 64 bits and give a marker value for pictures that
// are too large, which the engine checks before touching memory.
#define LOG_TAG "KX2GBLEngine"

#include "runtime/KX2ColorConverter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/KX2Log.h"
#include "runtime/KX2Platform.h"

namespace kx2 {

namespace {

constexpr const char* kEngineTag = "KX2GBLEngine";
constexpr const char* kConverterTag = "KX2ColorConverter";
// Bare names without a slash, so dlopen looks for them along the dynamic linker's search path.
constexpr const char* kGblLibName = "libGBL2.so";
constexpr const char* kUtilsLibName = "libbralix_utils.so";

// Placeholder address of a surface that is not bound to a buffer yet.
constexpr uint64_t kPlaceholderAddr = 0xAAAAAAAA;

// Arguments of the GPU utility's aligned-size query for an RGBA picture.
constexpr int kAlignedSizeFormat = 28;
constexpr int kAlignedSizeRowAlign = 512;

// What getGBLColorFormat gives for a format that has no row in kColorCodes.
constexpr uint32_t kUnsupportedGblFormat = 0xFFFFFFFF;

// What the size helpers give for a picture whose size does not fit 32 bits
// (the handle words are the client's). Real sizes are even, so this value
// never names one, and no buffer is ever taken to hold it.
constexpr uint32_t kTooLarge = 0xFFFFFFFF;

struct ColorCode {
    uint32_t format;
    uint32_t code;
};

// Searched from the top by getGBLColorFormat. ORNYX_NV12 and YUV420SP share one library code, so a
// code cannot be turned back into a single PixFormat.
constexpr ColorCode kColorCodes[] = {
    {PixFormat::YV12, GBL_COLOR_YV12},
    {PixFormat::YUV420P, GBL_COLOR_I420},
    {PixFormat::ORNYX_NV12, GBL_COLOR_NV12},
    {PixFormat::YUV420SP, GBL_COLOR_NV12},
    {PixFormat::ORNYX_NV12_RAKZ, GBL_COLOR_NV12_COMPRESSED},
    {PixFormat::TP10_RAKZ, GBL_COLOR_TP10_COMPRESSED},
    {PixFormat::RGBA8888, GBL_COLOR_RGBA8888},
    {PixFormat::RGBA8888_RAKZ, GBL_COLOR_RGBA8888_COMPRESSED},
};

// The destination array has a fixed length, so count tells how many entries are real; a row with
// one destination leaves the second entry zero.
struct CapabilityRow {
    uint32_t source;
    uint32_t destinations[2];
    size_t count;
};

// Only QueryCapabilities reads these rows. The conversion itself picks its path from the formats
// it is given, so a new row here advertises a pair but does not implement it.
constexpr CapabilityRow kCapabilityRows[] = {
    {PixFormat::RGBA8888, {PixFormat::ORNYX_NV12, PixFormat::ORNYX_NV12_RAKZ}, 2},
    {PixFormat::YV12, {PixFormat::ORNYX_NV12, PixFormat::ORNYX_NV12_RAKZ}, 2},
    {PixFormat::ORNYX_NV12_RAKZ, {PixFormat::YV12}, 1},
    {PixFormat::TP10_RAKZ, {PixFormat::YV12}, 1},
};

// Works for any n above zero, not just powers of two, which the 192-pixel TP10 groups need. The
// 64-bit parameters widen 32-bit sizes before anything is multiplied. AlignUp(1080, 32) is 1088
// and CeilDiv(1280, 192) is 7.
constexpr uint64_t AlignUp(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }
constexpr uint64_t CeilDiv(uint64_t x, uint64_t n) { return (x + n - 1) / n; }

// Bytes per row of a TP10 picture: 192 pixels in 256 bytes.
constexpr uint64_t Tp10Stride(uint64_t w) { return CeilDiv(w, 192) * 256; }

// Size of the compression metadata of one plane: 64-column, 16-row aligned
// tiles of tileW x tileH samples, page aligned.
constexpr uint64_t MetaSize(uint64_t w, uint64_t tileW, uint64_t h, uint64_t tileH) {
    // For 1920x1080 with 32x8 tiles: 60 columns round up to 64, 135 rows to 144, and the 9216
    // bytes to 12288, which is three pages.
    return AlignUp(AlignUp(CeilDiv(w, tileW), 64) * AlignUp(CeilDiv(h, tileH), 16), 4096);
}

// An extra page-run that large pictures carry.
constexpr uint64_t LargePictureExtra(uint64_t w, uint64_t h) {
    // Both sides must reach 2400, so 3840x2160 gets nothing. 3840x2400 gives 512 * 3840 = 1966080,
    // rounded up to 2097152.
    return (w >= 2400 && h >= 2400) ? AlignUp(512 * w, 262144) : 0;
}

// A size or stride as the 32-bit value the engine keeps; kTooLarge (logged
// under `who`) when it does not fit, instead of a wrapped, smaller value.
uint32_t Fit32(uint64_t value, const char* who, uint32_t format, uint32_t w, uint32_t h) {
    // The comparison is strict, so kTooLarge itself is refused too and the marker can never be
    // mistaken for a size that fits.
    if (value < kTooLarge) return static_cast<uint32_t>(value);
    KX2_LOGE("%s: %s picture of %ux%u is too large", who, PixFormat::Str(format), w, h);
    return kTooLarge;
}

// Writes n (Cb, Cr) pairs; 16 pairs at a time where the compiler offers
// vector shuffles, which both x86 and Arm turn into byte zips.
void InterleaveChroma(const uint8_t* cb, const uint8_t* cr, uint8_t* out, uint32_t n) {
    // Shared by both loops: the scalar loop carries on where the vector loop stopped. With n = 20,
    // one block handles 16 pairs and the last 4 go one by one.
    uint32_t c = 0;
#if defined(__GNUC__)
    typedef uint8_t V16 __attribute__((vector_size(16)));
    // A block runs only when 16 whole pairs remain, so nothing is read past cb + n or cr + n, or
    // written past out + 2 * n.
    for (; c + 16 <= n; c += 16) {
        V16 b, r;
        // The chroma rows may start at any address; memcpy loads them without the alignment that a
        // direct V16 access would assume.
        memcpy(&b, cb + c, 16);
        memcpy(&r, cr + c, 16);
#if defined(__clang__)
        // Indices 0 to 15 pick bytes of b and 16 to 31 bytes of r, so lo holds b0 r0 up to b7 r7
        // and hi holds b8 r8 up to b15 r15.
        V16 lo =
            __builtin_shufflevector(b, r, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        V16 hi = __builtin_shufflevector(b, r, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30,
                                         15, 31);
#else
        // GCC's shuffle takes its indices as a vector instead of as constant arguments; the order
        // is the same as in the Clang branch.
        const V16 kLo = {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23};
        const V16 kHi = {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31};
        V16 lo = __builtin_shuffle(b, r, kLo);
        V16 hi = __builtin_shuffle(b, r, kHi);
#endif
        // 16 samples from each plane become 32 output bytes, hence the output index of 2 * c.
        memcpy(out + 2 * c, &lo, 16);
        memcpy(out + 2 * c + 16, &hi, 16);
    }
#endif
    for (; c < n; ++c) {
        out[2 * c] = cb[c];
        out[2 * c + 1] = cr[c];
    }
}

// True for the layouts with two separate chroma planes, whose chroma rows are half as wide as the
// luma rows.
bool IsYV12Like(uint32_t format) {
    return format == PixFormat::YV12 || format == PixFormat::YUV420P;
}

}  // namespace

// ---------------------------------------------------------------------------
// KX2ColorConverter

KX2ColorConverter::KX2ColorConverter() : mEngine(new (std::nothrow) KX2GBLEngine()) {}

// Deleting mEngine needs the complete KX2GBLEngine type. It is complete here, whereas the
// converter class is declared after only a forward declaration of it.
KX2ColorConverter::~KX2ColorConverter() = default;

// Holds mLock from start to end, so conversions through one converter run one after another and
// the remembered formats cannot change between the comparison and the draw.
KX2Status KX2ColorConverter::convert(KX2Buffer::Graphic* src, KX2Buffer::Graphic* dst) {
    std::lock_guard<std::mutex> l(mLock);
    // The constructor allocates with nothrow, so a failed allocation shows up here as a null
    // engine instead of an exception.
    if (!mEngine) {
        KX2_LOGE_T(kConverterTag, "%s: gbl engine has not been created", "convert");
        return KX2_ERROR;
    }
    // Must come before the crop is copied, since that already dereferences both pointers.
    if (!src || !dst) {
        KX2_LOGE_T(kConverterTag, "%s: invalid buffers", "convert");
        return KX2_BAD_ARG;
    }
    (void)dst->setCrop(src->crop());
    KX2_LOGD_T(kConverterTag, "Convert: %s[%ux%u] --> %s[%ux%u]", PixFormat::Str(src->format()),
               src->width(), src->height(), PixFormat::Str(dst->format()), dst->width(),
               dst->height());

    // Stride and flags are part of the key, so a buffer with the same size and pixel format but
    // another stride also causes a new configuration.
    Format srcFormat(src->width(), src->height(), src->format(), src->stride(), src->flags());
    Format dstFormat(dst->width(), dst->height(), dst->format(), dst->stride(), dst->flags());
    // Nothing is scaled on this path: a 1920x1080 source with a 1920x1088 target is refused,
    // before the remembered pair is changed.
    if (!isDimensionsSame(srcFormat, dstFormat)) {
        KX2_LOGE_T(kConverterTag,
                   "%s: configure gbl engine failed, input and output buffer has different "
                   "dimensions",
                   "convert");
        return KX2_ERROR;
    }
    // A run of frames with the same pair skips this block and reuses the surfaces and sizes of the
    // last configuration.
    if (!isFormatSame(srcFormat, dstFormat)) {
        mSrcFormat = srcFormat;
        mDstFormat = dstFormat;
        if (mEngine->configure(srcFormat, dstFormat) != 0) {
            KX2_LOGE_T(kConverterTag, "%s: configure gbl engine failed", "convert");
            return KX2_ERROR;
        }
    }

    // The unique_ptrs own the mappings, so every return below lets go of whichever of the two was
    // obtained.
    std::unique_ptr<KX2Buffer::Mapping> srcMap = src->map();
    std::unique_ptr<KX2Buffer::Mapping> dstMap = dst->map();
    if (!srcMap || !dstMap) {
        KX2_LOGE_T(kConverterTag, "%s: failed to map buffer from Graphic buffer (src %p, dst %p)",
                   "convert", static_cast<void*>(srcMap.get()), static_cast<void*>(dstMap.get()));
        return KX2_ERROR;
    }
    uint8_t* srcBase = srcMap->writableBase();
    uint8_t* dstBase = dstMap->writableBase();
    if (!srcBase || !dstBase) {
        KX2_LOGE_T(kConverterTag, "%s: failed to get buffer base addr (src %p, dst %p)", "convert",
                   static_cast<void*>(srcBase), static_cast<void*>(dstBase));
        return KX2_ERROR;
    }
    // The engine is told what is really mapped, which is the allocation.
    int err =
        mEngine->convert(static_cast<int>(src->fd()), srcBase, src->offset(),
                         std::min(src->allocSize(), srcMap->size()), static_cast<int>(dst->fd()),
                         dstBase, dst->offset(), std::min(dst->allocSize(), dstMap->size()));
    // The engine can answer -1 or KX2_NO_MEMORY; callers of the converter see KX2_ERROR for both,
    // and the detail is only in the log.
    if (err != 0) {
        KX2_LOGE_T(kConverterTag, "%s: convert failed", "convert");
        return KX2_ERROR;
    }
    return KX2_OK;
}

const KX2ColorConverter::Capabilities& KX2ColorConverter::QueryCapabilities() {
    return KX2GBLEngine::QueryCapabilities();
}

// Compares the picture size alone; stride and format are expected to differ between the two sides.
bool KX2ColorConverter::isDimensionsSame(const Format& a, const Format& b) const {
    return a.width == b.width && a.height == b.height;
}

// Takes no lock itself. convert calls it with mLock held, and a std::mutex must not be locked
// twice by the same thread.
bool KX2ColorConverter::isFormatSame(const Format& src, const Format& dst) const {
    return src == mSrcFormat && dst == mDstFormat;
}

// ---------------------------------------------------------------------------
// KX2GBLEngine: loading

KX2GBLEngine::KX2GBLEngine() { mEnabled = loadLibraries(); }

// All or nothing: the result becomes mEnabled, and configure and convert refuse to work when it is
// false. Later code can therefore call the resolved pointers without testing each one.
bool KX2GBLEngine::loadLibraries() {
    // Collected in a flag rather than returned at once, so that both libraries are tried and the
    // log names each one that is missing.
    bool ok = true;
    // RTLD_NOW binds undefined symbols during the open, so a library with unmet dependencies fails
    // here and not at its first call.
    mGblLib = dlopen(kGblLibName, RTLD_NOW);
    if (!mGblLib) {
        KX2_LOGE("%s: open libGBL2.so failed (%s), gbl disabled", kEngineTag, dlerror());
        ok = false;
    }
    mUtilsLib = dlopen(kUtilsLibName, RTLD_NOW);
    if (!mUtilsLib) {
        KX2_LOGE("%s: sopen libbralix_utils.so failed (%s), gbl disabled", kEngineTag, dlerror());
        ok = false;
    }
    // Nothing is resolved from a library that did not open.
    if (!ok) return false;

    // Pairs a symbol with its library and with the member that receives it. The slot is a void**
    // because dlsym returns an untyped pointer.
    struct Symbol {
        const char* name;
        void* lib;
        void** slot;
    };
    const Symbol symbols[] = {
        {"gblCreateSurface", mGblLib, reinterpret_cast<void**>(&mCreateSurface)},
        {"gblUpdateSurface", mGblLib, reinterpret_cast<void**>(&mUpdateSurface)},
        {"gblReadSurface", mGblLib, reinterpret_cast<void**>(&mReadSurface)},
        {"gblDraw", mGblLib, reinterpret_cast<void**>(&mDrawFn)},
        {"gblFlush", mGblLib, reinterpret_cast<void**>(&mFlush)},
        {"gblFinish", mGblLib, reinterpret_cast<void**>(&mFinish)},
        {"gblWaitTimestamp", mGblLib, reinterpret_cast<void**>(&mWaitTimestamp)},
        {"gblDestroySurface", mGblLib, reinterpret_cast<void**>(&mDestroySurface)},
        {"gblMapAddr", mGblLib, reinterpret_cast<void**>(&mMapAddr)},
        {"gblUnMapAddr", mGblLib, reinterpret_cast<void**>(&mUnMapAddr)},
        {"compute_fmt_aligned_width_and_height", mUtilsLib,
         reinterpret_cast<void**>(&mAlignedSize)},
    };
    for (const Symbol& s : symbols) {
        *s.slot = dlsym(s.lib, s.name);
        // Slots filled before the missing symbol keep their values; it is mEnabled, not the
        // pointers, that marks the engine as unusable.
        if (!*s.slot) {
            KX2_LOGE("%s: dlsym %s failed, disable gbl engine", kEngineTag, s.name);
            return false;
        }
    }
    return true;
}

KX2GBLEngine::~KX2GBLEngine() {
    // Whatever the GPU library still holds for this engine goes with it.
    const std::vector<uint64_t> mapped = mMappedAddrs;
    // Walks a copy, because unmapGPUAddr erases released addresses from mMappedAddrs, which would
    // invalidate the iterators of a loop over the member.
    for (uint64_t gpuAddr : mapped) unmapGPUAddr(gpuAddr);
    destroySurface(&mSrcSurfaceId);
    destroySurface(&mDstSurfaceId);
    // The libraries close last: the unmap and destroy calls above run code inside libGBL2.so. Each
    // handle is tested on its own, since one open may have succeeded without the other.
    if (mUtilsLib) dlclose(mUtilsLib);
    if (mGblLib) dlclose(mGblLib);
}

void KX2GBLEngine::destroySurface(uint32_t* id) {
    // Id 0 means no surface. Resetting the id afterwards makes a second call harmless and lets the
    // update methods see that there is nothing to update.
    if (*id != 0 && mDestroySurface) mDestroySurface(*id);
    *id = 0;
}

const KX2ColorConverter::Capabilities& KX2GBLEngine::QueryCapabilities() {
    // Built on the first call and then shared. C++ makes this initialisation happen once even with
    // several threads, and the returned reference stays valid while the program runs.
    static const KX2ColorConverter::Capabilities caps = [] {
        KX2ColorConverter::Capabilities c;
        // Only the first count destinations are copied, so the zero filler of a short row never
        // shows up as a format.
        for (const CapabilityRow& row : kCapabilityRows)
            c[row.source].assign(row.destinations, row.destinations + row.count);
        return c;
    }();
    return caps;
}

// ---------------------------------------------------------------------------
// Formats and sizes

uint32_t KX2GBLEngine::getGBLColorFormat(uint32_t format) {
    for (const ColorCode& c : kColorCodes) {
        if (c.format == format) return c.code;
    }
    KX2_LOGE("%s: unsupported color format, %s(%d)", "getGBLColorFormat", PixFormat::Str(format),
             format);
    return kUnsupportedGblFormat;
}

// Decides which surface definition a format uses, and whether the pixel-count limit applies in
// calcSize and calcYSize. A format in neither this group nor the RGB one makes getDummySurfaceDef,
// and so configure, fail.
bool KX2GBLEngine::isYUVSurface(uint32_t format) {
    switch (format) {
        case PixFormat::YUV420P:
        case PixFormat::YUV420SP:
        case PixFormat::YV12:
        case PixFormat::ORNYX_NV12:
        case PixFormat::ORNYX_NV12_RAKZ:
        case PixFormat::TP10_RAKZ:
            return true;
        default:
            return false;
    }
}

// These formats have a single plane, so configure stores a luma size of 0 for them.
bool KX2GBLEngine::isRGBSurface(uint32_t format) {
    return format == PixFormat::RGBA8888 || format == PixFormat::RGBA8888_RAKZ;
}

// Gives bytes per row of one plane. For the chroma of planar formats the caller passes half the
// width: 1920 gives 1920 for luma, and 960 gives 960 for each chroma plane.
uint32_t KX2GBLEngine::calcStride(uint32_t format, uint32_t w) {
    uint64_t stride = 0;
    switch (format) {
        case PixFormat::YV12:
        case PixFormat::YUV420P:
        case PixFormat::YUV420SP:
            stride = AlignUp(w, 16);
            break;
        case PixFormat::ORNYX_NV12:
        // A width of 1080 becomes 1152 here, but 1088 in the 16-byte aligned formats above.
        case PixFormat::ORNYX_NV12_RAKZ:
            stride = AlignUp(w, 128);
            break;
        case PixFormat::TP10_RAKZ:
            stride = Tp10Stride(w);
            break;
        case PixFormat::RGBA8888:
        case PixFormat::RGBA8888_RAKZ:
            // A handle without a stride: rows of 4 bytes per pixel.
            stride = 4 * uint64_t(mSrcStride ? mSrcStride : w);
            break;
        default:
            KX2_LOGE("%s: unsupported color format, %s(%d)", "calcStride", PixFormat::Str(format),
                     format);
            return 0;
    }
    // The same limit as Fit32, written out because no height is known here to put in the message.
    if (stride < kTooLarge) return static_cast<uint32_t>(stride);
    KX2_LOGE("%s: %s row of %u pixels is too large", "calcStride", PixFormat::Str(format), w);
    return kTooLarge;
}

// Adds up planes, padding and metadata in 64 bits and narrows only at the end. convert compares
// the result with the allocation, and convertGpu uses it as the length to map, so it must cover
// every byte the layout uses.
uint32_t KX2GBLEngine::calcSize(uint32_t format, uint32_t w, uint32_t h) {
    // Every YUV layout takes at least a byte per pixel, so more pixels than
    // 32 bits count is too large; below that the sums stay within 64 bits.
    if (isYUVSurface(format) && uint64_t(w) * h > kTooLarge) {
        // UINT64_MAX stands for any oversized value; passing it through Fit32 gives the usual log
        // line and kTooLarge.
        return Fit32(UINT64_MAX, "calcSize", format, w, h);
    }
    uint64_t size = 0;
    switch (format) {
        case PixFormat::YV12:
        case PixFormat::YUV420P:
            // For 1920x1080: 2073600 bytes of luma plus 1080 * 960 = 1036800 for both chroma
            // planes make 3110400, rounded up to 3112960. The even part of h counts h / 2 rows for
            // each of the two planes.
            size = AlignUp(AlignUp(w, 16) * h + (h & ~1u) * AlignUp(w / 2, 16), 4096);
            break;
        case PixFormat::YUV420SP:
            // Half the width is rounded to 32 here instead of 16, so a width of 1050 counts 544
            // bytes and not 528.
            size = AlignUp(AlignUp(w, 16) * h + (h & ~1u) * AlignUp(w / 2, 32), 4096);
            break;
        case PixFormat::ORNYX_NV12:
            // For 1920x1080: (1088 + 544) rows of 1920 bytes are 3133440, already a multiple of
            // 4096.
            size = AlignUp((AlignUp(h, 32) + AlignUp(h / 2, 16)) * AlignUp(w, 128), 4096);
            break;
        case PixFormat::ORNYX_NV12_RAKZ: {
            // An empty picture needs an explicit 0, because the fixed minimum of 24576 bytes below
            // would otherwise give it a size.
            if (w == 0 || h == 0) return 0;
            uint64_t s = AlignUp(w, 128);
            uint64_t f = (h + 1) / 2;
            // The picture is sized as two halves of f rows each. At 1920x1080, f is 540, the two
            // planes take (544 + 288) * 1920 = 1597440 bytes and their metadata 8192 + 4096, so
            // planes is 1609728.
            uint64_t planes = AlignUp(f, 32) * s + AlignUp((f + 1) / 2, 32) * s +
                              MetaSize(w, 32, f, 8) + MetaSize((w + 1) / 2, 16, (f + 1) / 2, 8);
            // Continuing that example: 48 * 1920 = 92160 plus twice 1609728 is 3311616, rounded up
            // to 3313664, with no large-picture extra.
            size = AlignUp(std::max<uint64_t>(48 * s, 24576) + 2 * planes, 4096) +
                   LargePictureExtra(w, h);
            break;
        }
        case PixFormat::TP10_RAKZ: {
            if (w == 0 || h == 0) return 0;
            uint64_t s = Tp10Stride(w);
            // For 1920x1080: s is 2560, the planes take 2560 * (1088 + 544) = 4177920, the
            // metadata 20480 + 12288 and the tail 122880, in all 4333568 bytes.
            size = s * (AlignUp(h, 16) + AlignUp((h + 1) / 2, 16)) + MetaSize(w, 48, h, 4) +
                   MetaSize((w + 1) / 2, 24, (h + 1) / 2, 4) + std::max<uint64_t>(48 * s, 24576);
            break;
        }
        case PixFormat::RGBA8888:
        case PixFormat::RGBA8888_RAKZ: {
            int aw = 0, ah = 0;
            if (!mAlignedSize) {
                KX2_LOGE("%s: gpu utility not loaded", "calcSize");
                return 0;
            }
            // The aligned width and height come back through aw and ah; the return value only
            // reports success.
            int err = mAlignedSize(static_cast<int>(w), static_cast<int>(h), 0, kAlignedSizeFormat,
                                   1, 0, 0, kAlignedSizeRowAlign, &aw, &ah);
            // Negative results must be caught before the casts to uint64_t below, which would turn
            // them into huge values.
            if (err != 0 || aw < 0 || ah < 0) {
                KX2_LOGE("%s: aligned size of %ux%u failed (%d)", "calcSize", w, h, err);
                return 0;
            }
            KX2_LOGV("%s: alignedw %d, alignedh %d", "calcSize", aw, ah);
            uint64_t stride = mSrcStride ? mSrcStride : static_cast<uint64_t>(aw);
            // Rows hold W pixels whatever stride a (malformed) handle gives:
            // a stride below the width would leave the last row's end out.
            stride = std::max<uint64_t>(stride, w);
            // Below 2^63; times 4 it could leave 64 bits.
            const uint64_t pixels = static_cast<uint64_t>(ah) * stride;
            // pixels * 4 can still round up to exactly 2^32; Fit32 turns that case into kTooLarge
            // as well.
            size = pixels > kTooLarge / 4 ? UINT64_MAX : AlignUp(pixels * 4, 4096);
            break;
        }
        default:
            KX2_LOGE("%s: unsupported color format, %s(%d)", "calcSize", PixFormat::Str(format),
                     format);
            return 0;
    }
    return Fit32(size, "calcSize", format, w, h);
}

// Gives the distance from the start of plane 0 to plane 1, which updateYUVSurfaceDef adds to both
// addresses. It therefore includes row padding and, for compressed formats, the luma metadata.
uint32_t KX2GBLEngine::calcYSize(uint32_t format, uint32_t w, uint32_t h) {
    if (isYUVSurface(format) && uint64_t(w) * h > kTooLarge) {
        return Fit32(UINT64_MAX, "calcYSize", format, w, h);
    }
    uint64_t size = 0;
    switch (format) {
        case PixFormat::YV12:
        case PixFormat::YUV420P:
        case PixFormat::YUV420SP:
            size = AlignUp(w, 16) * h;
            break;
        case PixFormat::ORNYX_NV12:
            // For 1920x1080 this is 1088 * 1920 = 2088960: the 8 padding rows lie between luma and
            // chroma.
            size = AlignUp(h, 32) * AlignUp(w, 128);
            break;
        case PixFormat::ORNYX_NV12_RAKZ:
            // The metadata adds 12288 at 1920x1080, which puts plane 1 at 2101248.
            size = AlignUp(h, 32) * AlignUp(w, 128) + MetaSize(w, 32, h, 8);
            break;
        case PixFormat::TP10_RAKZ:
            size = Tp10Stride(w) * AlignUp(h, 16) + MetaSize(w, 48, h, 4);
            break;
        default:
            KX2_LOGE("%s: unsupported color format, %s(%d)", "calcYSize", PixFormat::Str(format),
                     format);
            return 0;
    }
    return Fit32(size, "calcYSize", format, w, h);
}

// ---------------------------------------------------------------------------
// Surfaces

int KX2GBLEngine::getDummySurfaceDef(uint32_t format, uint32_t w, uint32_t h, bool source) {
    uint32_t* id = source ? &mSrcSurfaceId : &mDstSurfaceId;
    uint32_t bits = source ? GBL_SURFACE_SOURCE : GBL_SURFACE_TARGET;
    // The old surface goes first, so a failure further down leaves the id at 0 and not naming a
    // surface of the previous geometry.
    destroySurface(id);
    if (!mCreateSurface) return -1;

    if (isRGBSurface(format)) {
        auto& def = source ? mSrcRGBDef : mDstRGBDef;
        // The definition object is kept from one configuration to the next and only cleared, so
        // that no field of an earlier picture survives.
        if (!def) {
            def.reset(new (std::nothrow) gbl_rgb_surface_def());
            if (!def) {
                KX2_LOGE("%s: surfaceRGBDef allocation failed", "getDummySurfaceDef");
                return -1;
            }
        } else {
            *def = gbl_rgb_surface_def();
        }
        def->format = getGBLColorFormat(format);
        def->width = w;
        def->height = h;
        def->hostAddr = kPlaceholderAddr;
        def->gpuAddr = kPlaceholderAddr;
        def->stride = calcStride(format, w);
        // The library writes the new surface's id through the pointer. The placeholder addresses
        // stay until updateRGBSurfaceDef supplies those of a mapped buffer.
        return mCreateSurface(id, bits, GBL_SURFACE_TYPE_RGB_CREATE, def.get());
    }
    if (isYUVSurface(format)) {
        auto& def = source ? mSrcYUVDef : mDstYUVDef;
        if (!def) {
            def.reset(new (std::nothrow) gbl_yuv_surface_def());
            if (!def) {
                KX2_LOGE("%s: surfaceYUVDef allocation falied", "getDummySurfaceDef");
                return -1;
            }
        } else {
            *def = gbl_yuv_surface_def();
        }
        bool planar = IsYV12Like(format);
        def->format = getGBLColorFormat(format);
        def->width = w;
        def->height = h;
        def->planes[0].stride = calcStride(format, w);
        // Separate chroma planes have half-width rows, while interleaved chroma stores a Cb and a
        // Cr byte for every two pixels and so needs rows as long as luma.
        def->planes[1].stride = planar ? calcStride(format, w / 2) : calcStride(format, w);
        def->planes[2].stride = def->planes[1].stride;
        def->planes[0].gpuAddr = kPlaceholderAddr;
        def->planes[1].hostAddr = kPlaceholderAddr;
        def->planes[1].gpuAddr = kPlaceholderAddr;
        if (planar) def->planes[2].gpuAddr = kPlaceholderAddr;
        return mCreateSurface(id, bits, GBL_SURFACE_TYPE_YUV_CREATE, def.get());
    }
    KX2_LOGE("%s: unsupported color format %s(%d)", "getDummySurfaceDef", PixFormat::Str(format),
             format);
    return -1;
}

// Fills in the CPU and GPU address of each plane, both derived from the same distances, and passes
// the definition to the library. Strides and size remain as getDummySurfaceDef set them, so it has
// to run after that method.
int KX2GBLEngine::updateYUVSurfaceDef(uint64_t gpuAddr, uint8_t* base, uint32_t offset,
                                      bool source) {
    gbl_yuv_surface_def* def = source ? mSrcYUVDef.get() : mDstYUVDef.get();
    uint32_t id = source ? mSrcSurfaceId : mDstSurfaceId;
    if (!def || id == 0 || !mUpdateSurface) return -1;
    uint32_t format = source ? mSrcFormat : mDstFormat;
    uint32_t w = source ? mSrcWidth : mDstWidth;
    uint32_t h = source ? mSrcHeight : mDstHeight;
    uint64_t ySize = source ? mSrcYSize : mDstYSize;

    // The GPU address was mapped for base + offset, so it names plane 0.
    uint64_t host = reinterpret_cast<uintptr_t>(base) + offset;
    def->planes[0].hostAddr = host;
    def->planes[0].gpuAddr = gpuAddr;
    def->planes[1].hostAddr = host + ySize;
    def->planes[1].gpuAddr = gpuAddr + ySize;
    if (def->format == GBL_COLOR_YV12 || def->format == GBL_COLOR_I420) {
        uint64_t chroma = uint64_t(calcStride(format, w / 2)) * (h / 2);
        // For YV12 at 1920x1080 each chroma plane is 960 * 540 = 518400 bytes, so plane 1 starts
        // at 2073600 and plane 2 at 2592000.
        def->planes[2].hostAddr = def->planes[1].hostAddr + chroma;
        def->planes[2].gpuAddr = def->planes[1].gpuAddr + chroma;
    }
    return mUpdateSurface(id, source ? GBL_SURFACE_SOURCE : GBL_SURFACE_TARGET,
                          GBL_SURFACE_TYPE_YUV_UPDATE, def);
}

// The single-plane counterpart of updateYUVSurfaceDef: gpuAddr already names the start of the
// picture, so the offset is added only to the CPU base.
int KX2GBLEngine::updateRGBSurfaceDef(uint64_t gpuAddr, uint8_t* base, uint32_t offset,
                                      bool source) {
    gbl_rgb_surface_def* def = source ? mSrcRGBDef.get() : mDstRGBDef.get();
    uint32_t id = source ? mSrcSurfaceId : mDstSurfaceId;
    if (!def || id == 0 || !mUpdateSurface) return -1;
    def->hostAddr = reinterpret_cast<uintptr_t>(base) + offset;
    def->gpuAddr = gpuAddr;
    return mUpdateSurface(id, source ? GBL_SURFACE_SOURCE : GBL_SURFACE_TARGET,
                          GBL_SURFACE_TYPE_RGB_UPDATE, def);
}

// Maps a range for GPU reading and writing and records the address. The caller releases it with
// unmapGPUAddr; what is still recorded at the end is released by the destructor.
uint64_t KX2GBLEngine::getMappedGPUAddr(int fd, void* ptr, uint32_t length) {
    if (!mMapAddr) return 0;
    uint64_t gpuAddr = 0;
    int status = mMapAddr(fd, ptr, length, 0, GBL_MAP_READ_WRITE, &gpuAddr);
    // An address of 0 counts as failure even with a good status, because 0 is what this method
    // returns to report one.
    if (status != 0 || gpuAddr == 0) {
        KX2_LOGE("%s: gblMapAddr failed: status %d, fd %d, ptr %p, len %u, flags %d",
                 "getMappedGPUAddr", status, fd, ptr, length, GBL_MAP_READ_WRITE);
        return 0;
    }
    KX2_LOGV("%s: mapping created: gpuaddr %p, fd %d, ptr %p, len %u", "getMappedGPUAddr",
             reinterpret_cast<void*>(static_cast<uintptr_t>(gpuAddr)), fd, ptr, length);
    mMappedAddrs.push_back(gpuAddr);
    return gpuAddr;
}

bool KX2GBLEngine::unmapGPUAddr(uint64_t gpuAddr) {
    if (!mUnMapAddr) return false;
    int status = mUnMapAddr(gpuAddr);
    if (status != 0) {
        KX2_LOGE("%s: gblUnMapAddr failed: status %d, gpuAddr 0x%lx", "unmapGPUAddr", status,
                 static_cast<unsigned long>(gpuAddr));
        return false;
    }
    // Erased only after the library has released the address, so a refused one remains for the
    // destructor to try again.
    auto it = std::find(mMappedAddrs.begin(), mMappedAddrs.end(), gpuAddr);
    if (it != mMappedAddrs.end()) mMappedAddrs.erase(it);
    KX2_LOGV("%s: unmapped: gpuaddr %p", "unmapGPUAddr",
             reinterpret_cast<void*>(static_cast<uintptr_t>(gpuAddr)));
    return true;
}

// ---------------------------------------------------------------------------
// Configuration and conversion

int KX2GBLEngine::configure(const Format& src, const Format& dst) {
    // The engine has its own mutex, so that configure cannot replace surfaces and sizes while a
    // convert is using them.
    std::lock_guard<std::mutex> l(mLock);
    if (!mEnabled) {
        KX2_LOGE("%s: configure failed, gbl disabled", "configure");
        return -1;
    }
    // Until both surfaces match the new geometry, nothing may be drawn.
    mConfigured = false;

    // The new geometry must be stored before the sizes are computed: calcSize and calcStride read
    // mSrcStride for RGBA formats.
    mSrcWidth = src.width;
    mSrcHeight = src.height;
    mSrcStride = src.stride;
    mSrcFormat = src.format;
    mSrcFlags = src.flags;
    mDstWidth = dst.width;
    mDstHeight = dst.height;
    mDstFormat = dst.format;
    // An RGB picture has one plane and no luma size; asking would only log.
    mSrcSize = calcSize(mSrcFormat, mSrcWidth, mSrcHeight);
    mSrcYSize = isRGBSurface(mSrcFormat) ? 0 : calcYSize(mSrcFormat, mSrcWidth, mSrcHeight);
    mDstSize = calcSize(mDstFormat, mDstWidth, mDstHeight);
    mDstYSize = isRGBSurface(mDstFormat) ? 0 : calcYSize(mDstFormat, mDstWidth, mDstHeight);

    // The target surface is not attempted when the source fails. Either failure returns with
    // mConfigured still false, so convert refuses until a later configure succeeds.
    if (getDummySurfaceDef(mSrcFormat, mSrcWidth, mSrcHeight, true) != 0 ||
        getDummySurfaceDef(mDstFormat, mDstWidth, mDstHeight, false) != 0) {
        KX2_LOGE("%s: configure failed", "configure");
        return -1;
    }

    mDraw = gbl_draw_record();
    mDraw.srcSurfaceId = mSrcSurfaceId;
    mDraw.flags = GBL_DRAW_FLAGS;
    // Sizes are given to the library shifted left by 16 bits: a width of 1920 becomes 125829120.
    mDraw.srcRect.width = mSrcWidth << 16;
    mDraw.srcRect.height = mSrcHeight << 16;
    mDraw.dstRect.width = mDstWidth << 16;
    mDraw.dstRect.height = mDstHeight << 16;
    KX2_LOGV("%s: configure successfully", "configure");
    mConfigured = true;
    return 0;
}

// Checks the state, the arguments and the room in both buffers, then picks the CPU or the GPU
// path. Sizes are those of whole allocations, so the offsets count against them.
int KX2GBLEngine::convert(int srcFd, uint8_t* srcBase, uint32_t srcOffset, uint32_t srcSize,
                          int dstFd, uint8_t* dstBase, uint32_t dstOffset, uint32_t dstSize) {
    std::lock_guard<std::mutex> l(mLock);
    if (!mEnabled || !mConfigured) {
        KX2_LOGE("%s:  can't do color conversion now (enable %d, config %d)", "convert", mEnabled,
                 mConfigured);
        return -1;
    }
    // A picture is touched only where offset + its size fits its allocation.
    bool srcFits = mSrcSize != kTooLarge && uint64_t(srcOffset) + mSrcSize <= srcSize;
    // Added in 64 bits so that a large offset cannot wrap to a small sum. An offset of 4096 before
    // a 3133440-byte picture needs an allocation of at least 3137536 bytes.
    bool dstFits = mDstSize != kTooLarge && uint64_t(dstOffset) + mDstSize <= dstSize;
    if (!srcBase || !dstBase || srcFd < 0 || dstFd < 0 || !srcFits || !dstFits) {
        KX2_LOGE(
            "%s: convert failed, incorrect input parameters: srcFd %d, dstFd %d, srcBase %p, "
            "dstBase %p, mSrcSize %u, srcSize %u, mDstSize %u, dstSize %u",
            "convert", srcFd, dstFd, srcBase, dstBase, mSrcSize, srcSize, mDstSize, dstSize);
        if (srcBase && dstBase && (!srcFits || !dstFits)) {
            KX2_LOGE("%s: picture offsets %u, %u leave too little of the buffers", "convert",
                     srcOffset, dstOffset);
        }
        return -1;
    }
    if (mSrcFormat == PixFormat::YV12 && mDstFormat == PixFormat::ORNYX_NV12) {
        KX2_LOGD("%s: using SW conversion for YV12 --> ORNYX_NV12", "convert");
        // The checks above proved that each offset is no larger than its allocation, so these
        // subtractions cannot go below zero.
        return convertIYUVToNV12Ornyx(srcBase + srcOffset, srcSize - srcOffset, dstBase + dstOffset,
                                      dstSize - dstOffset, mSrcWidth, mSrcHeight);
    }
    return convertGpu(srcFd, srcBase, srcOffset, dstFd, dstBase, dstOffset);
}

// Runs with mLock held by convert. It maps and attaches the source, then the target, draws,
// finishes and unmaps; each early return releases the mappings made up to that point.
int KX2GBLEngine::convertGpu(int srcFd, uint8_t* srcBase, uint32_t srcOffset, int dstFd,
                             uint8_t* dstBase, uint32_t dstOffset) {
    // Maps from the start of the picture rather than of the allocation, so the returned address is
    // that of plane 0 and the update methods add no offset to it.
    uint64_t srcGpu = getMappedGPUAddr(srcFd, srcBase + srcOffset, mSrcSize);
    if (srcGpu == 0) {
        KX2_LOGE("%s: get mapped src GPU address failed", "convert");
        return -1;
    }
    int status;
    if (isRGBSurface(mSrcFormat)) {
        status = updateRGBSurfaceDef(srcGpu, srcBase, srcOffset, true);
    } else if (isYUVSurface(mSrcFormat)) {
        status = updateYUVSurfaceDef(srcGpu, srcBase, srcOffset, true);
    } else {
        KX2_LOGE("%s: unsupported src color format %s(%d)", "convert", PixFormat::Str(mSrcFormat),
                 mSrcFormat);
        unmapGPUAddr(srcGpu);
        return -1;
    }
    if (status != 0) {
        KX2_LOGE("%s: Update src surface def failed (%d)", "convert", status);
        unmapGPUAddr(srcGpu);
        return -1;
    }

    uint64_t dstGpu = getMappedGPUAddr(dstFd, dstBase + dstOffset, mDstSize);
    if (dstGpu == 0) {
        KX2_LOGE("%s: get mapped dst GPU adress failed", "convert");
        unmapGPUAddr(srcGpu);
        return -1;
    }
    if (isRGBSurface(mDstFormat)) {
        status = updateRGBSurfaceDef(dstGpu, dstBase, dstOffset, false);
    } else if (isYUVSurface(mDstFormat)) {
        status = updateYUVSurfaceDef(dstGpu, dstBase, dstOffset, false);
    } else {
        KX2_LOGE("%s: unsupported dst color format %s(%d)", "convert", PixFormat::Str(mDstFormat),
                 mDstFormat);
        unmapGPUAddr(srcGpu);
        unmapGPUAddr(dstGpu);
        return -1;
    }
    if (status != 0) {
        KX2_LOGE("%s: Update dst surface def failed (%d)", "convert", status);
        unmapGPUAddr(srcGpu);
        unmapGPUAddr(dstGpu);
        return -1;
    }

    mDraw.srcSurfaceId = mSrcSurfaceId;
    // Submits one draw record, prepared by configure, from the source surface onto the target
    // surface.
    status = mDrawFn(mDstSurfaceId, 0, 0, 0, 0, &mDraw, 1);
    // Called before the status is examined, so that both the failing and the normal path reach the
    // unmapping only after it.
    mFinish(mDstSurfaceId);
    if (status != 0) {
        KX2_LOGE("%s: GBL draw failed (%d)", "convert", status);
        unmapGPUAddr(srcGpu);
        unmapGPUAddr(dstGpu);
        return -1;
    }

    // Both results are collected before either is tested; joining the calls with && would skip the
    // target whenever the source failed.
    bool srcUnmapped = unmapGPUAddr(srcGpu);
    bool dstUnmapped = unmapGPUAddr(dstGpu);
    if (!srcUnmapped || !dstUnmapped) {
        KX2_LOGE("%s: unmapping GPU address failed (%d, %d)", "convert", srcUnmapped ? 1 : 0,
                 dstUnmapped ? 1 : 0);
        return -1;
    }
    return 0;
}

// Copies luma row by row and weaves the two chroma planes into one. Both buffer sizes are checked
// before the first write, so a refusal leaves the target untouched.
int KX2GBLEngine::convertIYUVToNV12Ornyx(const uint8_t* src, uint64_t srcSize, uint8_t* dst,
                                         uint64_t dstSize, uint32_t w, uint32_t h) {
    const uint64_t srcPitch = AlignUp(w, 16);
    const uint64_t chromaPitch = AlignUp(w / 2, 16);
    const uint64_t dstPitch = AlignUp(w, 128);
    // Chroma starts after the padded luma rows, at 1088 * 1920 = 2088960 for 1920x1080, the same
    // distance calcYSize gives for ORNYX_NV12.
    const uint64_t dstChroma = AlignUp(h, 32) * dstPitch;
    const uint32_t chromaRows = h / 2;
    const uint32_t chromaCols = w / 2;

    // Luma rows, then H/2 rows of Cr and H/2 rows of Cb; the bound covers
    // both chroma planes at H rows of pitch, whatever the parity of H.
    if ((chromaPitch + srcPitch) * h > srcSize) {
        KX2_LOGE("convertIYUVToNV12Ornyx: src buffer size is insufficient");
        return KX2_NO_MEMORY;
    }
    // At 1920x1080 this asks for 2088960 + 544 * 1920 = 3133440 bytes, exactly what calcSize gives
    // for that picture.
    if (dstChroma + AlignUp((uint64_t(h) + 1) / 2, 16) * dstPitch > dstSize) {
        KX2_LOGE("convertIYUVToNV12Ornyx: dst buffer size is insufficient");
        return KX2_NO_MEMORY;
    }

    for (uint32_t r = 0; r < h; ++r) {
        // Source and target pitches differ, so rows are copied singly: at width 1080 they are 1088
        // and 1152. Only w bytes move, and the padding keeps its old content. The bound shrinks
        // with each row to the bytes left in the target.
        memcpy_s(dst + r * dstPitch, dstSize - r * dstPitch, src + r * srcPitch, w);
    }
    // YV12 stores the Cr plane ahead of Cb, so cr comes first here. Swapping the two would
    // exchange the colour channels.
    const uint8_t* cr = src + srcPitch * h;
    const uint8_t* cb = cr + chromaPitch * chromaRows;
    uint8_t* uv = dst + dstChroma;
    for (uint32_t r = 0; r < chromaRows; ++r) {
        const uint8_t* cbRow = cb + r * chromaPitch;
        const uint8_t* crRow = cr + r * chromaPitch;
        uint8_t* out = uv + r * dstPitch;
        // The target wants Cb before Cr in each pair, the reverse of the order of the source
        // planes. 960 pairs fill 1920 bytes of a row.
        InterleaveChroma(cbRow, crRow, out, chromaCols);
    }
    return 0;
}

}  // namespace kx2
