// Host Codec2 blocks, views and buffers.
#include <C2Buffer.h>

#include <algorithm>

#include "C2HostMemory.h"

using c2host::GraphicMemory;
using c2host::LinearMemory;
using c2host::Mapping;

namespace {

// [offset, offset + size) clipped to [0, limit).
void Clip(uint32_t limit, uint32_t* offset, uint32_t* size) {
    *offset = std::min(*offset, limit);
    *size = std::min(*size, limit - *offset);
}

// Intersects the two rectangles by their edges; rectangles that only touch or lie apart give an
// empty one. With bounds 1920x1080 at (0, 0) and r 100x100 at (1900, 1000), the edges are left
// 1900, top 1000, right 1920 and bottom 1080, so the result is 20x80 at (1900, 1000).
C2Rect ClipRect(const C2Rect& bounds, const C2Rect& r) {
    const uint64_t left = std::max<uint64_t>(bounds.left, r.left);
    const uint64_t top = std::max<uint64_t>(bounds.top, r.top);
    // The sums are made in 64 bits: in 32 bits a large left plus width could wrap to a small right
    // edge and make an overlapping rectangle look empty.
    const uint64_t right =
        std::min<uint64_t>(uint64_t(bounds.left) + bounds.width, uint64_t(r.left) + r.width);
    const uint64_t bottom =
        std::min<uint64_t>(uint64_t(bounds.top) + bounds.height, uint64_t(r.top) + r.height);
    if (right <= left || bottom <= top) {
        return C2Rect(0, 0).at(uint32_t(std::min<uint64_t>(left, UINT32_MAX)),
                               uint32_t(std::min<uint64_t>(top, UINT32_MAX)));
    }
    return C2Rect(uint32_t(right - left), uint32_t(bottom - top)).at(uint32_t(left), uint32_t(top));
}

}  // namespace

C2ReadView::C2ReadView(std::shared_ptr<Mapping> mapping, uint32_t offset, uint32_t capacity)
    : mError(C2_OK), mMapping(std::move(mapping)), mOffset(offset), mCapacity(capacity) {}

// The view's shared hold on the mapping keeps this pointer valid even after the block and its
// memory are gone. Without a mapping the result is null, not a bare offset.
const uint8_t* C2ReadView::data() const { return mMapping ? mMapping->base() + mOffset : nullptr; }

C2WriteView::C2WriteView(std::shared_ptr<Mapping> mapping, uint32_t offset, uint32_t capacity)
    : mError(C2_OK), mMapping(std::move(mapping)), mOffset(offset), mCapacity(capacity) {}

uint8_t* C2WriteView::base() { return mMapping ? mMapping->base() + mOffset : nullptr; }

const C2Handle* C2Block1D::handle() const { return mMemory ? mMemory->handle() : nullptr; }
uint32_t C2Block1D::capacity() const { return mMemory ? mMemory->capacity() : 0; }

// Views share the memory's one mapping: mapping a block again costs nothing.
C2Acquirable<C2ReadView> C2ConstLinearBlock::map() const {
    // The first call makes the mapping and can fail, so both missing memory and a failed mmap end
    // in the error return below.
    auto mapping = mMemory ? mMemory->mapping() : nullptr;
    if (!mapping) return C2Acquirable<C2ReadView>(C2_NO_MEMORY, C2ReadView(C2_NO_MEMORY));
    return C2Acquirable<C2ReadView>(C2_OK, C2ReadView(mapping, mOffset, mSize));
}

C2ConstLinearBlock C2ConstLinearBlock::subBlock(uint32_t offset, uint32_t size) const {
    // The range is relative to this block, not to the memory. In a block at offset 10 with size
    // 100, asking for offset 80 and size 50 clips to 80 and 20, and the result starts at memory
    // offset 90. An offset past the end gives an empty block.
    Clip(mSize, &offset, &size);
    return C2ConstLinearBlock(mMemory, mOffset + offset, size, mFence);
}

std::shared_ptr<C2LinearBlock> C2LinearBlock::Create(std::shared_ptr<LinearMemory> memory) {
    if (!memory) return nullptr;
    // Read before the move below, which may leave `memory` empty.
    const uint32_t capacity = memory->capacity();
    return std::shared_ptr<C2LinearBlock>(new C2LinearBlock(std::move(memory), capacity));
}

C2Acquirable<C2WriteView> C2LinearBlock::map() {
    auto mapping = mMemory ? mMemory->mapping() : nullptr;
    if (!mapping) return C2Acquirable<C2WriteView>(C2_NO_MEMORY, C2WriteView(C2_NO_MEMORY));
    return C2Acquirable<C2WriteView>(C2_OK, C2WriteView(mapping, mOffset, mSize));
}

// The read-only block points at the same memory, with no copy, so later writes through this block
// show in it. The range is clipped as in subBlock, and the caller's fence travels with the result.
C2ConstLinearBlock C2LinearBlock::share(uint32_t offset, uint32_t size, C2Fence fence) {
    Clip(mSize, &offset, &size);
    return C2ConstLinearBlock(mMemory, mOffset + offset, size, fence);
}

const C2Handle* C2Block2D::handle() const { return mMemory ? mMemory->handle() : nullptr; }
uint32_t C2Block2D::width() const { return mMemory ? mMemory->width() : 0; }
uint32_t C2Block2D::height() const { return mMemory ? mMemory->height() : 0; }
uint32_t C2Block2D::format() const { return mMemory ? mMemory->format() : 0; }

// Clips against this block's own crop, so repeated calls can only shrink the visible area. The
// crop is given in the coordinates of the whole picture, not relative to mCrop.
C2ConstGraphicBlock C2ConstGraphicBlock::subBlock(const C2Rect& crop) const {
    return C2ConstGraphicBlock(mMemory, ClipRect(mCrop, crop), mFence);
}

std::shared_ptr<C2GraphicBlock> C2GraphicBlock::Create(std::shared_ptr<GraphicMemory> memory) {
    if (!memory) return nullptr;
    const C2Rect whole(memory->width(), memory->height());
    return std::shared_ptr<C2GraphicBlock>(new C2GraphicBlock(std::move(memory), whole));
}

// Clips against the whole picture. Without memory width() and height() are 0, so the crop comes
// out empty.
C2ConstGraphicBlock C2GraphicBlock::share(const C2Rect& crop, C2Fence fence) {
    return C2ConstGraphicBlock(mMemory, ClipRect(C2Rect(width(), height()), crop), fence);
}

// mType tells which of the two lists was filled; the other one stays empty.
C2BufferData::C2BufferData(const std::vector<C2ConstLinearBlock>& blocks)
    : mType(LINEAR), mLinear(blocks) {}

C2BufferData::C2BufferData(const std::vector<C2ConstGraphicBlock>& blocks)
    : mType(GRAPHIC), mGraphic(blocks) {}

// Keeps at most one info per type: a second one of the same type takes the first one's place in
// the list, and a new type goes to the end. Null is refused, so the loop can dereference each held
// entry.
c2_status_t C2Buffer::setInfo(const std::shared_ptr<C2Info>& info) {
    if (!info) return C2_BAD_VALUE;
    const uint32_t type = info->type().type();
    for (auto& held : mInfos) {
        if (held->type().type() == type) {
            held = info;
            return C2_OK;
        }
    }
    mInfos.push_back(info);
    return C2_OK;
}

// Returns a copy of the list, so a later setInfo does not alter it; the infos themselves are
// shared.
std::vector<std::shared_ptr<const C2Info>> C2Buffer::info() const { return mInfos; }

namespace {
// Adds no state; its public constructors are what std::make_shared needs to build a buffer from a
// block list.
class C2HostBuffer : public C2Buffer {
  public:
    explicit C2HostBuffer(const std::vector<C2ConstLinearBlock>& blocks) : C2Buffer(blocks) {}
    explicit C2HostBuffer(const std::vector<C2ConstGraphicBlock>& blocks) : C2Buffer(blocks) {}
};
}  // namespace

std::shared_ptr<C2Buffer> C2Buffer::CreateLinearBuffer(const C2ConstLinearBlock& block) {
    return std::make_shared<C2HostBuffer>(std::vector<C2ConstLinearBlock>{block});
}

std::shared_ptr<C2Buffer> C2Buffer::CreateGraphicBuffer(const C2ConstGraphicBlock& block) {
    return std::make_shared<C2HostBuffer>(std::vector<C2ConstGraphicBlock>{block});
}
