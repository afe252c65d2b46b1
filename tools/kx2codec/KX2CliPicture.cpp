/*
 * Copies decoded pictures from two sources into one tight planar form, so that their bytes can be
 * compared. readBlock() works out plane positions from the buffer's format, maps the memory and
 * copies the crop, splitting interleaved chroma on the way; readFrame() copies a libavcodec frame
 * row by row. Both check their input before calling resize(), which sets the size and depth that
 * the accessors rely on, so a refused input leaves the earlier picture as it was.
 */
#include "KX2CliPicture.h"

#include <cstring>

#include "KX2CliGrallocMapping.h"
#include "KX2CliText.h"
#include "kx2host/capture_layout.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
}

namespace kx2 {
namespace cli {

// The fields are set first because bytesPerSample() and the chroma sizes derive from them. A 5x3
// picture at 10 bits gets 30 bytes of luma and two 3x2 chroma planes of 12 bytes each.
void KX2CliPicture::resize(uint32_t width, uint32_t height, uint32_t bitDepth) {
    mWidth = width;
    mHeight = height;
    mBitDepth = bitDepth;
    const size_t bps = bytesPerSample();
    mPlanes[0].assign(size_t(width) * height * bps, 0);
    mPlanes[1].assign(size_t(chromaWidth()) * chromaHeight() * bps, 0);
    mPlanes[2].assign(size_t(chromaWidth()) * chromaHeight() * bps, 0);
}

bool KX2CliPicture::readBlock(const C2ConstGraphicBlock& block, std::string* error) {
    KX2CliGrallocMapping map(block.handle());
    const private_handle_t* h = map.handle();
    if (!h) {
        *error = map.error();
        return false;
    }
    const C2Rect crop = block.crop();
    const uint32_t allocW = uint32_t(h->width), allocH = uint32_t(h->height);
    // The sums are made in 64 bits so that a large left or top cannot wrap past the test.
    if (crop.width == 0 || crop.height == 0 || uint64_t(crop.left) + crop.width > allocW ||
        uint64_t(crop.top) + crop.height > allocH) {
        *error = Printf("the picture's crop %ux%u at (%u,%u) is outside its %dx%d buffer",
                        crop.width, crop.height, crop.left, crop.top, h->width, h->height);
        return false;
    }
    const uint32_t format = uint32_t(h->format);
    // The layout of the whole buffer: luma and interleaved chroma planes,
    // from the picture's start.
    struct PlaneAt {
        uint64_t offset;
        uint64_t stride;
    } luma{}, chroma{};
    uint64_t extent = 0;
    bool tenBit = false;
    if (format == GRALLOC_FMT_ORNYX_NV12_RAKZ || format == GRALLOC_FMT_TP10_RAKZ) {
        kx2host::CaptureLayout layout;
        tenBit = format == GRALLOC_FMT_TP10_RAKZ;
        if (!kx2host::CaptureLayoutFor(
                tenBit ? kx2host::CaptureFormat::kTp10Rakz : kx2host::CaptureFormat::kNv12Rakz,
                allocW, allocH, &layout)) {
            *error = "no layout for the picture";
            return false;
        }
        luma = {layout.luma.offset, layout.luma.stride};
        chroma = {layout.chroma.offset, layout.chroma.stride};
        extent = layout.extent;
    } else if (format == GRALLOC_FMT_ORNYX_NV12 || format == GRALLOC_FMT_OPAQUE ||
               format == GRALLOC_FMT_NV12_ENCODEABLE) {
        const uint64_t stride = uint64_t(uint32_t(h->alignedWidth));
        const uint64_t slice = uint64_t(uint32_t(h->alignedHeight));
        if (stride < allocW || slice < allocH) {
            *error = "the picture's stride or slice height is below its size";
            return false;
        }
        luma = {0, stride};
        // Chroma starts after the aligned luma rows, and its own row count is halved upwards:
        // 1920x1080 with stride 1920 and slice height 1088 has chroma at 2088960 and an extent of
        // 3125760.
        chroma = {stride * slice, stride};
        extent = chroma.offset + stride * ((allocH + 1) / 2);
    } else {
        *error = "pictures of format " + PixelFormatName(format) + " cannot be read here";
        return false;
    }
    if (!map.map(extent, false)) {
        *error = map.error();
        return false;
    }
    const uint8_t* base = map.data();

    resize(crop.width, crop.height, tenBit ? 10 : 8);
    const uint32_t cw = chromaWidth(), ch = chromaHeight();
    // The crop origin is halved for chroma, rounding down to the pair that covers it: a left of 3
    // gives cx 1, the pair for luma columns 2 and 3.
    const uint32_t cx = crop.left / 2, cy = crop.top / 2;
    if (!tenBit) {
        for (uint32_t r = 0; r < mHeight; ++r) {
            memcpy(&mPlanes[0][size_t(r) * mWidth],
                   base + luma.offset + (crop.top + r) * luma.stride + crop.left, mWidth);
        }
        for (uint32_t r = 0; r < ch; ++r) {
            const uint8_t* row = base + chroma.offset + (cy + r) * chroma.stride + 2 * cx;
            for (uint32_t c = 0; c < cw; ++c) {
                mPlanes[1][size_t(r) * cw + c] = row[2 * c];
                mPlanes[2][size_t(r) * cw + c] = row[2 * c + 1];
            }
        }
        return true;
    }
    // Stores one sample low byte first: 0x0123 becomes 23 01.
    auto put = [](std::vector<uint8_t>& plane, size_t i, uint16_t v) {
        plane[2 * i] = uint8_t(v & 0xFF);
        plane[2 * i + 1] = uint8_t(v >> 8);
    };
    for (uint32_t r = 0; r < mHeight; ++r) {
        const uint8_t* row = base + luma.offset + (crop.top + r) * luma.stride;
        for (uint32_t c = 0; c < mWidth; ++c) {
            put(mPlanes[0], size_t(r) * mWidth + c, kx2host::Tp10Sample(row, crop.left + c));
        }
    }
    for (uint32_t r = 0; r < ch; ++r) {
        // Unlike the 8-bit path, the row pointer stays at the row's start and the crop goes into
        // the sample index. Cb and Cr alternate, so pair cx + c sits at index 2 * (cx + c) and the
        // one after.
        const uint8_t* row = base + chroma.offset + (cy + r) * chroma.stride;
        for (uint32_t c = 0; c < cw; ++c) {
            put(mPlanes[1], size_t(r) * cw + c, kx2host::Tp10Sample(row, 2 * (cx + c)));
            put(mPlanes[2], size_t(r) * cw + c, kx2host::Tp10Sample(row, 2 * (cx + c) + 1));
        }
    }
    return true;
}

bool KX2CliPicture::readFrame(const AVFrame& frame, std::string* error) {
    const AVPixelFormat fmt = AVPixelFormat(frame.format);
    uint32_t depth = 0;
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) depth = 8;
    if (fmt == AV_PIX_FMT_YUV420P10LE) depth = 10;
    if (depth == 0 || frame.width <= 0 || frame.height <= 0) {
        // The lookup gives null for a format it does not know, which must not reach the string.
        const char* name = av_get_pix_fmt_name(fmt);
        *error = std::string("libavcodec gives ") + (name ? name : "unknown") +
                 " pictures; only 4:2:0 at 8 or 10 bits compares";
        return false;
    }
    resize(uint32_t(frame.width), uint32_t(frame.height), depth);
    const size_t bps = bytesPerSample();
    for (int p = 0; p < 3; ++p) {
        const uint32_t w = p ? chromaWidth() : mWidth;
        const uint32_t rows = p ? chromaHeight() : mHeight;
        for (uint32_t r = 0; r < rows; ++r) {
            // Rows are copied singly because linesize may exceed the visible width; the signed
            // offset also works with a negative linesize.
            memcpy(&mPlanes[p][size_t(r) * w * bps],
                   frame.data[p] + ptrdiff_t(r) * frame.linesize[p], w * bps);
        }
    }
    return true;
}

std::string KX2CliPicture::md5() const {
    AVMD5* ctx = av_md5_alloc();
    // An empty string means the context could not be allocated; it is not a digest.
    if (!ctx) return "";
    av_md5_init(ctx);
    // Only sample bytes are hashed; width, height and depth are not.
    for (const auto& p : mPlanes) av_md5_update(ctx, p.data(), p.size());
    uint8_t sum[16];
    av_md5_final(ctx, sum);
    av_free(ctx);
    std::string hex;
    for (uint8_t b : sum) hex += Printf("%02x", b);
    return hex;
}

}  // namespace cli
}  // namespace kx2
