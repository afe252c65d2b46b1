#define LOG_TAG "KX2V4L2PollThread"

#include "codec/v4l2/KX2BufferList.h"

#include <chrono>

#include "runtime/KX2Log.h"

namespace kx2 {

BufferList::BufferList(std::string name, int32_t capacity)
    : mName(std::move(name)), mCapacity(capacity) {
    for (int32_t i = 0; i < capacity; ++i) mFree.push_back(i);
}

BufferList::~BufferList() = default;

KX2Status BufferList::store(std::shared_ptr<KX2Buffer> buffer, int32_t& index) {
    std::lock_guard<std::mutex> lock(mLock);
    KX2_LOGV("BufferList:store: [%s] list-size=%zu free-size=%zu", mName.c_str(), mStored.size(),
             mFree.size());
    if (mFree.empty()) {
        index = -1;
        KX2_LOGE("BufferList:store: [%s] No free index available", mName.c_str());
        return KX2_ERROR;
    }
    index = mFree.front();
    mFree.pop_front();
    mStored.emplace_back(index, std::move(buffer));
    return KX2_OK;
}

KX2Status BufferList::pop(int32_t index, std::shared_ptr<KX2Buffer>& buffer) {
    std::lock_guard<std::mutex> lock(mLock);
    return popLocked(index, buffer);
}

void BufferList::notifyAndRemove(int32_t index, const std::function<void()>& notify) {
    std::lock_guard<std::mutex> lock(mLock);
    if (notify) notify();
    std::shared_ptr<KX2Buffer> gone;
    popLocked(index, gone);
}

KX2Status BufferList::popLocked(int32_t index, std::shared_ptr<KX2Buffer>& buffer) {
    for (auto it = mStored.begin(); it != mStored.end(); ++it) {
        if (it->first != index) continue;
        buffer = std::move(it->second);
        mStored.erase(it);
        mFree.push_back(index);
        KX2_LOGV("BufferList:pop: [%s] list-size=%zu free-size=%zu", mName.c_str(), mStored.size(),
                 mFree.size());
        if (mStored.empty()) {
            KX2_LOGV("BufferList:pop: [%s] list is emptied..", mName.c_str());
            mEmptied.notify_all();
        }
        return KX2_OK;
    }
    buffer.reset();
    // The encoder pops its (always empty) metadata list for every output.
    if (!mStored.empty()) {
        KX2_LOGE("BufferList::pop: [%s] could not find stashed buffer for id=%d !", mName.c_str(),
                 index);
    }
    return KX2_ERROR;
}

KX2Status BufferList::peek(int32_t index, std::shared_ptr<KX2Buffer>& buffer) const {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& entry : mStored) {
        if (entry.first != index) continue;
        buffer = entry.second;
        return KX2_OK;
    }
    buffer.reset();
    return KX2_ERROR;
}

size_t BufferList::listDepth() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mStored.size();
}

size_t BufferList::freeCount() const {
    std::lock_guard<std::mutex> lock(mLock);
    return mFree.size();
}

size_t BufferList::clear() {
    std::lock_guard<std::mutex> lock(mLock);
    const size_t dropped = mStored.size();
    mStored.clear();
    mFree.clear();
    for (int32_t i = 0; i < mCapacity; ++i) mFree.push_back(i);
    if (dropped > 0) {
        KX2_LOGW("BufferList::clear: [%s] dropped %zu buffers the driver no longer holds",
                 mName.c_str(), dropped);
    }
    mEmptied.notify_all();
    return dropped;
}

KX2Status BufferList::waitUntilEmpty(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (mEmptied.wait_until(lock, deadline, [this] { return mStored.empty(); })) return KX2_OK;
    KX2_LOGE("BufferList::waitUntilEmpty: [%s] Timed out waiting for all bufs to be freed !",
             mName.c_str());
    return KX2_TIMED_OUT;
}

KX2Status BufferList::waitUntilEmptyBy(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mLock);
    return mEmptied.wait_until(lock, deadline, [this] { return mStored.empty(); }) ? KX2_OK
                                                                                   : KX2_TIMED_OUT;
}

}  // namespace kx2
