// A lock for critical sections of a few instructions that two or three
// threads enter for every work (a buffer list's store and pop, a free list's
// push): taking and leaving it is one atomic exchange and one store, where a
// mutex costs a call into the thread library each way. A thread that finds
// it held spins briefly, then lets the holder run. Not for sections that
// block or run long.
//
// Meets the standard's Lockable requirements: std::lock_guard and
// std::unique_lock take it, std::condition_variable_any waits on it.
#pragma once

#include <atomic>
#include <thread>

namespace kx2 {

class KX2SpinLock {
  public:
    void lock() {
        unsigned spins = 0;
        while (mBusy.exchange(true, std::memory_order_acquire)) {
            do {
                // The holder was descheduled inside its section: let it run.
                if (++spins >= 64) std::this_thread::yield();
            } while (mBusy.load(std::memory_order_relaxed));
        }
    }
    bool try_lock() { return !mBusy.exchange(true, std::memory_order_acquire); }
    void unlock() { mBusy.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> mBusy{false};
};

}  // namespace kx2
