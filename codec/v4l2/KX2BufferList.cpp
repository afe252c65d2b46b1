// Hands out indices for buffers and remembers which buffer lies under which index. store takes the
// front free index; popLocked, shared by pop and notifyAndRemove, empties a slot and appends its
// index to the free deque. store, popLocked and clear change this state under one spin lock and
// then publish both sizes to atomics, which is what the lock-free size getters read. The pop that
// empties the list, and clear, wake the threads in the two wait methods.
#define LOG_TAG "KX2V4L2PollThread"

#include "codec/v4l2/KX2BufferList.h"

#include <chrono>

#include "runtime/KX2Log.h"

namespace kx2 {

BufferList::BufferList(std::string name, int32_t capacity)
    : mName(std::move(name)), mCapacity(capacity) {
    // The guard keeps a negative capacity from turning into a huge size_t. A capacity of 0 or less
    // leaves no slot and no free index, so each store and pop then fails.
    const size_t slots = capacity > 0 ? size_t(capacity) : 0;
    for (int32_t i = 0; i < capacity; ++i) mFree.push_back(i);
    mSlots.resize(slots);
    mUsed.assign(slots, 0);
    // Relaxed is enough, since no other thread can know the object yet.
    mFreeCount.store(mFree.size(), std::memory_order_relaxed);
}

BufferList::~BufferList() = default;

KX2Status BufferList::store(std::shared_ptr<KX2Buffer> buffer, int32_t& index) {
    std::lock_guard<KX2SpinLock> lock(mLock);
    KX2_LOGV("BufferList:store: [%s] list-size=%zu free-size=%zu", mName.c_str(), mStored,
             mFree.size());
    if (mFree.empty()) {
        index = -1;
        KX2_LOGE("BufferList:store: [%s] No free index available", mName.c_str());
        return KX2_ERROR;
    }
    index = mFree.front();
    mFree.pop_front();
    mSlots[size_t(index)] = std::move(buffer);
    mUsed[size_t(index)] = 1;
    ++mStored;
    countsChangedLocked();
    return KX2_OK;
}

KX2Status BufferList::pop(int32_t index, std::shared_ptr<KX2Buffer>& buffer) {
    std::lock_guard<KX2SpinLock> lock(mLock);
    return popLocked(index, buffer);
}

void BufferList::notifyAndRemove(int32_t index, const std::function<void()>& notify) {
    std::lock_guard<KX2SpinLock> lock(mLock);
    // Runs even when `index` turns out not to be stored; the result of the pop below is ignored.
    if (notify) notify();
    std::shared_ptr<KX2Buffer> gone;
    popLocked(index, gone);
}

KX2Status BufferList::popLocked(int32_t index, std::shared_ptr<KX2Buffer>& buffer) {
    // The range test must come first, because mUsed is indexed with what the caller passed. With a
    // capacity of 64, both -1 and 64 are refused, and a second pop of the same index is refused
    // because mUsed is 0 by then.
    if (index >= 0 && index < mCapacity && mUsed[size_t(index)]) {
        buffer = std::move(mSlots[size_t(index)]);
        mUsed[size_t(index)] = 0;
        --mStored;
        mFree.push_back(index);
        countsChangedLocked();
        KX2_LOGV("BufferList:pop: [%s] list-size=%zu free-size=%zu", mName.c_str(), mStored,
                 mFree.size());
        if (mStored == 0) {
            KX2_LOGV("BufferList:pop: [%s] list is emptied..", mName.c_str());
            emptiedLocked();
        }
        return KX2_OK;
    }
    buffer.reset();
    // The encoder pops its (always empty) metadata list for every output.
    if (mStored != 0) {
        KX2_LOGE("BufferList::pop: [%s] could not find stashed buffer for id=%d !", mName.c_str(),
                 index);
    }
    return KX2_ERROR;
}

KX2Status BufferList::peek(int32_t index, std::shared_ptr<KX2Buffer>& buffer) const {
    std::lock_guard<KX2SpinLock> lock(mLock);
    if (index >= 0 && index < mCapacity && mUsed[size_t(index)]) {
        buffer = mSlots[size_t(index)];
        return KX2_OK;
    }
    buffer.reset();
    return KX2_ERROR;
}

size_t BufferList::listDepth() const { return mStoredCount.load(std::memory_order_acquire); }

size_t BufferList::freeCount() const { return mFreeCount.load(std::memory_order_acquire); }

void BufferList::countsChangedLocked() {
    mStoredCount.store(mStored, std::memory_order_release);
    mFreeCount.store(mFree.size(), std::memory_order_release);
}

void BufferList::emptiedLocked() {
    // mWaiters changes under the same lock, so a waiter is either counted here or has yet to test
    // mStored. Skipping the notify therefore loses no wake-up.
    if (mWaiters != 0) mEmptied.notify_all();
}

size_t BufferList::clear() {
    // The buffers go after the lock is left: a last reference frees a block.
    std::vector<std::shared_ptr<KX2Buffer>> gone;
    std::lock_guard<KX2SpinLock> lock(mLock);
    const size_t dropped = mStored;
    gone.reserve(dropped);
    for (size_t i = 0; i < mSlots.size(); ++i) {
        if (mUsed[i]) gone.push_back(std::move(mSlots[i]));
        mUsed[i] = 0;
    }
    mStored = 0;
    mFree.clear();
    for (int32_t i = 0; i < mCapacity; ++i) mFree.push_back(i);
    countsChangedLocked();
    if (dropped > 0) {
        KX2_LOGW("BufferList::clear: [%s] dropped %zu buffers the driver no longer holds",
                 mName.c_str(), dropped);
    }
    emptiedLocked();
    return dropped;
}

KX2Status BufferList::waitUntilEmpty(uint32_t timeoutMs) {
    std::unique_lock<KX2SpinLock> lock(mLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ++mWaiters;
    // The condition is tested before the first sleep, so an empty list gives KX2_OK even with a
    // timeout of 0.
    const bool emptied = mEmptied.wait_until(lock, deadline, [this] { return mStored == 0; });
    --mWaiters;
    if (emptied) return KX2_OK;
    KX2_LOGE("BufferList::waitUntilEmpty: [%s] Timed out waiting for all bufs to be freed !",
             mName.c_str());
    return KX2_TIMED_OUT;
}

KX2Status BufferList::waitUntilEmptyBy(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<KX2SpinLock> lock(mLock);
    ++mWaiters;
    const bool emptied = mEmptied.wait_until(lock, deadline, [this] { return mStored == 0; });
    --mWaiters;
    return emptied ? KX2_OK : KX2_TIMED_OUT;
}

}  // namespace kx2
