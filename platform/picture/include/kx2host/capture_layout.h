// The two picture layouts of the device's decoder capture buffers: the 8-bit
// bandwidth-compressed NV12 (driver fourcc 0x38323151, HAL ORNYX_NV12_RAKZ)
// and the 10-bit one (0x41323151, HAL TP10_RAKZ). The video driver writes
// them and the GPU 2D library reads them; on this host the simulated driver
// and the GPU stand-in both take them from here.
//
// Both keep their samples as the plain form would: luma rows, then rows of
// interleaved Cb, Cr pairs at half height. The compression headers of the
// luma plane sit between the two planes, which is where the library's
// converter looks for the chroma plane (its luma-plane size).
//
// 10-bit rows pack three samples into each little-endian 32-bit word, the
// first sample in the low 10 bits; 192 samples fill 256 bytes of stride.
#pragma once

#include <cstdint>
#include <cstring>

namespace kx2host {

enum class CaptureFormat { kNv12Rakz, kTp10Rakz };

struct CapturePlane {
    uint64_t offset;    // from the start of the picture
    uint32_t stride;    // bytes from one row to the next
    uint32_t rows;      // rows holding samples
    uint32_t rowBytes;  // bytes of samples in each row
};

struct CaptureLayout {
    CapturePlane luma;
    CapturePlane chroma;
    uint64_t extent;  // bytes from the picture's start to the end of its last chroma row
};

namespace layout_detail {
constexpr uint64_t AlignUp(uint64_t x, uint64_t n) { return (x + n - 1) / n * n; }
constexpr uint64_t CeilDiv(uint64_t x, uint64_t n) { return (x + n - 1) / n; }
// Compression headers of a plane of w x h samples in tiles of tw x th.
constexpr uint64_t HeaderBytes(uint64_t w, uint64_t tw, uint64_t h, uint64_t th) {
    return AlignUp(AlignUp(CeilDiv(w, tw), 64) * AlignUp(CeilDiv(h, th), 16), 4096);
}
}  // namespace layout_detail

// Bytes of a 10-bit row of `samples` samples.
constexpr uint32_t Tp10RowBytes(uint32_t samples) { return (samples + 2) / 3 * 4; }
// Stride of a 10-bit picture `width` samples wide.
constexpr uint32_t Tp10Stride(uint32_t width) {
    return static_cast<uint32_t>(layout_detail::CeilDiv(width, 192) * 256);
}

// Sample `i` of a 10-bit row.
inline uint16_t Tp10Sample(const uint8_t* row, uint32_t i) {
    uint32_t word;
    memcpy(&word, row + (i / 3) * 4, 4);
    return static_cast<uint16_t>((word >> ((i % 3) * 10)) & 0x3FF);
}

// Packs `n` samples (their low 10 bits) into a 10-bit row; the unused bits of
// the last word are 0.
inline void Tp10PackRow(const uint16_t* samples, uint32_t n, uint8_t* row) {
    for (uint32_t i = 0; i < n; i += 3) {
        uint32_t word = samples[i] & 0x3FFu;
        if (i + 1 < n) word |= uint32_t(samples[i + 1] & 0x3FFu) << 10;
        if (i + 2 < n) word |= uint32_t(samples[i + 2] & 0x3FFu) << 20;
        memcpy(row + (i / 3) * 4, &word, 4);
    }
}

// The layout of a width x height picture; false for an empty picture.
inline bool CaptureLayoutFor(CaptureFormat format, uint32_t width, uint32_t height,
                             CaptureLayout* out) {
    using namespace layout_detail;
    if (!out || width == 0 || height == 0) return false;
    const uint32_t chromaRows = (height + 1) / 2;
    const uint32_t chromaSamples = 2 * ((width + 1) / 2);  // Cb, Cr pairs
    if (format == CaptureFormat::kNv12Rakz) {
        const uint32_t stride = static_cast<uint32_t>(AlignUp(width, 128));
        const uint64_t lumaBytes = AlignUp(height, 32) * stride + HeaderBytes(width, 32, height, 8);
        out->luma = {0, stride, height, width};
        out->chroma = {lumaBytes, stride, chromaRows, chromaSamples};
    } else {
        const uint32_t stride = Tp10Stride(width);
        const uint64_t lumaBytes =
            uint64_t(stride) * AlignUp(height, 16) + HeaderBytes(width, 48, height, 4);
        out->luma = {0, stride, height, Tp10RowBytes(width)};
        out->chroma = {lumaBytes, stride, chromaRows, Tp10RowBytes(chromaSamples)};
    }
    out->extent = out->chroma.offset + uint64_t(out->chroma.rows - 1) * out->chroma.stride +
                  out->chroma.rowBytes;
    return true;
}

}  // namespace kx2host
