// Pairs the buffer indices of one driver queue with the library's buffers
// while the driver holds them. Queueing stores a buffer and uses the index it
// gets back as the V4L2 index; a dequeue pops that index, which hands the
// buffer back and frees the index. Stop and flush wait until a list drains.
//
// Indices come from the front of the free indices and go back to their end,
// so an index is reused only after every other free index has been used:
// two lists stored and popped in lockstep hand out the same indices.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/KX2SpinLock.h"
#include "runtime/KX2Types.h"

namespace kx2 {

class KX2Buffer;

class BufferList {
  public:
    BufferList(std::string name, int32_t capacity);
    ~BufferList();
    BufferList(const BufferList&) = delete;
    BufferList& operator=(const BufferList&) = delete;

    // Stores `buffer` under the next free index; KX2_ERROR and index -1 when
    // every index is in use.
    KX2Status store(std::shared_ptr<KX2Buffer> buffer, int32_t& index);

    // Hands back and frees the buffer stored under `index`; KX2_ERROR with a
    // null buffer when no entry holds it.
    KX2Status pop(int32_t index, std::shared_ptr<KX2Buffer>& buffer);

    // Runs `notify`, then removes the entry under `index` (if any), in one
    // step: whoever next looks at the list, to store into the freed index or
    // to wait for the list to empty, does so after `notify` has run. `notify`
    // runs with the list's lock held and must not call back into the list.
    void notifyAndRemove(int32_t index, const std::function<void()>& notify);

    // The buffer stored under `index`, left stored; KX2_ERROR with a null
    // buffer when no entry holds it. Nothing is logged.
    KX2Status peek(int32_t index, std::shared_ptr<KX2Buffer>& buffer) const;

    // Both read without the lock (the codec asks for them before every
    // queue): what they give held at some moment during the call, as under
    // the lock.
    size_t listDepth() const;
    // The indices still free for a store.
    size_t freeCount() const;

    // Waits until nothing is stored, for at most `timeoutMs` in all (wake-ups
    // that leave entries behind do not extend the wait); KX2_TIMED_OUT when
    // the time ran out.
    KX2Status waitUntilEmpty(uint32_t timeoutMs);
    // The same until `deadline`, without a log line when it passes: for
    // callers whose wait is short by design and who say themselves what a
    // time-out means.
    KX2Status waitUntilEmptyBy(std::chrono::steady_clock::time_point deadline);

    // Forgets every entry, once the driver has let go of all its buffers on
    // the port, and hands the indices out again from 0, so that two lists
    // filled in step stay paired; wakes waiters. Returns the entries dropped.
    size_t clear();

    const std::string& name() const { return mName; }

  private:
    KX2Status popLocked(int32_t index, std::shared_ptr<KX2Buffer>& buffer);
    void countsChangedLocked();
    // Wakes waitUntilEmpty; call with the lock held.
    void emptiedLocked();

    const std::string mName;
    const int32_t mCapacity;
    // Held for a few instructions at a time, by the codec's and the poll
    // thread's every buffer.
    mutable KX2SpinLock mLock;
    std::condition_variable_any mEmptied;
    uint32_t mWaiters = 0;  // in waitUntilEmpty
    // The buffer stored under each index, found by it.
    std::vector<std::shared_ptr<KX2Buffer>> mSlots;
    std::vector<uint8_t> mUsed;
    size_t mStored = 0;
    std::deque<int32_t> mFree;
    // The two sizes, written under the lock as they change.
    std::atomic<size_t> mStoredCount{0};
    std::atomic<size_t> mFreeCount{0};
};

}  // namespace kx2
