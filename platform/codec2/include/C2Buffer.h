// Host stand-in for the Codec2 buffer layer: memory usage, fences, handles,
// linear and graphic blocks (backed by memfd shared memory, so any holder of a
// block's descriptor can map it), their CPU views, buffers, info buffers and
// block pools.
#pragma once

#include <C2.h>
#include <C2Param.h>
#include <cutils/native_handle.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

typedef native_handle_t C2Handle;

// Usage of a block by its consumers and producers.
struct C2MemoryUsage {
    enum : uint64_t {
        CPU_READ = 1 << 0,
        READ_PROTECTED = 1 << 1,
        CPU_WRITE = 1 << 2,
        WRITE_PROTECTED = 1 << 3,
    };
    uint64_t expected;

    C2MemoryUsage() : expected(0) {}
    C2MemoryUsage(uint64_t consumer, uint64_t producer) : expected(consumer | producer) {}
    explicit C2MemoryUsage(uint64_t usage) : expected(usage) {}
};

// A fence that is always signalled: host blocks are ready when handed out.
class C2Fence {
  public:
    C2Fence() = default;
    c2_status_t wait(c2_nsecs_t timeoutNs) const {
        (void)timeoutNs;
        return C2_OK;
    }
    bool valid() const { return true; }
    bool ready() const { return true; }
};

struct C2Rect {
    uint32_t width;
    uint32_t height;
    uint32_t left;
    uint32_t top;

    C2Rect() : width(0), height(0), left(0), top(0) {}
    C2Rect(uint32_t w, uint32_t h) : width(w), height(h), left(0), top(0) {}
    C2Rect at(uint32_t l, uint32_t t) const {
        C2Rect r(*this);
        r.left = l;
        r.top = t;
        return r;
    }
    bool operator==(const C2Rect& o) const {
        return width == o.width && height == o.height && left == o.left && top == o.top;
    }
    bool operator!=(const C2Rect& o) const { return !(*this == o); }
};

namespace c2host {
class LinearMemory;
class GraphicMemory;
class Mapping;
}  // namespace c2host

// A value together with the status of acquiring it.
template <typename T>
class C2Acquirable {
  public:
    C2Acquirable(c2_status_t error, T value) : mError(error), mValue(std::move(value)) {}
    c2_status_t error() const { return mError; }
    T get() { return std::move(mValue); }

  private:
    c2_status_t mError;
    T mValue;
};

// A CPU view of a linear block's range; data() is null when mapping failed.
class C2ReadView {
  public:
    C2ReadView(c2_status_t error) : mError(error), mOffset(0), mCapacity(0) {}
    C2ReadView(std::shared_ptr<c2host::Mapping> mapping, uint32_t offset, uint32_t capacity);
    const uint8_t* data() const;
    uint32_t capacity() const { return mCapacity; }
    c2_status_t error() const { return mError; }

  private:
    c2_status_t mError;
    std::shared_ptr<c2host::Mapping> mMapping;
    uint32_t mOffset;
    uint32_t mCapacity;
};

class C2WriteView {
  public:
    C2WriteView(c2_status_t error) : mError(error), mOffset(0), mCapacity(0) {}
    C2WriteView(std::shared_ptr<c2host::Mapping> mapping, uint32_t offset, uint32_t capacity);
    uint8_t* base();
    uint8_t* data() { return base(); }
    uint32_t offset() const { return mOffset; }
    uint32_t size() const { return mCapacity; }
    uint32_t capacity() const { return mCapacity; }
    c2_status_t error() const { return mError; }

  private:
    c2_status_t mError;
    std::shared_ptr<c2host::Mapping> mMapping;
    uint32_t mOffset;
    uint32_t mCapacity;
};

// A range of linear memory.
class C2Block1D {
  public:
    const C2Handle* handle() const;
    uint32_t offset() const { return mOffset; }
    uint32_t size() const { return mSize; }
    // Size of the whole allocation the range lies in.
    uint32_t capacity() const;

  protected:
    C2Block1D(std::shared_ptr<c2host::LinearMemory> memory, uint32_t offset, uint32_t size)
        : mMemory(std::move(memory)), mOffset(offset), mSize(size) {}
    std::shared_ptr<c2host::LinearMemory> mMemory;
    uint32_t mOffset;
    uint32_t mSize;
};

class C2ConstLinearBlock : public C2Block1D {
  public:
    C2Acquirable<C2ReadView> map() const;
    // The part [offset, offset + size) of this range; clipped to it.
    C2ConstLinearBlock subBlock(uint32_t offset, uint32_t size) const;
    C2Fence fence() const { return mFence; }

  private:
    friend class C2LinearBlock;
    C2ConstLinearBlock(std::shared_ptr<c2host::LinearMemory> memory, uint32_t offset, uint32_t size,
                       C2Fence fence)
        : C2Block1D(std::move(memory), offset, size), mFence(fence) {}
    C2Fence mFence;
};

class C2LinearBlock : public C2Block1D {
  public:
    // The whole block, writable.
    C2Acquirable<C2WriteView> map();
    // A read-only share of [offset, offset + size) of the block, clipped to it.
    C2ConstLinearBlock share(uint32_t offset, uint32_t size, C2Fence fence);

    // Used by the block pools.
    static std::shared_ptr<C2LinearBlock> Create(std::shared_ptr<c2host::LinearMemory> memory);

  private:
    explicit C2LinearBlock(std::shared_ptr<c2host::LinearMemory> memory, uint32_t size)
        : C2Block1D(std::move(memory), 0, size) {}
};

// A picture in gralloc memory.
class C2Block2D {
  public:
    // The block's handle: the gralloc private handle words followed by the
    // wrapper words that android::UnwrapNativeCodec2GrallocHandle checks.
    const C2Handle* handle() const;
    uint32_t width() const;
    uint32_t height() const;
    uint32_t format() const;
    const C2Rect crop() const { return mCrop; }

  protected:
    C2Block2D(std::shared_ptr<c2host::GraphicMemory> memory, const C2Rect& crop)
        : mMemory(std::move(memory)), mCrop(crop) {}
    std::shared_ptr<c2host::GraphicMemory> mMemory;
    C2Rect mCrop;
};

class C2ConstGraphicBlock : public C2Block2D {
  public:
    // The part of this block's crop that `crop` covers.
    C2ConstGraphicBlock subBlock(const C2Rect& crop) const;
    C2Fence fence() const { return mFence; }

  private:
    friend class C2GraphicBlock;
    C2ConstGraphicBlock(std::shared_ptr<c2host::GraphicMemory> memory, const C2Rect& crop,
                        C2Fence fence)
        : C2Block2D(std::move(memory), crop), mFence(fence) {}
    C2Fence mFence;
};

class C2GraphicBlock : public C2Block2D {
  public:
    // A read-only share of the block over `crop` (clipped to the picture).
    C2ConstGraphicBlock share(const C2Rect& crop, C2Fence fence);

    static std::shared_ptr<C2GraphicBlock> Create(std::shared_ptr<c2host::GraphicMemory> memory);

  private:
    C2GraphicBlock(std::shared_ptr<c2host::GraphicMemory> memory, const C2Rect& crop)
        : C2Block2D(std::move(memory), crop) {}
};

class C2BufferData {
  public:
    enum type_t : uint32_t {
        INVALID = 0,
        LINEAR = 1,
        LINEAR_CHUNKS = 2,
        GRAPHIC = 3,
        GRAPHIC_CHUNKS = 4,
    };

    type_t type() const { return mType; }
    // References into the data: a caller that keeps them keeps the buffer.
    const std::vector<C2ConstLinearBlock>& linearBlocks() const { return mLinear; }
    const std::vector<C2ConstGraphicBlock>& graphicBlocks() const { return mGraphic; }

    explicit C2BufferData(const std::vector<C2ConstLinearBlock>& blocks);
    explicit C2BufferData(const std::vector<C2ConstGraphicBlock>& blocks);

  private:
    type_t mType;
    std::vector<C2ConstLinearBlock> mLinear;
    std::vector<C2ConstGraphicBlock> mGraphic;
};

class C2Buffer {
  public:
    virtual ~C2Buffer() = default;

    const C2BufferData& data() const { return mData; }

    // Attaches an info; an attached info of the same parameter type (the
    // index without its stream id) is replaced. C2_BAD_VALUE for null.
    c2_status_t setInfo(const std::shared_ptr<C2Info>& info);
    std::vector<std::shared_ptr<const C2Info>> info() const;

    static std::shared_ptr<C2Buffer> CreateLinearBuffer(const C2ConstLinearBlock& block);
    static std::shared_ptr<C2Buffer> CreateGraphicBuffer(const C2ConstGraphicBlock& block);

  protected:
    explicit C2Buffer(const std::vector<C2ConstLinearBlock>& blocks) : mData(blocks) {}
    explicit C2Buffer(const std::vector<C2ConstGraphicBlock>& blocks) : mData(blocks) {}

  private:
    C2BufferData mData;
    std::vector<std::shared_ptr<const C2Info>> mInfos;
};

// Only in signatures here.
class C2GraphicBuffer;

// A parameter-indexed block of side data that travels with a work.
class C2InfoBuffer {
  public:
    static C2InfoBuffer CreateLinearBuffer(uint32_t index, const C2ConstLinearBlock& block) {
        return C2InfoBuffer(index, block);
    }
    C2Param::Index index() const { return C2Param::Index(mIndex); }
    const C2ConstLinearBlock& data() const { return mData; }

  private:
    C2InfoBuffer(uint32_t index, const C2ConstLinearBlock& block) : mIndex(index), mData(block) {}
    uint32_t mIndex;
    C2ConstLinearBlock mData;
};

class C2BlockPool {
  public:
    typedef uint64_t local_id_t;
    enum : local_id_t {
        BASIC_LINEAR = 0,
        BASIC_GRAPHIC = 1,
        PLATFORM_START = 0x10,
    };

    virtual ~C2BlockPool() = default;
    virtual local_id_t getLocalId() const = 0;

    virtual c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                         std::shared_ptr<C2LinearBlock>* block) {
        (void)capacity;
        (void)usage;
        (void)block;
        return C2_OMITTED;
    }
    virtual c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                          C2MemoryUsage usage,
                                          std::shared_ptr<C2GraphicBlock>* block) {
        (void)width;
        (void)height;
        (void)format;
        (void)usage;
        (void)block;
        return C2_OMITTED;
    }
};
