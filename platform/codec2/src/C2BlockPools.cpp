// The basic block pools and gralloc handle unwrapping of the host stand-in.
#include <C2AllocatorGralloc.h>
#include <C2PlatformSupport.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "C2HostMemory.h"

namespace {

// The memory a pool's blocks gave back, handed out again for a request of the
// same kind, as Codec2's pooled block pools do: a block's memory returns to
// its pool when the last block over it goes (whatever thread drops it), and
// a fetch of the same size, format and usage takes it back instead of
// allocating. The pool follows its latest kind of request: a fetch that finds
// nothing of its kind frees what was kept of other kinds, and at most
// kMaxKept memories wait at any time. Memory that comes back after its pool
// is gone is freed.
template <typename Memory, typename Key>
class Recycler : public std::enable_shared_from_this<Recycler<Memory, Key>> {
  public:
    static constexpr size_t kMaxKept = 32;

    ~Recycler() {
        // Nothing can come back any more: the weak references are dead.
        mFree.clear();
    }

    // Memory of `key` taken back, or null.
    std::shared_ptr<Memory> take(const Key& key) {
        std::vector<std::unique_ptr<Memory>> stale;
        std::unique_ptr<Memory> found;
        {
            std::lock_guard<std::mutex> l(mLock);
            for (size_t i = 0; i < mFree.size(); ++i) {
                if (mFree[i].first == key) {
                    found = std::move(mFree[i].second);
                    mFree.erase(mFree.begin() + long(i));
                    break;
                }
            }
            if (!found) {
                for (auto& entry : mFree) stale.push_back(std::move(entry.second));
                mFree.clear();
            }
        }
        return found ? wrap(std::move(found), key) : nullptr;
    }

    // New memory handed out under this pool.
    std::shared_ptr<Memory> wrap(std::unique_ptr<Memory> memory, const Key& key) {
        std::weak_ptr<Recycler> home = this->shared_from_this();
        return std::shared_ptr<Memory>(memory.release(), [home, key](Memory* m) {
            std::unique_ptr<Memory> back(m);
            if (std::shared_ptr<Recycler> pool = home.lock()) pool->give(std::move(back), key);
        });
    }

  private:
    void give(std::unique_ptr<Memory> memory, const Key& key) {
        std::lock_guard<std::mutex> l(mLock);
        if (mFree.size() < kMaxKept) mFree.emplace_back(key, std::move(memory));
        // else `memory` is freed here
    }

    std::mutex mLock;
    std::vector<std::pair<Key, std::unique_ptr<Memory>>> mFree;
};

struct LinearKey {
    uint32_t capacity;
    uint64_t usage;
    bool operator==(const LinearKey& o) const { return capacity == o.capacity && usage == o.usage; }
};

struct GraphicKey {
    uint32_t width, height, format;
    uint64_t usage;
    bool operator==(const GraphicKey& o) const {
        return width == o.width && height == o.height && format == o.format && usage == o.usage;
    }
};

class BasicLinearBlockPool : public C2BlockPool {
  public:
    local_id_t getLocalId() const override { return BASIC_LINEAR; }
    c2_status_t fetchLinearBlock(uint32_t capacity, C2MemoryUsage usage,
                                 std::shared_ptr<C2LinearBlock>* block) override {
        if (!block) return C2_BAD_VALUE;
        block->reset();
        if (capacity == 0) return C2_BAD_VALUE;
        const LinearKey key{capacity, usage.expected};
        std::shared_ptr<c2host::LinearMemory> memory = mRecycler->take(key);
        if (!memory) {
            std::unique_ptr<c2host::LinearMemory> fresh = c2host::LinearMemory::Create(capacity);
            if (!fresh) return C2_NO_MEMORY;
            memory = mRecycler->wrap(std::move(fresh), key);
        }
        *block = C2LinearBlock::Create(std::move(memory));
        return C2_OK;
    }

  private:
    std::shared_ptr<Recycler<c2host::LinearMemory, LinearKey>> mRecycler =
        std::make_shared<Recycler<c2host::LinearMemory, LinearKey>>();
};

class BasicGraphicBlockPool : public C2BlockPool {
  public:
    local_id_t getLocalId() const override { return BASIC_GRAPHIC; }
    c2_status_t fetchGraphicBlock(uint32_t width, uint32_t height, uint32_t format,
                                  C2MemoryUsage usage,
                                  std::shared_ptr<C2GraphicBlock>* block) override {
        if (!block) return C2_BAD_VALUE;
        block->reset();
        const GraphicKey key{width, height, format, usage.expected};
        std::shared_ptr<c2host::GraphicMemory> memory = mRecycler->take(key);
        if (!memory) {
            c2_status_t status = C2_OK;
            std::unique_ptr<c2host::GraphicMemory> fresh =
                c2host::GraphicMemory::Create(width, height, format, usage.expected, &status);
            if (!fresh) return status;
            memory = mRecycler->wrap(std::move(fresh), key);
        }
        *block = C2GraphicBlock::Create(std::move(memory));
        return C2_OK;
    }

  private:
    std::shared_ptr<Recycler<c2host::GraphicMemory, GraphicKey>> mRecycler =
        std::make_shared<Recycler<c2host::GraphicMemory, GraphicKey>>();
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
