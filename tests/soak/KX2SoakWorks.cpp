/*
 * Builds the C2Work items that get queued to a component. Make and MakeUnit both start from Empty,
 * which sets the ordinal, the flags and a single worklet, and then attach at most one input
 * buffer. Decoder bytes, synthetic or real, go through AddLinear; an encoder frame is fetched from
 * the graphic pool inside Make. When a pool or block cannot be had, the work is still returned,
 * just without an input buffer.
 */
#include "KX2SoakWorks.h"

#include <C2Buffer.h>
#include <C2PlatformSupport.h>
#include <gralloc_priv.h>

#include <cstring>

#include "kx2sim/V4l2Sim.h"

namespace kx2soak {

namespace {

std::shared_ptr<C2BlockPool> Pool(C2BlockPool::local_id_t id) {
    std::shared_ptr<C2BlockPool> pool;
    android::GetCodec2BlockPool(id, nullptr, &pool);
    return pool;
}

}  // namespace

std::unique_ptr<C2Work> KX2SoakWorks::Empty(uint64_t index, uint32_t flags) {
    auto work = std::make_unique<C2Work>();
    work->input.ordinal.frameIndex = index;
    // Timestamps are in microseconds, so frames sit about 1/30 s apart: index 3 gives 99999.
    work->input.ordinal.timestamp = index * 33333;
    work->input.flags = C2FrameData::flags_t(flags);
    work->worklets.emplace_back(new C2Worklet());
    return work;
}

void KX2SoakWorks::AddLinear(C2Work& work, const std::vector<uint8_t>& bytes) {
    std::shared_ptr<C2BlockPool> pool = Pool(C2BlockPool::BASIC_LINEAR);
    std::shared_ptr<C2LinearBlock> block;
    const C2MemoryUsage usage = {C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE, 0};
    if (!pool || pool->fetchLinearBlock(uint32_t(bytes.size()), usage, &block) != C2_OK || !block) {
        return;
    }
    C2WriteView view = block->map().get();
    if (view.data()) memcpy(view.data(), bytes.data(), bytes.size());
    work.input.buffers.push_back(
        C2Buffer::CreateLinearBuffer(block->share(0, uint32_t(bytes.size()), C2Fence())));
}

std::unique_ptr<C2Work> KX2SoakWorks::Make(uint64_t index, const SoakWork& w, bool encoder,
                                           const std::string& component) {
    uint32_t flags = 0;
    if (w.eos) flags |= C2FrameData::FLAG_END_OF_STREAM;
    if (w.codecConfig) flags |= C2FrameData::FLAG_CODEC_CONFIG;
    std::unique_ptr<C2Work> work = Empty(index, flags);
    // The flags are already in the work here, so an empty work can still carry end of stream or
    // codec config.
    if (w.empty) return work;
    if (encoder) {
        std::shared_ptr<C2BlockPool> pool = Pool(C2BlockPool::BASIC_GRAPHIC);
        std::shared_ptr<C2GraphicBlock> block;
        const uint32_t format = w.yv12 ? GRALLOC_FMT_YV12 : GRALLOC_FMT_ORNYX_NV12;
        const C2MemoryUsage usage(C2MemoryUsage::CPU_READ | C2MemoryUsage::CPU_WRITE);
        // Only the block's size and format are set up; no pixel is written, so the frame holds
        // whatever the allocation holds.
        if (pool && pool->fetchGraphicBlock(w.width, w.height, format, usage, &block) == C2_OK &&
            block) {
            work->input.buffers.push_back(
                C2Buffer::CreateGraphicBuffer(block->share(C2Rect(w.width, w.height), C2Fence())));
        }
        return work;
    }
    kx2sim::AccessUnit au{w.width, w.height, 8, w.auFlags, w.extraOutputs};
    // Both searches are needed, since "hevc" does not contain "avc".
    const bool startCode =
        component.find("avc") != std::string::npos || component.find("hevc") != std::string::npos;
    AddLinear(*work, kx2sim::MakeAccessUnit(au, startCode));
    return work;
}

std::unique_ptr<C2Work> KX2SoakWorks::MakeUnit(uint64_t index, const std::vector<uint8_t>& bytes,
                                               bool eos) {
    std::unique_ptr<C2Work> work = Empty(index, eos ? C2FrameData::FLAG_END_OF_STREAM : 0u);
    AddLinear(*work, bytes);
    return work;
}

}  // namespace kx2soak
