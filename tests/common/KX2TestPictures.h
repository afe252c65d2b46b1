// Raw pictures for encoder runs: a deterministic moving picture with texture
// (so that rate control has work to do), written into gralloc blocks the way
// a camera or a player would hand them to an encoder, and compared by PSNR.
#pragma once

#include <C2AllocatorGralloc.h>
#include <C2Buffer.h>
#include <cutils/native_handle.h>
#include <gralloc_priv.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kx2test {

// An 8-bit 4:2:0 picture in three planes of (w+1)/2 x (h+1)/2 chroma.
struct I420 {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> y, u, v;
    uint32_t chromaWidth() const { return (width + 1) / 2; }
    uint32_t chromaHeight() const { return (height + 1) / 2; }
};

// Frame `index` of a picture that pans over a fixed texture.
inline I420 MovingPicture(uint32_t w, uint32_t h, uint32_t index) {
    I420 p;
    p.width = w;
    p.height = h;
    p.y.resize(size_t(w) * h);
    p.u.resize(size_t(p.chromaWidth()) * p.chromaHeight());
    p.v.resize(p.u.size());
    auto texture = [](uint32_t x, uint32_t y) {
        uint32_t s = x * 0x9E3779B1u ^ y * 0x85EBCA77u;
        s ^= s >> 15;
        s *= 0x2C1B3C6Du;
        s ^= s >> 12;
        return int((s >> 8) & 31) - 16;
    };
    const uint32_t dx = 2 * index, dy = index;
    // The wave is a product of a row and a column term: one table of each.
    std::vector<double> across(w), down(h);
    for (uint32_t c = 0; c < w; ++c) across[c] = 60.0 * std::sin((c + dx) * 0.045);
    for (uint32_t r = 0; r < h; ++r) down[r] = std::cos((r + dy) * 0.06);
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t* row = &p.y[size_t(r) * w];
        for (uint32_t c = 0; c < w; ++c) {
            const int value = 128 + int(across[c] * down[r]) + texture((c + dx) / 2, (r + dy) / 2);
            row[c] = uint8_t(value < 16 ? 16 : value > 235 ? 235 : value);
        }
    }
    const uint32_t cw = p.chromaWidth(), ch = p.chromaHeight();
    std::vector<uint8_t> u(cw), v(ch);
    for (uint32_t c = 0; c < cw; ++c)
        u[c] = uint8_t(128 + int(40.0 * std::sin((c + index) * 0.05)));
    for (uint32_t r = 0; r < ch; ++r)
        v[r] = uint8_t(128 + int(40.0 * std::cos((r + index) * 0.04)));
    for (uint32_t r = 0; r < ch; ++r) {
        memcpy(&p.u[size_t(r) * cw], u.data(), cw);
        memset(&p.v[size_t(r) * cw], v[r], cw);
    }
    return p;
}

// Peak signal-to-noise ratio over all three planes, in dB (99 when equal).
inline double Psnr(const I420& a, const I420& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    double sum = 0;
    size_t n = 0;
    auto add = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            const double d = double(x[i]) - double(y[i]);
            sum += d * d;
        }
        n += x.size();
    };
    add(a.y, b.y);
    add(a.u, b.u);
    add(a.v, b.v);
    if (n == 0) return 0;
    const double mse = sum / double(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

inline uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Writes `pic` into a YV12 (luma, Cr, Cb) or ORNYX_NV12 (luma, interleaved
// Cb Cr) gralloc block, at the block's stride and slice height; false when
// the block cannot be mapped or is of another format.
inline bool WritePicture(const C2GraphicBlock& block, const I420& pic) {
    native_handle_t* nh = android::UnwrapNativeCodec2GrallocHandle(block.handle());
    if (!nh) return false;
    const auto* h = reinterpret_cast<const private_handle_t*>(nh);
    const uint32_t stride = uint32_t(h->alignedWidth), slice = uint32_t(h->alignedHeight);
    const uint32_t format = uint32_t(h->format), offset = h->offset, size = h->size;
    const int fd = h->fd;
    native_handle_delete(nh);
    void* map = mmap(nullptr, size_t(offset) + size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return false;
    uint8_t* base = static_cast<uint8_t*>(map) + offset;
    const uint32_t cw = pic.chromaWidth(), ch = pic.chromaHeight();
    bool ok = true;
    if (format == GRALLOC_FMT_ORNYX_NV12) {
        for (uint32_t r = 0; r < pic.height; ++r) {
            memcpy(base + size_t(r) * stride, &pic.y[size_t(r) * pic.width], pic.width);
        }
        uint8_t* uv = base + size_t(stride) * slice;
        for (uint32_t r = 0; r < ch; ++r) {
            for (uint32_t c = 0; c < cw; ++c) {
                uv[size_t(r) * stride + 2 * c] = pic.u[size_t(r) * cw + c];
                uv[size_t(r) * stride + 2 * c + 1] = pic.v[size_t(r) * cw + c];
            }
        }
    } else if (format == GRALLOC_FMT_YV12) {
        const uint32_t cs = AlignUp(cw, 16);
        for (uint32_t r = 0; r < pic.height; ++r) {
            memcpy(base + size_t(r) * stride, &pic.y[size_t(r) * pic.width], pic.width);
        }
        uint8_t* cr = base + size_t(stride) * slice;
        uint8_t* cb = cr + size_t(cs) * ch;
        for (uint32_t r = 0; r < ch; ++r) {
            memcpy(cr + size_t(r) * cs, &pic.v[size_t(r) * cw], cw);
            memcpy(cb + size_t(r) * cs, &pic.u[size_t(r) * cw], cw);
        }
    } else {
        ok = false;
    }
    munmap(map, size_t(offset) + size);
    return ok;
}

}  // namespace kx2test
