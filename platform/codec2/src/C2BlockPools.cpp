// The basic block pools and gralloc handle unwrapping of the host stand-in.
#include <C2AllocatorGralloc.h>
#include <C2PlatformSupport.h>

#include <cstring>

#include "C2HostMemory.h"

namespace {

class BasicLinearBlockPool : public C2BlockPool {
  public:
    local_id_t getLocalId() const override { return BASIC_LINEAR; }
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override {
        (void)usage;
        if (!block) return C2_BAD_VALUE;
        block->reset();
        if (capacity == 0) return C2_BAD_VALUE;
        auto memory = c2host::LinearMemory::Create(capacity);
        if (!memory) return C2_NO_MEMORY;
        *block = C2LinearBlock::Create(std::move(memory));
        return C2_OK;
    }
};

class BasicGraphicBlockPool : public C2BlockPool {
  public:
    local_id_t getLocalId() const override { return BASIC_GRAPHIC; }
    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                  C2MemoryUsage usage,
                                  std::shared_ptr<C2GraphicBlock>* block) override {
        if (!block) return C2_BAD_VALUE;
        block->reset();
        c2_status_t status = C2_OK;
        auto memory = c2host::GraphicMemory::Create(width, height, format, usage.expected, &status);
        if (!memory) return status;
        *block = C2GraphicBlock::Create(std::move(memory));
        return C2_OK;
    }
};

}  // namespace

namespace android {

c2_status_t GetCodec2BlockPool(C2BlockPool::local_id_t id,
                               std::shared_ptr<const C2Component> component,
                               std::shared_ptr<C2BlockPool>* pool) {
    (void)component;
    if (!pool) return C2_BAD_VALUE;
    switch (id) {
        case C2BlockPool::BASIC_LINEAR:
            *pool = std::make_shared<BasicLinearBlockPool>();
            return C2_OK;
        case C2BlockPool::BASIC_GRAPHIC:
            *pool = std::make_shared<BasicGraphicBlockPool>();
            return C2_OK;
        default:
            pool->reset();
            return C2_NOT_FOUND;
    }
}

native_handle_t* UnwrapNativeCodec2GrallocHandle(const C2Handle* handle) {
    using c2host::GraphicMemory;
    if (!handle || handle->version != static_cast<int>(sizeof(native_handle_t)) ||
        handle->numFds < 0 || handle->numInts < GraphicMemory::kWrapperInts ||
        handle->numFds > NATIVE_HANDLE_MAX_FDS || handle->numInts > NATIVE_HANDLE_MAX_INTS) {
        return nullptr;
    }
    const int words = handle->numFds + handle->numInts;
    if (handle->data[words - 1] != GraphicMemory::kWrapperMagic) return nullptr;
    native_handle_t* res =
        native_handle_create(handle->numFds, handle->numInts - GraphicMemory::kWrapperInts);
    if (!res) return nullptr;
    memcpy(res->data, handle->data, sizeof(int) * size_t(words - GraphicMemory::kWrapperInts));
    return res;
}

C2Handle* WrapNativeCodec2GrallocHandle(const native_handle_t* handle, uint32_t width,
                                        uint32_t height, uint32_t format) {
    using c2host::GraphicMemory;
    if (!handle || handle->version != static_cast<int>(sizeof(native_handle_t)) ||
        handle->numFds < 0 || handle->numInts < 0 || handle->numFds > NATIVE_HANDLE_MAX_FDS ||
        handle->numInts > NATIVE_HANDLE_MAX_INTS - GraphicMemory::kWrapperInts) {
        return nullptr;
    }
    native_handle_t* res =
        native_handle_create(handle->numFds, handle->numInts + GraphicMemory::kWrapperInts);
    if (!res) return nullptr;
    const int words = handle->numFds + handle->numInts;
    memcpy(res->data, handle->data, sizeof(int) * size_t(words));
    res->data[words] = static_cast<int>(width);
    res->data[words + 1] = static_cast<int>(height);
    res->data[words + 2] = static_cast<int>(format);
    res->data[words + 3] = GraphicMemory::kWrapperMagic;
    return res;
}

}  // namespace android
