// The color converter on pictures whose gralloc handles say anything: the
// source's width, height, stride, slice height, format, flags, size and
// offset words (and the destination's, at the source's size) are the real
// ones XOR the input's words, over real shared memory of the picture's true
// size. Afterwards no GPU mapping may be left, and no surface once the
// converter is gone.
//
// Input: u8 source (bits 0-2: format mod 7, bit 3: the larger picture),
// u8 destination format (mod 3), the source's eight XOR words (u32 each:
// width, height, stride, slice height, format, flags, size, offset), the
// destination's six (stride, slice height, format, flags, size, offset),
// then the source crop (u32 left, top, width, height).
#include <C2PlatformSupport.h>
#include <dlfcn.h>
#include <gralloc_priv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/KX2FuzzInput.h"
#include "fuzz/KX2FuzzSetup.h"
#include "kx2host/gpu_host.h"
#include "runtime/KX2Buffer.h"
#include "runtime/KX2ColorConverter.h"

using namespace kx2fuzz;
using kx2::KX2Buffer;
using kx2::PixFormat;

namespace {

constexpr uint32_t kSources[] = {
    PixFormat::RGBA8888, PixFormat::YV12,       PixFormat::ORNYX_NV12_RAKZ, PixFormat::TP10_RAKZ,
    PixFormat::YUV420P,  PixFormat::ORNYX_NV12, PixFormat::RGBA8888_RAKZ};
constexpr uint32_t kDestinations[] = {PixFormat::ORNYX_NV12, PixFormat::ORNYX_NV12_RAKZ,
                                      PixFormat::YV12};
struct Size {
    uint32_t width, height;
};
constexpr Size kSizes[] = {{64, 48}, {192, 128}};

// Blocks by [size][format]: sources first, then destinations.
std::vector<std::shared_ptr<C2GraphicBlock>> gSources[2];
std::vector<std::shared_ptr<C2GraphicBlock>> gDestinations[2];

std::shared_ptr<C2GraphicBlock> Picture(Size size, uint32_t format) {
    std::shared_ptr<C2BlockPool> pool;
    std::shared_ptr<C2GraphicBlock> block;
    const C2MemoryUsage usage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);
    if (android::GetCodec2BlockPool(C2BlockPool::BASIC_GRAPHIC, nullptr, &pool) != C2_OK ||
        pool->fetchGraphicBlock(size.width, size.height, format, usage, &block) != C2_OK ||
        !block) {
        fprintf(stderr, "color_convert: no %ux%u picture of format 0x%x\n", size.width, size.height,
                format);
        abort();
    }
    return block;
}

[[noreturn]] void Broken(const char* what) {
    fprintf(stderr, "color_convert: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    KX2FuzzSetup::QuietLogs();
    // Kept open, so that each converter's own dlopen finds them loaded.
    if (!dlopen("libGBL2.so", RTLD_NOW) || !dlopen("libbralix_utils.so", RTLD_NOW)) {
        Broken("the GPU libraries are not on the library path");
    }
    for (int s = 0; s < 2; ++s) {
        for (uint32_t f : kSources) gSources[s].push_back(Picture(kSizes[s], f));
        for (uint32_t f : kDestinations) gDestinations[s].push_back(Picture(kSizes[s], f));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KX2FuzzInput in(data, size);
    const uint8_t source = in.u8();
    const int big = (source >> 3) & 1;
    auto src = std::make_shared<KX2Buffer>(gSources[big][(source & 7) % gSources[big].size()]);
    auto dst = std::make_shared<KX2Buffer>(gDestinations[big][in.u8() % gDestinations[big].size()]);
    if (!src->graphic() || !dst->graphic() || !src->graphic()->handle() ||
        !dst->graphic()->handle()) {
        Broken("a picture without a handle");
    }

    // The views read their own copy of the handle: change the words there.
    auto* s = const_cast<private_handle_t*>(src->graphic()->handle());
    auto* d = const_cast<private_handle_t*>(dst->graphic()->handle());
    s->width ^= int(in.u32());
    s->height ^= int(in.u32());
    s->alignedWidth ^= int(in.u32());
    s->alignedHeight ^= int(in.u32());
    s->format ^= int(in.u32());
    s->flags ^= int(in.u32());
    s->size ^= in.u32();
    s->offset ^= in.u32();
    d->width = s->width;
    d->height = s->height;
    d->alignedWidth ^= int(in.u32());
    d->alignedHeight ^= int(in.u32());
    d->format ^= int(in.u32());
    d->flags ^= int(in.u32());
    d->size ^= in.u32();
    d->offset ^= in.u32();
    C2Rect crop;
    crop.left = in.u32();
    crop.top = in.u32();
    crop.width = in.u32();
    crop.height = in.u32();
    src->graphic()->setCrop(crop);

    {
        kx2::KX2ColorConverter converter;
        converter.convert(src->graphic(), dst->graphic());
        if (kx2host::GblLiveMappings() != 0) Broken("a GPU mapping left after a conversion");
    }
    if (kx2host::GblLiveSurfaces() != 0) Broken("a GPU surface left by a converter");
    kx2host::GblResetCalls();
    kx2host::BralixResetCalls();
    return 0;
}
