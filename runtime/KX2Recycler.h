// Memory for the small objects made and dropped for every work: events and
// their payloads, buffer wrappers, the infos of a picture. They are made on
// one thread and dropped on another (the poll thread posts, the queue thread
// lets go), which defeats malloc's per-thread caches: each such object cost
// a trip into the shared heap twice. A block of one size class goes back to
// a short list of its class instead, and the next object of that class
// takes it from there.
//
// MakeRecycled<T>(args...) is std::make_shared<T>(args...) with the object
// and its count in such a block. The lists are process-wide and live for the
// whole process (a shared pointer may be dropped at exit); each keeps at most
// kKept blocks and hands the rest back to the heap. A spin lock guards a
// list: what it guards is a push or a pop.
//
// Under AddressSanitizer a block waiting in a list is poisoned, so that a
// use after the object was dropped is still caught.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "runtime/KX2SpinLock.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KX2_RECYCLER_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KX2_RECYCLER_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KX2_RECYCLER_POISON(p, n) ((void)(p), (void)(n))
#define KX2_RECYCLER_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kx2 {

namespace recycler {

// The free blocks of one size class.
template <size_t kSize>
class BlockList {
  public:
    static constexpr size_t kKept = 64;

    static BlockList& Get() {
        // Never destroyed: objects may go after static destructors ran.
        static BlockList* list = new BlockList();
        return *list;
    }

    void* take() {
        void* block = nullptr;
        {
            std::lock_guard<KX2SpinLock> lock(mLock);
            if (mCount) block = mBlocks[--mCount];
        }
        if (!block) return ::operator new(kSize);
        KX2_RECYCLER_UNPOISON(block, kSize);
        return block;
    }

    void give(void* block) {
        KX2_RECYCLER_POISON(block, kSize);
        bool kept = false;
        {
            std::lock_guard<KX2SpinLock> lock(mLock);
            kept = mCount < kKept;
            if (kept) mBlocks[mCount++] = block;
        }
        if (kept) return;
        KX2_RECYCLER_UNPOISON(block, kSize);
        ::operator delete(block);
    }

  private:
    KX2SpinLock mLock;
    size_t mCount = 0;
    void* mBlocks[kKept];
};

constexpr size_t SizeClass(size_t size) { return (size + 15) / 16 * 16; }

}  // namespace recycler

// An allocator of single objects from the block lists (arrays come from the
// heap). Stateless: every instance is interchangeable.
template <typename T>
struct RecyclingAllocator {
    using value_type = T;
    static_assert(alignof(T) <= alignof(std::max_align_t), "blocks have the heap's alignment");

    RecyclingAllocator() = default;
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
        return static_cast<T*>(recycler::BlockList<recycler::SizeClass(sizeof(T))>::Get().take());
    }
    void deallocate(T* p, size_t n) {
        if (n != 1) {
            ::operator delete(p);
            return;
        }
        recycler::BlockList<recycler::SizeClass(sizeof(T))>::Get().give(p);
    }

    template <typename U>
    bool operator==(const RecyclingAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const RecyclingAllocator<U>&) const {
        return false;
    }
};

template <typename T, typename... Args>
std::shared_ptr<T> MakeRecycled(Args&&... args) {
    return std::allocate_shared<T>(RecyclingAllocator<T>(), std::forward<Args>(args)...);
}

// A list whose entries come from the block lists, for the lists filled and
// emptied for every work.
template <typename T>
using RecycledList = std::list<T, RecyclingAllocator<T>>;

}  // namespace kx2
