// Strides, slice heights and allocation sizes of the gralloc stand-in. They
// follow the device's layouts: the NV12 family keeps 128-pixel rows and
// 32-row luma planes, the compressed layouts add their tile headers.
#include <gralloc_priv.h>

#include <algorithm>

namespace {

uint64_t Align(uint64_t v, uint64_t n) { return (v + n - 1) / n * n; }
uint64_t CeilDiv(uint64_t v, uint64_t n) { return (v + n - 1) / n; }

uint64_t Nv12RakzSize(uint64_t w, uint64_t h) {
    const uint64_t s = Align(w, 128);
    const uint64_t f = (h + 1) / 2;
    const uint64_t y = Align(f, 32) * s;
    const uint64_t uv = Align((f + 1) / 2, 32) * s;
    const uint64_t ym = Align(Align(CeilDiv(w, 32), 64) * Align(CeilDiv(f, 8), 16), 4096);
    const uint64_t uvm =
        Align(Align(CeilDiv((w + 1) / 2, 16), 64) * Align(CeilDiv((f + 1) / 2, 8), 16), 4096);
    uint64_t size = Align(std::max<uint64_t>(48 * s, 24576) + 2 * (y + uv + ym + uvm), 4096);
    if (w >= 2400 && h >= 2400) size += Align(512 * w, 262144);
    // The compressed layout never needs less than the plain one.
    return std::max(size, Align((Align(h, 32) + Align((h + 1) / 2, 16)) * s, 4096));
}

uint64_t Tp10RakzSize(uint64_t w, uint64_t h) {
    const uint64_t s = CeilDiv(w, 192) * 256;
    return Align(
        s * (Align(h, 16) + Align((h + 1) / 2, 16)) +
            Align(Align(CeilDiv(w, 48), 64) * Align(CeilDiv(h, 4), 16), 4096) +
            Align(Align(CeilDiv((w + 1) / 2, 24), 64) * Align(CeilDiv((h + 1) / 2, 4), 16), 4096) +
            std::max<uint64_t>(48 * s, 24576),
        4096);
}

}  // namespace

bool GrallocComputeLayout(uint32_t width, uint32_t height, uint32_t format, GrallocLayout* out) {
    if (!out || width == 0 || height == 0) return false;
    const uint64_t w = width, h = height;
    const uint64_t evenH = Align(h, 2);
    uint64_t stride = 0, slice = 0, size = 0;
    uint32_t stored = format, flags = 0;
    switch (format) {
        case GRALLOC_FMT_YV12:
        case GRALLOC_FMT_YUV420P:  // luma, then two chroma planes of half-width rows
            stride = Align(w, 16);
            slice = h;
            size = Align(stride * h + evenH * Align(w / 2 + (w & 1), 16), 4096);
            break;
        case GRALLOC_FMT_YUV420SP:
            // Luma, then interleaved chroma rows padded to 64 bytes: the size
            // the platform gives this format (H rows of 32-byte aligned half
            // rows), so that a converter sizing the picture that way finds it
            // all there.
            stride = Align(w, 16);
            slice = h;
            size = Align(stride * h + evenH / 2 * Align(w + (w & 1), 64), 4096);
            break;
        case GRALLOC_FMT_OPAQUE:
        case GRALLOC_FMT_NV12_ENCODEABLE:
        case GRALLOC_FMT_SURFACE:
        case GRALLOC_FMT_ORNYX_NV12:
            stride = Align(w, 128);
            slice = Align(h, 32);
            size = Align((slice + Align((h + 1) / 2, 16)) * stride, 4096);
            break;
        case GRALLOC_FMT_ORNYX_NV12_RAKZ:
            stride = Align(w, 128);
            slice = Align(h, 32);
            size = Nv12RakzSize(w, h);
            flags = PRIV_FLAGS_RAKZ;
            break;
        case GRALLOC_FMT_TP10_RAKZ:
            stride = CeilDiv(w, 192) * 256;
            slice = Align(h, 16);
            size = Tp10RakzSize(w, h);
            flags = PRIV_FLAGS_RAKZ;
            break;
        case GRALLOC_FMT_P010:
        case GRALLOC_FMT_P010_RAKZ:  // 16-bit samples
            stride = Align(w, 128);
            slice = Align(h, 32);
            size = Align(stride * 2 * (slice + Align((h + 1) / 2, 16)), 4096);
            if (format == GRALLOC_FMT_P010_RAKZ) {
                size += Align(std::max<uint64_t>(48 * stride, 24576), 4096);
                flags = PRIV_FLAGS_RAKZ;
            }
            break;
        case GRALLOC_FMT_RGBA8888:
        case GRALLOC_FMT_RGBA8888_RAKZ:
            stride = w;
            slice = h;
            size = Align(stride * slice * 4, 4096);
            if (format == GRALLOC_FMT_RGBA8888_RAKZ) {
                size += Align(Align(CeilDiv(w, 16), 64) * Align(CeilDiv(h, 4), 16), 4096);
                stored = GRALLOC_FMT_RGBA8888;
                flags = PRIV_FLAGS_RAKZ;
            }
            break;
        default:
            return false;
    }
    if (size == 0 || size > 0xFFFFF000ull || stride > 0x7FFFFFFF || slice > 0x7FFFFFFF) {
        return false;
    }
    out->stride = static_cast<uint32_t>(stride);
    out->sliceHeight = static_cast<uint32_t>(slice);
    out->size = static_cast<uint32_t>(size);
    out->format = stored;
    out->flags = flags;
    return true;
}
