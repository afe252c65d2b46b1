// Bounded waits for the threading tests: nothing here can hang a test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kx2test {

// Far longer than any passing test needs; only a broken build waits it out.
constexpr std::chrono::milliseconds kBound{3000};

// A one-shot gate: open() releases every waiter, now and later.
class Gate {
public:
    // Notifies under the lock: a waiter may destroy the gate once it sees it
    // open, and must not find us still touching it.
    void open() {
        std::lock_guard<std::mutex> l(mLock);
        mOpen = true;
        mCond.notify_all();
    }
    bool wait(std::chrono::milliseconds bound = kBound) {
        std::unique_lock<std::mutex> l(mLock);
        return mCond.wait_for(l, bound, [this] { return mOpen; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> l(mLock);
        return mOpen;
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mOpen = false;
};

// Polls `done` until it holds or the bound has passed; returns its last value.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = kBound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kx2test
